#include "remoteserver.h"

#include "errors.h"
#include "fileutils.h"
#include "remoteserverconnection.h"
#include "repository.h"

#include <QFile>
#include <QLocalServer>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakwright {

namespace {

// Who may connect at all. Started through sudo (SUDO_UID set), only the user who ran sudo
// and root, since the key is visible on the command line; a malformed SUDO_UID leaves root
// alone. Started by hand, anyone, and the key alone decides.
struct PeerRule
{
    bool restricted = false;
    uid_t user = 0;

    static PeerRule fromEnvironment()
    {
        PeerRule rule;
        if (!qEnvironmentVariableIsSet("SUDO_UID"))
            return rule;
        rule.restricted = true;
        bool ok = false;
        const uint uid = qEnvironmentVariable("SUDO_UID").toUInt(&ok);
        rule.user = ok ? uid_t(uid) : 0;
        return rule;
    }

    bool allows(quintptr socketDescriptor) const
    {
        if (!restricted)
            return true;
        ucred credentials = {};
        socklen_t size = sizeof(credentials);
        if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
            return false;
        return credentials.uid == 0 || credentials.uid == user;
    }
};

// Production mode writes no error output. Standard error points at /dev/null rather than
// being closed, so no socket opened later can take its descriptor and receive log lines.
void silenceStandardError()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

} // namespace

class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    LocalServer(const QString &key, const PeerRule &peers)
        : m_key(key)
        , m_peers(peers)
    {
    }

    ~LocalServer() override
    {
        shutdown();
    }

signals:
    void shutdownRequested();
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override
    {
        if (m_shuttingDown || !m_peers.allows(socketDescriptor)) {
            ::close(int(socketDescriptor));
            return;
        }
        auto *connection = new RemoteServerConnection(qint64(socketDescriptor), m_key, this);
        connect(connection, &QThread::finished, connection, &QObject::deleteLater);
        connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
        connection->start(QThread::InheritPriority);
        emit newIncomingConnection();
    }

private slots:
    // Returns only once every connection has ended: each ends when its client closes the
    // socket or sends "Destroy".
    void shutdown()
    {
        m_shuttingDown = true;
        const QList<QThread *> threads = findChildren<QThread *>();
        for (QThread *thread : threads) {
            thread->quit();
            thread->wait();
        }
        emit shutdownRequested();
    }

private:
    QString m_key;
    bool m_shuttingDown = false;
    PeerRule m_peers;
};

class RemoteServerPrivate
{
public:
    explicit RemoteServerPrivate(RemoteServer *server)
        : q_ptr(server)
        , key(Protocol::defaultAuthorizationKey())
        , watchdog(new QTimer)
    {
        watchdog->setInterval(30000);
        watchdog->setSingleShot(true);
    }

    RemoteServer *q_ptr;
    LocalServer *localServer = nullptr;
    QString key;
    QString socketName;
    QThread thread;
    Protocol::Mode mode = Protocol::Debug;
    std::unique_ptr<QTimer> watchdog;
};

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d_ptr(new RemoteServerPrivate(this))
{
    // Settings requests carry repository records in their values.
    Repository::registerMetaType();
}

RemoteServer::~RemoteServer()
{
    Q_D(RemoteServer);
    d->thread.quit();
    d->thread.wait();
}

void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    Q_D(RemoteServer);
    d->socketName = socketName;
    d->key = key;
    d->mode = mode;
}

void RemoteServer::start()
{
    Q_D(RemoteServer);
    if (d->localServer)
        return;

    if (d->mode == Protocol::Production)
        silenceStandardError();

    const PeerRule peers = PeerRule::fromEnvironment();
    std::unique_ptr<LocalServer> localServer(new LocalServer(d->key, peers));
    // A server restricted to one user never offers the socket to others, not even briefly.
    localServer->setSocketOptions(peers.restricted ? QLocalServer::UserAccessOption
                                                   : QLocalServer::WorldAccessOption);
    if (!localServer->listen(d->socketName)) {
        throw Error(tr("Cannot listen on socket \"%1\": %2")
                    .arg(d->socketName, localServer->errorString()));
    }
    if (peers.restricted) {
        const QByteArray path = QFile::encodeName(localServer->fullServerName());
        if (::chown(path.constData(), peers.user, gid_t(-1)) != 0
                || ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0) {
            throw Error(tr("Cannot hand socket \"%1\" to user %2: %3")
                        .arg(localServer->fullServerName()).arg(peers.user)
                        .arg(errnoToQString(errno)));
        }
    }

    d->localServer = localServer.release();
    d->localServer->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, d->localServer, &QObject::deleteLater);
    connect(d->localServer, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->thread.start(QThread::InheritPriority);

    if (d->mode == Protocol::Production) {
        connect(d->watchdog.get(), &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog->start();
    }
}

QString RemoteServer::socketName() const
{
    Q_D(const RemoteServer);
    return d->socketName;
}

QString RemoteServer::authorizationKey() const
{
    Q_D(const RemoteServer);
    return d->key;
}

void RemoteServer::restartWatchdog()
{
    Q_D(RemoteServer);
    d->watchdog->start();
}

} // namespace Pakwright

#include "remoteserver.moc"

#include "remoteserver.h"

#include "errors.h"
#include "fileutils.h"
#include "remoteserver_p.h"
#include "remoteserverconnection.h"
#include "repository.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Pakwright {

namespace {

std::atomic_int s_watchdogInterval { 30000 };
std::atomic_int s_authorizationLimit { 10000 };

// Peers that have not proved the key yet; each costs a thread.
const int maxUnauthorizedConnections = 32;
const int listenBacklog = 50;

// Who may connect at all. Started through sudo (SUDO_UID set), only the user who ran sudo
// and root, since the key is visible on the command line; a malformed SUDO_UID leaves root
// alone. A production server started by hand serves the owner of the socket's private
// folder, or else root alone. Only a debug server started by hand lets anyone in, and the
// key alone decides.
struct PeerRule
{
    bool restricted = true;
    uid_t user = 0;

    static PeerRule forFolder(Protocol::Mode mode, const struct stat &folder, bool folderIsLink)
    {
        PeerRule rule;
        if (qEnvironmentVariableIsSet("SUDO_UID")) {
            bool ok = false;
            const uint uid = qEnvironmentVariable("SUDO_UID").toUInt(&ok);
            rule.user = ok ? uid_t(uid) : 0;
        } else if (mode == Protocol::Debug) {
            rule.restricted = false;
        } else if (!folderIsLink && S_ISDIR(folder.st_mode) && (folder.st_mode & 07777) == 0700
                   && folder.st_uid != 0) {
            rule.user = folder.st_uid;
        }
        return rule;
    }

    // The socket must not land where the accepted user could not have put a file: the
    // server would otherwise hand that user a name in someone else's folder.
    bool mayPlaceSocketIn(const struct stat &folder) const
    {
        if (!restricted || user == 0)
            return true;
        return folder.st_uid == user
                || ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH));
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

Error listenError(const QString &socketName, const QString &reason)
{
    return Error(RemoteServer::tr("Cannot listen on socket \"%1\": %2").arg(socketName, reason));
}

void closeDescriptor(int *fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

} // namespace

// The listening socket's file. It is bound in a fresh private folder, given its mode and
// owner there and only then moved to its name, which must be free: nothing at the name is
// replaced and no link is followed on the way. It is removed at the end only while the name
// still holds this socket.
class SocketFile
{
    Q_DISABLE_COPY(SocketFile)

public:
    SocketFile() = default;

    ~SocketFile()
    {
        struct stat info = {};
        if (m_placed && ::fstatat(m_folder, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && info.st_dev == m_device && info.st_ino == m_inode) {
            ::unlinkat(m_folder, m_name.constData(), 0);
        }
        closeDescriptor(&m_fresh);
        closeDescriptor(&m_folder);
    }

    // Returns the listening descriptor and tells who may connect. Throws Pakwright::Error.
    int create(const QString &socketName, Protocol::Mode mode, PeerRule *peers)
    {
        const QString path = socketName.startsWith(QLatin1Char('/'))
                ? socketName : QDir::tempPath() + QLatin1Char('/') + socketName;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QByteArray folder = QFile::encodeName(slash == 0 ? QString(QLatin1Char('/')) : path.left(slash));
        m_name = QFile::encodeName(path.mid(slash + 1));
        if (m_name.isEmpty() || m_name == "." || m_name == "..")
            fail(socketName, EINVAL);

        bool folderIsLink = false;
        m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folder < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            folderIsLink = m_folder >= 0;
        }
        struct stat folderInfo = {};
        if (m_folder < 0 || ::fstat(m_folder, &folderInfo) != 0)
            fail(socketName, errno);
        *peers = PeerRule::forFolder(mode, folderInfo, folderIsLink);
        if (!peers->mayPlaceSocketIn(folderInfo))
            fail(socketName, EACCES);

        const QByteArray freshName = makeFreshFolder(socketName);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening < 0) {
            const int error = errno;
            ::unlinkat(m_folder, freshName.constData(), AT_REMOVEDIR);
            fail(socketName, error);
        }
        const int error = place(listening, *peers);
        ::unlinkat(m_fresh, "s", 0);
        ::unlinkat(m_folder, freshName.constData(), AT_REMOVEDIR);
        if (error != 0) {
            ::close(listening);
            fail(socketName, error);
        }
        return listening;
    }

private:
    [[noreturn]] static void fail(const QString &socketName, int error)
    {
        throw listenError(socketName, errnoToQString(error));
    }

    // A 0700 folder of this process beside the socket's name, open in m_fresh.
    QByteArray makeFreshFolder(const QString &socketName)
    {
        QByteArray name;
        for (int attempt = 0; ; ++attempt) {
            name = ".pakwright-" + QByteArray::number(QRandomGenerator::system()->generate(), 36);
            if (::mkdirat(m_folder, name.constData(), 0700) == 0)
                break;
            if (errno != EEXIST || attempt == 99)
                fail(socketName, errno);
        }
        m_fresh = ::openat(m_folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info = {};
        if (m_fresh < 0 || ::fstat(m_fresh, &info) != 0) {
            const int error = errno;
            ::unlinkat(m_folder, name.constData(), AT_REMOVEDIR);
            fail(socketName, error);
        }
        // Someone swapped the folder before it was opened: it is not touched further.
        if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
            fail(socketName, EACCES);
        return name;
    }

    // Binds and listens in the fresh folder, sets mode and owner there and moves the socket
    // to its name. Returns 0 or the errno of the step that failed.
    int place(int listening, const PeerRule &peers)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d/s", m_fresh);
        if (::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
                || ::listen(listening, listenBacklog) != 0) {
            return errno;
        }
        const mode_t mode = peers.restricted ? S_IRUSR | S_IWUSR : S_IRWXU | S_IRWXG | S_IRWXO;
        if (::fchmodat(m_fresh, "s", mode, 0) != 0)
            return errno;
        // Root reaches the socket whoever owns it.
        if (peers.restricted && peers.user != 0
                && ::fchownat(m_fresh, "s", peers.user, gid_t(-1), AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        struct stat info = {};
        if (::fstatat(m_fresh, "s", &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (::renameat2(m_fresh, "s", m_folder, m_name.constData(), RENAME_NOREPLACE) != 0)
            return errno;
        m_device = info.st_dev;
        m_inode = info.st_ino;
        m_placed = true;
        return 0;
    }

    int m_folder = -1;
    // Stays open while the local server lives: Qt knows the socket by a name below it.
    int m_fresh = -1;
    QByteArray m_name;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_placed = false;
};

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

    // Thread-safe. Serves no further connection and ends the open ones after the request
    // each is running.
    void closeConnections()
    {
        QMutexLocker locker(&m_connectionsLock);
        m_shuttingDown = true;
        for (RemoteServerConnection *connection : qAsConst(m_connections))
            connection->closeConnection();
    }

signals:
    void shutdownRequested();
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override
    {
        if (!m_peers.allows(socketDescriptor) || !roomForUnauthorized()) {
            ::close(int(socketDescriptor));
            return;
        }
        {
            // Decided under the lock that closeConnections() takes: a connection either is
            // in the list it closes or is not served at all.
            QMutexLocker locker(&m_connectionsLock);
            if (m_shuttingDown) {
                ::close(int(socketDescriptor));
                return;
            }
            auto *connection = new RemoteServerConnection(qint64(socketDescriptor), m_key, this);
            connect(connection, &QThread::finished, this, [this, connection]() {
                QMutexLocker locker(&m_connectionsLock);
                m_connections.removeOne(connection);
            }, Qt::DirectConnection);
            connect(connection, &QThread::finished, connection, &QObject::deleteLater);
            connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
            m_connections.append(connection);
            connection->start(QThread::InheritPriority);
        }
        emit newIncomingConnection();
    }

private slots:
    // Returns only once every connection has ended: those that have not proved the key are
    // closed at once, the others end when their client closes the socket or sends "Destroy".
    void shutdown()
    {
        m_shuttingDown = true;
        {
            QMutexLocker locker(&m_connectionsLock);
            for (RemoteServerConnection *connection : qAsConst(m_connections))
                connection->closeIfUnauthorized();
        }
        const QList<QThread *> threads = findChildren<QThread *>();
        for (QThread *thread : threads) {
            thread->quit();
            thread->wait();
        }
        emit shutdownRequested();
    }

private:
    bool roomForUnauthorized()
    {
        QMutexLocker locker(&m_connectionsLock);
        const auto unauthorized = std::count_if(m_connections.cbegin(), m_connections.cend(),
                [](const RemoteServerConnection *connection) { return !connection->isAuthorized(); });
        return unauthorized < maxUnauthorizedConnections;
    }

    QString m_key;
    std::atomic_bool m_shuttingDown { false };
    PeerRule m_peers;
    QMutex m_connectionsLock;
    QList<RemoteServerConnection *> m_connections;
};

RemoteServerPrivate::RemoteServerPrivate(RemoteServer *server)
    : q_ptr(server)
    , key(Protocol::defaultAuthorizationKey())
    , watchdog(new QTimer)
{
    watchdog->setInterval(s_watchdogInterval);
    watchdog->setSingleShot(true);
}

RemoteServerPrivate::~RemoteServerPrivate() = default;

void RemoteServerPrivate::setWatchdogInterval(int milliseconds)
{
    s_watchdogInterval = milliseconds;
}

void RemoteServerPrivate::setAuthorizationLimit(int milliseconds)
{
    s_authorizationLimit = milliseconds;
}

int RemoteServerPrivate::authorizationLimit()
{
    return s_authorizationLimit;
}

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

    PeerRule peers;
    std::unique_ptr<SocketFile> socketFile(new SocketFile);
    const int listening = socketFile->create(d->socketName, d->mode, &peers);
    std::unique_ptr<LocalServer> localServer(new LocalServer(d->key, peers));
    if (!localServer->listen(qintptr(listening))) {
        ::close(listening);
        throw listenError(d->socketName, localServer->errorString());
    }
    d->socketFile = std::move(socketFile);

    d->localServer = localServer.release();
    d->localServer->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, d->localServer, &QObject::deleteLater);
    connect(d->localServer, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->thread.start(QThread::InheritPriority);

    if (d->mode == Protocol::Production) {
        // The run ends now, whatever the open connections are doing.
        connect(d->watchdog.get(), &QTimer::timeout, this, [this, d]() {
            d->localServer->closeConnections();
            deleteLater();
        });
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

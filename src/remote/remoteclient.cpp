#include "remoteclient.h"

#include "adminauthorization_x11.h"
#include "errors.h"
#include "keepaliveobject.h"
#include "messageboxhandler.h"
#include "remoteobject.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>

#include <atomic>

#include <sys/socket.h>
#include <unistd.h>

namespace Pakwright {

namespace {

const int authorizationTimeMs = 30000;
const int retryPauseMs = 100;

QString serverValue(const QString &socketName, const QString &key)
{
    return QString::fromLatin1("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), socketName, key);
}

} // namespace

class RemoteClientPrivate : public RemoteObject
{
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    explicit RemoteClientPrivate(RemoteClient *client)
        : RemoteObject(QLatin1String("RemoteClientPrivate"))
        , q_ptr(client)
        , key(Protocol::defaultAuthorizationKey())
    {
        keepAliveThread.setObjectName(QLatin1String("KeepAlive"));
    }

    ~RemoteClientPrivate() override
    {
        shutdownSteps();
    }

    void init(const QString &name, const QString &authorizationKey, Protocol::Mode runMode,
              Protocol::StartAs kind)
    {
        socketName = name.isEmpty() || name.contains(QLatin1Char('/'))
                ? name : QDir(QDir::tempPath()).filePath(name);
        key = authorizationKey;
        mode = runMode;
        if (mode == Protocol::Debug)
            return;

        startAs = kind;
        serverProgram = QCoreApplication::applicationFilePath();
        serverArguments = QStringList() << QLatin1String("--startserver") << serverValue(socketName, key);

        auto *keepAlive = new KeepAliveObject;
        keepAlive->moveToThread(&keepAliveThread);
        QObject::connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
        QObject::connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
        keepAliveThread.start(QThread::InheritPriority);
    }

    void setActive(bool value)
    {
        active = value;
        if (!value)
            return;
        if (mode == Protocol::Debug) {
            serverStarted = true;
            active = true;
            return;
        }
        if (serverStarted) {
            active = serverStarted.load();
            return;
        }

        // Declared before the locker, so it runs after the lock is released, on every path.
        const auto activeFromStarted = qScopeGuard([this]() { active = serverStarted.load(); });
        QMutexLocker locker(&startLock);
        if (serverStarted || !startServer())
            return;

        QElapsedTimer elapsed;
        elapsed.start();
        while (!serverStarted && elapsed.elapsed() < authorizationTimeMs) {
            serverStarted = authorize();
            if (!serverStarted)
                QThread::msleep(retryPauseMs);
        }
    }

    void shutdownSteps()
    {
        keepAliveThread.quit();
        keepAliveThread.wait();

        if (mode == Protocol::Debug) {
            serverStarted = false;
            return;
        }
        if (!serverStarted)
            return;

        QMutexLocker locker(&startLock);
        if (!serverStarted)
            return;
        try {
            if (authorize())
                serverStarted = !callRemoteMethod<bool>(QLatin1String(Protocol::Shutdown));
        } catch (const Error &error) {
            // The server is gone already; nothing is left to end.
            qWarning().noquote() << "Shutting down the privileged server failed:" << error.message();
            serverStarted = false;
        }
    }

    RemoteClient *q_ptr;
    QRecursiveMutex startLock;
    QString socketName;
    Protocol::StartAs startAs = Protocol::User;
    std::atomic_bool serverStarted { false };
    std::atomic_bool active { false };
    QString serverProgram;
    QStringList serverArguments;
    QString key;
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Debug;

private:
    bool startServer()
    {
        if (startAs == Protocol::User)
            return startDetached(serverProgram, serverArguments, QCoreApplication::applicationDirPath());
        if (AdminAuthorization::execute(nullptr, serverProgram, serverArguments))
            return true;

        // Running the command by hand is what the box is for, so it shows the key; the log
        // gets the command without it.
        const QString text = QCoreApplication::translate("RemoteClient",
                "Could not get authorization that is needed for continuing the installation.\n"
                " Either abort the installation or use the fallback solution by running\n\n%1\n\n"
                "as root and then clicking OK.");
        const QString command = serverProgram + QLatin1Char(' ') + serverArguments.join(QLatin1Char(' '));
        const QString loggedCommand = serverProgram + QLatin1Char(' ')
                + QLatin1String("--startserver") + QLatin1Char(' ')
                + serverValue(socketName, QLatin1String("<key>"));
        const QMessageBox::StandardButton answer = MessageBoxHandler::instance()->showMessageBox(
                MessageBoxHandler::CriticalMessage, MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("AuthorizationError"),
                QCoreApplication::translate("RemoteClient", "Could not get authorization."),
                text.arg(command), text.arg(loggedCommand), QMessageBox::Abort | QMessageBox::Ok,
                QMessageBox::Ok);
        return answer == QMessageBox::Ok;
    }
};

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate(this))
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    static RemoteClient client;
    return client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    d->init(socketName, key, mode, startAs);
}

void RemoteClient::setActive(bool active)
{
    d->setActive(active);
}

bool RemoteClient::isActive() const
{
    return d->active;
}

void RemoteClient::shutdown()
{
    d->shutdownSteps();
    std::unique_ptr<RemoteClientPrivate> previous(new RemoteClientPrivate(this));
    previous.swap(d);
}

QString RemoteClient::socketName() const
{
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    return d->key;
}

bool RemoteClient::trustsServer(qintptr socketDescriptor) const
{
    ucred credentials = {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    if (credentials.uid == 0)
        return true;
    // A server started through sudo runs as root; anyone else on its name is an impostor.
    if (d->startAs == Protocol::SuperUser)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace Pakwright

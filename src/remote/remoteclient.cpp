/*
 * Starts the privileged server, waits until it accepts the key and ends it again. init() fixes the
 * socket, key and start kind, setActive(true) starts the server when none is running, and
 * shutdown() ends it and puts a fresh private object in place. m_lock guards that private object,
 * while startLock lets one thread at a time start or end the server. The socket name has a copy
 * under its own lock, so it can be read without m_lock. Where both are needed, m_lock is taken
 * first.
 */
#include "remoteclient.h"

#include "adminauthorization_x11.h"
#include "errors.h"
#include "fileutils.h"
#include "keepaliveobject.h"
#include "messageboxhandler.h"
#include "remoteclient_p.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QReadLocker>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>
#include <QWriteLocker>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

namespace Pakwright {

namespace {

// Shared by the whole process and atomic, so they can be set and read from different threads
// without a lock.
std::atomic_int s_keepAliveInterval { 5000 };
std::atomic_int s_authorizationWindow { 30000 };
const int retryPauseMs = 100;

// Builds the value after --startserver: mode, socket and key, joined by commas. All three are
// filled in by one arg() call, so a "%2" inside a socket name is not replaced.
QString serverValue(const QString &socketName, const QString &key)
{
    return QString::fromLatin1("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), socketName, key);
}

// A folder of this user alone, so that nobody else can put anything at the socket's name
// and the server can tell whom to serve.
QString makePrivateFolder()
{
    // mkdtemp() overwrites the six X in this buffer, so it has to be a writable copy; the path is
    // read back from it.
    QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1String("/pakwright-XXXXXX"));
    if (::mkdtemp(path.data()))
        return QFile::decodeName(path);
    qWarning().noquote() << "Could not create a folder for the privileged server's socket:"
                         << errnoToQString(errno);
    // place() takes the empty result as "no folder" and uses the temp folder itself.
    return QString();
}

} // namespace

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QLatin1String("RemoteClientPrivate"))
    , q_ptr(client)
    , key(Protocol::defaultAuthorizationKey())
{
    keepAliveThread.setObjectName(QLatin1String("KeepAlive"));
}

// The server is ended first, as that still needs the socket which is removed afterwards.
RemoteClientPrivate::~RemoteClientPrivate()
{
    shutdownSteps();
    removePrivateFolder();
}

void RemoteClientPrivate::setKeepAliveInterval(int milliseconds)
{
    s_keepAliveInterval = milliseconds;
}

int RemoteClientPrivate::keepAliveInterval()
{
    return s_keepAliveInterval;
}

void RemoteClientPrivate::setAuthorizationWindow(int milliseconds)
{
    s_authorizationWindow = milliseconds;
}

int RemoteClientPrivate::authorizationWindow()
{
    return s_authorizationWindow;
}

// Works out the paths without touching any object, so it can run before the write lock is taken.
// In production "s" becomes something like "/tmp/pakwright-Ab12Cd/s", in debug mode "/tmp/s". An
// empty name or one with a slash is kept as given.
RemoteClientPrivate::Placement RemoteClientPrivate::place(const QString &name, Protocol::Mode runMode)
{
    Placement placement;
    placement.socketName = name;
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        // Debug servers are started by hand and listen where they were told.
        if (runMode == Protocol::Production)
            placement.privateFolder = makePrivateFolder();
        const QString folder = placement.privateFolder.isEmpty() ? QDir::tempPath() : placement.privateFolder;
        placement.socketName = QDir(folder).filePath(name);
    }
    if (runMode == Protocol::Production)
        placement.serverProgram = QCoreApplication::applicationFilePath();
    return placement;
}

void RemoteClientPrivate::init(const Placement &placement, const QString &authorizationKey,
                               Protocol::Mode runMode, Protocol::StartAs kind)
{
    // Has to come before the assignments: it still needs the old socket name and folder.
    removePrivateFolder();
    socketName = placement.socketName;
    privateFolder = placement.privateFolder;
    key = authorizationKey;
    mode = runMode;
    if (mode == Protocol::Debug)
        return;

    startAs = kind;
    serverProgram = placement.serverProgram;
    serverArguments = QStringList() << QLatin1String("--startserver") << serverValue(socketName, key);

    // Created without a parent, since an object with one cannot be moved to another thread. After
    // the move, start() runs in the keep-alive thread, and deleteLater() disposes of the object
    // when that thread finishes.
    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&keepAliveThread);
    QObject::connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start(QThread::InheritPriority);
}

// Switching off leaves the server running, so switching on again costs no new start. Switching on
// blocks until the server accepts the key or the window has passed, and active then tells whether
// it worked.
void RemoteClientPrivate::setActive(bool value)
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
    // Checked again under the lock, because another thread may have started the server while this
    // one waited for it.
    if (serverStarted || !startServer())
        return;

    const int window = authorizationWindow();
    QElapsedTimer elapsed;
    elapsed.start();
    // A new server needs time before it listens, so failed attempts are repeated. With a window of
    // 30000 ms and pauses of 100 ms that makes about 300 attempts at most; a window of 0 allows
    // none.
    while (!serverStarted && elapsed.elapsed() < window) {
        serverStarted = authorize();
        if (!serverStarted)
            QThread::msleep(retryPauseMs);
    }
}

void RemoteClientPrivate::shutdownSteps()
{
    // The keep-alive thread is stopped and waited for first, so it is out of the way before the
    // server is told to end. Both calls do nothing if it never ran.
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
        // The server answers true when it agrees to end, which clears serverStarted. If
        // authorization fails, the flag stays set and a later call tries again.
        if (authorize())
            serverStarted = !callRemoteMethod<bool>(QLatin1String(Protocol::Shutdown));
    } catch (const Error &error) {
        // The server is gone already; nothing is left to end.
        qWarning().noquote() << "Shutting down the privileged server failed:" << error.message();
        serverStarted = false;
    }
}

// True means that a server may be coming up, not that it is reachable; setActive() finds that out
// through authorize().
bool RemoteClientPrivate::startServer()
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
    // OK counts as the user having run the command, so the waiting begins; Abort gives up at once.
    return answer == QMessageBox::Ok;
}

// The server removes its socket when it ends; one that was killed leaves it behind.
void RemoteClientPrivate::removePrivateFolder()
{
    // Without a folder of its own the socket is left alone. Otherwise the socket goes first,
    // because rmdir() removes only empty folders, and clearing the name makes a second call
    // harmless.
    if (privateFolder.isEmpty())
        return;
    ::unlink(QFile::encodeName(socketName).constData());
    ::rmdir(QFile::encodeName(privateFolder).constData());
    privateFolder.clear();
}

// The lock is recursive because a thread that holds it for reading can come back through the
// client and read again.
RemoteClient::RemoteClient()
    : m_lock(QReadWriteLock::Recursive)
    , d(new RemoteClientPrivate(this))
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    // Created on first use and destroyed at program exit, which also runs the private object's
    // shutdown steps.
    static RemoteClient client;
    return client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    // A server that an earlier init started is ended first; its socket and folder go with it.
    bool serverRunning = false;
    {
        // The read lock ends with this block: shutdown() takes the write lock, and a thread still
        // holding the read lock would block itself.
        QReadLocker locker(&m_lock);
        serverRunning = d->mode == Protocol::Production && d->serverStarted;
    }
    if (serverRunning)
        shutdown();
    const RemoteClientPrivate::Placement placement = RemoteClientPrivate::place(socketName, mode);
    QWriteLocker locker(&m_lock);
    d->init(placement, key, mode, startAs);
    QMutexLocker nameLocker(&m_socketNameLock);
    m_socketName = d->socketName;
}

void RemoteClient::setActive(bool active)
{
    QReadLocker locker(&m_lock);
    d->setActive(active);
}

bool RemoteClient::isActive() const
{
    QReadLocker locker(&m_lock);
    return d->active;
}

// The old private object is swapped for a fresh one, so afterwards the client is inactive and
// needs init() before it can start a server again.
void RemoteClient::shutdown()
{
    {
        QReadLocker locker(&m_lock);
        d->shutdownSteps();
    }
    std::unique_ptr<RemoteClientPrivate> previous(new RemoteClientPrivate(this));
    {
        QWriteLocker locker(&m_lock);
        previous.swap(d);
        QMutexLocker nameLocker(&m_socketNameLock);
        m_socketName = d->socketName;
    }
    // Destroyed unlocked: its shutdown steps read the client again.
    previous.reset();
}

QString RemoteClient::socketName() const
{
    QMutexLocker locker(&m_socketNameLock);
    return m_socketName;
}

QString RemoteClient::authorizationKey() const
{
    QReadLocker locker(&m_lock);
    return d->key;
}

// Asks the kernel which user is at the other end of the socket, and refuses when that cannot be
// read. Root passes for either start kind. For a server started as User by uid 1000, a peer with
// uid 1000 passes and 1001 does not; for SuperUser both are refused.
bool RemoteClient::trustsServer(qintptr socketDescriptor) const
{
    ucred credentials = {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    if (credentials.uid == 0)
        return true;
    QReadLocker locker(&m_lock);
    // A server started through sudo runs as root; anyone else on its name is an impostor.
    if (d->startAs == Protocol::SuperUser)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace Pakwright

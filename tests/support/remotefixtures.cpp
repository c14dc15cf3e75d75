/*
 * Runs the remote server in a child process and talks to it packet by packet. The child is either
 * the server program, possibly behind a launcher, or this test program in its hostServer mode,
 * which can shorten the server's time limits. DebugServer picks a key and a socket path, starts
 * the child and waits until the socket accepts a connection; PacketClient then connects,
 * authorizes and exchanges packets. Waiting is done with blocking calls and deadlines, so the test
 * needs no running event loop.
 */
#include "remotefixtures.h"

#include "errors.h"
#include "remoteserver.h"
#include "remoteserver_p.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cstring>
#include <iostream>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// arguments: --startserver value, watchdog, authorization limit (milliseconds, 0 keeps one)
PAKWRIGHT_CHILD_MODE(hostServer)
{
    // A missing or non-numeric argument reads as 0 and so keeps the built-in limit. Both limits
    // are set before hostServer creates the server.
    const int watchdogMs = arguments.value(1).toInt();
    const int authorizationLimitMs = arguments.value(2).toInt();
    if (watchdogMs > 0)
        Pakwright::RemoteServerPrivate::setWatchdogInterval(watchdogMs);
    if (authorizationLimitMs > 0)
        Pakwright::RemoteServerPrivate::setAuthorizationLimit(authorizationLimitMs);
    return RemoteFixtures::hostServer(arguments.value(0));
}

namespace RemoteFixtures {

QProcessEnvironment serverEnvironment(const QString &sudoUid)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A test run through sudo inherits this variable; it is removed so that only the caller's
    // choice reaches the server.
    environment.remove(QLatin1String("SUDO_UID"));
    if (!sudoUid.isEmpty())
        environment.insert(QLatin1String("SUDO_UID"), sudoUid);
    return environment;
}

int hostServer(const QString &value)
{
    // The value is mode, socket and key, as in "DEBUG,/tmp/x/srv,key". A comma inside the path or
    // key would make more than three parts and end with 1.
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 3)
        return 1;
    // Case does not matter, and any text other than the debug word selects production mode.
    const Pakwright::Protocol::Mode mode = parts.at(0).compare(QLatin1String(Pakwright::Protocol::ModeDebug),
            Qt::CaseInsensitive) == 0 ? Pakwright::Protocol::Debug : Pakwright::Protocol::Production;
    auto *server = new Pakwright::RemoteServer;
    // The process lives as long as the server object: its destruction ends the event loop started
    // below. On the error path the loop is not running yet, so this has no effect and 1 is
    // returned.
    QObject::connect(server, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit);
    server->init(parts.at(1), parts.at(2), mode);
    try {
        server->start();
    } catch (const Pakwright::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        delete server;
        return 1;
    }
    return QCoreApplication::exec();
}

QByteArray packet(const QByteArray &command, const QByteArray &data)
{
    // sendPacket writes into memory here, so tests get the real framing as bytes they can cut,
    // join or alter.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Pakwright::sendPacket(&buffer, command, data);
    return buffer.data();
}

QByteArray lengthField(qint32 length)
{
    QByteArray bytes(sizeof(length), '\0');
    // Copied in the host's byte order without any range check, so a test can also make negative or
    // huge lengths.
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes;
}

ServerProcess::ServerProcess(const QString &value, const QProcessEnvironment &environment)
{
    start(QLatin1String(PAKWRIGHT_KERROW_PATH), QStringList() << QLatin1String("--startserver") << value,
          environment);
}

ServerProcess::ServerProcess(const QString &value, const ServerLimits &limits,
                             const QProcessEnvironment &environment)
{
    // The order after the mode name must match the indexes the child mode reads: value, watchdog,
    // authorization limit.
    start(QCoreApplication::applicationFilePath(),
          QStringList() << QLatin1String("--pakwright-child-mode") << QLatin1String("hostServer") << value
                        << QString::number(limits.watchdogMs) << QString::number(limits.authorizationLimitMs),
          environment);
}

ServerProcess::ServerProcess(const QStringList &launcher, const QString &value,
                             const QProcessEnvironment &environment)
{
    // A launcher { "sudo", "-n" } gives "sudo -n <program> --startserver <value>". processId() is
    // then that of the launcher.
    start(launcher.value(0), launcher.mid(1) << QLatin1String(PAKWRIGHT_KERROW_PATH)
                                             << QLatin1String("--startserver") << value,
          environment);
}

void ServerProcess::start(const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    // A failed start is not reported here; the process is simply not running, and waitForSocket
    // then returns false.
    m_process.waitForStarted(10000);
    // The child sees end of file on standard input instead of waiting for data.
    m_process.closeWriteChannel();
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// An existing file does not prove that anyone listens, so a probe connects as well. The server
// therefore sees at least one short connection before the test's own. Gives up early when the
// process ends.
bool ServerProcess::waitForSocket(const QString &path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (QFileInfo(path).exists()) {
            QLocalSocket probe;
            probe.connectToServer(path);
            if (probe.waitForConnected(1000))
                return true;
        }
        // Serves as a 20 ms pause that also notices the end of the process, which the loop
        // condition checks.
        m_process.waitForFinished(20);
    }
    return false;
}

bool ServerProcess::waitForFinished(int timeoutMs)
{
    // The state is checked first because QProcess::waitForFinished returns false for a process
    // that has already ended.
    const bool finished = m_process.state() == QProcess::NotRunning
            || m_process.waitForFinished(timeoutMs);
    collect();
    return finished;
}

bool ServerProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 ServerProcess::processId() const
{
    return m_process.processId();
}

int ServerProcess::exitCode() const
{
    // -1 stands for a process ended by a signal. The value means something only once the process
    // has finished.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray ServerProcess::standardOutput()
{
    // Returns everything written since the start, not just what is new since the last call.
    collect();
    return m_standardOutput;
}

QByteArray ServerProcess::standardError()
{
    collect();
    return m_standardError;
}

void ServerProcess::collect()
{
    // Without an event loop, output reaches QProcess only during a wait; a zero timeout fetches
    // what is there without blocking.
    if (m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(0);
    m_standardOutput += m_process.readAllStandardOutput();
    m_standardError += m_process.readAllStandardError();
}

QString makeTestUserSocketFolder()
{
    const QString folder = TestSupport::makeSharedFolder(QLatin1String("socket")) + QLatin1String("/user");
    const QByteArray name = QFile::encodeName(folder);
    // Giving the folder to another user takes root rights. With mode 0700 only that user, and
    // root, can reach a socket inside; an empty path tells the caller that a step failed.
    if (::mkdir(name.constData(), 0700) != 0
            || ::chown(name.constData(), TestSupport::testUserId(), TestSupport::testGroupId()) != 0) {
        return QString();
    }
    return folder;
}

DebugServer::DebugServer(Clients clients, const QProcessEnvironment &environment)
    : m_key(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // A copy, since the test user's id is added below for one kind of client only.
    QProcessEnvironment serverEnvironment = environment;
    QString folder = m_folder.path();
    if (clients == TestUser) {
        serverEnvironment.insert(QLatin1String("SUDO_UID"), QString::number(TestSupport::testUserId()));
        folder = makeTestUserSocketFolder();
    }
    m_socket = folder + QLatin1String("/srv");
    // A UUID holds no comma, so the key cannot break the three-part value. Both texts are filled
    // in by one arg() call, so a "%2" inside the path is not replaced.
    m_process.reset(new ServerProcess(QString::fromLatin1("DEBUG,%1,%2").arg(m_socket, m_key), serverEnvironment));
    // With no folder there is nothing to wait for, and the server counts as not listening.
    m_listening = !folder.isEmpty() && m_process->waitForSocket(m_socket);
}

bool DebugServer::kill()
{
    const qint64 pid = m_process->processId();
    // The pid is 0 once the process has ended, and ::kill(0) would signal the test's whole process
    // group. SIGKILL leaves the server no chance to clean up.
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0 && m_process->waitForFinished(10000);
}

bool PacketClient::connectTo(const QString &name, int timeoutMs)
{
    m_socket.connectToServer(name);
    return m_socket.waitForConnected(timeoutMs);
}

void PacketClient::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

void PacketClient::send(const QByteArray &command, const QByteArray &data)
{
    Pakwright::sendPacket(&m_socket, command, data);
    m_socket.flush();
}

// Looks for a packet before checking the connection and the deadline, so packets already buffered
// are still delivered after the peer has closed. Closed is reported only when no complete packet
// is left.
PacketClient::Outcome PacketClient::receive(QByteArray *command, QByteArray *data, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        switch (Pakwright::receivePacket(&m_socket, command, data)) {
        case Pakwright::PacketState::Complete:
            return Packet;
        case Pakwright::PacketState::BadLength:
            return BadLength;
        case Pakwright::PacketState::Incomplete:
            break;
        }
        if (m_socket.state() != QLocalSocket::ConnectedState)
            return Closed;
        if (deadline.hasExpired())
            return TimedOut;
        // The deadline can pass between the check and this call, so the wait is at least 1 ms.
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

PacketClient::Outcome PacketClient::authorize(const QString &key, bool *granted)
{
    send(QByteArray(Pakwright::Protocol::Authorize), payload(key));
    QByteArray command;
    QByteArray data;
    const Outcome outcome = receive(&command, &data);
    // granted is written only when a packet came; for other outcomes the caller's value stays. A
    // packet that is not a Reply counts as refused.
    if (outcome == Packet)
        *granted = command == Pakwright::Protocol::Reply && fromPayload<bool>(data);
    return outcome;
}

// Bytes that arrive meanwhile are not consumed; unreadBytes() counts them afterwards.
bool PacketClient::waitForClosed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return m_socket.state() != QLocalSocket::ConnectedState;
}

bool PacketClient::isConnected() const
{
    return m_socket.state() == QLocalSocket::ConnectedState;
}

qint64 PacketClient::unreadBytes() const
{
    return m_socket.bytesAvailable();
}

void PacketClient::close()
{
    m_socket.disconnectFromServer();
    // The disconnect can complete at once; a wait is needed only while written data is still going
    // out.
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        m_socket.waitForDisconnected(5000);
}

} // namespace RemoteFixtures

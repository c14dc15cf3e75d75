#ifndef PAKWRIGHT_REMOTEFIXTURES_H
#define PAKWRIGHT_REMOTEFIXTURES_H

#include "protocol.h"

#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

namespace RemoteFixtures {

// Values written one after another as a request or reply payload.
template <typename... Values>
QByteArray payload(const Values &... values)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Pakwright::Protocol::DataStreamVersion);
    (void)std::initializer_list<int>{ ((stream << values), 0)... };
    return data;
}

template <typename T>
T fromPayload(const QByteArray &data)
{
    QDataStream stream(data);
    stream.setVersion(Pakwright::Protocol::DataStreamVersion);
    T value;
    stream >> value;
    return value;
}

// The bytes of one packet as sendPacket writes them.
QByteArray packet(const QByteArray &command, const QByteArray &data = QByteArray());
// A bare length field, for packets whose length the server must refuse.
QByteArray lengthField(qint32 length);

// The test's environment for a server, with SUDO_UID removed or, when given, set.
QProcessEnvironment serverEnvironment(const QString &sudoUid = QString());

// Runs a privileged server for a `--startserver` value in this process, as kerrow's server
// run does, with the limits the private parts hold; returns the exit code of that run.
int hostServer(const QString &value);

// Shortened limits of a server run by the test program itself. Zero keeps a limit.
struct ServerLimits
{
    int watchdogMs = 0;
    int authorizationLimitMs = 0;
};

// `kerrow --startserver <value>`, or the test program hosting the server with the given
// limits, as a child of the test; killed when it is still running at destruction.
class ServerProcess
{
public:
    explicit ServerProcess(const QString &value,
                           const QProcessEnvironment &environment = serverEnvironment());
    ServerProcess(const QString &value, const ServerLimits &limits,
                  const QProcessEnvironment &environment = serverEnvironment());
    // `kerrow --startserver <value>` run by another program, such as a tracer: launcher holds
    // that program and its own arguments.
    ServerProcess(const QStringList &launcher, const QString &value,
                  const QProcessEnvironment &environment = serverEnvironment());
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Waits until a client can connect to the socket.
    bool waitForSocket(const QString &path, int timeoutMs = 10000);
    bool waitForFinished(int timeoutMs);
    bool isRunning() const;
    qint64 processId() const;
    int exitCode() const;
    QByteArray standardOutput();
    QByteArray standardError();

private:
    void start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment);
    void collect();

    QProcess m_process;
    QByteArray m_standardOutput;
    QByteArray m_standardError;
};

// A folder of the test user (mode 0700) below a shared folder: where a root server that serves
// that user may put its socket.
QString makeTestUserSocketFolder();

// A debug-mode `kerrow --startserver` with a fresh key, listening on a socket in a fresh
// folder. For clients of the test user it runs with SUDO_UID and its socket lies in
// makeTestUserSocketFolder().
class DebugServer
{
public:
    enum Clients { OwnUser, TestUser };

    explicit DebugServer(Clients clients = OwnUser,
                         const QProcessEnvironment &environment = serverEnvironment());
    DebugServer(const DebugServer &) = delete;
    DebugServer &operator=(const DebugServer &) = delete;

    bool isListening() const { return m_listening; }
    QString socket() const { return m_socket; }
    QString key() const { return m_key; }
    ServerProcess &process() { return *m_process; }
    // Ends the server with SIGKILL and waits for it.
    bool kill();

private:
    QTemporaryDir m_folder;
    QString m_socket;
    QString m_key;
    std::unique_ptr<ServerProcess> m_process;
    bool m_listening = false;
};

// A raw protocol client on the calling thread, using blocking waits.
class PacketClient
{
public:
    enum Outcome { Packet, Closed, TimedOut, BadLength };

    bool connectTo(const QString &name, int timeoutMs = 5000);
    void sendRaw(const QByteArray &bytes);
    void send(const QByteArray &command, const QByteArray &data = QByteArray());
    Outcome receive(QByteArray *command, QByteArray *data, int timeoutMs = 10000);
    // "Authorize" with the key; Packet and *granted filled when a reply came.
    Outcome authorize(const QString &key, bool *granted);
    bool waitForClosed(int timeoutMs = 10000);
    bool isConnected() const;
    // Bytes that arrived but form no complete packet.
    qint64 unreadBytes() const;
    void close();

private:
    QLocalSocket m_socket;
};

} // namespace RemoteFixtures

#endif // PAKWRIGHT_REMOTEFIXTURES_H

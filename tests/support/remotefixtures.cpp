#include "remotefixtures.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFileInfo>

#include <cstring>

namespace RemoteFixtures {

QByteArray packet(const QByteArray &command, const QByteArray &data)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Pakwright::sendPacket(&buffer, command, data);
    return buffer.data();
}

QByteArray lengthField(qint32 length)
{
    QByteArray bytes(sizeof(length), '\0');
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes;
}

ServerProcess::ServerProcess(const QString &value, const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QLatin1String(PAKWRIGHT_KERROW_PATH),
                    QStringList() << QLatin1String("--startserver") << value);
    m_process.waitForStarted(10000);
    m_process.closeWriteChannel();
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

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
        m_process.waitForFinished(20);
    }
    return false;
}

bool ServerProcess::waitForFinished(int timeoutMs)
{
    const bool finished = m_process.state() == QProcess::NotRunning
            || m_process.waitForFinished(timeoutMs);
    collect();
    return finished;
}

bool ServerProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

int ServerProcess::exitCode() const
{
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray ServerProcess::standardOutput()
{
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
    if (m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(0);
    m_standardOutput += m_process.readAllStandardOutput();
    m_standardError += m_process.readAllStandardError();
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
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

PacketClient::Outcome PacketClient::authorize(const QString &key, bool *granted)
{
    send(QByteArray(Pakwright::Protocol::Authorize), payload(key));
    QByteArray command;
    QByteArray data;
    const Outcome outcome = receive(&command, &data);
    if (outcome == Packet)
        *granted = command == Pakwright::Protocol::Reply && fromPayload<bool>(data);
    return outcome;
}

bool PacketClient::waitForClosed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return m_socket.state() != QLocalSocket::ConnectedState;
}

qint64 PacketClient::unreadBytes() const
{
    return m_socket.bytesAvailable();
}

void PacketClient::close()
{
    m_socket.disconnectFromServer();
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        m_socket.waitForDisconnected(5000);
}

} // namespace RemoteFixtures

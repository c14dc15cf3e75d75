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

#include <initializer_list>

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

// `kerrow --startserver <value>` as a child of the test; killed when it is still running
// at destruction.
class ServerProcess
{
public:
    explicit ServerProcess(const QString &value,
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~ServerProcess();

    // Waits until a client can connect to the socket.
    bool waitForSocket(const QString &path, int timeoutMs = 10000);
    bool waitForFinished(int timeoutMs);
    bool isRunning() const;
    int exitCode() const;
    QByteArray standardOutput();
    QByteArray standardError();

private:
    void collect();

    QProcess m_process;
    QByteArray m_standardOutput;
    QByteArray m_standardError;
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
    // Bytes that arrived but form no complete packet.
    qint64 unreadBytes() const;
    void close();

private:
    QLocalSocket m_socket;
};

} // namespace RemoteFixtures

#endif // PAKWRIGHT_REMOTEFIXTURES_H

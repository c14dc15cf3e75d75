#include "remoteserverconnection.h"

#include "protocol.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QLocalSocket>

namespace Pakwright {

namespace {

const int idleWaitMs = 250;

// Compares digests byte by byte without an early exit, so the time taken tells a
// client nothing about how much of its key was right.
bool keysMatch(const QString &given, const QString &expected)
{
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= a.at(i) ^ b.at(i);
    return difference == 0;
}

} // namespace

RemoteServerConnection::RemoteServerConnection(qint64 socketDescriptor, const QString &key,
                                               QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
{
    setObjectName(QString::fromLatin1("RemoteServerConnection(%1)").arg(socketDescriptor));
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    socket.setSocketDescriptor(quintptr(m_socketDescriptor), QLocalSocket::ConnectedState,
                               QIODevice::ReadWrite);
    bool authorized = false;

    while (socket.state() == QLocalSocket::ConnectedState) {
        QByteArray commandBytes;
        QByteArray data;
        const PacketState state = receivePacket(&socket, &commandBytes, &data);
        if (state == PacketState::Incomplete) {
            socket.waitForReadyRead(idleWaitMs);
            continue;
        }
        if (state == PacketState::BadLength) {
            socket.close();
            break;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QDataStream stream(&buffer);
        stream.setVersion(Protocol::DataStreamVersion);

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            authorized = false;
            sendData(&socket, true);
            socket.flush();
            socket.close();
            emit shutdownRequested();
            break;
        }
        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = keysMatch(key, m_key);
            sendData(&socket, authorized);
            socket.flush();
            if (!authorized) {
                socket.close();
                break;
            }
            continue;
        }
        if (!authorized) {
            socket.close();
            qDebug() << "Unknown command:" << command;
            break;
        }
        if (command.isEmpty())
            continue;
        // The last request of a connection.
        if (command == QLatin1String(Protocol::Destroy))
            break;
        qDebug() << "Unknown command:" << command;
        socket.flush();
    }
}

template <typename T>
void RemoteServerConnection::sendData(QIODevice *device, const T &value)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    stream << value;
    sendPacket(device, QByteArray(Protocol::Reply), data);
}

} // namespace Pakwright

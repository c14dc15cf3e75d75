#include "remoteobject.h"

#include "errors.h"
#include "remoteclient.h"

#include <QLocalSocket>
#include <QThread>

namespace Pakwright {

namespace {

const int writeWaitMs = 30000;
const int connectWaitMs = 30000;

} // namespace

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
    , m_socket(nullptr)
{
}

RemoteObject::~RemoteObject()
{
    if (!m_socket)
        return;
    // Another thread must not write on the socket; the server ends such a connection when
    // the socket closes.
    if (m_socket->thread() == QThread::currentThread()
            && m_socket->state() == QLocalSocket::ConnectedState) {
        sendRequest(QLatin1String(Protocol::Destroy), requestData(m_type));
    }
    delete m_socket;
}

bool RemoteObject::authorize() const
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;

    dropSocket();
    const RemoteClient &client = RemoteClient::instance();
    m_socket = new QLocalSocket;
    m_socket->connectToServer(client.socketName(), QIODevice::ReadWrite);
    // The key goes only to a listener that the client trusts with it.
    if (!m_socket->waitForConnected(connectWaitMs) || !client.trustsServer(m_socket->socketDescriptor())) {
        dropSocket();
        return false;
    }
    // A server that goes away before it answers has not accepted the key. No error is thrown
    // (or logged): this runs while Qt's own file calls make an engine, even while Qt sets up
    // its logging.
    sendRequest(QLatin1String(Protocol::Authorize), requestData(client.authorizationKey()));
    QByteArray reply;
    if (receiveReply(&reply) && valueOf<bool>(reply))
        return true;
    dropSocket();
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments) const
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (!authorize())
        return false;

    QByteArray data = requestData(m_type);
    QDataStream stream(&data, QIODevice::WriteOnly | QIODevice::Append);
    stream.setVersion(Protocol::DataStreamVersion);
    for (const QVariant &argument : arguments)
        stream << argument;
    sendRequest(QLatin1String(Protocol::Create), data);
    return true;
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::instance().isActive()
            && m_socket->state() == QLocalSocket::ConnectedState;
}

void RemoteObject::callRemoteMethod(const QString &method) const
{
    sendRequest(method, QByteArray());
}

void RemoteObject::sendRequest(const QString &command, const QByteArray &data) const
{
    Q_ASSERT(m_socket);
    sendPacket(m_socket, command.toLatin1(), data);
    m_socket->flush();
}

QByteArray RemoteObject::exchange(const QString &command, const QByteArray &data) const
{
    sendRequest(command, data);
    QByteArray reply;
    if (receiveReply(&reply))
        return reply;
    throw Error(tr("Could not read all data after sending command: %1. Bytes expected: %2, "
                   "Bytes received: %3. Error: %4").arg(command).arg(0)
                .arg(m_socket->bytesAvailable()).arg(m_socket->errorString()));
}

// False when the connection failed before the reply was complete.
bool RemoteObject::receiveReply(QByteArray *reply) const
{
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(writeWaitMs))
            break;
    }

    QByteArray replyCommand;
    forever {
        const PacketState state = receivePacket(m_socket, &replyCommand, reply);
        if (state == PacketState::Complete)
            return true;
        // A length that cannot be right leaves nothing to wait for on this connection.
        if (state == PacketState::BadLength) {
            m_socket->close();
            return false;
        }
        if (!m_socket->waitForReadyRead(-1))
            return false;
    }
}

void RemoteObject::dropSocket() const
{
    delete m_socket;
    m_socket = nullptr;
}

} // namespace Pakwright

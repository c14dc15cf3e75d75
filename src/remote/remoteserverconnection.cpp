#include "remoteserverconnection.h"

#include "protocol.h"
#include "remoteserver_p.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    , m_control(::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0))
{
    setObjectName(QString::fromLatin1("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection()
{
    releaseControl();
}

bool RemoteServerConnection::isAuthorized() const
{
    QMutexLocker locker(&m_controlLock);
    return m_authorized;
}

void RemoteServerConnection::closeConnection()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0)
        ::shutdown(m_control, SHUT_RDWR);
}

void RemoteServerConnection::closeIfUnauthorized()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0 && !m_authorized)
        ::shutdown(m_control, SHUT_RDWR);
}

void RemoteServerConnection::setAuthorized(bool authorized)
{
    QMutexLocker locker(&m_controlLock);
    m_authorized = authorized;
}

void RemoteServerConnection::releaseControl()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0)
        ::close(m_control);
    m_control = -1;
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    socket.setSocketDescriptor(quintptr(m_socketDescriptor), QLocalSocket::ConnectedState,
                               QIODevice::ReadWrite);
    bool authorized = false;
    const int authorizationLimit = RemoteServerPrivate::authorizationLimit();
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();

    while (socket.state() == QLocalSocket::ConnectedState) {
        // A peer that does not prove the key in time holds a thread no longer.
        if (!authorized && sinceAccepted.hasExpired(authorizationLimit))
            break;

        QByteArray commandBytes;
        QByteArray data;
        const PacketState state = receivePacket(&socket, &commandBytes, &data, authorized
                ? Protocol::MaxPacketLength : Protocol::MaxUnauthorizedPacketLength);
        if (state == PacketState::Incomplete) {
            const qint64 wait = authorized ? idleWaitMs
                    : qBound<qint64>(1, authorizationLimit - sinceAccepted.elapsed(), idleWaitMs);
            socket.waitForReadyRead(int(wait));
            continue;
        }
        if (state == PacketState::BadLength)
            break;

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
            setAuthorized(authorized);
            sendData(&socket, authorized);
            socket.flush();
            if (!authorized)
                break;
            continue;
        }
        if (!authorized) {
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
    socket.close();
    releaseControl();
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

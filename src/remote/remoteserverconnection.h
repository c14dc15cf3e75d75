#ifndef PAKWRIGHT_REMOTESERVERCONNECTION_H
#define PAKWRIGHT_REMOTESERVERCONNECTION_H

#include <QMutex>
#include <QString>
#include <QThread>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Pakwright {

// Serves one accepted client in a thread of its own, without an event loop.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    RemoteServerConnection(qint64 socketDescriptor, const QString &key, QObject *parent);
    ~RemoteServerConnection() override;

    void run() override;

    // Whether the client has proved the key. Thread-safe.
    bool isAuthorized() const;
    // Thread-safe. Shuts the socket down, so that the read loop ends after the request it is
    // running; closeIfUnauthorized() does so only while the key has not been proved.
    void closeConnection();
    void closeIfUnauthorized();

signals:
    void shutdownRequested();

private:
    template <typename T>
    void sendData(QIODevice *device, const T &value);
    void setAuthorized(bool authorized);
    void releaseControl();

    qint64 m_socketDescriptor;
    QString m_key;
    // A duplicate of the descriptor for shutting the socket down from other threads; unlike
    // the socket's own it cannot be closed and reused under their feet.
    mutable QMutex m_controlLock;
    int m_control;
    bool m_authorized = false;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTESERVERCONNECTION_H

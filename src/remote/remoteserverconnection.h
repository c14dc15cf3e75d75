#ifndef PAKWRIGHT_REMOTESERVERCONNECTION_H
#define PAKWRIGHT_REMOTESERVERCONNECTION_H

#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
class QDataStream;
class QIODevice;
class QProcess;
QT_END_NAMESPACE

namespace Pakwright {

class PermissionSettings;
class QProcessSignalReceiver;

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
    // The objects a connection holds for its client, one of each type.
    using Settings = std::unique_ptr<PermissionSettings>;
    void createObject(QDataStream &data, Settings *settings);
    void releaseObject(const QString &type, Settings *settings);
    void releaseObjects(Settings *settings);

    void handleQProcess(QIODevice *socket, const QString &command, QDataStream &data);
    void handleQSettings(QIODevice *socket, const QString &command, QDataStream &data,
                         PermissionSettings *settings);
    void handleQFSFileEngine(QIODevice *socket, const QString &command, QDataStream &data);
    void sendProcessSignals(QIODevice *socket);
    bool waitForProcessEnd(int msecs);
    bool clientHasLeft() const;

    template <typename T>
    void sendData(QIODevice *device, const T &value);
    void setAuthorized(bool authorized);
    void releaseControl();

    qint64 m_socketDescriptor;
    QProcess *m_process = nullptr;
    QString m_key;
    QProcessSignalReceiver *m_signalReceiver = nullptr;
    std::unique_ptr<QAbstractFileEngine> m_fileEngine;
    // A duplicate of the descriptor for shutting the socket down from other threads; unlike
    // the socket's own it cannot be closed and reused under their feet.
    mutable QMutex m_controlLock;
    int m_control;
    bool m_authorized = false;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTESERVERCONNECTION_H

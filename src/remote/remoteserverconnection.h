#ifndef PAKWRIGHT_REMOTESERVERCONNECTION_H
#define PAKWRIGHT_REMOTESERVERCONNECTION_H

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

    void run() override;

signals:
    void shutdownRequested();

private:
    template <typename T>
    void sendData(QIODevice *device, const T &value);

    qint64 m_socketDescriptor;
    QString m_key;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTESERVERCONNECTION_H

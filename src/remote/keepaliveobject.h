#ifndef PAKWRIGHT_KEEPALIVEOBJECT_H
#define PAKWRIGHT_KEEPALIVEOBJECT_H

#include <QObject>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Pakwright {

// Lives in the client's keep-alive thread. Every probe connection restarts the server's
// watchdog; the probe never authorizes and sends nothing.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    KeepAliveObject();

public slots:
    void start();

private:
    QTimer *m_timer;
    QLocalSocket *m_socket;
};

} // namespace Pakwright

#endif // PAKWRIGHT_KEEPALIVEOBJECT_H

#ifndef PAKWRIGHT_REMOTESERVER_P_H
#define PAKWRIGHT_REMOTESERVER_P_H

#include "protocol.h"

#include <QString>
#include <QThread>

#include <memory>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace Pakwright {

class LocalServer;
class RemoteServer;
class SocketFile;

class RemoteServerPrivate
{
    Q_DISABLE_COPY(RemoteServerPrivate)

public:
    explicit RemoteServerPrivate(RemoteServer *server);
    ~RemoteServerPrivate();

    // How long a production server lives after its last new connection (30000 ms), and how
    // long a connection may take to prove the key (10000 ms). Tests shorten both; the values
    // apply to servers and connections made afterwards.
    static void setWatchdogInterval(int milliseconds);
    static void setAuthorizationLimit(int milliseconds);
    static int authorizationLimit();

    RemoteServer *q_ptr;
    LocalServer *localServer = nullptr;
    QString key;
    QString socketName;
    QThread thread;
    Protocol::Mode mode = Protocol::Debug;
    std::unique_ptr<QTimer> watchdog;
    // Outlives the local server: the name Qt knows the socket by must lead nowhere when Qt
    // removes it at close.
    std::unique_ptr<SocketFile> socketFile;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTESERVER_P_H

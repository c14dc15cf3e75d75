#ifndef PAKWRIGHT_REMOTESERVER_H
#define PAKWRIGHT_REMOTESERVER_H

#include "protocol.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Pakwright {

class RemoteServerPrivate;

// The privileged side: listens on a local socket and serves every client on a thread of
// its own. Deletes itself after a "Shutdown" or, in production mode, 30 s after the last
// new connection.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)
    Q_DECLARE_PRIVATE(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode);
    // Throws Pakwright::Error when the socket cannot be set up.
    void start();

    QString socketName() const;
    QString authorizationKey() const;

private slots:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d_ptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTESERVER_H

#ifndef PAKWRIGHT_REMOTECLIENT_H
#define PAKWRIGHT_REMOTECLIENT_H

#include "protocol.h"

#include <QMutex>
#include <QReadWriteLock>
#include <QString>

#include <memory>

namespace Pakwright {

class RemoteClientPrivate;

// The process-wide client of the privileged server: starts it when remote execution is
// first switched on, keeps it alive and ends it with the run.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    ~RemoteClient();

    static RemoteClient &instance();

    // A socket name without "/" is taken below the temporary folder, where the server,
    // whose environment sudo resets, would not find it by itself: in production mode in a
    // private folder made for the run, which shutdown() removes again.
    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);
    void setActive(bool active);
    bool isActive() const;
    // Ends the server this client started and returns the client to its initial state.
    void shutdown();

    QString socketName() const;
    QString authorizationKey() const;

private:
    friend class RemoteObject;

    RemoteClient();
    // Whether the listener behind a connected socket may receive the key.
    bool trustsServer(qintptr socketDescriptor) const;

    // Any thread reads the client while shutdown() replaces its private part.
    mutable QReadWriteLock m_lock;
    // The socket name is read without m_lock: the keep-alive thread reads it while
    // shutdown() holds that lock and waits for the thread. Declared before the private part,
    // whose last shutdown steps at exit read it too.
    mutable QMutex m_socketNameLock;
    QString m_socketName;
    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTECLIENT_H

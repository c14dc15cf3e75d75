#ifndef PAKWRIGHT_REMOTECLIENT_P_H
#define PAKWRIGHT_REMOTECLIENT_P_H

#include "protocol.h"
#include "remoteobject.h"

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace Pakwright {

class RemoteClient;

class RemoteClientPrivate : public RemoteObject
{
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    explicit RemoteClientPrivate(RemoteClient *client);
    ~RemoteClientPrivate() override;

    // What init() needs of Qt's file classes: where a socket name without "/" lies, the
    // folder made for it, and the server program. Those classes ask the file-engine handler,
    // which reads the client under its lock, so this is found before the lock is taken.
    struct Placement
    {
        QString socketName;
        QString privateFolder;
        QString serverProgram;
    };
    static Placement place(const QString &name, Protocol::Mode runMode);

    void init(const Placement &placement, const QString &authorizationKey, Protocol::Mode runMode,
              Protocol::StartAs kind);
    void setActive(bool value);
    void shutdownSteps();

    // The keep-alive probe's interval (5000 ms) and how long a started server may take to
    // accept the key (30000 ms). Tests shorten both; the values apply from the next probe
    // and the next start.
    static void setKeepAliveInterval(int milliseconds);
    static int keepAliveInterval();
    static void setAuthorizationWindow(int milliseconds);
    static int authorizationWindow();

    RemoteClient *q_ptr;
    QRecursiveMutex startLock;
    QString socketName;
    Protocol::StartAs startAs = Protocol::User;
    std::atomic_bool serverStarted { false };
    std::atomic_bool active { false };
    QString serverProgram;
    QStringList serverArguments;
    QString key;
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Debug;
    // The folder made for a production socket name, removed with this part.
    QString privateFolder;

private:
    bool startServer();
    void removePrivateFolder();
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTECLIENT_P_H

/*
 * Plays the server side of the packet protocol for client tests, and finds processes through
 * /proc. The worker, its listening socket and its connections live on the RecordingServer's
 * thread, while the test calls the RecordingServer from its own. Both sides meet in the
 * RecordingServer's fields, guarded by its mutex. Canned answers and the dropped command are
 * looked up as each packet arrives, so they must be set before the client sends.
 */
#include "remoteclientfixtures.h"

#include "protocol.h"
#include "remotefixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QUuid>

#include <functional>

namespace RemoteClientFixtures {

class RecordingWorker : public QObject
{
public:
    // The local server is a child of the worker, so moving the worker to another thread takes it
    // along.
    RecordingWorker(RecordingServer *owner, const QString &key)
        : m_owner(owner)
        , m_key(key)
        , m_server(new QLocalServer(this))
    {
        connect(m_server, &QLocalServer::newConnection, this, &RecordingWorker::accept);
    }

    bool listen(const QString &name)
    {
        // Removes a socket file left by a crashed process, which would otherwise make listen fail.
        QLocalServer::removeServer(name);
        return m_server->listen(name);
    }

private:
    void accept()
    {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            int connection = 0;
            {
                QMutexLocker locker(&m_owner->m_mutex);
                // Connections are numbered from 1 in the order they are accepted.
                connection = ++m_owner->m_connections;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, connection]() {
                serve(socket, connection);
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, connection]() {
                // Reads the packets still buffered before counting the close, so a test that sees
                // the count also finds those requests.
                serve(socket, connection);
                QMutexLocker locker(&m_owner->m_mutex);
                ++m_owner->m_closedConnections;
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Bytes may have arrived before readyRead was connected, and no signal would announce
            // them.
            serve(socket, connection);
        }
    }

    void serve(QLocalSocket *socket, int connection)
    {
        QByteArray command;
        QByteArray data;
        // One readyRead can carry several packets, so the loop runs until no complete one is left.
        while (Pakwright::receivePacket(socket, &command, &data) == Pakwright::PacketState::Complete) {
            QByteArray rawAnswer;
            bool dropped = false;
            {
                // Held only to record the packet and copy the settings, not while writing to the
                // socket. A dropped command is recorded too.
                QMutexLocker locker(&m_owner->m_mutex);
                m_owner->m_requests.append({ connection, command, data });
                rawAnswer = m_owner->m_rawAnswers.value(command);
                dropped = command == m_owner->m_droppedCommand;
            }
            if (dropped) {
                socket->disconnectFromServer();
                return;
            }
            // Comes before the raw answers, so a raw answer set for Authorize is not used;
            // dropping it does work.
            if (command == Pakwright::Protocol::Authorize) {
                const bool granted = RemoteFixtures::fromPayload<QString>(data) == m_key;
                socket->write(RemoteFixtures::packet(Pakwright::Protocol::Reply, RemoteFixtures::payload(granted)));
                socket->flush();
                if (!granted) {
                    socket->disconnectFromServer();
                    return;
                }
            } else if (!rawAnswer.isEmpty()) {
                socket->write(rawAnswer);
                socket->flush();
            }
        }
    }

    RecordingServer *m_owner;
    QString m_key;
    QLocalServer *m_server;
};

RecordingServer::RecordingServer(const QString &name, const QString &key)
    : m_worker(new RecordingWorker(this, key))
{
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Blocks until the worker has listened on its own thread, so m_listening is final when the
    // constructor returns and needs no lock.
    QMetaObject::invokeMethod(m_worker, [this, name]() { m_listening = m_worker->listen(name); },
                              Qt::BlockingQueuedConnection);
}

RecordingServer::~RecordingServer()
{
    // The sockets must be destroyed on the thread they live on. This has to precede quit():
    // without a running event loop the blocking call would never return.
    QMetaObject::invokeMethod(m_worker, [this]() { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QList<RecordingServer::Request> RecordingServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

QList<QByteArray> RecordingServer::commands() const
{
    QList<QByteArray> result;
    // Works on the copy from requests(), which takes the lock itself; locking here as well would
    // deadlock, as the mutex is not recursive.
    for (const Request &request : requests())
        result.append(request.command);
    return result;
}

int RecordingServer::connections() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections;
}

int RecordingServer::closedConnections() const
{
    QMutexLocker locker(&m_mutex);
    return m_closedConnections;
}

void RecordingServer::setRawAnswer(const QByteArray &command, const QByteArray &bytes)
{
    QMutexLocker locker(&m_mutex);
    m_rawAnswers.insert(command, bytes);
}

void RecordingServer::setDroppedCommand(const QByteArray &command)
{
    QMutexLocker locker(&m_mutex);
    m_droppedCommand = command;
}

namespace {

// Process ids for which the test holds.
QList<qint64> processesWhere(const std::function<bool(const QString &procFolder)> &test)
{
    QList<qint64> found;
    const QStringList entries = QDir(QLatin1String("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // /proc also holds entries such as "self" and "sys"; only numeric names are processes.
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && test(QLatin1String("/proc/") + entry))
            found.append(pid);
    }
    return found;
}

} // namespace

QString copyProgram(const QString &program, const QString &folder)
{
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName() + QLatin1Char('-')
            + QUuid::createUuid().toString(QUuid::Id128);
    // The mode is 0755, so other users can run the copy too.
    if (!QFile::copy(program, copy)
            || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        return QString();
    }
    return copy;
}

QList<qint64> processesOf(const QString &executable)
{
    return processesWhere([&executable](const QString &procFolder) {
        // The kernel gives a resolved absolute path, so executable must be one as well. A process
        // that has ended, or whose link may not be read, gives an empty target and is left out.
        return QFile::symLinkTarget(procFolder + QLatin1String("/exe")) == executable;
    });
}

QList<qint64> serverProcesses(const QString &part)
{
    return processesWhere([&part](const QString &procFolder) {
        QFile cmdline(procFolder + QLatin1String("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            return false;
        // Each argument ends with a NUL, so "prog", "--startserver" and a value split into four
        // parts, the last empty. A launcher in front shifts the positions, so its own process does
        // not match.
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        return arguments.size() >= 3 && arguments.at(1) == "--startserver"
                && QString::fromLocal8Bit(arguments.at(2)).contains(part);
    });
}

} // namespace RemoteClientFixtures

#ifndef PAKWRIGHT_REMOTECLIENTFIXTURES_H
#define PAKWRIGHT_REMOTECLIENTFIXTURES_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

namespace RemoteClientFixtures {

class RecordingWorker;

// A stand-in server on a thread of its own: records every packet of every connection,
// answers "Authorize" (true for its key, then false closes), and otherwise stays silent
// unless told to answer a command with raw bytes.
class RecordingServer
{
public:
    struct Request
    {
        int connection;
        QByteArray command;
        QByteArray data;
    };

    RecordingServer(const QString &name, const QString &key);
    ~RecordingServer();
    RecordingServer(const RecordingServer &) = delete;
    RecordingServer &operator=(const RecordingServer &) = delete;

    bool isListening() const { return m_listening; }
    QList<Request> requests() const;
    QList<QByteArray> commands() const;
    int connections() const;
    int closedConnections() const;
    void setRawAnswer(const QByteArray &command, const QByteArray &bytes);
    // The connection is closed when the command arrives, without an answer.
    void setDroppedCommand(const QByteArray &command);

private:
    friend class RecordingWorker;

    mutable QMutex m_mutex;
    QList<Request> m_requests;
    QHash<QByteArray, QByteArray> m_rawAnswers;
    QByteArray m_droppedCommand;
    int m_connections = 0;
    int m_closedConnections = 0;
    QThread m_thread;
    RecordingWorker *m_worker;
    bool m_listening = false;
};

// A copy of the program under a name of its own in the folder, so that its processes can be
// told from all others; empty when it cannot be made.
QString copyProgram(const QString &program, const QString &folder);
// Process ids whose executable is the file at the path.
QList<qint64> processesOf(const QString &executable);

// Process ids whose command line is "<program> --startserver <value containing part>".
QList<qint64> serverProcesses(const QString &part);

} // namespace RemoteClientFixtures

#endif // PAKWRIGHT_REMOTECLIENTFIXTURES_H

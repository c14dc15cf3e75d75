/*
 * Serves one client of the local socket on a thread of its own and carries out process, settings
 * and file operations for it. The loop in run() takes one packet at a time, refuses everything but
 * an authorization request until the key has matched, and then picks a handler by the command's
 * prefix. A connection holds at most one current object of each kind; a create request fills that
 * place and the later commands act on it. Signals of the process are not pushed to the client but
 * recorded until it asks for them. Other threads reach a running connection through m_control and
 * m_authorized, both guarded by m_controlLock.
 */
#include "remoteserverconnection.h"

#include "fileutils.h"
#include "permissionsettings.h"
#include "protocol.h"
#include "qprocesswrapper.h"
#include "remoteserver_p.h"
#include "utils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QPair>
#include <QProcess>
#include <QTemporaryFile>
#include <QVariantList>

#include <QtCore/private/qfsfileengine_p.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakwright {

// Records the signals of the connection's process until the client fetches them. The
// process emits them only inside its own calls, in the connection's thread.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    // The process is the parent, so the receiver is destroyed together with it and needs no
    // deletion of its own.
    explicit QProcessSignalReceiver(QProcess *process)
        : QObject(process)
    {
        // These connections are matched as text at run time. A signature that differs from the
        // declared one still compiles, and its signal would then be missing from the record.
        connect(process, SIGNAL(bytesWritten(qint64)), this, SLOT(onBytesWritten(qint64)));
        connect(process, SIGNAL(aboutToClose()), this, SLOT(onAboutToClose()));
        connect(process, SIGNAL(readChannelFinished()), this, SLOT(onReadChannelFinished()));
        connect(process, SIGNAL(errorOccurred(QProcess::ProcessError)), this, SLOT(onError(QProcess::ProcessError)));
        connect(process, SIGNAL(readyReadStandardOutput()), this, SLOT(onReadyReadStandardOutput()));
        connect(process, SIGNAL(readyReadStandardError()), this, SLOT(onReadyReadStandardError()));
        connect(process, SIGNAL(finished(int,QProcess::ExitStatus)), this,
                SLOT(onFinished(int,QProcess::ExitStatus)));
        connect(process, SIGNAL(readyRead()), this, SLOT(onReadyRead()));
        connect(process, SIGNAL(started()), this, SLOT(onStarted()));
        connect(process, SIGNAL(stateChanged(QProcess::ProcessState)), this,
                SLOT(onStateChanged(QProcess::ProcessState)));
    }

    // Empties the record in the same locked step that reads it, so a signal is handed out once and
    // one recorded afterwards waits for the next request.
    QVariantList takeSignals()
    {
        QMutexLocker locker(&m_mutex);
        QVariantList recorded;
        recorded.swap(m_recorded);
        return recorded;
    }

    // Used when the process is given up: what it reported but the client did not fetch is dropped.
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_recorded.clear();
    }

private slots:
    void onBytesWritten(qint64 count)
    {
        record(Protocol::QProcessSignalBytesWritten, { QVariant::fromValue(count) });
    }
    void onAboutToClose() { record(Protocol::QProcessSignalAboutToClose); }
    void onReadChannelFinished() { record(Protocol::QProcessSignalReadChannelFinished); }
    // Enum values are stored as int, because a QVariant holding the enum itself could not be
    // streamed to the client without registered stream operators.
    void onError(QProcess::ProcessError error) { record(Protocol::QProcessSignalError, { int(error) }); }
    void onReadyReadStandardOutput() { record(Protocol::QProcessSignalReadyReadStandardOutput); }
    void onReadyReadStandardError() { record(Protocol::QProcessSignalReadyReadStandardError); }
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus)
    {
        record(Protocol::QProcessSignalFinished, { exitCode, int(exitStatus) });
    }
    void onReadyRead() { record(Protocol::QProcessSignalReadyRead); }
    void onStarted() { record(Protocol::QProcessSignalStarted); }
    void onStateChanged(QProcess::ProcessState newState)
    {
        record(Protocol::QProcessSignalStateChanged, { int(newState) });
    }

private:
    // Appending a list to a list adds its elements, not the list as one entry, so the record stays
    // flat. A start followed by a normal end with exit code 3 adds four entries: the started name,
    // the finished name, 3 and 0. A reader has to know from the name how many arguments follow.
    void record(const char *name, const QVariantList &arguments = QVariantList())
    {
        QMutexLocker locker(&m_mutex);
        m_recorded.append(QString::fromLatin1(name));
        m_recorded.append(arguments);
    }

    QMutex m_mutex;
    // Signal names, each followed directly by its arguments, in the order of emission.
    QVariantList m_recorded;
};

namespace {

// The longest the loop sleeps before it looks again at the socket's state and the authorization
// limit. Arriving bytes end the wait early, so this does not delay requests.
const int idleWaitMs = 250;
const int copyBlockSize = 64 * 1024;
// A wait for the process's end looks this often whether the client is still there.
const int waitSliceMs = 250;

// At most one chunk of what the process has read on the channel (the current one by default).
QByteArray readChunk(QProcess *process, int channel = -1)
{
    // The channel the client selected is remembered and put back below. Reading standard error
    // here must not change what its next plain read returns.
    const QProcess::ProcessChannel current = process->readChannel();
    if (channel >= 0)
        process->setReadChannel(QProcess::ProcessChannel(channel));
    // bytesAvailable() refers to the channel just selected, so it has to be asked after the
    // switch. The read takes what is already buffered and does not wait. What exceeds the chunk
    // stays for the next request: with two full chunks and one byte waiting, the client needs
    // three requests.
    const QByteArray chunk = process->read(qMin<qint64>(process->bytesAvailable(), Protocol::MaxDataChunk));
    process->setReadChannel(current);
    return chunk;
}

// Compares digests byte by byte without an early exit, so the time taken tells a
// client nothing about how much of its key was right.
bool keysMatch(const QString &given, const QString &expected)
{
    // Hashing gives both sides 32 bytes whatever the lengths of the keys, so the loop below can
    // index both arrays by the size of one.
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    char difference = 0;
    // A differing byte leaves bits set that later equal bytes cannot clear: 0x41 ^ 0x43 is 0x02,
    // and or-ing in zeros keeps it 0x02.
    for (int i = 0; i < a.size(); ++i)
        difference |= a.at(i) ^ b.at(i);
    return difference == 0;
}

// Copies as QFile::copy does, into a new file in the target's folder that is linked in only
// where the name is free (an existing entry, even a dangling link, is kept). The mode is set
// on the open file before it gets its name: a chmod of the name afterwards could be sent
// elsewhere by a link swapped in.
bool copyFile(const QString &source, const QString &target)
{
    // The source is opened by name here, independently of any file engine that may have the same
    // file open.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The mode comes from the open descriptor, not from the name, so it belongs to the very file
    // whose contents are copied.
    struct stat status = {};
    if (::fstat(in.handle(), &status) != 0)
        return false;
    // Lies in the target's folder so that the final rename stays within one file system. Until
    // auto-removal is switched off at the end, each early return also deletes this file.
    QTemporaryFile out(QFileInfo(target).absolutePath() + QLatin1String("/qt_temp.XXXXXX"));
    if (!out.open())
        return false;
    // The block starts with arbitrary bytes, which is harmless because each write passes on just
    // the count that was read.
    QByteArray block(copyBlockSize, Qt::Uninitialized);
    // A negative count is a read error and zero is the end of the file. A file of 150000 bytes
    // gives blocks of 65536, 65536 and 18928 bytes, then zero. A short write counts as failure,
    // since the copy would have a hole in it.
    forever {
        const qint64 count = in.read(block.data(), block.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (out.write(block.constData(), count) != count)
            return false;
    }
    // The steps run in this order for a reason: flushing first brings out write errors that were
    // still hidden in the buffer, and the rename comes last, so the target name appears with full
    // contents and the right mode. The mask drops the set-user-ID, set-group-ID and sticky bits:
    // 04755 becomes 0755.
    if (!out.flush() || ::fchmod(out.handle(), status.st_mode & 0777) != 0 || !out.rename(target))
        return false;
    // After the rename the object goes by the target's name, so its destructor would delete the
    // finished copy if this were left out.
    out.setAutoRemove(false);
    return true;
}

// The client cannot sync a folder that only root may open; a rename that may not survive a
// power cut is not reported as done.
bool renameOverwriteSynced(QAbstractFileEngine *engine, const QString &newName)
{
    // If the rename itself fails there is nothing to sync, and the engine holds the reason.
    if (!engine->renameOverwrite(newName))
        return false;
    // The folder that received the name is the one synced, because the new entry is recorded
    // there.
    const QString folder = QFileInfo(newName).absolutePath();
    QString errorString;
    if (syncFolder(folder, &errorString))
        return true;
    // The new name is already in place here. The false result means that it may not be durable,
    // not that the old state was kept.
    qDebug().noquote() << "Could not sync folder" << folder << "after renaming:" << errorString;
    return false;
}

// Reads at most one chunk, so that the reply stays below the packet cap.
QPair<qint64, QByteArray> readFromEngine(QAbstractFileEngine *engine, qint64 maxlen, bool line)
{
    // Answered before the buffer is made, since a negative length would be no usable size for it.
    if (maxlen < 0)
        return qMakePair(qint64(-1), QByteArray());
    // The limit is applied in 64 bits before the cast, so a huge maxlen cannot overflow int: it is
    // first reduced to one chunk.
    QByteArray buffer(int(qMin<qint64>(maxlen, Protocol::MaxDataChunk)), '\0');
    const qint64 count = line ? engine->readLine(buffer.data(), buffer.size())
                              : engine->read(buffer.data(), buffer.size());
    // The buffer keeps its full length and the count says how much of it is valid. With maxlen 100
    // and 10 bytes left in the file, the pair is 10 and a 100-byte array whose tail is zeros. A
    // count of -1 passes on the engine's error.
    return qMakePair(count, buffer);
}

} // namespace

// The duplicate descriptor lets other threads shut the connection down without touching the
// QLocalSocket, which belongs to run(). It is close-on-exec, so started programs do not inherit
// it. If duplicating fails, m_control is -1, and the methods that use it check for that.
RemoteServerConnection::RemoteServerConnection(qint64 socketDescriptor, const QString &key,
                                               QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
    , m_control(::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0))
{
    setObjectName(QString::fromLatin1("RemoteServerConnection(%1)").arg(socketDescriptor));
}

// Covers a connection whose thread was not run. After run() the descriptor is already gone and
// this call finds -1.
RemoteServerConnection::~RemoteServerConnection()
{
    releaseControl();
}

// The local server calls this while holding its own list lock, so m_controlLock is the inner of
// the two. Code that holds m_controlLock must not try to take the list lock, or the threads could
// block each other.
bool RemoteServerConnection::isAuthorized() const
{
    QMutexLocker locker(&m_controlLock);
    return m_authorized;
}

// Runs in the caller's thread. shutdown() acts on the connection itself and so is noticed through
// the socket in run() as well, whereas closing this duplicate would leave the other descriptor
// working.
void RemoteServerConnection::closeConnection()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0)
        ::shutdown(m_control, SHUT_RDWR);
}

// The test and the shutdown happen under the lock that setAuthorized() takes, so a client just
// proving its key is either cut off or already counted as authorized, with nothing in between.
void RemoteServerConnection::closeIfUnauthorized()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0 && !m_authorized)
        ::shutdown(m_control, SHUT_RDWR);
}

// Publishes the result to other threads. The loop in run() decides by its own local flag and needs
// no lock for that.
void RemoteServerConnection::setAuthorized(bool authorized)
{
    QMutexLocker locker(&m_controlLock);
    m_authorized = authorized;
}

// Closing and resetting under the lock keeps another thread from shutting down a number that has
// been closed and may already stand for a different file. Resetting to -1 makes a second call do
// nothing.
void RemoteServerConnection::releaseControl()
{
    QMutexLocker locker(&m_controlLock);
    if (m_control >= 0)
        ::close(m_control);
    m_control = -1;
}

void RemoteServerConnection::run()
{
    // Created here and not in the constructor, because a socket has to be used in the thread it
    // belongs to, and the constructor runs in the local server's thread.
    QLocalSocket socket;
    socket.setSocketDescriptor(quintptr(m_socketDescriptor), QLocalSocket::ConnectedState,
                               QIODevice::ReadWrite);
    bool authorized = false;
    Settings settings;
    // Read once, so a change of the setting while this connection is open does not affect it.
    const int authorizationLimit = RemoteServerPrivate::authorizationLimit();
    // Counts from the moment the thread begins to run. It is consulted until the key is accepted.
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();

    while (socket.state() == QLocalSocket::ConnectedState) {
        // A peer that does not prove the key in time holds a thread no longer.
        if (!authorized && sinceAccepted.hasExpired(authorizationLimit))
            break;

        QByteArray commandBytes;
        QByteArray data;
        // The length limit is chosen anew for each packet, so the one for authorized clients
        // applies from the first packet after the key has matched.
        const PacketState state = receivePacket(&socket, &commandBytes, &data, authorized
                ? Protocol::MaxPacketLength : Protocol::MaxUnauthorizedPacketLength);
        if (state == PacketState::Incomplete) {
            // An unproved peer is not waited for beyond its deadline. With a limit of 10000 ms,
            // 5000 ms elapsed leaves 5000, cut to 250, and 9900 elapsed leaves 100. If the time
            // runs out between the check above and this line, the lower bound of 1 keeps the value
            // from being negative, which would mean waiting without end.
            const qint64 wait = authorized ? idleWaitMs
                    : qBound<qint64>(1, authorizationLimit - sinceAccepted.elapsed(), idleWaitMs);
            socket.waitForReadyRead(int(wait));
            continue;
        }
        // After a wrong length there is no telling where the next packet starts, so the connection
        // cannot go on.
        if (state == PacketState::BadLength)
            break;

        const QString command = QString::fromLatin1(commandBytes);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        // Arguments are read in the order the client wrote them. Both ends have to use the same
        // stream version, which sendData() sets for replies too.
        QDataStream stream(&buffer);
        stream.setVersion(Protocol::DataStreamVersion);

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            authorized = false;
            // The confirmation is sent and flushed before the socket is closed, so the client
            // hears of it before the server starts to end.
            sendData(&socket, true);
            socket.flush();
            socket.close();
            // The local server lives in another thread, so its slot is queued there and this
            // thread can run on to its end. That matters because the slot waits for this very
            // thread.
            emit shutdownRequested();
            break;
        }
        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            // Authorizing can be repeated, and the latest answer counts: a wrong key from an
            // already authorized client ends its connection.
            authorized = keysMatch(key, m_key);
            setAuthorized(authorized);
            sendData(&socket, authorized);
            socket.flush();
            // There is one attempt per connection. The client gets its false reply first and then
            // the connection ends.
            if (!authorized)
                break;
            continue;
        }
        // Any other command before the key ends the connection without a reply.
        if (!authorized) {
            qDebug() << "Unknown command:" << command;
            break;
        }
        if (command.isEmpty())
            continue;
        if (command == QLatin1String(Protocol::Create)) {
            // Sends no reply. The client can go straight on with commands for the new object,
            // since packets are handled in order.
            createObject(stream, &settings);
            continue;
        }
        // The last request of a connection.
        if (command == QLatin1String(Protocol::Destroy)) {
            QString type;
            stream >> type;
            // The named object is released here, and leaving the loop then releases the other
            // kinds as well.
            releaseObject(type, &settings);
            break;
        }
        if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            sendProcessSignals(&socket);
            socket.flush();
            continue;
        }
        // The names that select a type in a create request serve here as prefixes of that type's
        // commands.
        if (command.startsWith(QLatin1String(Protocol::QProcess)))
            handleQProcess(&socket, command, stream);
        else if (command.startsWith(QLatin1String(Protocol::QSettings)))
            handleQSettings(&socket, command, stream, settings.get());
        else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine)))
            handleQFSFileEngine(&socket, command, stream);
        else
            qDebug() << "Unknown command:" << command;
        // Pushes out the reply the handler may have written, before the loop waits for the next
        // request.
        socket.flush();
    }
    // Nothing of a client outlives its connection: a running program is killed, an open file
    // closed.
    releaseObjects(&settings);
    socket.close();
    // The peer sees the end of the connection once no descriptor refers to the socket any more, so
    // the duplicate has to be closed along with the socket.
    releaseControl();
}

// Creating a kind that already exists replaces the old object. An unknown type is ignored. The
// objects are made in the connection's thread, where they are also used.
void RemoteServerConnection::createObject(QDataStream &data, Settings *settings)
{
    QString type;
    data >> type;
    if (type == QLatin1String(Protocol::QProcess)) {
        // The earlier process is given up first; otherwise its pointer would be overwritten and
        // the process would stay behind until the connection object was destroyed or longer.
        releaseObject(type, settings);
        m_process = new QProcess;
        m_signalReceiver = new QProcessSignalReceiver(m_process);
    } else if (type == QLatin1String(Protocol::QSettings)) {
        QVariant application;
        QVariant organization;
        QVariant scope;
        QVariant format;
        QVariant fileName;
        // All five values are read in the order they were sent, whichever constructor is used
        // below.
        data >> application >> organization >> scope >> format >> fileName;
        const QString file = fileName.toString();
        // A file name takes precedence: with one given, application, organization and scope are
        // ignored.
        if (!file.isEmpty()) {
            settings->reset(new PermissionSettings(file, QSettings::Format(format.toInt())));
        } else {
            // The constructor takes its arguments in nearly the reverse order of the stream, so
            // the two lists must not be matched by position.
            settings->reset(new PermissionSettings(QSettings::Format(format.toInt()),
                    QSettings::Scope(scope.toInt()), organization.toString(), application.toString()));
        }
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        // Replacing the engine destroys the earlier one and closes the file it had open.
        m_fileEngine.reset(new QFSFileEngine);
    }
}

void RemoteServerConnection::releaseObject(const QString &type, Settings *settings)
{
    if (type == QLatin1String(Protocol::QProcess)) {
        if (!m_process)
            return;
        m_signalReceiver->clear();
        // Deleted as the thread ends at the latest; the receiver goes with it.
        m_process->deleteLater();
        // The pointers are cleared now although the object lives on until its deferred deletion,
        // so that later commands find no process instead of one that is on its way out.
        m_process = nullptr;
        m_signalReceiver = nullptr;
    } else if (type == QLatin1String(Protocol::QSettings)) {
        settings->reset();
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_fileEngine.reset();
    }
}

// Settings and file engine are destroyed at once, in the thread that used them. The process is
// merely scheduled for deletion and goes as the thread finishes. A kind that was not created is
// passed over.
void RemoteServerConnection::releaseObjects(Settings *settings)
{
    releaseObject(QLatin1String(Protocol::QProcess), settings);
    releaseObject(QLatin1String(Protocol::QSettings), settings);
    releaseObject(QLatin1String(Protocol::QAbstractFileEngine), settings);
}

// The process notices its start, output and end only inside its own calls; a client whose
// event loop asks what happened gets it noticed first.
void RemoteServerConnection::sendProcessSignals(QIODevice *socket)
{
    if (!m_signalReceiver)
        return;
    // A wait of zero does not block but lets the process take in what has happened. The signals it
    // emits meanwhile are recorded synchronously, so they are already in the list taken below.
    if (m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(0);
    sendData(socket, m_signalReceiver->takeSignals());
}

// Waits in slices, so that a client that has gone holds neither this thread nor its program.
bool RemoteServerConnection::waitForProcessEnd(int msecs)
{
    // A wait of -1 gives a deadline that does not expire, with a remaining time of -1, so full
    // slices repeat. A wait of 600 ms is split into about 250, 250 and 100. A process that is not
    // running ends the loop with false at once. The caller has to make sure that m_process is set.
    const QDeadlineTimer deadline(msecs);
    forever {
        const qint64 left = deadline.remainingTime();
        const int slice = left < 0 ? waitSliceMs : int(qMin<qint64>(left, waitSliceMs));
        if (m_process->waitForFinished(slice))
            return true;
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired() || clientHasLeft())
            return false;
    }
}

bool RemoteServerConnection::clientHasLeft() const
{
    QMutexLocker locker(&m_controlLock);
    // Without the descriptor the client cannot be observed, so it counts as gone and a wait ends
    // after its current slice.
    if (m_control < 0)
        return true;
    // Polling with no timeout returns immediately and consumes no data. Readable bytes are not
    // asked for, so requests the client has already queued do not look like a departure. A
    // shutdown through closeConnection() shows up here too, which ends a long wait for a program.
    pollfd descriptor = { m_control, POLLRDHUP, 0 };
    return ::poll(&descriptor, 1, 0) > 0
            && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Without a process (the client never created one) nothing is touched and a value command
// is answered with its type's default.
void RemoteServerConnection::handleQProcess(QIODevice *socket, const QString &command, QDataStream &data)
{
    // Setters, starts and stops send no reply; their effect shows in later queries or in the
    // recorded signals. Queries and waits send one.
    QProcess *const process = m_process;
    if (command == QLatin1String(Protocol::QProcessCloseWriteChannel)) {
        if (process)
            process->closeWriteChannel();
    } else if (command == QLatin1String(Protocol::QProcessKill)) {
        if (process)
            process->kill();
    } else if (command == QLatin1String(Protocol::QProcessTerminate)) {
        if (process)
            process->terminate();
    } else if (command == QLatin1String(Protocol::QProcessExitCode)) {
        // Numbers and enums are cast to qint32, because the type passed to sendData() decides how
        // many bytes go out, and the client reads exactly that type.
        sendData(socket, qint32(process ? process->exitCode() : 0));
    } else if (command == QLatin1String(Protocol::QProcessExitStatus)) {
        sendData(socket, qint32(process ? process->exitStatus() : 0));
    } else if (command == QLatin1String(Protocol::QProcessState)) {
        sendData(socket, qint32(process ? process->state() : 0));
    } else if (command == QLatin1String(Protocol::QProcessReadChannel)) {
        sendData(socket, qint32(process ? process->readChannel() : 0));
    } else if (command == QLatin1String(Protocol::QProcessProcessChannelMode)) {
        sendData(socket, qint32(process ? process->processChannelMode() : 0));
    } else if (command == QLatin1String(Protocol::QProcessReadAll)) {
        // Despite the command's name the reply holds at most one chunk, so a client that wants
        // everything repeats the request until it gets an empty array.
        sendData(socket, process ? readChunk(process) : QByteArray());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardOutput)) {
        sendData(socket, process ? readChunk(process, QProcess::StandardOutput) : QByteArray());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardError)) {
        sendData(socket, process ? readChunk(process, QProcess::StandardError) : QByteArray());
    } else if (command == QLatin1String(Protocol::QProcessWorkingDirectory)) {
        sendData(socket, process ? process->workingDirectory() : QString());
    } else if (command == QLatin1String(Protocol::QProcessErrorString)) {
        sendData(socket, process ? process->errorString() : QString());
    } else if (command == QLatin1String(Protocol::QProcessSetProcessChannelMode)) {
        qint32 mode = 0;
        data >> mode;
        if (process)
            process->setProcessChannelMode(QProcess::ProcessChannelMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessSetWorkingDirectory)) {
        QString directory;
        data >> directory;
        if (process)
            process->setWorkingDirectory(directory);
    } else if (command == QLatin1String(Protocol::QProcessSetReadChannel)) {
        qint32 channel = 0;
        data >> channel;
        if (process)
            process->setReadChannel(QProcess::ProcessChannel(channel));
    } else if (command == QLatin1String(Protocol::QProcessStart2Arg)) {
        QString commandLine;
        qint32 mode = 0;
        data >> commandLine >> mode;
        if (process)
            startCommand(process, commandLine, QIODevice::OpenMode(QFlag(mode)));
    } else if (command == QLatin1String(Protocol::QProcessWaitForFinished)) {
        qint32 msecs = 0;
        data >> msecs;
        // Goes through the sliced wait, so that a client leaving during a long run is noticed.
        sendData(socket, process ? waitForProcessEnd(msecs) : false);
    } else if (command == QLatin1String(Protocol::QProcessWaitForStarted)) {
        qint32 msecs = 0;
        data >> msecs;
        sendData(socket, process ? process->waitForStarted(msecs) : false);
    } else if (command == QLatin1String(Protocol::QProcessWrite)) {
        QByteArray bytes;
        data >> bytes;
        // write() accepts the bytes into the process's buffer. They reach the program during later
        // calls into the process, and the bytesWritten signal is recorded then.
        sendData(socket, process ? process->write(bytes) : qint64(0));
    } else if (command == QLatin1String(Protocol::QProcessStart3Arg)) {
        QString program;
        QStringList arguments;
        qint32 mode = 0;
        data >> program >> arguments >> mode;
        // A program that cannot be started is reported through the recorded error signal and the
        // error string, not by a reply.
        if (process)
            process->start(program, arguments, QIODevice::OpenMode(QFlag(mode)));
    } else if (command == QLatin1String(Protocol::QProcessSetEnvironment)) {
        QStringList environment;
        data >> environment;
        if (process)
            process->setEnvironment(environment);
    } else if (command == QLatin1String(Protocol::QProcessEnvironment)) {
        sendData(socket, process ? process->environment() : QStringList());
    } else if (command == QLatin1String(Protocol::QProcessStartDetached)) {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        data >> program >> arguments >> workingDirectory;
        qint64 pid = -1;
        // Works without a created process and leaves m_process alone, so the program started here
        // is not tied to the release of the connection's objects.
        const bool started = startDetached(program, arguments, workingDirectory, &pid);
        sendData(socket, qMakePair(started, pid));
    } else {
        qDebug() << "Unknown QProcess command:" << command;
    }
}

void RemoteServerConnection::handleQSettings(QIODevice *socket, const QString &command, QDataStream &data,
                                             PermissionSettings *settings)
{
    if (!settings)
        return;
    // The commands down to the sync send no reply, and the known ones after it send one each. The
    // current group and array position stay in the settings object between packets, so after
    // beginning group "a" a request for "b" means "a/b", and begin and end requests have to pair
    // up.
    if (command == QLatin1String(Protocol::QSettingsBeginGroup)) {
        QString prefix;
        data >> prefix;
        settings->beginGroup(prefix);
    } else if (command == QLatin1String(Protocol::QSettingsRemove)) {
        QString key;
        data >> key;
        settings->remove(key);
    } else if (command == QLatin1String(Protocol::QSettingsBeginWriteArray)) {
        QString prefix;
        qint32 size = 0;
        data >> prefix >> size;
        settings->beginWriteArray(prefix, size);
    } else if (command == QLatin1String(Protocol::QSettingsSetArrayIndex)) {
        qint32 index = 0;
        data >> index;
        settings->setArrayIndex(index);
    } else if (command == QLatin1String(Protocol::QSettingsSetFallbacksEnabled)) {
        bool enabled = false;
        data >> enabled;
        settings->setFallbacksEnabled(enabled);
    } else if (command == QLatin1String(Protocol::QSettingsSetValue)) {
        QString key;
        QVariant value;
        // The value may hold a type of this program, which can be read from the stream because the
        // RemoteServer constructor registers the repository type beforehand.
        data >> key >> value;
        settings->setValue(key, value);
    } else if (command == QLatin1String(Protocol::QSettingsClear)) {
        settings->clear();
    } else if (command == QLatin1String(Protocol::QSettingsEndArray)) {
        settings->endArray();
    } else if (command == QLatin1String(Protocol::QSettingsEndGroup)) {
        settings->endGroup();
    } else if (command == QLatin1String(Protocol::QSettingsSync)) {
        settings->sync();
    } else if (command == QLatin1String(Protocol::QSettingsApplicationName)) {
        sendData(socket, settings->applicationName());
    } else if (command == QLatin1String(Protocol::QSettingsOrganizationName)) {
        sendData(socket, settings->organizationName());
    } else if (command == QLatin1String(Protocol::QSettingsFileName)) {
        sendData(socket, settings->fileName());
    } else if (command == QLatin1String(Protocol::QSettingsGroup)) {
        sendData(socket, settings->group());
    } else if (command == QLatin1String(Protocol::QSettingsFallbacksEnabled)) {
        sendData(socket, settings->fallbacksEnabled());
    } else if (command == QLatin1String(Protocol::QSettingsIsWritable)) {
        sendData(socket, settings->isWritable());
    } else if (command == QLatin1String(Protocol::QSettingsContains)) {
        QString key;
        data >> key;
        sendData(socket, settings->contains(key));
    } else if (command == QLatin1String(Protocol::QSettingsStatus)) {
        sendData(socket, qint32(settings->status()));
    } else if (command == QLatin1String(Protocol::QSettingsBeginReadArray)) {
        QString prefix;
        data >> prefix;
        // The reply is the number of entries. The array stays open for the index and value
        // requests that follow, until the client ends it.
        sendData(socket, qint32(settings->beginReadArray(prefix)));
    } else if (command == QLatin1String(Protocol::QSettingsAllKeys)) {
        sendData(socket, settings->allKeys());
    } else if (command == QLatin1String(Protocol::QSettingsChildGroups)) {
        sendData(socket, settings->childGroups());
    } else if (command == QLatin1String(Protocol::QSettingsChildKeys)) {
        sendData(socket, settings->childKeys());
    } else if (command == QLatin1String(Protocol::QSettingsValue)) {
        QString key;
        QVariant defaultValue;
        data >> key >> defaultValue;
        // A missing key gives back the default that the client sent along.
        sendData(socket, settings->value(key, defaultValue));
    } else {
        qDebug() << "Unknown QSettings command:" << command;
    }
}

// Without a file engine (the client never created one) nothing is touched and a value command
// is answered with its type's default.
void RemoteServerConnection::handleQFSFileEngine(QIODevice *socket, const QString &command, QDataStream &data)
{
    QAbstractFileEngine *const engine = m_fileEngine.get();
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    if (is(Protocol::QAbstractFileEngineSetFileName)) {
        QString name;
        data >> name;
        if (engine)
            engine->setFileName(name);
    } else if (is(Protocol::QAbstractFileEngineOpen)) {
        qint32 mode = 0;
        data >> mode;
        // The && keeps a missing engine from being called and makes the reply a bool in both
        // cases, so the client reads the same type whether or not an engine exists. The other
        // yes-or-no commands below follow the same pattern.
        sendData(socket, engine && engine->open(QIODevice::OpenMode(QFlag(mode))));
    } else if (is(Protocol::QAbstractFileEngineClose)) {
        sendData(socket, engine && engine->close());
    } else if (is(Protocol::QAbstractFileEngineFlush)) {
        sendData(socket, engine && engine->flush());
    } else if (is(Protocol::QAbstractFileEngineSyncToDisk)) {
        sendData(socket, engine && engine->syncToDisk());
    } else if (is(Protocol::QAbstractFileEngineIsSequential)) {
        sendData(socket, engine && engine->isSequential());
    } else if (is(Protocol::QAbstractFileEngineRemove)) {
        sendData(socket, engine && engine->remove());
    } else if (is(Protocol::QAbstractFileEngineCaseSensitive)) {
        sendData(socket, engine && engine->caseSensitive());
    } else if (is(Protocol::QAbstractFileEngineIsRelativePath)) {
        sendData(socket, engine && engine->isRelativePath());
    } else if (is(Protocol::QAbstractFileEngineAtEnd)) {
        sendData(socket, engine && engine->atEnd());
    } else if (is(Protocol::QAbstractFileEngineSize)) {
        // The default is written as a qint64 to match the engine's result, as sizes and positions
        // travel in 64 bits.
        sendData(socket, engine ? engine->size() : qint64(0));
    } else if (is(Protocol::QAbstractFileEnginePos)) {
        sendData(socket, engine ? engine->pos() : qint64(0));
    } else if (is(Protocol::QAbstractFileEngineHandle)) {
        // The number is a descriptor of this process. The client can tell from it whether a file
        // is open but cannot read or write through it.
        sendData(socket, qint32(engine ? engine->handle() : 0));
    } else if (is(Protocol::QAbstractFileEngineError)) {
        sendData(socket, qint32(engine ? engine->error() : QFile::NoError));
    } else if (is(Protocol::QAbstractFileEngineErrorString)) {
        sendData(socket, engine ? engine->errorString() : QString());
    } else if (is(Protocol::QAbstractFileEngineSeek)) {
        qint64 offset = 0;
        data >> offset;
        sendData(socket, engine && engine->seek(offset));
    } else if (is(Protocol::QAbstractFileEngineSetSize)) {
        qint64 size = 0;
        data >> size;
        sendData(socket, engine && engine->setSize(size));
    } else if (is(Protocol::QAbstractFileEngineCopy)) {
        QString newName;
        data >> newName;
        // Takes just the name from the engine; the copy opens the source itself, so the engine's
        // open state and position do not change.
        sendData(socket, engine && copyFile(engine->fileName(), newName));
    } else if (is(Protocol::QAbstractFileEngineRename)) {
        QString newName;
        data >> newName;
        sendData(socket, engine && engine->rename(newName));
    } else if (is(Protocol::QAbstractFileEngineRenameOverwrite)) {
        QString newName;
        data >> newName;
        // True requires both the rename and the sync of the folder, unlike the plain rename above,
        // which reports the engine's result alone.
        sendData(socket, engine && renameOverwriteSynced(engine, newName));
    } else if (is(Protocol::QAbstractFileEngineLink)) {
        QString newName;
        data >> newName;
        sendData(socket, engine && engine->link(newName));
    } else if (is(Protocol::QAbstractFileEngineMkdir)) {
        QString name;
        bool parents = false;
        data >> name >> parents;
        sendData(socket, engine && engine->mkdir(name, parents));
    } else if (is(Protocol::QAbstractFileEngineRmdir)) {
        QString name;
        bool parents = false;
        data >> name >> parents;
        sendData(socket, engine && engine->rmdir(name, parents));
    } else if (is(Protocol::QAbstractFileEngineEntryList)) {
        qint32 filters = 0;
        QStringList names;
        data >> filters >> names;
        sendData(socket, engine ? engine->entryList(QDir::Filters(QFlag(filters)), names) : QStringList());
    } else if (is(Protocol::QAbstractFileEngineFileFlags)) {
        qint32 mask = 0;
        data >> mask;
        // The client's mask tells the engine which flags it is interested in, and the combined
        // flags go back as a plain 32-bit number.
        sendData(socket, qint32(engine ? int(engine->fileFlags(QAbstractFileEngine::FileFlags(QFlag(mask)))) : 0));
    } else if (is(Protocol::QAbstractFileEngineSetPermissions)) {
        qint32 permissions = 0;
        data >> permissions;
        sendData(socket, engine && engine->setPermissions(uint(permissions)));
    } else if (is(Protocol::QAbstractFileEngineFileName)) {
        qint32 which = 0;
        data >> which;
        sendData(socket, engine ? engine->fileName(QAbstractFileEngine::FileName(which)) : QString());
    } else if (is(Protocol::QAbstractFileEngineOwner)) {
        qint32 which = 0;
        data >> which;
        sendData(socket, engine ? engine->owner(QAbstractFileEngine::FileOwner(which)) : QString());
    } else if (is(Protocol::QAbstractFileEngineOwnerId)) {
        qint32 which = 0;
        data >> which;
        sendData(socket, qint32(engine ? engine->ownerId(QAbstractFileEngine::FileOwner(which)) : 0));
    } else if (is(Protocol::QAbstractFileEngineFileTime)) {
        qint32 which = 0;
        data >> which;
        // Without an engine the reply is an invalid date and time.
        sendData(socket, engine ? engine->fileTime(QAbstractFileEngine::FileTime(which)) : QDateTime());
    } else if (is(Protocol::QAbstractFileEngineSetFileTime)) {
        QDateTime time;
        qint32 which = 0;
        data >> time >> which;
        sendData(socket, engine && engine->setFileTime(time, QAbstractFileEngine::FileTime(which)));
    } else if (is(Protocol::QAbstractFileEngineRead) || is(Protocol::QAbstractFileEngineReadLine)) {
        qint64 maxlen = 0;
        data >> maxlen;
        // Both commands share one path and differ in the last argument. The reply is a pair of
        // count and bytes, so an error (-1) can be told from the end of the file.
        sendData(socket, engine ? readFromEngine(engine, maxlen, is(Protocol::QAbstractFileEngineReadLine))
                                : qMakePair(qint64(0), QByteArray()));
    } else if (is(Protocol::QAbstractFileEngineWrite)) {
        QByteArray bytes;
        data >> bytes;
        // The reply is the number of bytes the engine took, or its negative error value, so the
        // client has to compare it with what it sent.
        sendData(socket, engine ? engine->write(bytes.constData(), bytes.size()) : qint64(0));
    } else if (!is(Protocol::QAbstractFileEngineSupportsExtension) && !is(Protocol::QAbstractFileEngineExtension)) {
        qDebug() << "Unknown QAbstractFileEngine command:" << command;
    }
}

// The type of the value fixes the layout of the reply: a qint32 takes 4 bytes, a bool 1, and the
// pair of bool and qint64 from a detached start 9. Changing a cast at a call therefore changes the
// protocol.
template <typename T>
void RemoteServerConnection::sendData(QIODevice *device, const T &value)
{
    // The value is serialized into its own array first, so its length is known when the packet is
    // written. Flushing is left to the caller.
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::DataStreamVersion);
    stream << value;
    sendPacket(device, QByteArray(Protocol::Reply), data);
}

} // namespace Pakwright

#include "remoteserverconnection.moc"

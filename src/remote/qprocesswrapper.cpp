/*
 * Offers the interface of a process that runs either in the server or, without a connection, in a
 * local QProcess. Each operation asks connectToServer() anew and then sends a named request or
 * calls the local object. Requests are serialized by one lock, held for a whole exchange. The
 * local process passes its signals on directly; those of the server's process are recorded there,
 * fetched by a timer or right after a wait, and emitted here by emitSignals() once the lock is
 * free.
 */
#include "qprocesswrapper.h"

#include "errors.h"
#include "protocol.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QPair>
#include <QReadWriteLock>
#include <QScopeGuard>
#include <QTimer>
#include <QVariantList>

namespace Pakwright {

namespace {

// A signal recorded by the server between waits reaches its listeners up to about this much later;
// a shorter interval means more requests.
const int pollIntervalMs = 250;

} // namespace

// Holds both targets' state: the local process, and the lock and timer that the remote path needs.
// The helpers below speak to the server only, so callers check connectToServer() first.
class QProcessWrapperPrivate
{
    Q_DECLARE_PUBLIC(QProcessWrapper)

public:
    explicit QProcessWrapperPrivate(QProcessWrapper *wrapper)
        : q_ptr(wrapper)
    {
    }

    // Value and plain requests, each an exchange under the write lock.
    template <typename T, typename... Args>
    T call(const char *command, const Args &... args) const
    {
        Q_Q(const QProcessWrapper);
        // The lock is not recursive: code that already holds it, such as QProcessWrapper::write(),
        // has to use callRemoteMethod() directly, since coming here would deadlock.
        QWriteLocker locker(&lock);
        return q->template callRemoteMethod<T>(QLatin1String(command), args...);
    }

    template <typename... Args>
    void send(const char *command, const Args &... args) const
    {
        Q_Q(const QProcessWrapper);
        QWriteLocker locker(&lock);
        q->callRemoteMethod(QLatin1String(command), args...);
    }

    bool waitRemotely(const char *command, int msecs);
    QByteArray readAllRemotely(const char *command);
    void emitSignals(const QVariantList &recorded);

    QProcessWrapper *q_ptr;
    // Drives processSignals(); it needs a running event loop in the wrapper's thread.
    QTimer timer;
    // Used when there is no connection. It exists in any case, so its signals can be connected
    // once, in the constructor.
    QProcess process;
    // Requests take it for writing, the signal poll tries it for reading. Mutable because the
    // const getters make requests too.
    mutable QReadWriteLock lock;
};

// The server's process reports what happened only inside its own calls: the signals recorded
// by a wait are fetched in the same turn and emitted here, also where no poll runs.
bool QProcessWrapperPrivate::waitRemotely(const char *command, int msecs)
{
    Q_Q(QProcessWrapper);
    bool result = false;
    QVariantList recorded;
    {
        // Held over both requests, so that no other exchange of this wrapper comes between the
        // wait and the fetch of its signals. A long wait keeps the lock all that time, and polls
        // meanwhile give up at once.
        QWriteLocker locker(&lock);
        result = q->callRemoteMethod<bool>(QLatin1String(command), qint32(msecs));
        recorded = q->callRemoteMethod<QVariantList>(QLatin1String(Protocol::GetQProcessSignals));
    }
    // Emitted after the lock is released, because a slot may well call back into the wrapper, and
    // that call would block on a lock its own thread holds. The slots run before the wait returns
    // to its caller.
    emitSignals(recorded);
    return result;
}

// The server answers a read with at most one chunk; a full one means there is more.
QByteArray QProcessWrapperPrivate::readAllRemotely(const char *command)
{
    Q_Q(QProcessWrapper);
    // One lock for the whole loop keeps another reader from taking a chunk out of the middle.
    QWriteLocker locker(&lock);
    QByteArray all;
    // With 100,000,000 bytes waiting, the first chunk has 67,107,840 and the second 32,892,160,
    // which ends the loop. If exactly one full chunk was waiting, a second request brings an empty
    // one and ends it.
    forever {
        const QByteArray chunk = q->callRemoteMethod<QByteArray>(QLatin1String(command));
        all.append(chunk);
        if (chunk.size() < Protocol::MaxDataChunk)
            return all;
    }
}

// Walks the flat list with one shared index: a name picks the branch, and the branch takes that
// signal's values. For "QProcess::stateChanged", 2, "QProcess::finished", 3, 0 it emits
// stateChanged(Running), finished(3) and finished(3, NormalExit). An unknown name is skipped
// alone, so values behind it would be read as names.
void QProcessWrapperPrivate::emitSignals(const QVariantList &recorded)
{
    Q_Q(QProcessWrapper);
    int i = 0;
    // Past the end this yields an invalid QVariant, which converts to 0 or an empty string, so a
    // list cut short is not read out of range.
    const auto next = [&recorded, &i]() { return i < recorded.size() ? recorded.at(i++) : QVariant(); };
    while (i < recorded.size()) {
        const QString name = next().toString();
        if (name == QLatin1String(Protocol::QProcessSignalBytesWritten)) {
            emit q->bytesWritten(next().toLongLong());
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            emit q->aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            emit q->readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalError)) {
            emit q->error(QProcess::ProcessError(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            emit q->readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            emit q->readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            emit q->started();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            emit q->readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged)) {
            emit q->stateChanged(QProcess::ProcessState(next().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished)) {
            // Taken in two statements because C++ does not fix the order in which call arguments
            // are evaluated; the exit code comes first in the list.
            const int exitCode = next().toInt();
            const QProcess::ExitStatus exitStatus = QProcess::ExitStatus(next().toInt());
            emit q->finished(exitCode);
            emit q->finished(exitCode, exitStatus);
        }
    }
}

// Splits a command line for the local process, honouring double quotes: tar -x "my file" becomes
// the program tar with the arguments -x and my file.
void startCommand(QProcess *process, const QString &command, QIODevice::OpenMode mode)
{
    // An empty command gives an empty list; value(0) and mid(1) accept that, where an index would
    // not.
    const QStringList parts = QProcess::splitCommand(command);
    process->start(parts.value(0), parts.mid(1), mode);
}

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QProcess), parent)
    , d_ptr(new QProcessWrapperPrivate(this))
{
    Q_D(QProcessWrapper);
    // Registered by name so that these types can travel through queued connections, as when a
    // listener lives in another thread.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");

    d->timer.setInterval(pollIntervalMs);
    connect(&d->timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    // Runs from the start, though processSignals() returns at once as long as there is no
    // connection.
    d->timer.start();

    // The local process's signals are passed on one to one, so listeners need not know which
    // target is in use.
    QProcess *process = &d->process;
    connect(process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QIODevice::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this, &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessWrapper::readyReadStandardError);
    // The one-argument finish comes first, as with a finish fetched from the server.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
        emit finished(exitCode);
        emit finished(exitCode, exitStatus);
    });
    connect(process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(process, &QProcess::started, this, &QProcessWrapper::started);
    connect(process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    Q_D(QProcessWrapper);
    d->timer.stop();
    // The local process ends a running program as it goes; this half-destroyed wrapper
    // passes on none of what that emits.
    d->process.disconnect(this);
}

void QProcessWrapper::closeWriteChannel()
{
    Q_D(QProcessWrapper);
    // The pattern of the methods below: connectToServer() decides for this one call, and only its
    // false result leads to the local process.
    if (connectToServer())
        d->send(Protocol::QProcessCloseWriteChannel);
    else
        d->process.closeWriteChannel();
}

void QProcessWrapper::kill()
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessKill);
    else
        d->process.kill();
}

void QProcessWrapper::terminate()
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessTerminate);
    else
        d->process.terminate();
}

int QProcessWrapper::exitCode() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return d->call<qint32>(Protocol::QProcessExitCode);
    return d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    Q_D(const QProcessWrapper);
    // The enum comes back as a qint32, so its numeric values must mean the same at both ends.
    if (connectToServer())
        return QProcess::ExitStatus(d->call<qint32>(Protocol::QProcessExitStatus));
    return d->process.exitStatus();
}

QProcess::ProcessState QProcessWrapper::state() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return QProcess::ProcessState(d->call<qint32>(Protocol::QProcessState));
    return d->process.state();
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return ProcessChannel(d->call<qint32>(Protocol::QProcessReadChannel));
    return d->process.readChannel();
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return ProcessChannelMode(d->call<qint32>(Protocol::QProcessProcessChannelMode));
    return d->process.processChannelMode();
}

QByteArray QProcessWrapper::readAll()
{
    Q_D(QProcessWrapper);
    // Read in chunks, as the output may be larger than one packet can carry.
    if (connectToServer())
        return d->readAllRemotely(Protocol::QProcessReadAll);
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        return d->readAllRemotely(Protocol::QProcessReadAllStandardOutput);
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        return d->readAllRemotely(Protocol::QProcessReadAllStandardError);
    return d->process.readAllStandardError();
}

QString QProcessWrapper::workingDirectory() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return d->call<QString>(Protocol::QProcessWorkingDirectory);
    return d->process.workingDirectory();
}

QString QProcessWrapper::errorString() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return d->call<QString>(Protocol::QProcessErrorString);
    return d->process.errorString();
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessSetProcessChannelMode, qint32(mode));
    else
        d->process.setProcessChannelMode(mode);
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessSetWorkingDirectory, dir);
    else
        d->process.setWorkingDirectory(dir);
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessSetReadChannel, qint32(channel));
    else
        d->process.setReadChannel(channel);
}

void QProcessWrapper::start(const QString &command, QIODevice::OpenMode mode)
{
    Q_D(QProcessWrapper);
    // The server gets the command line unsplit; only the local path splits it here.
    if (connectToServer())
        d->send(Protocol::QProcessStart2Arg, command, qint32(mode));
    else
        startCommand(&d->process, command, mode);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    Q_D(QProcessWrapper);
    // The remote wait has to fetch and emit its signals itself. The local one below needs no such
    // step, since QProcess emits while it waits and the constructor's connections pass that on.
    if (connectToServer())
        return d->waitRemotely(Protocol::QProcessWaitForFinished, msecs);
    return d->process.waitForFinished(msecs);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        return d->waitRemotely(Protocol::QProcessWaitForStarted, msecs);
    return d->process.waitForStarted(msecs);
}

// Data above one chunk goes in several requests; the counts add up, a failed part fails all.
qint64 QProcessWrapper::write(const QByteArray &data)
{
    Q_D(QProcessWrapper);
    if (!connectToServer())
        return d->process.write(data);

    // Held over all parts, so that another thread's write cannot land between two of them.
    QWriteLocker locker(&d->lock);
    qint64 total = 0;
    int offset = 0;
    // Tests at the end, so that empty data still makes one request. 70,000,000 bytes go as
    // 67,107,840 and then 2,892,160.
    do {
        const int size = qMin(data.size() - offset, Protocol::MaxDataChunk);
        // fromRawData() refers to the caller's bytes without copying them; data stays alive and
        // unchanged for the length of the call.
        const qint64 written = callRemoteMethod<qint64>(QLatin1String(Protocol::QProcessWrite),
                QByteArray::fromRawData(data.constData() + offset, size));
        if (written < 0)
            return -1;
        total += written;
        offset += size;
    } while (offset < data.size());
    return total;
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
                            QIODevice::OpenMode mode)
{
    Q_D(QProcessWrapper);
    // The arguments stay a list all the way, so blanks in them need no quoting.
    if (connectToServer())
        d->send(Protocol::QProcessStart3Arg, program, arguments, qint32(mode));
    else
        d->process.start(program, arguments, mode);
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    Q_D(QProcessWrapper);
    if (connectToServer())
        d->send(Protocol::QProcessSetEnvironment, environment);
    else
        d->process.setEnvironment(environment);
}

QStringList QProcessWrapper::environment() const
{
    Q_D(const QProcessWrapper);
    if (connectToServer())
        return d->call<QStringList>(Protocol::QProcessEnvironment);
    return d->process.environment();
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    // Nobody else knows this wrapper, so its exchange takes no lock.
    QProcessWrapper wrapper;
    // The temporary wrapper serves only to reach the server. The local call is qualified because
    // the plain name would find this class's own startDetached() instead.
    if (!wrapper.connectToServer())
        return Pakwright::startDetached(program, arguments, workingDirectory, pid);
    const QPair<bool, qint64> result = wrapper.callRemoteMethod<QPair<bool, qint64>>(
            QLatin1String(Protocol::QProcessStartDetached), program, arguments, workingDirectory);
    // The id is stored whether or not the start succeeded, so callers should look at the returned
    // flag first. A null pid means it is not wanted.
    if (pid)
        *pid = result.second;
    return result.first;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    // Names the caller's current directory explicitly, since the server is another process with a
    // current directory of its own.
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

// Asks the program to end, waits up to 10 seconds and then kills it, so the caller may block that
// long. A process still in the Starting state gets no terminate(), just the wait.
void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        terminate();
    // QProcess::waitForFinished() is also false when nothing is running, so kill() can be reached
    // without a program to end; QProcess then does nothing.
    if (!waitForFinished(10000))
        kill();
}

// A failure thrown from here would leave the event loop and end the program, so it is logged;
// the lost connection makes the next call connect anew.
void QProcessWrapper::processSignals()
{
    Q_D(QProcessWrapper);
    // Asks only whether a connection exists, so that polling does not open one. Trying the lock
    // rather than waiting for it keeps the event loop free while a request is under way; the next
    // tick tries again.
    if (!isConnectedToServer() || !d->lock.tryLockForRead())
        return;
    QVariantList recorded;
    {
        // Unlocks on both ways out of this block: the return after a failure, and the normal end
        // before the signals are emitted.
        const auto unlock = qScopeGuard([d] { d->lock.unlock(); });
        try {
            recorded = callRemoteMethod<QVariantList>(QLatin1String(Protocol::GetQProcessSignals));
        } catch (const Error &error) {
            qWarning().noquote() << "Could not fetch the signals of the privileged server's process:"
                                 << error.message();
            return;
        }
    }
    // Outside the block, so that slots can call the wrapper again without meeting the read lock.
    d->emitSignals(recorded);
}

} // namespace Pakwright

/*
 * Runs a program named in the operation's arguments and judges it by start, crash and exit code.
 * Perform and undo each cut their part out of the arguments and pass it to Private::run(), which
 * strips the options, starts the process and waits for it. On the main thread an event loop does
 * the waiting; on another thread waitForEnd() polls in slices. Output is read as it arrives,
 * logged and sent on through outputTextChanged(), while a cancel reaches the process by signal or
 * by flag.
 */
#include "elevatedexecuteoperation.h"

#include "environment.h"
#include "qprocesswrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

namespace {

const QLatin1String undoSeparator("UNDOEXECUTE");

// Off the main thread the wait for a program runs in slices, so that a cancel is seen.
const int waitSliceMs = 100;

// The first argument that holds the option in any letter case gives the value: that argument
// without the option. Every argument equal to it is taken out.
QString takeOption(QStringList *arguments, const QString &option)
{
    // The option is found anywhere in an argument, so "WorkingDirectory=/tmp" gives "/tmp".
    // Without a match the result is a null text, which run() treats the same as an option with
    // nothing after it.
    const auto found = std::find_if(arguments->cbegin(), arguments->cend(), [&option](const QString &argument) {
        return argument.contains(option, Qt::CaseInsensitive);
    });
    if (found == arguments->cend())
        return QString();
    QString value = *found;
    arguments->removeAll(value);
    return value.remove(option, Qt::CaseInsensitive);
}

bool isMainThread()
{
    // Without an application object the answer is false, so run() takes the sliced wait, which
    // needs no event loop.
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

namespace Pakwright {

class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *operation)
        : operation(operation)
    {}

    bool run(const QStringList &commands);
    void readProcessOutput();

    ElevatedExecuteOperation *const operation;
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
    // Set by cancelOperation() on the operation's thread, read by the thread that waits.
    std::atomic<bool> cancelRequested { false };

private:
    // Needs process to be set and started, and is meant for threads other than the main one.
    bool waitForEnd();
};

bool ElevatedExecuteOperation::Private::run(const QStringList &commands)
{
    QStringList args = commands;
    showStandardError = false;
    // A cancel left over from an earlier run must not stop this one: undo can follow a cancelled
    // perform on the same object.
    cancelRequested = false;

    // The options go first, since they may stand anywhere; only then do the tests of the last and
    // the first argument below see the right ones.
    const QString workingDirectory = takeOption(&args, QLatin1String("workingdirectory="));
    const QString errorMessage = takeOption(&args, QLatin1String("errormessage="));

    // Counts only as the last argument left. It is taken off before the test for "&", so "&" has
    // to stand in front of it.
    if (!args.isEmpty() && args.last().endsWith(QLatin1String("showStandardError"))) {
        showStandardError = true;
        args.removeLast();
    }

    // A list replaces the default instead of adding to it: "{1,2}" makes exit code 0 a failure.
    // "{1, 2}" with a space does not match and would be taken as the program.
    QList<int> allowedExitCodes = { 0 };
    static const QRegularExpression exitCodes(QLatin1String("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!args.isEmpty()) {
        const QRegularExpressionMatch match = exitCodes.match(args.first());
        if (match.hasMatch()) {
            allowedExitCodes.clear();
            const QStringList codes = match.captured(1).split(QLatin1Char(','));
            for (const QString &code : codes)
                allowedExitCodes.append(code.toInt());
            args.removeFirst();
        }
    }

    // Options alone name no program.
    if (args.isEmpty()) {
        operation->setArgumentCountError(0, tr("at least 1"));
        return false;
    }

    const QString callstr = args.join(QLatin1Char(' '));

    // A trailing "&" starts the program and leaves it: no exit code is checked or stored, and the
    // working directory, environment and error message options play no part. A lone "&" is taken
    // as the program itself.
    if (args.count() >= 2 && args.last() == QLatin1String("&")) {
        args.removeLast();
        if (!QProcessWrapper::startDetached(args.first(), args.mid(1))) {
            operation->setError(OperationFailedError,
                    tr("Execution failed: Could not start detached: \"%1\"").arg(callstr));
            return false;
        }
        return true;
    }

    const bool mainThread = isMainThread();
    const std::unique_ptr<QProcessWrapper> wrapper(new QProcessWrapper);
    process = wrapper.get();

    if (!workingDirectory.isEmpty()) {
        process->setWorkingDirectory(workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }

    // Built anew for each run, so that variables set by earlier operations reach the program.
    const QProcessEnvironment environment =
            WexUpdater::Environment::instance().applyTo(QProcessEnvironment::systemEnvironment());
    process->setEnvironment(environment.toStringList());

    if (showStandardError)
        process->setProcessChannelMode(QProcess::MergedChannels);

    // All connections are made before the start, so that a program that ends at once is not
    // missed.
    QEventLoop loop;
    connect(operation, &ElevatedExecuteOperation::cancelProcess, process, &QProcessWrapper::cancel);
    if (mainThread)
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &loop,
                &QEventLoop::quit);
    // Direct, because the operation may live on another thread than the process: the output has to
    // be read on the thread that waits here.
    connect(process, &QProcessWrapper::readyRead, operation, &ElevatedExecuteOperation::readProcessOutput,
            Qt::DirectConnection);

    process->start(args.first(), args.mid(1), QIODevice::ReadWrite);
    qDebug() << args.first() << "started, arguments:" << QStringList(args.mid(1)).join(QLatin1Char(' '));

    bool success = true;
    // On the main thread this covers the start alone, up to 30 seconds; elsewhere it returns after
    // the program has ended.
    const bool started = mainThread ? process->waitForStarted(30000) : waitForEnd();
    if (!started) {
        operation->setError(OperationFailedError, tr("Execution failed: Could not start: \"%1\"(%2)")
                            .arg(callstr, process->errorString()));
        success = false;
    }

    if (mainThread) {
        // The program may already have ended during waitForStarted(). Its quit() then came before
        // the loop ran, and exec() would wait for a signal that is not coming again.
        if (process->state() != QProcess::NotRunning)
            loop.exec();
        readProcessOutput();
    }

    const int exitCode = process->exitCode();
    // Stored on failure too; a program run by undo overwrites the value left by perform.
    operation->setValue(QLatin1String("ExitCode"), exitCode);

    if (process->exitStatus() == QProcess::CrashExit) {
        operation->setError(OperationFailedError, tr("Execution failed(Crash): \"%1\"").arg(callstr));
        success = false;
    }

    // After a failed start the exit code says nothing; the start failure stays the message.
    if (started && !allowedExitCodes.contains(exitCode)) {
        // The caller's own message replaces only this one, not those for a failed start or a
        // crash.
        operation->setError(OperationFailedError, errorMessage.isEmpty()
                ? tr("Execution failed(Unexpected exit code: %1): \"%2\"").arg(QString::number(exitCode), callstr)
                : errorMessage);
        const QByteArray standardError = process->readAllStandardError();
        if (!standardError.isEmpty())
            qWarning().noquote() << QString::fromLocal8Bit(standardError);
        success = false;
    }

    // The wrapper dies on return; readProcessOutput() is a public slot and checks this pointer
    // before using it.
    process = nullptr;
    return success;
}

// Waits for the program to end, handing a cancel request on to it between the slices; false
// when it could not be started.
bool ElevatedExecuteOperation::Private::waitForEnd()
{
    bool ended = false;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), process,
            [&ended] { ended = true; });
    bool canceled = false;
    while (!ended) {
        if (process->waitForFinished(waitSliceMs) || ended)
            break;
        // Not running although finished() never came: the program did not start.
        if (process->state() == QProcess::NotRunning)
            return false;
        // The cancel is handed on once; the loop then goes on until the process has really ended.
        if (!canceled && cancelRequested) {
            canceled = true;
            process->cancel();
        }
    }
    return true;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qDebug() << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    const QString text = QString::fromLocal8Bit(output.constData());
    // Once the operation has failed, the remaining output is logged as a warning.
    if (operation->error() == OperationFailedError)
        qWarning().noquote() << text;
    else
        qDebug().noquote() << text;
    emit operation->outputTextChanged(text);
}

// -- ElevatedExecuteOperation

ElevatedExecuteOperation::ElevatedExecuteOperation(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    setName(QLatin1String("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup()
{
}

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, INT_MAX, tr("at least 1")))
        return false;
    const QStringList args = arguments();
    const int separator = args.indexOf(undoSeparator);
    // An Execute made for its undo alone starts nothing now, but is kept to be undone.
    if (separator == 0)
        return true;
    // Of "a", "UNDOEXECUTE", "b" the separator is at 1: perform runs "a", undo runs "b". Without a
    // separator everything belongs to perform.
    return d->run(separator < 0 ? args : QStringList(args.mid(0, separator)));
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList args = arguments();
    const int separator = args.indexOf(undoSeparator);
    // No undo command given, which counts as a successful undo.
    if (separator < 0 || separator == args.count() - 1)
        return true;
    return d->run(args.mid(separator + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

ElevatedExecuteOperation *ElevatedExecuteOperation::clone() const
{
    return new ElevatedExecuteOperation;
}

void ElevatedExecuteOperation::cancelOperation()
{
    // The flag is for waitForEnd(), whose thread runs no event loop to deliver the signal; the
    // signal serves the wait on the main thread.
    d->cancelRequested = true;
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

} // namespace Pakwright

/*
 * Runs an executable and keeps what it writes to standard output as an installer value.
 * performOperation checks its arguments one after the other, tries the program up to three times
 * until it prints something, and hands the decoded text to the core object found under
 * "installer". Silence is not a failure: after a warning the key is set to an empty string. Undo
 * changes nothing, so the stored value outlives a rollback.
 */
#include "consumeoutputoperation.h"

#include "packagemanagercore.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <climits>

namespace Pakwright {

ConsumeOutputOperation::ConsumeOutputOperation()
{
    setName(QLatin1String("ConsumeOutput"));
}

void ConsumeOutputOperation::backup()
{
}

bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(2, INT_MAX, tr("at least 2"),
                            QLatin1String("(<to be saved installer key name>, <executable>, "
                                          "[argument1], [argument2], ...)"))) {
        return false;
    }

    // A missing value converts to a null pointer, which the check below turns into an error.
    PackageManagerCore *const core = value(QLatin1String("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationFailedError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QStringList args = arguments();
    const QString key = args.at(0);
    if (key.isEmpty()) {
        setError(OperationFailedError, tr("Can not save the output of %1 to an empty installer key value.")
                 .arg(args.at(1)));
        return false;
    }

    const QFileInfo executable(args.at(1));
    const QString program = executable.absoluteFilePath();
    if (!executable.isFile() || !executable.isExecutable()) {
        setError(OperationFailedError, tr("File '%1' does not exist or is not an executable binary.")
                 .arg(QDir::toNativeSeparators(program)));
        return false;
    }

    const QStringList programArguments = args.mid(2);
    QByteArray output;
    // The first non-empty output ends the loop. A program that prints nothing is run three times,
    // so its side effects happen three times as well.
    for (int attempt = 0; output.isEmpty() && attempt <= 2; ++attempt) {
        QProcess process;
        process.start(program, programArguments, QIODevice::ReadOnly);
        // False after ten seconds or when the start failed. Output is read only on true, so what a
        // timed-out run had printed by then is dropped.
        if (process.waitForFinished(10000)) {
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning() << program << programArguments << "crashed with exit code"
                           << process.exitCode() << "standard output: " << process.readAllStandardOutput()
                           << "error output: " << process.readAllStandardError();
                setError(OperationFailedError, tr("Running '%1' resulted in a crash.")
                         .arg(QDir::toNativeSeparators(program)));
                return false;
            }
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty())
            uiDetachedWait(500);
        // A run that timed out is still alive here; it is ended before the next attempt starts a
        // second copy.
        if (process.state() != QProcess::NotRunning) {
            qWarning() << program << "process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }

    if (output.isEmpty())
        qWarning().noquote() << QString::fromLatin1("Cannot get any query output from executable: '%1'").arg(program);

    core->setValue(key, QString::fromLocal8Bit(output.constData()));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

ConsumeOutputOperation *ConsumeOutputOperation::clone() const
{
    return new ConsumeOutputOperation;
}

} // namespace Pakwright

/*
 * Looks for another instance either by counting processes with this executable's path or by trying
 * to take the lock file. With both flags set, the process list alone decides and the lock is not
 * attempted. A lock won by a check is held until the destructor, so the checker has to outlive the
 * period it guards.
 */
#include "wexrunoncechecker.h"

#include "wexlockfile.h"
#include "wexsysinfo.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

class WexRunOnceChecker::Private
{
public:
    explicit Private(const QString &lockFileName)
        : lockFile(lockFileName)
    {
    }

    WexLockFile lockFile;
};

WexRunOnceChecker::WexRunOnceChecker(const QString &lockFileName)
    : d(new Private(lockFileName))
{
}

WexRunOnceChecker::~WexRunOnceChecker()
{
    // unlock() also succeeds when no lock was taken, so a checker that never held one prints no
    // warning.
    if (!d->lockFile.unlock())
        qWarning().noquote() << d->lockFile.errorString();
}

bool WexRunOnceChecker::isRunning(ConditionFlags flags)
{
    if (flags.testFlag(ByProcessList)) {
        const QString executable = QCoreApplication::applicationFilePath();
        const QList<WexUpdater::ProcessInfo> processes = WexUpdater::runningProcesses();
        const auto copies = std::count_if(processes.cbegin(), processes.cend(),
                                          [&executable](const WexUpdater::ProcessInfo &process) {
                                              return process.name == executable;
                                          });
        // This process is in the list too, so one match is normal and two mean another copy.
        return copies > 1;
    }
    if (flags.testFlag(ByLockFile)) {
        // A lock that cannot be taken counts as another instance; a taken one is kept.
        if (!d->lockFile.lock()) {
            qWarning().noquote() << d->lockFile.errorString();
            return true;
        }
        return false;
    }
    return false;
}

/*
 * Sets the process-wide flag that makes the program start again when it quits. backup must run
 * before performOperation, because it saves the flag's earlier state, which undoOperation writes
 * back.
 */
#include "selfrestartoperation.h"

#include "packagemanagercore.h"
#include "wexselfrestarter.h"

namespace {

const QLatin1String previousKey("PreviousSelfRestart");

} // namespace

namespace Pakwright {

SelfRestartOperation::SelfRestartOperation()
{
    setName(QLatin1String("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    // If a restart was already requested, true is kept here and the request outlives an undo.
    setValue(previousKey, WexSelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    const PackageManagerCore *const core = value(QLatin1String("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationFailedError, tr("Installer object needed in '%1' operation is empty.").arg(name()));
        return false;
    }
    // An installer run is neither of the two and is refused before the flag is touched.
    if (!core->isUpdater() && !core->isPackageManager()) {
        setError(OperationFailedError, tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArgumentsError, tr("Self Restart: Invalid arguments"));
        return false;
    }

    WexSelfRestarter::setRestartOnQuit(true);
    // The flag reads back false only when this process has no self-restarter.
    if (!WexSelfRestarter::restartOnQuit()) {
        setError(OperationFailedError, tr("Self Restart: This program cannot restart itself."));
        return false;
    }
    return true;
}

bool SelfRestartOperation::undoOperation()
{
    // Without a backup the stored value is invalid and reads as false, so undo then clears the
    // request.
    WexSelfRestarter::setRestartOnQuit(value(previousKey).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

SelfRestartOperation *SelfRestartOperation::clone() const
{
    return new SelfRestartOperation;
}

} // namespace Pakwright

/*
 * Sets a variable in the process-wide WexUpdater::Environment and puts the former value back on
 * undo. Perform keeps that value in the operation under "oldvalue", and undo writes it back only
 * while the variable still holds what perform set.
 */
#include "environmentvariableoperation.h"

#include "environment.h"

namespace {

const QLatin1String oldValueKey("oldvalue");

} // namespace

namespace Pakwright {

EnvironmentVariableOperation::EnvironmentVariableOperation()
{
    setName(QLatin1String("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup()
{
}

bool EnvironmentVariableOperation::performOperation()
{
    // Up to four arguments are accepted, but only the first two, name and value, are used here.
    if (!checkArgumentCount(2, 4, tr("2 to 4")))
        return false;

    WexUpdater::Environment &environment = WexUpdater::Environment::instance();
    const QString name = arguments().at(0);
    // Has to come before the new value is set, or undo would restore that one.
    setValue(oldValueKey, environment.value(name));
    environment.setTemporaryValue(name, arguments().at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    const int count = arguments().count();
    if (count < 2 || count > 4)
        return false;

    WexUpdater::Environment &environment = WexUpdater::Environment::instance();
    const QString name = arguments().at(0);
    // A later run (the maintenance tool) never had the value: there is nothing to take back.
    if (!environment.hasTemporaryValue(name))
        return true;
    // With X at 3 and arguments X and 5, undo finds 5 and restores 3; had a later step set 7, undo
    // fails and leaves 7 alone.
    if (environment.value(name) != arguments().at(1)) {
        setError(OperationFailedError, tr("Could not restore the environment variable %1: its value "
                                          "was changed after it was set.").arg(name));
        return false;
    }
    environment.setTemporaryValue(name, value(oldValueKey).toString());
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

EnvironmentVariableOperation *EnvironmentVariableOperation::clone() const
{
    return new EnvironmentVariableOperation;
}

} // namespace Pakwright

/*
 * Holds up the removal of a component while programs it names still run. Perform and test succeed
 * without doing anything; undo splits its single comma-separated argument into names, asks the
 * core held in the value "installer" which of them run, and fails with a message listing those.
 * That value must be set before undo, which fails without a core.
 */
#include "fakestopprocessforupdateoperation.h"

#include "packagemanagercore.h"

namespace Pakwright {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup()
{
}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    setError(NoError);
    if (arguments().count() != 1) {
        setError(InvalidArgumentsError, tr("Number of arguments does not match: one is required"));
        return false;
    }

    PackageManagerCore *const core = value(QLatin1String("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationFailedError, tr("Could not get package manager core."));
        return false;
    }

    // Names are taken as written: a blank after a comma belongs to the next name.
    QStringList processes = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Runs from the end so that removeAt does not shift entries still to be checked.
    for (int i = processes.count() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(processes.at(i)))
            processes.removeAt(i);
    }

    if (processes.isEmpty())
        return true;
    if (processes.count() == 1) {
        setError(OperationFailedError, tr("This process should be stopped before continuing: %1")
                 .arg(processes.first()));
        return false;
    }
    // The separator also goes in front of the first name, so a.exe and b.exe each get a bullet
    // line of their own.
    const QString separator = QLatin1String("\n   ") + QChar(0x2022) + QLatin1Char(' ');
    setError(OperationFailedError, tr("These processes should be stopped before continuing: %1")
             .arg(separator + processes.join(separator)));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

FakeStopProcessForUpdateOperation *FakeStopProcessForUpdateOperation::clone() const
{
    return new FakeStopProcessForUpdateOperation;
}

} // namespace Pakwright

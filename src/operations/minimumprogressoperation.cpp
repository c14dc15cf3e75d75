/*
 * Emits progressChanged with 1.0 once in perform and once in undo, so both directions report a
 * finished step; neither can fail or changes anything on the system.
 */
#include "minimumprogressoperation.h"

namespace Pakwright {

MinimumProgressOperation::MinimumProgressOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("MinimumProgress"));
}

void MinimumProgressOperation::backup()
{
}

bool MinimumProgressOperation::performOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

MinimumProgressOperation *MinimumProgressOperation::clone() const
{
    return new MinimumProgressOperation;
}

} // namespace Pakwright

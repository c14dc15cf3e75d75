/*
 * Stands in for file-type registration on a platform without it: performing and undoing both fail
 * with the same message.
 */
#include "registerfiletypeoperation.h"

namespace Pakwright {

RegisterFileTypeOperation::RegisterFileTypeOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("RegisterFileType"));
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    setError(OperationFailedError, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    // Unlike setError in performOperation, this changes only the text and leaves the error code as
    // it was.
    setErrorString(tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

RegisterFileTypeOperation *RegisterFileTypeOperation::clone() const
{
    return new RegisterFileTypeOperation;
}

} // namespace Pakwright

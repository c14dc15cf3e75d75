#ifndef WEXUPDATER_UPDATEOPERATIONFACTORY_H
#define WEXUPDATER_UPDATEOPERATIONFACTORY_H

#include "wexgenericfactory.h"
#include "wexupdaterupdateoperation.h"

namespace WexUpdater {

// The process-wide registry from operation names to their classes. The names are part of
// the stored data: a name in a maintenance tool's data file must keep resolving to its class.
class UpdateOperationFactory : public WexGenericFactory<UpdateOperation, QString, QString>
{
public:
    static UpdateOperationFactory &instance();
    ~UpdateOperationFactory() override;

private:
    UpdateOperationFactory();
};

} // namespace WexUpdater

#endif // WEXUPDATER_UPDATEOPERATIONFACTORY_H

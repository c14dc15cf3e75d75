/*
 * Fills the one shared registry with the seven basic file and folder operations, so that a name
 * read from stored data can be turned into an object of the matching class.
 */
#include "wexupdaterupdateoperationfactory.h"

#include "wexupdaterupdateoperations.h"

namespace WexUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // Built on the first call, so the names are registered before anyone can look one up.
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerType<CopyOperation>(QLatin1String("Copy"));
    registerType<MoveOperation>(QLatin1String("Move"));
    registerType<DeleteOperation>(QLatin1String("Delete"));
    registerType<MkdirOperation>(QLatin1String("Mkdir"));
    registerType<RmdirOperation>(QLatin1String("Rmdir"));
    registerType<AppendFileOperation>(QLatin1String("AppendFile"));
    registerType<PrependFileOperation>(QLatin1String("PrependFile"));
}

UpdateOperationFactory::~UpdateOperationFactory() = default;

} // namespace WexUpdater

#include "remotefileengine.h"

namespace Pakwright {

RemoteFileEngineHandler::~RemoteFileEngineHandler() = default;

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    // No remote file engine exists yet, so Qt's own engine serves every name.
    Q_UNUSED(fileName)
    return nullptr;
}

} // namespace Pakwright

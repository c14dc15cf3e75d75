#ifndef PAKWRIGHT_REMOTEFILEENGINE_H
#define PAKWRIGHT_REMOTEFILEENGINE_H

#include <QtCore/private/qabstractfileengine_p.h>

namespace Pakwright {

// Hands plain file names to the privileged server while administrator rights are held.
// Constructing it registers it with Qt; destroying it removes it.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override;

    QAbstractFileEngine *create(const QString &fileName) const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTEFILEENGINE_H

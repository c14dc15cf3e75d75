#ifndef PAKWRIGHT_GLOBALSETTINGSOPERATION_H
#define PAKWRIGHT_GLOBALSETTINGSOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QString>
#include <QStringList>

namespace Pakwright {

class QSettingsWrapper;

// Sets one key of a settings store named by a file or by organization and application, and
// puts back the previous value on undo unless the key changed since.
class GlobalSettingsOperation : public Operation
{
public:
    GlobalSettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    GlobalSettingsOperation *clone() const override;

    // The store the arguments name, owned by the caller, or null after setting the error.
    QSettingsWrapper *setup(QString *key, QString *value, const QStringList &arguments);
};

} // namespace Pakwright

#endif // PAKWRIGHT_GLOBALSETTINGSOPERATION_H

#ifndef PAKWRIGHT_QTPATCHOPERATION_H
#define PAKWRIGHT_QTPATCHOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Moves a just-extracted prebuilt Qt to its new folder: the paths compiled into its binaries
// and the prefix named in its build files become the new folder's.
class QtPatchOperation : public Operation
{
public:
    QtPatchOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QtPatchOperation *clone() const override;

    QStringList getDirContent(const QString &path, const QStringList &patterns);
};

} // namespace Pakwright

#endif // PAKWRIGHT_QTPATCHOPERATION_H

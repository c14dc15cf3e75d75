#ifndef PAKWRIGHT_CREATEDESKTOPENTRYOPERATION_H
#define PAKWRIGHT_CREATEDESKTOPENTRYOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QString>

#include <memory>

namespace Pakwright {

class CreateDesktopEntryOperationPrivate;

// Writes a launcher file into the first writable "applications" folder of the XDG data
// folders; the chosen folder is stored, so that undo in a later run finds the same file.
class CreateDesktopEntryOperation : public Operation
{
public:
    CreateDesktopEntryOperation();
    ~CreateDesktopEntryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CreateDesktopEntryOperation *clone() const override;

    QString absoluteFileName();

private:
    std::unique_ptr<CreateDesktopEntryOperationPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_CREATEDESKTOPENTRYOPERATION_H

#ifndef PAKWRIGHT_CREATESHORTCUTOPERATION_H
#define PAKWRIGHT_CREATESHORTCUTOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Prepares the place of a shortcut: this platform has no shortcut files, so only the folders
// on the way are made, and undo removes those again once they are empty.
class CreateShortcutOperation : public Operation
{
public:
    CreateShortcutOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CreateShortcutOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_CREATESHORTCUTOPERATION_H

#ifndef PAKWRIGHT_SETTINGSOPERATION_H
#define PAKWRIGHT_SETTINGSOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Edits one key of an ini file, given as path=, method=, key= and value= arguments, and takes
// the edit back on undo, deleting a file it left empty with the folders made for it.
class SettingsOperation : public Operation
{
public:
    SettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    SettingsOperation *clone() const override;

    bool checkArguments();
};

} // namespace Pakwright

#endif // PAKWRIGHT_SETTINGSOPERATION_H

#ifndef PAKWRIGHT_SELFRESTARTOPERATION_H
#define PAKWRIGHT_SELFRESTARTOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Asks that the maintenance tool start again when it quits; undo withdraws the request
// unless one stood before.
class SelfRestartOperation : public Operation
{
public:
    SelfRestartOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    SelfRestartOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_SELFRESTARTOPERATION_H

#ifndef PAKWRIGHT_CREATELINKOPERATION_H
#define PAKWRIGHT_CREATELINKOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Makes a symbolic link to an absolute target; undo removes only a link that still points
// where this operation made it point.
class CreateLinkOperation : public Operation
{
public:
    CreateLinkOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CreateLinkOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_CREATELINKOPERATION_H

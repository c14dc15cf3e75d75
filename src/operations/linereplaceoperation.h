#ifndef PAKWRIGHT_LINEREPLACEOPERATION_H
#define PAKWRIGHT_LINEREPLACEOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Replaces whole lines that begin with a text; cannot be taken back.
class LineReplaceOperation : public Operation
{
public:
    LineReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    LineReplaceOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_LINEREPLACEOPERATION_H

#ifndef PAKWRIGHT_REPLACEOPERATION_H
#define PAKWRIGHT_REPLACEOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Replaces every occurrence of a text in a file; cannot be taken back.
class ReplaceOperation : public Operation
{
public:
    ReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    ReplaceOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REPLACEOPERATION_H

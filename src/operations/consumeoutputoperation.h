#ifndef PAKWRIGHT_CONSUMEOUTPUTOPERATION_H
#define PAKWRIGHT_CONSUMEOUTPUTOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Runs a program as the installer's own child and keeps what it prints as an installer value.
class ConsumeOutputOperation : public Operation
{
public:
    ConsumeOutputOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    ConsumeOutputOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_CONSUMEOUTPUTOPERATION_H

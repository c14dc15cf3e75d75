#ifndef PAKWRIGHT_ENVIRONMENTVARIABLEOPERATION_H
#define PAKWRIGHT_ENVIRONMENTVARIABLEOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Sets a variable for the programs that later operations start; the value lives only as long
// as this process.
class EnvironmentVariableOperation : public Operation
{
public:
    EnvironmentVariableOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    EnvironmentVariableOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_ENVIRONMENTVARIABLEOPERATION_H

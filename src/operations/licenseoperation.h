#ifndef PAKWRIGHT_LICENSEOPERATION_H
#define PAKWRIGHT_LICENSEOPERATION_H

#include "wexupdaterupdateoperation.h"

namespace Pakwright {

// Writes the licence texts the user agreed to into the installation's "Licenses" folder.
class LicenseOperation : public Operation
{
public:
    LicenseOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    LicenseOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_LICENSEOPERATION_H

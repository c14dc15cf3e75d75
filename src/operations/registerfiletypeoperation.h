#ifndef PAKWRIGHT_REGISTERFILETYPEOPERATION_H
#define PAKWRIGHT_REGISTERFILETYPEOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>

namespace Pakwright {

// File-type registration, which this platform does not offer: it always fails.
class RegisterFileTypeOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit RegisterFileTypeOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    RegisterFileTypeOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REGISTERFILETYPEOPERATION_H

#ifndef PAKWRIGHT_MINIMUMPROGRESSOPERATION_H
#define PAKWRIGHT_MINIMUMPROGRESSOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>

namespace Pakwright {

// Gives every component a progress step of its own, also one with nothing else to do.
class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit MinimumProgressOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    MinimumProgressOperation *clone() const override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Pakwright

#endif // PAKWRIGHT_MINIMUMPROGRESSOPERATION_H

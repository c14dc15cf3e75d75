#ifndef PAKWRIGHT_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define PAKWRIGHT_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>

namespace Pakwright {

// Does nothing when performed; its undo fails while one of the listed programs runs, so that
// the user closes them before a component's files go.
class FakeStopProcessForUpdateOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit FakeStopProcessForUpdateOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    FakeStopProcessForUpdateOperation *clone() const override;
};

} // namespace Pakwright

#endif // PAKWRIGHT_FAKESTOPPROCESSFORUPDATEOPERATION_H

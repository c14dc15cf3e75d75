#ifndef PAKWRIGHT_SIMPLEMOVEFILEOPERATION_H
#define PAKWRIGHT_SIMPLEMOVEFILEOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>
#include <QString>

namespace Pakwright {

// Renames one file over whatever stands at the target, and back on undo.
class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit SimpleMoveFileOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    SimpleMoveFileOperation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Pakwright

#endif // PAKWRIGHT_SIMPLEMOVEFILEOPERATION_H

#ifndef PAKWRIGHT_INSTALLICONSOPERATION_H
#define PAKWRIGHT_INSTALLICONSOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>
#include <QString>

namespace Pakwright {

// Moves a tree of icons into the first writable icon folder, saving what it overwrites, and
// records every move as it goes so that undo, also after a perform stopped halfway or in a
// later run, moves everything back.
class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit InstallIconsOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    InstallIconsOperation *clone() const override;

    QString targetDirectory();

Q_SIGNALS:
    void outputTextChanged(const QString &text);

private:
    bool undoAfterFailure();
};

} // namespace Pakwright

#endif // PAKWRIGHT_INSTALLICONSOPERATION_H

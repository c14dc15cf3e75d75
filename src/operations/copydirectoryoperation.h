#ifndef PAKWRIGHT_COPYDIRECTORYOPERATION_H
#define PAKWRIGHT_COPYDIRECTORYOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>
#include <QString>

namespace Pakwright {

// Copies a folder tree into an existing folder, keeping links as links, and lists every file
// and link it made so that undo removes exactly those.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit CopyDirectoryOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CopyDirectoryOperation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Pakwright

#endif // PAKWRIGHT_COPYDIRECTORYOPERATION_H

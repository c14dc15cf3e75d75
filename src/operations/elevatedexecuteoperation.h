#ifndef PAKWRIGHT_ELEVATEDEXECUTEOPERATION_H
#define PAKWRIGHT_ELEVATEDEXECUTEOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>

#include <memory>

namespace Pakwright {

// Runs a program, with administrator rights while the engine holds them, and another one on
// undo: the arguments before "UNDOEXECUTE" are performed, those after it undo.
class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit ElevatedExecuteOperation(QObject *parent = nullptr);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    ElevatedExecuteOperation *clone() const override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    void cancelOperation();
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_ELEVATEDEXECUTEOPERATION_H

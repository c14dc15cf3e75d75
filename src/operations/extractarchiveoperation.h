#ifndef PAKWRIGHT_EXTRACTARCHIVEOPERATION_H
#define PAKWRIGHT_EXTRACTARCHIVEOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Pakwright {

// Unpacks one archive into a folder and records every path it wrote in the value "files",
// so that undo, also in a later run, removes exactly those.
class ExtractArchiveOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit ExtractArchiveOperation(QObject *parent = nullptr);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    ExtractArchiveOperation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &text);
    void progressChanged(double progress);

public Q_SLOTS:
    void fileFinished(const QString &filename);

private:
    class Callback;
    class Runnable;
    class Receiver;

    void forgetFiles(const QStringList &paths);
};

} // namespace Pakwright

#endif // PAKWRIGHT_EXTRACTARCHIVEOPERATION_H

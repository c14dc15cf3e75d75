#ifndef PAKWRIGHT_CREATELOCALREPOSITORYOPERATION_H
#define PAKWRIGHT_CREATELOCALREPOSITORYOPERATION_H

#include "wexupdaterupdateoperation.h"

#include <QObject>
#include <QString>

namespace Pakwright {

// Turns an offline installer into a repository on disk: its meta data with one meta archive
// per package, and the archives it carries, so that later updates find them there.
class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit CreateLocalRepositoryOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    CreateLocalRepositoryOperation *clone() const override;

    void emitFullProgress();

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
};

} // namespace Pakwright

#endif // PAKWRIGHT_CREATELOCALREPOSITORYOPERATION_H

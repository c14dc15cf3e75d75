#ifndef WEXUPDATER_UPDATEOPERATION_H
#define WEXUPDATER_UPDATEOPERATION_H

#include <QCoreApplication>
#include <QDomDocument>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace WexUpdater {

class UpdateOperationPrivate;

// One undoable installation step: backed up, performed, undone, and stored as a small XML
// document so that a later run can undo it from its arguments and values alone.
class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)

public:
    enum Error {
        NoError = 0,
        InvalidArgumentsError = 1,
        OperationFailedError = 128
    };

    UpdateOperation();
    virtual ~UpdateOperation();

    UpdateOperation(const UpdateOperation &) = delete;
    UpdateOperation &operator=(const UpdateOperation &) = delete;

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;
    virtual UpdateOperation *clone() const = 0;

    virtual QDomDocument toXml() const;
    virtual bool fromXml(const QString &xml);
    virtual bool fromXml(const QDomDocument &doc);

    QString name() const;
    QString operationCommand() const;

    QStringList arguments() const;
    void setArguments(const QStringList &arguments);
    void clear();
    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    QString errorString() const;
    int error() const;
    void setErrorString(const QString &errorString);
    // A null text keeps the previous one; an empty text clears it.
    void setError(int error, const QString &errorString = QString());

    QVariant value(const QString &name) const;
    bool hasValue(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void clearValue(const QString &name);

    QStringList filesForDelayedDeletion() const;
    void registerForDelayedDeletion(const QStringList &files);
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

protected:
    void setName(const QString &name);
    // Sets InvalidArgumentsError with the shared text when the count lies outside
    // [minimum, maximum]; expected is the translated phrase ("exactly 2"), remark follows it.
    bool checkArgumentCount(int minimum, int maximum, const QString &expected,
                            const QString &remark = QString());
    // The same error for a count of arguments the operation determined itself.
    void setArgumentCountError(int count, const QString &expected, const QString &remark = QString());

private:
    std::unique_ptr<UpdateOperationPrivate> d;
};

} // namespace WexUpdater

namespace Pakwright {
using Operation = WexUpdater::UpdateOperation;
} // namespace Pakwright

#endif // WEXUPDATER_UPDATEOPERATION_H

/*
 * Writes one settings key and can put the earlier value back. Perform and undo both rebuild the
 * store, the key and the new value from the arguments through setup, so both need the same
 * arguments. Only the earlier value is carried between them, in the operation's own value
 * "oldvalue".
 */
#include "globalsettingsoperation.h"

#include "qsettingswrapper.h"

#include <memory>

namespace Pakwright {

namespace {

const QLatin1String oldValueKey("oldvalue");

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation()
{
    setName(QLatin1String("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

QSettingsWrapper *GlobalSettingsOperation::setup(QString *key, QString *value,
                                                 const QStringList &arguments)
{
    // Key and value are the last two arguments in each form; those before them pick the store: one
    // file, organization and application, or scope, organization and application.
    switch (arguments.count()) {
    case 3:
        *key = arguments.at(1);
        *value = arguments.at(2);
        return new QSettingsWrapper(arguments.at(0), QSettingsWrapper::NativeFormat);
    case 4:
        *key = arguments.at(2);
        *value = arguments.at(3);
        return new QSettingsWrapper(arguments.at(0), arguments.at(1));
    case 5: {
        *key = arguments.at(3);
        *value = arguments.at(4);
        // Any first argument but the exact text SystemScope selects the user scope.
        const QSettingsWrapper::Scope scope = arguments.at(0) == QLatin1String("SystemScope")
                ? QSettingsWrapper::SystemScope : QSettingsWrapper::UserScope;
        return new QSettingsWrapper(scope, arguments.at(1), arguments.at(2));
    }
    default:
        setArgumentCountError(arguments.count(), tr("3, 4 or 5"));
        return nullptr;
    }
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &value, arguments()));
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(OperationFailedError, tr("Settings are not writable"));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    // A new value may sit in memory until sync writes it, so the status is read only afterwards.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(OperationFailedError, tr("Failed to write settings"));
        return false;
    }
    // Stored only once the write has succeeded. For a key that did not exist it is null, which
    // undo takes as the sign to remove the key.
    setValue(oldValueKey, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings(setup(&key, &value, arguments()));
    if (!settings)
        return false;

    // A value changed since perform is someone else's and stays.
    if (settings->value(key) == QVariant(value)) {
        // The local string hides the method of the same name, hence this->.
        const QVariant oldValue = this->value(oldValueKey);
        if (oldValue.isNull())
            settings->remove(key);
        else
            settings->setValue(key, oldValue);
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

GlobalSettingsOperation *GlobalSettingsOperation::clone() const
{
    return new GlobalSettingsOperation;
}

} // namespace Pakwright

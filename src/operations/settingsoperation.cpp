#include "settingsoperation.h"

#include "qsettingswrapper.h"
#include "wexupdaterupdateoperations.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Pakwright {

namespace {

const QLatin1String createdDirKey("createddir");
const QLatin1String oldValueKey("oldvalue");

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

SettingsOperation::SettingsOperation()
{
    setName(QLatin1String("Settings"));
}

void SettingsOperation::backup()
{
}

bool SettingsOperation::checkArguments()
{
    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString value = argumentKeyValue(QLatin1String("value"));

    QStringList missing;
    if (path.isEmpty())
        missing << QLatin1String("path");
    if (method.isEmpty())
        missing << QLatin1String("method");
    if (key.isEmpty())
        missing << QLatin1String("key");
    if (value.isEmpty() && method != QLatin1String("remove"))
        missing << QLatin1String("value");

    const QString allArguments = arguments().join(QLatin1String("; "));
    if (!missing.isEmpty()) {
        setError(InvalidArgumentsError, tr("Missing argument(s) '%1' calling '%2' with arguments '%3'.")
                 .arg(missing.join(QLatin1String("; ")), name(), allArguments));
        return false;
    }

    const QStringList methods = { QLatin1String("set"), QLatin1String("remove"),
                                  QLatin1String("add_array_value"),
                                  QLatin1String("remove_array_value") };
    if (!methods.contains(method)) {
        setError(InvalidArgumentsError, tr("Current method argument calling '%1' with arguments '%2' "
                                           "is not supported. Please use set, remove, add_array_value "
                                           "or remove_array_value.").arg(name(), allArguments));
        return false;
    }
    return true;
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;

    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString value = argumentKeyValue(QLatin1String("value"));

    WexUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folderOf(path)));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(createdDirKey, mkdir.value(createdDirKey));

    QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
    if (method == QLatin1String("set")) {
        // Undo puts back what stood here; without it, undo removes the key.
        if (settings.contains(key))
            setValue(oldValueKey, settings.value(key));
        settings.setValue(key, value);
    } else if (method == QLatin1String("remove")) {
        settings.remove(key);
    } else {
        const QVariant current = settings.value(key);
        const bool isList = current.canConvert<QStringList>();
        QStringList list = current.toStringList();
        if (method == QLatin1String("add_array_value")) {
            if (isList) {
                list.append(value);
                settings.setValue(key, list);
            } else {
                settings.setValue(key, value);
            }
        } else if (isList) {
            list.removeOne(value);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }

    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(OperationFailedError, tr("Failed to write settings"));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    const QString path = argumentKeyValue(QLatin1String("path"));
    const QString method = argumentKeyValue(QLatin1String("method"));
    const QString key = argumentKeyValue(QLatin1String("key"));
    const QString value = argumentKeyValue(QLatin1String("value"));

    // A removed value is not brought back.
    if (method.startsWith(QLatin1String("remove")))
        return true;

    bool empty = false;
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        if (method == QLatin1String("set")) {
            if (hasValue(oldValueKey))
                settings.setValue(key, this->value(oldValueKey));
            else
                settings.remove(key);
        } else {
            const QVariant current = settings.value(key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(value);
                if (list.isEmpty())
                    settings.remove(key);
                else
                    settings.setValue(key, list);
            } else {
                settings.remove(key);
            }
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            setError(OperationFailedError, tr("Failed to write settings"));
            return false;
        }
        empty = settings.allKeys().isEmpty();
    }

    if (empty) {
        QFile file(path);
        if (!file.remove())
            qWarning().noquote() << "Cannot remove settings file" << path << ":" << file.errorString();
        const QString createdDir = this->value(createdDirKey).toString();
        if (!createdDir.isEmpty()) {
            WexUpdater::MkdirOperation mkdir;
            mkdir.setArguments(QStringList(folderOf(path)));
            mkdir.setValue(createdDirKey, createdDir);
            if (!mkdir.undoOperation())
                qWarning().noquote() << "Cannot remove created folder:" << mkdir.errorString();
        }
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

SettingsOperation *SettingsOperation::clone() const
{
    return new SettingsOperation;
}

} // namespace Pakwright

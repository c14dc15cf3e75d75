/*
 * Changes one key of an ini file and can take back a set or an added array value. performOperation
 * first creates the file's folder through MkdirOperation, then edits and writes the file. What
 * undo needs, the key's old value and the record of the created folder, is kept among the
 * operation's stored values. undoOperation reverses the edit and, if no key is left, deletes the
 * file and then the folder that was made for it.
 */
#include "settingsoperation.h"

#include "qsettingswrapper.h"
#include "wexupdaterupdateoperations.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Pakwright {

namespace {

// The same name is used by MkdirOperation for its own value, so the record can be copied between
// the two operations unchanged.
const QLatin1String createdDirKey("createddir");
// Written only by the set method, and only when the key existed before.
const QLatin1String oldValueKey("oldvalue");

// Gives the folder as an absolute path, so a relative settings path is resolved against the
// current folder.
QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Takes the first occurrence of value out of the list under key; a value that is no list goes
// whole. An emptied list stays written only when keepEmpty is set.
void removeArrayValue(QSettingsWrapper *settings, const QString &key, const QString &value,
                      bool keepEmpty)
{
    const QVariant current = settings->value(key);
    // A plain string also converts to a list, of one element, so a single stored value is handled
    // as a list too.
    if (!current.canConvert<QStringList>()) {
        settings->remove(key);
        return;
    }
    QStringList list = current.toStringList();
    list.removeOne(value);
    if (list.isEmpty() && !keepEmpty)
        settings->remove(key);
    else
        settings->setValue(key, list);
}

// QSettings may hold changes back, so a write error shows in the status only after sync.
bool writeOut(QSettingsWrapper *settings)
{
    settings->sync();
    return settings->status() == QSettings::NoError;
}

// The four key=value parts of the arguments; a missing part is empty.
struct Parts
{
    // The order of the arguments does not matter, as each part is found by its prefix.
    explicit Parts(const Operation &operation)
        : path(operation.argumentKeyValue(QLatin1String("path")))
        , method(operation.argumentKeyValue(QLatin1String("method")))
        , key(operation.argumentKeyValue(QLatin1String("key")))
        , value(operation.argumentKeyValue(QLatin1String("value")))
    {
    }

    QString path;
    QString method;
    QString key;
    QString value;
};

} // namespace

SettingsOperation::SettingsOperation()
{
    setName(QLatin1String("Settings"));
}

void SettingsOperation::backup()
{
}

// Collects all missing parts before it fails, so that one message names them all. An empty part,
// such as value=, counts as missing. Only remove does without a value; remove_array_value needs
// one to know what to take out.
bool SettingsOperation::checkArguments()
{
    const Parts parts(*this);

    QStringList missing;
    if (parts.path.isEmpty())
        missing << QLatin1String("path");
    if (parts.method.isEmpty())
        missing << QLatin1String("method");
    if (parts.key.isEmpty())
        missing << QLatin1String("key");
    if (parts.value.isEmpty() && parts.method != QLatin1String("remove"))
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
    if (!methods.contains(parts.method)) {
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

    const Parts parts(*this);

    // The folder must exist before the settings are written. The value that MkdirOperation leaves
    // under createddir is kept, so that undoOperation can pass it to a new MkdirOperation.
    WexUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folderOf(parts.path)));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(createdDirKey, mkdir.value(createdDirKey));

    QSettingsWrapper settings(parts.path, QSettingsWrapper::IniFormat);
    if (parts.method == QLatin1String("set")) {
        // Undo puts back what stood here; without it, undo removes the key.
        if (settings.contains(parts.key))
            setValue(oldValueKey, settings.value(parts.key));
        settings.setValue(parts.key, parts.value);
    } else if (parts.method == QLatin1String("remove")) {
        settings.remove(parts.key);
    } else if (parts.method == QLatin1String("add_array_value")) {
        // With a stored a, adding b gives the list a, b. A key that is not there yet gets b as a
        // plain value.
        const QVariant current = settings.value(parts.key);
        if (current.canConvert<QStringList>())
            settings.setValue(parts.key, current.toStringList() << parts.value);
        else
            settings.setValue(parts.key, parts.value);
    } else {
        // Only remove_array_value is left here, as checkArguments lets no fifth method through.
        // The key stays even when its list becomes empty.
        removeArrayValue(&settings, parts.key, parts.value, true);
    }

    if (!writeOut(&settings)) {
        setError(OperationFailedError, tr("Failed to write settings"));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    const Parts parts(*this);

    // A removed value is not brought back.
    if (parts.method.startsWith(QLatin1String("remove")))
        return true;

    // The inner block ends the life of the settings object before the file is deleted, so it
    // cannot write to the file afterwards.
    bool empty = false;
    {
        QSettingsWrapper settings(parts.path, QSettingsWrapper::IniFormat);
        if (parts.method == QLatin1String("set")) {
            // hasValue tells a key that existed from one that did not: if 1 was overwritten by 2,
            // undo writes 1 again, while a new key is removed.
            if (hasValue(oldValueKey))
                settings.setValue(parts.key, this->value(oldValueKey));
            else
                settings.remove(parts.key);
        } else {
            // Here an emptied list takes its key along; otherwise the file would keep a key that
            // the operation had added.
            removeArrayValue(&settings, parts.key, parts.value, false);
        }
        if (!writeOut(&settings)) {
            setError(OperationFailedError, tr("Failed to write settings"));
            return false;
        }
        empty = settings.allKeys().isEmpty();
    }

    if (empty) {
        QFile file(parts.path);
        // From here on, a failed clean-up is only logged, as the edit itself has already been
        // taken back.
        if (!file.remove())
            qWarning().noquote() << "Cannot remove settings file" << parts.path << ":" << file.errorString();
        const QString createdDir = this->value(createdDirKey).toString();
        if (!createdDir.isEmpty()) {
            WexUpdater::MkdirOperation mkdir;
            mkdir.setArguments(QStringList(folderOf(parts.path)));
            // This stands in for the state that the MkdirOperation in performOperation had, as
            // that object is long gone.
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

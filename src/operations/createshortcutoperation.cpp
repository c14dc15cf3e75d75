#include "createshortcutoperation.h"

#include "fileutils.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

const QLatin1String createdDirsKey("createddirs");

// The text after the prefix of the first argument that starts with it, taken out of the list;
// a null text when none does.
QString takeArgument(const QString &prefix, QStringList *arguments)
{
    for (int i = 0; i < arguments->count(); ++i) {
        if (arguments->at(i).startsWith(prefix))
            return arguments->takeAt(i).mid(prefix.length());
    }
    return QString();
}

// The positional arguments: the options may stand anywhere and mean nothing here.
QStringList positionalArguments(QStringList arguments)
{
    takeArgument(QLatin1String("iconId="), &arguments);
    takeArgument(QLatin1String("iconPath="), &arguments);
    takeArgument(QLatin1String("workingDirectory="), &arguments);
    return arguments;
}

} // namespace

namespace Pakwright {

CreateShortcutOperation::CreateShortcutOperation()
{
    setName(QLatin1String("CreateShortcut"));
}

void CreateShortcutOperation::backup()
{
    const QStringList positional = positionalArguments(arguments());
    QStringList createdDirs;
    if (positional.count() >= 2) {
        QString folder = QFileInfo(positional.at(1)).absolutePath();
        while (!folder.isEmpty() && !QDir(folder).isRoot() && !QDir(folder).exists()) {
            createdDirs.append(QDir(folder).absolutePath());
            folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
        }
    }
    setValue(createdDirsKey, createdDirs);
}

bool CreateShortcutOperation::performOperation()
{
    const QStringList positional = positionalArguments(arguments());
    if (positional.count() < 2 || positional.count() > 3) {
        setArgumentCountError(arguments().count(), tr("2 or 3"),
                              tr(" (optional: 'workingDirectory=...', 'iconPath=...', 'iconId=...')"));
        return false;
    }

    const QString folder = QFileInfo(positional.at(1)).absolutePath().trimmed();
    errno = 0;
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        setError(OperationFailedError, tr("Could not create folder %1: %2.")
                 .arg(QDir::toNativeSeparators(folder), errnoToQString(errno)));
        return false;
    }
    // No shortcut file is written here, so whatever stands at its path belongs to someone else.
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    const QStringList createdDirs = value(createdDirsKey).toStringList();
    for (const QString &folder : createdDirs) {
        removeSystemGeneratedFiles(folder);
        if (!QDir().rmdir(folder))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

CreateShortcutOperation *CreateShortcutOperation::clone() const
{
    return new CreateShortcutOperation;
}

} // namespace Pakwright

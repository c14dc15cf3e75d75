/*
 * Writes a desktop entry file from a name and a block of text, and puts a previously existing
 * entry back on undo. backup copies an existing file aside and must run before performOperation,
 * which refuses to replace an entry without such a copy. The methods agree on the file through
 * absoluteFileName, which searches once and stores the chosen folder as a value. The backup path
 * is a stored value too, whereas the private entryKept flag lives only as long as the object.
 */
#include "createdesktopentryoperation.h"

#include "errors.h"
#include "fileutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

const QLatin1String directoryKey("directory");
const QLatin1String backupKey("backupOfExistingDesktopEntry");

} // namespace

namespace Pakwright {

class CreateDesktopEntryOperationPrivate
{
public:
    // Perform found an entry it could not save first and left it alone: undo must not delete it.
    bool entryKept = false;
};

CreateDesktopEntryOperation::CreateDesktopEntryOperation()
    : d(new CreateDesktopEntryOperationPrivate)
{
    setName(QLatin1String("CreateDesktopEntry"));
}

// Defined here, where the private class is complete; unique_ptr cannot delete the type that the
// header only declares.
CreateDesktopEntryOperation::~CreateDesktopEntryOperation() = default;

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString fileName = arguments().value(0);
    if (QFileInfo(fileName).isAbsolute())
        return fileName;
    // A folder chosen earlier wins over a new search, because the environment or the folder
    // permissions may have changed since.
    if (hasValue(directoryKey))
        return QDir(value(directoryKey).toString()).filePath(fileName);

    // System folders come before those of the user. With XDG_DATA_DIRS "/a:/b" the search order
    // starts "/a/applications", "/b/applications", "/usr/share/applications".
    QStringList candidates = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QLatin1String("/usr/share"));
    candidates += qEnvironmentVariable("XDG_DATA_HOME").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QDir::home().absoluteFilePath(QLatin1String(".local/share")));
    for (QString &candidate : candidates)
        candidate = QDir(candidate).filePath(QLatin1String("applications"));

    const QString directory = firstWritableFolder(candidates, fileName);
    setValue(directoryKey, directory);
    return QDir(directory).filePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    // Without exactly two arguments perform refuses; nothing must be searched or made for it.
    if (arguments().count() != 2)
        return;

    const QString fileName = absoluteFileName();
    QFile entry(fileName);
    if (!entry.exists())
        return;

    QString backupName;
    try {
        backupName = generateTemporaryFileName(fileName);
    } catch (const Pakwright::Error &error) {
        setErrorString(error.message());
        // No backup name is stored on this path, so performOperation will leave the existing entry
        // alone and fail.
        return;
    }
    // Stored before the copy is known to have worked; performOperation therefore checks that the
    // backup file really exists.
    setValue(backupKey, backupName);
    if (!entry.copy(backupName))
        setErrorString(tr("Could not backup file %1: %2").arg(fileName, entry.errorString()));
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    const QString fileName = absoluteFileName();
    QFile file(fileName);
    if (file.exists()) {
        // Only an entry that was saved aside may be replaced.
        const QString backupName = value(backupKey).toString();
        if (backupName.isEmpty() || !QFile::exists(backupName) || !file.remove()) {
            d->entryKept = true;
            setError(OperationFailedError, tr("Failed to overwrite %1").arg(fileName));
            return false;
        }
    }

    const QString writeFailed = tr("Could not write Desktop Entry at %1").arg(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(OperationFailedError, writeFailed);
        return false;
    }
    // Amounts to mode 0755: the owner may write, and everybody may read and execute.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    QTextStream stream(&file);
    // Otherwise the stream would encode with the codec of the locale, and the bytes of a non-ASCII
    // name would depend on the user's settings.
    stream.setCodec("UTF-8");
    // The group header is supplied here, so the second argument holds only the lines below it:
    // "Name=A\nExec=b" gives a file of three lines.
    stream << QLatin1String("[Desktop Entry]") << QLatin1Char('\n');
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        stream << line << QLatin1Char('\n');

    QString errorString;
    if (!closeAfterWriting(&stream, &file, &errorString)) {
        qWarning().noquote() << writeFailed << ":" << errorString;
        setError(OperationFailedError, writeFailed);
        // The file may be incomplete now; entryKept is still false, so undo deletes it and
        // restores the backup.
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    if (arguments().count() != 2 || d->entryKept)
        return true;

    const QString fileName = absoluteFileName();
    QFile file(fileName);
    // The name must be free before the backup can return, since QFile::rename does not overwrite.
    // If removal fails, the backup stays where it is and undo still reports true.
    if (file.exists() && !file.remove()) {
        qWarning().noquote() << "Could not delete file" << fileName << file.errorString();
        return true;
    }

    if (!hasValue(backupKey))
        return true;
    const QString backupName = value(backupKey).toString();
    QFile backupFile(backupName);
    if (!backupFile.exists()) {
        qWarning().noquote() << "Could not restore original desktop entry at" << fileName
                             << ": Backup file" << backupName << "does not exist anymore.";
    } else if (!backupFile.rename(fileName)) {
        qWarning().noquote() << "Could not restore the file" << fileName << ":" << backupFile.errorString();
    }
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

CreateDesktopEntryOperation *CreateDesktopEntryOperation::clone() const
{
    return new CreateDesktopEntryOperation;
}

} // namespace Pakwright

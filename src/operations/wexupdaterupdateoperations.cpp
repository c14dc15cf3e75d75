/*
 * Carries out the built-in file and folder steps and reverses them. backup() has to run before
 * performOperation(), because it notes the state found on disk as a named value, and
 * undoOperation() decides from that value what to bring back. The helpers at the top do the shared
 * work and report failures through setError() on the operation they are given. Copy, Move and
 * Delete treat their backup as temporary: it goes with the object and is left out of the XML. The
 * other four operations keep their values in the stored form, so a later run can undo them.
 */
#include "wexupdaterupdateoperations.h"

#include "fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>

#include <cerrno>

namespace WexUpdater {

namespace {

const QString destinationBackupKey = QStringLiteral("backupOfExistingDestination");
// Unlike the other two keys, this one reaches the stored XML; under a changed name, undo would no
// longer find the backups recorded by earlier runs.
const QString fileBackupKey = QStringLiteral("backupOfFile");
const QString deleteBackupKey = QStringLiteral("backupOfExistingFile");

QString tr(const char *text)
{
    return UpdateOperation::tr(text);
}

// A free name beside the file: the template has no placeholder, so a dot and six random
// characters are appended. Empty when no such file can be made there.
QString backupFileName(const QString &path, QString *errorString = nullptr)
{
    QTemporaryFile file(path);
    if (!file.open()) {
        if (errorString)
            *errorString = file.errorString();
        return QString();
    }
    const QString name = file.fileName();
    file.close();
    // Only the name is wanted: QFile::rename() and QFile::copy() refuse a target that exists, so
    // the placeholder must be gone before the caller uses it.
    file.remove();
    return name;
}

// The expected count must be 1 or 2, the two cases that have a text. Three arguments given to Copy
// yield "Invalid arguments: 3 arguments given, 2 expected."
bool hasArgumentCount(UpdateOperation *operation, int expected)
{
    const int count = operation->arguments().count();
    if (count == expected)
        return true;
    const QString text = expected == 1 ? tr("Invalid arguments: %1 arguments given, 1 expected.")
                                       : tr("Invalid arguments: %1 arguments given, 2 expected.");
    operation->setError(UpdateOperation::InvalidArgumentsError, text.arg(count));
    return false;
}

// Guards the empty list, on which QStringList::last() must not be called.
QString lastArgument(const UpdateOperation *operation)
{
    const QStringList arguments = operation->arguments();
    return arguments.isEmpty() ? QString() : arguments.last();
}

// Renames instead of copying, which also leaves the destination path free for the new file.
void moveDestinationAside(UpdateOperation *operation, const QString &destination)
{
    if (!QFile::exists(destination)) {
        // A value left by an earlier backup has to go, since restoreDestination() takes its mere
        // presence as the sign that a file must be brought back.
        operation->clearValue(destinationBackupKey);
        return;
    }
    const QString backup = backupFileName(destination);
    // Recorded before the rename is tried, so that after a failed rename undo reports an error
    // instead of passing over the lost original.
    operation->setValue(destinationBackupKey, backup);
    if (!QFile::rename(destination, backup))
        operation->setError(UpdateOperation::OperationFailedError, tr("Could not backup file %1.").arg(destination));
}

bool copyOver(UpdateOperation *operation, const QString &source, const QString &destination)
{
    QFile destinationFile(destination);
    // QFile::copy() never overwrites, so a file still at the destination has to be removed first.
    // After a backup that moved it aside there is none.
    if (destinationFile.exists() && !destinationFile.remove()) {
        operation->setError(UpdateOperation::OperationFailedError, tr("Could not remove destination file %1: %2")
                            .arg(destination, destinationFile.errorString()));
        return false;
    }
    QFile sourceFile(source);
    if (!sourceFile.copy(destination)) {
        operation->setError(UpdateOperation::OperationFailedError, tr("Could not copy %1 to %2: %3")
                            .arg(source, destination, sourceFile.errorString()));
        return false;
    }
    return true;
}

// The caller must have cleared the destination, because QFile::rename() does not replace an
// existing file. Renaming also uses the backup up, so no second copy stays behind. The text takes
// the destination as %1 and the reason as %2.
bool restoreDestination(UpdateOperation *operation, const QString &destination, const QString &notRestoredText)
{
    // No value means that nothing stood at the destination before, so there is nothing to restore
    // and undo has succeeded.
    if (!operation->hasValue(destinationBackupKey))
        return true;
    QFile backupFile(operation->value(destinationBackupKey).toString());
    if (!backupFile.rename(destination)) {
        operation->setError(UpdateOperation::OperationFailedError,
                            notRestoredText.arg(destination, backupFile.errorString()));
        return false;
    }
    return true;
}

// Backups that live only as long as the operation stay out of the stored form.
QDomDocument withoutValue(QDomDocument doc, const QString &name)
{
    // QDom objects are handles to shared nodes: a change made through root or values shows in doc
    // as well.
    QDomElement root = doc.documentElement();
    QDomElement values = root.firstChildElement(QLatin1String("values"));
    for (QDomElement value = values.firstChildElement(QLatin1String("value")); !value.isNull();
         value = value.nextSiblingElement(QLatin1String("value"))) {
        if (value.attribute(QLatin1String("name")) == name) {
            // The loop has to end here, as a removed node no longer leads to its next sibling.
            values.removeChild(value);
            break;
        }
    }
    // When that was the last value, the emptied element is dropped too.
    if (!values.isNull() && values.firstChildElement().isNull())
        root.removeChild(values);
    return doc;
}

// Callers must have checked the argument count, since at(0) needs a non-empty list.
void backupFileContent(UpdateOperation *operation)
{
    const QString file = operation->arguments().at(0);
    // The value stays unset for a missing file, which tells undoFileEdit() that any file found
    // later was created by the operation and may be deleted.
    if (!QFile::exists(file))
        return;

    QString errorString;
    QString backup = backupFileName(file, &errorString);
    const bool named = !backup.isEmpty();
    // Recorded even when no copy could be made: undo then finds the backup missing and keeps
    // the file, instead of deleting it as one that the operation created.
    if (!named)
        backup = file + QLatin1String(".XXXXXX");
    operation->setValue(fileBackupKey, backup);

    QFile original(file);
    if (named && original.copy(backup))
        return;
    // Reached when no name could be made as well as when the copy failed; named selects the reason
    // from the step that went wrong.
    operation->setError(UpdateOperation::OperationFailedError, tr("Cannot backup file %1: %2")
                        .arg(file, named ? original.errorString() : errorString));
}

// Opens the file; when that fails, replaces it by a fresh copy of itself and tries once more.
bool openWithFreshCopy(UpdateOperation *operation, QFile *file, QIODevice::OpenMode mode,
                       QString *errorString)
{
    if (file->open(mode))
        return true;
    *errorString = file->errorString();

    const QString path = file->fileName();
    QFile moved(path);
    // If the file cannot even be moved, nothing has changed on disk and errorString still holds
    // the reason from the first attempt to open it.
    if (!moved.rename(backupFileName(path)))
        return false;
    // After rename(), moved stands for the file under its new name, so this copies the content
    // back to the original path.
    if (!moved.copy(path)) {
        *errorString = moved.errorString();
        // Puts the original back in place, so that a failed copy does not leave the path empty.
        moved.rename(path);
        return false;
    }
    const bool opened = file->open(mode);
    if (!opened)
        *errorString = file->errorString();
    // The original is superfluous whether or not the second attempt succeeded, because its copy
    // now stands at the path.
    operation->deleteFileNowOrLater(moved.fileName());
    return opened;
}

// Handles three cases. Without a recorded backup, the file was created by the operation and is
// deleted. With a backup on disk, the edited file is deleted and the backup renamed to its place.
// With a backup that is recorded but missing, undo fails and keeps the file. Only arguments and
// values are read, so this also works on an operation loaded from XML.
bool undoFileEdit(UpdateOperation *operation, const QString &notRemovedText, const QString &notRestoredText)
{
    const QString file = operation->arguments().value(0);
    const QString backup = operation->value(fileBackupKey).toString();
    // Must come before the deletion: with the backup gone, the edited file is the only copy left.
    if (!backup.isEmpty() && !QFile::exists(backup)) {
        operation->setError(UpdateOperation::OperationFailedError, tr("Cannot find backup file for %1.").arg(file));
        return false;
    }
    if (!operation->deleteFileNowOrLater(file)) {
        operation->setError(UpdateOperation::OperationFailedError, notRemovedText.arg(file));
        return false;
    }
    // The path is free by now, as the rename needs it to be.
    if (!backup.isEmpty()) {
        QFile backupFile(backup);
        if (!backupFile.rename(file)) {
            operation->setError(UpdateOperation::OperationFailedError,
                                notRestoredText.arg(file, backupFile.errorString()));
            return false;
        }
    }
    return true;
}

// Without force only folders go: a tree that still holds files keeps them and their folders.
bool removeDirectory(const QString &path, QString *errorString, bool force)
{
    // Hidden and system entries are listed too, because a single one overlooked would make rmdir()
    // fail. Example without force: if a holds the empty folder b and the folder c with x.txt, then
    // b goes, c and a stay, and the result is false.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // A link to a folder counts as a file, so the removal never descends into a tree outside
        // this one.
        if (entry.isDir() && !entry.isSymLink()) {
            // The result can be ignored: a subfolder that stays makes the rmdir() below fail, and
            // that decides the outcome.
            removeDirectory(entry.filePath(), errorString, force);
        } else if (force) {
            if (!QFile(entry.filePath()).remove())
                return false;
        }
    }
    // Has to precede rmdir(), which takes only an empty folder.
    Pakwright::removeSystemGeneratedFiles(path);

    // Successful calls do not reset errno, so an old code would otherwise be taken for a failure
    // of this rmdir().
    errno = 0;
    const bool removed = QDir().rmdir(path);
    if (errno != 0)
        *errorString = Pakwright::errnoToQString(errno);
    return removed;
}

} // namespace

// Copy

CopyOperation::CopyOperation()
{
    // Matches the name registered in the factory, through which a stored operation finds its class
    // again.
    setName(QLatin1String("Copy"));
}

// The file moved aside is needed only while this object can still be undone, so it is given up
// together with the object.
CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(destinationBackupKey).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QString destination = lastArgument(this);
    // A folder as destination receives the file under its source name: /tmp/a.txt copied to the
    // existing folder /opt/app gives /opt/app/a.txt. The disk is asked on each call, so the answer
    // depends on what exists at that moment.
    if (QFileInfo(destination).isDir())
        return QDir(destination).filePath(QFileInfo(sourcePath()).fileName());
    return destination;
}

void CopyOperation::backup()
{
    // With a wrong count nothing is touched here; performOperation() then reports the error.
    if (arguments().count() == 2)
        moveDestinationAside(this, destinationPath());
}

bool CopyOperation::performOperation()
{
    if (!hasArgumentCount(this, 2))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();
    // Checked before copyOver(), which removes the destination first: a missing source must not
    // cost the file that is there.
    if (!QFile::exists(source)) {
        setError(OperationFailedError, tr("Could not copy a non-existent file: %1").arg(source));
        return false;
    }
    return copyOver(this, source, destination);
}

bool CopyOperation::undoOperation()
{
    const QString source = sourcePath();
    QString destination = destinationPath();
    if (QFileInfo(destination).isDir())
        destination += QLatin1Char('/') + QFileInfo(source).fileName();

    QFile destinationFile(destination);
    // A copy that has already disappeared is no error. One that is still there must go before the
    // backup can take its path.
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(OperationFailedError, tr("Could not delete file %1: %2")
                 .arg(destination, destinationFile.errorString()));
        return false;
    }
    return restoreDestination(this, destination, tr("Could not restore backup file into %1: %2"));
}

bool CopyOperation::testOperation()
{
    return true;
}

// Gives a fresh operation of the same class; arguments and values are not carried over, and the
// caller has to delete it.
CopyOperation *CopyOperation::clone() const
{
    return new CopyOperation;
}

// The destructor gives the backup up, so a stored path would point to nothing. An operation loaded
// again removes its copy on undo but brings no earlier file back.
QDomDocument CopyOperation::toXml() const
{
    return withoutValue(UpdateOperation::toXml(), destinationBackupKey);
}

// Move

class MoveOperationPrivate
{
public:
    // Perform copied the file but could not take the source away: nothing to copy back.
    bool sourceKept = false;
};

MoveOperation::MoveOperation()
    : d(new MoveOperationPrivate)
{
    setName(QLatin1String("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(destinationBackupKey).toString());
}

void MoveOperation::backup()
{
    // Takes the destination as given; unlike CopyOperation, it does not add the source name to a
    // folder.
    if (arguments().count() == 2)
        moveDestinationAside(this, lastArgument(this));
}

bool MoveOperation::performOperation()
{
    if (!hasArgumentCount(this, 2))
        return false;

    // Cleared on each run, so that a failure of an earlier attempt does not mislead undo.
    d->sourceKept = false;
    const QString source = arguments().at(0);
    const QString destination = arguments().at(1);
    // The source is deleted only after the copy is complete, so a failed copy leaves it untouched.
    if (!copyOver(this, source, destination))
        return false;
    QString errorString;
    if (!deleteFileNowOrLater(source, &errorString)) {
        d->sourceKept = true;
        setError(OperationFailedError, errorString);
        return false;
    }
    return true;
}

bool MoveOperation::undoOperation()
{
    const QString source = arguments().value(0);
    const QString destination = lastArgument(this);
    // With the source still in place the copy back must be skipped, because QFile::copy() would
    // refuse the existing file. The flag is not stored: a loaded operation assumes that the source
    // is gone.
    if (!d->sourceKept) {
        QFile destinationFile(destination);
        if (!destinationFile.copy(source)) {
            setError(OperationFailedError, tr("Cannot copy %1 to %2: %3")
                     .arg(destination, source, destinationFile.errorString()));
            return false;
        }
    }
    // Comes after the copy back, since until then the destination may be the only copy, and before
    // the restore, which needs the path free.
    if (!deleteFileNowOrLater(destination)) {
        setError(OperationFailedError, tr("Cannot remove file %1.").arg(destination));
        return false;
    }
    return restoreDestination(this, destination, tr("Cannot restore backup file for %1: %2"));
}

bool MoveOperation::testOperation()
{
    return true;
}

MoveOperation *MoveOperation::clone() const
{
    return new MoveOperation;
}

QDomDocument MoveOperation::toXml() const
{
    return withoutValue(UpdateOperation::toXml(), destinationBackupKey);
}

// Delete

class DeleteOperationPrivate
{
public:
    // Perform could neither remove the file nor move it away: it is still in place.
    bool fileKept = false;
};

DeleteOperation::DeleteOperation()
    : d(new DeleteOperationPrivate)
{
    setName(QLatin1String("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(deleteBackupKey).toString());
}

void DeleteOperation::backup()
{
    if (arguments().count() != 1)
        return;
    const QString file = arguments().at(0);
    // Without a file no value is set, and undoOperation() then has nothing to do.
    if (!QFile::exists(file))
        return;

    // Copies instead of renaming, because taking the file away is left to performOperation().
    const QString backup = backupFileName(file);
    setValue(deleteBackupKey, backup);
    QFile original(file);
    if (!original.copy(backup))
        setError(OperationFailedError, tr("Cannot create backup of %1: %2").arg(file, original.errorString()));
}

bool DeleteOperation::performOperation()
{
    if (!hasArgumentCount(this, 1))
        return false;

    d->fileKept = false;
    QString errorString;
    if (!deleteFileNowOrLater(arguments().at(0), &errorString)) {
        d->fileKept = true;
        setError(OperationFailedError, errorString);
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    // Also true for an operation loaded from XML, as toXml() drops the value: undo then succeeds
    // without bringing the file back.
    if (!hasValue(deleteBackupKey))
        return true;

    const QString file = arguments().value(0);
    const QString backup = value(deleteBackupKey).toString();
    // A file that was never removed needs no restoring, and the copy would fail on it; only the
    // backup is cleared away below.
    if (!d->fileKept) {
        QFile backupFile(backup);
        if (!backupFile.copy(file)) {
            setError(OperationFailedError, tr("Cannot restore backup file for %1: %2")
                     .arg(file, backupFile.errorString()));
            return false;
        }
    }
    QString errorString;
    if (!deleteFileNowOrLater(backup, &errorString)) {
        setError(OperationFailedError, tr("Cannot restore backup file for %1: %2").arg(file, errorString));
        return false;
    }
    return true;
}

bool DeleteOperation::testOperation()
{
    return true;
}

DeleteOperation *DeleteOperation::clone() const
{
    return new DeleteOperation;
}

QDomDocument DeleteOperation::toXml() const
{
    return withoutValue(UpdateOperation::toXml(), deleteBackupKey);
}

// Mkdir

MkdirOperation::MkdirOperation()
{
    setName(QLatin1String("Mkdir"));
}

// Looks for the topmost folder that does not exist yet, since mkpath() will create everything from
// there down. For /opt/app/data with only /opt present, the prefixes /opt and /opt/app are tried
// and /opt/app is recorded, so undo leaves /opt alone.
void MkdirOperation::backup()
{
    if (arguments().count() != 1)
        return;

    QString path = arguments().at(0);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList sections = path.split(QLatin1Char('/'));

    // Remains the root when no prefix is missing, which undoOperation() reads as nothing to
    // remove.
    QString created = QDir::rootPath();
    // Starts with two sections, because the first one of an absolute path is just the empty text
    // before the slash or a drive such as C:. A path of one section starts at one.
    for (int count = qMin(2, sections.count()); count <= sections.count(); ++count) {
        const QString prefix = QStringList(sections.mid(0, count)).join(QLatin1Char('/'));
        if (!QDir(prefix).exists()) {
            created = QFileInfo(prefix).absoluteFilePath();
            break;
        }
    }
    setValue(QLatin1String("createddir"), created);
}

bool MkdirOperation::performOperation()
{
    if (!hasArgumentCount(this, 1))
        return false;

    const QString folder = arguments().at(0);
    // Creates missing parents as well, and succeeds if the folder is already there.
    if (!QDir(QDir::rootPath()).mkpath(folder)) {
        setError(OperationFailedError, tr("Could not create folder %1: Unknown error.").arg(folder));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    QString folder = value(QLatin1String("createddir")).toString();
    // With "uninstall-only" set, or with no folder recorded, the argument itself is removed and
    // the parents created along with it stay.
    if (folder.isEmpty() || value(QLatin1String("uninstall-only")).toBool())
        folder = arguments().value(0);
    // When set, files inside are deleted too; otherwise a folder that still holds files stays and
    // undo fails.
    const bool force = value(QLatin1String("forceremoval")).toBool();

    // A folder that is already gone counts as undone, and the root is never removed.
    if (folder == QDir::rootPath() || !QDir(folder).exists())
        return true;

    QString reason;
    errno = 0;
    if (!removeDirectory(folder, &reason, force)) {
        // The reason is empty when a forced file removal failed before any rmdir(), so errno has
        // to supply the text.
        setError(OperationFailedError, tr("Cannot remove directory %1: %2")
                 .arg(folder, reason.isEmpty() ? Pakwright::errnoToQString(errno) : reason));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

MkdirOperation *MkdirOperation::clone() const
{
    return new MkdirOperation;
}

// Rmdir

RmdirOperation::RmdirOperation()
{
    setName(QLatin1String("Rmdir"));
    // Set from the start, so that undo without a preceding perform does not create a folder.
    setValue(QLatin1String("removed"), false);
}

// Nothing needs saving: rmdir() removes only empty folders, so the path is enough to make the
// folder again.
void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!hasArgumentCount(this, 1))
        return false;

    const QString folder = arguments().at(0);
    if (!QDir(folder).exists()) {
        setError(OperationFailedError, tr("Could not remove folder %1: The folder does not exist.").arg(folder));
        return false;
    }
    errno = 0;
    const bool removed = QDir().rmdir(folder);
    // Recorded for both outcomes, ahead of the error return, because undoOperation() relies on it
    // alone.
    setValue(QLatin1String("removed"), removed);
    if (!removed) {
        setError(OperationFailedError, tr("Could not remove folder %1: %2")
                 .arg(folder, Pakwright::errnoToQString(errno)));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(QLatin1String("removed")).toBool())
        return true;

    // Split into parent and last name, as mkdir() creates a single level: /opt/app/logs becomes
    // logs within /opt/app, and /opt/app must exist.
    const QFileInfo folder(arguments().value(0));
    errno = 0;
    if (!QDir(folder.path()).mkdir(folder.fileName())) {
        setError(OperationFailedError, tr("Cannot recreate directory %1: %2")
                 .arg(folder.fileName(), Pakwright::errnoToQString(errno)));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

RmdirOperation *RmdirOperation::clone() const
{
    return new RmdirOperation;
}

// AppendFile

AppendFileOperation::AppendFileOperation()
{
    setName(QLatin1String("AppendFile"));
}

// This backup outlives the object: no destructor removes it and its path stays in the XML, so a
// later run can restore the file.
void AppendFileOperation::backup()
{
    if (arguments().count() == 2)
        backupFileContent(this);
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    const QString fileName = arguments().at(0);
    QFile file(fileName);
    QString errorString;
    // Append mode creates a missing file, which is the case where undo finds no backup and deletes
    // the file.
    if (!openWithFreshCopy(this, &file, QIODevice::WriteOnly | QIODevice::Append, &errorString)) {
        setError(OperationFailedError, tr("Could not open file '%1' for writing: %2").arg(fileName, errorString));
        return false;
    }
    QTextStream stream(&file);
    stream << arguments().at(1);
    // The stream buffers its text, so a failed write may show only when the buffer is emptied;
    // success is therefore judged here and not after the output above.
    if (!Pakwright::closeAfterWriting(&stream, &file, &errorString)) {
        setError(OperationFailedError, tr("Could not write file %1: %2").arg(fileName, errorString));
        return false;
    }
    return true;
}

bool AppendFileOperation::undoOperation()
{
    return undoFileEdit(this, tr("Could not restore backup file for %1."),
                        tr("Could not restore backup file for %1: %2"));
}

bool AppendFileOperation::testOperation()
{
    return true;
}

AppendFileOperation *AppendFileOperation::clone() const
{
    return new AppendFileOperation;
}

// PrependFile

PrependFileOperation::PrependFileOperation()
{
    setName(QLatin1String("PrependFile"));
}

void PrependFileOperation::backup()
{
    if (arguments().count() == 2)
        backupFileContent(this);
}

bool PrependFileOperation::performOperation()
{
    if (!hasArgumentCount(this, 2))
        return false;

    const QString fileName = arguments().at(0);
    QFile file(fileName);
    // Opening for reading also makes a missing file an error, so in contrast to AppendFile none is
    // created.
    if (!file.open(QIODevice::ReadOnly)) {
        setError(OperationFailedError, tr("Could not open file %1 for reading: %2").arg(fileName, file.errorString()));
        return false;
    }
    // The whole content has to be in memory before the file is opened again, because Truncate
    // empties it.
    const QByteArray content = file.readAll();
    file.close();

    QString errorString;
    if (!openWithFreshCopy(this, &file, QIODevice::WriteOnly | QIODevice::Truncate, &errorString)) {
        setError(OperationFailedError, tr("Could not open file %1 for writing: %2").arg(fileName, errorString));
        return false;
    }
    QTextStream stream(&file);
    stream << arguments().at(1);
    // The stream has its own buffer. Without the flush, the old content written directly to the
    // file could land ahead of the new text: "a" put before "b" has to give "ab", not "ba".
    stream.flush();
    // The old content goes back byte for byte, whatever its encoding.
    file.write(content);
    if (!Pakwright::closeAfterWriting(&stream, &file, &errorString)) {
        setError(OperationFailedError, tr("Could not write file %1: %2").arg(fileName, errorString));
        return false;
    }
    return true;
}

bool PrependFileOperation::undoOperation()
{
    return undoFileEdit(this, tr("Cannot restore backup file for %1."),
                        tr("Cannot restore backup file for %1: %2"));
}

bool PrependFileOperation::testOperation()
{
    return true;
}

PrependFileOperation *PrependFileOperation::clone() const
{
    return new PrependFileOperation;
}

} // namespace WexUpdater

/*
 * Moves icon files from a source tree into an icon folder and can move them back. Perform walks
 * the tree, creates missing folders, saves a file it would overwrite as a backup, then copies the
 * icon and deletes its source. As it goes it stores the lists "files", "backupfiles" and
 * "createddirectories" in the operation's values, and undo works from these lists alone. A failure
 * inside the walk runs undo at once, so a step has to be recorded before the next one can fail.
 */
#include "installiconsoperation.h"

#include "errors.h"
#include "fileutils.h"
#include "packagemanagercore.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

const QLatin1String directoryKey("directory");
const QLatin1String createdDirectoriesKey("createddirectories");
const QLatin1String backupFilesKey("backupfiles");
const QLatin1String filesKey("files");

// The prefix takes the place of the file name's first part: xyz-app.png becomes <prefix>-app.png.
QString prefixedFileName(const QFileInfo &file, const QString &prefix)
{
    // baseName ends at the first dot and completeSuffix starts after it: with prefix acme,
    // xyz-app.64.png becomes acme-app.64.png, and icon.png, which has no dash, becomes acme.png.
    const QString baseName = file.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    return prefix + (dash >= 0 ? baseName.mid(dash) : QString()) + QLatin1Char('.') + file.completeSuffix();
}

} // namespace

namespace Pakwright {

InstallIconsOperation::InstallIconsOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    // The first choice is kept, so a later perform does not switch folders when the environment or
    // permissions have changed.
    if (hasValue(directoryKey))
        return value(directoryKey).toString();

    QStringList candidates;
    const QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // List order is preference: XDG_DATA_DIRS=/usr/local/share:/usr/share puts
    // /usr/local/share/icons first and /usr/share/icons second, while the folders in the home
    // directory come last.
    for (const QString &dataDir : dataDirs)
        candidates.append(QDir(dataDir).filePath(QLatin1String("icons")));
    const QDir home = QDir::home();
    candidates << QLatin1String("/usr/share/pixmaps") << home.absoluteFilePath(QLatin1String(".local/share/icons"))
               << home.absoluteFilePath(QLatin1String(".icons"));

    const QString directory = firstWritableFolder(candidates, QLatin1String("tmpfile"));
    setValue(directoryKey, directory);
    return directory;
}

void InstallIconsOperation::backup()
{
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("1 or 2"), tr(" (Sourcepath, [Vendorprefix])")))
        return false;

    const QString source = arguments().at(0);
    if (source.isEmpty()) {
        setError(InvalidArgumentsError, tr("Invalid Argument: source folder must not be empty."));
        return false;
    }
    const QString vendorPrefix = arguments().value(1);
    const QDir sourceDir(source);
    const QDir targetDir(targetDirectory());
    const PackageManagerCore *const core = value(QLatin1String("installer")).value<PackageManagerCore *>();

    QStringList createdDirectories;
    // This list and the next hold pairs, target and backup here, source and target there, which
    // undo reads two entries at a time.
    QStringList backupFiles;
    QStringList files;

    QDirIterator it(source, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Stopping here reports success and leaves the remaining source files in place; what was
        // moved so far is already recorded for undo. Without a core there is no such check.
        if (core && (core->status() == PackageManagerCore::Failure
                     || core->status() == PackageManagerCore::Canceled)) {
            return true;
        }

        const QFileInfo entry = it.fileInfo();
        QString target = targetDir.absoluteFilePath(sourceDir.relativeFilePath(entry.filePath()));
        emit outputTextChanged(target);

        if (entry.isDir()) {
            if (QDir(target).exists())
                continue;
            // Cleared so that the message does not show an error left by an earlier call.
            errno = 0;
            if (!QDir().mkpath(target)) {
                // The code stays as it is: the operation undoes itself and needs no rollback.
                setErrorString(tr("Could not create folder at %1: %2").arg(target, errnoToQString(errno)));
                return undoAfterFailure();
            }
            // The walk meets a folder before its subfolders, so prepending puts the deepest first,
            // the order in which undo can remove them.
            createdDirectories.prepend(target);
            setValue(createdDirectoriesKey, createdDirectories);
            continue;
        }

        if (!vendorPrefix.isEmpty())
            target = QFileInfo(target).absoluteDir().filePath(prefixedFileName(entry, vendorPrefix));

        if (QFileInfo::exists(target)) {
            QString backupName;
            QFile existing(target);
            try {
                backupName = generateTemporaryFileName(target);
            } catch (const Pakwright::Error &error) {
                setError(OperationFailedError, tr("Could not backup file %1: %2").arg(target, error.message()));
                return undoAfterFailure();
            }
            if (!existing.copy(backupName)) {
                setError(OperationFailedError, tr("Could not backup file %1: %2")
                         .arg(target, existing.errorString()));
                return undoAfterFailure();
            }
            // Recorded before the target is deleted, so undo can restore the file even if the
            // deletion or the copy after it fails.
            backupFiles << target << backupName;
            setValue(backupFilesKey, backupFiles);

            QString reason;
            if (!deleteFileNowOrLater(target, &reason)) {
                setError(OperationFailedError, tr("Failed to overwrite %1: %2").arg(target, reason));
                return undoAfterFailure();
            }
        }

        // QFile::copy refuses an existing target, which is why the old file had to go first.
        QFile sourceFile(entry.filePath());
        if (!sourceFile.copy(target)) {
            setError(OperationFailedError, tr("Failed to copy file %1: %2").arg(target, sourceFile.errorString()));
            return undoAfterFailure();
        }
        deleteFileNowOrLater(entry.filePath());
        files << entry.filePath() << target;
        setValue(filesKey, files);
    }

    removeDirectory(source, true);
    return true;
}

bool InstallIconsOperation::undoAfterFailure()
{
    // Undo sets no error of its own, so the one perform has just set is still there for the
    // caller.
    undoOperation();
    return false;
}

// Returns true even when steps failed: problems are collected and logged, so one stubborn file
// does not keep the rest from being put back.
bool InstallIconsOperation::undoOperation()
{
    QStringList problems;
    QStringList backupFiles = value(backupFilesKey).toStringList();

    const auto restoreBackup = [this, &problems](const QString &target, const QString &backupName) {
        if (QFile::exists(target))
            deleteFileNowOrLater(target);
        // A copy that could not be put back is all that is left of the file: it stays.
        if (!QFile::copy(backupName, target))
            problems << QString::fromLatin1("Could not restore the backup '%1' to '%2'").arg(backupName, target);
        else if (!deleteFileNowOrLater(backupName))
            problems << QString::fromLatin1("Could not remove the backup '%1'").arg(backupName);
    };

    // Last move first: when several sources went to one target, each gets its own bytes back
    // and the target then holds what stood there before that move.
    const QStringList files = value(filesKey).toStringList();
    // Say abc-app.png and then xyz-app.png went to acme-app.png: backup 1 holds what stood there
    // at first, backup 2 the first icon. Undo moves the target to xyz-app.png and restores backup
    // 2, then moves that to abc-app.png and restores backup 1. An empty list starts at -2 and
    // skips the loop.
    for (int i = files.count() - 2; i >= 0; i -= 2) {
        const QString &source = files.at(i);
        const QString &target = files.at(i + 1);
        // A completed perform has removed the source tree, and QFile::copy creates no folders.
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile targetFile(target);
        if (targetFile.exists() && (!targetFile.copy(source) || !targetFile.remove())) {
            problems << QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                        .arg(target, source, targetFile.errorString());
        }
        for (int j = backupFiles.count() - 2; j >= 0; j -= 2) {
            if (backupFiles.at(j) != target)
                continue;
            restoreBackup(target, backupFiles.at(j + 1));
            backupFiles.erase(backupFiles.begin() + j, backupFiles.begin() + j + 2);
            break;
        }
    }
    // Backups still listed were not used up by a recorded move, as when the copy failed after the
    // old file was saved.
    for (int j = backupFiles.count() - 2; j >= 0; j -= 2)
        restoreBackup(backupFiles.at(j), backupFiles.at(j + 1));

    const QStringList createdDirectories = value(createdDirectoriesKey).toStringList();
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        // rmdir takes only empty folders, so one that holds other files stays and is reported.
        if (QDir(directory).exists() && !QDir().rmdir(directory))
            problems << QString::fromLatin1("Could not remove directory '%1'").arg(directory);
    }

    // Undone once: a second undo (the engine's rollback after perform undid itself) must not
    // touch what this one restored.
    for (const QLatin1String &key : { filesKey, backupFilesKey, createdDirectoriesKey }) {
        if (hasValue(key))
            setValue(key, QStringList());
    }

    if (!problems.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Undo of operation '%1' with arguments '%2' had some problems.")
                                .arg(name(), arguments().join(QLatin1String(", ")));
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

InstallIconsOperation *InstallIconsOperation::clone() const
{
    return new InstallIconsOperation;
}

} // namespace Pakwright

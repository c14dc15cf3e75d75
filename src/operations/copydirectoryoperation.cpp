/*
 * Copies a folder tree entry by entry and records the files and links it makes, so that undo can
 * take them away again. performOperation checks the arguments, then walks the source and maps each
 * entry to its destination through two base folders, handling links, folders and files
 * differently. AutoPush gathers the new paths and stores them under the "files" value when
 * performOperation returns, on failure too. undoOperation reads that list and clears it once it
 * has been worked through.
 */
#include "copydirectoryoperation.h"

#include "fileutils.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Pakwright {

namespace {

// CreateLocalRepositoryOperation reads this value from its copy step through a constant of its own
// with the same text, so the two must change together.
const QLatin1String filesKey("files");

// Hands the paths made so far to the operation however perform ends, so that undo finds them.
class AutoPush
{
public:
    explicit AutoPush(CopyDirectoryOperation *operation)
        : m_operation(operation)
    {
    }
    ~AutoPush() { m_operation->setValue(filesKey, m_paths); }

    // Newest first, so that undo removes entries in the reverse order of their creation.
    void prepend(const QString &path) { m_paths.prepend(path); }

private:
    QStringList m_paths;
    CopyDirectoryOperation *m_operation;
};

// The folder a path names with its last component dropped.
QString baseOf(const QString &path)
{
    // A trailing slash counts as an empty last component: "/a/b/" gives "/a/b", while "/a/b" gives
    // "/a". Callers choose with it where a copy lands.
    return QFileInfo(path).absoluteDir().absolutePath();
}

bool isWithin(const QString &path, const QString &folder)
{
    // The slash makes "/a/src" hold "/a/src/x" but not "/a/src2/x"; a root folder already ends in
    // one and must not get a second.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path == folder || path.startsWith(prefix);
}

// A compiled-in resource cannot go through QFile::copy: its fallback writes a temporary file
// that no file-engine handler sees, so the privileged engine would never get the copy.
bool copyResource(const QString &source, const QString &destination, QString *errorString)
{
    QFile in(source);
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        *errorString = QCoreApplication::translate("QFile", "Destination file exists");
        return false;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        *errorString = in.errorString();
        return false;
    }
    QFile out(destination);
    // NewOnly makes the open fail if a file has appeared since the test above, instead of
    // truncating it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *errorString = out.errorString();
        return false;
    }
    bool written = true;
    while (written && !in.atEnd()) {
        const QByteArray block = in.read(4096);
        // An empty block before the end of the input means a read error; it ends the loop as a
        // failure, just as a short write does.
        written = !block.isEmpty() && out.write(block) == block.size();
    }
    // Writes are buffered, so a full disk may show only when the buffer is flushed.
    written = written && out.flush();
    if (!written) {
        *errorString = out.error() != QFileDevice::NoError ? out.errorString() : in.errorString();
        // The caller lists a path only after success, so undo would never find a partial file left
        // here.
        out.close();
        out.remove();
        return false;
    }
    out.close();
    out.setPermissions(in.permissions());
    return true;
}

bool copyFile(const QString &source, const QString &destination, QString *errorString)
{
    if (source.startsWith(QLatin1Char(':')))
        return copyResource(source, destination, errorString);
    QFile file(source);
    if (file.copy(destination))
        return true;
    *errorString = file.errorString();
    return false;
}

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("CopyDirectory"));
}

void CopyDirectoryOperation::backup()
{
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("2 or 3"), tr(" (<source> <target> [forceOverwrite])")))
        return false;

    const QStringList args = arguments();
    bool overwrite = false;
    if (args.count() == 3) {
        if (args.at(2) != QLatin1String("forceOverwrite")) {
            setError(InvalidArgumentsError,
                     tr("Invalid argument in %0: Third argument needs to be forceOverwrite, if specified")
                     .arg(name()));
            return false;
        }
        overwrite = true;
    }

    const QString source = args.at(0);
    const QString target = args.at(1);
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    if (!sourceInfo.exists() || !sourceInfo.isDir() || !targetInfo.exists() || !targetInfo.isDir()) {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: Directories are invalid: %1 %2")
                 .arg(name(), source, target));
        return false;
    }

    const QString sourceBase = baseOf(source);
    const QString targetBase = baseOf(target);
    // Destinations are built from the path relative to the source's base. With source "/src/data"
    // and target "/opt/app/" the entry "/src/data/x" becomes "/opt/app/data/x"; with source
    // "/src/data/" it becomes "/opt/app/x".
    const QDir sourceBaseDir(sourceBase);
    const QDir targetBaseDir(targetBase);
    // Only links into the copied tree follow it; a link into the source's parent or into a
    // sibling that merely starts with the same text keeps pointing where it did.
    const QString copiedTree = QDir::cleanPath(sourceInfo.absoluteFilePath());

    // Has to exist before the first entry is made, since the returns below rely on its destructor
    // to store the list. The argument errors above leave the stored value untouched.
    AutoPush autoPush(this);
    // The walk lists only what lies in the source, so the folder that receives it comes first.
    const QString root = targetBaseDir.filePath(sourceBaseDir.relativeFilePath(copiedTree));
    if (!QDir().mkpath(root)) {
        setError(OperationFailedError, tr("Could not create %0").arg(root));
        return false;
    }
    // Without FollowSymlinks a linked folder is reported but not entered, which also keeps link
    // cycles from trapping the walk.
    QDirIterator it(sourceInfo.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString destination = targetBaseDir.filePath(sourceBaseDir.relativeFilePath(entry));

        // Links are tested first because isDir() looks through them: a link to a folder would
        // otherwise become a real folder.
        if (info.isSymLink()) {
            const QString linkTarget = info.symLinkTarget();
            // symLinkTarget() is absolute, so relative links turn into absolute ones. When
            // "/src/data" goes to "/opt/app/data", a link to "/src/data/lib" is made to point to
            // "/opt/app/data/lib", and one to "/usr/lib" stays as it is.
            const QString newTarget = isWithin(linkTarget, copiedTree)
                    ? targetBaseDir.filePath(sourceBaseDir.relativeFilePath(linkTarget))
                    : linkTarget;
            // What already stands at the destination is not ours to list for removal.
            QFile link(newTarget);
            if (!link.link(destination)) {
                qWarning().noquote() << QString::fromLatin1("Could not create link %1 to %2: %3")
                                        .arg(destination, newTarget, link.errorString());
                continue;
            }
            autoPush.prepend(destination);
            emit outputTextChanged(destination);
        } else if (info.isDir()) {
            // Succeeds for a folder that is already there. Folders are not listed; undo reaches
            // them through the paths of the files they held.
            if (!QDir().mkpath(destination)) {
                setError(OperationFailedError, tr("Could not create %0").arg(destination));
                return false;
            }
        } else {
            // QFile::copy refuses an existing destination, so the old file has to go first.
            // Without forceOverwrite that refusal ends the operation.
            if (overwrite && QFile::exists(destination) && !deleteFileNowOrLater(destination)) {
                setError(OperationFailedError, tr("Failed to overwrite %1").arg(destination));
                return false;
            }
            QString errorString;
            if (!copyFile(entry, destination, &errorString)) {
                setError(OperationFailedError, tr("Could not copy %0 to %1, error was: %3")
                         .arg(entry, destination, errorString));
                return false;
            }
            autoPush.prepend(destination);
            emit outputTextChanged(destination);
        }
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    const QString targetBase = baseOf(arguments().value(1));
    const QStringList files = value(filesKey).toStringList();
    for (const QString &path : files) {
        const QFileInfo info(path);
        // Gone already (by hand, or by an earlier try of this undo): nothing left to remove.
        if (info.exists() || info.isSymLink()) {
            if (!QFile::remove(path)) {
                setError(InvalidArgumentsError, tr("Could not remove %0").arg(path));
                // The stored list stays whole here; a further try passes over the paths that are
                // already gone.
                return false;
            }
        }
        removeEmptyFoldersBelow(info.absolutePath(), targetBase);
        emit outputTextChanged(path);
    }
    setValue(filesKey, QStringList());
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

CopyDirectoryOperation *CopyDirectoryOperation::clone() const
{
    return new CopyDirectoryOperation;
}

} // namespace Pakwright

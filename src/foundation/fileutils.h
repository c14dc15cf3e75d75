#ifndef PAKWRIGHT_FILEUTILS_H
#define PAKWRIGHT_FILEUTILS_H

#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QTextStream;
QT_END_NAMESPACE

namespace Pakwright {

// Deletes the folders it holds when it is destroyed, unless they were released first.
class TempDirDeleter
{
public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    TempDirDeleter(const TempDirDeleter &) = delete;
    TempDirDeleter &operator=(const TempDirDeleter &) = delete;

    QStringList paths() const;

    void add(const QString &path);
    void add(const QStringList &paths);

    void release(const QString &path);
    void passAndRelease(TempDirDeleter &other, const QString &path);

    void releaseAll();
    void passAndReleaseAll(TempDirDeleter &other);

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> pathSet;
};

void mkdir(const QString &path);
void mkpath(const QString &path);

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);
// Removes the folder and then each parent in turn while it is empty, but only folders that lie
// below boundary: boundary itself and everything above it stay.
void removeEmptyFoldersBelow(const QString &folder, const QString &boundary);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);

QString generateTemporaryFileName(const QString &templ = QString());

// The first of the folders (empty ones skipped, missing ones created) in which a file of the
// given name opens for writing; the probe leaves no file behind. When none passes, the last one
// tried, created if missing.
QString firstWritableFolder(const QStringList &folders, const QString &probeName);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

qint64 fileSize(const QFileInfo &info);
QString errnoToQString(int error);
// Flushes the stream into the file and closes it; false, with the file's error text, when any
// write on the way failed (close() alone would forget an earlier failed write).
bool closeAfterWriting(QTextStream *stream, QFileDevice *file, QString *errorString);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);
// Whether a name from outside (a repository, a stored operation) stays inside the folder it is
// joined to: relative and without a ".." part.
bool isContainedRelativePath(const QString &name);

// The text encoded as the stream would write it (its codec and byte-order-mark setting), so
// that what was read through it can be written back elsewhere.
QByteArray encodedLike(const QTextStream &stream, const QString &text);

// Syncs the folder itself, so that names just made or renamed in it survive a power cut. A
// folder this process may not read is skipped with a debug line.
bool syncFolder(const QString &path, QString *errorString);

// Writes contents to a fresh <fileName>.new (a leftover of that name is removed first), syncs
// it to disk and renames it over fileName, then syncs the folder, so neither a failed write
// nor a power cut leaves a truncated or empty file. The old file's mode stays. Everything goes
// through the file engine that Qt picks for the names, so it works through the privileged
// server as well.
bool replaceFileContents(const QString &fileName, const QByteArray &contents,
                         QString *errorString);

// Renames fileName over target, replacing an existing target at once, the way
// replaceFileContents does: through the file engine Qt picks for the names, syncing the folder.
bool renameFileOver(const QString &fileName, const QString &target, QString *errorString);

enum class RewriteResult {
    Rewritten,
    NotOpened, // the file cannot be opened for writing; it is unchanged
    NotWritten // writing failed; the file is unchanged unless it was written in place
};

// Replaces the contents of an existing file the way replaceFileContents does, but through a
// fresh name beside it (a package may ship <file>.new), opened only if it does not exist yet.
// A link is edited at its target and stays a link. Where the folder takes no new file or
// would not let it replace the file (someone else's file in a sticky folder), the file is
// written in place. The rewritten file is a new one: hard links to it part, and it
// belongs to the writer.
RewriteResult rewriteFile(const QString &fileName, const QByteArray &contents,
                          QString *errorString);

} // namespace Pakwright

#endif // PAKWRIGHT_FILEUTILS_H

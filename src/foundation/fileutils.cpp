/*
 * Removes, copies and moves folder trees, finds temporary names and writable folders, and replaces
 * the contents of files on a POSIX system. Replacing means writing a second file beside the
 * target, syncing it and renaming it over the target; rewriteFile() writes in place where the
 * folder does not permit that. The tree functions report failure by throwing Error, the replacing
 * ones by their result and an error string. TempDirDeleter holds a set of folders and removes
 * those still in it when it is destroyed.
 */
#include "fileutils.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

#include <memory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakwright {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Pakwright", text);
}

// Runs removeDirectory() outside the calling thread. An exception must not leave run(), so an
// Error is kept as text, which the starter reads once the thread has ended.
class RemoveDirectoryThread : public QThread
{
public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : path(path)
        , ignoreErrors(ignoreErrors)
    {
        setObjectName(QLatin1String("RemoveDirectory"));
    }

    QString path;
    bool ignoreErrors;
    QString errorText;

protected:
    void run() override
    {
        try {
            removeDirectory(path, ignoreErrors);
        } catch (const Error &e) {
            errorText = e.message();
        }
    }
};

// Throwing ends the caller's loop at the first failure; with ignoreErrors the failure is logged
// and the loop goes on to the next entry.
void failOrWarn(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qWarning().noquote() << message;
}

// Folders entered so far on the way down; a link that leads back to one of them would
// otherwise make the walk recurse without end.
void copyContents(const QString &sourceDir, const QString &targetDir, QStringList *visiting)
{
    // Resolving links makes a folder compare equal by whatever path it was reached. If /a/b/up
    // links to /a, the walk enters /a and /a/b, then finds that up resolves to /a, which is
    // already listed, and throws.
    const QString canonical = QFileInfo(sourceDir).canonicalFilePath();
    if (visiting->contains(canonical)) {
        throw Error(tr("Could not copy folder %1: it leads back into a folder that is already "
                       "being copied.").arg(QDir::toNativeSeparators(sourceDir)));
    }
    visiting->append(canonical);

    if (!QDir().mkpath(targetDir))
        throw Error(tr("Could not create folder %1").arg(targetDir));

    QDirIterator it(sourceDir, QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = QDir(targetDir).absoluteFilePath(info.fileName());
        // isDir() follows links, so a link to a folder arrives as a real folder with the contents
        // of the one it points to.
        if (info.isDir()) {
            copyContents(info.filePath(), target, visiting);
            continue;
        }
        QFile file(info.filePath());
        // QFile::copy() does not overwrite, so a file that already exists at the target ends the
        // copy with an error.
        if (!file.copy(target)) {
            throw Error(tr("Could not copy file from %1 to %2: %3").arg(info.filePath(), target,
                                                                         file.errorString()));
        }
    }
    // Dropping the folder on the way up means that only folders above the current one are refused:
    // two links side by side to the same folder are both copied.
    visiting->removeLast();
}

// Writes all of contents to the open engine, gives it the mode of modeFrom when that file
// exists, and syncs and closes it; a failed sync counts as a failed write.
bool writeAndSync(QAbstractFileEngine *engine, const QByteArray &contents, const QString &modeFrom,
                  QString *errorString)
{
    // The engine's own message comes first, and errno fills in when there is none. That is why
    // errno is cleared before each write: an older error would otherwise be reported.
    const auto failed = [engine, errorString] {
        *errorString = engine->errorString();
        if (errorString->isEmpty())
            *errorString = errnoToQString(errno);
        return false;
    };
    // The mode is set before the first byte is written, so the contents do not spend time under
    // the mode the file was created with.
    if (!modeFrom.isEmpty() && QFile::exists(modeFrom)
            && !engine->setPermissions(uint(QFile::permissions(modeFrom)))) {
        return failed();
    }
    qint64 written = 0;
    // The engine may take fewer bytes than offered, so the rest is offered again. Empty contents
    // skip the loop and still get synced.
    while (written < contents.size()) {
        errno = 0;
        const qint64 count = engine->write(contents.constData() + written,
                                           contents.size() - written);
        if (count <= 0)
            return failed();
        written += count;
    }
    // The order matters: flushing hands buffered data to the system, syncing brings it to the
    // disk, and both need the file still open.
    if (!engine->flush() || !engine->syncToDisk() || !engine->close())
        return failed();
    return true;
}

// An existing target is replaced at once, never first removed; the folder is synced
// afterwards so that the new name survives a power cut. Only a local engine leaves that to
// this process: the privileged server syncs the folders it renames in itself.
bool renameEngineOver(QAbstractFileEngine *engine, const QString &target, bool *renamed,
                      QString *errorString)
{
    *renamed = engine->renameOverwrite(target);
    if (!*renamed) {
        *errorString = engine->errorString();
        return false;
    }
    if (!dynamic_cast<QFSFileEngine *>(engine))
        return true;
    // If this sync fails, the function returns false while *renamed stays true: the file already
    // bears the target's name, and ReplacementFile must not clean it up.
    return syncFolder(QFileInfo(target).absolutePath(), errorString);
}

// A file written beside the one it replaces; it is removed again unless it was renamed over
// that one.
class ReplacementFile
{
public:
    explicit ReplacementFile(const QString &fileName)
        : engine(QAbstractFileEngine::create(fileName))
    {
    }

    ~ReplacementFile()
    {
        // A file that could not be opened may belong to someone else, so it is left alone; after a
        // rename there is nothing left to remove.
        if (opened && !renamed) {
            engine->close();
            engine->remove();
        }
    }

    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    bool open(QIODevice::OpenMode mode, QString *errorString)
    {
        // Unbuffered hands the data on at once, so a full disk shows up in write() rather than
        // later.
        opened = engine->open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (!opened)
            *errorString = engine->errorString();
        return opened;
    }

    bool write(const QByteArray &contents, const QString &modeFrom, QString *errorString)
    {
        return writeAndSync(engine.get(), contents, modeFrom, errorString);
    }

    // Where a leftover of an earlier run holds the name (even a link planted there), it goes
    // first: the file is then made anew and nothing is written through what was there.
    bool openNew(QString *errorString)
    {
        // The result is not needed: if nothing was there the call merely fails, and if an entry
        // could not be removed, NewOnly makes the open below fail.
        engine->remove();
        return open(QIODevice::NewOnly, errorString);
    }

    bool renameOver(const QString &target, QString *errorString)
    {
        return renameEngineOver(engine.get(), target, &renamed, errorString);
    }

private:
    const std::unique_ptr<QAbstractFileEngine> engine;
    bool opened = false;
    bool renamed = false;
};

// Whether a new file can be made in the folder and renamed over the file there. In a sticky
// folder only the owner of the file or of the folder may replace it, whoever may write it.
bool mayReplaceIn(const QString &folder, const QString &file)
{
    // Making the new file and renaming it both change the folder, so write access to the folder
    // decides, not the mode of the file.
    if (!QFileInfo(folder).isWritable())
        return false;
    struct stat folderStatus = {};
    if (::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0
            || !(folderStatus.st_mode & S_ISVTX)) {
        return true;
    }
    const uid_t self = ::geteuid();
    struct stat fileStatus = {};
    // Root and the folder's owner pass without a look at the file. For other users a file that
    // cannot be examined counts as not replaceable, which sends rewriteFile() to its in-place
    // branch.
    return self == 0 || folderStatus.st_uid == self
            || (::stat(QFile::encodeName(file).constData(), &fileStatus) == 0
                && fileStatus.st_uid == self);
}

} // namespace

TempDirDeleter::TempDirDeleter(const QString &path)
{
    pathSet.insert(path);
}

TempDirDeleter::TempDirDeleter(const QStringList &paths)
{
    add(paths);
}

TempDirDeleter::~TempDirDeleter()
{
    // A destructor must not throw; releaseAndDelete() catches and logs whatever a removal raises.
    releaseAndDeleteAll();
}

QStringList TempDirDeleter::paths() const
{
    return pathSet.values();
}

void TempDirDeleter::add(const QString &path)
{
    pathSet.insert(path);
}

void TempDirDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        pathSet.insert(path);
}

void TempDirDeleter::release(const QString &path)
{
    // Only forgets the path; the folder stays on disk and its removal is up to the caller.
    pathSet.remove(path);
}

void TempDirDeleter::passAndRelease(TempDirDeleter &other, const QString &path)
{
    // The path reaches other even when this object did not hold it.
    other.add(path);
    release(path);
}

void TempDirDeleter::releaseAll()
{
    pathSet.clear();
}

void TempDirDeleter::passAndReleaseAll(TempDirDeleter &other)
{
    other.pathSet = pathSet;
    releaseAll();
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    if (!pathSet.contains(path))
        return;
    // Taken out before the removal, so a folder that cannot be removed is logged once and not
    // tried again by the destructor.
    pathSet.remove(path);
    try {
        removeDirectory(path);
    } catch (const Error &e) {
        qCritical() << Q_FUNC_INFO << "Exception caught:" << e.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // releaseAndDelete() changes pathSet, so the loop runs over a copy.
    const QSet<QString> paths = pathSet;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

void mkdir(const QString &path)
{
    // Cleared so that the message cannot show an error left by an earlier call.
    errno = 0;
    // Makes one level only: a missing parent or an existing folder is an error here, while
    // mkpath() below accepts both.
    if (!QDir().mkdir(QFileInfo(path).absoluteFilePath()))
        throw Error(tr("Could not create folder %1: %2").arg(path, errnoToQString(errno)));
}

void mkpath(const QString &path)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absoluteFilePath()))
        throw Error(tr("Could not create folder %1: %2").arg(path, errnoToQString(errno)));
}

void removeFiles(const QString &path, bool ignoreErrors)
{
    // System entries included: Qt counts dangling links, FIFOs and sockets as such, and
    // leaving them would make the folder impossible to remove.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot,
                                                           QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // Real subfolders are left to removeDirectory(). A link to a folder is removed as a link,
        // and what it points to stays.
        if (!entry.isSymLink() && entry.isDir())
            continue;
        QFile file(entry.filePath());
        if (!file.remove()) {
            failOrWarn(tr("Could not remove file %1: %2").arg(entry.filePath(), file.errorString()),
                       ignoreErrors);
        }
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    // QDir takes an empty path for the current folder, whose contents would otherwise be removed.
    if (path.isEmpty())
        return;

    QStringList folders;
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        // The iterator names a folder before those inside it, so prepending puts the deepest
        // first. For /t holding a and a/b the list becomes a/b, a and finally /t, and each one is
        // empty when rmdir() reaches it.
        folders.prepend(folder);
        removeFiles(folder, ignoreErrors);
    }
    folders.append(path);
    removeFiles(path, ignoreErrors);

    for (const QString &folder : qAsConst(folders)) {
        // A folder that has vanished meanwhile, or a path that never existed, counts as removed.
        if (!QFileInfo::exists(folder))
            continue;
        errno = 0;
        if (!QDir().rmdir(folder)) {
            failOrWarn(tr("Could not remove folder %1: %2").arg(folder, errnoToQString(errno)),
                       ignoreErrors);
        }
    }
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    // The local loop keeps delivering the calling thread's events while the removal runs, so other
    // code of this thread can run before the function returns.
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start(QThread::currentThread()->priority());
    // finished() reaches the loop queued, so it is not lost when the thread ends first.
    loop.exec();
    thread.wait();
    // Read after wait(), when the worker can no longer write to it.
    if (!thread.errorText.isEmpty())
        throw Error(thread.errorText);
}

void removeSystemGeneratedFiles(const QString &path)
{
    Q_UNUSED(path)
}

void removeEmptyFoldersBelow(const QString &folder, const QString &boundary)
{
    QString base = QDir::cleanPath(boundary);
    // The slash keeps /opt/app2 from counting as a folder below /opt/app.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // For folder /opt/app/x/y and boundary /opt/app this tries /opt/app/x/y, then /opt/app/x, and
    // stops at /opt/app, which lacks the slash of base. The size test does the same for the
    // boundary "/", which keeps its slash.
    for (QString current = QDir::cleanPath(folder);
         current.startsWith(base) && current.size() > base.size();
         current = QFileInfo(current).path()) {
        // rmdir() refuses a folder that still has entries, and the first refusal ends the climb.
        if (!QDir().rmdir(current))
            break;
    }
}

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    QStringList visiting;
    copyContents(sourceDir, targetDir, &visiting);
}

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    if (!QDir().mkpath(targetDir))
        throw Error(tr("Could not create folder %1").arg(targetDir));

    const QFileInfo targetInfo(targetDir);
    QDirIterator it(sourceDir, QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = QDir(targetDir).absoluteFilePath(info.fileName());
        // A link to a folder moves as the link; descending into it would move what it points to.
        if (info.isDir() && !info.isSymLink()) {
            // A target directly inside the source turns up in this listing; moving it would put it
            // into itself.
            if (info == targetInfo)
                continue;
            // Files are moved one by one into a folder made at the target; the emptied source
            // folder stays behind.
            moveDirectoryContents(info.filePath(), target);
            continue;
        }
        QFile file(info.filePath());
        // QFile::rename() fails when the target exists, and falls back to copying and deleting
        // where a plain rename is impossible, such as between file systems.
        if (!file.rename(target)) {
            throw Error(tr("Could not move file from %1 to %2: %3").arg(info.filePath(), target,
                                                                         file.errorString()));
        }
    }
}

QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        // Picks a free name in the system's temporary folder; the file is deleted when the object
        // goes out of scope, and its name remains as the result.
        QTemporaryFile file;
        if (!file.open())
            throw Error(tr("Could not open temporary file: %1").arg(file.errorString()));
        return file.fileName();
    }

    static const QString characters =
            QLatin1String("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += characters.at(int(QRandomGenerator::system()->bounded(quint32(characters.size()))));

    // The three-argument arg() fills all places in one pass, so a "%2" within templ is not
    // replaced. For /etc/a.ini and the suffix aB3xZ the first name is /etc/a.ini.tmp.aB3xZ.1, and
    // the number rises while the name is taken.
    const QString pattern = QLatin1String("%1.tmp.%2.%3");
    int count = 1;
    while (QFileInfo::exists(pattern.arg(templ, suffix, QString::number(count))))
        ++count;

    // Free when this returns, not reserved.
    QFile file(pattern.arg(templ, suffix, QString::number(count)));
    // Creating the file shows that the folder accepts one before its name is handed out.
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(tr("Could not open temporary file for template %1: %2").arg(templ,
                                                                                   file.errorString()));
    }
    file.close();
    file.remove();
    return file.fileName();
}

QString firstWritableFolder(const QStringList &folders, const QString &probeName)
{
    QString chosen;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        // Remembers the last usable candidate as the fallback: for "", /a and /b with neither
        // accepting the probe, /b is returned. A list of empty names gives an empty string.
        chosen = folder;
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            continue;
        QFile probe(QDir(folder).filePath(probeName));
        // A link at the name is an entry too, a dangling one as well: the probe neither makes
        // what a link points to nor removes an entry it did not make.
        const QFileInfo entry(probe.fileName());
        const bool existed = entry.exists() || entry.isSymLink();
        // ReadWrite does not truncate, so an existing file keeps its contents. NewOnly fails if an
        // entry has appeared since the check, so the removal below cannot hit it.
        if (!probe.open(QIODevice::ReadWrite | (existed ? QIODevice::ExistingOnly : QIODevice::NewOnly)))
            continue;
        probe.close();
        if (!existed)
            probe.remove();
        return folder;
    }
    if (!chosen.isEmpty() && !QDir(chosen).exists())
        QDir().mkpath(chosen);
    return chosen;
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.toLocalFile();
    const QString text = url.toString();
    // "resource" has eight letters, so the cut keeps the colon: resource:/a/b becomes :/a/b, the
    // form in which Qt opens its built-in resources.
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8);
    return text;
}

qint64 fileSize(const QFileInfo &info)
{
    // QFileInfo::size() would follow the link. lstat() gives the link's own size, the length of
    // the path it stores: 8 for a link to lib.so.1. A failing call counts as 0.
    if (info.isSymLink()) {
        struct stat status;
        if (::lstat(QFile::encodeName(info.filePath()).constData(), &status) != 0)
            return 0;
        return qint64(status.st_size);
    }
    return info.size();
}

QString errnoToQString(int error)
{
    char buffer[512];
    // This form of strerror_r() may return a pointer to a fixed text and leave buffer unused, so
    // the returned pointer is what gets read.
    const char *message = strerror_r(error, buffer, sizeof(buffer));
    return QString::fromLocal8Bit(message);
}

bool closeAfterWriting(QTextStream *stream, QFileDevice *file, QString *errorString)
{
    stream->flush();
    bool written = stream->status() == QTextStream::Ok && file->error() == QFileDevice::NoError;
    // The message is taken before close(), which resets the error string.
    if (!written)
        *errorString = file->errorString();
    file->close();
    // Closing writes out what the file still buffers and can fail by itself. An earlier failure
    // keeps its own message.
    if (written && file->error() != QFileDevice::NoError) {
        written = false;
        *errorString = file->errorString();
    }
    return written;
}

bool isContainedRelativePath(const QString &name)
{
    // Whole path parts are compared: a/../b is refused, while a..b/c passes. An empty name passes
    // as well.
    return !QDir::isAbsolutePath(name)
            && !name.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    Q_UNUSED(path)
    Q_UNUSED(bundlePath)
    return false;
}

QByteArray encodedLike(const QTextStream &stream, const QString &text)
{
    QByteArray bytes;
    QTextStream out(&bytes, QIODevice::WriteOnly);
    out.setCodec(stream.codec());
    out.setGenerateByteOrderMark(stream.generateByteOrderMark());
    out << text;
    // The stream buffers its text; without the flush, bytes would still lack it when returned.
    out.flush();
    return bytes;
}

bool syncFolder(const QString &path, QString *errorString)
{
    // O_DIRECTORY refuses a path that is not a folder, and O_CLOEXEC keeps the descriptor from
    // programs started meanwhile.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        // A folder that may be written but not read cannot be synced; what was renamed in it
        // stays renamed.
        if (errno == EACCES || errno == EPERM) {
            qDebug().noquote() << "Not syncing folder" << path << ":" << errnoToQString(errno);
            return true;
        }
        *errorString = errnoToQString(errno);
        return false;
    }
    bool synced = ::fsync(descriptor) == 0;
    if (!synced && (errno == EINVAL || errno == ENOTSUP)) {
        // The file system offers no folder sync (FUSE, CIFS, 9p): the rename stands and is as
        // durable as that file system makes it.
        qDebug().noquote() << "Not syncing folder" << path << ":" << errnoToQString(errno);
        synced = true;
    } else if (!synced) {
        *errorString = errnoToQString(errno);
    }
    ::close(descriptor);
    return synced;
}

bool replaceFileContents(const QString &fileName, const QByteArray &contents,
                         QString *errorString)
{
    // Lying beside the target, the file is normally on the same file system, where a rename
    // replaces the target in one step. If a step below fails before the rename, the destructor
    // removes the file.
    ReplacementFile file(fileName + QLatin1String(".new"));
    return file.openNew(errorString)
            && file.write(contents, fileName, errorString)
            && file.renameOver(fileName, errorString);
}

bool renameFileOver(const QString &fileName, const QString &target, QString *errorString)
{
    const std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(fileName));
    bool renamed = false;
    return renameEngineOver(engine.get(), target, &renamed, errorString);
}

RewriteResult rewriteFile(const QString &fileName, const QByteArray &contents,
                          QString *errorString)
{
    const QFileInfo info(fileName);
    // Renaming over a link would replace the link itself, so the file it points to becomes the
    // target and the link stays.
    const QString target = info.isSymLink() ? info.canonicalFilePath() : fileName;

    if (!mayReplaceIn(QFileInfo(target).absolutePath(), target)) {
        const std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(target));
        // Opening empties the file, so a failure during the write below can leave it incomplete;
        // NotWritten reports that. A failed open leaves its contents as they were.
        if (!engine->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly
                          | QIODevice::Unbuffered)) {
            *errorString = engine->errorString();
            return RewriteResult::NotOpened;
        }
        if (!writeAndSync(engine.get(), contents, QString(), errorString))
            return RewriteResult::NotWritten;
        return RewriteResult::Rewritten;
    }

    // The file itself must take writes, as it would when written in place; appending nothing
    // asks that without touching it.
    QFile probe(target);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        *errorString = probe.errorString();
        return RewriteResult::NotOpened;
    }
    probe.close();

    QString temporaryName;
    try {
        // The full target path serves as the template, so the temporary file lands in the target's
        // own folder.
        temporaryName = generateTemporaryFileName(target);
    } catch (const Error &error) {
        *errorString = error.message();
        return RewriteResult::NotOpened;
    }
    ReplacementFile file(temporaryName);
    // The generated name is not reserved. NewOnly fails if someone has taken it since, and unlike
    // openNew() nothing is removed first.
    if (!file.open(QIODevice::NewOnly, errorString))
        return RewriteResult::NotOpened;
    // NotWritten does not prove that the old contents are still there: the rename may have
    // succeeded and just the sync of the folder failed.
    if (!file.write(contents, target, errorString) || !file.renameOver(target, errorString))
        return RewriteResult::NotWritten;
    return RewriteResult::Rewritten;
}

} // namespace Pakwright

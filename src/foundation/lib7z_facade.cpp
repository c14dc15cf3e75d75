/*
 * Reads, extracts and creates archives through free functions that report failure by throwing
 * SevenZipException, and wraps listing and extraction in jobs that turn those exceptions into an
 * error code and text. Each archive function first clears the thread's stored error text, because
 * that text takes precedence over a result code when a message is built. Extraction and creation
 * report to a callback object, a default one if the caller passes none. Extraction sets the
 * callback's target before the pass starts, and folders made for it are undone unless the pass
 * succeeds. Creation writes to a temporary file first and copies it to the caller's device only
 * once complete.
 */
#include "lib7z_facade.h"
#include "lib7z_p.h"

#include "errors.h"
#include "fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <functional>
#include <memory>

namespace Lib7z {

namespace {

thread_local QString t_lastError;

// A call without a callback gets a default one for its duration.
template <typename Callback>
Callback *orDefault(Callback *callback, std::unique_ptr<Callback> *defaultCallback)
{
    if (callback)
        return callback;
    defaultCallback->reset(new Callback);
    return defaultCallback->get();
}

// Runs function so that only SevenZipException can leave it. The first handler rethrows unchanged;
// without it the catch-all would replace a specific message with the generic one naming the
// signature.
template <typename Function>
auto guarded(const char *signature, Function function) -> decltype(function())
{
    try {
        return function();
    } catch (const SevenZipException &) {
        throw;
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)")
                                .arg(QString::fromLatin1(signature)));
    }
}

} // namespace

QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// Text stored by setLastError() wins over the code, so a stale text would hide the real cause;
// that is why the archive functions clear it on entry. Without one, known codes give their names
// and others their decimal value: 5 becomes "Error: 5".
QString errorMessageFrom7zResult(const int &result)
{
    const QString stored = lastError();
    if (!stored.isEmpty())
        return stored;

    switch (result) {
    case E_NOTIMPL:
        return tr("internal code: %1").arg(QLatin1String("E_NOTIMPL"));
    case E_NOINTERFACE:
        return tr("internal code: %1").arg(QLatin1String("E_NOINTERFACE"));
    case E_ABORT:
        return tr("internal code: %1").arg(QLatin1String("E_ABORT"));
    case E_FAIL:
        return tr("internal code: %1").arg(QLatin1String("E_FAIL"));
    case STG_E_INVALIDFUNCTION:
        return tr("internal code: %1").arg(QLatin1String("STG_E_INVALIDFUNCTION"));
    case E_OUTOFMEMORY:
        return tr("not enough memory");
    case E_INVALIDARG:
        return tr("internal code: %1").arg(QLatin1String("E_INVALIDARG"));
    default:
        return tr("Error: %1").arg(result);
    }
}

// Success is exactly S_OK, so a positive code such as 1 throws as well, unlike the usual
// convention that only negative results are failures.
void throwIfFailed(HRESULT result)
{
    if (result != S_OK)
        throw SevenZipException(errorMessageFrom7zResult(result));
}

// -- SevenZipException

SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString())
    , m_message(message)
{
}

// what() returns these bytes as given, while message() decodes them in the local 8-bit encoding.
// The QString constructor instead makes what() UTF-8.
SevenZipException::SevenZipException(const char *message)
    : std::runtime_error(message)
    , m_message(QString::fromLocal8Bit(message))
{
}

// -- File

QVector<File> File::subtreeInPreorder() const
{
    // A node comes before its children: a with children b and d, where b holds c, gives a, b, c,
    // d. The copies keep their own children, so the result repeats the nested data.
    QVector<File> result;
    result.append(*this);
    for (const File &child : children)
        result += child.subtreeInPreorder();
    return result;
}

// Compares field by field, the path deciding first; children and archiveIndex take no part.
// Permissions of -1 are an ordinary value here, not the wildcard they are in operator==.
bool File::operator<(const File &other) const
{
    if (path != other.path)
        return path < other.path;
    if (modificationTime != other.modificationTime)
        return modificationTime < other.modificationTime;
    if (uncompressedSize != other.uncompressedSize)
        return uncompressedSize < other.uncompressedSize;
    if (compressedSize != other.compressedSize)
        return compressedSize < other.compressedSize;
    // With all earlier fields equal, a file sorts before a directory.
    if (isDirectory != other.isDirectory)
        return !isDirectory;
    return int(permissions) < int(other.permissions);
}

// Compares children recursively but leaves out archiveIndex, so entries at different places in an
// archive can be equal. Because -1 matches any permissions, equality is not transitive: 0 equals
// -1 and -1 equals 1, yet 0 differs from 1.
bool File::operator==(const File &other) const
{
    return modificationTime == other.modificationTime
            && path == other.path
            && uncompressedSize == other.uncompressedSize
            && compressedSize == other.compressedSize
            && isDirectory == other.isDirectory
            && children == other.children
            && (permissions == other.permissions || int(permissions) == -1
                || int(other.permissions) == -1);
}

// -- Jobs

class Job::Private
{
public:
    // Zero means no error; hasError() tests just this, not the text.
    int error = 0;
    QString errorString;
};

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

Job::~Job() = default;

void Job::start()
{
    // Returns at once; doStart() runs later in the thread the job lives in, which therefore needs
    // an event loop. The call looks the method up by name, so doStart must remain a slot or
    // invokable.
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

// The QRunnable entry: does the work synchronously on the calling thread, such as a pool thread,
// without needing an event loop.
void Job::run()
{
    doStart();
}

int Job::error() const
{
    return d->error;
}

bool Job::hasError() const
{
    return d->error != 0;
}

QString Job::errorString() const
{
    return d->errorString;
}

// Both doStart() implementations end here after success and failure alike, so a receiver of
// finished() has to ask hasError(). The error must be set before this call.
void Job::emitResult()
{
    emit finished(this);
}

void Job::emitProgress(qint64 completed, qint64 total)
{
    emit progress(completed, total);
}

void Job::setError(int code)
{
    d->error = code;
}

void Job::setErrorString(const QString &error)
{
    d->errorString = error;
}

class ListArchiveJob::Private
{
public:
    // Becomes null when the device is destroyed, which can happen between start() and the queued
    // doStart().
    QPointer<QFileDevice> archive;
    QVector<File> index;
};

ListArchiveJob::ListArchiveJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{
}

ListArchiveJob::~ListArchiveJob() = default;

QFileDevice *ListArchiveJob::archive() const
{
    return d->archive;
}

void ListArchiveJob::setArchive(QFileDevice *archive)
{
    d->archive = archive;
}

QVector<File> ListArchiveJob::index() const
{
    return d->index;
}

// No exception may escape into the event loop or thread pool that calls this, so both handlers
// turn it into the job's error state.
void ListArchiveJob::doStart()
{
    try {
        if (!d->archive)
            throw SevenZipException(tr("Could not list archive: QIODevice already destroyed."));
        d->index = listArchive(d->archive);
    } catch (const SevenZipException &e) {
        setError(1);
        setErrorString(e.message());
    } catch (...) {
        setError(1);
        setErrorString(tr("Unknown exception caught (%1)").arg(tr("Failed")));
    }
    emitResult();
}

namespace {

// Forwards extraction progress to a function. It answers S_OK each time, so reporting progress
// does not stop the extraction.
class ExtractCallbackJobImpl : public ExtractCallback
{
public:
    using ProgressFunction = std::function<void(qint64, qint64)>;

    explicit ExtractCallbackJobImpl(const ProgressFunction &progress)
        : m_progress(progress)
    {
    }

private:
    HRESULT setCompleted(quint64 completed, quint64 total) override
    {
        m_progress(qint64(completed), qint64(total));
        return S_OK;
    }

    ProgressFunction m_progress;
};

} // namespace

class ExtractItemJob::Private
{
public:
    File item;
    QPointer<QFileDevice> archive;
    QString targetDirectory;
    // Not owned, and not tracked like archive: the device has to stay alive until the job has
    // finished.
    QFileDevice *target = nullptr;
    std::unique_ptr<ExtractCallback> callback;
};

ExtractItemJob::ExtractItemJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{
    // Capturing this is tied to the job's lifetime, as the job owns the callback. The signal is
    // emitted on whichever thread makes the progress call.
    d->callback.reset(new ExtractCallbackJobImpl([this](qint64 completed, qint64 total) {
        emitProgress(completed, total);
    }));
}

ExtractItemJob::~ExtractItemJob() = default;

File ExtractItemJob::item() const
{
    return d->item;
}

void ExtractItemJob::setItem(const File &item)
{
    d->item = item;
}

QFileDevice *ExtractItemJob::archive() const
{
    return d->archive;
}

void ExtractItemJob::setArchive(QFileDevice *archive)
{
    d->archive = archive;
}

QString ExtractItemJob::targetDirectory() const
{
    return d->targetDirectory;
}

void ExtractItemJob::setTargetDirectory(const QString &directory)
{
    d->targetDirectory = directory;
    // Drops a device set earlier, since doStart() prefers a device over a directory. The later of
    // setTarget() and setTargetDirectory() thus decides, and setTarget(nullptr) returns to the
    // directory.
    d->target = nullptr;
}

void ExtractItemJob::setTarget(QFileDevice *device)
{
    d->target = device;
}

void ExtractItemJob::doStart()
{
    try {
        if (!d->archive)
            throw SevenZipException(tr("Could not list archive: QIODevice not set or already destroyed."));
        // A target device receives the single item; otherwise an item with a path goes below the
        // target directory. With neither, as in a job whose item was never set, the whole archive
        // is extracted.
        if (d->target)
            extractFileFromArchive(d->archive, d->item, d->target, d->callback.get());
        else if (!d->item.path.isEmpty())
            extractFileFromArchive(d->archive, d->item, d->targetDirectory, d->callback.get());
        else
            extractArchive(d->archive, d->targetDirectory, d->callback.get());
    } catch (const SevenZipException &e) {
        setError(1);
        setErrorString(tr("Error while extracting '%1': %2").arg(d->item.path, e.message()));
    } catch (...) {
        setError(1);
        setErrorString(tr("Unknown exception caught (%1)").arg(tr("Failed")));
    }
    emitResult();
}

// -- Free functions

QString lastError()
{
    return t_lastError;
}

void setLastError(const QString &errorString)
{
    t_lastError = errorString;
}

// Takes the list two at a time: a, 1, b, 2 gives "a = 1, b = 2". A last key without a value is
// dropped, so five elements give two pairs.
QByteArray formatKeyValuePairs(const QList<QVariant> &list)
{
    QStringList pairs;
    for (int i = 0; i + 1 < list.size(); i += 2)
        pairs.append(list.at(i).toString() + QLatin1String(" = ") + list.at(i + 1).toString());
    return pairs.join(QLatin1String(", ")).toLocal8Bit();
}

bool isSupportedArchive(QFileDevice *archive)
{
    setLastError(QString());
    const qint64 position = archive->pos();
    // Probing moves the device; the guard puts the position back on return and on an exception, so
    // the caller can go on reading where it was.
    const auto restore = qScopeGuard([archive, position] { archive->seek(position); });
    return guarded(Q_FUNC_INFO, [archive] { return probe(archive) != Format::Any; });
}

// A file that cannot be opened counts as unsupported and raises no exception.
bool isSupportedArchive(const QString &archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

// Returns a flat list in archive order: children stay empty and compressedSize stays 0. An entry
// without a stored time keeps an invalid modificationTime, which differs from the epoch.
QVector<File> listArchive(QFileDevice *archive)
{
    setLastError(QString());
    return guarded(Q_FUNC_INFO, [archive] {
        const QVector<Item> items = scannedItems(archive);
        QVector<File> files;
        files.reserve(items.size());
        for (const Item &item : items) {
            File file;
            // extractFileFromArchive() finds the entry again by this pair, not by its path. The
            // level is 0 for each entry, and extraction rejects other levels.
            file.archiveIndex = qMakePair(0, item.index);
            file.path = item.path;
            file.isDirectory = item.isDirectory;
            file.permissions = item.permissions;
            if (item.hasTime)
                file.modificationTime = QDateTime::fromSecsSinceEpoch(item.modificationTime);
            file.uncompressedSize = item.size;
            files.append(file);
            // Keeps the calling thread responsive during long listings. Its event handlers can run
            // between two entries, so the caller's state may have changed by the time this
            // returns.
            QCoreApplication::processEvents();
        }
        return files;
    });
}

void extractArchive(QFileDevice *archive, const QString &targetDirectory, ExtractCallback *callback)
{
    setLastError(QString());
    std::unique_ptr<ExtractCallback> defaultCallback;
    callback = orDefault(callback, &defaultCallback);
    callback->setTarget(targetDirectory);

    // absolutePath() leaves out the last part: for /tmp/out the guard covers /tmp, while /tmp/out/
    // with a trailing slash gives /tmp/out.
    DirectoryGuard guard(QFileInfo(targetDirectory).absolutePath());
    guard.tryCreate();
    extractPass(archive, callback->impl(), -1);
    // Reached only when the pass did not throw; otherwise the guard's destructor removes the
    // folder it created.
    guard.release();
}

void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target,
                            ExtractCallback *callback)
{
    setLastError(QString());
    guarded(Q_FUNC_INFO, [&] {
        std::unique_ptr<ExtractCallback> defaultCallback;
        callback = orDefault(callback, &defaultCallback);
        const int count = scannedItems(archive).size();
        const int level = item.archiveIndex.first;
        if (level != 0)
            throw SevenZipException(tr("CArc index %1 out of bounds [0, %2]").arg(level).arg(0));
        const int index = item.archiveIndex.second;
        // With three entries, 0 to 2 are valid and 3 throws "Item index 3 out of bounds [0, 2]".
        // An empty archive rejects each index.
        if (index < 0 || index >= count)
            throw SevenZipException(tr("Item index %1 out of bounds [0, %2]").arg(index).arg(count - 1));
        // Set after the checks, so a rejected item leaves the callback's previous target in place.
        callback->setTarget(target);
        extractPass(archive, callback->impl(), index);
    });
}

void extractFileFromArchive(QFileDevice *archive, const File &item,
                            const QString &targetDirectory, ExtractCallback *callback)
{
    setLastError(QString());
    std::unique_ptr<ExtractCallback> defaultCallback;
    callback = orDefault(callback, &defaultCallback);
    // The item's path may hold folders: a/b.txt below /out makes the guard cover /out/a.
    const QFileInfo info(targetDirectory + QLatin1Char('/') + item.path);
    DirectoryGuard guard(info.absolutePath());
    guard.tryCreate();

    QFile file(info.absoluteFilePath());
    // Opening for writing empties an existing file before the entry is read, so a failed
    // extraction does not keep its old contents.
    if (!file.open(QIODevice::WriteOnly)) {
        throw SevenZipException(tr("Could not create output file for writing: %1")
                                .arg(info.absoluteFilePath()));
    }
    // Hands the open file to the device overload, which does the bounds checks and the pass. The
    // callback is already non-null, so no second default is made.
    extractFileFromArchive(archive, item, &file, callback);
    // Zero means the archive gave no permissions; the file then keeps those it was created with.
    if (item.permissions)
        file.setPermissions(item.permissions);
    guard.release();
    file.close();
}

void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback)
{
    setLastError(QString());
    std::unique_ptr<UpdateCallback> defaultCallback;
    callback = orDefault(callback, &defaultCallback);
    callback->setTarget(archive);

    try {
        // Every source is checked before anything is written.
        QVector<QPair<QString, QString>> sources;
        for (const QString &sourcePath : sourcePaths) {
            if (sourcePath.isEmpty())
                throw SevenZipException(tr("Empty file path"));
            const QString cleaned = QDir::cleanPath(sourcePath);
            // A name that does not survive the round trip through UTF-8, such as one with an
            // unpaired surrogate, would be stored altered, so it is refused.
            if (QString::fromUtf8(cleaned.toUtf8()) != cleaned)
                throw SevenZipException(tr("Could not convert path: %1.").arg(sourcePath));

            // A relative path keeps its whole name; anything else starts at its last part.
            QString name = cleaned;
            // Paths are already cleaned, so docs/a.txt keeps its name and a/../b has become b,
            // while /home/docs and ../docs both start at docs. This keeps absolute prefixes and
            // ".." out of the entry names.
            if (QDir::isAbsolutePath(cleaned)
                    || cleaned.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
                name = QFileInfo(absolutePath(cleaned)).fileName();
            }
            // The current folder has no name of its own; an empty one makes the writer add its
            // contents directly.
            if (name == QLatin1String("."))
                name.clear();
            sources.append(qMakePair(cleaned, name));
        }
        callback->setSourcePaths(sourcePaths);

        QTemporaryFile temporary;
        if (!temporary.open()) {
            throw SevenZipException(QCoreApplication::translate("Pakwright",
                                                                "Could not create temporary file"));
        }
        const QString temporaryName = QDir::toNativeSeparators(temporary.fileName());
        UpdateCallbackImpl *notices = callback->impl();
        throwIfFailed(notices->StartArchive(temporaryName, false));
        {
            // The inner scope destroys the writer before the finishing notices are sent and the
            // temporary file is read back.
            ArchiveWriter writer(&temporary, notices, temporaryName);
            for (const auto &source : qAsConst(sources))
                writer.add(source.first, source.second);
            writer.finish();
        }
        throwIfFailed(notices->FinishArchive());
        throwIfFailed(notices->Finilize());

        // Writing left the position at the end of the file, and the copy has to start at the
        // beginning.
        if (!temporary.seek(0)) {
            throw SevenZipException(tr("Could not create archive %1. %2")
                                    .arg(temporaryName, temporary.errorString()));
        }
        Pakwright::blockingCopy(&temporary, archive, temporary.size());
        // The archive has been copied by now, so a leftover temporary file is worth a warning but
        // not a failure.
        if (!temporary.remove()) {
            qWarning("%s: Could not remove temporary file %s: %s", Q_FUNC_INFO,
                     qPrintable(temporaryName), qPrintable(temporary.errorString()));
        }
    } catch (const SevenZipException &) {
        throw;
    } catch (const Pakwright::Error &error) {
        // Keeps the message but changes the type, so callers need to handle only
        // SevenZipException.
        throw SevenZipException(error.message());
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QString::fromLatin1(Q_FUNC_INFO)));
    }
}

} // namespace Lib7z

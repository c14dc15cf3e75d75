#include "lib7z_p.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

// Where an absolute path lands: its nearest existing ancestor resolved through any links,
// followed by the part that does not exist yet. Empty when that ancestor is a dangling link.
QString resolvedPath(const QString &path)
{
    QString existing = path;
    QString rest;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return QString();
            if (rest.isEmpty())
                return canonical;
            return canonical.endsWith(QLatin1Char('/')) ? canonical + rest
                                                       : canonical + QLatin1Char('/') + rest;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        const QString name = existing.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool isWithin(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (folder == QLatin1String("/") || path == folder)
        return true;
    return path.startsWith(folder + QLatin1Char('/'));
}

// Where one item's data goes: the caller's device, or a file of our own.
struct Output
{
    QPointer<QIODevice> device;
    std::unique_ptr<QFile> file;

    QIODevice *target() const { return file ? file.get() : device.data(); }
    void release() { file.reset(); device.clear(); }
};

} // namespace

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    if (!QDir().rmdir(m_path))
        qWarning().noquote() << QLatin1String("Could not delete directory ") + m_path;
}

QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return QStringList();
    const QFileInfo info(m_path);
    if (info.exists() && info.isDir())
        return QStringList();
    if (info.exists()) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
                "Path exists but is not a folder: %1").arg(m_path));
    }

    QStringList created;
    QString current = m_path;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        created.prepend(QFileInfo(current).absoluteFilePath());
        current = current.left(current.lastIndexOf(QLatin1Char('/')));
    }
    m_created = QDir().mkpath(m_path);
    if (!m_created) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
                "Could not create folder: %1").arg(m_path));
    }
    return created;
}

class ExtractCallbackImpl
{
public:
    explicit ExtractCallbackImpl(ExtractCallback *owner)
        : m_owner(owner)
    {
    }

    HRESULT SetTotal(quint64 total)
    {
        m_total = total;
        m_completed = 0;
        // A living target device wins over the folder.
        m_directoryMode = !m_targetDevice;
        m_absoluteTarget = m_targetDirectory.isEmpty() ? QString() : absolutePath(m_targetDirectory);
        m_resolvedTarget.clear();
        m_safeFolders.clear();
        m_madeFolder.clear();
        return S_OK;
    }

    HRESULT SetCompleted(quint64 completed)
    {
        m_completed = completed;
        if (m_total == 0)
            return S_OK;
        return m_owner->setCompleted(m_completed, m_total);
    }

    // The hooks of one entry, before its output opens. The guard keeps the folder it made
    // until the output is open.
    HRESULT PrepareStream(const Item &item, std::unique_ptr<DirectoryGuard> *guard)
    {
        if (!m_directoryMode)
            return S_OK;
        if (m_targetDirectory.isEmpty())
            return E_FAIL;

        if (!isSafe(item)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Refused to extract %1: its path leads outside of %2.")
                    .arg(item.path, m_targetDirectory));
            return E_FAIL;
        }

        const QFileInfo info(m_absoluteTarget + QLatin1Char('/') + item.path);
        const QString folder = info.absolutePath();
        guard->reset(new DirectoryGuard(folder));
        // Entries come folder by folder: the one just made or found needs no second look.
        const QStringList created = folder == m_madeFolder ? QStringList() : (*guard)->tryCreate();
        m_madeFolder = folder;
        if (item.isDirectory)
            QDir(info.absolutePath()).mkdir(info.fileName());

        for (const QString &folder : created)
            m_owner->setCurrentFile(folder);

        const QString filePath = info.absoluteFilePath();
        if (!item.isDirectory && !m_owner->prepareForFile(filePath)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not prepare file for extraction: %1").arg(filePath));
            return E_FAIL;
        }
        m_owner->setCurrentFile(filePath);

        if (item.isDirectory) {
            (*guard)->release();
            return S_OK;
        }

        if (info.isSymLink() && !QFile::remove(filePath)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not remove already existing symlink. %1").arg(filePath));
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT OpenStream(const Item &item, Output *output, DirectoryGuard *guard)
    {
        if (!m_directoryMode) {
            if (!m_targetDevice || (!m_targetDevice->isOpen() && !m_targetDevice->open(QIODevice::WriteOnly))) {
                setLastError(m_targetDevice ? m_targetDevice->errorString() : QString());
                return E_FAIL;
            }
            output->device = m_targetDevice.data();
            return S_OK;
        }
        if (item.isDirectory)
            return S_OK;

        // Link entries get their file too, so whatever stands in the way shows up here.
        const QString filePath = QFileInfo(m_absoluteTarget + QLatin1Char('/') + item.path).absoluteFilePath();
        std::unique_ptr<QFile> file(new QFile(filePath));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not open file: %1 (%2)").arg(filePath, file->errorString()));
            return E_FAIL;
        }
        output->file = std::move(file);
        guard->release();
        return S_OK;
    }

    // Called once the item's file is closed; in device mode there is nothing left to do.
    HRESULT SetOperationResult(const Item &item)
    {
        m_item = item;
        if (!m_directoryMode)
            return S_OK;

        const QString diskPath = QFileInfo(m_absoluteTarget + QLatin1Char('/') + m_item.path)
                .absoluteFilePath();
        const QByteArray encoded = QFile::encodeName(diskPath);
        if (m_item.isSymLink) {
            if (QFileInfo(diskPath).isSymLink()) {
                setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                        "Could not create symlink at '%1'. Another one is already existing.")
                        .arg(diskPath));
                return E_FAIL;
            }
            QFile::remove(diskPath);
            // The link may stand where a folder was checked before.
            m_safeFolders.clear();
            m_madeFolder.clear();
            if (::symlink(QFile::encodeName(m_item.linkTarget).constData(), encoded.constData()) != 0) {
                setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                        "Could not create symlink at %1. %2")
                        .arg(diskPath, Pakwright::errnoToQString(errno)));
                return E_FAIL;
            }
            return S_OK;
        }

        if (m_item.hasTime && !m_item.isDirectory) {
            struct timespec times[2];
            times[0].tv_sec = time_t(m_item.modificationTime);
            times[0].tv_nsec = 0;
            times[1] = times[0];
            // A file whose time cannot be set keeps the time of its writing.
            ::utimensat(AT_FDCWD, encoded.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (m_item.hasPermissions)
            QFile::setPermissions(diskPath, m_item.permissions);
        return S_OK;
    }

    bool hasTargetDevice() const { return !m_targetDevice.isNull(); }

    ExtractCallback *m_owner;
    QPointer<QFileDevice> m_targetDevice;
    QString m_targetDirectory;

private:
    // Entry paths decide where files land: nothing may end up outside the target, also not
    // through a link an earlier entry made.
    bool isSafe(const Item &item)
    {
        const QString &path = item.path;
        if (path.startsWith(QLatin1Char('/')) || path == QLatin1String("..")
                || path.startsWith(QLatin1String("../")) || path.endsWith(QLatin1String("/.."))
                || path.contains(QLatin1String("/../"))) {
            return false;
        }
        if (m_resolvedTarget.isEmpty())
            m_resolvedTarget = resolvedPath(m_absoluteTarget);

        // A file or link in the way is replaced, so only its folder counts; a folder entry
        // itself is written to (permissions), so it counts as well.
        const QString full = QDir::cleanPath(m_absoluteTarget + QLatin1Char('/') + item.path);
        const int slash = full.lastIndexOf(QLatin1Char('/'));
        const QString checked = item.isDirectory ? full
                                                 : slash > 0 ? full.left(slash) : QStringLiteral("/");
        if (m_safeFolders.contains(checked))
            return true;
        if (!isWithin(resolvedPath(checked), m_resolvedTarget))
            return false;
        // Only a link entry can move a checked folder elsewhere; making one clears the list.
        m_safeFolders.insert(checked);
        return true;
    }

    Item m_item;
    bool m_directoryMode = false;
    quint64 m_total = 0;
    quint64 m_completed = 0;
    QString m_absoluteTarget;
    QString m_resolvedTarget;
    QSet<QString> m_safeFolders;
    // The folder of the last entry prepared, there as a folder since.
    QString m_madeFolder;
};

namespace {

// Writers a pass of independent entries hands the file work to, and how much data may wait
// for each.
constexpr int kWriters = 4;
constexpr qint64 kWriterBacklog = 4 * 1024 * 1024;
// Progress reports a pass makes at most: each one reaches the caller's callback, and an
// archive of small files would report once a file.
constexpr quint64 kProgressSteps = 1000;

// Where one entry goes: its folder guard until the output is open, then the output.
struct Entry
{
    std::unique_ptr<DirectoryGuard> guard;
    Output output;
    bool open = false;
};

// Opens, writes, closes and finishes entries handed to it, in the order they came.
class Writer
{
public:
    Writer(ExtractCallbackImpl *impl, std::mutex *resultLock)
        : m_impl(impl)
        , m_resultLock(resultLock)
        , m_thread(&Writer::run, this)
    {
    }

    // Whatever was not drained is dropped.
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_ending = true;
            m_failed = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void open(const Item *item, std::unique_ptr<DirectoryGuard> guard)
    {
        Task task;
        task.kind = Task::Open;
        task.item = item;
        task.guard = std::move(guard);
        push(std::move(task));
    }

    void write(const Item *item, const QByteArray &batch, int offset, int size)
    {
        Task task;
        task.kind = Task::Write;
        task.item = item;
        task.data = batch;
        task.offset = offset;
        task.size = size;
        push(std::move(task));
    }

    void finish(const Item *item)
    {
        Task task;
        task.kind = Task::Finish;
        task.item = item;
        push(std::move(task));
    }

    // Waits until everything handed over is done; the text of the first failure, if any.
    bool drained(QString *error)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_changed.wait(locker, [this] { return (m_tasks.empty() && !m_busy) || m_failed; });
        *error = m_error;
        return !m_failed;
    }

    bool failed(QString *error)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        *error = m_error;
        return m_failed;
    }

private:
    struct Task
    {
        enum Kind { Open, Write, Finish } kind = Open;
        const Item *item = nullptr;
        // A write's bytes: size of them at offset of a reader's batch.
        QByteArray data;
        int offset = 0;
        int size = 0;
        std::unique_ptr<DirectoryGuard> guard;
    };

    void push(Task task)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_changed.wait(locker, [this] { return m_backlog < kWriterBacklog || m_failed; });
        m_backlog += task.size;
        // The writer waits only for an empty queue.
        const bool waking = m_tasks.empty();
        m_tasks.push_back(std::move(task));
        locker.unlock();
        if (waking)
            m_changed.notify_all();
    }

    void run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> locker(m_mutex);
                m_busy = false;
                m_changed.notify_all();
                m_changed.wait(locker, [this] { return !m_tasks.empty() || m_ending; });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_backlog -= task.size;
                m_busy = !m_failed;
                // After a failure nothing more is written; folders made for entries left
                // unwritten stay, as reported.
                if (m_failed) {
                    if (task.guard)
                        task.guard->release();
                    continue;
                }
            }
            const HRESULT result = perform(&task);
            if (result != S_OK) {
                const QString error = errorMessageFrom7zResult(result);
                std::lock_guard<std::mutex> locker(m_mutex);
                m_failed = true;
                m_error = error;
                m_entries.clear();
            }
        }
    }

    HRESULT perform(Task *task)
    {
        setLastError(QString());
        const Item &item = *task->item;
        if (task->kind == Task::Open) {
            Entry &entry = m_entries[item.index];
            entry.guard = std::move(task->guard);
            return m_impl->OpenStream(item, &entry.output, entry.guard.get());
        }
        Entry &entry = m_entries[item.index];
        if (task->kind == Task::Write) {
            QIODevice *target = entry.output.target();
            if (target && target->write(task->data.constData() + task->offset, task->size)
                    != task->size) {
                setLastError(target->errorString());
                return E_FAIL;
            }
            return S_OK;
        }
        m_entries.erase(item.index);
        std::lock_guard<std::mutex> locker(*m_resultLock);
        return m_impl->SetOperationResult(item);
    }

    ExtractCallbackImpl *m_impl;
    std::mutex *m_resultLock;
    std::map<int, Entry> m_entries;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    qint64 m_backlog = 0;
    bool m_busy = false;
    bool m_ending = false;
    bool m_failed = false;
    QString m_error;
    std::thread m_thread;
};

// The calling thread's half of a pass: the callback's hooks, and the file work either here,
// entry by entry, or for entries that cannot meet on disk, on writers of their own.
class CallbackSink : public EntrySink
{
public:
    CallbackSink(ExtractCallbackImpl *impl, bool independent, quint64 total)
        : m_impl(impl)
        , m_total(total)
        , m_step(total / kProgressSteps)
    {
        for (int i = 0; independent && i < kWriters; ++i)
            m_writers.emplace_back(new Writer(impl, &m_resultLock));
    }

    // Entries prepared ahead of a failure keep the folders reported for them; only the last
    // one prepared goes as a failing entry does.
    ~CallbackSink() override
    {
        for (auto &entry : m_entries) {
            if (entry.first != m_lastPrepared && entry.second.guard)
                entry.second.guard->release();
        }
    }

    CallbackSink(const CallbackSink &) = delete;
    CallbackSink &operator=(const CallbackSink &) = delete;

    void prepare(const Item &item) override
    {
        m_lastPrepared = item.index;
        Entry &entry = m_entries[item.index];
        throwIfFailed(m_impl->PrepareStream(item, &entry.guard));
    }

    void write(const Item &item, const QByteArray &batch, int offset, int size) override
    {
        if (!m_writers.empty()) {
            Writer *writer = writerOf(item);
            if (size > 0) {
                writer->write(&item, batch, offset, size);
                progress(size);
            }
            return;
        }
        Entry &entry = opened(item);
        QIODevice *target = entry.output.target();
        if (!target || size == 0)
            return;
        if (target->write(batch.constData() + offset, size) != size) {
            setLastError(target->errorString());
            throwIfFailed(E_FAIL);
        }
        progress(size);
    }

    void finish(const Item &item) override
    {
        if (!m_writers.empty()) {
            writerOf(item)->finish(&item);
            m_writerOf.erase(item.index);
            return;
        }
        opened(item);
        m_entries.erase(item.index);
        throwIfFailed(m_impl->SetOperationResult(item));
    }

    // Once every entry was handed over: waits for the writers and fails as the first of them did.
    void flush()
    {
        for (const auto &writer : m_writers) {
            QString error;
            if (!writer->drained(&error))
                fail(error);
        }
    }

private:
    [[noreturn]] void fail(const QString &error)
    {
        setLastError(error);
        throw SevenZipException(errorMessageFrom7zResult(E_FAIL));
    }

    void progress(qint64 size)
    {
        m_completed += quint64(size);
        if (m_completed < m_total && m_completed < m_reported + m_step)
            return;
        m_reported = m_completed;
        throwIfFailed(m_impl->SetCompleted(m_completed));
    }

    // The writer of an entry, taking the entry's first data or its end; a writer's failure
    // ends the pass here.
    Writer *writerOf(const Item &item)
    {
        const auto known = m_writerOf.find(item.index);
        if (known != m_writerOf.end())
            return known->second;
        // A folder's entries go to one writer: files made side by side in one folder wait for
        // each other on the folder.
        const QString folder = item.path.left(qMax(0, item.path.lastIndexOf(QLatin1Char('/'))));
        if (m_next < 0 || folder != m_folder) {
            m_next = (m_next + 1) % int(m_writers.size());
            m_folder = folder;
        }
        Writer *writer = m_writers.at(size_t(m_next)).get();
        QString error;
        if (writer->failed(&error))
            fail(error);
        auto entry = m_entries.find(item.index);
        writer->open(&item, std::move(entry->second.guard));
        m_entries.erase(entry);
        m_writerOf.emplace(item.index, writer);
        return writer;
    }

    // An entry's output opens with its first data, or when it ends without any.
    Entry &opened(const Item &item)
    {
        Entry &entry = m_entries[item.index];
        if (entry.open)
            return entry;
        throwIfFailed(m_impl->OpenStream(item, &entry.output, entry.guard.get()));
        entry.open = true;
        // libarchive hands a link's target over with the header; a device gets it as the
        // entry's data.
        if (item.isSymLink && !entry.output.file && entry.output.target()) {
            const QByteArray linkTarget = item.linkTarget.toUtf8();
            write(item, linkTarget, 0, linkTarget.size());
        }
        return entry;
    }

    ExtractCallbackImpl *m_impl;
    std::map<int, Entry> m_entries;
    int m_lastPrepared = -1;
    quint64 m_completed = 0;
    // Progress is reported in steps of a share of the total, and at the total.
    const quint64 m_total;
    const quint64 m_step;
    quint64 m_reported = 0;
    std::mutex m_resultLock;
    std::map<int, Writer *> m_writerOf;
    // The writer of the folder last handed over.
    int m_next = -1;
    QString m_folder;
    // Last, so that the writers end before what they use goes.
    std::vector<std::unique_ptr<Writer>> m_writers;
};

// The items with the paths they land on below the root: a link already in the target can
// make two entry paths one file, or the file of one entry the folder of another.
QVector<Item> landedItems(const QVector<Item> &items, const QString &target)
{
    QHash<QString, QString> resolved;
    QVector<Item> landed = items;
    for (Item &item : landed) {
        const QFileInfo info(target + QLatin1Char('/') + item.path);
        const QString folder = info.absolutePath();
        auto known = resolved.constFind(folder);
        if (known == resolved.constEnd())
            known = resolved.insert(folder, resolvedPath(folder));
        item.path = QDir::cleanPath(known.value() + QLatin1Char('/') + info.fileName()).mid(1);
    }
    return landed;
}

} // namespace

// index -1 extracts every entry.
void extractPass(QFileDevice *archive, ExtractCallbackImpl *impl, int onlyIndex)
{
    const QVector<Item> items = scannedItems(archive);
    const Format format = OpenArchiveInfo::value(archive)->format;

    quint64 total = 0;
    for (const Item &item : items) {
        if (onlyIndex < 0 || item.index == onlyIndex)
            total += item.size;
    }
    throwIfFailed(impl->SetTotal(total));

    // Only whole archives written into a folder go side by side, and only where no two
    // entries meet on disk.
    const bool independent = onlyIndex < 0 && !impl->hasTargetDevice()
            && !entryOrderMatters(landedItems(items, absolutePath(impl->m_targetDirectory)));
    QVector<ReaderRange> ranges;
    if (onlyIndex >= 0)
        ranges.append({ onlyIndex, onlyIndex + 1 });
    else if (!independent)
        ranges.append({ 0, items.size() });
    else
        ranges = readerRanges(archive, format, items);

    CallbackSink sink(impl, independent, total);
    readEntries(archive, format, items, ranges, &sink);
    sink.flush();
}

ExtractCallback::ExtractCallback()
    : m_impl(new ExtractCallbackImpl(this))
{
}

ExtractCallback::~ExtractCallback() = default;

void ExtractCallback::setTarget(QFileDevice *device)
{
    m_impl->m_targetDevice = device;
}

void ExtractCallback::setTarget(const QString &directory)
{
    m_impl->m_targetDirectory = directory;
}

ExtractCallbackImpl *ExtractCallback::impl()
{
    return m_impl.get();
}

const ExtractCallbackImpl *ExtractCallback::impl() const
{
    return m_impl.get();
}

bool ExtractCallback::prepareForFile(const QString &)
{
    return true;
}

void ExtractCallback::setCurrentFile(const QString &)
{
}

HRESULT ExtractCallback::setCompleted(quint64, quint64)
{
    return S_OK;
}

} // namespace Lib7z

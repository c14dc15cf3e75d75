#include "lib7z_p.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <map>
#include <memory>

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
        m_absoluteTarget = m_targetDirectory.isEmpty() ? QString() : absolutePath(m_targetDirectory);
        m_resolvedTarget.clear();
        m_safeFolders.clear();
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
        m_directoryMode = false;
        if (m_targetDevice)
            return S_OK;
        if (m_targetDirectory.isEmpty())
            return E_FAIL;

        m_directoryMode = true;
        if (!isSafe(item)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Refused to extract %1: its path leads outside of %2.")
                    .arg(item.path, m_targetDirectory));
            return E_FAIL;
        }

        const QFileInfo info(m_absoluteTarget + QLatin1Char('/') + item.path);
        guard->reset(new DirectoryGuard(info.absolutePath()));
        const QStringList created = (*guard)->tryCreate();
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
        if (item.path.startsWith(QLatin1Char('/'))
                || item.path.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
            return false;
        }
        if (m_resolvedTarget.isEmpty())
            m_resolvedTarget = resolvedPath(m_absoluteTarget);

        // A file or link in the way is replaced, so only its folder counts; a folder entry
        // itself is written to (permissions), so it counts as well.
        const QString full = QDir::cleanPath(m_absoluteTarget + QLatin1Char('/') + item.path);
        const QString checked = item.isDirectory ? full : QFileInfo(full).absolutePath();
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
};

namespace {

// The calling thread's half of a pass: the callback's hooks and all file work, entry by entry.
class CallbackSink : public EntrySink
{
public:
    explicit CallbackSink(ExtractCallbackImpl *impl)
        : m_impl(impl)
    {
    }

    void prepare(const Item &item) override
    {
        Entry &entry = m_entries[item.index];
        throwIfFailed(m_impl->PrepareStream(item, &entry.guard));
    }

    void write(const Item &item, const char *data, qint64 size) override
    {
        Entry &entry = opened(item);
        QIODevice *target = entry.output.target();
        if (!target || size == 0)
            return;
        if (target->write(data, size) != size) {
            setLastError(target->errorString());
            throwIfFailed(E_FAIL);
        }
        m_completed += quint64(size);
        throwIfFailed(m_impl->SetCompleted(m_completed));
    }

    void finish(const Item &item) override
    {
        opened(item);
        m_entries.erase(item.index);
        throwIfFailed(m_impl->SetOperationResult(item));
    }

private:
    struct Entry
    {
        std::unique_ptr<DirectoryGuard> guard;
        Output output;
        bool open = false;
    };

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
            write(item, linkTarget.constData(), linkTarget.size());
        }
        return entry;
    }

    ExtractCallbackImpl *m_impl;
    std::map<int, Entry> m_entries;
    quint64 m_completed = 0;
};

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

    // Only whole archives written into a folder go side by side.
    QVector<ReaderRange> ranges;
    if (onlyIndex >= 0)
        ranges.append({ onlyIndex, onlyIndex + 1 });
    else if (impl->hasTargetDevice())
        ranges.append({ 0, items.size() });
    else
        ranges = readerRanges(archive, format, items);

    CallbackSink sink(impl);
    readEntries(archive, format, items, ranges, &sink);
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

#include "lib7z_facade.h"

#include "errors.h"
#include "fileio.h"
#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>

#include <functional>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

thread_local QString t_lastError;

constexpr int kBufferSize = 128 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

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

void throwIfFailed(HRESULT result)
{
    if (result != S_OK)
        throw SevenZipException(errorMessageFrom7zResult(result));
}

// libarchive converts entry names through the thread's locale; under LANG=C a non-ASCII name
// fails and link targets come back empty. A UTF-8 character type makes them come through.
class Utf8Locale
{
public:
    Utf8Locale()
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            m_previous = uselocale(utf8);
    }
    ~Utf8Locale()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    locale_t m_previous = locale_t(nullptr);
};

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

// What libarchive 3.6.2 reports for an entry without Unix attributes (0444/0555 when the
// Windows read-only attribute is set); taken as "none stored".
bool isStoredMode(mode_t mode)
{
    const mode_t bits = mode & 07777;
    return bits != 0666 && bits != 0777 && bits != 0444 && bits != 0555;
}

QFile::Permissions permissionsFromMode(mode_t mode)
{
    const int bits = int(mode & 0777);
    return QFile::Permissions(QFlag(((bits & 0700) << 2) | ((bits & 0070) << 1) | (bits & 0007)));
}

// The archive is read through the device; positions are the device's own.
struct DeviceSource
{
    QPointer<QIODevice> device;
    QByteArray buffer = QByteArray(kBufferSize, Qt::Uninitialized);
};

la_ssize_t readDevice(archive *a, void *data, const void **buffer)
{
    auto source = static_cast<DeviceSource *>(data);
    if (!source->device) {
        archive_set_error(a, EIO, "QIODevice already destroyed.");
        return -1;
    }
    const qint64 read = source->device->read(source->buffer.data(), source->buffer.size());
    if (read < 0) {
        archive_set_error(a, EIO, "%s", source->device->errorString().toUtf8().constData());
        return -1;
    }
    *buffer = source->buffer.constData();
    return la_ssize_t(read);
}

la_int64_t seekDevice(archive *a, void *data, la_int64_t offset, int whence)
{
    auto source = static_cast<DeviceSource *>(data);
    if (!source->device) {
        archive_set_error(a, EIO, "QIODevice already destroyed.");
        return ARCHIVE_FATAL;
    }
    QIODevice *device = source->device;
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += device->pos();
    else if (whence == SEEK_END)
        target += device->size();
    if (target < 0 || !device->seek(target)) {
        archive_set_error(a, EIO, "Could not seek to %lld.", static_cast<long long>(target));
        return ARCHIVE_FATAL;
    }
    return target;
}

la_int64_t skipDevice(archive *, void *data, la_int64_t request)
{
    auto source = static_cast<DeviceSource *>(data);
    if (!source->device)
        return 0;
    QIODevice *device = source->device;
    const qint64 start = device->pos();
    const qint64 target = qMin(start + request, device->size());
    if (target <= start || !device->seek(target))
        return 0;
    return target - start;
}

enum class Format { Any, SevenZip, Raw };

// One pass over the archive: a libarchive reader cannot rewind, so every listing or
// extraction opens a new one over the device from its start.
class Reader
{
public:
    explicit Reader(QIODevice *device)
        : m_archive(archive_read_new())
    {
        m_source.device = device;
    }
    ~Reader() { archive_read_free(m_archive); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    archive *handle() const { return m_archive; }

    // Which format was found tells detected().
    int open(Format format)
    {
        if (format != Format::Raw)
            archive_read_support_format_7zip(m_archive);
        if (format != Format::SevenZip) {
            archive_read_support_format_raw(m_archive);
            archive_read_support_filter_xz(m_archive);
            archive_read_support_filter_lzma(m_archive);
        }
        archive_read_set_read_callback(m_archive, readDevice);
        archive_read_set_seek_callback(m_archive, seekDevice);
        archive_read_set_skip_callback(m_archive, skipDevice);
        archive_read_set_callback_data(m_archive, &m_source);
        if (!m_source.device || !m_source.device->seek(0))
            return ARCHIVE_FATAL;
        return archive_read_open1(m_archive);
    }

    int nextHeader(archive_entry **entry) { return archive_read_next_header(m_archive, entry); }

    // The raw format takes any bytes; only an xz or lzma stream makes it an archive.
    Format detected() const
    {
        if (archive_format(m_archive) == ARCHIVE_FORMAT_7ZIP && archive_filter_count(m_archive) == 1)
            return Format::SevenZip;
        if (archive_format(m_archive) == ARCHIVE_FORMAT_RAW && archive_filter_count(m_archive) == 2) {
            const int filter = archive_filter_code(m_archive, 0);
            if (filter == ARCHIVE_FILTER_XZ || filter == ARCHIVE_FILTER_LZMA)
                return Format::Raw;
        }
        return Format::Any;
    }

private:
    archive *m_archive;
    DeviceSource m_source;
};

// One entry as a pass reads it.
struct Item
{
    int index = 0;
    QString path;
    bool isDirectory = false;
    bool isSymLink = false;
    QString linkTarget;
    bool hasPermissions = false;
    QFile::Permissions permissions;
    bool hasTime = false;
    qint64 modificationTime = 0;
    quint64 size = 0;
};

// Reads the fields of the current header; false when the path cannot be had.
bool readItem(archive_entry *entry, int index, const QString &rawName, Item *item)
{
    item->index = index;
    if (rawName.isEmpty()) {
        const char *path = archive_entry_pathname_utf8(entry);
        if (!path)
            return false;
        item->path = QString::fromUtf8(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    } else {
        item->path = rawName;
    }
    const mode_t mode = archive_entry_mode(entry);
    item->isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
    item->isSymLink = archive_entry_filetype(entry) == AE_IFLNK;
    // Folder names come with a trailing "/".
    while (item->isDirectory && item->path.endsWith(QLatin1Char('/')))
        item->path.chop(1);
    if (item->isSymLink) {
        const char *target = archive_entry_symlink_utf8(entry);
        item->linkTarget = target ? QString::fromUtf8(target) : QString();
    }
    item->hasPermissions = rawName.isEmpty() && isStoredMode(mode);
    item->permissions = item->hasPermissions ? permissionsFromMode(mode) : QFile::Permissions();
    item->hasTime = archive_entry_mtime_is_set(entry)
            && (archive_entry_mtime(entry) != 0 || archive_entry_mtime_nsec(entry) != 0);
    item->modificationTime = item->hasTime ? qint64(archive_entry_mtime(entry)) : 0;
    if (item->isSymLink)
        item->size = quint64(item->linkTarget.toUtf8().size());
    else
        item->size = archive_entry_size_is_set(entry) ? quint64(archive_entry_size(entry)) : 0;
    return true;
}

// Which of the accepted formats the device holds; Any when none.
Format probe(QIODevice *device)
{
    Utf8Locale locale;
    Reader reader(device);
    if (reader.open(Format::Any) != ARCHIVE_OK)
        return Format::Any;
    archive_entry *entry = nullptr;
    const int result = reader.nextHeader(&entry);
    // An empty 7z archive has no first header but is an archive all the same.
    if (result == ARCHIVE_EOF)
        return reader.detected() == Format::SevenZip ? Format::SevenZip : Format::Any;
    if (result < ARCHIVE_WARN)
        return Format::Any;
    return reader.detected();
}

QString itemPathError(int index)
{
    return tr("Could not retrieve path of archive item %1").arg(index);
}

// A bare xz or lzma stream holds one unnamed entry; it takes the archive's name without
// its last suffix, as the 7z tool does.
QString rawEntryName(QFileDevice *device)
{
    const QString name = QFileInfo(device->fileName()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("data") : name;
}

} // namespace

// One archive seen through one device object: its format and, once scanned, its entries.
class OpenArchiveInfo
{
public:
    static OpenArchiveInfo *value(QFileDevice *device);

    Format format = Format::Any;
    QString rawName;
    bool scanned = false;
    QVector<Item> items;

    static QMutex m_mutex;
    static QHash<QIODevice *, OpenArchiveInfo *> instances;
};

QMutex OpenArchiveInfo::m_mutex;
QHash<QIODevice *, OpenArchiveInfo *> OpenArchiveInfo::instances;

class OpenArchiveInfoCleaner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceDestroyed(QObject *object)
    {
        OpenArchiveInfo *info = nullptr;
        {
            QMutexLocker locker(&OpenArchiveInfo::m_mutex);
            info = OpenArchiveInfo::instances.take(static_cast<QIODevice *>(object));
        }
        if (!info)
            return;
        deleteLater();
        delete info;
    }
};

OpenArchiveInfo *OpenArchiveInfo::value(QFileDevice *device)
{
    QMutexLocker locker(&m_mutex);
    if (OpenArchiveInfo *info = instances.value(device))
        return info;

    const Format format = probe(device);
    if (format == Format::Any)
        throw SevenZipException(QCoreApplication::translate("OpenArchiveInfo", "Could not open archive"));

    auto info = new OpenArchiveInfo;
    info->format = format;
    if (format == Format::Raw)
        info->rawName = rawEntryName(device);

    auto cleaner = new OpenArchiveInfoCleaner;
    cleaner->moveToThread(device->thread());
    QObject::connect(device, SIGNAL(destroyed(QObject*)), cleaner, SLOT(deviceDestroyed(QObject*)));
    instances.insert(device, info);
    return info;
}

namespace {

// Reads the entries once per device object.
QVector<Item> scannedItems(QFileDevice *archive)
{
    OpenArchiveInfo *info = OpenArchiveInfo::value(archive);
    if (info->scanned)
        return info->items;

    Reader reader(archive);
    Utf8Locale locale;
    if (reader.open(info->format) != ARCHIVE_OK)
        throw SevenZipException(QCoreApplication::translate("OpenArchiveInfo", "Could not open archive"));
    QVector<Item> items;
    archive_entry *entry = nullptr;
    for (int index = 0;; ++index) {
        const int result = reader.nextHeader(&entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            throw SevenZipException(archiveError(reader.handle()));
        Item item;
        if (!readItem(entry, index, info->rawName, &item))
            throw SevenZipException(itemPathError(index));
        if (info->format == Format::Raw) {
            // The stream tells its size only once it is read.
            QByteArray buffer(kBufferSize, Qt::Uninitialized);
            la_ssize_t read = 0;
            while ((read = archive_read_data(reader.handle(), buffer.data(), buffer.size())) > 0)
                item.size += quint64(read);
            if (read < 0)
                throw SevenZipException(archiveError(reader.handle()));
        }
        items.append(item);
    }
    info->items = items;
    info->scanned = true;
    return items;
}

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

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

// Makes sure a folder exists; a folder it had to create goes again unless released.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path)
        : m_path(path)
    {
        m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    ~DirectoryGuard()
    {
        if (!m_created || m_released)
            return;
        if (!QDir().rmdir(m_path))
            qWarning().noquote() << QLatin1String("Could not delete directory ") + m_path;
    }

    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

    QStringList tryCreate()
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

    void release() { m_released = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// Where one item's data goes: the caller's device, or a file of our own.
struct Output
{
    QPointer<QIODevice> device;
    std::unique_ptr<QFile> file;

    QIODevice *target() const { return file ? file.get() : device.data(); }
    void release() { file.reset(); device.clear(); }
};

} // namespace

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

    HRESULT GetStream(const Item &item, Output *output)
    {
        m_directoryMode = false;
        if (m_targetDevice) {
            if (!m_targetDevice->isOpen() && !m_targetDevice->open(QIODevice::WriteOnly)) {
                setLastError(m_targetDevice->errorString());
                return E_FAIL;
            }
            output->device = m_targetDevice.data();
            return S_OK;
        }
        if (m_targetDirectory.isEmpty())
            return E_FAIL;

        m_directoryMode = true;
        m_item = item;
        if (!isSafe(item)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Refused to extract %1: its path leads outside of %2.")
                    .arg(item.path, m_targetDirectory));
            return E_FAIL;
        }

        const QFileInfo info(m_absoluteTarget + QLatin1Char('/') + item.path);
        DirectoryGuard guard(info.absolutePath());
        const QStringList created = guard.tryCreate();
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
            guard.release();
            return S_OK;
        }

        if (info.isSymLink() && !QFile::remove(filePath)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not remove already existing symlink. %1").arg(filePath));
            return E_FAIL;
        }

        // Link entries get their file too, so whatever stands in the way shows up here.
        std::unique_ptr<QFile> file(new QFile(filePath));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not open file: %1 (%2)").arg(filePath, file->errorString()));
            return E_FAIL;
        }
        output->file = std::move(file);
        guard.release();
        return S_OK;
    }

    // Called once the item's file is closed; in device mode there is nothing left to do.
    HRESULT SetOperationResult()
    {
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

// The facade's own header loop; the hooks run in the order the library's callbacks did.
// index -1 extracts every entry.
void extractPass(QFileDevice *archive, ExtractCallbackImpl *impl, int onlyIndex)
{
    const QVector<Item> items = scannedItems(archive);
    const OpenArchiveInfo *info = OpenArchiveInfo::value(archive);
    const Format format = info->format;
    const QString rawName = info->rawName;

    quint64 total = 0;
    for (const Item &item : items) {
        if (onlyIndex < 0 || item.index == onlyIndex)
            total += item.size;
    }

    Reader reader(archive);
    {
        Utf8Locale locale;
        if (reader.open(format) != ARCHIVE_OK) {
            setLastError(archiveError(reader.handle()));
            throwIfFailed(E_FAIL);
        }
    }
    throwIfFailed(impl->SetTotal(total));

    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    quint64 completed = 0;
    archive_entry *entry = nullptr;
    for (int index = 0;; ++index) {
        Item item;
        {
            Utf8Locale locale;
            const int result = reader.nextHeader(&entry);
            if (result == ARCHIVE_EOF)
                break;
            if (result < ARCHIVE_WARN) {
                setLastError(archiveError(reader.handle()));
                throwIfFailed(E_FAIL);
            }
            if (onlyIndex >= 0 && index != onlyIndex)
                continue;
            if (!readItem(entry, index, rawName, &item)) {
                setLastError(itemPathError(index));
                throwIfFailed(E_FAIL);
            }
        }

        Output output;
        throwIfFailed(impl->GetStream(item, &output));
        if (QIODevice *target = output.target()) {
            const auto put = [&](const char *data, qint64 size) {
                if (target->write(data, size) != size) {
                    setLastError(target->errorString());
                    throwIfFailed(E_FAIL);
                }
                completed += quint64(size);
                throwIfFailed(impl->SetCompleted(completed));
            };
            // libarchive hands a link's target over with the header; a device gets it as the
            // entry's data.
            if (item.isSymLink && !output.file) {
                const QByteArray linkTarget = item.linkTarget.toUtf8();
                put(linkTarget.constData(), linkTarget.size());
            }
            la_ssize_t read = 0;
            while ((read = archive_read_data(reader.handle(), buffer.data(), buffer.size())) > 0)
                put(buffer.constData(), read);
            // A damaged entry (CRC or data error) must not count as extracted.
            if (read < 0) {
                setLastError(archiveError(reader.handle()));
                throwIfFailed(E_FAIL);
            }
        }
        output.release();
        throwIfFailed(impl->SetOperationResult());
        if (onlyIndex >= 0)
            return;
    }
}

// A call without a callback gets a default one for its duration.
template <typename Callback>
Callback *orDefault(Callback *callback, std::unique_ptr<Callback> *defaultCallback)
{
    if (callback)
        return callback;
    defaultCallback->reset(new Callback);
    return defaultCallback->get();
}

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

// -- SevenZipException

SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString())
    , m_message(message)
{
}

SevenZipException::SevenZipException(const char *message)
    : std::runtime_error(message)
    , m_message(QString::fromLocal8Bit(message))
{
}

// -- File

QVector<File> File::subtreeInPreorder() const
{
    QVector<File> result;
    result.append(*this);
    for (const File &child : children)
        result += child.subtreeInPreorder();
    return result;
}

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
    if (isDirectory != other.isDirectory)
        return !isDirectory;
    return int(permissions) < int(other.permissions);
}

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

// -- ExtractCallback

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

// -- UpdateCallback

UpdateCallback::UpdateCallback()
    : m_impl(new UpdateCallbackImpl)
{
}

UpdateCallback::~UpdateCallback() = default;

UpdateCallbackImpl *UpdateCallback::impl()
{
    return m_impl.get();
}

void UpdateCallback::setTarget(QFileDevice *target)
{
    m_impl->setTarget(target);
}

void UpdateCallback::setSourcePaths(const QStringList &paths)
{
    m_impl->setSourcePaths(paths);
}

UpdateCallbackImpl::UpdateCallbackImpl() = default;
UpdateCallbackImpl::~UpdateCallbackImpl() = default;

HRESULT UpdateCallbackImpl::SetCompleted(const quint64 *)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::CheckBreak()
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::Finilize()
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::GetStream(const QString &, bool)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::SetOperationResult(int)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::StartArchive(const QString &, bool)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::FinishArchive()
{
    return S_OK;
}

void UpdateCallbackImpl::setTarget(QFileDevice *target)
{
    m_target = target;
}

void UpdateCallbackImpl::setSourcePaths(const QStringList &paths)
{
    m_sourcePaths = paths;
}

// -- Jobs

class Job::Private
{
public:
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
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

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
    QFileDevice *target = nullptr;
    std::unique_ptr<ExtractCallback> callback;
};

ExtractItemJob::ExtractItemJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{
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
    const auto restore = qScopeGuard([archive, position] { archive->seek(position); });
    return guarded(Q_FUNC_INFO, [archive] { return probe(archive) != Format::Any; });
}

bool isSupportedArchive(const QString &archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

QVector<File> listArchive(QFileDevice *archive)
{
    setLastError(QString());
    return guarded(Q_FUNC_INFO, [archive] {
        const QVector<Item> items = scannedItems(archive);
        QVector<File> files;
        files.reserve(items.size());
        for (const Item &item : items) {
            File file;
            file.archiveIndex = qMakePair(0, item.index);
            file.path = item.path;
            file.isDirectory = item.isDirectory;
            file.permissions = item.permissions;
            if (item.hasTime)
                file.modificationTime = QDateTime::fromSecsSinceEpoch(item.modificationTime);
            file.uncompressedSize = item.size;
            files.append(file);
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

    DirectoryGuard guard(QFileInfo(targetDirectory).absolutePath());
    guard.tryCreate();
    extractPass(archive, callback->impl(), -1);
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
        if (index < 0 || index >= count)
            throw SevenZipException(tr("Item index %1 out of bounds [0, %2]").arg(index).arg(count - 1));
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
    const QFileInfo info(targetDirectory + QLatin1Char('/') + item.path);
    DirectoryGuard guard(info.absolutePath());
    guard.tryCreate();

    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        throw SevenZipException(tr("Could not create output file for writing: %1")
                                .arg(info.absoluteFilePath()));
    }
    extractFileFromArchive(archive, item, &file, callback);
    if (item.permissions)
        file.setPermissions(item.permissions);
    guard.release();
    file.close();
}

namespace {

la_ssize_t writeDevice(archive *a, void *data, const void *buffer, size_t length)
{
    auto device = static_cast<QIODevice *>(data);
    const qint64 written = device->write(static_cast<const char *>(buffer), qint64(length));
    if (written < 0) {
        archive_set_error(a, EIO, "%s", device->errorString().toUtf8().constData());
        return -1;
    }
    return la_ssize_t(written);
}

// Walks the sources and writes each entry with its times and mode.
class ArchiveWriter
{
public:
    ArchiveWriter(QIODevice *out, UpdateCallbackImpl *callback, const QString &name)
        : m_writer(archive_write_new())
        , m_disk(archive_read_disk_new())
        , m_callback(callback)
        , m_name(name)
    {
        archive_write_set_format_7zip(m_writer);
        archive_write_set_bytes_in_last_block(m_writer, 1);
        archive_read_disk_set_symlink_physical(m_disk);
        archive_read_disk_set_behavior(m_disk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL
                                       | ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
        if (archive_write_open2(m_writer, out, nullptr, writeDevice, nullptr, nullptr) != ARCHIVE_OK)
            fail(m_writer);
    }

    ~ArchiveWriter()
    {
        archive_write_free(m_writer);
        archive_read_free(m_disk);
    }

    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    // An empty name adds what lies below the folder without the folder itself.
    void add(const QString &diskPath, const QString &name)
    {
        if (!name.isEmpty())
            addEntry(diskPath, name);
        const QFileInfo info(diskPath);
        if (!info.isDir() || info.isSymLink())
            return;

        const QByteArray encoded = QFile::encodeName(diskPath);
        if (::access(encoded.constData(), R_OK | X_OK) != 0) {
            throw SevenZipException(tr("Could not read folder %1: %2")
                                    .arg(diskPath, Pakwright::errnoToQString(errno)));
        }
        const QStringList children = QDir(diskPath).entryList(QDir::AllEntries | QDir::Hidden
                | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &child : children) {
            add(diskPath + QLatin1Char('/') + child,
                name.isEmpty() ? child : name + QLatin1Char('/') + child);
        }
    }

    void finish()
    {
        if (archive_write_close(m_writer) != ARCHIVE_OK)
            fail(m_writer);
    }

private:
    void addEntry(const QString &diskPath, const QString &name)
    {
        throwIfFailed(m_callback->CheckBreak());

        archive_entry *entry = archive_entry_new();
        const auto freeEntry = qScopeGuard([entry] { archive_entry_free(entry); });
        const QByteArray encoded = QFile::encodeName(diskPath);
        archive_entry_copy_sourcepath(entry, encoded.constData());
        if (archive_read_disk_entry_from_file(m_disk, entry, -1, nullptr) != ARCHIVE_OK) {
            throw SevenZipException(tr("Could not read %1: %2")
                                    .arg(diskPath, Pakwright::errnoToQString(archive_errno(m_disk))));
        }
        {
            Utf8Locale locale;
            archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        }

        throwIfFailed(m_callback->GetStream(name, false));
        {
            Utf8Locale locale;
            if (archive_write_header(m_writer, entry) < ARCHIVE_WARN)
                fail(m_writer);
        }
        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size(entry) > 0)
            writeData(diskPath);
        throwIfFailed(m_callback->SetOperationResult(0));
    }

    void writeData(const QString &diskPath)
    {
        QFile file(diskPath);
        Pakwright::openForRead(&file);
        QByteArray buffer(kBufferSize, Qt::Uninitialized);
        qint64 read = 0;
        while ((read = file.read(buffer.data(), buffer.size())) > 0) {
            if (archive_write_data(m_writer, buffer.constData(), size_t(read)) < 0)
                fail(m_writer);
            m_completed += quint64(read);
            throwIfFailed(m_callback->SetCompleted(&m_completed));
        }
        if (read < 0) {
            throw SevenZipException(tr("Could not read %1: %2")
                                    .arg(diskPath, file.errorString()));
        }
    }

    [[noreturn]] void fail(archive *a)
    {
        setLastError(archiveError(a));
        throw SevenZipException(tr("Could not create archive %1. %2")
                                .arg(m_name, errorMessageFrom7zResult(E_FAIL)));
    }

    archive *m_writer;
    archive *m_disk;
    UpdateCallbackImpl *m_callback;
    QString m_name;
    quint64 m_completed = 0;
};

} // namespace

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
            if (QString::fromUtf8(cleaned.toUtf8()) != cleaned)
                throw SevenZipException(tr("Could not convert path: %1.").arg(sourcePath));

            // A relative path keeps its whole name; anything else starts at its last part.
            QString name = cleaned;
            if (QDir::isAbsolutePath(cleaned)
                    || cleaned.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
                name = QFileInfo(absolutePath(cleaned)).fileName();
            }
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
            ArchiveWriter writer(&temporary, notices, temporaryName);
            for (const auto &source : qAsConst(sources))
                writer.add(source.first, source.second);
            writer.finish();
        }
        throwIfFailed(notices->FinishArchive());
        throwIfFailed(notices->Finilize());

        if (!temporary.seek(0)) {
            throw SevenZipException(tr("Could not create archive %1. %2")
                                    .arg(temporaryName, temporary.errorString()));
        }
        Pakwright::blockingCopy(&temporary, archive, temporary.size());
        if (!temporary.remove()) {
            qWarning("%s: Could not remove temporary file %s: %s", Q_FUNC_INFO,
                     qPrintable(temporaryName), qPrintable(temporary.errorString()));
        }
    } catch (const SevenZipException &) {
        throw;
    } catch (const Pakwright::Error &error) {
        throw SevenZipException(error.message());
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QString::fromLatin1(Q_FUNC_INFO)));
    }
}

} // namespace Lib7z

#include "lib7z_facade.moc"

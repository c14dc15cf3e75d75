/*
 * Feeds libarchive from a QIODevice and turns archive headers into Items. The callbacks keep their
 * own position in a DeviceSource: seeking and skipping only change that number, and the device
 * itself moves when a read needs it, so several readers can share one device through a lock.
 * OpenArchiveInfo::value() probes a device once and caches the result until the device is
 * destroyed. scannedItems() answers from that cache, or makes a full scan of its own when the
 * probe could not list the entries.
 */
#include "lib7z_p.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <memory>

#include <sys/stat.h>

namespace Lib7z {

namespace {

la_ssize_t readDevice(archive *a, void *data, const void **buffer)
{
    auto source = static_cast<DeviceSource *>(data);
    // During a probe the position of the first read is the answer, so it is noted and the read
    // fails before any data is fetched or decoded.
    if (source->probing) {
        source->probed = source->position;
        archive_set_error(a, ECANCELED, "Probe ended.");
        return -1;
    }
    QMutexLocker locker(source->lock);
    QIODevice *device = source->device;
    if (!device) {
        archive_set_error(a, EIO, "QIODevice already destroyed.");
        return -1;
    }
    // Another reader on the same device may have moved it since the last call, so the position is
    // compared and restored under the lock for each read.
    if (device->pos() != source->position && !device->seek(source->position)) {
        archive_set_error(a, EIO, "Could not seek to %lld.", static_cast<long long>(source->position));
        return -1;
    }
    const qint64 read = device->read(source->buffer.data(), source->buffer.size());
    if (read < 0) {
        archive_set_error(a, EIO, "%s", device->errorString().toUtf8().constData());
        return -1;
    }
    source->position += read;
    *buffer = source->buffer.constData();
    // Zero at the end of the device tells libarchive that the input is over.
    return la_ssize_t(read);
}

// Takes the lock itself, so callers must not hold it: a plain QMutex is not recursive. Returns -1
// once the device is gone.
qint64 deviceSize(DeviceSource *source)
{
    QMutexLocker locker(source->lock);
    return source->device ? source->device->size() : -1;
}

la_int64_t seekDevice(archive *a, void *data, la_int64_t offset, int whence)
{
    auto source = static_cast<DeviceSource *>(data);
    const qint64 size = deviceSize(source);
    if (size < 0) {
        archive_set_error(a, EIO, "QIODevice already destroyed.");
        return ARCHIVE_FATAL;
    }
    // SEEK_SET keeps the offset as it is. With SEEK_END, an offset of -32 in a device of 1000
    // bytes gives 968.
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += source->position;
    else if (whence == SEEK_END)
        target += size;
    if (target < 0) {
        archive_set_error(a, EIO, "Could not seek to %lld.", static_cast<long long>(target));
        return ARCHIVE_FATAL;
    }
    source->position = target;
    return target;
}

la_int64_t skipDevice(archive *, void *data, la_int64_t request)
{
    auto source = static_cast<DeviceSource *>(data);
    const qint64 size = deviceSize(source);
    const qint64 start = source->position;
    // Skips stop at the end of the device: from 900 of 1000 bytes, a request for 500 skips 100. A
    // lost device has size -1 and so skips 0, which makes libarchive read instead and get the
    // error there.
    const qint64 target = qMin(start + request, size);
    if (target <= start)
        return 0;
    source->position = target;
    return target - start;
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
    // Each octal digit moves to a hex digit of its own, where Qt keeps the user, group and other
    // flags: 0754 becomes 0x754. The set-id and sticky bits are dropped.
    const int bits = int(mode & 0777);
    return QFile::Permissions(QFlag(((bits & 0700) << 2) | ((bits & 0070) << 1) | (bits & 0007)));
}

// A bare xz or lzma stream holds one unnamed entry; it takes the archive's name without
// its last suffix, as the 7z tool does.
QString rawEntryName(QFileDevice *device)
{
    // "data.tar.xz" gives "data.tar"; a file named just ".xz" has no base name and falls back to
    // "data".
    const QString name = QFileInfo(device->fileName()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("data") : name;
}

} // namespace

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

int Reader::open(Format format)
{
    // With Any both formats are registered. The raw format bids lowest in libarchive, so it takes
    // only what 7z does not claim.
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
    if (!m_source.device)
        return ARCHIVE_FATAL;
    m_source.position = 0;
    return archive_read_open1(m_archive);
}

// Asks for one byte of the current entry so that libarchive seeks to the packed data and calls
// readDevice(), which records the position and fails. The result stays -1 when no read was needed.
// The failed read makes this the last use of the reader, as in folderOffset().
qint64 Reader::probeDataStart()
{
    m_source.probing = true;
    m_source.probed = -1;
    char byte;
    archive_read_data(m_archive, &byte, 1);
    m_source.probing = false;
    return m_source.probed;
}

Format Reader::detected() const
{
    // The count includes libarchive's pass-through filter at the source, so plain 7z has 1 and a
    // single xz or lzma layer has 2. Raw accepts any bytes at all; without the filter check, a
    // text file would pass as an archive.
    if (archive_format(m_archive) == ARCHIVE_FORMAT_7ZIP && archive_filter_count(m_archive) == 1)
        return Format::SevenZip;
    if (archive_format(m_archive) == ARCHIVE_FORMAT_RAW && archive_filter_count(m_archive) == 2) {
        const int filter = archive_filter_code(m_archive, 0);
        if (filter == ARCHIVE_FILTER_XZ || filter == ARCHIVE_FILTER_LZMA)
            return Format::Raw;
    }
    return Format::Any;
}

// Reads the fields of the current header; false when the path cannot be had.
bool readItem(archive_entry *entry, int index, const QString &rawName, Item *item)
{
    item->index = index;
    // A non-empty rawName marks a bare stream, which has neither a path nor permissions to read.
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
    // A time of exactly zero counts as not stored.
    item->hasTime = archive_entry_mtime_is_set(entry)
            && (archive_entry_mtime(entry) != 0 || archive_entry_mtime_nsec(entry) != 0);
    item->modificationTime = item->hasTime ? qint64(archive_entry_mtime(entry)) : 0;
    // A link's size is the length of its target in UTF-8 bytes. An unknown size becomes 0, which
    // scannedItems() replaces for raw streams.
    if (item->isSymLink)
        item->size = quint64(item->linkTarget.toUtf8().size());
    else
        item->size = archive_entry_size_is_set(entry) ? quint64(archive_entry_size(entry)) : 0;
    return true;
}

Format probe(QIODevice *device, OpenArchiveInfo *info)
{
    Utf8Locale locale;
    Reader reader(device);
    if (reader.open(Format::Any) != ARCHIVE_OK)
        return Format::Any;
    archive_entry *entry = nullptr;
    int result = reader.nextHeader(&entry);
    // An empty 7z archive has no first header but is an archive all the same.
    if (result == ARCHIVE_EOF) {
        if (reader.detected() != Format::SevenZip)
            return Format::Any;
        if (info)
            info->scanned = true;
        return Format::SevenZip;
    }
    // Codes below ARCHIVE_WARN are failures; an entry with a mere warning is still used.
    if (result < ARCHIVE_WARN)
        return Format::Any;
    const Format format = reader.detected();
    // The headers are decoded by now; a second reader would decode them again. What fails
    // here is left to the scan of its own, which tells why.
    if (info && format == Format::SevenZip) {
        QVector<Item> items;
        // The first header is already read, so each round stores the current entry and then
        // fetches the next one. An early return leaves info untouched, with scanned still false.
        for (int index = 0; result != ARCHIVE_EOF; ++index) {
            Item item;
            if (result < ARCHIVE_WARN || !readItem(entry, index, QString(), &item))
                return format;
            items.append(item);
            result = reader.nextHeader(&entry);
        }
        info->items = items;
        info->scanned = true;
    }
    return format;
}

QString itemPathError(int index)
{
    return tr("Could not retrieve path of archive item %1").arg(index);
}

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
            // The pointer serves only as the key here. The entry leaves the hash under the lock,
            // so a new device at the same address cannot find the old one's data.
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
    // Held during the probe too, so two threads asking for the same device do not both scan it. A
    // failed probe inserts nothing, and the next call tries again.
    QMutexLocker locker(&m_mutex);
    if (OpenArchiveInfo *info = instances.value(device))
        return info;

    std::unique_ptr<OpenArchiveInfo> scan(new OpenArchiveInfo);
    const Format format = probe(device, scan.get());
    if (format == Format::Any)
        throw SevenZipException(QCoreApplication::translate("OpenArchiveInfo", "Could not open archive"));

    OpenArchiveInfo *info = scan.release();
    info->format = format;
    if (format == Format::Raw)
        info->rawName = rawEntryName(device);

    auto cleaner = new OpenArchiveInfoCleaner;
    // Living in the device's thread, the cleaner is called directly when the device is destroyed
    // there, rather than through a queued event that would leave a stale entry for a while.
    cleaner->moveToThread(device->thread());
    QObject::connect(device, SIGNAL(destroyed(QObject*)), cleaner, SLOT(deviceDestroyed(QObject*)));
    instances.insert(device, info);
    return info;
}

// Reads the entries once per device object.
QVector<Item> scannedItems(QFileDevice *archive)
{
    // Raw streams get past the next check on their first call, as does 7z whose headers failed in
    // probe(); here the failure is thrown with its text.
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
    // Stored only after the last entry, so a scan that throws is repeated by the next call.
    info->items = items;
    info->scanned = true;
    return items;
}

} // namespace Lib7z

#include "lib7z_reader.moc"

#ifndef LIB7Z_P_H
#define LIB7Z_P_H

// What the parts of the archive facade share: the reader over a device with its format
// probe, the extraction and the writer. No part of the facade's interface.

#include "lib7z_facade.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

namespace Lib7z {

constexpr int kBufferSize = 128 * 1024;

QString tr(const char *text);
QString errorMessageFrom7zResult(const int &result);
void throwIfFailed(HRESULT result);
QString archiveError(archive *a);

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

// -- Reading through a device

// The archive is read through the device at a position of the reader's own: the readers of
// one extraction take turns on the device under their shared lock.
struct DeviceSource
{
    QPointer<QIODevice> device;
    QMutex *lock = nullptr;
    qint64 position = 0;
    // A probe ends at its first read of entry data, keeping the position it started at.
    bool probing = false;
    qint64 probed = -1;
    QByteArray buffer = QByteArray(kBufferSize, Qt::Uninitialized);
};

enum class Format { Any, SevenZip, Raw };

// One pass over the archive: a libarchive reader cannot rewind, so every listing or
// extraction opens a new one over the device from its start.
class Reader
{
public:
    explicit Reader(QIODevice *device, QMutex *lock = nullptr)
        : m_archive(archive_read_new())
    {
        m_source.device = device;
        m_source.lock = lock;
    }
    ~Reader() { archive_read_free(m_archive); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    archive *handle() const { return m_archive; }

    // Which format was found tells detected().
    int open(Format format);

    int nextHeader(archive_entry **entry) { return archive_read_next_header(m_archive, entry); }

    // The raw format takes any bytes; only an xz or lzma stream makes it an archive.
    Format detected() const;

    // Where the current entry's packed data starts, read without decoding any of it; -1 when
    // the library read nothing more.
    qint64 probeDataStart();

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

class OpenArchiveInfo;

// Reads the fields of the current header; false when the path cannot be had.
bool readItem(archive_entry *entry, int index, const QString &rawName, Item *item);
// Which of the accepted formats the device holds; Any when none. With info, the entries of a
// 7z archive are read along the way into it, when all can be.
Format probe(QIODevice *device, OpenArchiveInfo *info = nullptr);
QString itemPathError(int index);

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

// Reads the entries once per device object.
QVector<Item> scannedItems(QFileDevice *archive);

// -- Extraction

QString absolutePath(const QString &path);

// Makes sure a folder exists; a folder it had to create goes again unless released.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

    QStringList tryCreate();
    void release() { m_released = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// Extracts through the callback: every entry (index -1) or one.
void extractPass(QFileDevice *archive, ExtractCallbackImpl *impl, int onlyIndex);

// -- Readers side by side

// What the calling thread does with the entries the readers decode, all on that thread:
// prepare() in entry order, an entry's data in order, finish() once its data ended.
class EntrySink
{
public:
    virtual ~EntrySink() = default;
    virtual void prepare(const Item &item) = 0;
    // size bytes at offset of batch, a reader's buffer: a copy of it kept a while keeps its
    // contents, the reader fills a new one meanwhile.
    virtual void write(const Item &item, const QByteArray &batch, int offset, int size) = 0;
    virtual void finish(const Item &item) = 0;
};

// The entries [first, end) one reader extracts.
struct ReaderRange
{
    int first = 0;
    int end = 0;
};

// Whether an entry can find on disk what an earlier one made: a link, a path used twice, or
// a file path that another entry uses as a folder.
bool entryOrderMatters(const QVector<Item> &items);

// Ranges of whole folders of a 7z archive, one per reader; a single range where readers side
// by side would not pay or where entry order matters (links, a path used twice, a file path
// that another entry uses as a folder).
QVector<ReaderRange> readerRanges(QFileDevice *archive, Format format, const QVector<Item> &items);

// Decodes each range on a thread of its own and hands the entries to the sink. A failure
// anywhere stops every reader; it is thrown once all of them ended.
void readEntries(QFileDevice *archive, Format format, const QVector<Item> &items,
                 const QVector<ReaderRange> &ranges, EntrySink *sink);

// How many readers an extraction uses: 0 chooses by the archive and the machine; a count also
// takes small archives apart (tests).
void setExtractionReaders(int count);

// -- Creation

// Walks the sources and writes each entry with its times and mode.
class ArchiveWriter
{
public:
    ArchiveWriter(QIODevice *out, UpdateCallbackImpl *callback, const QString &name);
    ~ArchiveWriter();

    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    // An empty name adds what lies below the folder without the folder itself.
    void add(const QString &diskPath, const QString &name);
    void finish();

private:
    void addEntry(const QString &diskPath, const QString &name);
    void writeData(const QString &diskPath);
    [[noreturn]] void fail(archive *a);

    archive *m_writer;
    archive *m_disk;
    UpdateCallbackImpl *m_callback;
    QString m_name;
    quint64 m_completed = 0;
};

} // namespace Lib7z

#endif // LIB7Z_P_H

#include "lib7z_p.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Lib7z {

namespace {

// Ranges taken apart at most, and readers decoding at once: each holds its folder's
// dictionary (16 to 32 MB with the 7z tool's usual settings), so four keep the peak near
// 150 MB; more ranges than readers even out folders that decode at different speeds.
constexpr int kMaxRanges = 8;
constexpr int kMaxReaders = 4;
// Below this much data the probes for folder starts cost more than readers side by side save.
// So they do when the data is not smaller packed (stored, or not compressible): reading it
// costs next to nothing beside the files' writing.
constexpr quint64 kSmallArchive = 16 * 1024 * 1024;
// Available memory a reader needs at most; less of it runs fewer readers.
constexpr qint64 kReaderMemory = qint64(64) * 1024 * 1024;
// Folder starts are bisected to this share of the data; a split a little after a folder's
// start only decodes that little twice.
constexpr quint64 kSplitPrecision = 128;
constexpr int kBatchSize = 512 * 1024;
// A batch with less room left goes to the calling thread.
constexpr int kMinimumRoom = 64 * 1024;

std::atomic<int> g_readers{ 0 };

} // namespace

bool entryOrderMatters(const QVector<Item> &items)
{
    QSet<QString> paths;
    QSet<QString> folders;
    for (const Item &item : items) {
        if (item.isSymLink)
            return true;
        const QString path = QDir::cleanPath(item.path);
        if (paths.contains(path))
            return true;
        paths.insert(path);
        for (int slash = path.indexOf(QLatin1Char('/')); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            folders.insert(path.left(slash));
        }
    }
    for (const Item &item : items) {
        if (!item.isDirectory && folders.contains(QDir::cleanPath(item.path)))
            return true;
    }
    return false;
}

namespace {

// Where the packed data of the entry's folder starts, found by a fresh reader that skips to
// the entry without decoding; -1 when that cannot be seen.
qint64 folderOffset(QIODevice *device, QMutex *lock, int index)
{
    Utf8Locale locale;
    Reader reader(device, lock);
    if (reader.open(Format::SevenZip) != ARCHIVE_OK)
        return -1;
    archive_entry *entry = nullptr;
    for (int i = 0; i <= index; ++i) {
        if (reader.nextHeader(&entry) < ARCHIVE_WARN)
            return -1;
    }
    return reader.probeDataStart();
}

// An entry near the start of the folder that holds entries[high], bisected after entries[low]
// in an earlier folder (offsets rise with the entry order) down to a span of `precision` bytes;
// `before` holds the bytes of all data entries before each one. -1 when a probe saw nothing.
int folderStart(QIODevice *device, QMutex *lock, const QVector<int> &entries,
                const QVector<quint64> &before, int low, int high, qint64 offset, quint64 precision)
{
    while (high - low > 1 && before.at(high) - before.at(low) > precision) {
        const int middle = low + (high - low) / 2;
        const qint64 middleOffset = folderOffset(device, lock, entries.at(middle));
        if (middleOffset < 0)
            return -1;
        if (middleOffset < offset)
            low = middle;
        else
            high = middle;
    }
    return entries.at(high);
}

// Probes side by side, one thread each.
template <typename Function>
void sideBySide(int count, Function function)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(function, i);
    for (std::thread &thread : threads)
        thread.join();
}

// What the system can hand out without swapping: free memory and the caches it may drop.
qint64 availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:"))
                return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return qint64(::sysconf(_SC_AVPHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE));
}

int readerLimit()
{
    const int forced = g_readers.load();
    if (forced > 0)
        return forced;
    return int(qBound(qint64(1), availableMemory() / kReaderMemory,
                      qint64(qMin(kMaxReaders, QThread::idealThreadCount()))));
}

// One reader's decoded data on its way to the calling thread.
struct Piece
{
    int index;
    int offset;
    int size;
    bool last;
};

struct Batch
{
    explicit Batch(int owner)
        : reader(owner)
    {
    }

    void clear()
    {
        // The calling thread's writers may still hold the data.
        if (!data.isDetached())
            data = QByteArray(kBatchSize, Qt::Uninitialized);
        used = 0;
        pieces.clear();
        ended = false;
        failed = false;
        error.clear();
    }

    const int reader;
    QByteArray data = QByteArray(kBatchSize, Qt::Uninitialized);
    int used = 0;
    QVector<Piece> pieces;
    // The reader's last batch; failed with the library's text.
    bool ended = false;
    bool failed = false;
    QString error;
};

// The readers on their threads; each owns a few batches that go round between it and the
// calling thread.
class Pipeline
{
public:
    Pipeline(QIODevice *device, Format format, const QVector<ReaderRange> &ranges)
        : m_device(device)
        , m_format(format)
        , m_ranges(ranges)
    {
        const int readers = qMin(ranges.size(), readerLimit());
        const int perReader = readers == 1 ? 8 : 3;
        m_free.resize(size_t(readers));
        for (int reader = 0; reader < readers; ++reader) {
            for (int i = 0; i < perReader; ++i) {
                m_batches.emplace_back(new Batch(reader));
                m_free[size_t(reader)].push_back(m_batches.back().get());
            }
        }
        for (int reader = 0; reader < readers; ++reader)
            m_threads.emplace_back(&Pipeline::run, this, reader);
    }

    ~Pipeline()
    {
        stop();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Waits for the next decoded batch of any reader.
    Batch *next()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_decoded.wait(locker, [this] { return !m_ready.empty(); });
        Batch *batch = m_ready.front();
        m_ready.pop_front();
        return batch;
    }

    void recycle(Batch *batch)
    {
        batch->clear();
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_free[size_t(batch->reader)].push_back(batch);
        }
        m_recycled.notify_all();
    }

    // Every reader ends at its next chunk.
    void stop()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stopped = true;
        }
        m_recycled.notify_all();
    }

private:
    // Takes the ranges in order, one after the other.
    void run(int reader)
    {
        for (int range = m_nextRange++; range < m_ranges.size() && !m_stopped; range = m_nextRange++)
            decode(reader, m_ranges.at(range));
    }

    void decode(int reader, const ReaderRange &range)
    {
        Batch *batch = freeBatch(reader);
        if (!batch)
            return;
        try {
            Utf8Locale locale;
            Reader source(m_device, &m_deviceLock);
            if (source.open(m_format) != ARCHIVE_OK) {
                fail(batch, archiveError(source.handle()));
                return;
            }
            archive_entry *entry = nullptr;
            for (int index = 0; index < range.end; ++index) {
                const int result = source.nextHeader(&entry);
                if (result == ARCHIVE_EOF)
                    break;
                if (result < ARCHIVE_WARN) {
                    fail(batch, archiveError(source.handle()));
                    return;
                }
                if (index < range.first)
                    continue;
                // The entry's output opens before its data is read, as a failing read finds it.
                batch->pieces.append({ index, batch->used, 0, false });
                for (;;) {
                    if (m_stopped)
                        return;
                    if (kBatchSize - batch->used < kMinimumRoom) {
                        hand(batch);
                        batch = freeBatch(reader);
                        if (!batch)
                            return;
                    }
                    const la_ssize_t read = archive_read_data(source.handle(),
                            batch->data.data() + batch->used, size_t(kBatchSize - batch->used));
                    if (read < 0) {
                        fail(batch, archiveError(source.handle()));
                        return;
                    }
                    batch->pieces.append({ index, batch->used, int(read), read == 0 });
                    batch->used += int(read);
                    if (read == 0)
                        break;
                }
            }
        } catch (...) {
            fail(batch, tr("Unknown exception caught (%1)").arg(QString::fromLatin1(Q_FUNC_INFO)));
            return;
        }
        batch->ended = true;
        hand(batch);
    }

    void fail(Batch *batch, const QString &error)
    {
        batch->ended = true;
        batch->failed = true;
        batch->error = error;
        hand(batch);
    }

    // Null once the readers are stopped.
    Batch *freeBatch(int reader)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        std::vector<Batch *> &free = m_free[size_t(reader)];
        m_recycled.wait(locker, [&] { return m_stopped || !free.empty(); });
        if (m_stopped)
            return nullptr;
        Batch *batch = free.back();
        free.pop_back();
        return batch;
    }

    void hand(Batch *batch)
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_ready.push_back(batch);
        }
        m_decoded.notify_one();
    }

    QIODevice *m_device;
    const Format m_format;
    const QVector<ReaderRange> m_ranges;
    QMutex m_deviceLock;

    std::mutex m_mutex;
    std::condition_variable m_decoded;
    std::condition_variable m_recycled;
    std::deque<Batch *> m_ready;
    std::vector<std::unique_ptr<Batch>> m_batches;
    std::vector<std::vector<Batch *>> m_free;
    std::atomic<bool> m_stopped{ false };
    std::atomic<int> m_nextRange{ 0 };
    std::vector<std::thread> m_threads;
};

} // namespace

QVector<ReaderRange> readerRanges(QFileDevice *archive, Format format, const QVector<Item> &items)
{
    const QVector<ReaderRange> whole{ { 0, items.size() } };
    const int forced = g_readers.load();
    if (format != Format::SevenZip || readerLimit() < 2)
        return whole;

    QVector<int> entries;
    QVector<quint64> before;
    quint64 total = 0;
    for (const Item &item : items) {
        if (!item.isDirectory && item.size > 0) {
            entries.append(item.index);
            before.append(total);
            total += item.size;
        }
    }
    if (entries.size() < 2 || (forced == 0 && (total < kSmallArchive
                                                  || quint64(archive->size()) >= total))
            || entryOrderMatters(items)) {
        return whole;
    }
    const int count = qMin(forced > 0 ? forced : kMaxRanges, entries.size());

    // Split points balanced by size, then moved to the start of their folders.
    QVector<int> targets{ 0 };
    for (int i = 1, range = 1; i < entries.size() && range < count; ++i) {
        if (before.at(i) * quint64(count) < total * quint64(range))
            continue;
        targets.append(i);
        while (range < count && before.at(i) * quint64(count) >= total * quint64(range))
            ++range;
    }

    QMutex lock;
    QVector<qint64> offsets(targets.size(), -1);
    sideBySide(targets.size(), [&](int i) {
        offsets[i] = folderOffset(archive, &lock, entries.at(targets.at(i)));
    });
    QVector<int> starts(targets.size(), -1);
    const quint64 precision = forced > 0 ? 0 : total / kSplitPrecision;
    sideBySide(targets.size() - 1, [&](int i) {
        const qint64 low = offsets.at(i);
        const qint64 high = offsets.at(i + 1);
        if (low >= 0 && high > low) {
            starts[i + 1] = folderStart(archive, &lock, entries, before, targets.at(i),
                                        targets.at(i + 1), high, precision);
        }
    });

    QVector<ReaderRange> ranges{ { 0, items.size() } };
    for (const int start : qAsConst(starts)) {
        if (start <= ranges.last().first)
            continue;
        ranges.last().end = start;
        ranges.append({ start, items.size() });
    }
    return ranges;
}

void readEntries(QFileDevice *archive, Format format, const QVector<Item> &items,
                 const QVector<ReaderRange> &ranges, EntrySink *sink)
{
    Pipeline pipeline(archive, format, ranges);
    int prepared = ranges.first().first;
    int running = ranges.size();
    while (running > 0) {
        Batch *batch = pipeline.next();
        const auto recycle = qScopeGuard([&] { pipeline.recycle(batch); });
        for (const Piece &piece : qAsConst(batch->pieces)) {
            const Item &item = items.at(piece.index);
            // Readers further on make the hooks run ahead of the writing.
            while (prepared <= piece.index)
                sink->prepare(items.at(prepared++));
            sink->write(item, batch->data, piece.offset, piece.size);
            if (piece.last)
                sink->finish(item);
        }
        if (batch->failed) {
            pipeline.stop();
            setLastError(batch->error);
            throwIfFailed(E_FAIL);
        }
        if (batch->ended)
            --running;
    }
}

void setExtractionReaders(int count)
{
    g_readers = qMax(0, count);
}

} // namespace Lib7z

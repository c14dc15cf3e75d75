#ifndef PAKWRIGHT_FILEIO_H
#define PAKWRIGHT_FILEIO_H

#include <QByteArray>
#include <QString>

#include <type_traits>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

// A stretch of bytes: start and end (exclusive) in memory, start and length on disk. A
// damaged file can hold any values, so the arithmetic wraps instead of overflowing; readers
// check the results against the file.
template <typename T>
struct Range
{
    static Range<T> fromStartAndEnd(const T &start, const T &end)
    {
        return Range<T>{ start, end };
    }
    static Range<T> fromStartAndLength(const T &start, const T &length)
    {
        return Range<T>{ start, wrapped(start, length, false) };
    }

    T length() const { return wrapped(end, start, true); }
    Range<T> moved(const T &offset) const
    {
        return Range<T>{ wrapped(start, offset, false), wrapped(end, offset, false) };
    }

    bool operator==(const Range<T> &other) const { return start == other.start && end == other.end; }
    bool operator!=(const Range<T> &other) const { return !(*this == other); }

    T start = 0;
    T end = 0;

private:
    static T wrapped(const T &a, const T &b, bool subtract)
    {
        using Unsigned = std::make_unsigned_t<T>;
        return T(subtract ? Unsigned(a) - Unsigned(b) : Unsigned(a) + Unsigned(b));
    }
};

namespace Pakwright {

void openForRead(QIODevice *device);
void openForWrite(QIODevice *device);
void openForAppend(QIODevice *device);

qint64 blockingRead(QIODevice *in, char *buffer, qint64 size);
qint64 blockingWrite(QIODevice *out, const char *data, qint64 size);
qint64 blockingWrite(QIODevice *out, const QByteArray &data);
qint64 blockingCopy(QIODevice *in, QIODevice *out, qint64 size);
qint64 appendData(QIODevice *out, QIODevice *in, qint64 size);

qint64 retrieveInt64(QIODevice *in);
void appendInt64(QIODevice *out, qint64 value);
Range<qint64> retrieveInt64Range(QIODevice *in);
void appendInt64Range(QIODevice *out, const Range<qint64> &range);
QByteArray retrieveByteArray(QIODevice *in);
void appendByteArray(QIODevice *out, const QByteArray &data);
QString retrieveString(QIODevice *in);
void appendString(QIODevice *out, const QString &string);
QByteArray retrieveData(QIODevice *in, qint64 size);

// Throws unless count entries of at least entrySize bytes each fit into what the device
// still holds; readers call it before they loop over a count read from disk.
void checkEntriesAvailable(QIODevice *in, qint64 count, qint64 entrySize);
// The bytes of the named resource, stored as start and length relative to base, as absolute
// positions; throws unless they lie between base and end (the end of the appended data).
Range<qint64> segmentInside(qint64 start, qint64 length, qint64 base, qint64 end,
                            const QByteArray &name);

} // namespace Pakwright

#endif // PAKWRIGHT_FILEIO_H

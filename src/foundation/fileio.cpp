/*
 * Reads and writes blocks, little-endian 64-bit integers, ranges, and length-prefixed byte arrays
 * and strings on a QIODevice. The retrieve and append functions mirror each other and end in
 * blockingRead() and blockingWrite(), which move the full size or throw Error. A length read from
 * the device is compared with the bytes left before memory is allocated for it.
 */
#include "fileio.h"

#include "errors.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QtEndian>

#include <limits>

namespace Pakwright {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Pakwright", text);
}

QString deviceName(QIODevice *device)
{
    // Other devices, such as a buffer, have no file name, so messages about them show an empty
    // one.
    if (auto *file = qobject_cast<QFileDevice *>(device))
        return file->fileName();
    return QString();
}

void open(QIODevice *device, QIODevice::OpenMode mode, const char *message)
{
    if (!device->open(mode))
        throw Error(tr(message).arg(deviceName(device), device->errorString()));
}

qint64 bytesLeft(QIODevice *in)
{
    // A sequential device has no usable size or position, so what it has ready counts. Elsewhere a
    // position past the end gives 0 rather than a negative number.
    return in->isSequential() ? in->bytesAvailable() : qMax<qint64>(0, in->size() - in->pos());
}

// A length read from disk must fit into what the device still holds; a damaged file
// would otherwise make the reader allocate or loop for gigabytes.
void checkAvailable(QIODevice *in, qint64 size)
{
    if (size < 0)
        return;
    const qint64 left = bytesLeft(in);
    if (size > left) {
        throw Error(tr("Read failed after %1 bytes: %2").arg(0).arg(
                tr("The data needs %1 bytes, but only %2 are left.").arg(size).arg(left)));
    }
}

} // namespace

void openForRead(QIODevice *device)
{
    open(device, QIODevice::ReadOnly, "Cannot open file %1 for reading: %2");
}

void openForWrite(QIODevice *device)
{
    open(device, QIODevice::WriteOnly, "Cannot open file %1 for writing: %2");
}

void openForAppend(QIODevice *device)
{
    // Append keeps what a file already holds, whereas WriteOnly alone makes QFile truncate it.
    open(device, QIODevice::WriteOnly | QIODevice::Append, "Cannot open file %1 for writing: %2");
}

qint64 blockingRead(QIODevice *in, char *buffer, qint64 size)
{
    qint64 done = 0;
    // A device may deliver less than was asked for. With size 10 and reads of 4 and 6 bytes, done
    // goes 0, 4, 10 and the loop ends; a size of zero or less reads nothing.
    while (done < size) {
        const qint64 read = in->read(buffer + done, size - done);
        // An empty read means the data ended early: a truncated file must not read as zeros.
        if (read <= 0) {
            const QString reason = read < 0 ? in->errorString() : tr("Unexpected end of data.");
            throw Error(tr("Read failed after %1 bytes: %2").arg(done).arg(reason));
        }
        done += read;
    }
    return done;
}

qint64 blockingWrite(QIODevice *out, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = out->write(data + done, size - done);
        // A device that takes nothing would make this loop forever.
        if (written <= 0)
            throw Error(tr("Write failed after %1 bytes: %2").arg(done).arg(out->errorString()));
        done += written;
    }
    return done;
}

qint64 blockingWrite(QIODevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

qint64 blockingCopy(QIODevice *in, QIODevice *out, qint64 size)
{
    static const qint64 chunkSize = 4096;
    char buffer[chunkSize];
    qint64 copied = 0;
    try {
        while (copied < size) {
            // The last chunk is cut to the rest, so nothing beyond size is taken from in: 10000
            // bytes go as 4096, 4096 and 1808.
            const qint64 chunk = qMin(size - copied, chunkSize);
            blockingRead(in, buffer, chunk);
            blockingWrite(out, buffer, chunk);
            copied += chunk;
        }
    } catch (const Error &error) {
        throw Error(tr("Copy failed. Error: %1").arg(error.message()));
    }
    return copied;
}

qint64 appendData(QIODevice *out, QIODevice *in, qint64 size)
{
    return blockingCopy(in, out, size);
}

qint64 retrieveInt64(QIODevice *in)
{
    uchar bytes[sizeof(qint64)];
    blockingRead(in, reinterpret_cast<char *>(bytes), sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void appendInt64(QIODevice *out, qint64 value)
{
    uchar bytes[sizeof(qint64)];
    qToLittleEndian<qint64>(value, bytes);
    blockingWrite(out, reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

Range<qint64> retrieveInt64Range(QIODevice *in)
{
    // Two statements fix the order, start before length, which C++ would leave open for two calls
    // in one argument list. A stored 100 and 20 become start 100 and exclusive end 120.
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    return Range<qint64>::fromStartAndLength(start, length);
}

void appendInt64Range(QIODevice *out, const Range<qint64> &range)
{
    appendInt64(out, range.start);
    appendInt64(out, range.length());
}

QByteArray retrieveByteArray(QIODevice *in)
{
    const qint64 size = retrieveInt64(in);
    if (size <= 0)
        return QByteArray();
    return retrieveData(in, size);
}

void appendByteArray(QIODevice *out, const QByteArray &data)
{
    appendInt64(out, data.size());
    blockingWrite(out, data);
}

QString retrieveString(QIODevice *in)
{
    const QByteArray data = retrieveByteArray(in);
    // Text ends at the first NUL, but the whole array has been consumed: the five bytes "ab\0cd"
    // give "ab", and the next read starts after "cd".
    const int nul = data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? data : data.left(nul));
}

void appendString(QIODevice *out, const QString &string)
{
    appendByteArray(out, string.toUtf8());
}

QByteArray retrieveData(QIODevice *in, qint64 size)
{
    if (size <= 0)
        return QByteArray();
    checkAvailable(in, size);
    // The array is sized with an int, so a larger value would be cut by the cast below.
    if (size > std::numeric_limits<int>::max())
        throw Error(tr("Read failed after %1 bytes: %2").arg(0).arg(tr("The data is too large.")));
    QByteArray data(int(size), '\0');
    blockingRead(in, data.data(), size);
    return data;
}

void checkEntriesAvailable(QIODevice *in, qint64 count, qint64 entrySize)
{
    if (count <= 0)
        return;
    const qint64 left = bytesLeft(in);
    // Dividing avoids count * entrySize, which a damaged count could overflow. With 100 bytes left
    // and entries of 16, 100 / 16 is 6, so 6 entries pass and 7 throw. entrySize must be positive.
    if (count > left / entrySize) {
        throw Error(tr("Read failed after %1 bytes: %2").arg(0).arg(
                tr("%1 entries of at least %2 bytes each do not fit into the %3 bytes left.")
                        .arg(count).arg(entrySize).arg(left)));
    }
}

// With base 100 and end 200, start 30 and length 70 just fit, since 200 - 100 - 70 is 30, and give
// the range 130 to 200; start 31 throws.
Range<qint64> segmentInside(qint64 start, qint64 length, qint64 base, qint64 end,
                            const QByteArray &name)
{
    // Compared without adding up, so damaged values cannot wrap around into the data.
    const bool inside = base >= 0 && base <= end && start >= 0 && length >= 0
            && length <= end - base && start <= end - base - length;
    if (!inside) {
        throw Error(tr("Read failed after %1 bytes: %2").arg(0).arg(
                tr("The range (%1, %2) of resource \"%3\" lies outside the appended data.")
                        .arg(start).arg(length).arg(QString::fromUtf8(name))));
    }
    return Range<qint64>::fromStartAndLength(base + start, length);
}

} // namespace Pakwright

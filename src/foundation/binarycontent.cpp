/*
 * Reads and writes the data block that sits at the end of an executable or in a separate data
 * file. The block holds meta resources, operations and resource collections, followed by a trailer
 * of ranges, a count, the block size, a marker and a cookie. Reading goes backwards: the cookie is
 * found first, binaryLayout works out the trailer from it, and readBinaryContent then seeks to the
 * parts. Stored positions are relative to the start of the block, so writer and reader must agree
 * on the order and number of the trailer's integers.
 */
#include "binarycontent.h"

#include "binaryformat.h"
#include "errors.h"
#include "utils.h"

#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QScopeGuard>
#include <QVector>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace Pakwright {

namespace {

// A cookie that starts further from the end of the file than this counts as missing.
const qint64 CookieSearchWindow = 1024 * 1024;
const qint64 IntegerSize = sizeof(qint64);
// An operation entry holds at least the lengths of its two strings.
const qint64 MinimumOperationSize = 2 * IntegerSize;
// The writer picks the meta resources out by this collection name and the reader files them under
// it again, so both must use the same one.
const QByteArray MetaResourcesName = QByteArrayLiteral("QResources");

// A position outside the file would only make Qt warn before the seek or the read fails.
void seekOrThrow(QFile *file, qint64 position, const QString &message)
{
    if (position < 0 || position > file->size() || !file->seek(position))
        throw Error(message.arg(position));
}

} // namespace

// Returns the absolute position of the cookie's first byte and throws when the window does not
// contain it. A file shorter than 8 bytes leaves the search loop without a turn and throws as
// well.
qint64 BinaryContent::findMagicCookie(QFile *file, quint64 cookie)
{
    const qint64 fileSize = file->size();
    const qint64 window = qMin(fileSize, CookieSearchWindow);
    const qint64 windowStart = fileSize - window;

    QByteArray data;
    // An empty window is not mapped. When mapping fails, the same bytes are read in the ordinary
    // way below.
    if (uchar *mapped = window > 0 ? file->map(windowStart, window) : nullptr) {
        data = QByteArray(reinterpret_cast<const char *>(mapped), int(window));
        file->unmap(mapped);
    } else {
        const qint64 position = file->pos();
        // Mapping does not move the file position but reading does, so it is put back on every way
        // out.
        const auto restorePosition = qScopeGuard([file, position] { file->seek(position); });
        data.resize(int(window));
        if (window > 0 && file->seek(windowStart))
            blockingRead(file, data.data(), window);
    }

    uchar needle[IntegerSize];
    // The cookie is compared as little-endian bytes, whatever the byte order of the host.
    qToLittleEndian<quint64>(cookie, needle);
    // Searching from the end makes the last occurrence win if the same bytes also turn up earlier,
    // for instance inside the program code.
    for (qint64 offset = window - IntegerSize; offset >= 0; --offset) {
        if (std::memcmp(data.constData() + offset, needle, IntegerSize) == 0)
            return windowStart + offset;
    }
    throw Error(QCoreApplication::translate("Pakwright", "No marker found, stopped after %1.")
                        .arg(humanReadableSize(window, 2)));
}

BinaryLayout BinaryContent::binaryLayout(QFile *file, quint64 cookie)
{
    BinaryLayout layout;
    layout.contentEnd = findMagicCookie(file, cookie) + IntegerSize;

    // The last four integers are the meta resource count, the block size, the marker and the
    // cookie, so the count starts 32 bytes before the end.
    const qint64 countPosition = layout.contentEnd - 4 * IntegerSize;
    seekOrThrow(file, countPosition, QCoreApplication::translate("BinaryLayout",
            "Could not seek to %1 to read the embedded meta data count."));
    const qint64 metaCount = retrieveInt64(file);
    if (metaCount < 0) {
        throw Error(QCoreApplication::translate("BinaryLayout",
                "Unexpected mismatch of meta resources. Read %1, expected: %2.")
                            .arg(0).arg(metaCount));
    }

    // A damaged count must not wrap the position around into the file.
    const qint64 maximumCount = std::numeric_limits<qint64>::max() / (2 * IntegerSize);
    // Eight integers are fixed: two each for the collections and operations ranges and the last
    // four. Each meta resource adds two, so with one of them the trailer starts 80 bytes before
    // the end. The minimum value stands for an impossible count and is refused by the seek.
    const qint64 trailerStart = metaCount > maximumCount
            ? std::numeric_limits<qint64>::min()
            : layout.contentEnd - 8 * IntegerSize - 2 * IntegerSize * metaCount;
    seekOrThrow(file, trailerStart, QCoreApplication::translate("BinaryLayout",
            "Could not seek to %1 to read the resource collection segment."));

    layout.collectionsRange = retrieveInt64Range(file);
    // Start and length as stored; they are checked once the start of the data is known.
    QVector<QPair<qint64, qint64>> storedMetaRanges;
    for (qint64 i = 0; i < metaCount; ++i) {
        // Read into a variable first, because the order in which function arguments are evaluated
        // is not fixed and start and length could be swapped.
        const qint64 start = retrieveInt64(file);
        storedMetaRanges.append(qMakePair(start, retrieveInt64(file)));
    }

    layout.operationsRange = retrieveInt64Range(file);
    retrieveInt64(file); // the meta-resource count again
    layout.contentSize = retrieveInt64(file);
    layout.magicMarker = retrieveInt64(file);
    layout.magicCookie = quint64(retrieveInt64(file));

    // Wraps instead of overflowing for a damaged size; the range checks refuse the result.
    layout.contentStart = qint64(quint64(layout.contentEnd) - quint64(layout.contentSize));
    const QByteArray metaName = QFileInfo(file->fileName()).fileName().toUtf8();
    for (const QPair<qint64, qint64> &stored : qAsConst(storedMetaRanges)) {
        layout.metaRanges.append(segmentInside(stored.first, stored.second, layout.contentStart,
                                               layout.contentEnd, metaName));
    }
    // Stored positions count from the start of the block. If the block ends at 5000 and is 4000
    // bytes long, it starts at 1000, and a stored 200 means 1200 in the file.
    layout.operationsRange = layout.operationsRange.moved(layout.contentStart);
    layout.collectionsRange = layout.collectionsRange.moved(layout.contentStart);
    // The span relies on the ranges being in file order, which is how writeBinaryContent lays them
    // down.
    if (!layout.metaRanges.isEmpty()) {
        layout.metaSpan = Range<qint64>::fromStartAndEnd(layout.metaRanges.first().start,
                                                         layout.metaRanges.last().end);
    }
    return layout;
}

// Each of the three output pointers may be null, and its part is then left out. The manager is
// emptied first, whereas operations are appended to what the list already holds; after an
// exception either may be partly filled.
void BinaryContent::readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                      ResourceCollectionManager *manager, qint64 *magicMarker,
                                      quint64 cookie)
{
    const BinaryLayout layout = binaryLayout(file, cookie);

    if (manager) {
        manager->clear();
        ResourceCollection metaResources(MetaResourcesName);
        for (const Range<qint64> &range : layout.metaRanges)
            metaResources.appendResource(QSharedPointer<Resource>::create(file->fileName(), range));
        manager->insertCollection(metaResources);
    }

    if (operations) {
        seekOrThrow(file, layout.operationsRange.start,
                    tr("Could not seek to %1 to read the operation data."));
        const qint64 count = retrieveInt64(file);
        checkEntriesAvailable(file, count, MinimumOperationSize);
        for (qint64 i = 0; i < count; ++i) {
            OperationBlob blob;
            blob.name = retrieveString(file);
            blob.xml = retrieveString(file);
            operations->append(blob);
        }
        retrieveInt64(file); // the closing count is not compared
    }

    if (manager) {
        seekOrThrow(file, layout.collectionsRange.start,
                    tr("Could not seek to %1 to read the resource collection block."));
        manager->read(file, layout.contentStart);
    }

    if (magicMarker)
        *magicMarker = layout.magicMarker;
}

// Writes from the current position of the file, which may lie behind other content, such as a
// program.
void BinaryContent::writeBinaryContent(QFile *file, const QList<OperationBlob> &operations,
                                       const ResourceCollectionManager &manager,
                                       qint64 magicMarker, quint64 cookie)
{
    const qint64 dataBlockStart = file->pos();
    // A copy, so that taking out the meta resources below does not alter the caller's manager.
    ResourceCollectionManager collections = manager;

    QVector<Range<qint64>> metaRanges;
    const QList<QSharedPointer<Resource>> metaResources =
            collections.collectionByName(MetaResourcesName).resources();
    for (const QSharedPointer<Resource> &resource : metaResources) {
        // The resources are shared with the caller, so one that was open stays open and one that
        // was closed is closed again, even if copying throws.
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            throw Error(tr("Could not open meta resource. Error: %1").arg(resource->errorString()));
        const auto closeAgain = qScopeGuard([&resource, wasOpen] {
            if (!wasOpen)
                resource->close();
        });
        // A resource that was already open may stand anywhere, and copying must begin at its first
        // byte.
        resource->seek(0);
        const qint64 start = file->pos();
        Resource::copyData(resource.data(), file);
        metaRanges.append(Range<qint64>::fromStartAndEnd(start, file->pos()));
    }
    // Already written above; without this they would be written a second time with the other
    // collections.
    collections.removeCollection(MetaResourcesName);

    const qint64 operationsStart = file->pos();
    appendInt64(file, operations.count());
    for (const OperationBlob &blob : operations) {
        appendString(file, blob.name);
        appendString(file, blob.xml);
    }
    appendInt64(file, operations.count());
    const Range<qint64> operationsRange =
            Range<qint64>::fromStartAndEnd(operationsStart, file->pos());

    const Range<qint64> collectionsRange = collections.write(file, -dataBlockStart);

    // The trailer's order must match binaryLayout. Shifting by the negative block start makes
    // positions relative: with a block at 1000, a range at 1200 is stored as 200.
    appendInt64Range(file, collectionsRange.moved(-dataBlockStart));
    for (const Range<qint64> &range : qAsConst(metaRanges))
        appendInt64Range(file, range.moved(-dataBlockStart));
    appendInt64Range(file, operationsRange.moved(-dataBlockStart));
    appendInt64(file, metaRanges.count());
    // The size counts itself, the marker and the cookie still to come.
    appendInt64(file, file->pos() - dataBlockStart + 3 * IntegerSize);
    appendInt64(file, magicMarker);
    appendInt64(file, qint64(cookie));
}

// baseName() ends at the first dot, so "/opt/app/tool.exe" gives "/opt/app/tool.dat", and so does
// "/opt/app/tool.v2.exe".
QString BinaryContent::dataFilePath(const QString &executablePath)
{
    const QFileInfo info(executablePath);
    return info.absolutePath() + QLatin1Char('/') + info.baseName() + QLatin1String(".dat");
}

// Picks the file that holds the data and reads it. With MaintenanceToolMarker in the executable,
// that is the data file beside it, which ends in a different cookie; otherwise it is the
// executable itself. The data file is still open on return.
void BinaryContent::readExecutableContent(const QString &executablePath, QFile *dataFile,
                                          QList<OperationBlob> *operations,
                                          ResourceCollectionManager *manager,
                                          qint64 *magicMarker)
{
    QString dataPath = executablePath;
    quint64 cookie = AppendedDataCookie;
    {
        QFile executable(executablePath);
        openForRead(&executable);
        const qint64 cookiePosition = findMagicCookie(&executable, AppendedDataCookie);
        // The marker is the integer directly before the cookie, so there must be at least 8 bytes
        // in front of it.
        if (cookiePosition >= IntegerSize && executable.seek(cookiePosition - IntegerSize)
                && retrieveInt64(&executable) == MaintenanceToolMarker) {
            dataPath = dataFilePath(executablePath);
            cookie = DataFileCookie;
        }
    }

    // By now the block above has closed its own handle on the executable, which may be the very
    // file opened here.
    dataFile->setFileName(dataPath);
    openForRead(dataFile);
    readBinaryContent(dataFile, operations, manager, magicMarker, cookie);
}

} // namespace Pakwright

/*
 * Gives read access to stretches of files and stores named groups of them in a binary block that
 * can be loaded again. A Resource maps its own positions onto a segment of a file and fetches
 * bytes only when it is read. Collections keep shared pointers to resources in order, and the
 * manager keys collections by name. Writing puts each collection's table and data first and the
 * index last, so reading starts at the index and follows its ranges back to the tables. Loaded
 * resources reopen the device's file by name, so that file must stay in place while they are in
 * use.
 */
#include "binaryformat.h"

#include "errors.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtCore/private/qiodevice_p.h>

namespace Pakwright {

namespace {

const qint64 CopyChunkSize = 4096;
// A table entry holds at least a name length and a range.
const qint64 MinimumEntrySize = 3 * sizeof(qint64);

QByteArray fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName().toUtf8();
}

} // namespace

class ResourcePrivate : public QIODevicePrivate
{
public:
    ResourcePrivate(const QString &path, const QByteArray &name, const Range<qint64> &segment)
        : fileEngine(path)
        , resourceName(name)
        , segment(segment)
    {
    }

    // Constructed directly rather than through QFile, so file engine handlers registered with Qt
    // are not consulted for the path.
    QFSFileEngine fileEngine;
    QByteArray resourceName;
    // Absolute in the file, whereas pos() of the device counts from the segment's start.
    Range<qint64> segment;
};

Resource::Resource(const QString &path)
    : Resource(path, fileNameOf(path))
{
}

// The size is taken once, here: bytes appended to the file later stay out of reach, and a file
// that does not exist gives an empty resource.
Resource::Resource(const QString &path, const QByteArray &name)
    : QIODevice(*new ResourcePrivate(path, name,
                                     Range<qint64>::fromStartAndLength(0, QFileInfo(path).size())))
{
}

Resource::Resource(const QString &path, const Range<qint64> &segment)
    : QIODevice(*new ResourcePrivate(path, fileNameOf(path), segment))
{
}

// The base destructor can no longer reach this class's close(), so the file engine has to be
// closed here.
Resource::~Resource()
{
    if (isOpen())
        close();
}

QByteArray Resource::name() const
{
    Q_D(const Resource);
    return d->resourceName;
}

void Resource::setName(const QByteArray &name)
{
    Q_D(Resource);
    d->resourceName = name;
}

bool Resource::open()
{
    Q_D(Resource);
    if (isOpen())
        return false;
    // The plain file engine reads only unbuffered; the device above it buffers.
    if (!d->fileEngine.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(d->fileEngine.errorString());
        return false;
    }
    // If the device refuses to open, the engine is closed again so that both layers stay in step
    // and a later open() starts afresh.
    if (!QIODevice::open(QIODevice::ReadOnly)) {
        d->fileEngine.close();
        setErrorString(tr("Could not open Resource '%1' read-only.")
                               .arg(QString::fromUtf8(d->resourceName)));
        return false;
    }
    return true;
}

bool Resource::open(OpenMode mode)
{
    // Only the device is marked open; the file is opened by open() without arguments.
    return QIODevice::open(mode);
}

void Resource::close()
{
    Q_D(Resource);
    d->fileEngine.close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    Q_D(const Resource);
    return d->segment.length();
}

// Clips the request to what is left of the segment, then translates the position. With a segment
// starting at 1000 of length 10, pos() 8 and maxSize 100, it reads 2 bytes from file offset 1008.
// At the segment's end it returns 0, even if the file goes on.
qint64 Resource::readData(char *data, qint64 maxSize)
{
    Q_D(Resource);
    const qint64 count = qMin(maxSize, d->segment.length() - pos());
    if (count <= 0)
        return 0;
    const qint64 enginePosition = d->fileEngine.pos();
    // A segment of a damaged block may start before the file; never read elsewhere instead.
    const qint64 start = d->segment.start + pos();
    if (start < 0 || !d->fileEngine.seek(start)) {
        setErrorString(tr("Could not seek to %1 in %2.").arg(start)
                               .arg(d->fileEngine.fileName(QAbstractFileEngine::DefaultName)));
        return -1;
    }
    const qint64 read = d->fileEngine.read(data, count);
    if (read < 0)
        setErrorString(d->fileEngine.errorString());
    // Each read seeks from pos() anew, so the engine's own position carries no meaning between
    // calls and is simply put back.
    d->fileEngine.seek(enginePosition);
    return read;
}

qint64 Resource::writeData(const char *data, qint64 size)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
    return -1;
}

// Copies size() bytes from the current position, so the resource must be open and still at its
// start. 5000 bytes go out as chunks of 4096 and 904. A short read or write throws, and the count
// in the message covers only the chunks completed before it.
void Resource::copyData(Resource *resource, QIODevice *out)
{
    char buffer[CopyChunkSize];
    const qint64 size = resource->size();
    qint64 left = size;
    while (left > 0) {
        const qint64 chunk = qMin(left, CopyChunkSize);
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(tr("Read failed after %1 bytes: %2").arg(size - left)
                                .arg(resource->errorString()));
        }
        if (out->write(buffer, chunk) != chunk) {
            throw Error(tr("Write failed after %1 bytes: %2").arg(size - left)
                                .arg(out->errorString()));
        }
        left -= chunk;
    }
}


// Shared between copies of a collection until one of them is modified. Detaching copies the list
// of pointers, not the resources, so renaming, opening or seeking a resource shows in every copy
// that holds it.
class ResourceCollectionData : public QSharedData
{
public:
    QByteArray collectionName;
    QList<QSharedPointer<Resource>> resourceList;
};

// The generated name keeps unnamed collections from replacing each other in a manager, which keys
// them by name.
ResourceCollection::ResourceCollection()
    : ResourceCollection(QUuid::createUuid().toString().toUtf8())
{
}

ResourceCollection::ResourceCollection(const QByteArray &name)
    : d(new ResourceCollectionData)
{
    d->collectionName = name;
}

// Defaulted here and not in the header, because QSharedDataPointer needs the complete data class
// to copy or delete it.
ResourceCollection::ResourceCollection(const ResourceCollection &other) = default;
ResourceCollection &ResourceCollection::operator=(const ResourceCollection &other) = default;
ResourceCollection::~ResourceCollection() = default;

QByteArray ResourceCollection::name() const
{
    return d->collectionName;
}

void ResourceCollection::setName(const QByteArray &name)
{
    d->collectionName = name;
}

QList<QSharedPointer<Resource>> ResourceCollection::resources() const
{
    return d->resourceList;
}

// Names are not checked for duplicates on append; the first match in list order wins. Without a
// match the pointer is null.
QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    for (const QSharedPointer<Resource> &resource : qAsConst(d->resourceList)) {
        if (resource->name() == name)
            return resource;
    }
    return QSharedPointer<Resource>();
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    // The shared pointers own the resource; a parent must not delete it behind their back.
    resource->setParent(nullptr);
    d->resourceList.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources)
        appendResource(resource);
}


class ResourceCollectionManagerData : public QSharedData
{
public:
    QHash<QByteArray, ResourceCollection> collectionTable;
};

ResourceCollectionManager::ResourceCollectionManager()
    : d(new ResourceCollectionManagerData)
{
}

ResourceCollectionManager::ResourceCollectionManager(const ResourceCollectionManager &other) = default;
ResourceCollectionManager &ResourceCollectionManager::operator=(
        const ResourceCollectionManager &other) = default;
ResourceCollectionManager::~ResourceCollectionManager() = default;

void ResourceCollectionManager::clear()
{
    d->collectionTable.clear();
}

int ResourceCollectionManager::collectionCount() const
{
    return d->collectionTable.count();
}

// Replaces a collection already stored under the same name. The key is taken now, so renaming the
// caller's copy afterwards does not move the entry.
void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    d->collectionTable.insert(collection.name(), collection);
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    d->collectionTable.remove(name);
}

// For an unknown name this is a default-constructed collection: it has no resources, and its name
// is a fresh UUID, not the name asked for.
ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    return d->collectionTable.value(name);
}

QList<ResourceCollection> ResourceCollectionManager::collections() const
{
    return d->collectionTable.values();
}

// Expects the device at the index's leading count, and adds base to every stored start to get a
// file position. Collections are added to those already present, and a count of zero or less adds
// nothing. If an error is thrown midway, the collections read before it stay inserted.
void ResourceCollectionManager::read(QFileDevice *device, qint64 base)
{
    const qint64 count = retrieveInt64(device);
    if (count <= 0)
        return;
    checkEntriesAvailable(device, count, MinimumEntrySize);

    for (qint64 i = 0; i < count; ++i) {
        ResourceCollection collection(retrieveByteArray(device));
        const Range<qint64> range = retrieveInt64Range(device);

        // Reading the table moves the device away from the index, so the place of the next index
        // entry is remembered and restored after the table.
        const qint64 indexPosition = device->pos();
        // A damaged start would otherwise leave the device where it was and read the
        // index as a table; one outside the file would make Qt warn first.
        qint64 tablePosition = 0;
        if (__builtin_add_overflow(base, range.start, &tablePosition) || tablePosition < 0
                || tablePosition > device->size() || !device->seek(tablePosition)) {
            // The sum is formed in unsigned arithmetic, which wraps, because the signed addition
            // may be the very thing that overflowed.
            throw Error(QCoreApplication::translate("ResourceCollectionManager",
                    "Could not seek to %1 to read the resource collection block.")
                                .arg(qint64(quint64(base) + quint64(range.start))));
        }

        const qint64 resourceCount = retrieveInt64(device);
        checkEntriesAvailable(device, resourceCount, MinimumEntrySize);
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray name = retrieveByteArray(device);
            // Read as two plain numbers so that segmentInside sees them together with base and the
            // file size before a Range exists.
            const qint64 start = retrieveInt64(device);
            const qint64 length = retrieveInt64(device);
            const Range<qint64> segment = segmentInside(start, length, base, device->size(), name);
            QSharedPointer<Resource> resource(new Resource(device->fileName(), segment));
            // The segment constructor names the resource after the containing file, so the stored
            // name has to be set afterwards.
            resource->setName(name);
            collection.appendResource(resource);
        }

        device->seek(indexPosition);
        insertCollection(collection);
    }
}

// Adds base to every position it stores, while read() adds its own base to what it finds; for
// blocks that stay where they were written, the two must cancel out. Written at offset 1000 with
// base -1000, a block is stored as starting at 0 and is found again with base 1000. The order of
// collections follows the hash and is not fixed.
Range<qint64> ResourceCollectionManager::write(QFileDevice *device, qint64 base) const
{
    appendInt64(device, collectionCount());

    QList<QPair<QByteArray, Range<qint64>>> written;
    for (const ResourceCollection &collection : d->collectionTable) {
        const qint64 tableStart = device->pos();
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        appendInt64(device, resources.count());

        // The data begins right behind the table, so the table's size must be known before its
        // first entry is written. Names of 1 and 2 bytes give 25 + 26 = 51 bytes. If the device is
        // then at 108 and base is 0, the first resource starts at 159, and the second follows at
        // 159 plus the first one's size. Any change to the entry layout must be repeated here.
        qint64 tableSize = 0;
        for (const QSharedPointer<Resource> &resource : resources)
            tableSize += sizeof(qint64) + resource->name().size() + 2 * sizeof(qint64);

        qint64 start = device->pos() + base + tableSize;
        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(device, resource->name());
            appendInt64Range(device, Range<qint64>::fromStartAndLength(start, resource->size()));
            start += resource->size();
        }

        for (const QSharedPointer<Resource> &resource : resources) {
            // This also fails for a resource that is already open, so callers must close their
            // resources before writing.
            if (!resource->open()) {
                throw Error(QCoreApplication::translate("ResourceCollectionManager",
                        "Could not open resource %1: %2")
                                    .arg(QString::fromUtf8(resource->name()),
                                         resource->errorString()));
            }
            // Closed again so that the next write of the same resources can open them.
            const auto closeResource = qScopeGuard([&resource] { resource->close(); });
            Resource::copyData(resource.data(), device);
        }
        written.append(qMakePair(collection.name(),
                                 Range<qint64>::fromStartAndEnd(tableStart + base,
                                                                device->pos() + base)));
    }

    // Only the index, with the count before and after its entries, makes up the returned range.
    // Unlike the stored ranges, it is in plain device positions, without base. read() takes the
    // leading count and stops before the trailing one.
    const qint64 indexStart = device->pos();
    appendInt64(device, written.count());
    for (const auto &entry : qAsConst(written)) {
        appendByteArray(device, entry.first);
        appendInt64Range(device, entry.second);
    }
    appendInt64(device, written.count());
    return Range<qint64>::fromStartAndEnd(indexStart, device->pos());
}

} // namespace Pakwright

#include "binaryformatengine.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

namespace Pakwright {

namespace {

const int SchemeLength = 12; // "installer://"
const qint64 CopyChunkSize = 4096;

// Walks a list that entryList() has already filtered, so the filters are not applied again. The
// index starts before the first entry: next() must be called before currentFileName() gives a
// name. With an empty list, hasNext() compares -1 with -1 and is false at once.
class BinaryFormatEngineIterator : public QAbstractFileEngineIterator
{
public:
    BinaryFormatEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
                               const QStringList &entries)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_entries(entries)
    {
    }

    bool hasNext() const override
    {
        return m_index < m_entries.count() - 1;
    }

    QString next() override
    {
        // The index stops at count(), so further calls keep returning an empty string.
        if (m_index < m_entries.count())
            ++m_index;
        return m_index < m_entries.count() ? currentFilePath() : QString();
    }

    QString currentFileName() const override
    {
        return m_entries.value(m_index);
    }

private:
    const QStringList m_entries;
    int m_index = -1;
};

} // namespace

class BinaryFormatEnginePrivate
{
public:
    QString storedName;
    ResourceCollection currentCollection;
    QSharedPointer<Resource> currentResource;
    // Later insertions into or removals from the caller's hash are not seen here, but the
    // resources are shared with it.
    QHash<QByteArray, ResourceCollection> collectionSnapshot;
};

BinaryFormatEngine::BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
                                       const QString &fileName)
    : d(new BinaryFormatEnginePrivate)
{
    d->collectionSnapshot = collections;
    // Has to follow the assignment above, since the lookup uses the snapshot.
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::splitName(const QString &fileName, QByteArray *collection,
                                   QByteArray *resource)
{
    QString path = fileName.mid(SchemeLength);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringList parts = path.split(QLatin1Char('/'));
    *collection = parts.value(0).toUtf8();
    *resource = parts.value(1).toUtf8();
}

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    d->storedName = fileName;
    QByteArray collectionName;
    QByteArray resourceName;
    splitName(fileName, &collectionName, &resourceName);

    d->currentCollection = d->collectionSnapshot.value(collectionName);
    // An unknown name yields a default-constructed collection with a generated name. Setting the
    // name from the path undoes that, and keeps it empty for the root, which entryList() relies on
    // to recognize the root. Only this copy is renamed, not the snapshot's.
    d->currentCollection.setName(collectionName);
    d->currentResource = d->currentCollection.resourceByName(resourceName);
}

// The mode is not consulted, as a Resource opens read-only. If another engine has the same
// resource open, this returns false.
bool BinaryFormatEngine::open(QIODevice::OpenMode mode)
{
    Q_UNUSED(mode)
    return d->currentResource && d->currentResource->open();
}

bool BinaryFormatEngine::close()
{
    if (!d->currentResource)
        return false;
    // Asked before closing, because afterwards the device no longer knows.
    const bool wasOpen = d->currentResource->isOpen();
    d->currentResource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return d->currentResource ? d->currentResource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return d->currentResource ? d->currentResource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 pos)
{
    return d->currentResource && d->currentResource->seek(pos);
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    return d->currentResource ? d->currentResource->read(data, maxlen) : -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (!d->currentResource)
        return false;

    QFile target(newName);
    // NewOnly: an existing file is never touched, and never removed below.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool copied = false;
    // Captures the flag by reference, so each early return below deletes the target, while a
    // completed copy keeps it. Declared before the resource's guard, it runs after it.
    const auto removePartialTarget = qScopeGuard([&target, &copied] {
        target.close();
        if (!copied)
            target.remove();
    });

    Resource *resource = d->currentResource.data();
    // Fails for a resource that is already open, in which case the empty target just created is
    // removed again.
    if (!resource->open())
        return false;
    const auto closeResource = qScopeGuard([resource] { resource->close(); });

    char buffer[CopyChunkSize];
    for (qint64 left = resource->size(); left > 0;) {
        const qint64 chunk = qMin(left, CopyChunkSize);
        if (resource->read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk)
            return false;
        left -= chunk;
    }
    // Write errors may surface only when buffered bytes reach the file, so the flush decides
    // whether the copy counts.
    copied = target.flush();
    return copied;
}

// The root lists collections if QDir::Dirs is set, a collection lists its resources if QDir::Files
// is set, and a resource lists nothing. Resources come in the order they were appended,
// collections in the hash's arbitrary order.
QStringList BinaryFormatEngine::entryList(QDir::Filters filters,
                                          const QStringList &filterNames) const
{
    if (d->currentResource)
        return QStringList();

    QStringList entries;
    const QByteArray collectionName = d->currentCollection.name();
    if (!collectionName.isEmpty() && (filters & QDir::Files)) {
        const QList<QSharedPointer<Resource>> resources = d->currentCollection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            entries.append(QString::fromUtf8(resource->name()));
    } else if (collectionName.isEmpty() && (filters & QDir::Dirs)) {
        for (auto it = d->collectionSnapshot.cbegin(); it != d->collectionSnapshot.cend(); ++it)
            entries.append(QString::fromUtf8(it.key()));
    }
    // An empty name would lead back to the directory being listed.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QString &entry) { return entry.isEmpty(); }),
                  entries.end());

    if (filterNames.isEmpty())
        return entries;

    QVector<QRegularExpression> patterns;
    for (const QString &filterName : filterNames) {
        // The converted pattern is anchored to the whole name: "*.7z" accepts "DATA.7Z" but not
        // "data.7z.txt".
        patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(filterName),
                                           QRegularExpression::CaseInsensitiveOption));
    }
    QStringList matching;
    for (const QString &entry : qAsConst(entries)) {
        // One matching pattern is enough, and an entry that fits several is still listed once.
        const bool matches = std::any_of(patterns.cbegin(), patterns.cend(),
                [&entry](const QRegularExpression &pattern) {
                    return pattern.match(entry).hasMatch();
                });
        if (matches)
            matching.append(entry);
    }
    return matching;
}

// The caller takes ownership of the iterator. Its entries are fixed at this point, so a later
// setFileName() does not affect it.
QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
                                                                  const QStringList &filterNames)
{
    return new BinaryFormatEngineIterator(filters, filterNames, entryList(filters, filterNames));
}

// Reports only flags that the caller asked for in type.
QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags flags;
    const bool isFile = !d->currentResource.isNull();
    if ((type & FileType) && isFile)
        flags |= FileType;
    if ((type & DirectoryType) && !isFile)
        flags |= DirectoryType;
    if ((type & ExistsFlag) && (isFile || !d->currentCollection.name().isEmpty()))
        flags |= ExistsFlag;
    return flags;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    const QStringList parts = d->storedName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return d->storedName;
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName: {
        if (parts.isEmpty())
            return QString();
        QString path = d->storedName.left(d->storedName.lastIndexOf(parts.last()));
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
    case BaseName:
        return parts.isEmpty() ? QString() : parts.last();
    default:
        return QString();
    }
}

} // namespace Pakwright

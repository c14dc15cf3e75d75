#include "binaryformatenginehandler.h"

#include "binaryformatengine.h"

namespace Pakwright {

class BinaryFormatEngineHandlerPrivate
{
public:
    QHash<QByteArray, ResourceCollection> registeredCollections;
};

BinaryFormatEngineHandler::BinaryFormatEngineHandler()
    : d(new BinaryFormatEngineHandlerPrivate)
{
}

BinaryFormatEngineHandler::~BinaryFormatEngineHandler() = default;

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    // Constructing the handler installs it with Qt.
    static BinaryFormatEngineHandler handler;
    return &handler;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    if (!fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return nullptr;
    return new BinaryFormatEngine(d->registeredCollections, fileName);
}

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    for (const ResourceCollection &collection : collections)
        d->registeredCollections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerResource(const QString &fileName,
                                                 const QString &resourcePath)
{
    QByteArray collectionName;
    QByteArray resourceName;
    BinaryFormatEngine::splitName(fileName, &collectionName, &resourceName);

    // value() returns a copy, default-constructed for a new name, so the extended collection has
    // to be inserted again.
    ResourceCollection collection = d->registeredCollections.value(collectionName);
    collection.setName(collectionName);
    collection.appendResource(QSharedPointer<Resource>::create(resourcePath, resourceName));
    d->registeredCollections.insert(collectionName, collection);
}

void BinaryFormatEngineHandler::clear()
{
    d->registeredCollections.clear();
}

} // namespace Pakwright

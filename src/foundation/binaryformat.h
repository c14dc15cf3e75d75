/*
 * Declares a read-only device over part of a file, a named list of such devices, and a manager
 * that saves and loads these lists. Collections and managers are cheap to copy because their data
 * is shared until modified, but the resources behind the pointers are the same objects in every
 * copy. A resource therefore has one open state and one position for all its holders.
 */
#ifndef PAKWRIGHT_BINARYFORMAT_H
#define PAKWRIGHT_BINARYFORMAT_H

#include "fileio.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QSharedDataPointer>
#include <QSharedPointer>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Pakwright {

class ResourcePrivate;

// A read-only device over a stretch of a file; bytes are read from the file on demand.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(Resource)

public:
    explicit Resource(const QString &path);
    Resource(const QString &path, const QByteArray &name);
    Resource(const QString &path, const Range<qint64> &segment);
    ~Resource() override;

    QByteArray name() const;
    void setName(const QByteArray &name);

    // Opens the file as well as the device, and fails if the device is already open. Reading needs
    // this overload; the one taking a mode leaves the file closed.
    bool open();
    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;

    // Leaves opening and closing the resource to the caller, and throws Error on failure.
    static void copyData(Resource *resource, QIODevice *out);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;
};

// Only declared here, which is why the special members of the class below are defined in the
// source file.
class ResourceCollectionData;

class ResourceCollection
{
public:
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);
    ResourceCollection(const ResourceCollection &other);
    ResourceCollection &operator=(const ResourceCollection &other);
    ~ResourceCollection();

    QByteArray name() const;
    void setName(const QByteArray &name);

    QList<QSharedPointer<Resource>> resources() const;
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);

private:
    QSharedDataPointer<ResourceCollectionData> d;
};

class ResourceCollectionManagerData;

class ResourceCollectionManager
{
public:
    ResourceCollectionManager();
    ResourceCollectionManager(const ResourceCollectionManager &other);
    ResourceCollectionManager &operator=(const ResourceCollectionManager &other);
    ~ResourceCollectionManager();

    void clear();
    int collectionCount() const;

    void insertCollection(const ResourceCollection &collection);
    void removeCollection(const QByteArray &name);
    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const;

    void read(QFileDevice *device, qint64 base);
    // Returns where the index lies in the device, which is where read() has to start.
    Range<qint64> write(QFileDevice *device, qint64 base) const;

private:
    QSharedDataPointer<ResourceCollectionManagerData> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_BINARYFORMAT_H

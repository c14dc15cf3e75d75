/*
 * Makes the bytes of installer data blocks for tests and reads such blocks back. BlockBuilder
 * gathers fields in one byte array and returns itself from each append, so a layout reads as one
 * chain. dataBlock instead sends resources through the product's own writer by way of files in a
 * temporary folder, and readDataBlock runs the matching reader and turns a thrown Error into text.
 */
#include "binaryfixtures.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

namespace BinaryFixtures {

// Appends eight bytes whatever the host's byte order: 1 becomes 01 followed by seven zero bytes.
BlockBuilder &BlockBuilder::integer(qint64 value)
{
    char bytes[sizeof(qint64)];
    qToLittleEndian<qint64>(value, bytes);
    m_data.append(bytes, sizeof(bytes));
    return *this;
}

// The second field is a length, not an end position; the pair takes 16 bytes.
BlockBuilder &BlockBuilder::range(qint64 start, qint64 length)
{
    return integer(start).integer(length);
}

// The size goes in front as an integer, so "abc" takes 8 + 3 = 11 bytes and an empty array still
// takes 8.
BlockBuilder &BlockBuilder::byteArray(const QByteArray &bytes)
{
    return integer(bytes.size()).raw(bytes);
}

BlockBuilder &BlockBuilder::raw(const QByteArray &bytes)
{
    m_data.append(bytes);
    return *this;
}

QByteArray maintenanceToolStub()
{
    return BlockBuilder()
            .integer(0)
            .integer(0)
            .integer(0)
            .integer(32)
            .integer(Pakwright::MaintenanceToolMarker)
            .integer(qint64(Pakwright::AppendedDataCookie))
            .data();
}

// With seed 0 the values run 0, 7, 14 and so on; position 36 gives 252 % 251 = 1. The pattern
// repeats after 251 positions.
QByteArray patternBytes(int count, int seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

// Eight bytes from position on must already exist, as the array is not grown. data() detaches, so
// copies that shared the buffer keep the old value.
void patchInteger(QByteArray *data, qint64 position, qint64 value)
{
    qToLittleEndian<qint64>(value, data->data() + position);
}

qint64 integerAt(const QByteArray &data, qint64 position)
{
    return qFromLittleEndian<qint64>(data.constData() + position);
}

// qFatal ends the whole test executable, not just one test function. Returning path lets dataBlock
// nest the call.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    if (!TestSupport::writeFile(path, bytes))
        qFatal("Cannot write %s", qPrintable(path));
    return path;
}

QString writeExecutable(const QString &path, const QByteArray &tail)
{
    const QString program = QStandardPaths::findExecutable(QLatin1String("true"));
    if (program.isEmpty())
        qFatal("No executable 'true' found to copy");
    writeFile(path, readFile(program) + tail);
    // Adds to the permissions the new file has, so its read and write bits stay.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

QByteArray dataBlock(const QList<QByteArray> &metaResources,
                     const QList<Pakwright::OperationBlob> &operations, qint64 marker,
                     quint64 cookie,
                     const QMap<QByteArray, QMap<QByteArray, QByteArray>> &collections)
{
    // Must outlive the write below, because the resources name their files by path. The folder
    // goes on return, when the block is already in memory.
    QTemporaryDir staging;
    int staged = 0;
    // The running number keeps the files apart although every meta resource has the same name.
    const auto stage = [&staging, &staged](const QByteArray &bytes, const QByteArray &name) {
        const QString path = writeFile(staging.filePath(QString::number(staged++)), bytes);
        return QSharedPointer<Pakwright::Resource>::create(path, name);
    };

    Pakwright::ResourceCollectionManager manager;
    Pakwright::ResourceCollection meta(QByteArrayLiteral("QResources"));
    for (const QByteArray &bytes : metaResources)
        meta.appendResource(stage(bytes, QByteArrayLiteral("meta")));
    manager.insertCollection(meta);
    for (auto collection = collections.cbegin(); collection != collections.cend(); ++collection) {
        Pakwright::ResourceCollection named(collection.key());
        for (auto resource = collection->cbegin(); resource != collection->cend(); ++resource)
            named.appendResource(stage(resource.value(), resource.key()));
        manager.insertCollection(named);
    }

    QFile file(staging.filePath(QLatin1String("block")));
    Pakwright::openForWrite(&file);
    Pakwright::BinaryContent::writeBinaryContent(&file, operations, manager, marker, cookie);
    // Flushes what QFile still buffers; the file is read again by its path next.
    file.close();
    return readFile(file.fileName());
}

// After a failure, whatever was filled in before it stays in the result, so errorString has to be
// looked at first.
StoredData readDataBlock(const QString &path, quint64 cookie)
{
    StoredData data;
    try {
        QFile file(path);
        Pakwright::openForRead(&file);
        Pakwright::ResourceCollectionManager manager;
        Pakwright::BinaryContent::readBinaryContent(&file, &data.operations, &manager,
                                                    &data.marker, cookie);
        for (const Pakwright::ResourceCollection &collection : manager.collections())
            data.collections.append(QString::fromUtf8(collection.name()));
        const auto meta = manager.collectionByName(QByteArrayLiteral("QResources")).resources();
        for (const QSharedPointer<Pakwright::Resource> &resource : meta) {
            if (!resource->open())
                throw Pakwright::Error(QLatin1String("cannot open a meta resource"));
            data.metaResources.append(resource->readAll());
            resource->close();
        }
    } catch (const Pakwright::Error &error) {
        data.errorString = error.message();
    }
    return data;
}

} // namespace BinaryFixtures

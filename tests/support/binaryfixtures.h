#ifndef PAKWRIGHT_BINARYFIXTURES_H
#define PAKWRIGHT_BINARYFIXTURES_H

#include "binarycontent.h"
#include "testsupport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace BinaryFixtures {

// Builds appended-data bytes by hand, field by field, as little-endian 64-bit integers.
class BlockBuilder
{
public:
    BlockBuilder &integer(qint64 value);
    BlockBuilder &range(qint64 start, qint64 length);
    BlockBuilder &byteArray(const QByteArray &bytes);
    BlockBuilder &raw(const QByteArray &bytes);

    qint64 size() const { return m_data.size(); }
    QByteArray data() const { return m_data; }

private:
    QByteArray m_data;
};

// The 48 bytes that end a maintenance tool whose data lies in its .dat file.
QByteArray maintenanceToolStub();

// count bytes of a pattern that differs from position to position.
QByteArray patternBytes(int count, int seed = 0);

// Overwrites the integer at position with value.
void patchInteger(QByteArray *data, qint64 position, qint64 value);
qint64 integerAt(const QByteArray &data, qint64 position);

// Writes bytes to path and returns path; fails the test when it cannot.
QString writeFile(const QString &path, const QByteArray &bytes);
using TestSupport::readFile;

// Copies a small system executable to path, appends tail and makes the copy executable.
QString writeExecutable(const QString &path, const QByteArray &tail);

// A data block as the installer's writer makes it: the meta resources, the operations and the
// further collections (by name, resources by name), then the marker and the cookie. It does
// not depend on where it is put.
QByteArray dataBlock(const QList<QByteArray> &metaResources,
                     const QList<Pakwright::OperationBlob> &operations, qint64 marker,
                     quint64 cookie,
                     const QMap<QByteArray, QMap<QByteArray, QByteArray>> &collections = {});

// What a data block holds, as the start-up reader sees it.
struct StoredData
{
    QList<QByteArray> metaResources;
    QList<Pakwright::OperationBlob> operations;
    QStringList collections;
    qint64 marker = 0;
    QString errorString; // what failed, if anything
};

// Reads the block that ends the file with the cookie.
StoredData readDataBlock(const QString &path, quint64 cookie);

} // namespace BinaryFixtures

#endif // PAKWRIGHT_BINARYFIXTURES_H

#ifndef PAKWRIGHT_BINARYFIXTURES_H
#define PAKWRIGHT_BINARYFIXTURES_H

#include "testsupport.h"

#include <QByteArray>
#include <QString>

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

} // namespace BinaryFixtures

#endif // PAKWRIGHT_BINARYFIXTURES_H

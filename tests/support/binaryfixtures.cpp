#include "binaryfixtures.h"

#include "binarycontent.h"

#include <QFile>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

namespace BinaryFixtures {

BlockBuilder &BlockBuilder::integer(qint64 value)
{
    char bytes[sizeof(qint64)];
    qToLittleEndian<qint64>(value, bytes);
    m_data.append(bytes, sizeof(bytes));
    return *this;
}

BlockBuilder &BlockBuilder::range(qint64 start, qint64 length)
{
    return integer(start).integer(length);
}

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

QByteArray patternBytes(int count, int seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

void patchInteger(QByteArray *data, qint64 position, qint64 value)
{
    qToLittleEndian<qint64>(value, data->data() + position);
}

qint64 integerAt(const QByteArray &data, qint64 position)
{
    return qFromLittleEndian<qint64>(data.constData() + position);
}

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
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

} // namespace BinaryFixtures

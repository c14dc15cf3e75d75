#ifndef PAKWRIGHT_BINARYCONTENT_H
#define PAKWRIGHT_BINARYCONTENT_H

#include "fileio.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVector>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Pakwright {

class ResourceCollectionManager;

constexpr qint64 InstallerMarker = 0x12023233;
constexpr qint64 MaintenanceToolMarker = 0x12023234;
constexpr qint64 UpdaterMarker = 0x12023235;
constexpr qint64 PackageManagerMarker = 0x12023236;

constexpr quint64 AppendedDataCookie = 0xc2630a1c99d668f8ULL;
constexpr quint64 DataFileCookie = 0xc2630a1c99d668f9ULL;

struct OperationBlob
{
    QString name;
    QString xml;
};

// What a trailer yields; every position is absolute in the file.
struct BinaryLayout
{
    qint64 contentStart = 0;
    QVector<Range<qint64>> metaRanges;
    Range<qint64> metaSpan;
    Range<qint64> operationsRange;
    Range<qint64> collectionsRange;
    qint64 contentSize = 0;
    qint64 magicMarker = 0;
    quint64 magicCookie = 0;
    qint64 contentEnd = 0;
};

class BinaryContent
{
    Q_DECLARE_TR_FUNCTIONS(BinaryContent)

public:
    BinaryContent() = delete;

    static qint64 findMagicCookie(QFile *file, quint64 cookie);
    static BinaryLayout binaryLayout(QFile *file, quint64 cookie);

    static void readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                  ResourceCollectionManager *manager, qint64 *magicMarker,
                                  quint64 cookie);
    static void writeBinaryContent(QFile *file, const QList<OperationBlob> &operations,
                                   const ResourceCollectionManager &manager, qint64 magicMarker,
                                   quint64 cookie);

    // The data file of the maintenance tool at executablePath: <baseName>.dat beside it, the
    // base name ending at the file name's first dot.
    static QString dataFilePath(const QString &executablePath);

    // Reads the data of the executable at executablePath: from the executable itself, or from
    // <baseName>.dat beside it when its stub carries the maintenance-tool marker. dataFile is
    // left open on the file that was read; the caller decides when to close it.
    static void readExecutableContent(const QString &executablePath, QFile *dataFile,
                                      QList<OperationBlob> *operations,
                                      ResourceCollectionManager *manager, qint64 *magicMarker);
};

} // namespace Pakwright

#endif // PAKWRIGHT_BINARYCONTENT_H

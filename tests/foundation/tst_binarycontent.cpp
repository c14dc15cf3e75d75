/*
 * Exercises the writing and reading of a binary block that follows the bytes of an executable or
 * fills a data file of its own. A block is compared byte for byte with hand-built data, read back
 * through collections and resources, and then damaged to see which error the reader throws.
 * Offsets stored in a block count from its start, while a BinaryLayout holds absolute file
 * positions, so the tests convert between the two. The first slot builds one intact installer
 * whose bytes and positions the damage tests copy and patch, so it has to succeed before they can
 * run. Expected messages are compared in full, which ties these tests to the exact wording of the
 * reader's errors.
 */
#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "errors.h"

#include "binaryfixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QLibraryInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>

using namespace Pakwright;
using BinaryFixtures::BlockBuilder;

// Names the integer that refusesDamagedBlocks overwrites. The data function sets the message
// expected for a value and the switch in the test applies the patch, so a new value needs an entry
// in both places.
enum class Damage {
    OperationsInLastSixteenBytes,
    OperationsOnCookie,
    HugeOperationName,
    HugeMetaCount,
    NegativeMetaCount,
    ContentSizeBeyondFileStart,
    HugeCollectionCount,
    HugeResourceCount,
    ResourcePastEnd,
};
// QTest keeps the cells of a data table as QVariant, so the enum must be a known metatype before
// addColumn and QFETCH use it. The macro has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(Damage)

namespace {

// Gives the cookie in the same 8-byte encoding that BlockBuilder uses for the other integers, so
// the search tests can place it at any offset in plain bytes.
QByteArray cookieBytes(quint64 cookie)
{
    return BlockBuilder().integer(qint64(cookie)).data();
}

// Without a name the resource goes by the file name of its path: the file "a.7z" of the intact
// installer is reported as "a.7z" in the error messages. Tests that store a file under another
// name pass that name.
QSharedPointer<Resource> fileResource(const QString &path, const QByteArray &name = QByteArray())
{
    return name.isEmpty() ? QSharedPointer<Resource>::create(path)
                          : QSharedPointer<Resource>::create(path, name);
}

// The collection takes shared pointers, so a test that keeps one of them sees what the writer does
// to that same resource.
ResourceCollection collectionOf(const QByteArray &name, const QList<QSharedPointer<Resource>> &list)
{
    ResourceCollection collection(name);
    collection.appendResources(list);
    return collection;
}

OperationBlob blob(const QString &name, const QString &xml)
{
    OperationBlob result;
    result.name = name;
    result.xml = xml;
    return result;
}

// Reads the block and then every resource in it whole, as a reader of the resources would; a
// failure of the reader throws. Tells which resource could not be read whole, or nothing.
QString readWholeBlock(const QString &fileName)
{
    // The resources are opened while this file is still open, so they are read beside the reader's
    // own handle and not after it.
    QFile file(fileName);
    openForRead(&file);
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, &operations, &manager, nullptr, AppendedDataCookie);
    for (const ResourceCollection &collection : manager.collections()) {
        for (const QSharedPointer<Resource> &resource : collection.resources()) {
            const QString name = QString::fromUtf8(resource->name());
            // A negative length must not get past the reader, so it is reported here before
            // anything is opened or copied.
            if (resource->size() < 0)
                return QLatin1String("negative size of ") + name;
            if (!resource->open())
                return QLatin1String("cannot open ") + name;
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            Resource::copyData(resource.data(), &out);
            // Comparing the copied bytes with the declared size exposes a range that reaches past
            // the real data, even if the copy itself raises no error.
            if (out.size() != resource->size())
                return QLatin1String("short read of ") + name;
        }
    }
    return QString();
}

// Only the Append bit of the mode is looked at. With it the block follows the bytes already in the
// file, so a 1000-byte image puts the block's start at 1000; with any other mode the block is
// written through openForWrite and starts at 0.
void writeBlock(const QString &path, QIODevice::OpenMode mode, const QList<OperationBlob> &operations,
                const ResourceCollectionManager &manager, qint64 marker, quint64 cookie)
{
    QFile file(path);
    if (mode & QIODevice::Append)
        openForAppend(&file);
    else
        openForWrite(&file);
    BinaryContent::writeBinaryContent(&file, operations, manager, marker, cookie);
}

} // namespace

// QTest runs the private slots as tests, initTestCase before the others, and calls a slot ending
// in _data first to fill the rows of its namesake. Helpers such as path() therefore stay outside
// the slots section.
class tst_BinaryContent : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with the object. Tests run in one directory, so each uses
    // file names of its own; "meta" from initTestCase is read again by readsTheDataOfAnExecutable
    // and must keep its content.
    QTemporaryDir m_dir;
    // A valid installer: a 100-byte image, one meta resource, one operation, one collection.
    QByteArray m_intact;
    // Positions in m_intact as the reader finds them. They are absolute, so they can be used
    // directly as indexes into the bytes.
    BinaryLayout m_layout;
    // Absolute position of the collection index, whose first integer is the number of collections.
    qint64 m_indexStart = 0;
    // Absolute position of the resource table of "comp", whose first integer is the number of
    // resources.
    qint64 m_tableStart = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Two collections are needed because they take different paths: the resources of
        // "QResources" become meta ranges in the trailer, while "comp" gets a table and an entry
        // in the index.
        ResourceCollectionManager manager;
        manager.insertCollection(collectionOf("QResources", { fileResource(
                BinaryFixtures::writeFile(path("meta"), BinaryFixtures::patternBytes(50))) }));
        manager.insertCollection(collectionOf("comp", { fileResource(
                BinaryFixtures::writeFile(path("a.7z"), BinaryFixtures::patternBytes(40, 1))) }));
        BinaryFixtures::writeFile(path("intact"), BinaryFixtures::patternBytes(100, 2));
        writeBlock(path("intact"), QIODevice::Append, { blob("Mkdir", "<xml/>") }, manager,
                   InstallerMarker, AppendedDataCookie);
        m_intact = BinaryFixtures::readFile(path("intact"));

        QFile file(path("intact"));
        openForRead(&file);
        m_layout = BinaryContent::binaryLayout(&file, AppendedDataCookie);
        m_indexStart = m_layout.collectionsRange.start;
        // The index holds K, the name "comp" and the table's range.
        m_tableStart = m_layout.contentStart + BinaryFixtures::integerAt(m_intact, m_indexStart + 20);
    }

    void writesTheDocumentedBlock()
    {
        // Uneven sizes, so that the expected offsets cannot be right by chance: 7873 + 91 = 7964
        // is where the operations begin.
        const QByteArray first = BinaryFixtures::patternBytes(7873);
        const QByteArray second = BinaryFixtures::patternBytes(91, 5);
        const QSharedPointer<Resource> firstResource =
                fileResource(BinaryFixtures::writeFile(path("first.rcc"), first));
        ResourceCollectionManager manager;
        manager.insertCollection(collectionOf("QResources", { firstResource,
                fileResource(BinaryFixtures::writeFile(path("second.rcc"), second)) }));

        const QByteArray image = BinaryFixtures::patternBytes(1000, 9);
        const QString installer = BinaryFixtures::writeFile(path("example"), image);
        writeBlock(installer, QIODevice::Append, {}, manager, InstallerMarker, AppendedDataCookie);

        // Built without the writer, so a change of the format shows up here even if reader and
        // writer change together. The offsets count from the end of the image. The trailer at 8004
        // has four ranges of 16 bytes and four integers of 8, 96 bytes in all, which gives the
        // block size of 8100. The collections count is 0 because "QResources" is listed only
        // through its meta ranges.
        const QByteArray expected = BlockBuilder()
                .raw(image)
                .raw(first)
                .raw(second)
                .integer(0).integer(0)          // operations block at 7964
                .integer(0)                     // collections block at 7980
                .integer(0).integer(0)          // collection index at 7988
                .range(7988, 16)                // trailer at 8004
                .range(0, 7873)
                .range(7873, 91)
                .range(7964, 16)
                .integer(2)
                .integer(8100)
                .integer(InstallerMarker)
                .integer(qint64(AppendedDataCookie))
                .data();
        QCOMPARE(BinaryFixtures::readFile(installer), expected);
        // The writer has to leave a resource closed once its bytes are copied.
        QVERIFY(!firstResource->isOpen());

        QFile file(installer);
        openForRead(&file);
        const BinaryLayout layout = BinaryContent::binaryLayout(&file, AppendedDataCookie);
        // The reader turns the stored offsets into file positions by adding 1000: the operations
        // at 7964 are found at 8964 and the index at 7988 is found at 8988. The end of a range is
        // exclusive, so the first meta range ends at 8873 where the second begins.
        QCOMPARE(layout.contentStart, Q_INT64_C(1000));
        QCOMPARE(layout.contentEnd, Q_INT64_C(9100));
        QCOMPARE(layout.contentSize, Q_INT64_C(8100));
        QCOMPARE(layout.metaRanges.count(), 2);
        QVERIFY(layout.metaRanges.at(0) == Range<qint64>::fromStartAndEnd(1000, 8873));
        QVERIFY(layout.metaRanges.at(1) == Range<qint64>::fromStartAndEnd(8873, 8964));
        // The span runs from the start of the first meta range to the end of the last one.
        QVERIFY(layout.metaSpan == Range<qint64>::fromStartAndEnd(1000, 8964));
        QVERIFY(layout.operationsRange == Range<qint64>::fromStartAndEnd(8964, 8980));
        QVERIFY(layout.collectionsRange == Range<qint64>::fromStartAndEnd(8988, 9004));
        QCOMPARE(layout.magicMarker, InstallerMarker);
        QCOMPARE(layout.magicCookie, AppendedDataCookie);
    }

    void blockWithoutMetaResourcesHasEmptySpan()
    {
        // A data file has no image in front, so offsets and file positions are the same and the
        // operations, just two zero counts, occupy 0 to 16.
        const QString dataFile = path("empty.dat");
        writeBlock(dataFile, QIODevice::WriteOnly, {}, ResourceCollectionManager(),
                   MaintenanceToolMarker, DataFileCookie);
        QFile file(dataFile);
        openForRead(&file);
        const BinaryLayout layout = BinaryContent::binaryLayout(&file, DataFileCookie);
        QVERIFY(layout.metaRanges.isEmpty());
        // With no meta range to take a start or end from, the span must equal a
        // default-constructed range.
        QVERIFY(layout.metaSpan == Range<qint64>());
        QVERIFY(layout.operationsRange == Range<qint64>::fromStartAndEnd(0, 16));
        QCOMPARE(layout.contentSize, file.size());
    }

    void readsBackWhatWasWritten()
    {
        const QByteArray metaOne = BinaryFixtures::patternBytes(300, 1);
        const QByteArray metaTwo = BinaryFixtures::patternBytes(20, 2);
        const QByteArray archiveA = BinaryFixtures::patternBytes(5000, 3);
        const QByteArray archiveB = BinaryFixtures::patternBytes(10, 4);
        ResourceCollectionManager manager;
        manager.insertCollection(collectionOf("QResources", {
                fileResource(BinaryFixtures::writeFile(path("one.rcc"), metaOne)),
                fileResource(BinaryFixtures::writeFile(path("two.rcc"), metaTwo)) }));
        manager.insertCollection(collectionOf("comp1", {
                fileResource(BinaryFixtures::writeFile(path("ra"), archiveA), "a.7z"),
                fileResource(BinaryFixtures::writeFile(path("rb"), archiveB), "b.7z") }));
        // A resource of zero bytes still gets an entry in the table, and must come back as an
        // existing resource of size 0.
        manager.insertCollection(collectionOf("comp2", {
                fileResource(BinaryFixtures::writeFile(path("rc"), QByteArray()), "c.7z") }));
        // Covers a name outside ASCII, an empty XML text and a line break, each of which has to
        // survive the round trip unchanged. The order of the operations is checked as well.
        const QList<OperationBlob> operations = { blob("Mkdir", "<operation name=\"Mkdir\"/>"),
                blob(QString::fromUtf8("Copy ü"), QString()), blob("Extract", "<x>\n</x>") };

        // The leading bytes shift the block by 13, so a reader that took stored offsets for file
        // positions would fail here.
        const QString dataFile = BinaryFixtures::writeFile(path("tool.dat"), "leading bytes");
        writeBlock(dataFile, QIODevice::Append, operations, manager, MaintenanceToolMarker,
                   DataFileCookie);

        QByteArray bytes = BinaryFixtures::readFile(dataFile);
        // The first round reads the file as written; its last step changes one integer in the
        // file, and the second round must then give the same results.
        for (int round = 0; round < 2; ++round) {
            QFile file(dataFile);
            openForRead(&file);
            QList<OperationBlob> readOperations;
            ResourceCollectionManager readManager;
            qint64 marker = 0;
            BinaryContent::readBinaryContent(&file, &readOperations, &readManager, &marker,
                                             DataFileCookie);
            // Closed before the resources are opened, so they have to reach their data without the
            // reader's handle.
            file.close();

            QCOMPARE(marker, MaintenanceToolMarker);
            QCOMPARE(readOperations.count(), operations.count());
            for (int i = 0; i < operations.count(); ++i) {
                QCOMPARE(readOperations.at(i).name, operations.at(i).name);
                QCOMPARE(readOperations.at(i).xml, operations.at(i).xml);
            }

            // Three, because the meta ranges come back as a collection "QResources" beside the two
            // from the index.
            QCOMPARE(readManager.collectionCount(), 3);
            const QList<QSharedPointer<Resource>> meta =
                    readManager.collectionByName("QResources").resources();
            QCOMPARE(meta.count(), 2);
            // The trailer stores only ranges for meta resources and no names, so both the original
            // names are gone and the name of the file that was read takes their place.
            QCOMPARE(meta.at(0)->name(), QByteArray("tool.dat"));
            QVERIFY(meta.at(0)->open());
            QCOMPARE(meta.at(0)->readAll(), metaOne);
            QVERIFY(meta.at(1)->open());
            QCOMPARE(meta.at(1)->readAll(), metaTwo);

            const ResourceCollection comp1 = readManager.collectionByName("comp1");
            QCOMPARE(comp1.resources().count(), 2);
            QVERIFY(comp1.resourceByName("a.7z")->open());
            QCOMPARE(comp1.resourceByName("a.7z")->readAll(), archiveA);
            QVERIFY(comp1.resourceByName("b.7z")->open());
            QCOMPARE(comp1.resourceByName("b.7z")->readAll(), archiveB);
            const QSharedPointer<Resource> empty =
                    readManager.collectionByName("comp2").resourceByName("c.7z");
            QVERIFY(empty);
            QCOMPARE(empty->size(), Q_INT64_C(0));

            // The closing operation count is not checked.
            QFile patch(dataFile);
            openForRead(&patch);
            const BinaryLayout layout = BinaryContent::binaryLayout(&patch, DataFileCookie);
            // The operations block ends with a second copy of its count, so that copy occupies the
            // last 8 bytes of the range. Patching it leaves all positions as they were.
            BinaryFixtures::patchInteger(&bytes, layout.operationsRange.end - 8, 99);
            BinaryFixtures::writeFile(dataFile, bytes);
        }
    }

    void findsTheCookieInTheLastMebibyte_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("throughEngine");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("message");

        const QByteArray cookie = cookieBytes(AppendedDataCookie);
        // The second cookie starts at 50 + 8 + 20 = 78, which is the position expected below. The
        // "x" after it keeps it from being the very end of the file.
        const QByteArray twoCookies = BinaryFixtures::patternBytes(50) + cookie
                + BinaryFixtures::patternBytes(20) + cookie + "x";
        // Twice the size of the search window, so the message has to name the 1 MiB searched and
        // not the size of the file.
        const QByteArray large(2 * 1024 * 1024, 'x');
        const QString notFound = QLatin1String("No marker found, stopped after %1.");
        for (bool throughEngine : { false, true }) {
            const char *kind = throughEngine ? " (read, not mapped)" : "";
            QTest::addRow("cookie at the end%s", kind)
                    << BinaryFixtures::patternBytes(100) + cookie << throughEngine << qint64(100)
                    << QString();
            QTest::addRow("bytes after the cookie%s", kind)
                    << BinaryFixtures::patternBytes(100) + cookie + "tail" << throughEngine
                    << qint64(100) << QString();
            QTest::addRow("two cookies: the later wins%s", kind)
                    << twoCookies << throughEngine << qint64(78) << QString();
            // Shorter than the 8 bytes of a cookie, so the search must give up without reading
            // before the start of the file. In rows with a message the position is a filler, since
            // the search throws before it can be compared.
            QTest::addRow("five-byte file%s", kind) << QByteArray("abcde") << throughEngine
                    << qint64(-1) << notFound.arg(QLatin1String("5.00 bytes"));
            QTest::addRow("2 MiB without cookie%s", kind) << large << throughEngine << qint64(-1)
                    << notFound.arg(QLatin1String("1.00 MiB"));
        }
        // The cookie ends exactly where the last mebibyte begins, so it lies just outside the
        // window.
        QTest::newRow("cookie before the last MiB") << cookie + large.left(1024 * 1024) << false
                << qint64(-1) << notFound.arg(QLatin1String("1.00 MiB"));
        // The counterpart of the row above: 8 bytes of cookie and 1 MiB - 8 of filler make a file
        // as large as the window, so a cookie at its first byte must still be found.
        QTest::newRow("cookie as the first bytes of the window") << cookie + large.left(1024 * 1024 - 8)
                << false << qint64(0) << QString();
        // The two kinds of cookie must not be taken for each other, even if the wrong one is all
        // the file holds.
        QTest::newRow("data-file cookie only") << cookieBytes(DataFileCookie) << false << qint64(-1)
                << notFound.arg(QLatin1String("8.00 bytes"));
    }

    void findsTheCookieInTheLastMebibyte()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, throughEngine);
        QFETCH(qint64, position);
        QFETCH(QString, message);

        QString name = BinaryFixtures::writeFile(path("cookie"), content);
        if (throughEngine) {
            // installer:// files cannot be mapped, so the search reads the window instead.
            BinaryFormatEngineHandler::instance()->clear();
            // The rows register the same name again and again, which is why the handler is emptied
            // before each registration.
            BinaryFormatEngineHandler::instance()->registerResource("installer://cookie/file", name);
            name = QLatin1String("installer://cookie/file");
        }
        QFile file(name);
        openForRead(&file);
        // An arbitrary position that fits even the five-byte file; the check at the end needs
        // something other than 0 to tell a restored position from a reset one.
        QVERIFY(file.seek(3));
        try {
            QCOMPARE(BinaryContent::findMagicCookie(&file, AppendedDataCookie), position);
            // Reached only if the search returned normally, so a row that expects an error fails
            // here when none is thrown.
            QVERIFY(message.isEmpty());
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        // The search must put the file position back whether it returned or threw.
        QCOMPARE(file.pos(), Q_INT64_C(3));
    }

    void readsTheDataOfAnExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("dataFile");

        QTest::newRow("maintenance tool reads its .dat") << "maintenancetool"
                << MaintenanceToolMarker << "maintenancetool.dat";
        // Everything after the first dot is dropped, so "tool.v2.run" leads to "tool.dat" and not
        // to "tool.v2.dat".
        QTest::newRow("base name ends at the first dot") << "tool.v2.run"
                << MaintenanceToolMarker << "tool.dat";
        QTest::newRow("installer reads itself") << "installer" << InstallerMarker << "installer";
        QTest::newRow("package-manager marker reads itself") << "manager" << PackageManagerMarker
                << "manager";
    }

    void readsTheDataOfAnExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(qint64, marker);
        QFETCH(QString, dataFile);

        QTemporaryDir dir;
        const QString executablePath = dir.filePath(executable);
        const QString ownPath = dir.filePath(dataFile);
        const QString baseName = QFileInfo(executable).baseName();
        ResourceCollectionManager manager;
        manager.insertCollection(collectionOf("QResources", { fileResource(path("meta")) }));
        // A maintenance tool finds its block in a separate file with the data-file cookie, while
        // the other markers have it appended to the executable with the other cookie. The marker
        // and the cookie must therefore change together.
        if (marker == MaintenanceToolMarker) {
            BinaryFixtures::writeExecutable(executablePath, BinaryFixtures::maintenanceToolStub());
            writeBlock(ownPath, QIODevice::WriteOnly, { blob("FromData", "<d/>") }, manager, marker,
                       DataFileCookie);
        } else {
            BinaryFixtures::writeExecutable(executablePath, QByteArray());
            writeBlock(ownPath, QIODevice::Append, { blob("FromData", "<d/>") }, manager, marker,
                       AppendedDataCookie);
            // A data file beside an installer is not looked at.
            writeBlock(dir.filePath(baseName + ".dat"), QIODevice::WriteOnly,
                       { blob("Decoy", QString()) }, ResourceCollectionManager(),
                       MaintenanceToolMarker, DataFileCookie);
        }

        QFile data;
        QList<OperationBlob> operations;
        ResourceCollectionManager readManager;
        qint64 readMarker = 0;
        BinaryContent::readExecutableContent(executablePath, &data, &operations, &readManager,
                                             &readMarker);
        // The caller's QFile tells which file was chosen: the data file for a maintenance tool,
        // otherwise the executable itself. It is expected to be still open after the call.
        QCOMPARE(data.fileName(), ownPath);
        QVERIFY(data.isOpen());
        QCOMPARE(readMarker, marker);
        QCOMPARE(operations.count(), 1);
        QCOMPARE(operations.first().name, QLatin1String("FromData"));
        // value(0) gives a null pointer for an empty list, so a missing resource fails the next
        // check instead of asserting inside QList.
        const QSharedPointer<Resource> meta = readManager.collectionByName("QResources").resources().value(0);
        QVERIFY(meta);
        QVERIFY(meta->open());
        QCOMPARE(meta->readAll(), BinaryFixtures::readFile(path("meta")));
    }

    void refusesMaintenanceToolWithoutDataFile()
    {
        QTemporaryDir dir;
        const QString executable = BinaryFixtures::writeExecutable(
                dir.filePath("maintenancetool"), BinaryFixtures::maintenanceToolStub());
        QFile data;
        try {
            // The tool's data file is never created, so the error has to name the .dat path and
            // not the executable, which does exist.
            BinaryContent::readExecutableContent(executable, &data, nullptr, nullptr, nullptr);
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QString::fromLatin1("Cannot open file %1 for reading: "
                    "No such file or directory").arg(dir.filePath("maintenancetool.dat")));
        }
    }

    void refusesDamagedBlocks_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("message");

        // The data function runs after initTestCase, so the expected numbers can be worked out
        // from the layout of the intact installer instead of being written down.
        const qint64 end = m_layout.contentEnd;
        const qint64 size = m_intact.size();
        // Failures met while the content is read carry this prefix. The two rows with a bad meta
        // count expect the bare message.
        const QString readFailed = QLatin1String("Read failed after 0 bytes: %1");
        // The least size of an entry bounds the count before anything is read: an operation needs
        // two 8-byte lengths, 16 bytes, and an entry of the index or of a table needs a length and
        // a range, 24 bytes.
        const QString tooMany = QLatin1String("%1 entries of at least %2 bytes each do not fit "
                                              "into the %3 bytes left.");
        // The operations now begin at the marker, which is taken for their count. After it only
        // the 8 bytes of the cookie are left.
        QTest::newRow("operations range in the last 16 bytes")
                << Damage::OperationsInLastSixteenBytes
                << readFailed.arg(tooMany.arg(InstallerMarker).arg(16).arg(8));
        QTest::newRow("operations range on the cookie") << Damage::OperationsOnCookie
                << readFailed.arg(QLatin1String("Unexpected end of data."));
        // The 16 bytes taken off are the operation count and the length of the name, both read
        // before the shortage is noticed.
        QTest::newRow("operation name of 2^31-1 bytes") << Damage::HugeOperationName
                << readFailed.arg(QString::fromLatin1("The data needs 2147483647 bytes, but only "
                                                      "%1 are left.")
                                          .arg(size - m_layout.operationsRange.start - 16));
        // Counted back from the end, 48 bytes hold the operations range and the four closing
        // integers, each meta range takes 16 and the index range another 16. The reader thus seeks
        // to end - 64 - 16 * count, which is far below zero for 10^12.
        QTest::newRow("10^12 meta resources") << Damage::HugeMetaCount
                << QString::fromLatin1("Could not seek to %1 to read the resource collection "
                                       "segment.").arg(end - 64 - Q_INT64_C(16000000000000));
        QTest::newRow("negative meta count") << Damage::NegativeMetaCount
                << QString::fromLatin1("Unexpected mismatch of meta resources. Read 0, expected: -5.");
        const QString outside = QLatin1String("The range (%1, %2) of resource \"%3\" lies outside "
                                              "the appended data.");
        // The block would start before the file, so the first meta resource lies outside it.
        QTest::newRow("content size beyond the file start") << Damage::ContentSizeBeyondFileStart
                << readFailed.arg(outside.arg(0).arg(m_layout.metaRanges.first().length())
                                          .arg(QLatin1String("damaged")));
        QTest::newRow("10^9 collections") << Damage::HugeCollectionCount
                << readFailed.arg(tooMany.arg(1000000000).arg(24).arg(size - m_indexStart - 8));
        QTest::newRow("10^9 resources in a table") << Damage::HugeResourceCount
                << readFailed.arg(tooMany.arg(1000000000).arg(24).arg(size - m_tableStart - 8));
        QTest::newRow("resource runs past the end") << Damage::ResourcePastEnd
                << readFailed.arg(outside.arg(BinaryFixtures::integerAt(m_intact, m_tableStart + 20)).arg(1000000)
                                          .arg(QLatin1String("a.7z")));
    }

    void refusesDamagedBlocks()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, message);

        const qint64 end = m_layout.contentEnd;
        // Patching detaches this copy, so m_intact stays whole for the rows that follow.
        QByteArray bytes = m_intact;
        switch (damage) {
        case Damage::OperationsInLastSixteenBytes:
            // Offsets from the end of the block: the operations range starts at -48, the meta
            // count is at -32 and the content size at -24. The value written is relative to the
            // block, so contentStart is taken off the file position.
            BinaryFixtures::patchInteger(&bytes, end - 48, end - 16 - m_layout.contentStart);
            break;
        case Damage::OperationsOnCookie:
            BinaryFixtures::patchInteger(&bytes, end - 48, end - 8 - m_layout.contentStart);
            break;
        case Damage::HugeOperationName:
            // Skips the 8-byte count to reach the length of the first operation's name.
            BinaryFixtures::patchInteger(&bytes, m_layout.operationsRange.start + 8, 2147483647);
            break;
        case Damage::HugeMetaCount:
            BinaryFixtures::patchInteger(&bytes, end - 32, Q_INT64_C(1000000000000));
            break;
        case Damage::NegativeMetaCount:
            BinaryFixtures::patchInteger(&bytes, end - 32, -5);
            break;
        case Damage::ContentSizeBeyondFileStart:
            // Larger than the whole file, so the computed start of the block becomes negative.
            BinaryFixtures::patchInteger(&bytes, end - 24, 1000000);
            break;
        case Damage::HugeCollectionCount:
            BinaryFixtures::patchInteger(&bytes, m_indexStart, 1000000000);
            break;
        case Damage::HugeResourceCount:
            BinaryFixtures::patchInteger(&bytes, m_tableStart, 1000000000);
            break;
        case Damage::ResourcePastEnd:
            // The table's only entry: n, the name "a.7z", then start and length.
            BinaryFixtures::patchInteger(&bytes, m_tableStart + 28, 1000000);
            break;
        }
        const QString damaged = BinaryFixtures::writeFile(path("damaged"), bytes);

        try {
            const QString shortfall = readWholeBlock(damaged);
            QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
            // QFAIL returns from the test and throws nothing, so the handler below does not
            // swallow it.
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void refusesRangesOutsideTheData_data()
    {
        QTest::addColumn<qint64>("metaLength");
        QTest::addColumn<qint64>("segmentStart");
        QTest::addColumn<qint64>("segmentLength");
        QTest::addColumn<QString>("message");

        // The collection table's entry lies at 34 and its bytes at 70; 124 bytes follow D.
        const QString outside = QLatin1String("Read failed after 0 bytes: The range (%1, %2) of "
                                              "resource \"%3\" lies outside the appended data.");
        // The length alone is wrong here; the start is valid, so checking only the start would let
        // this range through.
        QTest::newRow("meta range of negative length") << qint64(-1) << qint64(70) << qint64(5)
                << outside.arg(0).arg(-1).arg(QLatin1String("block"));
        // Position 92 of the file exists, but it belongs to the 100-byte image in front of the
        // block, so being inside the file is not enough.
        QTest::newRow("segment starting before D") << qint64(10) << qint64(-8) << qint64(5)
                << outside.arg(-8).arg(5).arg(QLatin1String("a.7z"));
        QTest::newRow("segment ending past the data") << qint64(10) << qint64(70) << qint64(4096)
                << outside.arg(70).arg(4096).arg(QLatin1String("a.7z"));
        // 75 - 5 = 70, so both start and end lie inside the data and only the sign of the length
        // gives the range away.
        QTest::newRow("segment of negative length") << qint64(10) << qint64(75) << qint64(-5)
                << outside.arg(75).arg(-5).arg(QLatin1String("a.7z"));
        // Shows that the hand-built block is itself readable, so the other rows fail because of
        // the range they change and nothing else.
        QTest::newRow("intact") << qint64(10) << qint64(70) << qint64(5) << QString();
    }

    void refusesRangesOutsideTheData()
    {
        QFETCH(qint64, metaLength);
        QFETCH(qint64, segmentStart);
        QFETCH(qint64, segmentLength);
        QFETCH(QString, message);

        // D = 100: a meta resource of 10 bytes, no operations, one collection "comp" with the
        // 5-byte resource "a.7z", then the index and the trailer.
        const QByteArray block = BlockBuilder()
                .raw(BinaryFixtures::patternBytes(100))
                .raw(BinaryFixtures::patternBytes(10, 3))   // meta resource at 0
                .integer(0).integer(0)                      // operations at 10
                .integer(1)                                 // collections block at 26
                .integer(1).byteArray("a.7z").range(segmentStart, segmentLength) // table at 34
                .raw("12345")                               // its data at 70
                .integer(1).byteArray("comp").range(34, 41).integer(1) // index at 75
                .range(75, 44).range(0, metaLength).range(10, 16).integer(1)
                .integer(199).integer(InstallerMarker).integer(qint64(AppendedDataCookie))
                .data();
        // Guards the offsets written by hand above: a part that changes its size would otherwise
        // move the later parts without notice.
        QCOMPARE(block.size(), 299);
        const QString fileName = BinaryFixtures::writeFile(path("block"), block);

        // Created before the read so that it catches what the reader logs. Anything above debug
        // level fails the test, whether the block is accepted or refused.
        TestSupport::LogCapture log;
        QString thrown;
        ResourceCollectionManager manager;
        try {
            QFile file(fileName);
            openForRead(&file);
            BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr,
                                             AppendedDataCookie);
        } catch (const Error &error) {
            thrown = error.message();
        }
        QCOMPARE(thrown, message);
        for (const TestSupport::LogCapture::Message &logged : log.messages())
            QCOMPARE(logged.type, QtDebugMsg);
        // Only the intact row gets this far with a resource to read. The file was closed at the
        // end of the try block, so the resource must open it on its own.
        if (message.isEmpty()) {
            const QSharedPointer<Resource> resource =
                    manager.collectionByName("comp").resourceByName("a.7z");
            QVERIFY(resource && resource->open());
            QCOMPARE(resource->readAll(), QByteArray("12345"));
        }
    }

    // Whatever one damaged integer does, the reader throws its own error or yields resources
    // that can be read whole.
    void survivesMutatedIntegers()
    {
        // The fixed seed gives the same sequence of patches in every run, so a failure can be
        // repeated.
        QRandomGenerator random(20240611);
        const qint64 start = m_layout.contentStart;
        const qint64 size = m_intact.size();
        // Values at the edges of the checks: zero, signs, the size of one integer, the limits of
        // the type, and sizes at or just past the end of the file and of the block.
        const qint64 values[] = { 0, -1, 1, 8, -8, std::numeric_limits<qint64>::min(),
                                  std::numeric_limits<qint64>::max(), size, size + 1,
                                  m_layout.contentEnd - start };
        const QString damaged = path("mutated");
        TestSupport::LogCapture log;
        int failures = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes = m_intact;
            // The bound is exclusive, so the last position is size - 8 and the 8 patched bytes
            // always fit. Positions are not aligned to the fields, so a patch may cover parts of
            // two integers or of a name.
            const qint64 position = start + random.bounded(int(size - 8 - start + 1));
            // Two more choices than there are values: 0 takes a random number, 1 shifts the
            // present integer by -64 to 64, and 2 to 11 pick from the table by choice - 2.
            const int choice = random.bounded(int(sizeof(values) / sizeof(values[0])) + 2);
            qint64 value;
            if (choice == 0)
                value = qint64(random.generate64());
            else if (choice == 1)
                value = BinaryFixtures::integerAt(bytes, position) + random.bounded(-64, 65);
            else
                value = values[choice - 2];
            BinaryFixtures::patchInteger(&bytes, position, value);
            BinaryFixtures::writeFile(damaged, bytes);
            // Value and position of the patch, put in front of a failure message so that the round
            // can be rebuilt from it.
            const QByteArray what = QByteArray::number(value) + " at " + QByteArray::number(position);

            // Only the reader's own error type counts as a refusal; any other exception leaves the
            // test as a failure. A block accepted despite the patch must still give resources of
            // their full declared size.
            try {
                const QString shortfall = readWholeBlock(damaged);
                QVERIFY2(shortfall.isEmpty(), (what + ": " + shortfall.toUtf8()).constData());
            } catch (const Error &) {
                ++failures;
            }
        }
        // If nothing was ever refused, the patches would not be reaching the block and the loop
        // would prove nothing.
        QVERIFY(failures > 0);
        for (const TestSupport::LogCapture::Message &logged : log.messages())
            QVERIFY2(logged.type == QtDebugMsg, qPrintable(logged.text));
    }

    void servesMetaResourceMadeByRcc()
    {
        // The tool beside the Qt installation in use is preferred; the search path is tried only
        // if that one cannot be run.
        QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QLatin1String("/rcc");
        if (!QFileInfo(rcc).isExecutable())
            rcc = QStandardPaths::findExecutable(QLatin1String("rcc"));
        QVERIFY2(!rcc.isEmpty(), "rcc (qtbase5-dev-tools) is needed");

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("installer-config"));
        const QByteArray config = "<Installer><Name>Example</Name></Installer>\n";
        BinaryFixtures::writeFile(dir.filePath("installer-config/config.xml"), config);
        BinaryFixtures::writeFile(dir.filePath("meta.qrc"), "<RCC><qresource prefix=\"/\">"
                "<file>installer-config/config.xml</file></qresource></RCC>");
        QProcess process;
        // The .qrc file, its entry and the output have relative names, which resolve against this
        // directory.
        process.setWorkingDirectory(dir.path());
        process.start(rcc, { "-binary", "meta.qrc", "-o", "meta.rcc" });
        QVERIFY(process.waitForFinished());
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

        ResourceCollectionManager manager;
        manager.insertCollection(collectionOf("QResources", { fileResource(dir.filePath("meta.rcc")) }));
        const QString installer = BinaryFixtures::writeExecutable(dir.filePath("installer"), QByteArray());
        writeBlock(installer, QIODevice::Append, {}, manager, InstallerMarker, AppendedDataCookie);

        QFile data;
        ResourceCollectionManager readManager;
        BinaryContent::readExecutableContent(installer, &data, nullptr, &readManager, nullptr);
        const QSharedPointer<Resource> meta = readManager.collectionByName("QResources").resources().value(0);
        QVERIFY(meta);
        QVERIFY(meta->open());
        // A copy in memory, because QResource refers to the registered bytes without copying them.
        // They must outlive the registration.
        const QByteArray metaBytes = meta->readAll();
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(metaBytes.constData()),
                                            QLatin1String(":/metadata")));
        // Locals are destroyed in reverse order: first the served file, then this guard
        // unregisters the data, and only then are the bytes freed. Moving the guard above
        // metaBytes or below served would break that order.
        const auto unregister = qScopeGuard([&metaBytes] {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(metaBytes.constData()),
                                          QLatin1String(":/metadata"));
        });
        // The path joins the root given at registration, the "/" prefix of the .qrc file and the
        // name of the entry, so it opens only if rcc's data came through the block unchanged.
        QFile served(QLatin1String(":/metadata/installer-config/config.xml"));
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(served.readAll(), config);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_BinaryContent)

#include "tst_binarycontent.moc"

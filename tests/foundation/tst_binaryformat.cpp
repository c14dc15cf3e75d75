/*
 * Checks how Resource reads a byte range of a file, and how ResourceCollectionManager writes
 * blocks of collections and reads them back. The source for nearly all tests is one 300-byte
 * pattern file, written in initTestCase; resourceOver cuts ranges out of it, and results are
 * compared with slices of the copy in m_bytes. The file must therefore stay unchanged for the
 * whole run, so tests that produce output write it to a temporary folder or buffer of their own.
 * Failures take two forms: open() returns false, while copyData() and the manager's write() throw
 * an Error whose exact text is compared.
 */
#include "binaryformat.h"
#include "errors.h"

#include "binaryfixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QTemporaryDir>

using namespace Pakwright;
using BinaryFixtures::BlockBuilder;

class tst_BinaryFormat : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_bytes;

    // The end is exclusive: resourceOver(100, 150) covers the 50 bytes from 100 to 149. The range
    // isn't checked against the file here, which lets the copyData tests ask for segments that
    // don't fit.
    QSharedPointer<Resource> resourceOver(qint64 start, qint64 end) const
    {
        return QSharedPointer<Resource>::create(m_path, Range<qint64>::fromStartAndEnd(start, end));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bytes = BinaryFixtures::patternBytes(300);
        m_path = BinaryFixtures::writeFile(m_dir.filePath(QLatin1String("data.bin")), m_bytes);
    }

    void readsOnlyItsSegment()
    {
        const QSharedPointer<Resource> resource = resourceOver(100, 150);
        QCOMPARE(resource->name(), QByteArray("data.bin"));
        QVERIFY(resource->open());
        QCOMPARE(resource->size(), Q_INT64_C(50));
        QCOMPARE(resource->readAll(), m_bytes.mid(100, 50));
        QVERIFY(resource->atEnd());
        // The file goes on at byte 150, so an empty result shows that the segment sets the end and
        // not the file.
        QCOMPARE(resource->read(1), QByteArray());

        // Positions count from the start of the segment: 10 means byte 110 of the file.
        QVERIFY(resource->seek(10));
        QCOMPARE(resource->read(5), m_bytes.mid(110, 5));
        // Seeking past the 50 bytes is accepted, but the read that follows must not leak the
        // file's bytes from 160 on.
        QVERIFY(resource->seek(60));
        QCOMPARE(resource->read(10), QByteArray());
    }

    void wholeFileResourceTakesTheFileName()
    {
        Resource resource(m_path);
        QCOMPARE(resource.name(), QByteArray("data.bin"));
        // The size is available before the resource is opened.
        QCOMPARE(resource.size(), Q_INT64_C(300));
        Resource named(m_path, QByteArray("a.7z"));
        QCOMPARE(named.name(), QByteArray("a.7z"));
        QVERIFY(named.open());
        QCOMPARE(named.readAll(), m_bytes);
    }

    // Two resources on the same path must each keep a position of their own. Ten rounds of ten
    // bytes use up both 100-byte segments, and a shared position would mix their contents.
    void resourcesOfOneFileReadAlternately()
    {
        const QSharedPointer<Resource> first = resourceOver(0, 100);
        const QSharedPointer<Resource> second = resourceOver(200, 300);
        QVERIFY(first->open());
        QVERIFY(second->open());
        QByteArray firstRead;
        QByteArray secondRead;
        for (int i = 0; i < 10; ++i) {
            firstRead += first->read(10);
            secondRead += second->read(10);
        }
        QCOMPARE(firstRead, m_bytes.mid(0, 100));
        QCOMPARE(secondRead, m_bytes.mid(200, 100));
    }

    // Mixes reads that QIODevice can serve from its buffer with one too large for that, with seeks
    // in between, so stale buffer contents or a wrong offset would show. Segment position 20000 is
    // file byte 21000; after 3 and 40000 bytes the position is 60003, still inside the 89000-byte
    // segment.
    void readsLargeSegmentThroughSmallAndLargeReads()
    {
        QTemporaryDir dir;
        const QByteArray bytes = BinaryFixtures::patternBytes(100000, 3);
        const QString path = BinaryFixtures::writeFile(dir.filePath(QLatin1String("big")), bytes);
        Resource resource(path, Range<qint64>::fromStartAndEnd(1000, 90000));
        QVERIFY(resource.open());
        QByteArray read = resource.read(7);
        QVERIFY(resource.seek(20000));
        read += resource.read(3);
        // Peeking must not move the position, or the large read below would start four bytes late.
        QCOMPARE(resource.peek(4), bytes.mid(21003, 4));
        read += resource.read(40000);
        QCOMPARE(read, bytes.mid(1000, 7) + bytes.mid(21000, 40003));
        QCOMPARE(resource.pos(), Q_INT64_C(60003));
    }

    void opensOnlyOnceAtATime()
    {
        Resource resource(m_path);
        QVERIFY(resource.open());
        // Opening an open resource fails instead of restarting it; other code relies on this to
        // notice a resource in use. After close() it can be opened again.
        QVERIFY(!resource.open());
        resource.close();
        QVERIFY(resource.open());
    }

    void reportsOpenFailure()
    {
        Resource resource(m_dir.filePath(QLatin1String("missing.7z")));
        QVERIFY(!resource.open());
        QVERIFY(!resource.isOpen());
        QCOMPARE(resource.errorString(), QLatin1String("No such file or directory"));
    }

    void refusesWriting()
    {
        Resource resource(m_path);
        QVERIFY(resource.open());
        // QIODevice refuses the write itself and prints this warning. The expectation has to be
        // set before the call, and the test fails if the message doesn't come.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (Pakwright::Resource): ReadOnly device");
        QCOMPARE(resource.write("xyz"), Q_INT64_C(-1));
        resource.close();
        // Compared after close(), so that bytes written as late as closing would be noticed too.
        QCOMPARE(BinaryFixtures::readFile(m_path), m_bytes);
    }

    void copyDataRefusesDamagedSegment_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("message");
        // The range claims 4750 bytes where the file has only 50 left, and the message still
        // counts 0 bytes copied.
        QTest::newRow("segment past the end of the file") << qint64(250) << qint64(5000)
                << QString::fromLatin1("Read failed after 0 bytes: Unknown error");
        QTest::newRow("segment before the start of the file") << qint64(-10) << qint64(20)
                << QString::fromLatin1("Read failed after 0 bytes: Could not seek to -10 in %1.")
                           .arg(m_path);
    }

    void copyDataRefusesDamagedSegment()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, message);

        const QSharedPointer<Resource> resource = resourceOver(start, end);
        // Opening succeeds for both rows: a bad range only comes to light when the data is read.
        QVERIFY(resource->open());
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        try {
            Resource::copyData(resource.data(), &out);
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        // Not even the 50 bytes that exist in the first row may reach the target.
        QCOMPARE(out.data(), QByteArray());
    }

    void collectionsFindResourcesAndReplaceByName()
    {
        ResourceCollection collection(QByteArray("comp"));
        const QSharedPointer<Resource> first(new Resource(m_path, QByteArray("a.7z")));
        // Same name as the first resource; a lookup by name returns the one appended first.
        const QSharedPointer<Resource> shadowed(new Resource(m_path, QByteArray("a.7z")));
        QObject parent;
        // Appending has to clear this parent. Otherwise both the QObject parent and the shared
        // pointer would own the resource and delete it twice.
        first->setParent(&parent);
        collection.appendResources({ first, shadowed });
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(collection.resourceByName("a.7z"), first);
        QVERIFY(collection.resourceByName("A.7z").isNull());

        ResourceCollectionManager manager;
        const ResourceCollection unknown = manager.collectionByName("comp");
        QVERIFY(unknown.resources().isEmpty());
        // An unknown collection carries neither the requested name nor one it shares with another
        // default-constructed collection, so it can't be mistaken for either.
        QVERIFY(unknown.name() != QByteArray("comp"));
        QVERIFY(unknown.name() != ResourceCollection().name());

        manager.insertCollection(collection);
        // Inserting under an existing name replaces the collection and doesn't merge it: the count
        // stays 1 and the resources are gone.
        manager.insertCollection(ResourceCollection(QByteArray("comp")));
        QCOMPARE(manager.collectionCount(), 1);
        QVERIFY(manager.collectionByName("comp").resources().isEmpty());
        manager.removeCollection("comp");
        QCOMPARE(manager.collectionCount(), 0);
    }

    void managerWritesAndReadsCollections()
    {
        ResourceCollection comp(QByteArray("comp"));
        comp.appendResource(resourceOver(10, 20));
        // This range lies before the first one in the source file, which shows that data is
        // written in the order of appending.
        comp.appendResource(resourceOver(0, 5));
        // Both resources took the name data.bin from the file, so the second needs another one to
        // be told apart.
        comp.resources().at(1)->setName("b.7z");
        ResourceCollectionManager manager;
        manager.insertCollection(comp);

        // A block that does not start the file: every stored start is relative to it.
        const QByteArray prefix = "PREFIX";
        QTemporaryDir dir;
        QFile file(dir.filePath(QLatin1String("block")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(prefix);
        // The offset is added to file positions to get stored ones: the block begins at file
        // position 6, and 6 - 6 gives 0.
        const Range<qint64> index = manager.write(&file, -prefix.size());

        file.close();

        // Positions relative to the block: the table at 8, its data at 76, the index at 91.
        const QByteArray expected = BlockBuilder()
                .raw(prefix)
                .integer(1)
                .integer(2)
                .byteArray("data.bin").range(76, 10)
                .byteArray("b.7z").range(86, 5)
                .raw(m_bytes.mid(10, 10))
                .raw(m_bytes.mid(0, 5))
                .integer(1)
                .byteArray("comp").range(8, 83)
                .integer(1)
                .data();
        // Integers take 8 bytes, and a name has an 8-byte length before it. The table is thus 8 +
        // (16 + 16) + (12 + 16) = 68 bytes, from 8 to 76. With 15 bytes of data it ends at 91,
        // which gives the stored length of 83.
        QCOMPARE(BinaryFixtures::readFile(file.fileName()), expected);
        // The returned range is in file positions, not block positions: 91 + 6 = 97. The index is
        // 8 + 12 + 16 + 8 = 44 bytes long, so it ends at 141.
        QCOMPARE(index.start, Q_INT64_C(97));
        QCOMPARE(index.end, Q_INT64_C(141));

        QVERIFY(file.open(QIODevice::ReadOnly));
        // read() starts at the current position, so the file must stand at the index first. The
        // offset now has the opposite sign and turns the stored start 86 into file position 92.
        QVERIFY(file.seek(index.start));
        ResourceCollectionManager read;
        read.read(&file, prefix.size());
        QCOMPARE(read.collectionCount(), 1);
        const QList<QSharedPointer<Resource>> resources = read.collectionByName("comp").resources();
        QCOMPARE(resources.count(), 2);
        QCOMPARE(resources.at(0)->name(), QByteArray("data.bin"));
        QCOMPARE(resources.at(1)->name(), QByteArray("b.7z"));
        QVERIFY(resources.at(1)->open());
        QCOMPARE(resources.at(1)->readAll(), m_bytes.left(5));
    }

    void managerWrittenTwiceSucceeds()
    {
        ResourceCollection comp(QByteArray("comp"));
        comp.appendResource(resourceOver(0, 300));
        ResourceCollectionManager manager;
        manager.insertCollection(comp);

        QTemporaryDir dir;
        QFile one(dir.filePath(QLatin1String("one")));
        QFile two(dir.filePath(QLatin1String("two")));
        QVERIFY(one.open(QIODevice::WriteOnly));
        QVERIFY(two.open(QIODevice::WriteOnly));
        manager.write(&one, 0);
        manager.write(&two, 0);
        // The manager has to close what it opened. As a resource can't be opened twice, one left
        // open would make the second write fail.
        QVERIFY(!comp.resources().first()->isOpen());
        one.close();
        two.close();
        QCOMPARE(BinaryFixtures::readFile(two.fileName()), BinaryFixtures::readFile(one.fileName()));
        QVERIFY(BinaryFixtures::readFile(one.fileName()).contains(m_bytes));
    }

    void writeReportsUnopenableResource()
    {
        ResourceCollection comp(QByteArray("comp"));
        // Creating a resource for a missing file succeeds; the error appears when write() tries to
        // open it, and joins the resource name with the resource's own error string.
        comp.appendResource(QSharedPointer<Resource>::create(m_dir.filePath(QLatin1String("gone")),
                                                              QByteArray("a.7z")));
        ResourceCollectionManager manager;
        manager.insertCollection(comp);
        QTemporaryDir dir;
        QFile file(dir.filePath(QLatin1String("block")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        try {
            manager.write(&file, 0);
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                     QLatin1String("Could not open resource a.7z: No such file or directory"));
        }
    }

    void readWithoutCollectionsLeavesManagerAlone()
    {
        QTemporaryDir dir;
        const QString path = BinaryFixtures::writeFile(dir.filePath(QLatin1String("index")),
                BlockBuilder().integer(0).integer(0).integer(42).data());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ResourceCollectionManager manager;
        manager.insertCollection(ResourceCollection(QByteArray("kept")));
        manager.read(&file, 0);
        QCOMPARE(manager.collectionCount(), 1);
        QCOMPARE(manager.collections().first().name(), QByteArray("kept"));
        // A collection count of 0 ends the reading after that one 8-byte integer. The remaining
        // integers stay unread, and the collection inserted before is kept.
        QCOMPARE(file.pos(), Q_INT64_C(8));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_BinaryFormat)

#include "tst_binaryformat.moc"

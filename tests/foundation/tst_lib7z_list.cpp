/*
 * Builds small 7z and xz files in a temporary folder and checks what listing, recognition,
 * extraction by index, the background list job and the thread's last error make of them. The usual
 * path is makeArchive() or a direct fixture call, a QFile opened for reading, then listArchive(),
 * whose entries paths() reduces to strings for one comparison. The tests share m_dir, so a file
 * name used by one must not be reused by another for different content. The last two tests build
 * File values in memory and need no archive.
 */
#include "lib7z_facade.h"

#include "archivefixtures.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>

// comparesEntries() passes File values through its data table, which needs the type registered
// with Qt's meta-type system.
Q_DECLARE_METATYPE(Lib7z::File)

using namespace Lib7z;
using namespace ArchiveFixtures;

namespace {

const QDateTime kStoredTime(QDate(2015, 6, 1), QTime(12, 0), Qt::UTC);

QStringList paths(const QVector<File> &files)
{
    QStringList result;
    for (const File &file : files)
        result.append(file.path);
    return result;
}

} // namespace

class tst_Lib7zList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // tree/d (0755 folder), tree/d/f (0755, 5 bytes, 2015-06-01 12:00 UTC), packed with options.
    QString makeArchive(const QString &name, const QStringList &options)
    {
        // Named after the archive, so calls with different names share no files: "job" gives
        // tree-job/d/f and job.7z.
        const QString tree = path(QStringLiteral("tree-") + name);
        if (!writeFile(tree + QStringLiteral("/d/f"), "hello"))
            return QString();
        // Qt keeps the owner (first digit) apart from the current user (second digit), and 0x7755
        // sets both. The listing gives back 0x755, without the owner digit.
        QFile::setPermissions(tree + QStringLiteral("/d/f"), QFile::Permissions(QFlag(0x7755)));
        QFile::setPermissions(tree + QStringLiteral("/d"), QFile::Permissions(QFlag(0x7755)));
        // Set after the content, since writing moves the time stamp to now.
        setModificationTime(tree + QStringLiteral("/d/f"), kStoredTime);
        const QString archive = path(name + QStringLiteral(".7z"));
        // Packing "d" relative to tree gives the entry names d and d/f. create7z() returns an
        // error text, empty on success; this method turns that round and returns an empty path on
        // failure, which callers must check.
        const QString error = create7z(archive, { QStringLiteral("d") }, tree, options);
        return error.isEmpty() ? archive : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void listsEntries_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("hasTime");
        QTest::newRow("mode 0755") << QStringList() << 0x755 << true;
        // -mtr=off leaves out the attributes, -mtm=off the modification time. They then read as 0
        // and as a null QDateTime, and the other value is not affected.
        QTest::newRow("no attributes") << QStringList{ QStringLiteral("-mtr=off") } << 0 << true;
        QTest::newRow("no time") << QStringList{ QStringLiteral("-mtm=off") } << 0x755 << false;
    }

    void listsEntries()
    {
        QFETCH(QStringList, options);
        QFETCH(int, permissions);
        QFETCH(bool, hasTime);

        // "mode 0755" becomes mode-0755.7z, so a row never adds to the archive of another.
        const QString archive = makeArchive(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')), options);
        QVERIFY(!archive.isEmpty());
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));

        const QVector<File> files = listArchive(&device);
        QCOMPARE(paths(files), QStringList() << QStringLiteral("d") << QStringLiteral("d/f"));

        const File folder = files.at(0);
        QVERIFY(folder.isDirectory);
        // The pair is level and item: the folder is item 0 and its file item 1, both in level 0.
        QCOMPARE(folder.archiveIndex, qMakePair(0, 0));
        QCOMPARE(int(folder.permissions), permissions);

        const File file = files.at(1);
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.archiveIndex, qMakePair(0, 1));
        QCOMPARE(file.uncompressedSize, quint64(5));
        QCOMPARE(int(file.permissions), permissions);
        if (hasTime) {
            QCOMPARE(file.modificationTime, kStoredTime.toLocalTime());
            // QDateTime compares instants, so the comparison above would also pass for a UTC
            // value.
            QCOMPARE(file.modificationTime.timeSpec(), Qt::LocalTime);
        } else {
            QVERIFY(file.modificationTime.isNull());
        }
    }

    void listsBackslashesAsSlashes()
    {
        const QString archive = path(QStringLiteral("backslash.7z"));
        QVERIFY(write7z(archive, { { Entry::File, QStringLiteral("win\\dir\\file.txt"), "x" } }));
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(paths(listArchive(&device)), QStringList() << QStringLiteral("win/dir/file.txt"));
    }

    void listsBareXzStream()
    {
        QByteArray content;
        // Gives 10 * 2 + 90 * 3 + 900 * 4 + 4000 * 5 = 23890 bytes, the size the listing must
        // report.
        for (int i = 0; i < 5000; ++i)
            content += QByteArray::number(i) + '\n';
        QVERIFY(writeFile(path(QStringLiteral("payload.txt")), content));
        const ToolRun run = runTool(QStringLiteral("xz"), { QStringLiteral("-k"), path(QStringLiteral("payload.txt")) });
        QVERIFY2(run.exitCode == 0, run.output.constData());

        QFile device(path(QStringLiteral("payload.txt.xz")));
        QVERIFY(device.open(QIODevice::ReadOnly));
        const QVector<File> files = listArchive(&device);
        QCOMPARE(files.size(), 1);
        // An xz stream stores no file name, so the path comes from the name of the archive without
        // .xz.
        QCOMPARE(files.at(0).path, QStringLiteral("payload.txt"));
        QCOMPARE(files.at(0).uncompressedSize, quint64(content.size()));
        QVERIFY(!files.at(0).isDirectory);
    }

    void recognisesArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("supported");
        QTest::newRow("7z") << "plain.7z" << true;
        QTest::newRow("xz") << "text.txt.xz" << true;
        QTest::newRow("7z without entries") << "nothing.7z" << true;
        QTest::newRow("text") << "text.txt" << false;
        QTest::newRow("empty file") << "empty" << false;
    }

    void recognisesArchives()
    {
        QFETCH(QString, name);
        QFETCH(bool, supported);

        // Whichever row runs first makes the files for all rows, so a single row can run alone.
        // text.txt comes first because create7z() and xz read it.
        if (!QFile::exists(path(QStringLiteral("plain.7z")))) {
            QVERIFY(writeFile(path(QStringLiteral("text.txt")), "just some words\nand another line\n"));
            QVERIFY(writeFile(path(QStringLiteral("empty")), QByteArray()));
            QVERIFY(write7z(path(QStringLiteral("nothing.7z")), {}));
            QVERIFY(create7z(path(QStringLiteral("plain.7z")), { QStringLiteral("text.txt") }, m_dir.path()).isEmpty());
            QCOMPARE(runTool(QStringLiteral("xz"), { QStringLiteral("-k"), path(QStringLiteral("text.txt")) }).exitCode, 0);
        }

        QCOMPARE(isSupportedArchive(path(name)), supported);

        QFile device(path(name));
        QVERIFY(device.open(QIODevice::ReadOnly));
        // Starting at 3 tells a restored position from a plain rewind to 0. The empty file stays
        // at 0.
        if (device.size() > 3)
            QVERIFY(device.seek(3));
        const qint64 position = device.pos();
        QCOMPARE(isSupportedArchive(&device), supported);
        QCOMPARE(device.pos(), position);
    }

    void missingFileIsNoArchive()
    {
        QCOMPARE(isSupportedArchive(path(QStringLiteral("no-such-file.7z"))), false);
    }

    // The listing is remembered for the device object, not for its file name. To list another
    // archive, callers need a new object.
    void cachesListingPerDeviceObject()
    {
        const QString first = makeArchive(QStringLiteral("cache-first"), QStringList());
        QVERIFY(!first.isEmpty());
        QVERIFY(writeFile(path(QStringLiteral("other/x.txt")), "x"));
        const QString second = path(QStringLiteral("cache-second.7z"));
        QVERIFY(create7z(second, { QStringLiteral("x.txt") }, path(QStringLiteral("other"))).isEmpty());

        auto device = new QFile(first);
        QVERIFY(device->open(QIODevice::ReadOnly));
        const QStringList firstPaths = paths(listArchive(device));
        QCOMPARE(firstPaths, QStringList() << QStringLiteral("d") << QStringLiteral("d/f"));

        // The same object on another file still lists what it listed first.
        device->close();
        device->setFileName(second);
        QVERIFY(device->open(QIODevice::ReadOnly));
        QCOMPARE(paths(listArchive(device)), firstPaths);
        delete device;

        QFile fresh(second);
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QCOMPARE(paths(listArchive(&fresh)), QStringList() << QStringLiteral("x.txt"));
    }

    void nonArchiveFailsToList()
    {
        QVERIFY(writeFile(path(QStringLiteral("words.txt")), "no archive at all"));
        QFile device(path(QStringLiteral("words.txt")));
        QVERIFY(device.open(QIODevice::ReadOnly));
        try {
            listArchive(&device);
            // QFAIL records the failure and returns without throwing, so the catch below cannot
            // hide it.
            QFAIL("listing a text file succeeded");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QStringLiteral("Could not open archive"));
            QCOMPARE(QByteArray(e.what()), QByteArray("Could not open archive"));
        }
    }

    void refusesIndexOutsideArchive_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("message");
        // makeArchive() packs two entries in one level, which gives the bounds [0, 0] and [0, 1].
        // Item 2 is the first past the end.
        QTest::newRow("level 3") << 3 << 0 << "CArc index 3 out of bounds [0, 0]";
        QTest::newRow("item 2") << 0 << 2 << "Item index 2 out of bounds [0, 1]";
    }

    void refusesIndexOutsideArchive()
    {
        QFETCH(int, level);
        QFETCH(int, item);
        QFETCH(QString, message);

        const QString archive = makeArchive(QStringLiteral("index-") + QString::number(level), QStringList());
        QVERIFY(!archive.isEmpty());
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        File file;
        file.archiveIndex = qMakePair(level, item);
        QFile target(path(QStringLiteral("index-target")));
        QVERIFY(target.open(QIODevice::WriteOnly));
        try {
            extractFileFromArchive(&device, file, &target);
            QFAIL("an index outside the archive was accepted");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void listJobReportsDestroyedDevice()
    {
        // The job does not keep the device alive but notices its deletion: archive() turns null,
        // and start() ends with an error instead of reading.
        auto device = new QFile(path(QStringLiteral("anything")));
        ListArchiveJob job;
        job.setArchive(device);
        delete device;
        QCOMPARE(job.archive(), static_cast<QFileDevice *>(nullptr));

        // Attached before start() so that no signal is missed. QTRY_COMPARE runs the event loop,
        // so the job may also finish after start() has returned.
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<Job *>(), &job);
        QCOMPARE(job.error(), 1);
        QVERIFY(job.hasError());
        QCOMPARE(job.errorString(), QStringLiteral("Could not list archive: QIODevice already destroyed."));
    }

    void listJobListsOnPoolThread()
    {
        const QString archive = makeArchive(QStringLiteral("job"), QStringList());
        QVERIFY(!archive.isEmpty());
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));

        auto job = new ListArchiveJob;
        // QThreadPool deletes an auto-delete runnable after run(), but the error state and index
        // are read later.
        job->setAutoDelete(false);
        job->setArchive(&device);
        QThreadPool::globalInstance()->start(job);
        // Waits before the results are read, and keeps the local device alive while the pool
        // thread uses it.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QVERIFY(!job->hasError());
        QCOMPARE(paths(job->index()), QStringList() << QStringLiteral("d") << QStringLiteral("d/f"));
        delete job;
    }

    void lastErrorIsPerThreadAndClearedByEachCall()
    {
        // Starts with the six signature bytes of 7z, followed by 64 bytes that make no valid
        // header.
        QVERIFY(writeFile(path(QStringLiteral("damaged.7z")), QByteArray("7z\xbc\xaf\x27\x1c", 6) + QByteArray(64, 'x')));
        QFile damaged(path(QStringLiteral("damaged.7z")));
        QVERIFY(damaged.open(QIODevice::ReadOnly));

        setLastError(QStringLiteral("left over"));
        // Runs on a pool thread, where no error was set; the text set above belongs to this
        // thread.
        QCOMPARE(QtConcurrent::run([] { return lastError(); }).result(), QString());
        QCOMPARE(lastError(), QStringLiteral("left over"));

        // Only the side effect counts: the call clears the text left by setLastError(), even for
        // this damaged file.
        isSupportedArchive(&damaged);
        QCOMPARE(lastError(), QString());
    }

    void comparesEntries_data()
    {
        QTest::addColumn<File>("left");
        QTest::addColumn<File>("right");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<bool>("less");

        File base;
        base.path = QStringLiteral("a");
        base.uncompressedSize = 3;
        base.permissions = QFile::Permissions(QFlag(0x644));

        File otherIndex = base;
        otherIndex.archiveIndex = qMakePair(0, 7);
        QTest::newRow("index takes no part") << base << otherIndex << true << false;

        File anyPermissions = base;
        anyPermissions.permissions = QFile::Permissions(QFlag(-1));
        QTest::newRow("-1 matches any permissions") << base << anyPermissions << true << false;

        File otherPermissions = base;
        otherPermissions.permissions = QFile::Permissions(QFlag(0x755));
        QTest::newRow("other permissions") << base << otherPermissions << false << true;

        File folder = base;
        folder.isDirectory = true;
        QTest::newRow("file before folder") << base << folder << false << true;

        // Larger than base (4 against 3), yet it must sort first, because "0" comes before "a".
        File bigger = base;
        bigger.uncompressedSize = 4;
        bigger.path = QStringLiteral("0");
        QTest::newRow("path decides first") << bigger << base << false << true;

        // An added child makes the entries unequal, but base does not sort before withChild, so a
        // false operator< is no proof of equality.
        File withChild = base;
        withChild.children.append(base);
        QTest::newRow("children count") << base << withChild << false << false;
    }

    void comparesEntries()
    {
        QFETCH(File, left);
        QFETCH(File, right);
        QFETCH(bool, equal);
        QFETCH(bool, less);
        QCOMPARE(left == right, equal);
        QCOMPARE(left < right, less);
    }

    void walksSubtreeInPreorder()
    {
        File root;
        root.path = QStringLiteral("r");
        File a;
        a.path = QStringLiteral("r/a");
        File b;
        b.path = QStringLiteral("r/a/b");
        // children holds copies, so b has to be in a before a goes into root; a later append would
        // not reach root.
        a.children.append(b);
        File c;
        c.path = QStringLiteral("r/c");
        root.children << a << c;
        QCOMPARE(paths(root.subtreeInPreorder()),
                 QStringList() << QStringLiteral("r") << QStringLiteral("r/a") << QStringLiteral("r/a/b") << QStringLiteral("r/c"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Lib7zList)

#include "tst_lib7z_list.moc"

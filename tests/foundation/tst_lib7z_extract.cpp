/*
 * Builds small 7z archives in a temporary folder, extracts them through extractArchive,
 * extractFileFromArchive and ExtractItemJob, and checks the files, hook calls, progress and error
 * texts that result. Most checks go through extractionError, which turns a thrown
 * SevenZipException into a string, with an empty string for success. Runs with several readers are
 * held against a run with one reader by comparing a RecordingCallback and a snapshot of the
 * target. The number of readers is set by a free function, not per extraction, so a Readers object
 * must be alive while the extraction runs. Archives used by more than one test are built on first
 * request and then found again by name.
 */
#include "lib7z_facade.h"
#include "lib7z_p.h"

#include "archivefixtures.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace Lib7z;
using namespace ArchiveFixtures;

namespace {

// Kept in UTC so that the expected instant does not move with the time zone of the machine or of
// the child process.
const QDateTime kStoredTime(QDate(2015, 6, 1), QTime(12, 0), Qt::UTC);

// Uses lstat, so a link reports its own mode and not that of what it points to, and a dangling
// link still has one. Returns -1 if the path is missing, which no real mode can equal.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type bits and keeps permissions, setuid, setgid and sticky: 0100750
    // for a regular file becomes 0750.
    return int(info.st_mode & 07777);
}

// A missing path or a folder gives the marker text instead of an empty array, so it cannot pass
// for an empty file. The folder row of handlesWhatIsInTheWay expects this marker.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Notes what the extraction tells its callback and answers as the test has set it up. Create it on
// the thread that starts the extraction, because that thread is remembered as the one the hooks
// must come on.
class RecordingCallback : public ExtractCallback
{
public:
    // Holds the prepare and current hooks in order of arrival. Progress is left out, so two runs
    // can be compared even if they report progress a different number of times.
    QStringList calls;
    bool prepareAnswer = true;
    // Returned from each progress report. With E_ABORT the extraction is expected to end with the
    // error "internal code: E_ABORT".
    HRESULT completedAnswer = S_OK;
    quint64 lastCompleted = 0;
    quint64 lastTotal = 0;
    // Once a hook has come on another thread this stays false, whatever follows.
    bool onCallingThread = true;
    bool rising = true;

protected:
    bool prepareForFile(const QString &filename) override
    {
        noteThread();
        calls.append(QStringLiteral("prepare ") + filename);
        return prepareAnswer;
    }
    void setCurrentFile(const QString &filename) override
    {
        noteThread();
        calls.append(QStringLiteral("current ") + filename);
    }
    HRESULT setCompleted(quint64 completed, quint64 total) override
    {
        noteThread();
        // Has to run before lastCompleted is overwritten, or the value would be compared with
        // itself. Equal values are allowed: 5, 5, 10 of 10 keeps the flag, while 5, 3 clears it
        // for good.
        rising = rising && completed >= lastCompleted && completed <= total;
        lastCompleted = completed;
        lastTotal = total;
        return completedAnswer;
    }

private:
    void noteThread() { onCallingThread = onCallingThread && QThread::currentThread() == m_thread; }

    QThread *const m_thread = QThread::currentThread();
};

// Counts what is read from the archive.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    // Atomic, so that the count is right whichever threads read and the test can look at it from
    // its own.
    std::atomic<int> reads{ 0 };

protected:
    // Called by QIODevice when it needs data from the file, so a read served from the device's
    // buffer does not count.
    qint64 readData(char *data, qint64 maxSize) override
    {
        ++reads;
        return QFile::readData(data, maxSize);
    }
};

// Extractions in the scope use this many readers (or choose, with 0).
class Readers
{
public:
    // The count outlives the call, which is why the destructor has to take it back; otherwise
    // later tests would run with this test's readers.
    explicit Readers(int count) { setExtractionReaders(count); }
    // Goes back to 0, not to the count set before, so scopes must not be nested: the end of the
    // inner one would also end the outer one's choice.
    ~Readers() { setExtractionReaders(0); }
    // A copy would reset the count when it is destroyed, while the first object is still in scope.
    Readers(const Readers &) = delete;
    Readers &operator=(const Readers &) = delete;
};

// Each path below the root with its kind, mode, time and content.
QStringList snapshot(const QString &root)
{
    QStringList lines;
    // The System filter is needed to list links whose target does not exist. Links to folders are
    // listed but not entered, as FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Cutting off the root makes trees in different targets comparable. The rest keeps its
        // leading slash and the mode is octal, as in "/d3/f13.txt 750".
        QString line = path.mid(root.size()) + QStringLiteral(" %1").arg(modeOf(path), 0, 8);
        // The link test must come first, since isFile() looks through a link and would describe
        // its target. Files add their time in seconds and their first 32 bytes as 64 hex digits.
        // Folders get only the mode, so their times play no part in a comparison.
        if (info.isSymLink())
            line += QStringLiteral(" -> ") + readLink(path);
        else if (info.isFile())
            line += QStringLiteral(" %1 %2").arg(info.lastModified().toSecsSinceEpoch())
                    .arg(QString::fromLatin1(contentOf(path).toHex().left(64)));
        lines.append(line);
    }
    // The iterator promises no order, so equal trees could otherwise give different lists.
    lines.sort();
    return lines;
}

// The 7z tool's block of each entry; -1 for entries without data.
QVector<int> blocksOf(const QString &archive)
{
    QVector<int> blocks;
    // Reading a missing Block as a number would give 0, which is a real block number, so such
    // entries get -1. A folder entry followed by files in blocks 0, 0 and 1 gives -1, 0, 0, 1.
    for (const auto &entry : list7z(archive))
        blocks.append(entry.contains(QStringLiteral("Block")) ? entry.value(QStringLiteral("Block")).toInt() : -1);
    return blocks;
}

// Returns an empty string on success, else the text of the exception. Only SevenZipException is
// caught; another exception would pass through to the test. The "cannot open" text keeps a missing
// archive apart from errors of the extraction itself.
QString extractionError(const QString &archive, const QString &target, ExtractCallback *callback = nullptr)
{
    QFile device(archive);
    if (!device.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + archive;
    try {
        extractArchive(&device, target, callback);
    } catch (const SevenZipException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// Runs one extraction in a process of its own, for extractsEntriesFaithfully, which needs other
// environment variables from process start. The arguments are the archive and the target. An error
// goes to stderr and gives exit code 1, so the parent can show the text. A missing archive
// argument arrives as an empty name, which fails to open.
PAKWRIGHT_CHILD_MODE(extract)
{
    const QString error = extractionError(arguments.value(0), arguments.value(1));
    if (!error.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// The tests share one temporary folder, so a name passed to path() must be unique unless sharing
// is meant. The archive functions create what they need when first asked, so a test that uses them
// can also be run alone.
class tst_Lib7zExtract : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A 7z archive holding only the file a/b/f ("fresh data").
    QString nestedArchive()
    {
        const QString archive = path(QStringLiteral("nested.7z"));
        // Reuses the archive of an earlier test. The functions of this kind return an empty string
        // when the tool or a file operation fails, and callers check for that before extracting.
        if (QFile::exists(archive))
            return archive;
        // The content is 10 bytes long, which is where the 10 of 10 in the progress checks comes
        // from.
        if (!writeFile(path(QStringLiteral("nested/a/b/f")), "fresh data"))
            return QString();
        const QString error = create7z(archive, { QStringLiteral("a/b/f") }, path(QStringLiteral("nested")));
        return error.isEmpty() ? archive : QString();
    }

    // d/f (0750, 2015-06-01 12:00 UTC), d/lib/, d/bin/lnk -> ../lib/libx.so.1, and non-ASCII
    // names for a file and a link.
    QString faithfulArchive()
    {
        const QString archive = path(QStringLiteral("faithful.7z"));
        if (QFile::exists(archive))
            return archive;
        const QString tree = path(QStringLiteral("faithful"));
        if (!writeFile(tree + QStringLiteral("/d/f"), "hello")
                || !QDir().mkpath(tree + QStringLiteral("/d/lib"))
                || !makeLink(QStringLiteral("../lib/libx.so.1"), tree + QStringLiteral("/d/bin/lnk"))
                || !writeFile(tree + QStringLiteral("/d/\u00fc-datei.txt"), "gr\xc3\xbc\xc3\x9f" "e")
                || !makeLink(QStringLiteral("ziel-\u00df"), tree + QStringLiteral("/d/lnk-\u00e9"))) {
            return QString();
        }
        // Mode and time have to be set before the archive is made, as it stores what it finds
        // then. The time comes after the content, since writing would change it again.
        QFile::setPermissions(tree + QStringLiteral("/d/f"), QFile::ReadOwner | QFile::WriteOwner
                              | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        if (!setModificationTime(tree + QStringLiteral("/d/f"), kStoredTime))
            return QString();
        const QString error = create7z(archive, { QStringLiteral("d") }, tree);
        return error.isEmpty() ? archive : QString();
    }

    // 20 files of 40 KB in five folders d0 to d4, four to a block of the 7z tool, with modes
    // and times of their own.
    QString fiveFolderArchive()
    {
        const QString archive = path(QStringLiteral("five.7z"));
        if (QFile::exists(archive))
            return archive;
        const QString tree = path(QStringLiteral("five"));
        const QFile::Permissions modes[] = {
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup,
            QFile::ReadOwner | QFile::WriteOwner,
        };
        // The fixed seed gives the same contents and sizes in each run.
        QRandomGenerator random(20150601);
        QStringList folders;
        for (int i = 0; i < 20; ++i) {
            QByteArray data;
            // Each step adds at most 8 bytes, up to 7 base-36 digits of a 32-bit number and a
            // space, so a file has 40,000 to 40,007 bytes.
            while (data.size() < 40000)
                data += QByteArray::number(random.generate(), 36) + ' ';
            // Integer division puts files 0 to 3 in d0 and 12 to 15 in d3. The two-digit number in
            // the file name keeps name order equal to number order.
            const QString folder = QStringLiteral("d%1").arg(i / 4);
            const QString file = QStringLiteral("%1/%2/f%3.txt").arg(tree, folder).arg(i, 2, 10, QLatin1Char('0'));
            // The mode repeats every three files and the time moves on by an hour per file. File
            // 13 gets modes[1], which is 0750, and a time 13 hours after kStoredTime;
            // extractsFoldersSideBySideAsOneReaderDoes looks for exactly that line.
            if (!writeFile(file, data) || !QFile::setPermissions(file, modes[i % 3])
                    || !setModificationTime(file, kStoredTime.addSecs(3600 * i))) {
                return QString();
            }
            if (!folders.contains(folder))
                folders.append(folder);
        }
        // The block limit is 160 * 1024 = 163,840 bytes. Four files take at most 160,028 bytes and
        // fit, while a fifth would pass 200,000, so a new block starts after each four files.
        // Changing the file size or the limit changes the number of blocks the tests count on.
        const QString error = create7z(archive, folders, tree, { QStringLiteral("-ms=160k") });
        return error.isEmpty() ? archive : QString();
    }

    // What one run left behind, copied out of the callback so that two runs can be compared field
    // by field. The flags start as false, so a result that was never filled in does not pass.
    struct Extraction
    {
        QString error;
        QStringList calls;
        QStringList tree;
        bool onCallingThread = false;
        bool rising = false;
        quint64 completed = 0;
        quint64 total = 0;
    };

    // Extracts with the given number of readers; paths in the hooks are relative to the target.
    Extraction extractWith(int readers, const QString &archive, const QString &name)
    {
        const Readers scope(readers);
        const QString target = path(name);
        RecordingCallback callback;
        Extraction result;
        result.error = extractionError(archive, target, &callback);
        // Replaces the target in the callback's own list and copies the result. Without this, runs
        // into different targets would never have equal calls.
        result.calls = callback.calls.replaceInStrings(target, QStringLiteral("<target>"));
        result.tree = snapshot(target);
        result.onCallingThread = callback.onCallingThread;
        result.rising = callback.rising;
        result.completed = callback.lastCompleted;
        result.total = callback.lastTotal;
        return result;
    }

private slots:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions, which would have no folder to
        // work in.
        QVERIFY(m_dir.isValid());
    }

    // Folder here means a block of the 7z archive, not a directory. The expected starts come from
    // the 7z tool's listing, independently of readerRanges, and rely on both giving entries in the
    // same order.
    void splitsAtTheStartsOfFolders()
    {
        const QString archive = fiveFolderArchive();
        QVERIFY(!archive.isEmpty());
        const QVector<int> blocks = blocksOf(archive);
        QVector<int> starts;
        for (int i = 0; i < blocks.size(); ++i) {
            // An entry starts a block if it has data and its block differs from that of the last
            // start. Blocks -1, 0, 0, 1 give the starts 1 and 3; the -1 is passed over.
            if (blocks.at(i) >= 0 && (starts.isEmpty() || blocks.at(i) != blocks.at(starts.last())))
                starts.append(i);
        }
        QCOMPARE(starts.size(), 5);

        // Eight readers are more than the five blocks, so the number of ranges expected here
        // follows from the blocks and not from the reader count.
        const Readers scope(8);
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVector<int> firsts;
        for (const ReaderRange &range : readerRanges(&device, Format::SevenZip, scannedItems(&device)))
            firsts.append(range.first);
        // The first range also holds the folder entries before the first data.
        QCOMPARE(firsts.mid(1), starts.mid(1));
        // value(0) would also give 0 for an empty list, but the comparison above has then failed
        // already, as four further starts are expected there.
        QCOMPARE(firsts.value(0), 0);
    }

    // The run with one reader is the reference. With five readers the hooks must still arrive in
    // the same order and on the calling thread, and the progress must not go back.
    void extractsFoldersSideBySideAsOneReaderDoes()
    {
        const QString archive = fiveFolderArchive();
        QVERIFY(!archive.isEmpty());
        const Extraction one = extractWith(1, archive, QStringLiteral("five-one/t"));
        const Extraction many = extractWith(5, archive, QStringLiteral("five-many/t"));
        QCOMPARE(one.error, QString());
        QCOMPARE(many.error, QString());
        QCOMPARE(many.calls, one.calls);
        QCOMPARE(many.tree, one.tree);
        // 20 files and the five folders d0 to d4.
        QCOMPARE(many.tree.size(), 25);
        // The space at the end of the pattern closes the time, so a longer number beginning with
        // the same digits does not match.
        QVERIFY(many.tree.filter(QStringLiteral("/d3/f13.txt 750 %1 ")
                .arg(kStoredTime.addSecs(3600 * 13).toSecsSinceEpoch())).size() == 1);
        QVERIFY(many.onCallingThread);
        QVERIFY(many.rising);
        // Summed from the source files and not from the archive, so that the reported total is
        // checked against an independent figure.
        quint64 total = 0;
        QDirIterator source(path(QStringLiteral("five")), QDir::Files, QDirIterator::Subdirectories);
        while (source.hasNext()) {
            source.next();
            total += quint64(source.fileInfo().size());
        }
        QCOMPARE(many.total, total);
        QCOMPARE(many.completed, total);
    }

    void abortStopsEveryReader()
    {
        const QString archive = fiveFolderArchive();
        QVERIFY(!archive.isEmpty());
        const Readers scope(3);
        CountingFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        RecordingCallback aborting;
        aborting.completedAnswer = E_ABORT;
        QString error;
        try {
            extractArchive(&device, path(QStringLiteral("five-aborted")), &aborting);
        } catch (const SevenZipException &e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("internal code: E_ABORT"));
        // The count is taken once extractArchive has returned by its exception. If it still grew
        // in the next 200 ms, a reader would be using a device that is about to go out of scope.
        const int reads = device.reads;
        QTest::qWait(200);
        QCOMPARE(device.reads.load(), reads);
    }

    void failsOnADamagedLateFolder()
    {
        const QString tree = path(QStringLiteral("copies"));
        QByteArray late;
        QStringList names;
        for (int i = 0; i < 12; ++i) {
            // The number makes each content unique, so the bytes of file 10 can be found in the
            // archive without hitting another file's. Copy stores them unpacked.
            const QByteArray data = QByteArray("content of file ").append(QByteArray::number(i)).repeated(200);
            const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeFile(tree + QLatin1Char('/') + name, data));
            names.append(name);
            if (i == 10)
                late = data;
        }
        const QString sound = path(QStringLiteral("copies.7z"));
        QVERIFY(create7z(sound, names, tree, { QStringLiteral("-m0=Copy") }).isEmpty());
        // Confirms that each of the 12 files has a block of its own, numbered from 0. The damage
        // then sits in the eleventh block, behind ten sound ones.
        QCOMPARE(blocksOf(sound).last(), 11);
        const QString damaged = path(QStringLiteral("copies-damaged.7z"));
        QVERIFY(writeDamagedCopy(sound, late, damaged));

        const Extraction result = extractWith(4, damaged, QStringLiteral("copies-out"));
        QVERIFY2(result.error.startsWith(QStringLiteral("7-Zip bad CRC")), qPrintable(result.error));
    }

    void failsAsTheWriterThatCannotOpenItsFile()
    {
        const QString tree = path(QStringLiteral("blocked"));
        QStringList names;
        for (int i = 0; i < 10; ++i) {
            names.append(QStringLiteral("f%1").arg(i));
            QVERIFY(writeFile(tree + QLatin1Char('/') + names.last(), QByteArray("data ").repeated(100 + i)));
        }
        const QString archive = path(QStringLiteral("blocked.7z"));
        QVERIFY(create7z(archive, names, tree, { QStringLiteral("-m0=Copy") }).isEmpty());
        const QString target = path(QStringLiteral("blocked-out"));
        // A folder stands where the file f6 has to go. It is not empty, so the last check can tell
        // that the extraction left it and its content alone.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/f6/inside")));

        const Readers scope(4);
        // The same text as for one file in handlesWhatIsInTheWay: an error met with four readers
        // must reach the caller with the path and reason of the file concerned.
        QCOMPARE(extractionError(archive, target),
                 QStringLiteral("Could not open file: %1/f6 (Is a directory)").arg(target));
        QVERIFY(QFileInfo(target + QStringLiteral("/f6/inside")).isDir());
    }

    void followsALinkInsideTheTargetAsOneReaderDoes()
    {
        const QString work = path(QStringLiteral("inside-link"));
        QVERIFY(writeFile(work + QStringLiteral("/sub/keep"), "keep"));
        // The archive is made in two steps because p cannot be a link and a folder in the work
        // tree at once. The first step stores p as a link to sub; then p is removed and made anew
        // as a folder, and the second step adds p/x to the same archive.
        QVERIFY(makeLink(QStringLiteral("sub"), work + QStringLiteral("/p")));
        const QString archive = path(QStringLiteral("inside-link.7z"));
        const QStringList options{ QStringLiteral("-m0=Copy") };
        QVERIFY(create7z(archive, { QStringLiteral("sub/keep"), QStringLiteral("p") }, work, options).isEmpty());
        QVERIFY(QFile::remove(work + QStringLiteral("/p")));
        QVERIFY(writeFile(work + QStringLiteral("/p/x"), "x"));
        QVERIFY(create7z(archive, { QStringLiteral("p/x") }, work, options).isEmpty());

        const Extraction one = extractWith(1, archive, QStringLiteral("inside-one"));
        const Extraction many = extractWith(4, archive, QStringLiteral("inside-many"));
        QCOMPARE(many.error, QString());
        QCOMPARE(many.calls, one.calls);
        QCOMPARE(many.tree, one.tree);
        // The file p/x has to end up as sub/x, and p must still be a link, not a folder made to
        // hold x.
        QCOMPARE(contentOf(path(QStringLiteral("inside-many/sub/x"))), QByteArray("x"));
        QCOMPARE(readLink(path(QStringLiteral("inside-many/p"))), QStringLiteral("sub"));
    }

    // A link already in the target makes two entry paths one file; the later entry wins, as
    // it does entry by entry.
    void writesOneFileOfTwoPathsInEntryOrder_data()
    {
        QTest::addColumn<int>("readers");
        QTest::newRow("one reader") << 1;
        QTest::newRow("two readers") << 2;
    }

    void writesOneFileOfTwoPathsInEntryOrder()
    {
        QFETCH(int, readers);
        const QString archive = path(QStringLiteral("one-file-two-paths.7z"));
        // The later entry is much smaller than the first, 1 MiB against 32 MiB. With two readers
        // it may be ready first, so writing in order of completion would leave the large content
        // in the file.
        const QByteArray later(1024 * 1024, 'b');
        if (!QFile::exists(archive)) {
            const QString work = path(QStringLiteral("one-file-two-paths"));
            // The tool stores l/f first.
            QVERIFY(writeFile(work + QStringLiteral("/l/f"), QByteArray(32 * 1024 * 1024, 'a')));
            QVERIFY(writeFile(work + QStringLiteral("/real/f"), later));
            QVERIFY(create7z(archive, { QStringLiteral("l/f"), QStringLiteral("real/f") }, work,
                             { QStringLiteral("-m0=Copy") }).isEmpty());
        }
        const QString target = path(QStringLiteral("one-file-two-paths-%1").arg(readers));
        // With l pointing to real, both l/f and real/f name the file real/f in the target. The
        // archive is shared by the two rows, but each has its own target.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/real")));
        QVERIFY(makeLink(QStringLiteral("real"), target + QStringLiteral("/l")));

        const Readers scope(readers);
        QCOMPARE(extractionError(archive, target), QString());
        QCOMPARE(contentOf(target + QStringLiteral("/real/f")), later);
    }

    void reportsCreatedFoldersOutermostFirst()
    {
        const QString archive = nestedArchive();
        QVERIFY(!archive.isEmpty());
        // None of these folders exists yet. The calls expected below begin with the target itself,
        // so its missing parents are created without being reported.
        const QString target = path(QStringLiteral("missing/p/t"));

        RecordingCallback callback;
        QCOMPARE(extractionError(archive, target, &callback), QString());
        // Folders get only a current call, while the file gets prepare first and then current.
        QCOMPARE(callback.calls, QStringList()
                 << QStringLiteral("current ") + target
                 << QStringLiteral("current ") + target + QStringLiteral("/a")
                 << QStringLiteral("current ") + target + QStringLiteral("/a/b")
                 << QStringLiteral("prepare ") + target + QStringLiteral("/a/b/f")
                 << QStringLiteral("current ") + target + QStringLiteral("/a/b/f"));
        QCOMPARE(contentOf(target + QStringLiteral("/a/b/f")), QByteArray("fresh data"));
        QCOMPARE(callback.lastCompleted, quint64(10));
        QCOMPARE(callback.lastTotal, quint64(10));
    }

    // The column content is what the path holds afterwards, and %1 in error stands for the full
    // path of the file. The old content is longer than the new, so a file that was not truncated
    // would show. When prepare refuses, the old content must still be there.
    void handlesWhatIsInTheWay_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<bool>("prepareAnswer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("existing file") << "file" << true << QString() << QByteArray("fresh data");
        QTest::newRow("link") << "link" << true << QString() << QByteArray("fresh data");
        QTest::newRow("folder") << "folder" << true << "Could not open file: %1 (Is a directory)"
                                << QByteArray("<unreadable>");
        QTest::newRow("refused by prepare") << "file" << false
                                            << "Could not prepare file for extraction: %1"
                                            << QByteArray("an older and longer content");
    }

    void handlesWhatIsInTheWay()
    {
        QFETCH(QString, inTheWay);
        QFETCH(bool, prepareAnswer);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);

        const QString archive = nestedArchive();
        QVERIFY(!archive.isEmpty());
        // A folder per row, so that what one row leaves in the target is not in the way of the
        // next.
        const QString base = path(QStringLiteral("way-") + QString::fromLatin1(QTest::currentDataTag()));
        const QString target = base + QStringLiteral("/t");
        const QString file = target + QStringLiteral("/a/b/f");
        // The link in the way points here. It must be replaced by the new file and not written
        // through, so this content has to stay as it is.
        const QString victim = base + QStringLiteral("/victim");
        QVERIFY(writeFile(victim, "victim"));
        if (inTheWay == QLatin1String("file"))
            QVERIFY(writeFile(file, "an older and longer content"));
        else if (inTheWay == QLatin1String("link"))
            QVERIFY(makeLink(victim, file));
        else
            QVERIFY(QDir().mkpath(file));

        RecordingCallback callback;
        callback.prepareAnswer = prepareAnswer;
        // An empty error is passed on without arg(), which would print a warning about the missing
        // place marker.
        QCOMPARE(extractionError(archive, target, &callback), error.isEmpty() ? error : error.arg(file));
        // The parents a and b exist already, so no folder is reported and the first call concerns
        // the file itself.
        QCOMPARE(callback.calls.mid(0, 1), QStringList() << QStringLiteral("prepare ") + file);
        QCOMPARE(contentOf(file), content);
        QCOMPARE(QFileInfo(file).isSymLink(), false);
        QCOMPARE(contentOf(victim), QByteArray("victim"));
    }

    void extractsEntriesFaithfully_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        // An empty variable name leaves the environment as it is. In June New York is four hours
        // behind UTC, so a mix-up of local time and UTC would show in the file time. The C locale
        // puts the non-ASCII names to the test.
        QTest::newRow("as run") << QString() << QString();
        QTest::newRow("New York time") << "TZ" << "America/New_York";
        QTest::newRow("C locale") << "LC_ALL" << "C";
    }

    void extractsEntriesFaithfully()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);

        const QString archive = faithfulArchive();
        QVERIFY(!archive.isEmpty());
        const QString target = path(QStringLiteral("faithful-") + QString::fromLatin1(QTest::currentDataTag()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!variable.isEmpty())
            environment.insert(variable, value);
        // Time zone and locale are taken up by a process as it starts, so changing them in the
        // running test would not be enough.
        const TestSupport::ChildResult child = TestSupport::runChild(QStringLiteral("extract"),
                                                                     { archive, target }, environment);
        QVERIFY2(child.finished && child.exitCode == 0, child.standardError.constData());

        QCOMPARE(modeOf(target + QStringLiteral("/d/f")), 0750);
        QCOMPARE(QFileInfo(target + QStringLiteral("/d/f")).lastModified().toUTC(), kStoredTime);
        QCOMPARE(readLink(target + QStringLiteral("/d/bin/lnk")), QStringLiteral("../lib/libx.so.1"));
        QVERIFY(QFileInfo(target + QStringLiteral("/d/lib")).isDir());
        QCOMPARE(contentOf(target + QStringLiteral("/d/\u00fc-datei.txt")), QByteArray("gr\xc3\xbc\xc3\x9f" "e"));
        QCOMPARE(readLink(target + QStringLiteral("/d/lnk-\u00e9")), QStringLiteral("ziel-\u00df"));
    }

    void keepsCreatedPermissionsWithoutStoredOnes()
    {
        QVERIFY(writeFile(path(QStringLiteral("plain/x")), "x"));
        // The owner's execute bit makes this mode differ from that of a newly created file, so a
        // mode taken over from the source would be noticed.
        QFile::setPermissions(path(QStringLiteral("plain/x")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString archive = path(QStringLiteral("plain.7z"));
        // With -mtr=off the tool stores no file attributes, so the archive has no mode to restore.
        QVERIFY(create7z(archive, { QStringLiteral("x") }, path(QStringLiteral("plain")), { QStringLiteral("-mtr=off") }).isEmpty());

        // A file created by this same process shows which mode its umask leaves, for instance 0644
        // with 022, so the test depends on no particular umask.
        QVERIFY(writeFile(path(QStringLiteral("probe")), "p"));
        QCOMPARE(extractionError(archive, path(QStringLiteral("plain-out"))), QString());
        QCOMPARE(modeOf(path(QStringLiteral("plain-out/x"))), modeOf(path(QStringLiteral("probe"))));
    }

    // The text file can be opened, so the error has to come from extractArchive. The parent folder
    // did not exist before and must not be left behind by the failure.
    void nonArchiveFailsAndRemovesCreatedParent()
    {
        QVERIFY(writeFile(path(QStringLiteral("words.txt")), "no archive at all"));
        const QString parent = path(QStringLiteral("non-archive/new"));
        QCOMPARE(extractionError(path(QStringLiteral("words.txt")), parent + QStringLiteral("/t")),
                 QStringLiteral("Could not open archive"));
        QVERIFY(!QFileInfo::exists(parent));
    }

    // The column entry is the path the refusal has to name, with %1 standing for the base folder
    // of the row. For the link kinds it is the file behind the link and not the link.
    void refusesEntriesLeavingTarget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("readers");
        QTest::newRow("dotdot") << "dotdot" << "../evil" << 1;
        QTest::newRow("absolute") << "absolute" << "%1/outside/evil" << 1;
        QTest::newRow("absolute link, then a file through it") << "link" << "lnk/evil" << 1;
        QTest::newRow("relative link, then a file through it") << "relative link" << "lnk/evil" << 1;
        QTest::newRow("inside link replaced by an outside one, then a file through it") << "swapped link" << "p/evil" << 1;
        QTest::newRow("link already in the target, a file through it") << "target link" << "lnk/evil" << 1;
        // One folder per file, taken by several readers.
        QTest::newRow("dotdot, readers") << "dotdot" << "../evil" << 4;
        QTest::newRow("absolute, readers") << "absolute" << "%1/outside/evil" << 4;
        QTest::newRow("absolute link, then a file through it, readers") << "link" << "lnk/evil" << 4;
        QTest::newRow("relative link, then a file through it, readers") << "relative link" << "lnk/evil" << 4;
        QTest::newRow("link already in the target, a file through it, readers") << "target link" << "lnk/evil" << 4;
    }

    void refusesEntriesLeavingTarget()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(int, readers);

        // Kind and reader count make the folder unique, as in hostile-relative-link-4, so rows do
        // not find each other's links and archives.
        const QString base = path(QStringLiteral("hostile-%1-%2").arg(QString(kind).replace(QLatin1Char(' '), QLatin1Char('-'))).arg(readers));
        const Readers scope(readers);
        // With readers, sound entries beside the hostile one make the archive worth taking apart.
        QStringList copy;
        QStringList sound;
        if (readers > 1) {
            copy.append(QStringLiteral("-m0=Copy"));
            sound = QStringList{ QStringLiteral("sound/a"), QStringLiteral("sound/b") };
            QVERIFY(writeFile(base + QStringLiteral("/work/sound/a"), "a"));
            QVERIFY(writeFile(base + QStringLiteral("/work/sound/b"), "b"));
        }
        const QString outside = base + QStringLiteral("/outside");
        const QString work = base + QStringLiteral("/work");
        const QString archive = base + QStringLiteral("/hostile.7z");
        const QString target = base + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(outside));
        if (kind == QLatin1String("absolute"))
            entry = entry.arg(base);

        // The switch -spf makes the tool keep the path as given, with its leading dots or slash.
        // The source file is deleted once packed, because it lies just where a wrong extraction
        // would put it and the checks at the end expect nothing there.
        if (kind == QLatin1String("dotdot")) {
            QVERIFY(writeFile(base + QStringLiteral("/evil"), "evil"));
            QVERIFY(QDir().mkpath(work));
            QVERIFY(create7z(archive, QStringList{ QStringLiteral("../evil") } + sound, work,
                             QStringList{ QStringLiteral("-spf") } + copy).isEmpty());
            QVERIFY(QFile::remove(base + QStringLiteral("/evil")));
        } else if (kind == QLatin1String("absolute")) {
            QVERIFY(writeFile(outside + QStringLiteral("/evil"), "evil"));
            // The tool runs in the base folder here and not in work, so the sound entries need the
            // work/ prefix to be found.
            QVERIFY(create7z(archive, QStringList{ entry } + sound.replaceInStrings(QStringLiteral("sound/"), QStringLiteral("work/sound/")),
                             base, QStringList{ QStringLiteral("-spf") } + copy).isEmpty());
            QVERIFY(QFile::remove(outside + QStringLiteral("/evil")));
        } else if (kind == QLatin1String("target link")) {
            // The link is in the target before the extraction and does not come from the archive,
            // which holds lnk/evil as an ordinary file.
            QVERIFY(makeLink(outside, target + QStringLiteral("/lnk")));
            QVERIFY(writeFile(work + QStringLiteral("/lnk/evil"), "evil"));
            QVERIFY(create7z(archive, QStringList{ QStringLiteral("lnk/evil") } + sound, work, copy).isEmpty());
        } else if (kind == QLatin1String("swapped link")) {
            // p/x passes through a link inside the target; p then becomes a file and a link
            // to the outside: the earlier check of p must not count any more.
            QVERIFY(write7z(archive, { { Entry::File, QStringLiteral("sub/keep"), "keep" },
                                       { Entry::Link, QStringLiteral("p"), "sub" },
                                       { Entry::File, QStringLiteral("p/x"), "x" },
                                       { Entry::File, QStringLiteral("p"), "file" },
                                       { Entry::Link, QStringLiteral("p"), outside.toUtf8() },
                                       { Entry::File, QStringLiteral("p/evil"), "evil" } }));
        } else {
            // The relative form leads to the same outside folder, since both work and target lie
            // directly below the base.
            const QString linkTarget = kind == QLatin1String("link") ? outside : QStringLiteral("../outside");
            QVERIFY(makeLink(linkTarget, work + QStringLiteral("/lnk")));
            QVERIFY(create7z(archive, { QStringLiteral("lnk") }, work, copy).isEmpty());
            // The link must go before lnk/evil is written, or the file would land in the outside
            // folder. The second create7z call adds it to the archive that already has the link.
            QVERIFY(QFile::remove(work + QStringLiteral("/lnk")));
            QVERIFY(writeFile(work + QStringLiteral("/lnk/evil"), "evil"));
            QVERIFY(create7z(archive, { QStringLiteral("lnk/evil") }, work, copy).isEmpty());
        }

        QCOMPARE(extractionError(archive, target),
                 QStringLiteral("Refused to extract %1: its path leads outside of %2.").arg(entry, target));
        // The error text alone would not show whether something was written first, so both places
        // outside the target are checked as well.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/evil")));
    }

    void failsOnDamagedDataThenReportsAbort()
    {
        const QByteArray payload = QByteArray("0123456789abcdef").repeated(64);
        QVERIFY(writeFile(path(QStringLiteral("copy/payload")), payload));
        const QString archive = path(QStringLiteral("copy.7z"));
        QVERIFY(create7z(archive, { QStringLiteral("payload") }, path(QStringLiteral("copy")), { QStringLiteral("-m0=Copy") }).isEmpty());

        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        const int offset = bytes.indexOf(payload);
        // The payload is stored unpacked and so can be searched for. -1 means it was not found,
        // and 0 is impossible because an archive begins with its header.
        QVERIFY(offset > 0);
        QByteArray damaged = bytes;
        // One flipped bit keeps the size and structure and leaves only the checksum wrong. Byte
        // 100 of the payload is '4' (0x34) and becomes '5' (0x35).
        damaged[offset + 100] = char(damaged.at(offset + 100) ^ 0x01);
        file.close();
        QVERIFY(writeFile(path(QStringLiteral("damaged.7z")), damaged));

        const QString damagedError = extractionError(path(QStringLiteral("damaged.7z")), path(QStringLiteral("damaged-out")));
        QVERIFY2(damagedError.startsWith(QStringLiteral("7-Zip bad CRC")), qPrintable(damagedError));

        // Uses the undamaged archive, which was only read above, so the error can come from
        // nothing but the callback's answer.
        RecordingCallback aborting;
        aborting.completedAnswer = E_ABORT;
        QCOMPARE(extractionError(archive, path(QStringLiteral("aborted-out")), &aborting),
                 QStringLiteral("internal code: E_ABORT"));
    }

    void extractsSingleEntries()
    {
        const QString archive = faithfulArchive();
        QVERIFY(!archive.isEmpty());
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        File entry;
        File link;
        for (const File &file : listArchive(&device)) {
            if (file.path == QLatin1String("d/f"))
                entry = file;
            else if (file.path == QLatin1String("d/bin/lnk"))
                link = file;
        }
        QCOMPARE(entry.path, QStringLiteral("d/f"));
        // The size of a link is the length of its target text: "../lib/libx.so.1" has 16
        // characters.
        QCOMPARE(link.uncompressedSize, quint64(16));

        // Into a device, a link comes out as its target text.
        QFile linkOut(path(QStringLiteral("single-link.bin")));
        extractFileFromArchive(&device, link, &linkOut);
        // Closing writes out what is still buffered; contentOf opens the file anew by name and
        // could otherwise see too little.
        linkOut.close();
        QCOMPARE(contentOf(path(QStringLiteral("single-link.bin"))), QByteArray("../lib/libx.so.1"));

        QFile out(path(QStringLiteral("single.bin")));
        extractFileFromArchive(&device, entry, &out);
        out.close();
        QCOMPARE(contentOf(path(QStringLiteral("single.bin"))), QByteArray("hello"));

        // Given a folder instead of a device, the call keeps the entry's path, so d/f appears
        // below it, and restores the stored mode.
        extractFileFromArchive(&device, entry, path(QStringLiteral("single-dir")));
        QCOMPARE(contentOf(path(QStringLiteral("single-dir/d/f"))), QByteArray("hello"));
        QCOMPARE(modeOf(path(QStringLiteral("single-dir/d/f"))), 0750);
    }

    // Calls run() directly, so each job has done its work when the call returns and the results
    // can be checked at once. Without an item the job takes the whole archive; with an item and a
    // target device it writes that entry to the device.
    void itemJobExtractsWholeArchiveOrIntoDevice()
    {
        const QString archive = nestedArchive();
        QVERIFY(!archive.isEmpty());
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));

        ExtractItemJob whole;
        whole.setArchive(&device);
        whole.setTargetDirectory(path(QStringLiteral("job-whole")));
        QSignalSpy progress(&whole, &Job::progress);
        whole.run();
        QVERIFY2(!whole.hasError(), qPrintable(whole.errorString()));
        QCOMPARE(contentOf(path(QStringLiteral("job-whole/a/b/f"))), QByteArray("fresh data"));
        QCOMPARE(progress.last(), QVariantList() << qint64(10) << qint64(10));

        ExtractItemJob single;
        single.setArchive(&device);
        single.setItem(listArchive(&device).at(0));
        // Set together with a device on purpose: the device takes precedence, and the folder must
        // not even be created.
        single.setTargetDirectory(path(QStringLiteral("job-ignored")));
        QFile out(path(QStringLiteral("job.bin")));
        single.setTarget(&out);
        single.run();
        QVERIFY2(!single.hasError(), qPrintable(single.errorString()));
        out.close();
        QCOMPARE(contentOf(path(QStringLiteral("job.bin"))), QByteArray("fresh data"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("job-ignored"))));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included below,
// after the definition it needs.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_Lib7zExtract)

#include "tst_lib7z_extract.moc"

/*
 * Creates 7z archives through the Lib7z facade and checks the result by testing, listing and
 * extracting them with the same facade. Most tests build the same small tree with makeTree, in a
 * subfolder of their own below one shared temporary folder, and pass it to creationError, which
 * turns a SevenZipException into text that can be compared. The cases cover entry names, modes and
 * times, unusable sources and a target that cannot be written. Permission failures run in a child
 * process as the test user, which prints the error text and returns 1.
 */
#include "lib7z_facade.h"

#include "archivefixtures.h"
#include "testsupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Lib7z;
using namespace ArchiveFixtures;

namespace {

// Creates the archive and returns the exception's text, empty on success.
QString creationError(const QString &archive, const QStringList &sources)
{
    // Opening for writing creates or empties the file before archiving starts, so a failed
    // creation leaves a file of size 0 behind.
    QFile out(archive);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot open ") + archive;
    try {
        createArchive(&out, sources);
    } catch (const SevenZipException &e) {
        return e.message();
    }
    return QString();
}

// Sorting makes the comparison independent of the order of entries in the archive.
QStringList sortedPaths(const QVector<QMap<QString, QString>> &entries)
{
    QStringList paths;
    for (const auto &entry : entries)
        paths.append(entry.value(QStringLiteral("Path")));
    paths.sort();
    return paths;
}

} // namespace

PAKWRIGHT_CHILD_MODE(create)
{
    // The relative name puts the archive in the child's working directory, which the test user has
    // to be able to write to; otherwise the output is the "cannot open" text.
    const QString error = creationError(QStringLiteral("out.7z"), { arguments.value(0) });
    printf("%s", qPrintable(error));
    return error.isEmpty() ? 0 : 1;
}

class tst_Lib7zCreate : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class, so each of them needs a base folder name of its own.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // <base>/a/b/data with x.txt (0640), sub/y.bin (0755) and lnk -> x.txt.
    bool makeTree(const QString &base)
    {
        const QString data = base + QStringLiteral("/a/b/data");
        if (!writeFile(data + QStringLiteral("/x.txt"), "some text\n")
                || !writeFile(data + QStringLiteral("/sub/y.bin"), QByteArray(70000, 'y'))
                || !makeLink(QStringLiteral("x.txt"), data + QStringLiteral("/lnk"))) {
            return false;
        }
        // QFile::Permissions has one hex digit each for owner, user, group and other, so 0x7755
        // stands for mode 0755. The modes are set explicitly because the listing is later compared
        // with them.
        return QFile::setPermissions(data + QStringLiteral("/x.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)
                && QFile::setPermissions(data + QStringLiteral("/sub/y.bin"), QFile::Permissions(QFlag(0x7755)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void createsArchiveFromAbsoluteFolder()
    {
        const QString base = path(QStringLiteral("absolute"));
        QVERIFY(makeTree(base));
        // The archive lies beside the folder a and not inside data, so it cannot become part of
        // its own contents.
        const QString archive = base + QStringLiteral("/out.7z");
        QCOMPARE(creationError(archive, { base + QStringLiteral("/a/b/data") }), QString());

        QVERIFY(test7z(archive));
        const auto entries = list7z(archive);
        // An absolute source is stored under its last component only: data, without a/b in front.
        // Folders and links have entries of their own next to the files.
        QCOMPARE(sortedPaths(entries), QStringList()
                 << QStringLiteral("data") << QStringLiteral("data/lnk") << QStringLiteral("data/sub")
                 << QStringLiteral("data/sub/y.bin") << QStringLiteral("data/x.txt"));
        QMap<QString, QString> attributes;
        for (const auto &entry : entries) {
            for (const char *time : { "Modified", "Created", "Accessed" }) {
                QVERIFY2(!entry.value(QLatin1String(time)).isEmpty(),
                         qPrintable(entry.value(QStringLiteral("Path")) + QLatin1Char(' ') + QLatin1String(time)));
            }
            attributes.insert(entry.value(QStringLiteral("Path")), entry.value(QStringLiteral("Attributes")));
        }
        // The attribute text ends with the Unix mode as ls prints it: 0640 becomes -rw-r-----. The
        // link is listed as a link, with the rwxrwxrwx that Linux gives to links, and not with the
        // mode of x.txt.
        QVERIFY(attributes.value(QStringLiteral("data")).endsWith(QLatin1String(" drwxr-xr-x")));
        QVERIFY(attributes.value(QStringLiteral("data/x.txt")).endsWith(QLatin1String(" -rw-r-----")));
        QVERIFY(attributes.value(QStringLiteral("data/sub/y.bin")).endsWith(QLatin1String(" -rwxr-xr-x")));
        QVERIFY(attributes.value(QStringLiteral("data/lnk")).endsWith(QLatin1String(" lrwxrwxrwx")));

        // The listing gives times in UTC, hence the conversion. Comparing only the start allows
        // for fractions of a second after the seconds.
        const QString modified = QFileInfo(base + QStringLiteral("/a/b/data/x.txt")).lastModified().toUTC()
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        for (const auto &entry : entries) {
            if (entry.value(QStringLiteral("Path")) == QLatin1String("data/x.txt"))
                QVERIFY2(entry.value(QStringLiteral("Modified")).startsWith(modified), qPrintable(modified));
        }

        // What the facade writes, the facade reads back.
        QFile device(archive);
        QVERIFY(device.open(QIODevice::ReadOnly));
        extractArchive(&device, base + QStringLiteral("/back"));
        QFile text(base + QStringLiteral("/back/data/x.txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("some text\n"));
        QCOMPARE(QFileInfo(base + QStringLiteral("/back/data/sub/y.bin")).size(), qint64(70000));
        // The link comes back with its relative target unchanged.
        QCOMPARE(readLink(base + QStringLiteral("/back/data/lnk")), QStringLiteral("x.txt"));
    }

    void namesEntriesFromSourcePath_data()
    {
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("prefix");
        // An empty working directory means the base folder itself. The column prefix is the path
        // expected in front of the tree's entries, and empty means none.
        QTest::newRow("relative keeps its path") << "" << "a/b/data" << "a/b/data";
        QTest::newRow("relative with dots") << "a/b" << "./data/../data" << "data";
        // From a/b/data/sub the source leads to a/b/data. The leading ".." parts do not enter the
        // archive; only data remains.
        QTest::newRow("relative leaving upwards") << "a/b/data/sub" << "../../data" << "data";
        // The current folder adds its contents directly and gets no entry of its own.
        QTest::newRow("current folder") << "a/b/data" << "." << "";
    }

    void namesEntriesFromSourcePath()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(QString, source);
        QFETCH(QString, prefix);

        const QString base = path(QStringLiteral("names-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(makeTree(base));
        const QString archive = base + QStringLiteral(".7z");
        const QString previous = QDir::currentPath();
        // The working directory belongs to the whole process, and a failing QVERIFY or QCOMPARE
        // returns early. The guard restores it on those paths too, so later tests are not
        // affected.
        const auto restore = qScopeGuard([previous] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(base + QLatin1Char('/') + workingDirectory));
        QCOMPARE(creationError(archive, { source }), QString());

        QStringList expected = { QStringLiteral("lnk"), QStringLiteral("sub"), QStringLiteral("sub/y.bin"),
                                 QStringLiteral("x.txt") };
        // With a prefix the source folder itself is listed as well, so four names become five. For
        // a/b/data only that path is added, since its parents a and a/b get no entries.
        if (!prefix.isEmpty()) {
            for (QString &name : expected)
                name.prepend(prefix + QLatin1Char('/'));
            expected.prepend(prefix);
        }
        expected.sort();
        QCOMPARE(sortedPaths(list7z(archive)), expected);
    }

    void refusesBadSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "Empty file path";
        // A high surrogate without its partner is not valid UTF-16, so the name cannot be
        // converted to a file path.
        const QString unconvertible = QStringLiteral("bad") + QChar(0xd800);
        QTest::newRow("not convertible") << unconvertible
                                         << QStringLiteral("Could not convert path: %1.").arg(unconvertible);
        // The base folder is not known until the test runs, so the placeholders stay in the row
        // and are filled in there.
        QTest::newRow("missing") << "%1/missing" << "Could not read %1/missing: %2";
    }

    void refusesBadSources()
    {
        QFETCH(QString, source);
        QFETCH(QString, error);

        const QString base = path(QStringLiteral("bad-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(makeTree(base));
        if (source.contains(QLatin1String("%1"))) {
            source = source.arg(base);
            error = error.arg(base, QStringLiteral("No such file or directory"));
        }
        const QString archive = base + QStringLiteral("/out.7z");
        // The valid folder comes first, which shows that one bad source fails the whole call. Size
        // 0 then confirms that nothing of the good one reached the device.
        QCOMPARE(creationError(archive, { base + QStringLiteral("/a"), source }), error);
        QCOMPARE(QFileInfo(archive).size(), qint64(0));
    }

    void readOnlyTargetFailsAndLeavesNoTemporaryFile()
    {
        const QString base = path(QStringLiteral("read-only"));
        QVERIFY(makeTree(base));
        // The file has to exist beforehand, as opening for reading does not create it.
        QVERIFY(writeFile(base + QStringLiteral("/out.7z"), QByteArray()));
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        QFile out(base + QStringLiteral("/out.7z"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        try {
            createArchive(&out, { base + QStringLiteral("/a") });
            QFAIL("writing into a read-only device succeeded");
        } catch (const SevenZipException &e) {
            // "Copy failed" places the error in the step that copies the archive into the device.
            // "Unknown error" is the default text of a QIODevice on which no error was set.
            QCOMPARE(e.message(), QStringLiteral("Copy failed. Error: Write failed after 0 bytes: Unknown error"));
        }
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }

    void unreadableSourceFailsNamingIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("file") << "secret.txt" << "Cannot open file %1 for reading: Permission denied";
        QTest::newRow("folder") << "closed" << "Could not read folder %1: Permission denied";
    }

    void unreadableSourceFailsNamingIt()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        PAKWRIGHT_REQUIRE_TEST_USER();

        const QString shared = TestSupport::makeSharedFolder(QStringLiteral("unreadable-") + name);
        // Everything readable by all but the one entry, which only its owner (root) may read.
        QVERIFY(writeFile(shared + QStringLiteral("/src/open.txt"), "open"));
        QVERIFY(writeFile(shared + QStringLiteral("/src/secret.txt"), "secret"));
        QVERIFY(writeFile(shared + QStringLiteral("/src/closed/inner.txt"), "inner"));
        // The modes are set explicitly so that the umask has no influence and the one entry locked
        // below is the only obstacle for the child.
        QVERIFY(QFile::setPermissions(shared + QStringLiteral("/src"), QFile::Permissions(QFlag(0x7755))));
        QVERIFY(QFile::setPermissions(shared + QStringLiteral("/src/closed"), QFile::Permissions(QFlag(0x7755))));
        for (const char *file : { "/src/open.txt", "/src/secret.txt", "/src/closed/inner.txt" })
            QVERIFY(QFile::setPermissions(shared + QLatin1String(file), QFile::Permissions(QFlag(0x6644))));
        const QString unreadable = shared + QStringLiteral("/src/") + name;
        // Takes group and others out: a folder becomes 0700, a file 0600. The folder keeps its
        // execute bits so that its owner can still enter it.
        QVERIFY(QFile::setPermissions(unreadable, QFileInfo(unreadable).isDir() ? QFile::Permissions(QFlag(0x7700))
                                                                                : QFile::Permissions(QFlag(0x6600))));

        // Root may read regardless of modes, so the failure shows only in a process running as the
        // test user.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(QStringLiteral("create"),
                                                                               { shared + QStringLiteral("/src") });
        QVERIFY(child.finished);
        QCOMPARE(QString::fromUtf8(child.standardOutput), error.arg(unreadable));
        QCOMPARE(child.exitCode, 1);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Lib7zCreate)

#include "tst_lib7z_create.moc"

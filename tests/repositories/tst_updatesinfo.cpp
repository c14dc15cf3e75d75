/*
 * Checks how UpdatesInfo reads an Updates.xml: which contents it rejects with which message, which
 * values it takes from each package, and when it reads at all. The tests build small XML texts
 * with two helpers, write them to a temporary folder, pass the path to setFileName and then query
 * the object. Choosing a description depends on the user's languages, so that test starts a child
 * process with its own LANGUAGE value and compares what the child prints. The other tests stay
 * within the test process.
 */
#include "wexupdaterupdatesinfo.h"

#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

using TestSupport::readFile;
using TestSupport::writeFile;
using namespace WexUpdater;

namespace {

// Puts the children after both application elements, so a failure in a test using this comes from
// the children. The text is inserted unescaped and must already be XML.
QByteArray updates(const QByteArray &children)
{
    return "<Updates><ApplicationName>App</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
           + children + "</Updates>";
}

// Supplies the three elements whose absence the failure rows report: Name, Version and
// ReleaseDate. Extra children follow them.
QByteArray package(const QByteArray &name, const QByteArray &children = QByteArray())
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
           + children + "</PackageUpdate>";
}

// The text without a language stands first, so a test expecting a translation also shows that a
// later match replaces it. "EN" is in upper case on purpose, to be matched by the language "en".
const char descriptions[] =
    "<Updates><ApplicationName>App</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
    "<PackageUpdate><Name>a</Name><Version>1</Version><ReleaseDate/>"
    "<Description>plain</Description>"
    "<Description xml:lang=\"de\">deutsch</Description>"
    "<Description xml:lang=\"fr\">francais</Description>"
    "<Description xml:lang=\"EN\">english</Description>"
    "</PackageUpdate></Updates>";

} // namespace

// Runs in the child process started by picksDescriptionForUserLanguages, where LANGUAGE is already
// set when the file is read. The description goes to standard output and the exit code tells
// whether the file was valid, so a wrong text and a failed parse can be told apart.
PAKWRIGHT_CHILD_MODE(printDescription)
{
    UpdatesInfo info;
    info.setFileName(arguments.value(0));
    QTextStream(stdout) << info.updateInfo(0).data.value(QLatin1String("Description")).toString();
    return info.isValid() ? 0 : 1;
}

// Q_OBJECT stands in a .cpp here, so the moc output has to be included at the end, after the class
// is complete.
class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private slots:
    // In the message column, %1 stands for the path, which is known only once the temporary folder
    // exists. The count is the number of packages still available after the failure.
    void reportsParseFailures_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("count");

        // Here %1 is filled at once with the detail, so these messages hold no path.
        const QString content = QLatin1String("Updates.xml contains invalid content: %1");
        // A null array means that no file is written.
        QTest::newRow("missing file") << QByteArray() << "Could not read \"%1\"" << 0;
        // The second line, "<PackageUpdate>", is 15 characters long, so the input ends at column
        // 16.
        QTest::newRow("broken xml") << QByteArray("<Updates>\n<PackageUpdate>")
                                    << "Parse error in %1 at 2, 16: unexpected end of file" << 0;
        QTest::newRow("lower-case root") << QByteArray("<updates/>")
                                         << content.arg("Root element updates unexpected, should be \"Updates\".")
                                         << 0;
        // Package a is complete, b has no date and c is complete again. A count of 1 shows that a
        // is kept and that reading stops at b, without going on to c.
        QTest::newRow("missing ReleaseDate stops")
            << updates(package("a") + "<PackageUpdate><Name>b</Name><Version>1</Version></PackageUpdate>"
                       + package("c"))
            << content.arg("PackageUpdate element without ReleaseDate") << 1;
        // Both Name and Version are missing, and the message must speak of Name.
        QTest::newRow("Name checked first")
            << updates("<PackageUpdate><ReleaseDate/></PackageUpdate>")
            << content.arg("PackageUpdate element without Name") << 0;
        // Both Version and ReleaseDate are missing, and the message must speak of Version.
        QTest::newRow("Version before ReleaseDate")
            << updates("<PackageUpdate><Name>a</Name></PackageUpdate>")
            << content.arg("PackageUpdate element without Version") << 0;
        // The package counts although the application name is missing, so a missing application
        // element does not discard what was read.
        QTest::newRow("missing ApplicationName")
            << QByteArray("<Updates><ApplicationVersion>1</ApplicationVersion>" + package("a") + "</Updates>")
            << content.arg("ApplicationName element is missing.") << 1;
        // Both packages are kept, so unlike a faulty package, this failure does not cut the
        // reading short.
        QTest::newRow("missing ApplicationVersion")
            << QByteArray("<Updates><ApplicationName>App</ApplicationName>" + package("a") + package("b")
                          + "</Updates>")
            << content.arg("ApplicationVersion element is missing.") << 2;
        // An element that is present but empty is reported just like a missing one.
        QTest::newRow("empty ApplicationVersion")
            << QByteArray("<Updates><ApplicationName>App</ApplicationName><ApplicationVersion/></Updates>")
            << content.arg("ApplicationVersion element is missing.") << 0;
    }

    void reportsParseFailures()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        QFETCH(int, count);

        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("Updates.xml"));
        // isNull and not isEmpty: an empty but non-null array would still create a file.
        if (!contents.isNull())
            QVERIFY(writeFile(path, contents));
        UpdatesInfo info;
        // An object that has not read anything is not valid either, so the check after setFileName
        // alone would not show that reading took place.
        QVERIFY(!info.isValid());
        info.setFileName(path);
        QVERIFY(!info.isValid());
        // replace leaves messages without %1 as they are, while arg would print a warning for
        // them.
        QCOMPARE(info.errorString(), QString(message).replace(QLatin1String("%1"), path));
        QCOMPARE(info.updateInfoCount(), count);
        if (count > 0)
            QCOMPARE(info.updateInfo(0).data.value(QLatin1String("Name")).toString(), QLatin1String("a"));
    }

    // Package a carries repeated and foreign elements, package b has its optional elements present
    // but bare. Comparing the whole hash also catches keys that should not be there.
    void readsPackageValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("Updates.xml"));
        QVERIFY(writeFile(path, updates(
            "<Checksum>true</Checksum>"
            "<PackageUpdate>"
            "<Name>a</Name><Version inheritVersionFrom=\"base\">2.0</Version><ReleaseDate/>"
            "<DisplayName>A</DisplayName><DisplayName>Shown</DisplayName>"
            "<ReleaseNotes>http://example.com/notes page.html</ReleaseNotes>"
            "<Licenses><License name=\"GPL\" file=\"old.txt\"/><Other name=\"x\" file=\"y\"/>"
            "<License name=\"GPL\" file=\"gpl.txt\"/><License name=\"MIT\" file=\"mit.txt\"/></Licenses>"
            "<UpdateFile CompressedSize=\"10\" UncompressedSize=\"20\"/>"
            "<Dependencies>b, c</Dependencies>"
            "</PackageUpdate>"
            "<PackageUpdate><Name>b</Name><Version>1</Version><ReleaseDate>2024-01-01</ReleaseDate>"
            "<Licenses><Other/></Licenses><UpdateFile/></PackageUpdate>")));

        UpdatesInfo info;
        info.setFileName(path);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QVERIFY(info.errorString().isEmpty());
        QCOMPARE(info.fileName(), path);
        QCOMPARE(info.applicationName(), QLatin1String("App"));
        QCOMPARE(info.applicationVersion(), QLatin1String("1.0"));
        QCOMPARE(info.updateInfoCount(), 2);

        // The last of two equal elements wins: DisplayName is "Shown", and "GPL" maps to gpl.txt
        // instead of old.txt. The Other element within Licenses adds nothing, the space in the
        // address becomes %20, and the Checksum beside the packages does not appear in their data.
        const QHash<QString, QVariant> expectedA = {
            { "Name", QString("a") },
            { "Version", QString("2.0") },
            { "inheritVersionFrom", QString("base") },
            { "ReleaseDate", QString() },
            { "DisplayName", QString("Shown") },
            { "ReleaseNotes", QUrl("http://example.com/notes%20page.html") },
            { "Licenses", QVariantHash({ { "GPL", QString("gpl.txt") }, { "MIT", QString("mit.txt") } }) },
            { "CompressedSize", QString("10") },
            { "UncompressedSize", QString("20") },
            { "Dependencies", QString("b, c") },
        };
        QCOMPARE(info.updateInfo(0).data, expectedA);

        // Missing attributes still give keys with empty values: inheritVersionFrom and both sizes.
        // Licenses without a License inside gives no key at all.
        const QHash<QString, QVariant> expectedB = {
            { "Name", QString("b") },
            { "Version", QString("1") },
            { "inheritVersionFrom", QString() },
            { "ReleaseDate", QString("2024-01-01") },
            { "CompressedSize", QString() },
            { "UncompressedSize", QString() },
        };
        QCOMPARE(info.updateInfo(1).data, expectedB);
        // Two packages have the indexes 0 and 1; an index on either side of them gives an empty
        // entry.
        QVERIFY(info.updateInfo(2).data.isEmpty());
        QVERIFY(info.updateInfo(-1).data.isEmpty());
        QCOMPARE(info.updatesInfo().count(), 2);
    }

    void parsesOnlyForNewFileName()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QLatin1String("first.xml"));
        const QString second = dir.filePath(QLatin1String("second.xml"));
        QVERIFY(writeFile(first, updates(package("a"))));
        QVERIFY(writeFile(second, "<updates/>"));

        UpdatesInfo info;
        info.setFileName(first);
        // The file now holds two packages, but the name is unchanged. The count must stay 1, which
        // proves that the second setFileName did not read again.
        QVERIFY(writeFile(first, updates(package("a") + package("b"))));
        info.setFileName(first);
        QCOMPARE(info.updateInfoCount(), 1);

        // A copy shares the parsed content until it reads a file of its own.
        UpdatesInfo copy = info;
        copy.setFileName(second);
        // The lower-case root makes the copy fail and lose its package and application name. The
        // original must keep its own, as a failed read in one object may not reach the other.
        QVERIFY(!copy.isValid());
        QCOMPARE(copy.updateInfoCount(), 0);
        QVERIFY(copy.applicationName().isEmpty());
        QVERIFY(info.isValid());
        QCOMPARE(info.updateInfoCount(), 1);
        QCOMPARE(info.fileName(), first);
    }

    void picksDescriptionForUserLanguages_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QString>("expected");
        // There is no text for de_CH, so its base language de is tried. That must happen before
        // en, which has a text of its own.
        QTest::newRow("regional variant falls back") << "de_CH:en" << "deutsch";
        // Without a match, the text that names no language is used.
        QTest::newRow("no such language") << "ja" << "plain";
        QTest::newRow("language compared in lower case") << "en" << "english";
        // ja has no text, so the search must go on to fr instead of settling for the plain one.
        QTest::newRow("later preference") << "ja:fr" << "francais";
    }

    void picksDescriptionForUserLanguages()
    {
        QFETCH(QString, languages);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("Updates.xml"));
        QVERIFY(writeFile(path, descriptions));
        // The child needs the rest of the environment to run, so a copy of it is changed. The test
        // process keeps its own languages.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String("LANGUAGE"), languages);
        const TestSupport::ChildResult result =
            TestSupport::runChild(QLatin1String("printDescription"), QStringList(path), environment);
        QVERIFY(result.finished);
        // Zero means that the child found the file valid.
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromUtf8(result.standardOutput), expected);
    }

    void keepsPlainDescriptionWithoutLanguageMatch()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("Updates.xml"));
        // Package a has only a text in a language that no user setting is expected to name, so the
        // key must be missing, not empty. Package b has two texts without a language, and the last
        // one wins.
        QVERIFY(writeFile(path, updates(package("a", "<Description xml:lang=\"xx\">other</Description>")
                                        + package("b", "<Description>first</Description>"
                                                       "<Description>last</Description>"))));
        UpdatesInfo info;
        info.setFileName(path);
        QVERIFY(!info.updateInfo(0).data.contains(QLatin1String("Description")));
        QCOMPARE(info.updateInfo(1).data.value(QLatin1String("Description")).toString(), QLatin1String("last"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_UpdatesInfo)

#include "tst_updatesinfo.moc"

#include "wexupdaterpackagesinfo.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;
using namespace WexUpdater;

namespace {

// Every field in order, so whole records compare in one QCOMPARE.
QVariantList fields(const PackageInfo &info)
{
    return { info.name, info.pixmap, info.title, info.description, info.version,
             info.inheritVersionFrom, info.dependencies, info.lastUpdateDate, info.installDate,
             info.forcedInstallation, info.isVirtual, info.size };
}

QList<QVariantList> allFields(const PackagesInfo &packages)
{
    QList<QVariantList> result;
    for (const PackageInfo &info : packages.packageInfos())
        result.append(fields(info));
    return result;
}

// Written loosely, the way a hand-edited or foreign file may look.
const char looseInput[] =
    "<?xml version=\"1.0\"?>\n"
    "<Packages>\n"
    "  <ApplicationName>App</ApplicationName>\n"
    "  <ApplicationVersion>1.2.3</ApplicationVersion>\n"
    "  <Unknown>skipped</Unknown>\n"
    "  <Package>\n"
    "    <Name>a</Name><Pixmap>a.png</Pixmap><Title>Title &amp; more</Title>\n"
    "    <Description>Desc</Description>\n"
    "    <Version inheritVersionFrom=\"base\">1.0</Version>\n"
    "    <InstallDate>2024-01-02</InstallDate>\n"
    "    <Size>18446744073709551615</Size>\n"
    "    <Dependencies>b, c,d</Dependencies>\n"
    "    <ForcedInstallation>TRUE</ForcedInstallation>\n"
    "    <Virtual>True</Virtual>\n"
    "    <Other>ignored</Other>\n"
    "  </Package>\n"
    "  <Package>   </Package>\n"
    "  <Package/>\n"
    "  <Package>word</Package>\n"
    "  <Package>\n"
    "    <Name>b</Name><Version>3</Version><InstallDate>2024-01-02</InstallDate>\n"
    "    <ForcedInstallation>yes</ForcedInstallation><Virtual>1</Virtual>\n"
    "  </Package>\n"
    "</Packages>\n";

// What the writer makes of looseInput once "a" is updated to 2.0 on 2024-05-06.
const char golden[] =
    "<Packages>\n"
    "    <ApplicationName>App</ApplicationName>\n"
    "    <ApplicationVersion>1.2.3</ApplicationVersion>\n"
    "    <Package>\n"
    "        <Name>a</Name>\n"
    "        <Pixmap>a.png</Pixmap>\n"
    "        <Title>Title &amp; more</Title>\n"
    "        <Description>Desc</Description>\n"
    "        <Version inheritVersionFrom=\"base\">2.0</Version>\n"
    "        <LastUpdateDate>2024-05-06</LastUpdateDate>\n"
    "        <InstallDate>2024-01-02</InstallDate>\n"
    "        <Size>18446744073709551615</Size>\n"
    "        <Dependencies>b,c,d</Dependencies>\n"
    "        <ForcedInstallation>true</ForcedInstallation>\n"
    "        <Virtual>true</Virtual>\n"
    "    </Package>\n"
    "    <Package>\n"
    "        <Name></Name>\n"
    "        <Pixmap></Pixmap>\n"
    "        <Title></Title>\n"
    "        <Description></Description>\n"
    "        <Version></Version>\n"
    "        <LastUpdateDate></LastUpdateDate>\n"
    "        <InstallDate></InstallDate>\n"
    "        <Size>0</Size>\n"
    "        <Dependencies></Dependencies>\n"
    "    </Package>\n"
    "    <Package>\n"
    "        <Name>b</Name>\n"
    "        <Pixmap></Pixmap>\n"
    "        <Title></Title>\n"
    "        <Description></Description>\n"
    "        <Version>3</Version>\n"
    "        <LastUpdateDate></LastUpdateDate>\n"
    "        <InstallDate>2024-01-02</InstallDate>\n"
    "        <Size>0</Size>\n"
    "        <Dependencies></Dependencies>\n"
    "    </Package>\n"
    "</Packages>\n";

const char onePackage[] =
    "<Packages><ApplicationName>App</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
    "<Package><Name>a</Name><Title>Old title</Title><Version>1.0</Version>"
    "<InstallDate>2020-03-04</InstallDate></Package></Packages>";

} // namespace

class tst_PackagesInfo : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QLatin1String("components.xml"));
    }

    void cleanup()
    {
        m_dir.reset();
    }

    void reportsReadFailures_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");

        QTest::newRow("missing file") << QByteArray() << false << int(PackagesInfo::NotRead)
                                      << "The file %1 does not exist." << true;
        QTest::newRow("folder at the path") << QByteArray() << true << int(PackagesInfo::OpenFailed)
                                            << "Could not open %1." << false;
        QTest::newRow("broken xml") << QByteArray("<Packages>\n<Package>") << false
                                    << int(PackagesInfo::MalformedXml)
                                    << "Parse error in %1 at 2, 10: unexpected end of file" << false;
        QTest::newRow("wrong root") << QByteArray("<Components><Package><Name>a</Name></Package></Components>")
                                    << false << int(PackagesInfo::BadContent)
                                    << "%1 contains invalid content: Root element Components unexpected, "
                                       "should be 'Packages'."
                                    << false;
    }

    void reportsReadFailures()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, folder);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, valid);

        const QString path = m_path;
        if (folder)
            QVERIFY(QDir().mkdir(path));
        else if (!contents.isNull())
            QVERIFY(writeFile(path, contents));

        // A read failure must not keep what an earlier good read found.
        const QString good = m_dir->filePath(QLatin1String("good.xml"));
        QVERIFY(writeFile(good, onePackage));
        PackagesInfo packages;
        packages.setFileName(good);
        QCOMPARE(packages.packageInfoCount(), 1);

        QSignalSpy reset(&packages, &PackagesInfo::reset);
        packages.setFileName(path);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(packages.error(), code);
        QCOMPARE(packages.errorString(), message.arg(path));
        QCOMPARE(packages.isValid(), valid);
        QCOMPARE(packages.packageInfoCount(), 0);
        QVERIFY(packages.applicationName().isEmpty());
        QVERIFY(packages.applicationVersion().isEmpty());
    }

    void isValidOnlyAfterReadWithoutFileName()
    {
        PackagesInfo packages;
        QCOMPARE(packages.error(), int(PackagesInfo::NotRead));
        QVERIFY(!packages.isValid());

        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        packages.setFileName(path);
        QVERIFY(packages.isValid());
        packages.setFileName(QString());
        QCOMPARE(packages.error(), int(PackagesInfo::NotRead));
        QVERIFY(!packages.isValid());
    }

    void readsLooseInputAndWritesGoldenText()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, looseInput));

        PackagesInfo packages;
        packages.setFileName(path);
        QCOMPARE(packages.error(), int(PackagesInfo::ReadOk));
        QVERIFY(packages.errorString().isEmpty());
        QCOMPARE(packages.applicationName(), QLatin1String("App"));
        QCOMPARE(packages.applicationVersion(), QLatin1String("1.2.3"));
        QCOMPARE(packages.packageInfoCount(), 3);

        const PackageInfo a = packages.packageInfo(0);
        QCOMPARE(a.name, QLatin1String("a"));
        QCOMPARE(a.title, QLatin1String("Title & more"));
        QCOMPARE(a.inheritVersionFrom, QLatin1String("base"));
        QCOMPARE(a.dependencies, QStringList({ "b", "c", "d" }));
        QCOMPARE(a.installDate, QDate(2024, 1, 2));
        QCOMPARE(a.size, Q_UINT64_C(18446744073709551615));
        QVERIFY(a.forcedInstallation);
        QVERIFY(a.isVirtual);
        QCOMPARE(fields(packages.packageInfo(1)), fields(PackageInfo()));
        QVERIFY(!packages.packageInfo(2).forcedInstallation);
        QVERIFY(!packages.packageInfo(2).isVirtual);
        QCOMPARE(fields(packages.packageInfo(3)), fields(PackageInfo()));
        QCOMPARE(fields(packages.packageInfo(-1)), fields(PackageInfo()));

        QVERIFY(packages.updatePackage(QLatin1String("a"), QLatin1String("2.0"), QDate(2024, 5, 6)));
        const QList<QVariantList> written = allFields(packages);
        QVERIFY(packages.writeToDisk());
        QCOMPARE(QString::fromUtf8(readFile(path)), QString::fromLatin1(golden));
        QVERIFY(!QFile::exists(path + QLatin1String(".new")));
        QVERIFY(!packages.writeToDisk());

        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), int(PackagesInfo::ReadOk));
        QCOMPARE(reread.applicationName(), QLatin1String("App"));
        QCOMPARE(reread.applicationVersion(), QLatin1String("1.2.3"));
        QCOMPARE(allFields(reread), written);
    }

    void readsFieldQuirks_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<int>("field");
        QTest::addColumn<QVariant>("expected");

        enum { Title = 2, InheritVersionFrom = 5, Dependencies = 6, LastUpdateDate = 7, Forced = 9, Size = 11 };
        QTest::newRow("blank before comma is no separator") << QByteArray("<Dependencies>a ,b</Dependencies>")
                                                            << int(Dependencies) << QVariant(QStringList("a ,b"));
        QTest::newRow("empty dependencies") << QByteArray("<Dependencies></Dependencies>") << int(Dependencies)
                                            << QVariant(QStringList());
        QTest::newRow("forced as 1") << QByteArray("<ForcedInstallation>1</ForcedInstallation>")
                                     << int(Forced) << QVariant(false);
        QTest::newRow("version without attribute") << QByteArray("<Version>1.0</Version>")
                                                   << int(InheritVersionFrom) << QVariant(QString());
        QTest::newRow("size not a number") << QByteArray("<Size>12kb</Size>") << int(Size)
                                           << QVariant(quint64(0));
        QTest::newRow("date not ISO") << QByteArray("<LastUpdateDate>05/06/2024</LastUpdateDate>")
                                      << int(LastUpdateDate) << QVariant(QDate());
        QTest::newRow("later element wins") << QByteArray("<Title>a</Title><Title>b</Title>") << int(Title)
                                            << QVariant(QString("b"));
    }

    void readsFieldQuirks()
    {
        QFETCH(QByteArray, children);
        QFETCH(int, field);
        QFETCH(QVariant, expected);

        const QString path = m_path;
        QVERIFY(writeFile(path, "<Packages><Package>" + children + "</Package></Packages>"));
        PackagesInfo packages;
        packages.setFileName(path);
        QCOMPARE(packages.packageInfoCount(), 1);
        QCOMPARE(fields(packages.packageInfo(0)).at(field), expected);
    }

    void installPackageKeepsListedRecord()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        PackagesInfo packages;
        packages.setFileName(path);

        QVERIFY(packages.installPackage(QLatin1String("a"), QLatin1String("2.0"), QLatin1String("New title"),
                                        QLatin1String("New description"), QStringList("x"), true, true, 7,
                                        QLatin1String("base")));
        QVERIFY(packages.installPackage(QLatin1String("n"), QLatin1String("1.5"), QLatin1String("Title"),
                                        QLatin1String("Description"), QStringList({ "a", "b" }), true, false,
                                        42, QLatin1String("a")));
        QCOMPARE(packages.packageInfoCount(), 2);

        PackageInfo listed;
        listed.name = QLatin1String("a");
        listed.title = QLatin1String("Old title");
        listed.version = QLatin1String("2.0");
        listed.installDate = QDate(2020, 3, 4);
        listed.lastUpdateDate = QDate::currentDate();
        QCOMPARE(fields(packages.packageInfo(0)), fields(listed));

        PackageInfo added;
        added.name = QLatin1String("n");
        added.title = QLatin1String("Title");
        added.description = QLatin1String("Description");
        added.version = QLatin1String("1.5");
        added.inheritVersionFrom = QLatin1String("a");
        added.dependencies = QStringList({ "a", "b" });
        added.installDate = QDate::currentDate();
        added.forcedInstallation = true;
        added.size = 42;
        QCOMPARE(fields(packages.packageInfo(1)), fields(added));
        QCOMPARE(packages.findPackageInfo(QLatin1String("n")), 1);
        QCOMPARE(packages.findPackageInfo(QLatin1String("N")), -1);
    }

    void updateAndRemoveNeedAListedName()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        PackagesInfo packages;
        packages.setFileName(path);

        QVERIFY(!packages.updatePackage(QLatin1String("x"), QLatin1String("9"), QDate(2024, 1, 1)));
        QVERIFY(!packages.removePackage(QLatin1String("x")));
        QVERIFY(!packages.writeToDisk());
        QCOMPARE(readFile(path), QByteArray(onePackage));
    }

    void writesNothingWhenNotNeeded()
    {
        const QString path = m_path;
        {
            PackagesInfo packages;
            packages.setFileName(path);
            QVERIFY(!packages.writeToDisk());
            QSignalSpy reset(&packages, &PackagesInfo::reset);
            packages.clearPackageInfoList();
            QCOMPARE(reset.count(), 1);
            QVERIFY(!packages.writeToDisk());
        }
        QVERIFY(!QFile::exists(path));
    }

    void writesEmptyListOverExistingFile()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        PackagesInfo packages;
        packages.setFileName(path);
        QVERIFY(packages.removePackage(QLatin1String("a")));
        QVERIFY(packages.writeToDisk());
        QCOMPARE(readFile(path), QByteArray("<Packages>\n"
                                           "    <ApplicationName>App</ApplicationName>\n"
                                           "    <ApplicationVersion>1.0</ApplicationVersion>\n"
                                           "</Packages>\n"));
    }

    void retriesWriteIntoMissingFolder()
    {
        const QString folder = m_dir->filePath(QLatin1String("target"));
        const QString path = folder + QLatin1String("/components.xml");
        PackagesInfo packages;
        packages.setFileName(path);
        const QString message = packages.errorString();
        QVERIFY(packages.installPackage(QLatin1String("a"), QLatin1String("1.0"), QString(), QString(),
                                        QStringList(), false, false, 0, QString()));
        {
            TestSupport::LogCapture log;
            QVERIFY(!packages.writeToDisk());
            QVERIFY(log.containsPart(QLatin1String("Could not write the installed packages to ") + path));
        }
        QCOMPARE(packages.error(), int(PackagesInfo::NotRead));
        QCOMPARE(packages.errorString(), message);

        QVERIFY(QDir().mkdir(folder));
        QVERIFY(packages.writeToDisk());
        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.packageInfoCount(), 1);
        QCOMPARE(reread.packageInfo(0).name, QLatin1String("a"));
    }

    void failedWriteKeepsOldFile()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        PackagesInfo packages;
        packages.setFileName(path);
        QVERIFY(packages.removePackage(QLatin1String("a")));

        // The new text cannot be written; the old file must survive whole.
        QVERIFY(QDir().mkdir(path + QLatin1String(".new")));
        TestSupport::LogCapture log;
        QVERIFY(!packages.writeToDisk());
        QVERIFY(log.containsPart(QLatin1String("Could not write the installed packages to ") + path));
        QCOMPARE(readFile(path), QByteArray(onePackage));
        QCOMPARE(packages.error(), int(PackagesInfo::ReadOk));

        QVERIFY(QDir().rmdir(path + QLatin1String(".new")));
        QVERIFY(packages.writeToDisk());
        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), int(PackagesInfo::ReadOk));
        QCOMPARE(reread.packageInfoCount(), 0);
    }

    void replacingKeepsFileMode()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));
        PackagesInfo packages;
        packages.setFileName(path);
        QVERIFY(packages.removePackage(QLatin1String("a")));
        QVERIFY(packages.writeToDisk());
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
    }

    void destructorWritesPendingChanges()
    {
        const QString path = m_path;
        {
            PackagesInfo packages;
            packages.setFileName(path);
            packages.setApplicationName(QLatin1String("App"));
            QVERIFY(packages.installPackage(QLatin1String("a"), QLatin1String("1.0"), QString(), QString(),
                                            QStringList(), false, false, 0, QString()));
        }
        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.applicationName(), QLatin1String("App"));
        QCOMPARE(reread.packageInfoCount(), 1);
    }

    void changingFileNameDropsUnsavedChanges()
    {
        const QString path = m_path;
        QVERIFY(writeFile(path, onePackage));
        PackagesInfo packages;
        packages.setFileName(path);
        QVERIFY(packages.removePackage(QLatin1String("a")));
        packages.setFileName(m_dir->filePath(QLatin1String("other.xml")));
        packages.setFileName(path);
        QCOMPARE(packages.packageInfoCount(), 1);
        QVERIFY(!packages.writeToDisk());
        QCOMPARE(readFile(path), QByteArray(onePackage));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_PackagesInfo)

#include "tst_packagesinfo.moc"

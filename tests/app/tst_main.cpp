#include "installerfixtures.h"
#include "kerrowcommons.h"

#include "testsupport.h"

#include <QDate>
#include <QNetworkProxy>
#include <QRegularExpression>

namespace {

TestSupport::ChildResult runKerrow(const QStringList &arguments)
{
    return TestSupport::runProgram(QLatin1String(PAKWRIGHT_KERROW_PATH), arguments);
}

QByteArray helpText()
{
    return runKerrow({ QLatin1String("-h") }).standardOutput;
}

} // namespace

class tst_Main : public QObject
{
    Q_OBJECT

private slots:
    void versionPrintsThreeLines()
    {
        const TestSupport::ChildResult result = runKerrow({ QLatin1String("--version") });
        QCOMPARE(result.exitCode, 0);
        const QStringList lines = QString::fromLocal8Bit(result.standardOutput)
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(QRegularExpression(QLatin1String("^Pakwright Version: \"\\d+\\.\\d+\\.\\d+\"$"))
                 .match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        // The compiler's date pads a day below 10 with a blank.
        const QRegularExpressionMatch date = QRegularExpression(
                QLatin1String("^Build date: \"([A-Z][a-z]{2} [ 1-3]\\d \\d{4})\"$")).match(lines.at(1));
        QVERIFY2(date.hasMatch(), qPrintable(lines.at(1)));
        QVERIFY(QDate::fromString(date.captured(1).simplified(), QLatin1String("MMM d yyyy")).isValid());
        QVERIFY2(QRegularExpression(QLatin1String("^Pakwright SHA1: \"[0-9a-f]{7}\"$"))
                 .match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
        QVERIFY(result.standardError.isEmpty());
    }

    void patchedCreationTimeAddsALine()
    {
        QByteArray image = TestSupport::readFile(QLatin1String(PAKWRIGHT_KERROW_PATH));
        const QByteArray marker = PAKWRIGHT_CREATION_TIME_MARKER;
        const int at = image.indexOf(marker + '\0');
        QVERIFY(at > 0);
        QCOMPARE(image.indexOf(marker, at + 1), -1);
        QByteArray field = "2026-12-26 - 10:00:00";
        field.append(QByteArray(32 - field.size(), '\0'));
        image.replace(at, 32, field);
        const QString path = TestSupport::testRoot() + QLatin1String("/patched/kerrow");
        QVERIFY(TestSupport::writeFile(path, image));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const TestSupport::ChildResult result = TestSupport::runProgram(path, { QLatin1String("--version") });
        QCOMPARE(result.exitCode, 0);
        const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(3), QByteArray("Installer creation time: 2026-12-26 - 10:00:00"));
        QCOMPARE(lines.mid(0, 3), runKerrow({ QLatin1String("--version") }).standardOutput.trimmed().split('\n'));
    }

    void textRuns_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<int>("exitCode");

        const QByteArray conflict = "The following options are mutually exclusive: checkupdates, updater.\n";
        QTest::newRow("framework version") << QStringList { "--framework-version" } << "framework"
                                           << QByteArray() << 0;
        QTest::newRow("version beats framework version")
                << QStringList { "--framework-version", "--version" } << "version" << QByteArray() << 0;
        QTest::newRow("help") << QStringList { "-h" } << "help" << QByteArray() << 0;
        QTest::newRow("help-all") << QStringList { "--help-all" } << "help" << QByteArray() << 0;
        QTest::newRow("version beats help") << QStringList { "-h", "--version" } << "version"
                                            << QByteArray() << 0;
        QTest::newRow("conflict") << QStringList { "--checkupdates", "--updater" } << "help"
                                  << conflict << 1;
        QTest::newRow("conflict with help") << QStringList { "--checkupdates", "--updater", "-h" }
                                            << "help" << conflict << 0;
        QTest::newRow("three modes") << QStringList { "--manage-packages", "--updater", "--checkupdates" }
                                     << "help"
                                     << QByteArray("The following options are mutually exclusive: "
                                                   "checkupdates, updater, manage-packages.\n")
                                     << 1;
        QTest::newRow("conflict with version") << QStringList { "--checkupdates", "--updater", "--version" }
                                               << "version" << QByteArray() << 0;
    }

    void textRuns()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QByteArray, error);
        QFETCH(int, exitCode);

        const TestSupport::ChildResult result = runKerrow(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.standardError, error);
        if (output == QLatin1String("framework")) {
            QVERIFY(QRegularExpression(QLatin1String("^\\d+\\.\\d+\\.\\d+\\n$"))
                    .match(QString::fromLatin1(result.standardOutput)).hasMatch());
        } else if (output == QLatin1String("version")) {
            QCOMPARE(result.standardOutput, runKerrow({ QLatin1String("--version") }).standardOutput);
        } else {
            QVERIFY(result.standardOutput.startsWith("Usage: "));
            QVERIFY(result.standardOutput.contains("Displays version information."));
            QCOMPARE(result.standardOutput, helpText());
        }
    }

    void unknownOptionsAreReportedAndTheRunGoesOn()
    {
        const QString path = TestSupport::testRoot() + QLatin1String("/unknown/installer");
        InstallerFixtures::Image image;
        image.config = InstallerFixtures::basicConfig(TestSupport::testRoot() + QLatin1String("/unknown/target"));
        QCOMPARE(InstallerFixtures::writeInstaller(path, image), QString());

        const TestSupport::ChildResult result = TestSupport::runProgram(path,
                { QLatin1String("--frobnicate"), QLatin1String("--checkupdates"), QLatin1String("--zap-all") });
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError, QByteArray("Unknown option: frobnicate, zap-all\n"
                                                  "Installers cannot check for updates.\n"));
    }

    void proxyFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");

        QTest::newRow("full") << QByteArray("http://u:p%40w@127.0.0.1:3128") << true << "u" << "p@w" << 3128;
        QTest::newRow("no port") << QByteArray("http://127.0.0.1") << true << "" << "" << 8080;
        QTest::newRow("unset") << QByteArray() << false << "" << "" << 0;
        QTest::newRow("invalid") << QByteArray("http://127.0.0.1:port") << false << "" << "" << 0;
    }

    void proxyFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, installed);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, port);

        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        const TestSupport::EnvironmentValue variable("http_proxy", value);
        setApplicationProxyFromEnvironment();
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        if (!installed) {
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
            return;
        }
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QLatin1String("127.0.0.1"));
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), user);
        QCOMPARE(proxy.password(), password);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Main)

#include "tst_main.moc"

/*
 * Installs the example from a web server and from an offline installer, then has the maintenance
 * tool remove it again. The tests check the installed files as well as the traces around them: the
 * server's access log, page pictures, the desktop entry and the tool's ini file. The display is
 * started once and shared, while the product and its target belong to one test or data row. A
 * product that needs a changed configuration has to be read and edited before it is assembled.
 */
#include "e2efixtures.h"
#include "repository.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

using namespace E2eFixtures;

// The example installed online and offline, then uninstalled, by real kerrow children.
class tst_Installation : public QObject
{
    Q_OBJECT

private:
    Display m_display;

    // Everything the test's home, XDG and system folders hold, to show a run left them alone.
    static QStringList outside()
    {
        // The named folders are left out because the tests and their helpers write there
        // themselves; including them would make the comparison before and after a run fail for
        // reasons unrelated to the installer.
        return tree(TestSupport::testRoot(), { QLatin1String("e2e"), QLatin1String("xvfb"),
                                               QLatin1String("tmp"), QLatin1String("runtime") });
    }

private slots:
    void initTestCase()
    {
        const QString failure = m_display.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Runs an installation with the default choice, then confirms from the server's side what was
    // fetched and what was not.
    void freshOnlineInstallation()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/online"));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Every page passed is pictured into the test's output folder.
        const QString shots = QCoreApplication::applicationDirPath()
                + QLatin1String("/e2e-screenshots/installation");
        // Pictures from an earlier run would otherwise satisfy the check below even if this run
        // took none.
        QDir(shots).removeRecursively();
        QVERIFY(QDir().mkpath(shots));
        const TestSupport::ChildResult run = example.install(m_display,
                { QLatin1String("Marker=" PAKWRIGHT_MARKER_PATH), QLatin1String("Shots=") + shots });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QString wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // The docs package isn't part of the default choice, so its folder must not appear.
        QVERIFY(!QFileInfo::exists(example.target() + QLatin1String("/share/doc")));
        // The pictures are named after the pages, so a page that was skipped shows up as a missing
        // file. A picture that can't be decoded gives a null QImage and counts as missing too.
        for (const char *page : { "IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                                  "LicenseAgreementPage", "ReadyForInstallationPage",
                                  "PerformInstallationPage", "FinishedPage" }) {
            const QString picture = shots + QLatin1Char('/') + QLatin1String(page)
                    + QLatin1String(".png");
            // The last marker may still be at work when the installer is gone.
            QTRY_VERIFY2_WITH_TIMEOUT(!QImage(picture).isNull(), page, 10000);
        }

        // The log is the proof of an online run: the index and a checksum file were requested, and
        // the data of the docs package, which wasn't chosen, was not.
        const QByteArray access = example.nginx().accessLog();
        QVERIFY(access.contains("GET /repository/Updates.xml"));
        QVERIFY(access.contains("GET /repository/org.pakwright.example.core/1.0.0data.7z.sha1"));
        QVERIFY(!access.contains("org.pakwright.example.docs/1.0.0data.7z"));

        const TestSupport::ChildResult version = TestSupport::runProgram(example.installer(),
                                                                         { QLatin1String("--version") });
        QCOMPARE(version.exitCode, 0);
        // The time has to stand on the last line, in a form such as 2026-12-01 - 10:20:30.
        QVERIFY2(QRegularExpression(QLatin1String("\nInstaller creation time: \\d{4}-\\d\\d-\\d\\d - "
                                                  "\\d\\d:\\d\\d:\\d\\d\n$"))
                 .match(QString::fromLocal8Bit(version.standardOutput)).hasMatch(),
                 version.standardOutput.constData());
    }

    // Compares the surroundings of the target before the installation and after the removal, so
    // anything the uninstaller forgets there is found.
    void uninstallUndoesEverything()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/uninstall"));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Taken after prepare() and before the installation, so only what the two runs do can make
        // a difference.
        const QStringList before = outside();

        QCOMPARE(example.install(m_display).exitCode, 0);
        // The desktop entry and the link have to exist first, or finding the entry gone later
        // would prove nothing.
        QVERIFY(QFileInfo::exists(example.desktopEntryPath()));
        QVERIFY(QFileInfo(toolLinkPath(example.target())).isSymLink());

        // Without further arguments the maintenance tool uninstalls.
        const TestSupport::ChildResult run = example.run(example.maintenanceTool(), m_display);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!QFileInfo::exists(example.target()),
                 qPrintable(tree(example.target()).join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(example.desktopEntryPath()));
        QCOMPARE(outside(), before);
    }

    void offlineInstallationWithLocalRepository_data()
    {
        QTest::addColumn<bool>("removeTargetDir");
        QTest::newRow("target removed") << true;
        QTest::newRow("target kept") << false;
    }

    // Installs from an offline installer that also leaves a local repository in the target, then
    // uninstalls. The repository has to go in both rows, the target folder only where the
    // configuration doesn't say to keep it.
    void offlineInstallationWithLocalRepository()
    {
        QFETCH(bool, removeTargetDir);
        // The row's name becomes part of the folder, "target kept" giving offline-target-kept, so
        // the rows don't meet in one target.
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/offline-")
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QString failure = example.read();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        if (!removeTargetDir) {
            // A reference into the product, so the edit is in place when assembleOffline() runs.
            // The row that removes the target leaves the setting out and thereby tests the
            // default.
            QByteArray &config = example.product.configFiles[QLatin1String("config.xml")];
            config.replace("</Installer>", "<RemoveTargetDir>false</RemoveTargetDir></Installer>");
        }
        failure = example.assembleOffline();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const TestSupport::ChildResult run = example.install(m_display,
                { QLatin1String("--create-local-repository") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QString wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        const QString repository = example.target() + QLatin1String("/repository");
        QVERIFY(QFileInfo(repository + QLatin1String("/Updates.xml")).isFile());
        QVERIFY2(QFileInfo(repository + QLatin1String("/org.pakwright.example.core/1.0.0data.7z")).isFile(),
                 qPrintable(tree(repository).join(QLatin1Char('\n'))));
        // The tool's ini names the local repository as the one enabled default repository.
        Pakwright::Repository::registerMetaType();
        // The repositories are stored as variants of a custom type, which QSettings can read back
        // only once that type is registered; that is why the registration comes first.
        QSettings ini(example.target() + QLatin1String("/ExampleMaintenanceTool.ini"),
                      QSettings::IniFormat);
        QStringList enabled;
        const QVariantList repositories = ini.value(QLatin1String("DefaultRepositories")).toList();
        for (const QVariant &variant : repositories) {
            const Pakwright::Repository stored = variant.value<Pakwright::Repository>();
            QVERIFY(stored.isDefault());
            if (stored.isEnabled())
                enabled.append(stored.url().toString());
        }
        // Both entries are still there, the one from the configuration merely being disabled.
        QCOMPARE(repositories.size(), 2);
        // The stored address is a file URL that ends in a slash; without the slash the comparison
        // fails.
        QCOMPARE(enabled, QStringList(QUrl::fromLocalFile(repository + QLatin1Char('/')).toString()));

        // Uninstalls, so that the two checks below see what the setting makes of the target.
        QCOMPARE(example.run(example.maintenanceTool(), m_display).exitCode, 0);
        QVERIFY(!QFileInfo::exists(repository));
        QCOMPARE(QFileInfo::exists(example.target()), !removeTargetDir);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Installation)

#include "tst_installation.moc"

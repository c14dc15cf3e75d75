/*
 * Installs the example and then runs the maintenance tool it left, to add and remove a package, to
 * update one, and to meet situations where an unattended run can't go on. Every test that runs the
 * tool installs first, since the tool exists only in an installed target. Changes to the
 * repository come after that installation, so the tool finds a state that differs from what it
 * recorded. Results are read from the target's files, from components.xml and from the tool's
 * output.
 */
#include "archivefixtures.h"
#include "e2efixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QtTest>

using namespace E2eFixtures;

// The maintenance tool the example leaves: the package manager and the updater.
class tst_Maintenance : public QObject
{
    Q_OBJECT

private:
    Display m_display;

    // The packages expected once the optional docs have been added to the default choice.
    static QStringList withDocs()
    {
        return defaultPackages() << QLatin1String("org.pakwright.example.docs");
    }

private slots:
    void initTestCase()
    {
        const QString failure = m_display.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Adds the docs package and takes it away again. The second run works on the target the first
    // one left, so the order matters, and the end state has to equal a plain default installation.
    void packageManagerAddsAndRemoves()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/manage"));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(example.install(m_display).exitCode, 0);

        // The component is picked through a script argument, as nobody is there to click it.
        TestSupport::ChildResult run = example.run(example.maintenanceTool(), m_display,
                { QLatin1String("--manage-packages"),
                  QLatin1String("SelectComponents=org.pakwright.example.docs") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QString wrong = example.check(withDocs());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        run = example.run(example.maintenanceTool(), m_display,
                { QLatin1String("--manage-packages"),
                  QLatin1String("DeselectComponents=org.pakwright.example.docs") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // The package's folder has to go along with its files.
        QVERIFY(!QFileInfo::exists(example.target() + QLatin1String("/share/doc")));
    }

    // Pairs the tool's mode and the state of the repository with the reason it must give. The
    // manager rows share one reason: without a repository the docs can't be offered, so selecting
    // them changes nothing, just as when nothing is selected at all.
    void unattendedRunEndsWithItsReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("repositoryGone");
        QTest::addColumn<QByteArray>("reason");
        const QStringList updater = { QLatin1String("--updater") };
        const QStringList manager = { QLatin1String("--manage-packages"),
                                      QLatin1String("SelectComponents=org.pakwright.example.docs") };
        const QByteArray nothing = "the selection changes nothing.";
        // The markup is part of the expected text, as the reason is compared the way the tool
        // prints it.
        QTest::newRow("updater without updates") << updater << false
                                             << QByteArray("<b>No updates available.</b>");
        QTest::newRow("updater without repository") << updater << true
                                                  << QByteArray("Failure to fetch repositories.");
        QTest::newRow("package manager without repository") << manager << true << nothing;
        QTest::newRow("package manager without change")
                << QStringList({ QLatin1String("--manage-packages") }) << false << nothing;
    }

    // A page that waits for someone to change the settings or the choice: the script quits.
    void unattendedRunEndsWithItsReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, repositoryGone);
        QFETCH(QByteArray, reason);
        // Turns a row name such as "updater without updates" into the folder
        // updater-without-updates, giving the row its own installation.
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/")
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '),
                                                                                QLatin1Char('-')));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(example.install(m_display).exitCode, 0);
        // Only now, because the installation above needs the index itself.
        if (repositoryGone)
            QVERIFY(QFile::remove(example.repositoryFolder() + QLatin1String("/Updates.xml")));
        // Kept to show that a run which ends early leaves the record of installed packages as it
        // was, byte for byte.
        const QByteArray before = TestSupport::readFile(example.target()
                                                        + QLatin1String("/components.xml"));

        // QFETCH made a local copy, so adding -v doesn't alter the row's data.
        const TestSupport::ChildResult run = example.run(example.maintenanceTool(), m_display,
                arguments << QLatin1String("-v"), {}, 60000);
        QVERIFY2(run.finished, run.standardOutput.right(3000).constData());
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.standardOutput.contains("Unattended run ends: " + reason),
                 run.standardOutput.right(3000).constData());
        QCOMPARE(TestSupport::readFile(example.target() + QLatin1String("/components.xml")),
                 before);
    }

    // Installs 1.0.0, publishes 1.1.0 of the core package alone, asks the tool what it offers and
    // then lets it update. Moving the version file between the two versions shows whether the old
    // files are really removed or just written over.
    void updaterReplacesANewerVersion()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/update"));
        QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(example.install(m_display).exitCode, 0);
        const QString oldVersionFile = example.target() + QLatin1String("/share/example/VERSION");
        // Without this check, a wrong path would make the file's absence after the update
        // meaningless.
        QVERIFY(QFileInfo(oldVersionFile).isFile());

        // Version 1.1.0 of the core moves its version file.
        const QString data = example.folder() + QLatin1String("/core-1.1.0");
        QVERIFY(TestSupport::writeFile(data + QLatin1String("/bin/example"),
                                       "#!/bin/sh\necho 'Hello from version 1.1.0'\n"));
        // The new script takes over the permissions of the one it replaces, since writeFile() is
        // given none.
        QVERIFY(QFile::setPermissions(data + QLatin1String("/bin/example"),
                                      QFile::permissions(dataFolder(example.product,
                                              QLatin1String("org.pakwright.example.core"))
                                                         + QLatin1String("/bin/example"))));
        QVERIFY(TestSupport::writeFile(data + QLatin1String("/share/example/version-1.1.0"), "1.1.0\n"));
        // By reference, so that publish() sees the new version, date and data folder. The other
        // packages keep their version and must therefore not be offered.
        for (Assembler::Package &package : example.product.packages) {
            if (package.name == QLatin1String("org.pakwright.example.core")) {
                package.version = QLatin1String("1.1.0");
                package.more.replace("2026-12-01", "2026-12-20");
                package.archives.insert(QLatin1String("data.7z"), data);
            }
        }
        // Renews the repository while the installed target stays at the old version, which is what
        // creates the update.
        failure = example.publish();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Only asks for updates, without the display. The answer on standard output has to be XML
        // that parses as a whole, so a stray message in it fails the test.
        const TestSupport::ChildResult check = TestSupport::runProgram(example.maintenanceTool(),
                { QLatin1String("--checkupdates") });
        QCOMPARE(check.exitCode, 0);
        QDomDocument updates;
        QVERIFY(updates.setContent(check.standardOutput));
        const QDomNodeList offered = updates.documentElement().elementsByTagName(QLatin1String("update"));
        // One, because only the core package has changed.
        QCOMPARE(offered.size(), 1);
        const QDomElement update = offered.at(0).toElement();
        QCOMPARE(update.attribute(QLatin1String("name")), QLatin1String("Example core"));
        QCOMPARE(update.attribute(QLatin1String("version")), QLatin1String("1.1.0"));
        // toInt() gives 0 for a missing or unreadable size, so those fail here too.
        QVERIFY(update.attribute(QLatin1String("size")).toInt() > 0);

        const TestSupport::ChildResult run = example.run(example.maintenanceTool(), m_display,
                                                         { QLatin1String("--updater") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // An update must neither add nor drop packages.
        const QString wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // The new version has no such file, so it may not survive the update.
        QVERIFY(!QFileInfo::exists(oldVersionFile));
        QCOMPARE(TestSupport::readFile(example.target() + QLatin1String("/components.xml"))
                 .contains("<Version>1.1.0</Version>"), true);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Maintenance)

#include "tst_maintenance.moc"

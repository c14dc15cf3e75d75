/*
 * Drives an example installer into failure or cancellation and checks its exit code, its output
 * and what is left on disk. The tests build their product in a folder of their own below the test
 * root, so leftovers of one can't hide a fault in another, and share one display that has to be
 * started first. The fixture steps return an error text that is empty on success, which is why
 * they are checked before the installer runs. Exit code 1 stands for an installation that failed,
 * 3 for a run that was cancelled or ended unattended.
 */
#include "archivefixtures.h"
#include "e2efixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace E2eFixtures;

// Installations that fail, and the rollback that leaves the target as it was.
class tst_Failures : public QObject
{
    Q_OBJECT

private:
    Display m_display;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs without a
        // display.
        const QString failure = m_display.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The damage column picks the branch that spoils the repository and also names the example's
    // folder; answers is handed to the installer as its Answers= argument.
    void failedInstallationRollsBack_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QByteArray>("logged");
        // The exact number of times the logged text has to appear, not a minimum.
        QTest::addColumn<int>("attempts");

        // Cancel ends the run at the first box, hence one.
        QTest::newRow("wrong checksum") << "checksum" << "DownloadError:Cancel"
                                        << QByteArray("box DownloadError") << 1;
        // Retry is the answer given to the box, yet it may appear just four times: retrying has to
        // come to an end by itself and the run still has to fail.
        QTest::newRow("damaged archive") << "damaged" << "installationErrorWithRetry:Retry"
                                         << QByteArray("box installationErrorWithRetry") << 4;
        QTest::newRow("hostile archive") << "hostile" << "installationErrorWithRetry:Retry"
                                         << QByteArray("box installationErrorWithRetry") << 4;
    }

    // Spoils the published tools package in one of three ways, installs with scripted answers,
    // then compares the target and the places around it with what was there before.
    void failedInstallationRollsBack()
    {
        QFETCH(QString, damage);
        QFETCH(QString, answers);
        QFETCH(QByteArray, logged);
        QFETCH(int, attempts);

        Example example(TestSupport::testRoot() + QLatin1String("/e2e/") + damage);
        QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString tools = QLatin1String("org.pakwright.example.tools");
        const QString published = example.repositoryFolder() + QLatin1Char('/') + tools
                + QLatin1String("/1.0.0data.7z");
        // This folder is the goal of the hostile archive's link. It starts out empty, so whatever
        // is found in it later came from the extraction.
        const QString outside = example.folder() + QLatin1String("/outside");
        QVERIFY(QDir().mkpath(outside));

        // Forty characters is the length of a SHA-1 in hex, so the checksum file stays well formed
        // and just doesn't match. The archive itself is left alone.
        if (damage == QLatin1String("checksum")) {
            QVERIFY(TestSupport::writeFile(published + QLatin1String(".sha1"),
                                           QByteArray(40, 'a')));
        } else if (damage == QLatin1String("damaged")) {
            // The damage is made in a copy, which replaceArchive() then publishes. This row
            // expects an installation error and not a download error, so the fault has to show up
            // on unpacking instead of in the checksum comparison.
            QByteArray data = TestSupport::readFile(published);
            // Keeps index 34 below within the data.
            QVERIFY(data.size() > 64);
            // Exclusive or with a value other than zero changes the byte whatever it was, and the
            // length stays the same.
            data[34] = char(data.at(34) ^ 0x10);
            const QString copy = example.folder() + QLatin1String("/damaged.7z");
            QVERIFY(TestSupport::writeFile(copy, data));
            failure = example.replaceArchive(tools, copy);
        } else {
            const QString hostile = example.folder() + QLatin1String("/hostile.7z");
            // Three ways out of the target: a parent path, an absolute path, and a link followed
            // by a file beneath it. The link has to come before leads-out/below, or that entry
            // would merely create an ordinary folder.
            QVERIFY(ArchiveFixtures::write7z(hostile, {
                    { ArchiveFixtures::Entry::File, QLatin1String("../escape"), "out" },
                    { ArchiveFixtures::Entry::File, example.folder() + QLatin1String("/absolute"),
                      "out" },
                    { ArchiveFixtures::Entry::Link, QLatin1String("leads-out"), outside.toUtf8() },
                    { ArchiveFixtures::Entry::File, QLatin1String("leads-out/below"), "out" } }));
            failure = example.replaceArchive(tools, hostile);
        }
        // After the checksum branch this still holds the empty text from prepare(); it matters for
        // the two branches that replace the archive.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const TestSupport::ChildResult run = example.install(m_display,
                { QLatin1String("-v"), QLatin1String("Answers=") + answers });
        QVERIFY(run.finished);
        const QByteArray log = run.standardOutput;
        // On a wrong exit code the message shows up to 3000 bytes from the first operation on, as
        // the whole output would be too long to read.
        QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ')
                + QString::fromLocal8Bit(log.mid(log.indexOf("Operation '"), 3000))));
        QVERIFY2(log.contains(logged), log.right(4000).constData());
        QCOMPARE(log.count(logged), attempts);

        // The log file may be all the failed run leaves.
        QStringList left = tree(example.target());
        // The whole entry has to match, so a log listed in any other way stays in the list and
        // fails the test. Without a log nothing is removed, which passes too.
        left.removeAll(QLatin1String("InstallationLog.txt f644"));
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(example.desktopEntryPath()));
        // From here on, the places the hostile entries aim at are checked. The other two rows pass
        // through the same checks.
        QCOMPARE(tree(outside), QStringList());
        QVERIFY(!QFileInfo::exists(example.folder() + QLatin1String("/escape")));
        QVERIFY(!QFileInfo::exists(example.folder() + QLatin1String("/absolute")));
    }

    // Takes a required element out of the published Updates.xml, so the run has to fail while
    // reading the repository, before the target folder is made.
    void unreadableRepositoryEndsUnattendedRun()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/releasedate"));
        QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString updates = example.repositoryFolder() + QLatin1String("/Updates.xml");
        QByteArray xml = TestSupport::readFile(updates);
        const QByteArray end = "</ReleaseDate>";
        const int start = xml.indexOf("<ReleaseDate>");
        // Rules out -1 for a missing element, which would make the removal below start at a wrong
        // place.
        QVERIFY(start > 0);
        // Removes the first element with both of its tags. For
        // <ReleaseDate>2026-12-01</ReleaseDate> the end tag begins 23 bytes after start and is 14
        // long, so 37 bytes go.
        xml.remove(start, xml.indexOf(end, start) + end.size() - start);
        QVERIFY(TestSupport::writeFile(updates, xml));

        const TestSupport::ChildResult run = example.install(m_display, { QLatin1String("-v") });
        QVERIFY2(run.finished, run.standardOutput.right(3000).constData());
        QCOMPARE(run.exitCode, 3);
        const QByteArray reason = "Could not retrieve remote tree: Updates.xml contains invalid "
                                  "content: PackageUpdate element without ReleaseDate.";
        QVERIFY2(run.standardOutput.contains("Unattended run ends: " + reason),
                 run.standardOutput.right(3000).constData());
        QVERIFY(!QFileInfo::exists(example.target()));
    }

    // The target folder page refuses the folder given: the run ends instead of waiting.
    void refusedTargetEndsUnattendedRun()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/refusedtarget"));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const TestSupport::ChildResult run = example.run(example.installer(), m_display,
                { QLatin1String("-v"), QLatin1String("TargetDir=relative/target") }, {}, 60000);
        QVERIFY2(run.finished, run.standardOutput.right(3000).constData());
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.standardOutput.contains("Unattended run ends: The installation path cannot "
                                             "be relative, please specify an absolute path."),
                 run.standardOutput.right(3000).constData());
        // Looked up from the test's own working directory.
        QVERIFY(!QFileInfo::exists(QLatin1String("relative")));
    }

    // Makes one extraction slow enough to be interrupted, cancels in the middle of it, and uses
    // the order of the lines in the output to show that the click came at that point.
    void cancelDuringExtractionRollsBack()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/cancel"));
        // read() and serve() are called separately here, because the product has to be changed
        // before assemble() builds the installer from it.
        QString failure = example.read();
        if (failure.isEmpty())
            failure = example.serve();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // The tools' archive gains a large file that takes a while to unpack.
        const QString data = example.folder() + QLatin1String("/tools-data");
        const QString tools = QLatin1String("org.pakwright.example.tools");
        // Works on a copy, so the example's own data folder isn't changed; -a keeps modes and
        // links.
        QVERIFY(ArchiveFixtures::runTool(QLatin1String("cp"), { QLatin1String("-a"),
                dataFolder(example.product, tools), data }).exitCode == 0);
        QFile big(data + QLatin1String("/share/large.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One MiB, written 200 times below: 209715200 bytes of zeros.
        const QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 200; ++i)
            QCOMPARE(big.write(block), qint64(block.size()));
        // Writes out what is still buffered, so that assemble() packs the complete file.
        big.close();
        // Taken by reference, otherwise the new archive folder would be set on a copy and lost.
        for (Assembler::Package &package : example.product.packages) {
            if (package.name == tools)
                package.archives.insert(QLatin1String("data.7z"), data);
        }
        failure = example.assemble();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Cancel is clicked once the tools' extraction shows its first line, whatever the load.
        const TestSupport::ChildResult run = example.install(m_display,
                { QLatin1String("-v"), QLatin1String("CancelIn=") + tools });
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ')
                + QString::fromLocal8Bit(run.standardOutput.right(3000))));
        const int extracting = run.standardOutput.indexOf(
                "perform org.pakwright.example.tools operation: Extract");
        QVERIFY(extracting > 0);
        // A box that never appeared gives -1 and fails here as well.
        QVERIFY(run.standardOutput.indexOf("box cancelInstallation") > extracting);
        // The run stops where it was: none of the tools' later operations starts.
        QVERIFY(!run.standardOutput.contains(
                "perform org.pakwright.example.tools operation: Mkdir"));
        // Unlike after a failed installation, not even a log file may remain.
        QVERIFY2(!QFileInfo::exists(example.target()),
                 qPrintable(tree(example.target()).join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(example.desktopEntryPath()));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Failures)

#include "tst_failures.moc"

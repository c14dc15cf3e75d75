/*
 * Drives whole package manager and updater runs through runPackageUpdater() and checks which
 * recorded operations are kept, undone or performed, in what order, and which record is left. Each
 * case describes its components, stored record and expected steps as short texts, from which
 * prepare() builds a temporary installation and an engine. Probe operations write their steps to a
 * journal file, so the tests compare that journal with the expected steps and the engine's
 * operation lists with the expected record. Complete uninstallation deletes the tool's executable,
 * so it runs in a child process started from a copy, which reports back through printed lines.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "init.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "wexupdaterupdateoperation.h"

#include "binaryfixtures.h"
#include "enginefixtures.h"
#include "runfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using RunFixtures::describe;
using RunFixtures::journal;
using RunFixtures::printLine;

namespace {

// Names the copied executable in the target and, with ".dat" appended, the data file that holds
// the record.
const QString toolName = QLatin1String("maintenancetool");

// Stored operations from texts "<component>/<operation text>" (RunFixtures::operationFromText).
QList<OperationBlob> storedRecord(const QStringList &texts, const QString &journalFile)
{
    QList<OperationBlob> blobs;
    for (const QString &text : texts) {
        // Splits at the first slash: "A/Probe:a1" becomes component "A" and operation "Probe:a1",
        // and "/Probe:n" gives an empty component name. The slash is required, since without it
        // both parts would be the whole text.
        const int slash = text.indexOf(QLatin1Char('/'));
        const std::unique_ptr<WexUpdater::UpdateOperation> operation(
                RunFixtures::operationFromText(text.mid(slash + 1), text.left(slash),
                                               journalFile));
        // The operation is deleted at the end of each pass, so the blob is all that is kept of it.
        blobs.append(RunFixtures::blobOf(operation.get()));
    }
    return blobs;
}

// The probes' first arguments in the list.
QStringList probesOf(const QList<WexUpdater::UpdateOperation *> &operations)
{
    QStringList arguments;
    for (const WexUpdater::UpdateOperation *operation : operations) {
        // Operations of other kinds are skipped, so a test can compare the result with its probes
        // alone. value(0) gives an empty string for a probe without arguments instead of
        // asserting.
        if (operation->name() == QLatin1String("Probe"))
            arguments.append(operation->arguments().value(0));
    }
    return arguments;
}

} // namespace

// A package-manager run set to complete uninstallation, of a copy of this executable as the
// tool in the target. arguments: the target, then the record. Prints the outcome.
PAKWRIGHT_CHILD_MODE(completeUninstallation)
{
    // Made before the engine so that messages from its construction are captured too; they are
    // printed after the results.
    TestSupport::LogCapture log;
    const RunFixtures::RunEngine engine(PackageManagerMarker, arguments.at(0),
                                        RunFixtures::recordFromArguments(arguments.mid(1)));
    // The parent accepts only exit code 0, so an engine that could not be made shows up there as a
    // failed child.
    if (!engine.isValid())
        return 2;
    PackageManagerCore *const core = engine.core();
    QSignalSpy installation(core, &PackageManagerCore::installationStarted);
    QSignalSpy uninstallation(core, &PackageManagerCore::uninstallationFinished);
    QStringList details;
    QObject::connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                     [&details](const QString &text) { details.append(text); });
    // Has to be set before the run, because runPackageUpdater() is the same call that installs and
    // updates. The two spies show which way it went: the parent expects no installation start and
    // one finished uninstallation.
    core->setCompleteUninstallation(true);

    // The run happens while this line is being built, so the status, the counts and the detail
    // texts below describe the finished run.
    printLine(QString::fromLatin1("result: %1").arg(core->runPackageUpdater()));
    printLine(QString::fromLatin1("status: %1").arg(core->status()));
    printLine(QString::fromLatin1("installation started: %1").arg(installation.count()));
    printLine(QString::fromLatin1("uninstallation finished: %1").arg(uninstallation.count()));
    for (const QString &detail : qAsConst(details))
        printLine(QLatin1String("detail: ") + detail);
    RunFixtures::printLog(log);
    return 0;
}

// Each test builds its own installation in a temporary directory, so no record or journal passes
// from one case to the next. What they do share is the process-wide ProgressCoordinator, the
// registered operations and the automatic message box answers.
class tst_UpdateRun : public QObject
{
    Q_OBJECT

private:
    // A maintenance run over an installation in a fresh target: the record, the installed
    // components in components.xml and the engine, made quietly.
    struct Maintenance
    {
        // Members are destroyed in reverse order: the core goes first, then the mounted config,
        // and the directory last. Keep this order, so that the core never outlives the config and
        // files it was made from.
        QTemporaryDir target;
        std::unique_ptr<TestSupport::MetaResource> resource;
        std::unique_ptr<PackageManagerCore> core;
        // Plain pointers by component name, for looking up a replacing component; destroying the
        // hash deletes none of them.
        QHash<QString, Component *> components;

        QString journalFile() const { return target.filePath(QLatin1String("journal")); }
        // Usable only once prepare() has made the core, which is null until then.
        PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(core.get()); }
    };

    // Components from texts "<description for addComponents>|op:<operation text>|...". In the
    // updater the components with an update requested are its updater components, the others
    // installed dependencies, as the updater's fetch leaves them.
    // replacement "<replaced>><replacing>" puts a replaced component into the mode's table.
    void prepare(Maintenance *run, qint64 marker, const QStringList &components,
                 const QStringList &stored, const QString &replacement = QString())
    {
        QVERIFY(run->target.isValid());
        QByteArray packages;
        for (const QString &component : components) {
            // Only installed components get an entry. The name ends at the first semicolon, so
            // "A;installed;checked" is written as A with version 1.0, while "B;checked|op:Probe:b"
            // is left out.
            if (component.contains(QLatin1String(";installed"))) {
                packages += "<Package><Name>" + component.section(QLatin1Char(';'), 0, 0).toUtf8()
                        + "</Name><Version>1.0</Version></Package>\n";
            }
        }
        // The components and the config naming the target must both be in place before makeCore()
        // starts the engine on them.
        QVERIFY(TestSupport::writeFile(run->target.filePath(QLatin1String("components.xml")),
                                       packagesXml(packages)));
        run->resource = mountConfig(configWithTarget(run->target.path()));
        QVERIFY(run->resource->isRegistered());
        {
            // Limited to this block, so the start-up messages are swallowed here and don't reach
            // the log that a test captures for its own run.
            TestSupport::LogCapture quiet;
            run->core = makeCore(marker, storedRecord(stored, run->journalFile()));
        }
        PackageManagerCore *const core = run->core.get();
        for (const QString &text : components) {
            QStringList parts = text.split(QLatin1Char('|'));
            // The first part is the description. addComponents() returns a temporary container, so
            // the pointer is taken out of it within the same statement.
            Component *component = addComponents(core, { parts.takeFirst() }).begin().value();
            for (const QString &extra : qAsConst(parts)) {
                // mid(3) drops the "op:" prefix: "op:Probe:b1" becomes "Probe:b1". All probes of a
                // run share one journal file, which is what makes their order across components
                // visible.
                component->addOperation(RunFixtures::operationFromText(extra.mid(3),
                        component->name(), run->journalFile()));
            }
            run->components.insert(component->name(), component);
        }
        if (!replacement.isEmpty()) {
            const QString replaced = replacement.section(QLatin1Char('>'), 0, 0);
            // Comes after the loop because the replacing component is looked up among those just
            // added. For "Old>R", the key is Old and the value pairs the existing R with a newly
            // made component for Old; a name not added above would give a null pointer.
            run->d()->componentsToReplace().insert(replaced, qMakePair(
                    run->components.value(replacement.section(QLatin1Char('>'), 1)),
                    makeComponent(core, replaced)));
        }
        if (marker == UpdaterMarker) {
            PackageManagerCorePrivate *const d = run->d();
            for (Component *component : qAsConst(d->m_rootComponents)) {
                if (component->updateRequested())
                    d->m_updaterComponents.append(component);
                else
                    d->m_updaterComponentsDeps.append(component);
            }
            // Empties only the list of pointers; the components themselves live on in the two
            // updater lists. The calculation below must follow, as it should see the components in
            // those lists.
            d->m_rootComponents.clear();
            core->calculateComponentsToInstall();
        } else {
            core->componentsToInstallNeedsRecalculation();
        }
    }

private slots:
    // Qt Test calls this once before all the test functions, so the operations and answers are
    // there for every data row. The automatic answers keep an expected error from waiting for a
    // user.
    void initTestCase()
    {
        registerOperations();
        RunFixtures::registerProbeOperation();
        // A record naming an unknown component is a corrupt installation for the engine.
        MessageBoxHandler::instance()->setAutomaticAnswer(
                QLatin1String("Corrupt_Installation_Error"), QMessageBox::Ok);
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("installationError"),
                                                          QMessageBox::Ok);
    }

    void keepOrUndo_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("sorted");
        // Steps are the journal lines in the order they must occur, and record is what the engine
        // must hold afterwards, in order. An empty steps list means the run must touch nothing.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("record");

        const QStringList ofA = { QLatin1String("A/Probe:a1"), QLatin1String("A/Probe:a2") };
        QTest::newRow("nothing changed") << qint64(PackageManagerMarker)
                << QStringList({ QLatin1String("A;installed;checked") }) << ofA << QString()
                << false
                << QStringList() << QStringList({ QLatin1String("a1"), QLatin1String("a2") });
        // A is not checked here either, but the updater must not take that for a deselection: with
        // no update requested, its record stays.
        QTest::newRow("updater without updates") << qint64(UpdaterMarker)
                << QStringList({ QLatin1String("A;installed") }) << ofA << QString() << false
                << QStringList() << QStringList({ QLatin1String("a1"), QLatin1String("a2") });
        // A is installed but unchecked, so its operations are undone, last one first, before B is
        // backed up and performed. Only b is left in the record.
        QTest::newRow("deselected before the new one installs") << qint64(PackageManagerMarker)
                << QStringList({ QLatin1String("A;installed"),
                                 QLatin1String("B;checked|op:Probe:b") })
                << ofA << QString() << false
                << QStringList({ QLatin1String("undo a2"), QLatin1String("undo a1"),
                                 QLatin1String("backup b"), QLatin1String("perform b") })
                << QStringList({ QLatin1String("b") });
        // Updating A means undoing its old operation and performing the new one. B's entry stays
        // untouched, and the new one is added after it.
        QTest::newRow("updated, the other kept") << qint64(UpdaterMarker)
                << QStringList({ QLatin1String("A;installed;checked;update|op:Probe:new"),
                                 QLatin1String("B;installed") })
                << QStringList({ QLatin1String("A/Probe:a1"), QLatin1String("B/Probe:b1") })
                << QString() << false
                << QStringList({ QLatin1String("undo a1"), QLatin1String("backup new"),
                                 QLatin1String("perform new") })
                << QStringList({ QLatin1String("b1"), QLatin1String("new") });
        // Of the four stored operations, u is kept for its uninstall-only value and n for having
        // no component. The operation a goes because A is unchecked, and z because no component Z
        // exists. The kept entries end up as n, u although u was stored first.
        QTest::newRow("kept until a full uninstallation, unknown undone")
                << qint64(PackageManagerMarker) << QStringList({ QLatin1String("A;installed") })
                << QStringList({ QLatin1String("A/Probe:u:uninstall-only=1"),
                                 QLatin1String("/Probe:n"), QLatin1String("A/Probe:a"),
                                 QLatin1String("Z/Probe:z") })
                << QString() << false
                << QStringList({ QLatin1String("undo z"), QLatin1String("undo a") })
                << QStringList({ QLatin1String("n"), QLatin1String("u") });
        const QStringList dependent = { QLatin1String("A;installed"),
                                        QLatin1String("B;installed;Dependencies=A") };
        const QStringList dependentFirst = { QLatin1String("B/Probe:b"),
                                             QLatin1String("A/Probe:a") };
        // The record holds b before a, but B depends on A. Sorting puts a first, and undoing from
        // the end then gives b, a, so the dependent component goes before the one it needs.
        QTest::newRow("sorted by dependencies") << qint64(PackageManagerMarker) << dependent
                << dependentFirst << QString() << false
                << QStringList({ QLatin1String("undo b"), QLatin1String("undo a") })
                << QStringList();
        // The same record with the sorted flag set is taken as it stands: b, a undone from the end
        // gives a, b. The two rows differ only in the flag, so they show that it alone decides
        // about sorting.
        QTest::newRow("stored order once sorted") << qint64(PackageManagerMarker) << dependent
                << dependentFirst << QString() << true
                << QStringList({ QLatin1String("undo a"), QLatin1String("undo b") })
                << QStringList();
            const QStringList ofOld = { QLatin1String("Old/Probe:o") };
        // Old is not among the components, yet unlike Z above it is in the replacement table. Its
        // operation therefore stays until R, its replacement, is really updated, as in the next
        // row.
        QTest::newRow("updater: replaced, its replacement without update") << qint64(UpdaterMarker)
                << QStringList({ QLatin1String("R;installed") }) << ofOld << "Old>R" << false
                << QStringList() << QStringList({ QLatin1String("o") });
        QTest::newRow("updater: replaced, its replacement updated") << qint64(UpdaterMarker)
                << QStringList({ QLatin1String("R;installed;checked;update|op:Probe:r") }) << ofOld
                << "Old>R" << false
                << QStringList({ QLatin1String("undo o"), QLatin1String("backup r"),
                                 QLatin1String("perform r") })
                << QStringList({ QLatin1String("r") });
        // R is neither installed nor checked, so nothing takes Old's place and its operation must
        // stay in the record.
        QTest::newRow("replaced, its replacement not chosen") << qint64(PackageManagerMarker)
                << QStringList({ QLatin1String("R") }) << ofOld << "Old>R" << false
                << QStringList() << QStringList({ QLatin1String("o") });
    }

    void keepOrUndo()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        QFETCH(QStringList, stored);
        QFETCH(QString, replacement);
        QFETCH(bool, sorted);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, record);

        Maintenance run;
        prepare(&run, marker, components, stored, replacement);
        // A failed QVERIFY inside prepare() only leaves prepare(), so the test has to stop itself
        // here; otherwise it would go on with a core that may be null.
        if (QTest::currentTestFailed())
            return;
        PackageManagerCore *const core = run.core.get();
        if (sorted)
            core->setValue(QLatin1String("installedOperationAreSorted"), QLatin1String("true"));
        // Created after prepare(), so the spy holds only the texts of the run itself, and the last
        // one is the closing message.
        QSignalSpy details(ProgressCoordinator::instance(),
                           &ProgressCoordinator::detailTextChanged);
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);

        TestSupport::LogCapture log;
        QVERIFY2(core->runPackageUpdater(), qPrintable(log.texts().join(QLatin1Char('\n'))));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(journal(run.journalFile()), steps);
        // After a successful run the newly performed operations count as old ones, behind those
        // that were kept, and the session's own list is empty.
        QCOMPARE(probesOf(run.d()->m_performedOperationsOld), record);
        QVERIFY(run.d()->m_performedOperationsCurrentSession.isEmpty());
        // Expected in every row, including those in which no operation was undone or performed.
        QVERIFY(run.d()->m_needToWriteMaintenanceTool);
        QVERIFY(core->finishedWithSuccess());
        // Guards the call to last() below, which must not be made on an empty list.
        QVERIFY(!details.isEmpty());
        QCOMPARE(details.last().at(0).toString(), QLatin1String("\nUpdate finished!"));
        QCOMPARE(ProgressCoordinator::instance()->progressInPercentage(), 100);
        // Looking at the first step is enough, because undoing precedes everything else: "undo a2"
        // gives true, an empty list false. The removal message must appear in exactly those rows
        // where something is undone.
        const bool undone = !steps.isEmpty() && steps.first().startsWith(QLatin1String("undo"));
        QCOMPARE(std::any_of(details.cbegin(), details.cend(), [](const QList<QVariant> &text) {
                     return text.at(0).toString()
                             == QLatin1String("Removing deselected components...");
                 }), undone);
    }

    // The components undone before the failure stay removed, and the record that is written
    // afterwards says so, so that the next start finds the installation whole.
    void failureAfterRemovalKeepsTheRemoval()
    {
        Maintenance run;
        // A is to be removed, C to be kept and B to be installed. B's first probe succeeds and its
        // second fails each time it is performed, so the failure comes when A is already gone.
        prepare(&run, PackageManagerMarker,
                { QLatin1String("A;installed"), QLatin1String("C;installed;checked"),
                  QLatin1String("B;checked|op:Probe:b1|op:Probe:b2:performFailures=-1") },
                { QLatin1String("A/Probe:a"), QLatin1String("C/Probe:c") });
        if (QTest::currentTestFailed())
            return;
        PackageManagerCore *const core = run.core.get();
        PackageManagerCorePrivate *const d = run.d();
        const QString dataFile = run.target.filePath(toolName + QLatin1String(".dat"));
        // Puts the record from before the run on disk, with both a and c. The check further down
        // can then tell whether writing the tool really replaced it.
        QVERIFY(TestSupport::writeFile(dataFile, BinaryFixtures::dataBlock({},
                storedRecord({ QLatin1String("A/Probe:a"), QLatin1String("C/Probe:c") },
                             run.journalFile()), MaintenanceToolMarker, DataFileCookie)));
        // Answers each retry question with Retry, so the run repeats the failing operation until
        // the engine itself gives up.
        core->setMessageBoxAutomaticAnswer(QLatin1String("installationErrorWithRetry"),
                                           QMessageBox::Retry);
        QSignalSpy details(ProgressCoordinator::instance(),
                           &ProgressCoordinator::detailTextChanged);

        TestSupport::LogCapture log;
        QVERIFY(!core->runPackageUpdater());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!core->finishedWithSuccess());
        // Unlike a successful run, a failed one does not ask for the tool to be written, so the
        // test calls writeMaintenanceTool() itself below.
        QVERIFY(!d->m_needToWriteMaintenanceTool);
        QCOMPARE(details.last().at(0).toString(), QLatin1String("\nUpdate aborted!"));
        // The operation b2 is performed four times, the first try and three retries. The rollback
        // then undoes b2, although it never succeeded, and after it b1. No step performs a again,
        // so A's removal stands.
        QCOMPARE(journal(run.journalFile()),
                 QStringList({ QLatin1String("undo a"), QLatin1String("backup b1"),
                               QLatin1String("perform b1"), QLatin1String("backup b2"),
                               QLatin1String("perform b2"), QLatin1String("perform b2"),
                               QLatin1String("perform b2"), QLatin1String("perform b2"),
                               QLatin1String("undo b2"), QLatin1String("undo b1") }));
        QCOMPARE(probesOf(d->m_performedOperationsOld), QStringList({ QLatin1String("c") }));
        // The list of installed components must already match before the tool is written: A is
        // gone, B was never completed and C is still there.
        QByteArray packages = TestSupport::readFile(d->componentsXmlPath());
        QVERIFY2(!packages.contains("<Name>A</Name>") && !packages.contains("<Name>B</Name>")
                 && packages.contains("<Name>C</Name>"), packages.constData());

        core->writeMaintenanceTool();
        // Writing the tool must not turn the failed run into a successful one.
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        const BinaryFixtures::StoredData written =
                BinaryFixtures::readDataBlock(dataFile, DataFileCookie);
        QVERIFY2(written.errorString.isEmpty(), qPrintable(written.errorString));
        // The file held two operations before, so a single one proves that it was rewritten. The
        // check also makes first() below valid.
        QCOMPARE(written.operations.size(), 1);
        QVERIFY2(written.operations.first().xml.contains(QLatin1String("<argument>c</argument>")),
                 qPrintable(written.operations.first().xml));
        // Read again, because writing the tool must not bring A back into the list.
        packages = TestSupport::readFile(d->componentsXmlPath());
        QVERIFY2(!packages.contains("<Name>A</Name>") && packages.contains("<Name>C</Name>"),
                 packages.constData());

        // Cleared so that only messages from the second engine's start can decide the checks
        // below.
        log.clear();
        // Stands for the next start: a new engine gets the written record while components.xml
        // lists only C. Had a stayed in the record, it would name a component that is no longer
        // installed.
        const auto next = makeCore(PackageManagerMarker, written.operations);
        QVERIFY2(log.contains(QLatin1String("Operations sanity check succeeded.")),
                 qPrintable(log.texts().join(QLatin1Char('\n'))));
        QVERIFY(!log.containsPart(QLatin1String("Corrupt_Installation_Error")));
    }

    void completeUninstallationIsTheUninstallRun()
    {
        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        const QString tool = target + QLatin1Char('/') + toolName;
        QVERIFY(TestSupport::writeFile(target + QLatin1String("/components.xml"),
                                       componentsXml("A")));
        // Lies beside the target and not inside it, so the journal can still be read after the
        // uninstallation has cleared the target.
        const QString journalFile = base.filePath(QLatin1String("journal"));
        const QList<OperationBlob> record = storedRecord(
                { QLatin1String("A/Probe:a1"), QLatin1String("A/Probe:a2") }, journalFile);

        // The arguments follow the order the child mode reads them in: first the target, then the
        // encoded record.
        const TestSupport::ChildResult child = TestSupport::runCopyAt(tool,
                TestSupport::CopyApplication::Console, QLatin1String("completeUninstallation"),
                QStringList(target) + RunFixtures::recordArguments(record));
        const QString output = QString::fromUtf8(child.standardOutput);
        QVERIFY2(child.finished && child.exitCode == 0,
                 qPrintable(output + QString::fromUtf8(child.standardError)));
        // Each text is matched together with its line end, so "result: 1" cannot match "result:
        // 10". The detail text is expected with a backslash and an n where the message has its
        // line break, which keeps it on one printed line.
        for (const char *line : { "result: 1", "status: 0", "installation started: 0",
                                  "uninstallation finished: 1",
                                  "detail: \\nUninstallation completed successfully." }) {
            QVERIFY2(output.contains(QLatin1String(line) + QLatin1Char('\n')), qPrintable(output));
        }
        // Both operations are undone from the end of the record, and nothing is backed up or
        // performed.
        QCOMPARE(journal(journalFile),
                 QStringList({ QLatin1String("undo a2"), QLatin1String("undo a1") }));
        // The running copy has to remove its own executable as well as the component list, so both
        // must be gone when the child has ended.
        QVERIFY(!QFileInfo::exists(tool));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/components.xml")));
    }
};

PAKWRIGHT_TEST_MAIN(tst_UpdateRun)

#include "tst_updaterun.moc"

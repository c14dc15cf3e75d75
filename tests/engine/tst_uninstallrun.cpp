/*
 * Exercises the undoing of recorded operations: a full uninstallation, undo runs that fail or are
 * canceled, and the rollback of an unfinished installation. Uninstall and undo runs take place in
 * a child process, a copy of this executable. The parent builds a record, passes it as arguments
 * and then examines the printed lines, the journal and the files left on disk. Line prefixes such
 * as result:, status: and log: are the contract between the two sides. Rollback runs inside the
 * test process, except for the case that needs an unprivileged user. Probe operations write the
 * journal, which shows the undo steps that ran and their order.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "init.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include "archivefixtures.h"
#include "authorizationfixtures.h"
#include "enginefixtures.h"
#include "runfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <unistd.h>

using namespace Pakwright;
using namespace EngineFixtures;
using RunFixtures::journal;
using RunFixtures::printLine;
using RunFixtures::RunOutput;
using RunFixtures::probe;

// Needed for the application column of failedUndoAsksToRetry_data.
Q_DECLARE_METATYPE(TestSupport::CopyApplication)

namespace {

// File name of the copied executable in the uninstall cases, and so the file a finished
// uninstallation must have deleted.
const QString toolName = QLatin1String("maintenancetool");
// Identifier of the box shown when undoing a component's operation fails; automatic answers are
// stored under it.
const QString retryBox = QLatin1String("installationErrorWithRetry");

// The undo steps of the run, by operation name.
QStringList undoneIn(const RunOutput &output)
{
    // The rest of each matching line comes back without the prefix, so callers compare bare
    // operation names in log order.
    return output.starting(QLatin1String("log: undo operation= "));
}

// The caller takes over the result; in this code it ends up in a unique_ptr, a component or a
// session record.
WexUpdater::UpdateOperation *create(const QString &name)
{
    return WexUpdater::UpdateOperationFactory::instance().create(name);
}

// The Mkdir an install run records for the target folder of a full uninstallation.
WexUpdater::UpdateOperation *targetDirectoryOperation(const QString &target)
{
    // Only prepared here. installation() takes ownership and calls backup() and
    // performOperation().
    WexUpdater::UpdateOperation *operation = create(QLatin1String("Mkdir"));
    operation->setArguments({ target });
    // rollbackUndoesThisRun sets the same two flags, yet there the target stays because it holds a
    // foreign file. The flags alone do not decide that a folder goes with its contents.
    operation->setValue(QLatin1String("forceremoval"), true);
    operation->setValue(QLatin1String("uninstall-only"), true);
    return operation;
}

} // namespace

// A maintenance run of a copy of this executable. arguments: "uninstall" (the uninstall run) or
// "undo" (runUndoOperations over the record, in a package manager that knows the record's
// components), the target folder, more config.xml children ("-" for none), the answer of retry
// boxes ("-", "autoaccept" or a button number), when to cancel ("-", "running": as the run
// starts, "soon": 50 ms after it started), then the record. Prints the outcome and the log.
PAKWRIGHT_CHILD_MODE(maintenanceRun)
{
    const bool undo = arguments.at(0) == QLatin1String("undo");
    const QString more = arguments.at(2) == QLatin1String("-") ? QString() : arguments.at(2);
    const QString answer = arguments.at(3);
    const QString cancel = arguments.at(4);

    // Created before the engine, so messages logged while the engine is being set up are captured
    // too.
    TestSupport::LogCapture log;
    // The first five arguments are fixed and the record takes the rest, so a new option has to go
    // before the record and move index 5.
    const RunFixtures::RunEngine run(undo ? PackageManagerMarker : MaintenanceToolMarker,
                                     arguments.at(1),
                                     RunFixtures::recordFromArguments(arguments.mid(5)),
                                     more.toUtf8());
    // Code 2 marks a failed setup. A run that got past this point returns 0 whatever its outcome,
    // and the parent reads the outcome from the printed lines.
    if (!run.isValid())
        return 2;
    PackageManagerCore *const engine = run.core();
    PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(engine);
    if (undo) {
        QStringList components;
        // Each component is named once, however many operations it has: two operations of A yield
        // a single entry "A;installed". Operations without a component add nothing.
        for (const WexUpdater::UpdateOperation *operation : qAsConst(d->m_performedOperationsOld)) {
            const QString name = operation->value(QLatin1String("component")).toString();
            if (!name.isEmpty() && !components.contains(name + QLatin1String(";installed")))
                components.append(name + QLatin1String(";installed"));
        }
        addComponents(engine, components);
    }

    // With a dash no answer is stored and the box's default applies. A number is a button value
    // and is stored for the retry box alone.
    if (answer == QLatin1String("autoaccept"))
        engine->autoAcceptMessageBoxes();
    else if (answer != QLatin1String("-"))
        engine->setMessageBoxAutomaticAnswer(retryBox, answer.toInt());
    if (cancel == QLatin1String("running")) {
        // The interrupt comes with the change to Running, before the first undo step, which
        // canceledUninstallationKeepsTheTool relies on.
        QObject::connect(engine, &PackageManagerCore::statusChanged, engine,
                         [engine](PackageManagerCore::Status status) {
                             if (status == PackageManagerCore::Running)
                                 engine->interrupt();
                         });
    } else if (cancel == QLatin1String("soon")) {
        // A timer needs a running event loop, so it fires while an undo step is being waited for.
        // That step must last well beyond 50 ms; canceledUndoStillWritesThePackageFile uses 300.
        QTimer::singleShot(50, engine, &PackageManagerCore::interrupt);
    }
    QStringList details;
    // Connected before the run starts, because the closing text, such as the one about a completed
    // uninstallation, is sent during the run.
    QObject::connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                     [&details](const QString &text) { details.append(text); });

    // runUndoOperations reports failure and cancellation by exception, runUninstaller by its
    // return value. The first line is therefore either error: with the message or a no-error
    // marker, or result: with 1 or 0.
    if (undo) {
        printLine(QLatin1String("error: ") + TestSupport::errorOf([d] {
            d->runUndoOperations(d->m_performedOperationsOld, 1.0, false, false);
        }));
    } else {
        printLine(QString::fromLatin1("result: %1").arg(engine->runUninstaller()));
    }
    // Printed as a number; the parent expects 0 after a completed uninstallation and 3 after a
    // canceled one.
    printLine(QString::fromLatin1("status: %1").arg(engine->status()));
    // A step that ended before its wait began leaves its last progress report queued.
    QCoreApplication::processEvents();
    for (const QString &detail : qAsConst(details))
        printLine(QLatin1String("detail: ") + detail);
    printLine(QString::fromLatin1("progress: %1")
              .arg(ProgressCoordinator::instance()->progressInPercentage()));
    RunFixtures::printLog(log);
    return 0;
}

// A rollback as an unprivileged user whose sudo gets no password: the record holds an operation
// flagged "admin" and, before it, a plain one. argument: the journal. Prints the log.
PAKWRIGHT_WIDGET_CHILD_MODE(rollbackWithoutRights)
{
    // initTestCase belongs to the test run in the parent process, so the Probe operation and the
    // answers to the boxes are set up again here.
    RunFixtures::registerProbeOperation();
    MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("AuthorizationError"),
                                                      QMessageBox::Abort);
    MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("ElevationError"),
                                                      QMessageBox::Ok);
    AuthorizationFixtures::DialogAnswerer answerer { QString() };
    QTemporaryDir target;
    // Declared before the core and so destroyed after it.
    const auto resource = mountConfig(configWithTarget(target.path()));
    const auto core = makeCore(InstallerMarker, {}, Protocol::Production);
    PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core.get());
    WexUpdater::UpdateOperation *elevated = probe(QLatin1String("elevated"), QString(),
                                                  arguments.at(0));
    elevated->setValue(QLatin1String("admin"), true);
    // The elevated operation is recorded last, so a rollback working backwards reaches it first.
    // That way the parent can see from the journal that the plain one is still undone after the
    // refusal.
    d->m_performedOperationsCurrentSession = {
        probe(QLatin1String("plain"), QString(), arguments.at(0)), elevated };

    TestSupport::LogCapture log;
    core->rollBackInstallation();
    // The parent expects 0: the record is emptied even though one operation could not be undone.
    printLine(QString::fromLatin1("left: %1").arg(d->m_performedOperationsCurrentSession.size()));
    RunFixtures::printLog(log);
    return 0;
}

// Records travel to the child as OperationBlob values on the command line, so parent and child
// share no operation objects, only files below a common folder.
class tst_UninstallRun : public QObject
{
    Q_OBJECT

private:
    // The tool path is where the copy is placed, which decides whether the target folder holds the
    // tool. The variables are environment entries for the child, such as HOME.
    RunOutput maintenanceRun(const QString &tool, TestSupport::CopyApplication application,
                             const QStringList &arguments, const QStringList &variables = {})
    {
        return RunOutput(TestSupport::runCopyAt(tool, application,
                                                QLatin1String("maintenanceRun"), arguments,
                                                variables));
    }

    // What an installation into target left: its folder's Mkdir (when recorded), an extracted
    // archive, a MinimumProgress and a Probe "third" of component A, and the package file.
    QList<OperationBlob> installation(const QString &base, const QString &target, bool mkdir)
    {
        // Entries stand in the order of installing. An uninstallation undoes them backwards, so
        // the Mkdir, recorded first, is undone last. A failed step returns an empty list; a good
        // record holds at least Extract, MinimumProgress and Probe, so callers only check
        // isEmpty().
        QList<OperationBlob> record;
        if (mkdir) {
            std::unique_ptr<WexUpdater::UpdateOperation> operation(
                    targetDirectoryOperation(target));
            // Backup comes before performing, as in rollbackUndoesThisRun. The blob is taken
            // afterwards, so that it holds what the operation stored while it ran.
            operation->backup();
            if (!operation->performOperation())
                return {};
            record.append(RunFixtures::blobOf(operation.get()));
        }

        const QString archive = base + QLatin1String("/payload.7z");
        // create7z returns an error text, so an empty string means success.
        if (!TestSupport::writeFile(base + QLatin1String("/source/payload/readme.txt"), "read me")
                || !ArchiveFixtures::create7z(archive, { QLatin1String("payload") },
                                              base + QLatin1String("/source")).isEmpty()) {
            return {};
        }
        // Really performed, so that the readme file exists in the target and undoing has something
        // to delete.
        std::unique_ptr<WexUpdater::UpdateOperation> extract(create(QLatin1String("Extract")));
        extract->setArguments({ archive, target });
        extract->setValue(QLatin1String("component"), QLatin1String("A"));
        if (!PackageManagerCorePrivate::performOperationThreaded(extract.get(),
                                                                 PackageManagerCorePrivate::Perform)) {
            return {};
        }
        record.append(RunFixtures::blobOf(extract.get()));

        // This operation and the Probe below are recorded without being performed, as only their
        // undo steps matter here.
        std::unique_ptr<WexUpdater::UpdateOperation> minimum(
                create(QLatin1String("MinimumProgress")));
        minimum->setValue(QLatin1String("component"), QLatin1String("A"));
        record.append(RunFixtures::blobOf(minimum.get()));
        const std::unique_ptr<WexUpdater::UpdateOperation> third(
                probe(QLatin1String("third"), QLatin1String("A"), journalPath(base)));
        record.append(RunFixtures::blobOf(third.get()));

        if (!TestSupport::writeFile(target + QLatin1String("/components.xml"), componentsXml("A")))
            return {};
        return record;
    }

    // Lies beside the target folder and not inside it, so the journal outlives the removal of the
    // target.
    static QString journalPath(const QString &base) { return base + QLatin1String("/journal"); }

private slots:
    void initTestCase()
    {
        // The parent needs the operations too, since installation() creates and performs them in
        // this process.
        registerOperations();
        RunFixtures::registerProbeOperation();
        // Answers the box that the broken operation of rollbackUndoesThisRun brings up in this
        // process.
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("unknown"),
                                                          QMessageBox::Ok);
    }

    // The folder goes only when three conditions meet: it is not the home folder, it holds the
    // tool, and the configuration allows its removal. The first row meets them all and each
    // further row breaks exactly one.
    void uninstallRemovesWhatWasRecorded_data()
    {
        QTest::addColumn<bool>("homeTarget");
        QTest::addColumn<bool>("toolInTarget");
        QTest::addColumn<bool>("removeTargetDir");
        QTest::addColumn<bool>("targetRemoved");
        QTest::newRow("complete") << false << true << true << true;
        QTest::newRow("target directory kept") << false << true << false << false;
        QTest::newRow("home folder") << true << true << true << false;
        QTest::newRow("folder without the tool") << false << false << true << false;
    }

    void uninstallRemovesWhatWasRecorded()
    {
        QFETCH(bool, homeTarget);
        QFETCH(bool, toolInTarget);
        QFETCH(bool, removeTargetDir);
        QFETCH(bool, targetRemoved);

        QTemporaryDir base;
        const QString home = base.filePath(QLatin1String("home"));
        const QString target = homeTarget ? home : base.filePath(QLatin1String("target"));
        const QString toolFolder = toolInTarget ? target : base.filePath(QLatin1String("elsewhere"));
        const QString tool = toolFolder + QLatin1Char('/') + toolName;
        // Desktop and foreign.txt are not part of the record. They must survive whenever the
        // folder stays, and they go with it in the complete row.
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(target + QLatin1String("/Desktop")));
        QVERIFY(TestSupport::writeFile(target + QLatin1String("/foreign.txt"), "the user's"));
        // An install run records the target's Mkdir only for a full uninstallation.
        const QList<OperationBlob> record = installation(base.path(), target, removeTargetDir);
        QVERIFY(!record.isEmpty());
        QVERIFY(QFileInfo::exists(target + QLatin1String("/payload/readme.txt")));

        const QString config = removeTargetDir
                ? QString(QLatin1String("-"))
                : QString(QLatin1String("<RemoveTargetDir>false</RemoveTargetDir>"));
        // HOME is set for the child alone, so the home row treats a throwaway folder as home and
        // leaves the real one out of it.
        const RunOutput output = maintenanceRun(tool, TestSupport::CopyApplication::Console,
                QStringList({ QLatin1String("uninstall"), target, config, QLatin1String("-"),
                              QLatin1String("-") }) + RunFixtures::recordArguments(record),
                { QLatin1String("HOME=") + home });
        QVERIFY2(output.child.finished && output.child.exitCode == 0,
                 output.child.standardError.constData());

        QVERIFY2(output.has(QLatin1String("result: 1")), qPrintable(output.all()));
        QVERIFY(output.has(QLatin1String("status: 0")));
        QVERIFY(output.has(QLatin1String("detail: \\nUninstallation completed successfully.")));
        QVERIFY(output.has(QLatin1String("progress: 100")));
        // True in the complete row only, where the undo list has four entries ending in Mkdir. The
        // other rows expect three, although the home row and the row without the tool do have the
        // Mkdir on record: it is passed over, not undone.
        const bool targetMkdirUndone = removeTargetDir && !homeTarget && toolInTarget;
        QStringList undone = { QLatin1String("Probe"), QLatin1String("MinimumProgress"),
                               QLatin1String("Extract") };
        if (targetMkdirUndone)
            undone.append(QLatin1String("Mkdir"));
        QCOMPARE(undoneIn(output), undone);
        // The journal must hold this one line, so the Probe was undone exactly once.
        QCOMPARE(journal(journalPath(base.path())), QStringList({ QLatin1String("undo third") }));

        // The tool goes in each row, whether or not the target folder does.
        QVERIFY(!QFileInfo::exists(tool));
        QVERIFY(!QFileInfo::exists(toolFolder + QLatin1String("/components.xml")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/payload/readme.txt")));
        QCOMPARE(QFileInfo::exists(target), !targetRemoved);
        QCOMPARE(output.has(QLatin1String("log: Complete uninstallation was chosen.")),
                 targetRemoved);
        if (!targetRemoved) {
            QVERIFY(QFileInfo::exists(target + QLatin1String("/foreign.txt")));
            QVERIFY(QFileInfo(target + QLatin1String("/Desktop")).isDir());
        }
        // The message explains a refusal. It is expected where removal was wanted but denied, and
        // not where the configuration had already ruled it out.
        const QString keeping = QString::fromLatin1("log: Keeping %1 and everything in it: it is "
                "the root or home folder, or does not hold the maintenance tool %2.")
                .arg(target, tool);
        QCOMPARE(output.has(keeping), removeTargetDir && !targetRemoved);
    }

    void onlyAnInstallationFolderMayGoWithEverythingInIt_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("expected");
        const QString own = QCoreApplication::applicationFilePath();
        const QString ownFolder = QFileInfo(own).absolutePath();
        // Root contains the tool, and the home folder may contain it as well, yet both are
        // refused. Holding the tool is necessary but not sufficient.
        QTest::newRow("root") << "/" << own << false;
        QTest::newRow("home") << QDir::homePath() << own << false;
        QTest::newRow("folder of the tool") << ownFolder << own << true;
        // The tool may lie deeper than directly in the folder.
        QTest::newRow("a parent of it") << QFileInfo(ownFolder).absolutePath() << own << true;
        // Cuts the last character off the folder name. For a tool /x/engine/tst the folder tried
        // is /x/engin, which begins the path as text but is no parent folder, so a plain
        // comparison of beginnings would accept it.
        QTest::newRow("same name start") << ownFolder.left(ownFolder.size() - 1) << own << false;
        QTest::newRow("another folder") << QDir::tempPath() << own << false;
        // A folder that does not exist and an absent target are refused as well.
        QTest::newRow("missing folder") << ownFolder + QLatin1String("/gone") << own << false;
        QTest::newRow("no target") << QString() << own << false;
    }

    void onlyAnInstallationFolderMayGoWithEverythingInIt()
    {
        QFETCH(QString, folder);
        QFETCH(QString, tool);
        QFETCH(bool, expected);
        QCOMPARE(PackageManagerCorePrivate::mayRemoveTargetDirectory(folder, tool), expected);
    }

    // Canceled at the start, the run must leave the tool, the payload and the package file in
    // place, so that the uninstallation can be started again.
    void canceledUninstallationKeepsTheTool()
    {
        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        const QString tool = target + QLatin1Char('/') + toolName;
        QVERIFY(QDir().mkpath(target));
        const QList<OperationBlob> record = installation(base.path(), target, true);
        QVERIFY(!record.isEmpty());

        const RunOutput output = maintenanceRun(tool, TestSupport::CopyApplication::Console,
                QStringList({ QLatin1String("uninstall"), target, QLatin1String("-"),
                              QLatin1String("-"), QLatin1String("running") })
                + RunFixtures::recordArguments(record));
        QVERIFY2(output.has(QLatin1String("result: 0")), qPrintable(output.all()));
        QVERIFY(output.has(QLatin1String("status: 3")));
        QVERIFY(output.has(QLatin1String("detail: \\nUninstallation aborted.")));
        // The log line of a message box contains this word, so a count of 0 means that no box came
        // up.
        QCOMPARE(output.count(QLatin1String("created ")), 0);
        QVERIFY(undoneIn(output).isEmpty());
        QVERIFY(QFileInfo::exists(tool));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/payload/readme.txt")));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/components.xml")));
    }

    // attempts counts the tries of the failing undo, boxes the retry boxes shown. With Retry as
    // the automatic answer the undo runs 1 + 3 = 4 times, and the fourth box is settled as Ignore.
    // A stored Ignore ends it after one try and one box. Ok is neither of the two: the box returns
    // without a new try until the limit is reached, which gives 1 try and 4 boxes.
    void failedUndoAsksToRetry_data()
    {
        QTest::addColumn<TestSupport::CopyApplication>("application");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("boxes");
        QTest::newRow("console run: the default Retry")
                << TestSupport::CopyApplication::Console << "-" << 4 << 4;
        QTest::newRow("accepting automatically")
                << TestSupport::CopyApplication::Widgets << "autoaccept" << 4 << 4;
        QTest::newRow("stored Ignore") << TestSupport::CopyApplication::Widgets
                                       << QString::number(QMessageBox::Ignore) << 1 << 1;
        QTest::newRow("stored other answer") << TestSupport::CopyApplication::Widgets
                                             << QString::number(QMessageBox::Ok) << 1 << 4;
    }

    void failedUndoAsksToRetry()
    {
        QFETCH(TestSupport::CopyApplication, application);
        QFETCH(QString, answer);
        QFETCH(int, attempts);
        QFETCH(int, boxes);

        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        QVERIFY(TestSupport::writeFile(target + QLatin1String("/components.xml"),
                                       componentsXml("A")));
        const QString journalFile = journalPath(base.path());
        std::unique_ptr<WexUpdater::UpdateOperation> ofA(
                probe(QLatin1String("a"), QLatin1String("A"), journalFile));
        // Belongs to no component. Such a failure is logged without a retry box, and the undo is
        // tried only once.
        std::unique_ptr<WexUpdater::UpdateOperation> ofNone(
                probe(QLatin1String("n"), QString(), journalFile));
        // With -1 the undo fails at each attempt, so the retries can end only by Ignore or by the
        // limit.
        ofA->setValue(QLatin1String("undoFailures"), -1);
        ofNone->setValue(QLatin1String("undoFailures"), -1);

        const RunOutput output = maintenanceRun(base.filePath(QLatin1String("tool/copy")),
                application, QStringList({ QLatin1String("undo"), target, QLatin1String("-"),
                                           answer, QLatin1String("-") })
                + RunFixtures::recordArguments({ RunFixtures::blobOf(ofA.get()),
                                                 RunFixtures::blobOf(ofNone.get()) }));
        QVERIFY2(output.has(QLatin1String("error: <no error>")), qPrintable(output.all()));

        QStringList expected;
        // Failing attempts are journaled too, so a appears once per attempt. It comes before n
        // because runUndoOperations goes through the list in the order given.
        for (int i = 0; i < attempts; ++i)
            expected.append(QLatin1String("undo a"));
        expected.append(QLatin1String("undo n"));
        QCOMPARE(journal(journalFile), expected);
        QCOMPARE(output.count(QLatin1String("log: \"created warning message box "
                "installationErrorWithRetry: 'Installer Error', Error during uninstallation "
                "process:\\nundo of a failed\"")), boxes);
        // Counts boxes of whatever kind, so nothing but the retry boxes may have come up.
        QCOMPARE(output.count(QLatin1String("message box")), boxes);
        // Belongs to the limit alone: after three automatic answers the fourth box is settled
        // without one. A stored Ignore shows one box and never gets that far.
        QCOMPARE(output.has(QLatin1String("log: installationErrorWithRetry was answered "
                "automatically 3 times: going on as if Ignore was chosen.")), boxes == 4);
        // Left behind, the run goes on: the log keeps both.
        QVERIFY(output.has(QLatin1String("log: Could not undo operation Probe: undo of a failed")));
        QVERIFY(output.has(QLatin1String("log: Could not undo operation Probe: undo of n failed")));
        // Ignored or not, the component is no longer on record.
        const QByteArray packages = TestSupport::readFile(target + QLatin1String("/components.xml"));
        // Looking for the root element keeps an empty file from passing as one that merely lacks
        // A.
        QVERIFY2(packages.contains("<Packages") && !packages.contains("<Name>A</Name>"),
                 packages.constData());
    }

    // The package file must match what was really undone. Were it not written on cancellation, A
    // would stay listed although its operation is gone.
    void canceledUndoStillWritesThePackageFile()
    {
        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        QVERIFY(TestSupport::writeFile(target + QLatin1String("/components.xml"), packagesXml(
                "<Package><Name>A</Name><Version>1.0</Version></Package>\n"
                "<Package><Name>B</Name><Version>1.0</Version></Package>\n")));
        const QString journalFile = journalPath(base.path());
        std::unique_ptr<WexUpdater::UpdateOperation> ofA(
                probe(QLatin1String("a"), QLatin1String("A"), journalFile));
        // The interrupt comes 50 ms after the start, so 300 ms put it inside this step.
        ofA->setValue(QLatin1String("sleepMs"), 300);
        std::unique_ptr<WexUpdater::UpdateOperation> ofB(
                probe(QLatin1String("b"), QLatin1String("B"), journalFile));

        const RunOutput output = maintenanceRun(base.filePath(QLatin1String("tool/copy")),
                TestSupport::CopyApplication::Console,
                QStringList({ QLatin1String("undo"), target, QLatin1String("-"),
                              QLatin1String("-"), QLatin1String("soon") })
                + RunFixtures::recordArguments({ RunFixtures::blobOf(ofA.get()),
                                                 RunFixtures::blobOf(ofB.get()) }));
        QVERIFY2(output.has(QLatin1String("error: Installation canceled by user")),
                 qPrintable(output.all()));
        // The step under way is completed and b is not started; the cancellation takes effect
        // between operations.
        QCOMPARE(journal(journalFile), QStringList({ QLatin1String("undo a") }));
        const QByteArray packages = TestSupport::readFile(target + QLatin1String("/components.xml"));
        QVERIFY2(!packages.contains("<Name>A</Name>") && packages.contains("<Name>B</Name>"),
                 packages.constData());
    }

    void rollbackUndoesThisRun_data()
    {
        QTest::addColumn<bool>("homeTarget");
        QTest::newRow("new target folder") << false;
        QTest::newRow("home folder as target") << true;
    }

    // Runs in this process and not in a child, so that the core, its components and the operations
    // themselves can be inspected afterwards.
    void rollbackUndoesThisRun()
    {
        QFETCH(bool, homeTarget);
        QTemporaryDir base;
        const QString target = homeTarget ? QDir::homePath()
                                          : base.filePath(QLatin1String("target"));
        // The home row works in the real home folder, so the name borrows the unique part of the
        // temporary directory to avoid a clash. The folder is deleted at the end.
        const QString emptyFolder = target + QLatin1String("/Desktop-")
                + QFileInfo(base.path()).fileName();
        const auto resource = mountConfig(configWithTarget(target));
        QVERIFY(resource->isRegistered());
        std::unique_ptr<PackageManagerCore> core;
        {
            TestSupport::LogCapture quiet;
            core = makeCore(InstallerMarker);
        }
        PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core.get());
        QCOMPARE(d->targetDir(), target);

        // The run so far: the target folder, component A installed, B failed half-way.
        TestSupport::LogCapture log;
        const QString journalFile = journalPath(base.path());
        // The engine owns this operation until takeOwnedOperation hands it over for the session
        // record below.
        WexUpdater::UpdateOperation *mkdir = d->createOwnedOperation(QLatin1String("Mkdir"));
        mkdir->setArguments({ target });
        mkdir->setValue(QLatin1String("forceremoval"), true);
        mkdir->setValue(QLatin1String("uninstall-only"), true);
        // Both steps come before anything is created below the target, so in the first row it is
        // the Mkdir that makes the folder.
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(mkdir,
                PackageManagerCorePrivate::Backup));
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(mkdir,
                PackageManagerCorePrivate::Perform));
        // No operation records this folder or the file after it. The rollback may clear away the
        // empty folder but must keep the file.
        QVERIFY(QDir().mkpath(emptyFolder));
        QVERIFY(TestSupport::writeFile(target + QLatin1String("/foreign.txt"), "the user's"));

        const QHash<QString, Component *> components = addComponents(core.get(),
                { QLatin1String("A"), QLatin1String("B") });
        Component *a = components.value(QLatin1String("A"));
        Component *b = components.value(QLatin1String("B"));
        WexUpdater::UpdateOperation *progressOfA = create(QLatin1String("MinimumProgress"));
        WexUpdater::UpdateOperation *progressOfB = create(QLatin1String("MinimumProgress"));
        progressOfA->setValue(QLatin1String("component"), QLatin1String("A"));
        progressOfB->setValue(QLatin1String("component"), QLatin1String("B"));
        // Raises an exception during its undo, which ends in the box for unknown errors. It
        // belongs to no component and sits between the operations of A and B, so the steps after
        // it show whether the rollback goes on.
        WexUpdater::UpdateOperation *broken = probe(QLatin1String("broken"), QString(), journalFile);
        broken->setValue(QLatin1String("throws"), QLatin1String("undo"));
        const QList<WexUpdater::UpdateOperation *> ofA = {
            probe(QLatin1String("a1"), QLatin1String("A"), journalFile), progressOfA,
            probe(QLatin1String("a2"), QLatin1String("A"), journalFile) };
        const QList<WexUpdater::UpdateOperation *> ofB = {
            probe(QLatin1String("b1"), QLatin1String("B"), journalFile), progressOfB };
        for (WexUpdater::UpdateOperation *operation : ofA)
            a->addOperation(operation);
        // Only A is marked as performed. Its operations are deleted with the record, while those
        // of B stay with their component; the two QPointer checks below depend on this difference.
        a->markAsPerformedInstallation();
        for (WexUpdater::UpdateOperation *operation : ofB)
            b->addOperation(operation);
        // From first to last: target folder, a1, progress of A, a2, broken, b1, progress of B.
        // Rollback starts at the end, and as only Probes write the journal, it reads b1, broken,
        // a2, a1.
        d->m_performedOperationsCurrentSession = QList<WexUpdater::UpdateOperation *>()
                << d->takeOwnedOperation(mkdir) << ofA << broken << ofB;

        ProgressCoordinator *progress = ProgressCoordinator::instance();
        progress->reset();
        // Each part weighs one half, so performing both takes the progress to 100 percent, the
        // value from which the rollback counts down.
        for (WexUpdater::UpdateOperation *operation : { progressOfA, progressOfB }) {
            // A pointer to UpdateOperation gives no access to signals, so dynamic_cast crosses
            // over to the QObject side of the concrete class.
            progress->registerPartProgress(dynamic_cast<QObject *>(operation),
                                           SIGNAL(progressChanged(double)), 0.5);
            QVERIFY(PackageManagerCorePrivate::performOperationThreaded(operation,
                    PackageManagerCorePrivate::Perform));
        }
        // Progress reports pass through the event loop, so the value is waited for and not
        // compared at once.
        QTRY_COMPARE(progress->progressInPercentage(), 100);
        WexUpdater::PackagesInfo &packages = *d->m_updaterApplication.packagesInfo();
        // Entered by hand, as the finished installation of A would have left it, so that the
        // rollback has a package to take off the record.
        packages.installPackage(QLatin1String("A"), QLatin1String("1.0"), QLatin1String("A"),
                                QString(), {}, false, false, 0, QString());
        QVERIFY(packages.writeToDisk());
        QVERIFY(QFileInfo::exists(d->componentsXmlPath()));

        QList<int> shown;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout,
                [&shown, progress] { shown.append(progress->progressInPercentage()); });
        // With an interval of 0 the timer fires on each pass of the event loop, so it samples the
        // progress whenever the rollback lets events through.
        sampler.start(0);
        QSignalSpy titles(core.get(), &PackageManagerCore::titleMessageChanged);
        // A QPointer turns null when its object is deleted, so the checks after the rollback can
        // tell what became of the operations without touching them.
        const QPointer<QObject> deletedWithTheRecord = dynamic_cast<QObject *>(progressOfA);
        const QPointer<QObject> keptByItsComponent = dynamic_cast<QObject *>(progressOfB);
        // Drops the messages of the preparation, so the checks below see those of the rollback
        // alone.
        log.clear();
        core->rollBackInstallation();
        sampler.stop();

        QCOMPARE(titles.count(), 1);
        QCOMPARE(titles.at(0).at(0).toString(), QLatin1String("Cancelling the Installer"));
        QStringList undone;
        for (const QString &line : journal(journalFile)) {
            if (line.startsWith(QLatin1String("undo ")))
                undone.append(line);
        }
        QCOMPARE(undone, QStringList({ QLatin1String("undo b1"), QLatin1String("undo broken"),
                                       QLatin1String("undo a2"), QLatin1String("undo a1") }));
        // The exception is reported but does not stop the rollback: a2 and a1 in the list above
        // were undone after it.
        QVERIFY(log.contains(QLatin1String("\"created critical message box unknown: 'Unknown "
                "error.', Some components could not be removed completely because an unknown "
                "error happened.\"")));
        QVERIFY(d->m_performedOperationsCurrentSession.isEmpty());
        QVERIFY(!deletedWithTheRecord);
        QVERIFY(keptByItsComponent);
        QVERIFY(!a->isInstalled() && a->isUninstalled());
        // With the last package gone the file itself is deleted, not kept with an empty list.
        QCOMPARE(packages.packageInfoCount(), 0);
        QVERIFY(!QFileInfo::exists(d->componentsXmlPath()));

        // The target folder holds a file of the user's: only empty folders went.
        QVERIFY(QFileInfo::exists(target + QLatin1String("/foreign.txt")));
        // In a new target the empty folder is cleared away although the target stays. In the home
        // folder it is left alone, and the log says why.
        QCOMPARE(QFileInfo(emptyFolder).isDir(), homeTarget);
        QCOMPARE(log.contains(QString::fromLatin1("Keeping %1: it is the root or home folder.")
                              .arg(target)), homeTarget);

        QVERIFY(!shown.isEmpty());
        QCOMPARE(progress->progressInPercentage(), 0);
        // Sorted when read backwards means that the progress never rose: samples of 100, 50, 50, 0
        // pass, while 100, 50, 60 do not.
        QVERIFY2(std::is_sorted(shown.crbegin(), shown.crend()),
                 qPrintable(QString::number(shown.size())));
        // Matters for the home row, where the two entries lie outside the temporary directory and
        // would otherwise stay behind.
        QDir(emptyFolder).removeRecursively();
        QFile::remove(target + QLatin1String("/foreign.txt"));
    }

    void rollbackWithoutRightsShowsElevationError()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString folder = TestSupport::makeSharedFolder(QLatin1String("rollback"));
        const QString journalFile = folder + QLatin1String("/journal");
        QVERIFY(TestSupport::writeFile(journalFile, QByteArray()));
        // The journal was created by the current user and is handed over, so that the child
        // running as the test user can write to it. Giving a file to another user takes
        // privileges.
        QVERIFY(::chown(QFile::encodeName(journalFile).constData(), TestSupport::testUserId(),
                        TestSupport::testGroupId()) == 0);

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("rollbackWithoutRights"), { journalFile }, 120000);
        const QString output = QString::fromUtf8(child.standardOutput);
        QVERIFY2(child.finished && child.exitCode == 0,
                 qPrintable(output + QString::fromUtf8(child.standardError)));
        QVERIFY2(output.contains(QLatin1String("log: \"created critical message box "
                "ElevationError: 'Authentication Error', Some components could not be removed "
                "completely because admin rights could not be acquired: Error while elevating "
                "access rights..\"")), qPrintable(output));
        QVERIFY(output.contains(QLatin1String("left: 0\n")));
        // The operation flagged admin leaves no entry, while the plain one recorded before it is
        // still undone: refused rights affect only what needs them.
        QCOMPARE(journal(journalFile), QStringList({ QLatin1String("undo plain") }));
    }
};

PAKWRIGHT_TEST_MAIN(tst_UninstallRun)

#include "tst_uninstallrun.moc"

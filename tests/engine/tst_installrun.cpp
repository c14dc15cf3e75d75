/*
 * Drives complete installations and checks what they leave on disk, in the operation record and in
 * the log. install() runs a copy of this executable, with installer data appended, in the mode
 * installRun; that mode builds an engine from its arguments, runs it and prints the outcome as
 * prefixed lines, which the tests search through RunOutput. The prefixes "result:", "status:",
 * "detail:", "percent:" and "record:" thus tie modes and tests together. Probe operations write
 * their steps to a journal file that outlives the processes. A few tests call the engine in the
 * test process instead, to reach single steps.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "component.h"
#include "errors.h"
#include "init.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "repository.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include "archivefixtures.h"
#include "binaryfixtures.h"
#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "runfixtures.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using RunFixtures::describe;
using RunFixtures::journal;
using RunFixtures::printLine;
using RunFixtures::RunOutput;

// Needed for the type to be a column of test data. It has to stand outside any namespace and
// before the first use in addColumn() or QFETCH.
Q_DECLARE_METATYPE(TestSupport::CopyApplication)

namespace {

// The file name of the maintenance tool inside the target folder; its settings file has the same
// name with ".ini" added.
const QString toolName = QLatin1String("maintenancetool");
// The identifier of the box shown when an operation fails, under which applyAnswers() stores the
// reply.
const QString retryBox = QLatin1String("installationErrorWithRetry");

// The progress printed after the detail text was shown first, or -1.
int percentAt(const RunOutput &output, const QString &detail)
{
    // The detail has to be given as it is printed, with a newline written as a backslash and an n.
    // installRun prints a percent line directly after each detail line, so the number is at the
    // next index.
    const int index = output.lines.indexOf(QLatin1String("detail: ") + detail);
    if (index < 0 || index + 1 >= output.lines.size())
        return -1;
    // "percent: " has nine characters, so "percent: 34" gives 34.
    return output.lines.at(index + 1).mid(9).toInt();
}

// Stored answers: "autoaccept", "<identifier>=<button>", or "<component>:<identifier>=<button>"
// once that component's installation begins. The items "localrepository" and
// "localrepository:noupdates" are read before the engine exists (see installRun).
void applyAnswers(PackageManagerCore *engine, const QString &answers)
{
    if (answers == QLatin1String("-"))
        return;
    const QStringList items = answers.split(QLatin1Char(','));
    for (const QString &item : items) {
        if (item == QLatin1String("autoaccept")) {
            engine->autoAcceptMessageBoxes();
            continue;
        }
        // Must come before the search for a colon, or "localrepository:noupdates" would be taken
        // for an answer that belongs to a component.
        if (item.startsWith(QLatin1String("localrepository")))
            continue;
        // In "B:installationErrorWithRetry=4194304" the colon is at 1 and the equals sign at 28,
        // so the 26 characters from index 2 are the identifier. Without a colon the index is -1
        // and the same sum starts at 0.
        const int colon = item.indexOf(QLatin1Char(':'));
        const int equals = item.indexOf(QLatin1Char('='));
        const QString identifier = item.mid(colon + 1, equals - colon - 1);
        const int button = item.mid(equals + 1).toInt();
        if (colon < 0) {
            engine->setMessageBoxAutomaticAnswer(identifier, button);
            continue;
        }
        // The text the engine shows when it starts on a component. It contains the display name,
        // so the component named in an answer must not have a different one.
        const QString label = QLatin1String("\nInstalling component ") + item.left(colon);
        // Replaces the stored answer at that moment, while components installed earlier still got
        // the previous one. The values are captured by copy because this function has returned by
        // then, and the engine as context ends the connection with its life.
        QObject::connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                         engine, [engine, label, identifier, button](const QString &text) {
                             if (text == label)
                                 engine->setMessageBoxAutomaticAnswer(identifier, button);
                         });
    }
}

// The component downloads <Version>data.7z from the repository folder.
void downloadFrom(Component *component, const QString &repository)
{
    // The folder for the downloads has to exist before the run. For component A in version 1.0 the
    // engine then looks for <repository>/A/1.0data.7z.
    const QString downloads = repository + QLatin1String("-downloads");
    QDir().mkpath(downloads + QLatin1Char('/') + component->name());
    component->setRepositoryUrl(QUrl::fromLocalFile(repository));
    component->setLocalTempPath(downloads);
    component->addDownloadableArchive(QLatin1String("data.7z"));
}

// Runs as a copy of the test executable made by an install run, reading its own record.
QList<OperationBlob> ownRecord()
{
    // The call fills several objects, of which just the operations are needed; they are returned
    // by value, so they do not depend on the file closed here.
    QFile data;
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 marker = 0;
    BinaryContent::readExecutableContent(QCoreApplication::applicationFilePath(), &data,
                                         &operations, &manager, &marker);
    return operations;
}

} // namespace

// An install run of an installer: a copy of this executable with installer data appended.
// arguments: the target folder ("-": a configuration without one), more config.xml children
// ("-"), the answers ("-" or items joined by "," as applyAnswers reads them), the journal, then
// one text per component: its description for addComponents (made checked) and "|"-separated
// extras: "op:<text>" an operation added before the run (RunFixtures::operationFromText),
// "stop:<name>" a process to stop, "noauto" no operations of its own, "archive:<folder>" an
// archive to download from that repository folder (see downloadFrom). Prints the outcome, the
// record and the log.
PAKWRIGHT_CHILD_MODE(installRun)
{
    // Both registrations come before the components are read, since the "op:" texts refer to
    // operations by name, Probe among them.
    registerOperations();
    RunFixtures::registerProbeOperation();
    const QString target = arguments.at(0);
    const QByteArray more = arguments.at(1) == QLatin1String("-") ? QByteArray()
                                                                  : arguments.at(1).toUtf8();
    const QString journalFile = arguments.at(3);

    // An offline installer that turns itself into a local repository, whose meta data holds
    // an Updates.xml or not.
    QMap<QString, QByteArray> metaFiles;
    // Looked at before applyAnswers() gets them, because they decide on a static setting and on
    // files in the mounted configuration, and both have to be in place before the engine is made.
    const QStringList answers = arguments.at(2).split(QLatin1Char(','));
    if (answers.contains(QLatin1String("localrepository"))
            || answers.contains(QLatin1String("localrepository:noupdates"))) {
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        metaFiles.insert(QLatin1String("config/config-internal.ini"),
                         "[General]\nofflineOnly=true\n");
        // Leaving this file out is what makes the creation of the local repository fail in the row
        // "failed, the run goes on".
        if (answers.contains(QLatin1String("localrepository")))
            metaFiles.insert(QLatin1String("Updates.xml"), "<Updates></Updates>\n");
    }

    // Declared before the engine, so messages from its construction are captured, and those from
    // its destruction as well.
    TestSupport::LogCapture log;
    // Kept in a variable declared before the engine, so that the configuration is still mounted
    // when the engine is destroyed.
    const auto resource = mountConfig(target == QLatin1String("-")
            ? QByteArray("<Name>Product</Name><Version>1.0</Version>") + more
            : configWithTarget(target, more), metaFiles);
    // A run that fails still ends with exit code 0 and printed lines; 2 says that the setup did
    // not get as far as a run.
    if (!resource->isRegistered())
        return 2;
    const auto core = makeCore(InstallerMarker);
    PackageManagerCore *const engine = core.get();
    PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(engine);

    // Arguments 0 to 3 have fixed places, and everything after them is one component each.
    for (const QString &text : arguments.mid(4)) {
        QStringList parts = text.split(QLatin1Char('|'));
        // A single description gives a map with one entry, so begin() is the new component.
        // ";checked" selects it for the installation.
        Component *component = addComponents(
                engine, { parts.takeFirst() + QLatin1String(";checked") }).begin().value();
        // The text is split at every "|" before the prefixes are looked at, so no extra may
        // contain that character. The numbers passed to mid() are the lengths of the prefixes:
        // "op:Probe:a" leaves "Probe:a". An extra with an unknown prefix is passed over.
        for (const QString &extra : qAsConst(parts)) {
            if (extra.startsWith(QLatin1String("op:")))
                component->addOperation(RunFixtures::operationFromText(
                        extra.mid(3), component->name(), journalFile));
            else if (extra.startsWith(QLatin1String("stop:")))
                component->addStopProcessForUpdateRequest(extra.mid(5));
            else if (extra == QLatin1String("noauto"))
                component->setAutoCreateOperations(false);
            else if (extra.startsWith(QLatin1String("archive:")))
                downloadFrom(component, extra.mid(8));
        }
    }
    applyAnswers(engine, arguments.at(2));

    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    // Collected during the run and printed after the result, so the details stand together and are
    // not mixed with other output.
    QStringList details;
    QObject::connect(progress, &ProgressCoordinator::detailTextChanged,
                     [&details, progress](const QString &text) {
                         // The text and the progress at that moment are stored as neighbours, and
                         // percentAt() depends on nothing coming between them.
                         details.append(QLatin1String("detail: ") + text);
                         details.append(QString::fromLatin1("percent: %1")
                                        .arg(progress->progressInPercentage()));
                     });
    QSignalSpy finished(engine, &PackageManagerCore::installationFinished);

    // A bool is printed as 1 or 0, so success reads "result: 1".
    printLine(QString::fromLatin1("result: %1").arg(engine->runInstaller()));
    printLine(QString::fromLatin1("status: %1").arg(engine->status()));
    printLine(QString::fromLatin1("finished: %1").arg(finished.count()));
    printLine(QString::fromLatin1("hard restart: %1").arg(engine->needsHardRestart()));
    // Lets events that are still queued be delivered before the details are printed.
    QCoreApplication::processEvents();
    for (const QString &detail : qAsConst(details))
        printLine(detail);
    printLine(QString::fromLatin1("progress: %1").arg(progress->progressInPercentage()));
    // Reads both lists, so the output does not depend on whether the run has moved its operations
    // from the current session to the older ones. After a rollback the tests expect no probe here.
    for (const WexUpdater::UpdateOperation *operation :
         d->m_performedOperationsOld + d->m_performedOperationsCurrentSession) {
        printLine(QLatin1String("record: ") + describe(operation));
    }
    RunFixtures::printLog(log);
    return 0;
}

// An installer over a remote repository: fetches it, chooses component A and installs.
// arguments: the target, the repository URL. Prints the outcome and the log.
PAKWRIGHT_CHILD_MODE(remoteInstallRun)
{
    registerOperations();
    TestSupport::LogCapture log;
    const auto resource = mountConfig(configWithTarget(arguments.at(0),
            "<RemoteRepositories><Repository><Url>" + arguments.at(1).toUtf8()
            + "</Url></Repository></RemoteRepositories>"));
    if (!resource->isRegistered())
        return 2;
    const auto core = makeCore(InstallerMarker);
    printLine(QString::fromLatin1("fetched: %1").arg(core->fetchRemotePackagesTree()));
    // The component exists only if the fetch brought it in. A failed fetch shows in the "fetched:"
    // line and does not crash the mode.
    if (Component *component = core->componentByName(QLatin1String("A")))
        component->setCheckState(Qt::Checked);
    printLine(QString::fromLatin1("result: %1").arg(core->runInstaller()));
    printLine(QString::fromLatin1("status: %1").arg(core->status()));
    RunFixtures::printLog(log);
    return 0;
}

// The uninstall run of a maintenance tool that an install run wrote. argument: the target.
PAKWRIGHT_CHILD_MODE(uninstallRun)
{
    // The engine here gets the record that the install run stored, not operations set up by hand,
    // so the test covers the written data too.
    TestSupport::LogCapture log;
    const RunFixtures::RunEngine engine(MaintenanceToolMarker, arguments.at(0), ownRecord());
    if (!engine.isValid())
        return 2;
    printLine(QString::fromLatin1("result: %1").arg(engine.core()->runUninstaller()));
    RunFixtures::printLog(log);
    return 0;
}

// The private helpers start the child runs; tests that need an engine in this process make it
// themselves.
class tst_InstallRun : public QObject
{
    Q_OBJECT

private:
    // Runs a copy of this test executable at program, followed by the appended data.
    RunOutput run(const QString &program, TestSupport::CopyApplication application,
                  const QString &mode, const QStringList &arguments, const QByteArray &data)
    {
        return RunOutput(TestSupport::runCopyAt(program, application, mode, arguments, {},
                                                120000, data));
    }

    // Runs an installer in the base folder.
    RunOutput install(const QString &base, TestSupport::CopyApplication application,
                      const QString &target, const QString &config, const QString &answers,
                      const QStringList &components)
    {
        // The program sits in a folder of its own beside the target and the journal. The argument
        // order target, configuration, answers, journal, components is the one installRun reads by
        // index.
        return run(base + QLatin1String("/installer/installer"), application,
                   QLatin1String("installRun"),
                   QStringList({ target, config, answers, journalPath(base) }) + components,
                   BinaryFixtures::dataBlock({}, {}, InstallerMarker, AppendedDataCookie));
    }

    // Used both for the argument of the run and for reading the steps back. The journal is outside
    // the target folder, so an uninstallation that removes the target leaves it readable.
    static QString journalPath(const QString &base) { return base + QLatin1String("/journal"); }
    // Answers travel as numbers in the argument text, for example 4194304 for QMessageBox::Cancel.
    static QString button(QMessageBox::StandardButton answer)
    {
        return QString::number(int(answer));
    }

private slots:
    // Serves the tests that run an engine in this process; registrations made here do not reach
    // the child processes.
    void initTestCase()
    {
        registerOperations();
        RunFixtures::registerProbeOperation();
    }

    void unsetTargetEndsTheRunAtOnce()
    {
        const auto resource = mountConfig("<Name>Product</Name><Version>1.0</Version>");
        QVERIFY(resource->isRegistered());
        std::unique_ptr<PackageManagerCore> core;
        {
            // Captures the messages of the construction in a block that ends before the run, so
            // that the later capture holds those of the run alone.
            TestSupport::LogCapture quiet;
            core = makeCore(InstallerMarker);
        }
        // As root the administrators' target counts; neither is set.
        QVERIFY(core->value(QLatin1String("TargetDir")).isEmpty());
        // A stored answer keeps the run from waiting for somebody to press a button.
        core->setMessageBoxAutomaticAnswer(QLatin1String("installationError"), QMessageBox::Ok);
        QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);

        TestSupport::LogCapture log;
        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // A run that fails at its first check still announces its start and its end, once each.
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY2(log.contains(QLatin1String("\"created critical message box installationError: "
                "'Error', Variable 'TargetDir' not set.\"")), qPrintable(log.texts().join('\n')));
        // The rollback takes place although nothing was done yet, with zero operations.
        QVERIFY(log.contains(QLatin1String("ROLLING BACK operations= 0")));
        // Exactly one box: the error must not be reported a second time further up.
        QCOMPARE(log.count(QLatin1String("\"created critical message box installationError: "
                "'Error', Variable 'TargetDir' not set.\"")), 1);
    }

    // The column removeTargetDir stands for the configuration: where it is true nothing is added
    // and the default applies, where it is false the configuration says so explicitly.
    void targetDirectory_data()
    {
        QTest::addColumn<bool>("parentMissing");
        QTest::addColumn<bool>("removeTargetDir");
        QTest::addColumn<bool>("failing");
        QTest::newRow("missing parent") << true << true << false;
        QTest::newRow("missing parent, failing run") << true << true << true;
        QTest::newRow("target kept") << false << false << false;
        QTest::newRow("target kept through a rollback") << false << false << true;
    }

    // The parent folder is never recorded; the target only for a full uninstallation.
    void targetDirectory()
    {
        QFETCH(bool, parentMissing);
        QFETCH(bool, removeTargetDir);
        QFETCH(bool, failing);

        QTemporaryDir base;
        // "new/parent" leaves two levels to be created, not just the one directly above the
        // target.
        const QString parent = base.filePath(parentMissing ? QLatin1String("new/parent")
                                                           : QLatin1String("parent"));
        if (!parentMissing)
            QVERIFY(QDir().mkpath(parent));
        // Redundant separators and dots are cleaned away.
        const QString target = parent + QLatin1String("//target/./");
        const QString cleanTarget = parent + QLatin1String("/target");
        const QString config = removeTargetDir
                ? QString(QLatin1String("-"))
                : QString(QLatin1String("<RemoveTargetDir>false</RemoveTargetDir>"));
        // A count of -1 makes perform fail on each attempt, so the run cannot get past this
        // operation.
        const QString operation = failing ? QLatin1String("op:Probe:a:performFailures=-1")
                                          : QLatin1String("op:Probe:a");

        // The stored answer matters in the failing rows alone; in the others the box never opens.
        RunOutput output = install(base.path(), TestSupport::CopyApplication::Widgets, target,
                                   config, retryBox + QLatin1Char('=')
                                   + button(QMessageBox::Cancel),
                                   { QLatin1String("A|") + operation });
        QVERIFY2(output.child.finished && output.child.exitCode == 0,
                 qPrintable(output.all() + QString::fromUtf8(output.child.standardError)));
        QVERIFY2(output.has(QString::fromLatin1("result: %1").arg(!failing)),
                 qPrintable(output.all()));
        QVERIFY(output.has(QLatin1String("finished: 1")));
        // Holds after a failed run too: a parent folder that the run had to create is not taken
        // away again.
        QVERIFY(QFileInfo(parent).isDir());
        // The target is gone in just one combination, a failed run whose configuration allows
        // removing it.
        QCOMPARE(QFileInfo(cleanTarget).isDir(), !failing || !removeTargetDir);
        // starting() gives the rest of the matching lines, so the prefix up to "|" leaves the bare
        // path.
        const QStringList recordedMkdirs = output.starting(QLatin1String("record: Mkdir|"));
        QVERIFY2(recordedMkdirs.size() < 2, qPrintable(output.all()));
        // The path is recorded in its cleaned form. With RemoveTargetDir set to false there is no
        // entry, even when the run succeeds.
        QCOMPARE(recordedMkdirs, failing || !removeTargetDir ? QStringList()
                                                             : QStringList({ cleanTarget }));
        // A failed run leaves no maintenance tool to go on with.
        if (failing)
            return;

        QVERIFY(QFileInfo::exists(cleanTarget + QLatin1Char('/') + toolName));
        QVERIFY(QFileInfo::exists(cleanTarget + QLatin1String("/components.xml")));
        // The tool again, with the data file that the run wrote beside it.
        output = run(cleanTarget + QLatin1Char('/') + toolName,
                     TestSupport::CopyApplication::Console, QLatin1String("uninstallRun"),
                     { cleanTarget }, BinaryFixtures::maintenanceToolStub());
        QVERIFY2(output.has(QLatin1String("result: 1")), qPrintable(output.all()));
        // One journal for two processes: the first two steps come from the installation, the undo
        // from the uninstallation, which shows that the operation was restored from the stored
        // record.
        QCOMPARE(journal(journalPath(base.path())),
                 QStringList({ QLatin1String("backup a"), QLatin1String("perform a"),
                               QLatin1String("undo a") }));
        // Follows from the record: the target disappears if its creation was recorded, and
        // otherwise it stays, though the component in it is gone.
        QCOMPARE(QFileInfo::exists(cleanTarget), !removeTargetDir);
        QVERIFY(QFileInfo(parent).isDir());
    }

    // A target the user may not create is tried again with administrator rights.
    void targetWithoutRights()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        // A folder that the test user can reach but, as the test expects, cannot create anything
        // in.
        const QString folder = TestSupport::makeSharedFolder(QLatin1String("locked"));
        const QString target = folder + QLatin1String("/target");
        // Starts the mode directly as another user, not through install(), so the arguments are
        // written out in the order the mode expects.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("installRun"),
                { target, QLatin1String("-"), QLatin1String("-"),
                  folder + QLatin1String("/journal"), QLatin1String("A|op:Probe:a") }, 120000);
        const QString output = QString::fromUtf8(child.standardOutput);
        QVERIFY2(child.finished && child.exitCode == 0,
                 qPrintable(output + QString::fromUtf8(child.standardError)));
        // Searches the raw output, so the newline is part of the text and makes sure the whole
        // value was matched.
        QVERIFY2(output.contains(QLatin1String("result: 0\n")), qPrintable(output));
        QVERIFY(output.contains(QString::fromLatin1("status: %1\n")
                                .arg(PackageManagerCore::Failure)));
        // Tried once more with the rights, the folder still cannot be made.
        QCOMPARE(output.count(QLatin1String("log: perform  operation: Mkdir")), 2);
        QVERIFY2(output.contains(QString::fromLatin1("log: \"created critical message box "
                "installationError: 'Error', Could not create folder %1: Unknown error.\"")
                .arg(target)), qPrintable(output));
        QVERIFY(!QFileInfo::exists(target));
        // No journal means that the run ended before the component's own operation was even backed
        // up.
        QVERIFY(!QFileInfo::exists(folder + QLatin1String("/journal")));
    }

    // Per row: how the program is started, the stored answers, the components, the final status,
    // the journal, the number of retry boxes, and the operations left in the record besides those
    // the run adds itself.
    void failedOperation_data()
    {
        QTest::addColumn<TestSupport::CopyApplication>("application");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("retryBoxes");
        QTest::addColumn<QStringList>("recorded");

        const auto widgets = TestSupport::CopyApplication::Widgets;
        // Ignore means that the run goes on after the failure and can still succeed.
        const QString ignore = retryBox + QLatin1Char('=') + button(QMessageBox::Ignore);
        // Mkdir without a path has nothing to work on. The box comes once, the run succeeds, and
        // the operation does not get into the record.
        QTest::newRow("invalid arguments ignored")
                << widgets << ignore << QStringList({ QLatin1String("A|op:Mkdir") })
                << int(PackageManagerCore::Success) << QStringList() << 1 << QStringList();
        // The dependency puts A before B. A's failure is ignored; when B starts, the answer
        // changes to Cancel and everything is rolled back in reverse order. The ignored operation
        // a is undone as well, since it may have done part of its work.
        QTest::newRow("failure ignored, undone by a later rollback")
                << widgets << ignore + QLatin1String(",B:") + retryBox + QLatin1Char('=')
                   + button(QMessageBox::Cancel)
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=-1"),
                                 QLatin1String("B;Dependencies=A|op:Probe:b:performFailures=-1") })
                << int(PackageManagerCore::Canceled)
                << QStringList({ QLatin1String("backup a"), QLatin1String("perform a"),
                                 QLatin1String("backup b"), QLatin1String("perform b"),
                                 QLatin1String("undo b"), QLatin1String("undo a") })
                << 2 << QStringList();
        // An operation whose failure was ignored stays in the record, so a later uninstallation
        // will undo it.
        QTest::newRow("failure ignored")
                << widgets << ignore
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=-1") })
                << int(PackageManagerCore::Success)
                << QStringList({ QLatin1String("backup a"), QLatin1String("perform a") })
                << 1 << QStringList({ QLatin1String("Probe|a") });
        // One failure and then success: perform runs twice, while the backup is made just once
        // before the first attempt.
        QTest::newRow("retried with success")
                << widgets << retryBox + QLatin1Char('=') + button(QMessageBox::Retry)
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=1") })
                << int(PackageManagerCore::Success)
                << QStringList({ QLatin1String("backup a"), QLatin1String("perform a"),
                                 QLatin1String("perform a") })
                << 1 << QStringList({ QLatin1String("Probe|a") });
        // The operation that failed is itself undone, not just those before it.
        QTest::newRow("canceled")
                << widgets << retryBox + QLatin1Char('=') + button(QMessageBox::Cancel)
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=-1") })
                << int(PackageManagerCore::Canceled)
                << QStringList({ QLatin1String("backup a"), QLatin1String("perform a"),
                                 QLatin1String("undo a") })
                << 1 << QStringList();
        // The first attempt and three automatic retries make four performs. The fourth box is then
        // handled as Abort, which leads to the one undo.
        const QStringList retriedFourTimes = { QLatin1String("backup a"),
                QLatin1String("perform a"), QLatin1String("perform a"), QLatin1String("perform a"),
                QLatin1String("perform a"), QLatin1String("undo a") };
        // No answer is stored, so the console run takes the default button of the box. Without the
        // limit on automatic answers it would retry for ever.
        QTest::newRow("console run: the default Retry")
                << TestSupport::CopyApplication::Console << "-"
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=-1") })
                << int(PackageManagerCore::Failure) << retriedFourTimes << 4 << QStringList();
        // Accepting boxes automatically leads to the same retries, and the same limit ends them.
        QTest::newRow("accepting automatically")
                << widgets << "autoaccept"
                << QStringList({ QLatin1String("A|op:Probe:a:performFailures=-1") })
                << int(PackageManagerCore::Failure) << retriedFourTimes << 4 << QStringList();
    }

    void failedOperation()
    {
        QFETCH(TestSupport::CopyApplication, application);
        QFETCH(QString, answers);
        QFETCH(QStringList, components);
        QFETCH(int, status);
        QFETCH(QStringList, steps);
        QFETCH(int, retryBoxes);
        QFETCH(QStringList, recorded);

        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        const RunOutput output = install(base.path(), application, target, QLatin1String("-"),
                                         answers, components);
        QVERIFY2(output.child.finished && output.child.exitCode == 0,
                 qPrintable(output.all() + QString::fromUtf8(output.child.standardError)));
        const bool success = status == PackageManagerCore::Success;
        QVERIFY2(output.has(QString::fromLatin1("result: %1").arg(success)),
                 qPrintable(output.all()));
        QVERIFY(output.has(QString::fromLatin1("status: %1").arg(status)));
        QVERIFY(output.has(QLatin1String("finished: 1")));
        QCOMPARE(journal(journalPath(base.path())), steps);
        // The text is cut off after the bracket, so boxes for different operations are counted
        // together.
        QCOMPARE(output.count(QLatin1String("message box installationErrorWithRetry: 'Installer "
                                            "Error', Error during installation process (")),
                 retryBoxes);
        // A run given up as a failure shows a closing error box; a run canceled by the user does
        // not, as the user already knows.
        QCOMPARE(output.count(QLatin1String("message box installationError: 'Error'")),
                 status == PackageManagerCore::Failure ? 1 : 0);
        // The note in the log belongs to the fourth box: three answers were given automatically
        // and this one is turned into Abort.
        QCOMPARE(output.has(QLatin1String("log: installationErrorWithRetry was answered "
                "automatically 3 times: going on as if Abort was chosen.")), retryBoxes == 4);
        QCOMPARE(output.has(QLatin1String("detail: \\nInstallation finished!")), success);
        QCOMPARE(output.has(QLatin1String("detail: \\nInstallation aborted!")), !success);
        // The maintenance tool is written at the end of a run that succeeded; a run that was
        // rolled back has none.
        QCOMPARE(QFileInfo::exists(target + QLatin1Char('/') + toolName), success);

        // The progress operations and the creation of the target folder come from the run itself.
        // They are left out, so that the column names just what the components contributed.
        QStringList recordedProbes;
        for (const QString &operation : output.starting(QLatin1String("record: "))) {
            if (!operation.startsWith(QLatin1String("MinimumProgress"))
                    && operation != QLatin1String("Mkdir|") + target) {
                recordedProbes.append(operation);
            }
        }
        QCOMPARE(recordedProbes, recorded);
    }

    // Both rows install the same component; the second also has an archive to fetch, which takes
    // its share of the progress.
    void progressShares_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("nothing to download") << false;
        QTest::newRow("one archive downloaded") << true;
    }

    void progressShares()
    {
        QFETCH(bool, download);
        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        const QString repository = base.filePath(QLatin1String("repository"));
        QVERIFY(TestSupport::writeFile(base.filePath(QLatin1String("source/file.txt")), "data"));
        // create7z() returns an error text, so an empty string means success, and a failure shows
        // its reason in the comparison.
        QCOMPARE(ArchiveFixtures::create7z(repository + QLatin1String("/A/1.0data.7z"),
                                           { QLatin1String("file.txt") },
                                           base.filePath(QLatin1String("source"))), QString());
        // The version matters because it is the first part of the archive's file name, 1.0data.7z.
        QString component = QLatin1String("A;Version=1.0|op:Probe:a");
        if (download)
            component += QLatin1String("|archive:") + repository;

        const RunOutput output = install(base.path(), TestSupport::CopyApplication::Console,
                                         target, QLatin1String("-"), QLatin1String("-"),
                                         { component });
        QVERIFY2(output.has(QLatin1String("result: 1")), qPrintable(output.all()));
        QVERIFY(output.has(QLatin1String("progress: 100")));
        // Nothing may be shown after the closing text.
        QCOMPARE(output.starting(QLatin1String("detail: ")).last(),
                 QLatin1String("\\nInstallation finished!"));
        QCOMPARE(output.has(QLatin1String("detail: \\nDownloading packages...")), download);
        // The reserved and the preparation point come first; the download takes a third of
        // what is left.
        const int before = percentAt(output, QLatin1String("\\nInstalling component A"));
        if (download)
            QVERIFY2(before >= 33 && before <= 35, qPrintable(output.all()));
        else
            QVERIFY2(before >= 0 && before <= 2, qPrintable(output.all()));
        // The file comes from the extracted archive, so it also proves that the downloaded data
        // was installed. The archive exists in both rows but is requested in one.
        QCOMPARE(QFileInfo::exists(target + QLatin1String("/file.txt")), download);
    }

    void localRepository_data()
    {
        QTest::addColumn<bool>("created");
        QTest::newRow("created") << true;
        QTest::newRow("failed, the run goes on") << false;
    }

    void localRepository()
    {
        QFETCH(bool, created);
        QTemporaryDir base;
        const QString target = base.filePath(QLatin1String("target"));
        // The first answer item decides whether the meta data contains an Updates.xml; the second
        // closes the error box that the row without it brings up.
        const RunOutput output = install(base.path(), TestSupport::CopyApplication::Widgets,
                target, QLatin1String("-"),
                QLatin1String(created ? "localrepository" : "localrepository:noupdates")
                + QLatin1String(",installationError=") + button(QMessageBox::Ok),
                { QLatin1String("A|op:Probe:a") });
        // Expected in both rows: a local repository that cannot be created is reported but does
        // not fail the installation.
        QVERIFY2(output.has(QLatin1String("result: 1")), qPrintable(output.all()));
        QVERIFY(output.has(QLatin1String("detail: Creating local repository")));
        // The record names the installer as the source and the folder in the target as the
        // destination; a failed creation leaves no entry.
        QCOMPARE(output.has(QLatin1String("record: CreateLocalRepository|")
                            + base.filePath(QLatin1String("installer/installer")) + QLatin1Char('|')
                            + target + QLatin1String("/repository")), created);
        QCOMPARE(output.count(QLatin1String("message box installationError: 'Error', Could not "
                                            "open file: ")), created ? 0 : 1);
        QCOMPARE(QFileInfo::exists(target + QLatin1String("/repository/Updates.xml")), created);
        // The maintenance tool's settings name the local repository as its default.
        Repository::registerMetaType();
        const QSettings settings(target + QLatin1Char('/') + toolName + QLatin1String(".ini"),
                                 QSettings::IniFormat);
        QStringList enabled;
        const QVariantList repositories = settings.value(QLatin1String("DefaultRepositories"))
                .toList();
        for (const QVariant &repository : repositories) {
            // Repositories that are present but disabled are not counted, so the failed row
            // expects an empty list, not a missing setting.
            if (repository.value<Repository>().isEnabled())
                enabled.append(repository.value<Repository>().url().toLocalFile());
        }
        // The stored address ends in a slash, which stays when it is turned into a local path.
        QCOMPARE(enabled, created ? QStringList(target + QLatin1String("/repository/"))
                                  : QStringList());
    }

    void processesToStop_data()
    {
        QTest::addColumn<TestSupport::CopyApplication>("application");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("boxes");
        const QString box = QLatin1String("stopProcessesForUpdates=");
        QTest::newRow("ignored") << TestSupport::CopyApplication::Widgets
                                 << box + button(QMessageBox::Ignore)
                                 << int(PackageManagerCore::Success) << 1;
        QTest::newRow("canceled") << TestSupport::CopyApplication::Widgets
                                  << box + button(QMessageBox::Cancel)
                                  << int(PackageManagerCore::Canceled) << 1;
        // As with failed operations, the default Retry is taken three times and the fourth box
        // ends the matter. Here that counts as Cancel, so the status is Canceled and not Failure.
        QTest::newRow("console run: the default Retry") << TestSupport::CopyApplication::Console
                                                        << "-" << int(PackageManagerCore::Canceled)
                                                        << 4;
    }

    void processesToStop()
    {
        QFETCH(TestSupport::CopyApplication, application);
        QFETCH(QString, answers);
        QFETCH(int, status);
        QFETCH(int, boxes);

        QTemporaryDir base;
        // A random part in the name keeps other processes, also those of a second test run, from
        // matching the request.
        const QString name = QLatin1String("pakwright-stop-")
                + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString program = base.filePath(name);
        // A copy of sleep under the new name gives a real process to find. Its 60 seconds have to
        // outlast the run, or the later boxes would not appear.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QLatin1String("sleep")), program));
        // The copy must be executable to be started.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QProcess sleeper;
        sleeper.start(program, { QLatin1String("60") });
        QVERIFY(sleeper.waitForStarted());
        // Declared after the process object, so it runs before that is destroyed, and also when a
        // check below returns early. The run itself does not end the process.
        const auto stopSleeper = qScopeGuard([&sleeper] {
            sleeper.kill();
            sleeper.waitForFinished();
        });

        const RunOutput output = install(base.path(), application,
                                         base.filePath(QLatin1String("target")), QLatin1String("-"),
                                         answers, { QLatin1String("A|stop:") + name
                                                    + QLatin1String("|op:Probe:a") });
        QVERIFY2(output.has(QString::fromLatin1("status: %1").arg(status)),
                 qPrintable(output.all()));
        QCOMPARE(output.count(QString::fromLatin1("message box stopProcessesForUpdates: 'Stop "
                "Processes', These processes should be stopped to continue:\\n\\n%1").arg(name)),
                 boxes);
        const bool success = status == PackageManagerCore::Success;
        // The question comes before the component's operations: after Cancel the journal is empty,
        // after Ignore the operation runs although the process is still there.
        QCOMPARE(journal(journalPath(base.path())), success
                 ? QStringList({ QLatin1String("backup a"), QLatin1String("perform a") })
                 : QStringList());
        QCOMPARE(output.count(QLatin1String("create Error-Exception: \"Installation canceled by "
                                            "user\"")), success ? 0 : 1);
        // Neither row ends with an error box; a cancellation is the user's choice.
        QCOMPARE(output.count(QLatin1String("message box installationError:")), 0);
        QCOMPARE(output.has(QLatin1String("log: stopProcessesForUpdates was answered "
                "automatically 3 times: going on as if Cancel was chosen.")), boxes == 4);
    }

    // A hard restart is asked for when the value is exactly "true" and there was at least one
    // operation to perform. The automatic progress operation is enough for that, no operation at
    // all is not.
    void componentRecord_data()
    {
        QTest::addColumn<QString>("essential");
        QTest::addColumn<bool>("withOperation");
        QTest::addColumn<bool>("autoCreate");
        QTest::addColumn<bool>("hardRestart");
        QTest::newRow("essential with an operation") << "true" << true << true << true;
        QTest::newRow("essential with the automatic progress only") << "true" << false << true
                                                                    << true;
        QTest::newRow("essential without operations") << "true" << false << false << false;
        QTest::newRow("not essential") << "false" << true << true << false;
        QTest::newRow("essential only when exactly true") << "True" << true << true << false;
    }

    // What installing one component leaves: the restart flag, the record and the package file.
    void componentRecord()
    {
        QFETCH(QString, essential);
        QFETCH(bool, withOperation);
        QFETCH(bool, autoCreate);
        QFETCH(bool, hardRestart);

        TargetedCore targeted(InstallerMarker);
        QVERIFY2(targeted.isValid(), qPrintable(targeted.errorString()));
        PackageManagerCore *const core = targeted.core();
        PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core);
        // Fields are separated by ";", so a value may contain commas, as the dependencies
        // "X,Y-1.0" do.
        Component *const component = addComponents(core, { QLatin1String("E;DisplayName=Title E;"
                "Version=2.1;Description=About E;UncompressedSize=1234;Dependencies=X,Y-1.0;"
                "inheritVersionFrom=X;Essential=") + essential }).value(QLatin1String("E"));
        component->setAutoCreateOperations(autoCreate);
        const QString journalFile = targeted.target() + QLatin1String("/journal");
        if (withOperation)
            component->addOperation(RunFixtures::probe(QLatin1String("e"), QLatin1String("E"),
                                                       journalFile));
        // Two requests, to see that they end up joined in a single recorded operation.
        component->addStopProcessForUpdateRequest(QLatin1String("first"));
        component->addStopProcessForUpdateRequest(QLatin1String("second"));
        // installComponent() is called here without a whole run around it, so the test itself has
        // to say where the package list is written.
        d->m_updaterApplication.packagesInfo()->setFileName(d->componentsXmlPath());

        TestSupport::LogCapture log;
        QSignalSpy details(ProgressCoordinator::instance(),
                           &ProgressCoordinator::detailTextChanged);
        d->installComponent(component, 1.0, false);
        // The flag is already set when this one component is done, not at the end of a run.
        QCOMPARE(core->needsHardRestart(), hardRestart);
        QVERIFY(component->isInstalled());

        const QList<WexUpdater::UpdateOperation *> &session =
                d->m_performedOperationsCurrentSession;
        QStringList recorded;
        for (const WexUpdater::UpdateOperation *operation : session)
            recorded.append(describe(operation));
        // The order counts: the operation added by hand, then the automatic one, then the stop
        // requests. The last is there in each row, even when the component has no operations.
        QStringList expected;
        if (withOperation)
            expected.append(QLatin1String("Probe|e"));
        if (autoCreate)
            expected.append(QLatin1String("MinimumProgress"));
        expected.append(QLatin1String("FakeStopProcessForUpdate|first,second"));
        QCOMPARE(recorded, expected);
        // Shows which component the entry belongs to.
        QCOMPARE(session.last()->value(QLatin1String("component")).toString(), QLatin1String("E"));
        // The entry is put into the record without being performed, so no log line mentions it.
        QVERIFY(!log.containsPart(QLatin1String("operation: FakeStopProcessForUpdate")));
        const bool labelled = std::any_of(details.cbegin(), details.cend(),
                [](const QList<QVariant> &arguments) {
                    return arguments.at(0).toString()
                            == QLatin1String("\nInstalling component Title E");
                });
        // The text uses the display name, not "E". A component with nothing but the automatic
        // progress operation does not announce itself.
        QCOMPARE(labelled, withOperation);

        const QByteArray packages = TestSupport::readFile(d->componentsXmlPath());
        // Each element is compared as literal text, so a change in how an attribute or a list is
        // written is noticed too.
        for (const QByteArray &element : { QByteArray("<Name>E</Name>"),
                                           QByteArray("<Title>Title E</Title>"),
                                           QByteArray("<Description>About E</Description>"),
                                           QByteArray("<Version inheritVersionFrom=\"X\">2.1"
                                                      "</Version>"),
                                           QByteArray("<Size>1234</Size>"),
                                           QByteArray("<Dependencies>X,Y-1.0</Dependencies>") }) {
            QVERIFY2(packages.contains(element), packages.constData());
        }
    }

    // An operation that could not be created ends the component's installation as canceled.
    void failedOperationCreationCancels()
    {
        TargetedCore targeted(InstallerMarker);
        QVERIFY2(targeted.isValid(), qPrintable(targeted.errorString()));
        PackageManagerCore *const core = targeted.core();
        PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core);
        Component *const component = addComponents(core, { QLatin1String("A") })
                .value(QLatin1String("A"));
        // Creating the unknown operation brings up a box, which has to be answered before the call
        // below.
        core->setMessageBoxAutomaticAnswer(QLatin1String("OperationDoesNotExistError"),
                                           QMessageBox::Abort);
        TestSupport::LogCapture quiet;
        // The component remembers this failure, and installComponent() acts on it later.
        QVERIFY(!component->createOperation(QLatin1String("NoSuchOperation")));
        // Sets the state of a run in progress, so the change to Canceled can be seen.
        d->setStatus(PackageManagerCore::Running);

        QCOMPARE(TestSupport::errorOf([d, component] {
                     d->installComponent(component, 1.0, false);
                 }), QLatin1String("Installation canceled by user"));
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        // The installation stops before anything is recorded, so there is nothing to roll back.
        QVERIFY(d->m_performedOperationsCurrentSession.isEmpty());
        QVERIFY(!component->isInstalled());
    }

    void downloadNeededArchives_data()
    {
        // The checksum column is "none" for no checking, "right" or "wrong"; published says
        // whether the archive exists at all. The error is compared by its beginning, and "<no
        // error>" stands for a call that does not throw.
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<bool>("published");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        const int running = PackageManagerCore::Running;
        QTest::newRow("downloaded") << "none" << true << 1 << "<no error>" << running;
        QTest::newRow("checked") << "right" << true << 1 << "<no error>" << running;
        QTest::newRow("download failure, canceled") << "none" << false << 0
                << "Installation canceled by user" << int(PackageManagerCore::Canceled);
        // Unlike the missing archive, this case throws the hash error and leaves the status at
        // Running. The expected text stops before the address, which differs in each run.
        QTest::newRow("checksum mismatch, canceled") << "wrong" << true << 0
                << "Could not fetch archives: Could not verify Hash\nError while loading "
                << running;
    }

    void downloadNeededArchives()
    {
        QFETCH(QString, checksum);
        QFETCH(bool, published);
        QFETCH(int, downloads);
        QFETCH(QString, error);
        QFETCH(int, status);

        TargetedCore targeted(InstallerMarker);
        QVERIFY2(targeted.isValid(), qPrintable(targeted.errorString()));
        PackageManagerCore *const core = targeted.core();
        QTemporaryDir base;
        const QString repository = base.filePath(QLatin1String("repository"));
        const QString archive = repository + QLatin1String("/A/1.0data.7z");
        QVERIFY(TestSupport::writeFile(base.filePath(QLatin1String("source/file.txt")), "data"));
        // Made in any case, so that the checksum file and the archive have a place; without an
        // archive the folder stays empty.
        QVERIFY(QDir().mkpath(repository + QLatin1String("/A")));
        if (published) {
            QCOMPARE(ArchiveFixtures::create7z(archive, { QLatin1String("file.txt") },
                                               base.filePath(QLatin1String("source"))), QString());
        }
        // With "none" there is no checksum file, and checking is not turned on. The value is
        // calculated from the finished archive, so this block has to follow its creation. A SHA-1
        // value in hexadecimal has 40 characters, a length the wrong one keeps.
        if (checksum != QLatin1String("none")) {
            const QByteArray sha1 = checksum == QLatin1String("right")
                    ? QCryptographicHash::hash(TestSupport::readFile(archive),
                                               QCryptographicHash::Sha1).toHex()
                    : QByteArray(40, '0');
            QVERIFY(TestSupport::writeFile(archive + QLatin1String(".sha1"), sha1));
            core->setTestChecksum(true);
        }
        Component *const component = addComponents(core, { QLatin1String("A;checked;Version=1.0") })
                .value(QLatin1String("A"));
        component->setRepositoryUrl(QUrl::fromLocalFile(repository));
        // Where the metadata job unpacked the component's meta archive.
        QVERIFY(QDir().mkpath(base.filePath(QLatin1String("downloads/A"))));
        component->setLocalTempPath(base.filePath(QLatin1String("downloads")));
        component->addDownloadableArchive(QLatin1String("data.7z"));
        // Has to come before the download, which works on the components chosen for installation.
        QVERIFY(core->calculateComponentsToInstall());
        // Two kinds of failure, two boxes: both get an answer, so no row waits for input.
        core->setMessageBoxAutomaticAnswer(QLatin1String("archiveDownloadError"),
                                           QMessageBox::Cancel);
        core->setMessageBoxAutomaticAnswer(QLatin1String("DownloadError"), QMessageBox::Cancel);
        PackageManagerCorePrivate::get(core)->setStatus(PackageManagerCore::Running);
        QSignalSpy statuses(ProgressCoordinator::instance(),
                            &ProgressCoordinator::downloadStatusChanged);

        TestSupport::LogCapture log;
        // If the call throws, the assignment never happens and the 0 remains, which is what the
        // failing rows expect.
        int downloaded = 0;
        QVERIFY2(TestSupport::errorOf([core, &downloaded] {
                     downloaded = core->downloadNeededArchives(0.5);
                 }).startsWith(error), qPrintable(log.texts().join(QLatin1Char('\n'))));
        QCOMPARE(downloaded, downloads);
        QCOMPARE(core->status(), status);
        // The archive must be found under the name by which operations refer to it, component
        // folder and version included, and not just somewhere on disk.
        if (downloads == 1)
            QVERIFY(QFileInfo::exists(QLatin1String("installer://A/1.0data.7z")));
        // The closing status text may appear only after success. The check for an empty list
        // protects last().
        QCOMPARE(!statuses.isEmpty()
                 && statuses.last().at(0).toString() == QLatin1String("All downloads finished."),
                 downloads == 1);
    }

    // The second row fails on purpose in the operation that follows the extraction, so files are
    // already in the target when the rollback starts.
    void fromARepositoryWithChecksums_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("installed") << false;
        QTest::newRow("failing after the extraction") << true;
    }

    // Metadata, archive and checksum come from nginx; a failure after the extraction leaves
    // nothing behind.
    void fromARepositoryWithChecksums()
    {
        QFETCH(bool, failing);
        QTemporaryDir base;
        const QString site = base.filePath(QLatin1String("site"));
        const QString repository = site + QLatin1String("/www/repository");
        QByteArray more = "<ReleaseDate>2020-01-01</ReleaseDate>"
                          "<DownloadableArchives>data.7z</DownloadableArchives>";
        QMap<QString, QByteArray> metaFiles;
        if (failing) {
            // The script calls the default createOperations() first, which adds the extraction,
            // and then adds /bin/false. That program does nothing but report failure.
            more += "<Script>script.qs</Script>";
            metaFiles.insert(QLatin1String("script.qs"),
                    "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n"
                    "    component.addOperation(\"Execute\", \"/bin/false\");\n"
                    "}\n");
        }
        // The repository states that checksums are in use. The archive is added below, after its
        // folder and metadata have been written.
        QCOMPARE(RepositoryFixtures::writeRepository(repository,
                         { { QLatin1String("A"), QLatin1String("1.0"), more, metaFiles } },
                         "<ApplicationName>{AnyApplication}</ApplicationName>"
                         "<ApplicationVersion>1.0.0</ApplicationVersion>"
                         "<Checksum>true</Checksum>"), QString());
        const QString archive = repository + QLatin1String("/A/1.0data.7z");
        QVERIFY(TestSupport::writeFile(base.filePath(QLatin1String("source/file.txt")), "data"));
        QCOMPARE(ArchiveFixtures::create7z(archive, { QLatin1String("file.txt") },
                                           base.filePath(QLatin1String("source"))), QString());
        // Calculated from the archive just written; anything that changes the archive has to
        // happen before this.
        QVERIFY(TestSupport::writeFile(archive + QLatin1String(".sha1"),
                QCryptographicHash::hash(TestSupport::readFile(archive),
                                         QCryptographicHash::Sha1).toHex()));
        // The server offers the www folder of the site, so /repository leads to the folder written
        // above. It runs until the test function ends.
        NetFixtures::NginxServer nginx(site);
        QVERIFY2(NetFixtures::startStaticSite(&nginx), qPrintable(nginx.errorString()));

        const QString target = base.filePath(QLatin1String("target"));
        // Neither this call nor the mode stores any answers. In the failing row the console run
        // therefore goes through the default retries until they count as Abort.
        const RunOutput output = run(base.filePath(QLatin1String("installer/installer")),
                TestSupport::CopyApplication::Console, QLatin1String("remoteInstallRun"),
                { target, nginx.url(QLatin1String("/repository")) },
                BinaryFixtures::dataBlock({}, {}, InstallerMarker, AppendedDataCookie));
        QVERIFY2(output.has(QLatin1String("fetched: 1")), qPrintable(output.all()));
        QVERIFY2(output.has(QString::fromLatin1("result: %1").arg(!failing)),
                 qPrintable(output.all()));
        // The server's own log proves that both files were really requested and delivered.
        const QByteArray requests = nginx.accessLog();
        QVERIFY2(requests.contains("\"GET /repository/A/1.0data.7z.sha1 HTTP/1.1\" 200")
                 && requests.contains("\"GET /repository/A/1.0data.7z HTTP/1.1\" 200"),
                 requests.constData());
        if (failing) {
            QVERIFY(output.has(QString::fromLatin1("status: %1").arg(PackageManagerCore::Failure)));
            // At least one line is required, not an exact number.
            QVERIFY(output.count(QLatin1String("log: undo A operation: Execute")) >= 1);
            QVERIFY(output.has(QLatin1String("log: undo A operation: Extract")));
            // The target folder was created by this run, so it has to be gone as well; if it is
            // not, the message lists what is left in it.
            QVERIFY2(!QFileInfo::exists(target), qPrintable(QDir(target).entryList().join(' ')));
        } else {
            QCOMPARE(TestSupport::readFile(target + QLatin1String("/file.txt")),
                     QByteArray("data"));
            QVERIFY(QFileInfo::exists(target + QLatin1Char('/') + toolName));
            QVERIFY(TestSupport::readFile(target + QLatin1String("/components.xml"))
                    .contains("<Name>A</Name>"));
        }
    }
};

PAKWRIGHT_TEST_MAIN(tst_InstallRun)

#include "tst_installrun.moc"

/*
 * Takes the wizard's last page through its outcomes and the ways to leave it: finishing,
 * restarting and canceling. Most tests build a wizard in this process, set the core's status by
 * hand and only then show the finished page, whose contents depend on that status. The configured
 * program is a script that appends to started.txt, so that file tells whether the program ran and
 * how often. One test instead writes a complete maintenance tool and runs it as a child process,
 * because there the exit code counts as well.
 */
#include "packagemanagergui.h"

#include "binarycontent.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "tabcontroller.h"

#include "authorizationfixtures.h"
#include "enginefixtures.h"
#include "installerfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"
#include "wizardfixtures.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace Pakwright;

namespace {

// The program writes where it was started from and each argument, one a line, into the file
// its first argument names.
const QByteArray RunProgramConfig =
    "<RunProgram>@TargetDir@/run.sh</RunProgram>"
    "<RunProgramArguments><Argument>@TargetDir@/started.txt</Argument>"
    "<Argument>two words</Argument></RunProgramArguments>";

// The script appends instead of overwriting, so a second start would leave six lines where
// oneStart() expects three. Quoting "$@" keeps "two words" on one line, which shows that the
// argument was not split.
bool writeRunProgram(const QString &target)
{
    return AuthorizationFixtures::writeScript(target + QLatin1String("/run.sh"),
                                              "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; "
                                              "done >> \"$1\"");
}

// For the target /tmp/t this is "/tmp/t/run.sh", "/tmp/t/started.txt" and "two words", each ended
// by a newline. The first line is the script's $0, so it also checks that the program was started
// by its full path.
QByteArray oneStart(const QString &target)
{
    return QString::fromLatin1("%1/run.sh\n%1/started.txt\ntwo words\n").arg(target).toUtf8();
}

// Sets the status through the core's private class, so a test can reach any outcome without
// running an installation.
void setStatus(PackageManagerCore *core, int status)
{
    PackageManagerCorePrivate::get(core)->setStatus(status);
}

} // namespace

class tst_FinishedPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsTheOutcome_data();
    void reportsTheOutcome();
    void finishStartsTheProgramOnce_data();
    void finishStartsTheProgramOnce();
    void logsAProgramThatDoesNotStart();
    void maintenanceFinishClosesWithoutCanceling();
    void packageManagerRunFinishesWithSuccess_data();
    void packageManagerRunFinishesWithSuccess();
    void restartRunsTheWizardAgain();
    void cancelAfterRestartStartsNoProgram();
    void hardRestartClosesTheWizard();
};

void tst_FinishedPage::reportsTheOutcome_data()
{
    // The program is offered only when the run succeeded, a program is configured and the tool is
    // not the uninstaller. Cancel stays visible for the package manager and the updater, where it
    // takes over the role of Finish.
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("runProgram");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("offersToRun");
    QTest::addColumn<bool>("cancelShown");

    QTest::newRow("installer, success, program") << InstallerMarker
        << int(PackageManagerCore::Success) << true << true << true << false;
    QTest::newRow("installer, success, no program") << InstallerMarker
        << int(PackageManagerCore::Success) << false << true << false << false;
    QTest::newRow("installer, failure") << InstallerMarker
        << int(PackageManagerCore::Failure) << true << false << false << false;
    QTest::newRow("installer, canceled") << InstallerMarker
        << int(PackageManagerCore::Canceled) << true << false << false << false;
    QTest::newRow("uninstaller, success, program") << MaintenanceToolMarker
        << int(PackageManagerCore::Success) << true << true << false << false;
    QTest::newRow("package manager, success, program") << PackageManagerMarker
        << int(PackageManagerCore::Success) << true << true << true << true;
    QTest::newRow("updater, failure") << UpdaterMarker
        << int(PackageManagerCore::Failure) << true << false << false << true;
}

void tst_FinishedPage::reportsTheOutcome()
{
    QFETCH(qint64, marker);
    QFETCH(int, status);
    QFETCH(bool, runProgram);
    QFETCH(bool, succeeded);
    QFETCH(bool, offersToRun);
    QFETCH(bool, cancelShown);

    // Without the run program elements the wizard has nothing to offer, even after a success.
    WizardFixtures::Wizard wizard(marker, runProgram ? RunProgramConfig : QByteArray());
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    // This text must appear only after a success; the failed and canceled rows expect the general
    // hint about Finish instead.
    wizard.core()->setValue(QStringLiteral("FinishedText"), QStringLiteral("All done."));
    setStatus(wizard.core(), status);
    wizard.showPage(PackageManagerCore::InstallationFinished);

    QWizardPage *page = wizard.gui()->currentPage();
    // The title is marked-up text, so the angle brackets anchor the match to the whole text
    // between two tags.
    QVERIFY2(page->title().contains(succeeded ? QLatin1String(">Completing the Product Wizard<")
                                              : QLatin1String(">The Product Wizard failed.<")),
             qPrintable(page->title()));
    QCOMPARE(wizard.find<QLabel>("MessageLabel")->text(),
             succeeded ? QStringLiteral("All done.")
                       : QStringLiteral("Click Finish to exit the Product Wizard."));

    auto *runIt = wizard.find<QCheckBox>("RunItCheckBox");
    QCOMPARE(runIt->isVisible(), offersToRun);
    // A box that is hidden must be unchecked too, so that no program is chosen to run without the
    // user having been offered it.
    QCOMPARE(runIt->isChecked(), offersToRun);
    if (offersToRun)
        QCOMPARE(runIt->text(), QStringLiteral("Run Product now."));
    QCOMPARE(wizard.button(QWizard::CancelButton)->isVisible(), cancelShown);
}

void tst_FinishedPage::finishStartsTheProgramOnce_data()
{
    QTest::addColumn<bool>("leftChecked");
    QTest::newRow("left checked") << true;
    QTest::newRow("unchecked") << false;
}

void tst_FinishedPage::finishStartsTheProgramOnce()
{
    QFETCH(bool, leftChecked);

    WizardFixtures::Wizard wizard(InstallerMarker, RunProgramConfig);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    QVERIFY(writeRunProgram(wizard.target()));
    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);
    // The box starts out checked after a success, so one click clears it.
    if (!leftChecked)
        wizard.find<QCheckBox>("RunItCheckBox")->click();

    // The capture has to be in place before the click, or the "starting" message would be missed.
    TestSupport::LogCapture log;
    wizard.button(QWizard::FinishButton)->click();
    QVERIFY(!wizard.gui()->isVisible());

    const QString started = wizard.target() + QLatin1String("/started.txt");
    if (leftChecked) {
        // The script runs in its own process and may write its lines after the click has returned,
        // so the file is polled.
        QTRY_COMPARE(TestSupport::readFile(started), oneStart(wizard.target()));
        QVERIFY(log.containsPart(QStringLiteral("starting")));
    }
    // Time for a second start to show.
    QTest::qWait(300);
    // In the unchecked case the script never creates the file, which reads as empty. In the other
    // case the content must still be that of exactly one start.
    QCOMPARE(TestSupport::readFile(started), leftChecked ? oneStart(wizard.target()) : QByteArray());
}

void tst_FinishedPage::logsAProgramThatDoesNotStart()
{
    // No script is written in this test, so the configured path does not exist and the start has
    // to fail.
    WizardFixtures::Wizard wizard(InstallerMarker, RunProgramConfig);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);

    TestSupport::LogCapture log;
    wizard.button(QWizard::FinishButton)->click();
    const QString warning = QStringLiteral("Could not start %1/run.sh").arg(wizard.target());
    // There is no waiting here: the warning must already be logged when the click returns.
    QVERIFY2(log.contains(warning), qPrintable(log.texts().join(QLatin1Char('\n'))));
}

void tst_FinishedPage::maintenanceFinishClosesWithoutCanceling()
{
    WizardFixtures::Wizard wizard(PackageManagerMarker, RunProgramConfig);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    QVERIFY(writeRunProgram(wizard.target()));
    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);

    QAbstractButton *cancel = wizard.button(QWizard::CancelButton);
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->isEnabled());
    // On this page the Cancel button poses as Finish, with the same text, and the commit button
    // becomes Restart. The test therefore clicks Cancel to finish.
    QCOMPARE(cancel->text(), wizard.gui()->defaultButtonText(QWizard::FinishButton));
    QCOMPARE(wizard.button(QWizard::CommitButton)->text(), QStringLiteral("Restart"));

    QSignalSpy wizardFinish(wizard.gui(), SIGNAL(finishButtonClicked()));
    QSignalSpy coreFinish(wizard.core(), SIGNAL(finishButtonClicked()));
    cancel->click();
    QVERIFY(!wizard.gui()->isVisible());
    // The dialog closes as rejected because it is still the Cancel button that closes it. The core
    // must not take that for a cancellation, so its status stays Success, and both finish signals
    // are sent once, as for a real Finish.
    QCOMPARE(wizard.gui()->result(), int(QDialog::Rejected));
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Success));
    QCOMPARE(wizardFinish.count(), 1);
    QCOMPARE(coreFinish.count(), 1);
    QTRY_COMPARE(TestSupport::readFile(wizard.target() + QLatin1String("/started.txt")),
                 oneStart(wizard.target()));
}

void tst_FinishedPage::packageManagerRunFinishesWithSuccess_data()
{
    QTest::addColumn<bool>("blockDataFile");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("written") << false << 0;
    // The tool is written as the wizard ends: a failed write is the run's outcome too.
    QTest::newRow("data file not writable") << true << 1;
}

void tst_FinishedPage::packageManagerRunFinishesWithSuccess()
{
    QFETCH(bool, blockDataFile);
    QFETCH(int, exitCode);
    // Each row gets its own folder, so the tool and started.txt of one row cannot affect the
    // other.
    const QString folder = QDir::tempPath() + (blockDataFile ? QLatin1String("/manage-blocked")
                                                             : QLatin1String("/manage"));
    const QString target = folder + QLatin1String("/target");
    const QString repository = folder + QLatin1String("/repository");
    QCOMPARE(RepositoryFixtures::writeRepository(repository,
                 RepositoryFixtures::packages({ "A 1.0 2016-06-01", "B 1.0 2016-06-01" }),
                 RepositoryFixtures::ForAnyApplication),
             QString());
    // A is recorded as installed while the repository offers A and B, which leaves B as the
    // component to add.
    QCOMPARE(InstallerFixtures::writeInstalledPackages(target, { { QStringLiteral("A"),
                                                                  QStringLiteral("1.0") } }),
             QString());
    QVERIFY(writeRunProgram(target));
    InstallerFixtures::Image image;
    image.config = InstallerFixtures::basicConfig(target, RunProgramConfig
            + RepositoryFixtures::repositoriesConfig({ QUrl::fromLocalFile(repository).toString() }));
    image.operations = { EngineFixtures::operationBlob(QStringLiteral("Mkdir"),
                                                       QStringLiteral("A")) };
    const QString tool = target + QLatin1String("/maintenancetool");
    QCOMPARE(InstallerFixtures::writeMaintenanceTool(tool, image), QString());
    if (blockDataFile) {
        // Puts a folder with a file in it where the new data file would be written, so that the
        // write fails.
        QVERIFY(TestSupport::writeFile(BinaryContent::dataFilePath(tool)
                                       + QLatin1String(".new/held"), "held"));
    }

    // Adds B, which brings no archives, and closes the finished page in its Finish role.
    const QString script = folder + QLatin1String("/control.qs");
    // Each entry pairs a page with the script to run on it. The automatic answer to 'WriteError'
    // matters in the blocked row, where nobody is there to close the message box; it has no effect
    // when the write succeeds.
    QVERIFY(TestSupport::writeFile(script, WizardFixtures::controlScript({
        { "IntroductionPage",
          QByteArray("installer.setMessageBoxAutomaticAnswer('WriteError', QMessageBox.Ok);\n")
              + WizardFixtures::PressNext },
        { "ComponentSelectionPage",
          QByteArray("ComponentSelectionPage.selectComponent('B');\n")
              + WizardFixtures::PressNext },
        { "ReadyForInstallationPage", "gui.clickButton(buttons.CommitButton);" },
        { "FinishedPage", "gui.clickButton(buttons.FinishButton);" } })));

    // The child has no display to rely on, so it uses Qt's offscreen platform.
    const TestSupport::ChildResult result = TestSupport::runProgram(tool,
            { QLatin1String("--manage-packages"), QLatin1String("--script"), script },
            { QLatin1String("QT_QPA_PLATFORM=offscreen") }, 60000);
    // The exit code means something only if the child ended by itself, so this is checked first.
    QVERIFY2(result.finished, result.standardError.constData());
    QVERIFY2(result.exitCode == exitCode, result.standardError.constData());
    // The program is expected in both rows: a failed write changes the exit code to 1 but does not
    // keep the program from starting.
    QTRY_COMPARE(TestSupport::readFile(target + QLatin1String("/started.txt")), oneStart(target));
}

void tst_FinishedPage::restartRunsTheWizardAgain()
{
    WizardFixtures::Wizard wizard(PackageManagerMarker, RunProgramConfig);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    QVERIFY(writeRunProgram(wizard.target()));
    wizard.startController();
    PackageManagerGui *gui = wizard.gui();
    QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));

    // A failed first run.
    setStatus(wizard.core(), PackageManagerCore::Failure);
    wizard.showPage(PackageManagerCore::InstallationFinished);
    QVERIFY(gui->currentPage()->title().contains(QLatin1String(">The Product Wizard failed.<")));
    // Emitting the signal by hand runs whatever is connected to it without closing the window.
    // After a finished run it must not turn Failure into Canceled.
    emit gui->rejected();
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Failure));

    // The restart leads to the wizard's start page, so that is set before the click.
    gui->setStartId(PackageManagerCore::Introduction);
    wizard.button(QWizard::CommitButton)->click();
    // The page may change only after the click has returned, so the id is polled. By then the
    // status must be back to Unfinished, or the outcome of the first run would carry over into the
    // second.
    QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Unfinished));
    QVERIFY(wizard.button(QWizard::CancelButton)->isVisible());
    // Canceling counts again.
    emit gui->rejected();
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Canceled));

    // A successful second run.
    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);
    QWizardPage *page = gui->currentPage();
    QVERIFY2(page->title().contains(QLatin1String(">Completing the Product Wizard<")),
             qPrintable(page->title()));
    // The failed run unchecked the box, and it keeps that state.
    auto *runIt = wizard.find<QCheckBox>("RunItCheckBox");
    QVERIFY(runIt->isVisible());
    QVERIFY(!runIt->isChecked());
    runIt->click();

    // On the finished page this is the Finish role again, so the status stays Success and the
    // program starts.
    wizard.button(QWizard::CancelButton)->click();
    QVERIFY(!gui->isVisible());
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Success));
    QTRY_COMPARE(TestSupport::readFile(wizard.target() + QLatin1String("/started.txt")),
                 oneStart(wizard.target()));
    // The finished page has now been entered twice. If finishing were hooked up once for each
    // visit, the program would start twice and the file would hold six lines.
    QTest::qWait(300);
    QCOMPARE(TestSupport::readFile(wizard.target() + QLatin1String("/started.txt")),
             oneStart(wizard.target()));
}

void tst_FinishedPage::cancelAfterRestartStartsNoProgram()
{
    WizardFixtures::Wizard wizard(PackageManagerMarker, RunProgramConfig);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    QVERIFY(writeRunProgram(wizard.target()));
    wizard.startController();
    PackageManagerGui *gui = wizard.gui();

    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);
    // The box is still checked when the restart is clicked, so anything left over from the
    // finished page would start the program on the later Cancel.
    QVERIFY(wizard.find<QCheckBox>("RunItCheckBox")->isChecked());
    gui->setStartId(PackageManagerCore::Introduction);
    wizard.button(QWizard::CommitButton)->click();
    QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));

    // Here the button is Cancel again: it ends the run and starts nothing.
    wizard.button(QWizard::CancelButton)->click();
    QVERIFY(!gui->isVisible());
    QCOMPARE(wizard.core()->status(), int(PackageManagerCore::Canceled));
    QTest::qWait(300);
    // The file must not exist even after the wait, which reads as empty content.
    QCOMPARE(TestSupport::readFile(wizard.target() + QLatin1String("/started.txt")), QByteArray());
}

void tst_FinishedPage::hardRestartClosesTheWizard()
{
    WizardFixtures::Wizard wizard(PackageManagerMarker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    setStatus(wizard.core(), PackageManagerCore::Success);
    wizard.showPage(PackageManagerCore::InstallationFinished);
    // The flag is set after the page is already on screen, so it has to take effect when the
    // button is clicked.
    wizard.core()->setNeedsHardRestart(true);
    // The restart page has the id right after InstallationFinished; checking its object name
    // guards against picking up another page.
    QWizardPage *restartPage = wizard.gui()->page(PackageManagerCore::InstallationFinished + 1);
    QCOMPARE(restartPage->objectName(), QStringLiteral("RestartPage"));
    QSignalSpy restart(restartPage, SIGNAL(restart()));

    wizard.button(QWizard::CommitButton)->click();
    QVERIFY(!wizard.gui()->isVisible());
    // The commit button closes the wizard as accepted here, unlike the Cancel button in its Finish
    // role, which leaves Rejected.
    QCOMPARE(wizard.gui()->result(), int(QDialog::Accepted));
    // Gives queued events time to run, so that a late restart() signal would be counted too.
    QTest::qWait(50);
    QCOMPARE(restart.count(), 0);
}

PAKWRIGHT_TEST_MAIN(tst_FinishedPage)

#include "tst_finishedpage.moc"

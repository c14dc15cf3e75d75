/*
 * Drives the wizard's perform page through a whole run and compares what it showed with expected
 * lines of text. watchPerformPage does the driving and returns one string per observation; the
 * tests read these by position, so their order and number are a contract between them. watch
 * decides whether this happens in the test's own process or in a copied executable, whose
 * performPage mode prints the same strings behind a prefix for the parent to collect. A run that
 * leaves the page yields 8 strings, one that stays yields 13, and a Cancel after the latter adds
 * 5.
 */
#include "packagemanagergui.h"

#include "binarycontent.h"
#include "lazyplaintextedit.h"
#include "packagemanagercore.h"
#include "progresscoordinator.h"
#include "utils.h"

#include "binaryfixtures.h"
#include "runfixtures.h"
#include "testsupport.h"
#include "wizardfixtures.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace Pakwright;

namespace {

// Printed by the child and searched for by the parent, so other output of the child is not taken
// for an observation.
const char Seen[] = "seen: ";

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Enters the perform page of a fresh wizard and waits for the run; how is "closed" (details
// left closed), "opened" (opened as the run starts) or "verbose". Tells what the page showed,
// and with cancelAfter what Cancel did once the run was over.
QStringList watchPerformPage(qint64 marker, const QString &how, bool cancelAfter)
{
    // The coordinator is a single instance for the process, and several data rows run in the same
    // process; progress left by one row must not reach the next.
    ProgressCoordinator::instance()->reset();
    WizardFixtures::Wizard wizard(marker);
    // An unusable wizard gives a list of one string, which then fails the size comparison each
    // test starts with.
    if (!wizard.isValid())
        return { wizard.errorString() };
    PackageManagerCore *core = wizard.core();
    // Nobody is there to answer a message box. This also answers the question that reject() raises
    // further down.
    core->autoAcceptMessageBoxes();
    // Has to be set before the page is entered: the "verbose" case expects the log to be open
    // without a click on the details button.
    setVerbose(how == QLatin1String("verbose"));

    const bool uninstall = marker == MaintenanceToolMarker;
    // The string-based SIGNAL form gives plain character pointers, so the conditional can pick
    // between two signals for the same spy.
    QSignalSpy started(core, uninstall ? SIGNAL(uninstallationStarted())
                                       : SIGNAL(installationStarted()));
    QSignalSpy finished(core, uninstall ? SIGNAL(uninstallationFinished())
                                        : SIGNAL(installationFinished()));
    QAbstractButton *cancel = wizard.button(QWizard::CancelButton);
    bool cancelDuringRun = false;
    // Cancel may be enabled only while the run lasts, so its state is sampled at the moment the
    // status becomes Running. Reading it after the wait would show the state at the end instead.
    QObject::connect(core, &PackageManagerCore::statusChanged, cancel, [&] {
        if (core->status() == PackageManagerCore::Running)
            cancelDuringRun = cancel->isEnabled();
    });

    PackageManagerGui *gui = wizard.gui();
    // With this start id, restart() enters the perform page directly and no earlier page has to be
    // passed.
    gui->setStartId(PackageManagerCore::PerformInstallation);
    gui->restart();
    // isVisible() is false for a child of a window that is not shown, so the log and window checks
    // below depend on this call.
    gui->show();
    QWizardPage *page = gui->currentPage();
    auto *details = page->findChild<QPushButton *>(QLatin1String("DetailsButton"));
    auto *log = page->findChild<LazyPlainTextEdit *>(QLatin1String("DetailsBrowser"));

    // Collected before control returns to the event loop. A run started from within the page's
    // entry code would show here as "started at once 1".
    QStringList seen = {
        QLatin1String("commit ") + wizard.button(QWizard::CommitButton)->text(),
        QLatin1String("title ") + page->title(),
        QLatin1String("started at once ") + QString::number(started.count()),
        QLatin1String("complete at once ") + yesNo(page->isComplete())
    };
    // The click comes after the first four observations but still before the event loop gets to
    // start the run, so the details are open from its beginning.
    if (how == QLatin1String("opened"))
        details->click();
    seen << QLatin1String("log shown ") + yesNo(log->isVisible());

    // Processes events until the first finished signal, or for at most 30 seconds; the run itself
    // advances during this wait.
    QTest::qWaitFor([&] { return finished.count() > 0; }, 30000);
    // Time for the wizard's queued switch.
    QTest::qWait(50);
    // The page id is written in base 16, which is why the tests compare with "page 7000" for
    // staying here and "page 8000" for having moved on.
    seen << QLatin1String("started ") + QString::number(started.count())
         << QLatin1String("cancel during run ") + yesNo(cancelDuringRun)
         << QLatin1String("page ") + QString::number(gui->currentId(), 16);
    // These five observations are added only if the wizard stayed on the page. They turn 8 strings
    // into 13, so a wrong page already shows in the size.
    if (gui->currentId() == PackageManagerCore::PerformInstallation) {
        seen << QLatin1String("complete ") + yesNo(page->isComplete())
             << QLatin1String("details enabled ") + yesNo(details->isEnabled())
             << QLatin1String("log filled ") + yesNo(!log->toPlainText().isEmpty())
             << QLatin1String("commit is next ")
                    + yesNo(wizard.button(QWizard::CommitButton)->text()
                            == gui->defaultButtonText(QWizard::NextButton));
        // Emitted by hand to show that the page still follows the core's title changes when the
        // run is over; the title read next must contain this text.
        emit core->titleMessageChanged(QStringLiteral("Run over"));
        seen << QLatin1String("title ") + page->title();
    }
    if (cancelAfter) {
        // What the Cancel button does; the uninstaller's is disabled, but closing the window
        // still comes here.
        TestSupport::LogCapture log;
        // Counts whether reject() asks for an interruption, which must not happen once nothing is
        // running.
        QSignalSpy interrupted(gui, SIGNAL(interrupted()));
        gui->reject();
        // The question is taken from the captured log, since the box is accepted automatically and
        // cannot be inspected. What follows this marker is the quoted question; removing the
        // quotes leaves the bare text. If no such box was logged, the question stays empty and the
        // comparison fails.
        const QString box = QLatin1String("message box cancelInstallation: 'Question', ");
        QString question;
        for (const QString &text : log.texts()) {
            if (text.contains(box))
                question = text.mid(text.indexOf(box) + box.size()).remove(QLatin1Char('"'));
        }
        seen << QLatin1String("asked ") + question
             << QLatin1String("interrupted ") + QString::number(interrupted.count())
             << QLatin1String("closed ") + yesNo(!gui->isVisible())
             << QLatin1String("status ") + QString::number(core->status())
             << QLatin1String("finished with success ") + yesNo(core->finishedWithSuccess());
    }
    // Verbosity outlives this function, so a later row in the same process would otherwise start
    // with its log open.
    setVerbose(false);
    return seen;
}

// Child side of watch: the arguments are the marker as a decimal number, the value of how, and
// "cancel" or "watch". Their order must match the list that watch passes.
PAKWRIGHT_WIDGET_CHILD_MODE(performPage)
{
    const QStringList seen = watchPerformPage(arguments.value(0).toLongLong(), arguments.value(1),
                                              arguments.value(2) == QLatin1String("cancel"));
    for (const QString &line : seen)
        RunFixtures::printLine(QLatin1String(Seen) + line);
    return 0;
}

// Returns the same strings whichever process produced them, so the tests need not know where the
// run took place.
QStringList watch(qint64 marker, const QString &how, bool cancelAfter = false)
{
    // An uninstallation removes the running executable, and an installation that is to succeed
    // writes the maintenance tool from the running one's data: both run in a copy.
    const bool installs = cancelAfter && marker == InstallerMarker;
    // An installer run without cancelAfter stays in this process, as do the package manager and
    // the updater. Only the cancel test needs an installation that ends in success.
    if (marker != MaintenanceToolMarker && !installs)
        return watchPerformPage(marker, how, cancelAfter);
    const QString copy = QDir::tempPath() + (installs ? QLatin1String("/install-")
                                                      : QLatin1String("/uninstall-"))
            + how + QLatin1String("/maintenancetool");
    // Installer data is handed over only for the installing case; the uninstaller gets an empty
    // array. The child's 30 second wait for the run fits within the 60000 given here.
    const RunFixtures::RunOutput output(TestSupport::runCopyAt(copy,
            TestSupport::CopyApplication::Widgets, QLatin1String("performPage"),
            { QString::number(marker), how,
              cancelAfter ? QStringLiteral("cancel") : QStringLiteral("watch") }, {}, 60000,
            installs ? BinaryFixtures::dataBlock({}, {}, InstallerMarker, AppendedDataCookie)
                     : QByteArray()));
    return output.starting(QLatin1String(Seen));
}

} // namespace

// Each test has a _data function that Qt Test calls first, and then runs once for each row.
class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsTheRunOfItsMode_data();
    void startsTheRunOfItsMode();
    void openDetailsKeepThePage_data();
    void openDetailsKeepThePage();
    void cancelAfterTheRunQuitsWithoutCanceling_data();
    void cancelAfterTheRunQuitsWithoutCanceling();
};

// The button text and title depend on the marker alone; package manager and updater share theirs.
void tst_PerformInstallationPage::startsTheRunOfItsMode_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("commitText");
    QTest::addColumn<QString>("title");

    QTest::newRow("installer") << InstallerMarker << "&Install" << "Installing Product";
    QTest::newRow("package manager") << PackageManagerMarker << "&Update"
                                     << "Updating components of Product";
    QTest::newRow("updater") << UpdaterMarker << "&Update" << "Updating components of Product";
    QTest::newRow("uninstaller") << MaintenanceToolMarker << "U&ninstall"
                                 << "Uninstalling Product";
}

void tst_PerformInstallationPage::startsTheRunOfItsMode()
{
    QFETCH(qint64, marker);
    QFETCH(QString, commitText);
    QFETCH(QString, title);

    const QStringList seen = watch(marker, QStringLiteral("closed"));
    // With closed details the wizard goes on by itself, so the observations made only on a page
    // that stayed are absent.
    QCOMPARE(seen.size(), 8);
    QCOMPARE(seen.at(0), QLatin1String("commit ") + commitText);
    // The title comes wrapped in a font tag. Only its start and end are compared, which leaves the
    // colour open.
    QVERIFY2(seen.at(1).startsWith(QLatin1String("title <font color=")) && seen.at(1).endsWith(
                 QLatin1Char('>') + title + QLatin1String("</font>")), qPrintable(seen.at(1)));
    // The run starts from the event loop, after the page is entered.
    QCOMPARE(seen.mid(2), QStringList({ "started at once 0", "complete at once no",
                                        "log shown no", "started 1",
                                        marker == MaintenanceToolMarker ? "cancel during run no"
                                                                        : "cancel during run yes",
                                        "page 8000" }));
}

void tst_PerformInstallationPage::openDetailsKeepThePage_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("how");

    QTest::newRow("installer, opened") << InstallerMarker << "opened";
    QTest::newRow("installer, verbose") << InstallerMarker << "verbose";
    QTest::newRow("package manager, verbose") << PackageManagerMarker << "verbose";
    QTest::newRow("uninstaller, opened") << MaintenanceToolMarker << "opened";
}

// Open details hold the wizard on the page after the run, so that the log can be read; Commit then
// takes the text of Next. It makes no difference whether a click or verbose mode opened them.
void tst_PerformInstallationPage::openDetailsKeepThePage()
{
    QFETCH(qint64, marker);
    QFETCH(QString, how);

    const QStringList seen = watch(marker, how);
    QCOMPARE(seen.size(), 13);
    QCOMPARE(seen.mid(2, 4), QStringList({ "started at once 0", "complete at once no",
                                           "log shown yes", "started 1" }));
    // Cancel stays disabled during an uninstallation, while the other modes allow it. The details
    // button is disabled at the end, so the log cannot be closed again.
    QCOMPARE(seen.mid(6, 6), QStringList({ marker == MaintenanceToolMarker ? "cancel during run no"
                                                                        : "cancel during run yes",
                                        "page 7000", "complete yes", "details enabled no",
                                        "log filled yes", "commit is next yes" }));
    // Last of the 13 strings: the title after the signal that watchPerformPage emitted itself.
    QVERIFY2(seen.at(12).endsWith(QLatin1String(">Run over</font>")), qPrintable(seen.at(12)));
}

// Uses only "opened" and "verbose", because with closed details the wizard would have left the
// page before Cancel could be tried.
void tst_PerformInstallationPage::cancelAfterTheRunQuitsWithoutCanceling_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("question");

    QTest::newRow("installer, opened") << InstallerMarker << "opened"
            << "Do you want to quit the installer application?";
    QTest::newRow("package manager, verbose") << PackageManagerMarker << "verbose"
            << "Do you want to quit the maintenance application?";
    QTest::newRow("uninstaller, opened") << MaintenanceToolMarker << "opened"
            << "Do you want to quit the uninstaller application?";
}

// The run is over: there is nothing left to interrupt, and quitting keeps its success.
void tst_PerformInstallationPage::cancelAfterTheRunQuitsWithoutCanceling()
{
    QFETCH(qint64, marker);
    QFETCH(QString, how);
    QFETCH(QString, question);

    const QStringList seen = watch(marker, how, true);
    // The 13 strings of a page that stayed, plus the 5 about Cancel, which therefore begin at
    // index 13.
    QCOMPARE(seen.size(), 18);
    QCOMPARE(seen.at(7), QLatin1String("page 7000"));
    const QStringList expected = { QLatin1String("asked ") + question, "interrupted 0",
                                   "closed yes", "status 0", "finished with success yes" };
    // Joined into one string so that a failure prints all five values side by side, where a list
    // comparison would report just the first difference.
    QCOMPARE(seen.mid(13).join(QLatin1String(" | ")), expected.join(QLatin1String(" | ")));
}

PAKWRIGHT_TEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"

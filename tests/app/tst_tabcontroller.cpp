/*
 * Drives the controller that joins an engine to its wizard: start-up with and without a control
 * script, the settings dialog, restarts, the restart page and destruction. Most tests call
 * makeController(), which builds a fresh engine, controller and wizard, then init() to show the
 * wizard, and then emit the wizard's signals by hand. Modal dialogs are answered by a helper that
 * must exist before the signal is emitted, since the emit returns only after the dialog has
 * closed. Control scripts are also run through a complete installer program on a virtual display.
 */
#include "tabcontroller.h"

#include "binarycontent.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"
#include "settings.h"

#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "installerfixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using DownloadFixtures::ModalAnswerer;

namespace {

// Must equal the id under which the restart page is added to the wizard. With another id page()
// would return null, and the checks that the page is absent would pass without proving anything.
const int RestartPageId = 0x8001;

// A missing label yields a placeholder, so that a comparison with an empty text fails instead of
// passing by accident.
QString labelText(PackageManagerGui *gui, const char *name)
{
    auto *label = gui->page(PackageManagerCore::Introduction)->findChild<QLabel *>(
            QLatin1String(name));
    return label ? label->text() : QLatin1String("<no label>");
}

// Accepts the settings dialog, switching to the system proxy first when asked to.
ModalAnswerer::Answer acceptSettings(bool change)
{
    // The answer runs later, while the dialog is open, so the flag is captured by value.
    return [change](QWidget *widget) {
        if (change) {
            widget->findChild<QRadioButton *>(QLatin1String("m_systemProxySettings"))
                    ->setChecked(true);
        }
        qobject_cast<QDialog *>(widget)->accept();
    };
}

} // namespace

class tst_TabController : public QObject
{
    Q_OBJECT

private:
    // Started by the first test row that needs a display and kept for the following rows, until
    // cleanupTestCase().
    std::unique_ptr<NetFixtures::XvfbServer> m_xvfb;
    std::unique_ptr<TargetedCore> m_target;
    // Declared after the engine, so it is also destroyed before it, in the same order that
    // cleanup() uses.
    std::unique_ptr<TabController> m_controller;
    // Not owned here: the controller deletes the wizard. The pointer keeps its old value after
    // cleanup(), so a test has to call makeController() before using it.
    PackageManagerGui *m_gui = nullptr;

    PackageManagerCore *core() const { return m_target->core(); }

    // A configuration with a local repository of one package, so that Next on the
    // introduction page fetches it and goes on.
    QByteArray fetchableConfig(const QTemporaryDir &folder) const
    {
        // The configuration refers to files in the caller's folder, so that folder must stay alive
        // for as long as the wizard may fetch from it.
        return RepositoryFixtures::repositoriesConfig({ RepositoryFixtures::writeLocalRepository(
                folder.filePath(QLatin1String("repository")),
                RepositoryFixtures::packages({ "A 1.0 2016-06-01" }),
                RepositoryFixtures::ForAnyApplication) });
    }

    // A controller over a fresh engine and the wizard of its mode.
    void makeController(qint64 marker, const QByteArray &config = QByteArray(),
                        const QMap<QString, QByteArray> &targetFiles = {})
    {
        // The controller goes first, because its destructor still works with the engine when it
        // writes a pending maintenance tool and deletes the wizard.
        m_controller.reset();
        m_target.reset(new TargetedCore(marker, config, targetFiles));
        QVERIFY2(m_target->isValid(), qPrintable(m_target->errorString()));
        m_controller.reset(new TabController);
        m_controller->setManager(core());
        // A known parameter that the restart tests overwrite or read back to see whether the
        // controller applies its parameters.
        m_controller->setManagerParams({ { QLatin1String("Given"), QLatin1String("yes") } });
        if (marker == InstallerMarker)
            m_gui = new InstallerGui(core());
        else
            m_gui = new MaintenanceGui(core());
        m_controller->setGui(m_gui);
    }

    // The callback logs one line whenever the introduction page is entered, so counting that line
    // counts the entries.
    QString writeControlScript(const QTemporaryDir &dir) const
    {
        const QString path = dir.filePath(QLatin1String("control.qs"));
        TestSupport::writeFile(path,
                "function Controller() {}\n"
                "Controller.prototype.IntroductionPageCallback = function() {"
                "    console.log(\"introduction callback\"); };\n");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        // An unexpected box is logged and answered, never left waiting.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    // Qt Test calls this after a failed test too, so no controller or engine leaks into the next
    // one.
    void cleanup()
    {
        m_controller.reset();
        m_target.reset();
    }

    void cleanupTestCase()
    {
        m_xvfb.reset();
    }

    void loadsControlScriptOnce()
    {
        makeController(InstallerMarker);
        QTemporaryDir dir;
        const QString script = writeControlScript(dir);
        m_controller->setControlScript(script);
        // Capturing starts before init(), because the script is loaded and the first callback runs
        // inside it.
        TestSupport::LogCapture log;
        QCOMPARE(m_controller->init(), 0);
        QVERIFY(m_gui->isVisible());
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(log.count(QLatin1String("\"introduction callback\"")), 1);
        QCOMPARE(log.count(QLatin1String("Using control script: \"") + script + QLatin1Char('"')),
                 1);

        // Leaves the introduction page first, so that the restart has to enter it again and run
        // the callback a second time.
        m_gui->next();
        emit m_gui->gotRestarted();
        // Polled with the event loop running, as the restart need not be finished when the emit
        // returns.
        QTRY_COMPARE(log.count(QLatin1String("\"introduction callback\"")), 2);
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        // The callback has run twice by now, but the script was loaded once: a restart reuses the
        // loaded script.
        QCOMPARE(log.count(QLatin1String("Loaded control script \"") + script + QLatin1Char('"')),
                 1);
        QCOMPARE(core()->value(QLatin1String("Given")), QLatin1String("yes"));
        QCOMPARE(core()->status(), int(PackageManagerCore::Unfinished));

        // The wizard's signals are connected once: one press, one dialog.
        ModalAnswerer answerer(DownloadFixtures::dialogNamed(QLatin1String("SettingsDialog")),
                               [](QWidget *widget) { qobject_cast<QDialog *>(widget)->reject(); });
        // A second connection made by the restart would open a second dialog and raise the count
        // to 2.
        emit m_gui->settingsButtonClicked();
        QCOMPARE(answerer.seen, 1);
    }

    void installerRunsTheControlScript_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("error");
        // A script that cannot be loaded ends the program with 1, while a cancelled wizard ends it
        // with 3. The cancel row expects an empty error text, which any output contains, so there
        // the exit code decides.
        QTest::newRow("syntax error") << QByteArray("function Controller( {") << 1
                                      << QByteArray("SyntaxError");
        QTest::newRow("no Controller") << QByteArray("function Other() {}") << 1
                << QByteArray("Missing Component constructor. Please check your script.\n");
        QTest::newRow("cancels on the first page") << QByteArray(
                "function Controller() {}\n"
                "Controller.prototype.IntroductionPageCallback = function() {"
                "    gui.clickButton(buttons.CancelButton); };\n") << 3 << QByteArray();
    }

    // The real program on a real display: the script's failure ends the start-up, or its
    // callback drives the shown wizard.
    void installerRunsTheControlScript()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, error);
        // Rows share one server, so the start-up cost is paid once.
        if (!m_xvfb) {
            m_xvfb.reset(new NetFixtures::XvfbServer(TestSupport::testRoot()
                                                     + QLatin1String("/xvfb")));
            QDir().mkpath(m_xvfb->folder());
            QVERIFY2(m_xvfb->start(), qPrintable(m_xvfb->errorString()));
        }

        QTemporaryDir folder;
        InstallerFixtures::Image image;
        // The target lies inside the temporary folder, so whatever the installer might write there
        // is removed with it.
        image.config = InstallerFixtures::basicConfig(folder.filePath(QLatin1String("target")));
        const QString installer = folder.filePath(QLatin1String("installer"));
        // The result is an error text; an empty one means the installer was written.
        QCOMPARE(InstallerFixtures::writeInstaller(installer, image), QString());
        const QString path = folder.filePath(QLatin1String("control.qs"));
        QVERIFY(TestSupport::writeFile(path, script));

        // The environment selects the xcb platform and the virtual display, so the windows are
        // real but do not depend on a desktop session.
        const TestSupport::ChildResult result = TestSupport::runProgram(installer,
                { QLatin1String("--script"), path },
                { QLatin1String("DISPLAY=") + m_xvfb->display(),
                  QLatin1String("QT_QPA_PLATFORM=xcb") });
        // Comes before the exit code, which means something only for a program that has ended.
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.standardError.contains(error), result.standardError.constData());
    }

    void withoutControlScriptLoadsNone()
    {
        makeController(InstallerMarker);
        TestSupport::LogCapture log;
        m_controller->init();
        // This part occurs in both the "Using" and the "Loaded" message, so neither may have been
        // logged.
        QVERIFY(!log.containsPart(QLatin1String("control script")));
    }

    void failingControlScriptFailsInit()
    {
        makeController(InstallerMarker);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("control.qs"));
        QVERIFY(TestSupport::writeFile(path, "function NoController() {}"));
        m_controller->setControlScript(path);
        // The same message as in the program's "no Controller" row, here taken from the failing
        // call itself and without the line end.
        QCOMPARE(TestSupport::errorOf([this] { m_controller->init(); }),
                 QLatin1String("Missing Component constructor. Please check your script."));
    }

    void showsSettingsButtonAsThePageAsks()
    {
        QTemporaryDir repository;
        makeController(InstallerMarker, fetchableConfig(repository));
        auto *introduction = qobject_cast<PackageManagerPage *>(
                m_gui->page(PackageManagerCore::Introduction));
        // Requested before init(), so the button is expected as soon as the wizard is shown. The
        // page that follows does not ask for it, and moving on has to hide it.
        introduction->setSettingsButtonRequested(true);
        m_controller->init();
        QVERIFY(m_gui->button(QWizard::CustomButton1)->isVisible());
        m_gui->next();
        QVERIFY(!m_gui->button(QWizard::CustomButton1)->isVisible());
    }

    void acceptedSettingsRestartTheWizard_data()
    {
        QTest::addColumn<bool>("change");
        QTest::newRow("changed") << true;
        QTest::newRow("unchanged") << false;
    }

    void acceptedSettingsRestartTheWizard()
    {
        QFETCH(bool, change);
        QTemporaryDir repository;
        makeController(InstallerMarker, fetchableConfig(repository));
        m_controller->init();
        auto *introduction = qobject_cast<IntroductionPage *>(
                m_gui->page(PackageManagerCore::Introduction));
        // Both texts are set so that the empty labels checked at the end prove that the restart
        // cleared them.
        introduction->setMessage(QLatin1String("Fetching"));
        introduction->setErrorMessage(QLatin1String("Failed"));
        m_gui->next();
        // Overwrites the controller's parameter. A restart puts "yes" back, while unchanged
        // settings leave "changed" in place.
        core()->setValue(QLatin1String("Given"), QLatin1String("changed"));

        QSignalSpy networkChanged(core(), &PackageManagerCore::coreNetworkSettingsChanged);
        ModalAnswerer answerer(DownloadFixtures::dialogNamed(QLatin1String("SettingsDialog")),
                               acceptSettings(change));
        emit m_gui->settingsButtonClicked();
        QCOMPARE(answerer.seen, 1);

        if (!change) {
            // Gives a wrongly queued restart time to run; without the wait the page would be
            // compared before it could move.
            QTest::qWait(20);
            QCOMPARE(m_gui->currentId(), int(PackageManagerCore::TargetDirectory));
            QCOMPARE(networkChanged.count(), 0);
            QCOMPARE(core()->value(QLatin1String("Given")), QLatin1String("changed"));
            return;
        }
        QCOMPARE(networkChanged.count(), 1);
        QCOMPARE(core()->settings().proxyType(), Settings::SystemProxy);
        // Already restored when the emit returns, whereas the page change below is waited for.
        QCOMPARE(core()->value(QLatin1String("Given")), QLatin1String("yes"));
        QTRY_COMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(labelText(m_gui, "InformationLabel"), QString());
        QCOMPARE(labelText(m_gui, "ErrorLabel"), QString());
        QCOMPARE(core()->status(), int(PackageManagerCore::Unfinished));
    }

    void restartPageFollowsTheMode()
    {
        makeController(MaintenanceToolMarker);
        QVERIFY(!m_gui->page(RestartPageId));
        auto *introduction = qobject_cast<IntroductionPage *>(
                m_gui->page(PackageManagerCore::Introduction));

        core()->setPackageManager();
        // The page's signal is emitted by hand, since switching the engine's mode directly does
        // not go through the page's own controls.
        emit introduction->packageManagerCoreTypeChanged();
        auto *restartPage = qobject_cast<RestartPage *>(m_gui->page(RestartPageId));
        QVERIFY(restartPage);

        // The uninstaller has no use for the restart page, so the mode change has to take it out
        // of the wizard again.
        core()->setUninstaller();
        emit introduction->packageManagerCoreTypeChanged();
        QVERIFY(!m_gui->page(RestartPageId));

        // The restart page's request restarts the wizard through the controller.
        core()->setUpdater();
        emit introduction->packageManagerCoreTypeChanged();
        m_controller->init();
        m_gui->next();
        QSignalSpy restarted(m_gui, &PackageManagerGui::gotRestarted);
        // The pointer dates from before the page was taken out. The test therefore relies on
        // removal not deleting the page and on updater mode bringing the same object back.
        emit restartPage->restart();
        QCOMPARE(restarted.count(), 1);
        QTRY_COMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
    }

    void destructorWritesPendingToolBeforeDeletingTheWizard()
    {
        makeController(UpdaterMarker);
        // Belongs to the engine, which outlives the controller here, so it can still be read after
        // the controller is gone.
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core());
        d->m_needToWriteMaintenanceTool = true;
        // Starts as true, so the check below fails unless the slot has run and seen the flag
        // cleared.
        bool pendingWhenDeleted = true;
        // destroyed() is emitted while the wizard is being deleted, so the recorded value shows
        // whether the tool had been written by that moment.
        connect(m_gui, &QObject::destroyed, this, [d, &pendingWhenDeleted] {
            pendingWhenDeleted = d->m_needToWriteMaintenanceTool;
        });
        // A guarded pointer turns null on deletion, unlike m_gui.
        QPointer<PackageManagerGui> gui = m_gui;
        TestSupport::LogCapture quiet;
        m_controller.reset();
        QVERIFY(!gui);
        QVERIFY(!pendingWhenDeleted);
        QVERIFY(!d->m_needToWriteMaintenanceTool);
    }

    void unwritableIniDuringRestartKeepsTheWizard()
    {
        makeController(PackageManagerMarker, unwritableIniConfig(), unwritableIniTargetFiles());
        m_controller->init();
        m_gui->next();
        TestSupport::LogCapture log;
        ModalAnswerer answerer(DownloadFixtures::dialogNamed(QLatin1String("SettingsDialog")),
                               acceptSettings(true));
        // Changed settings trigger a restart, during which writing the ini file fails. The
        // resulting box is answered by the default set in initTestCase(), and the wizard must
        // still return to its first page.
        emit m_gui->settingsButtonClicked();
        QVERIFY(log.containsPart(QLatin1String("created critical message box WriteError: "
                "'Error writing Maintenance Tool', ") + unwritableIniMessage(m_target->target())));
        QTRY_COMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(m_gui->isVisible());
    }

    void settingsDuringSlowFetch()
    {
        QTemporaryDir folder;
        const QString repository = folder.filePath(QLatin1String("repository"));
        QCOMPARE(RepositoryFixtures::writeRepository(repository,
                                                     { { QLatin1String("A"), QLatin1String("1.0"),
                                                         {}, {} } }), QString());
        NetFixtures::NginxServer nginx(folder.path());
        // The rate limit is 64 bytes per second for each response, which stretches the fetch well
        // past the 300 ms after which the button is pressed.
        QVERIFY2(nginx.start("server { listen 127.0.0.1:@PORT0@; root @FOLDER@/repository;"
                             " limit_rate 64; }"), qPrintable(nginx.errorString()));
        makeController(InstallerMarker, "<RemoteRepositories><Repository><Url>"
                       + nginx.url(QLatin1String("/")).toUtf8() + "</Url></Repository>"
                       "</RemoteRepositories>");
        m_controller->init();

        // Both timers end with the test, whatever it stops at.
        bool fetched = false;
        bool pressed = false;
        QTimer fetch;
        fetch.setSingleShot(true);
        // The fetch returns only when it is done but keeps events running meanwhile, so the press
        // timer fires inside this call, before the flag is set.
        connect(&fetch, &QTimer::timeout, this, [this, &fetched] {
            core()->fetchRemotePackagesTree();
            fetched = true;
        });
        QTimer press;
        press.setSingleShot(true);
        connect(&press, &QTimer::timeout, this, [this, &fetched, &pressed] {
            // Records whether the press really fell into the fetch; the check below fails if the
            // fetch had already finished.
            pressed = !fetched;
            emit m_gui->settingsButtonClicked();
        });
        // Nothing fires yet: both timers need the event loop, which first runs in the waiting
        // check below, after the answerer has been set up.
        fetch.start(0);
        press.start(300);
        TestSupport::LogCapture quiet;
        ModalAnswerer answerer(DownloadFixtures::dialogNamed(QLatin1String("SettingsDialog")),
                               acceptSettings(true));
        QTRY_VERIFY_WITH_TIMEOUT(fetched, 30000);
        QVERIFY(pressed);
        QCOMPARE(answerer.seen, 1);
        QTRY_COMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(m_gui->isVisible());
    }
};

PAKWRIGHT_TEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"

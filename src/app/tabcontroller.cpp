/*
 * Couples one wizard to one engine and carries network settings from a modal dialog into the next
 * wizard run. The setters must supply both wizard and engine before init(), which hooks up signals
 * on its first call and then restarts and shows the wizard on each call. A restart request resets
 * the engine, copies in any accepted settings and queues init() again, so control loops between
 * restartWizard() and init(). The two wizard classes fill in their pages and then publish them to
 * the script engines.
 */
#include "tabcontroller.h"

#include "packagemanagercore.h"
#include "scriptengine.h"
#include "settings.h"
#include "settingsdialog.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QTimer>

using namespace Pakwright;

namespace {

// Lies one past the finished page's id, so it cannot collide with that page; registration and both
// visibility requests must use this same id.
constexpr int RestartPageId = PackageManagerCore::InstallationFinished + 1;

// Every page becomes a global object of both script engines, named after the page.
void publishPages(PackageManagerGui *gui, PackageManagerCore *core)
{
    // The ids are read once, so a page set after this call would not reach the scripts.
    // Constructors therefore call this last.
    const QList<int> ids = gui->pageIds();
    for (const int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(gui->page(id));
        core->componentScriptEngine()->addToGlobalObject(gui->page(id));
    }
}

} // namespace

class TabController::Private
{
public:
    // The wizard belongs to this object once setGui() has stored it, while m_core is only
    // borrowed.
    ~Private() { delete m_gui; }

    // Stays true after the first init(), which keeps restarts from loading the script or
    // connecting the signals twice.
    bool m_init = false;
    QString m_controlScript;
    QHash<QString, QString> m_params;
    Settings m_networkSettings;
    // Marks m_networkSettings as waiting to be applied; restartWizard() clears it.
    bool m_networkSettingsChanged = false;
    PackageManagerGui *m_gui = nullptr;
    PackageManagerCore *m_core = nullptr;

    void clearIntroductionMessages() const
    {
        // The cast yields null when the wizard has no such introduction page, and then there is
        // nothing to clear.
        if (auto *page = qobject_cast<IntroductionPage *>(
                    m_gui->page(PackageManagerCore::Introduction))) {
            page->setMessage(QString());
            page->setErrorMessage(QString());
        }
    }
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    // Must come before the delete, because the engine pointer is stored in d. The engine therefore
    // has to outlive this controller.
    d->m_core->writeMaintenanceTool();
    delete d;
}

void TabController::setGui(PackageManagerGui *gui)
{
    d->m_gui = gui;
    connect(d->m_gui, SIGNAL(gotRestarted()), this, SLOT(restartWizard()));
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setManagerParams(const QHash<QString, QString> &params)
{
    d->m_params = params;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

int TabController::init()
{
    if (!d->m_init) {
        d->m_init = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qDebug() << "Using control script:" << d->m_controlScript;
        }
        // Connected once only: a second connection would open the settings dialog twice for one
        // click.
        connect(d->m_gui, SIGNAL(currentIdChanged(int)), this, SLOT(onCurrentIdChanged(int)));
        connect(d->m_gui, SIGNAL(settingsButtonClicked()), this, SLOT(onSettingsButtonClicked()));
    }

    if (auto *page = qobject_cast<IntroductionPage *>(
                d->m_gui->page(PackageManagerCore::Introduction))) {
        d->clearIntroductionMessages();
        page->onCoreNetworkSettingsChanged();
    }

    d->m_gui->restart();
    d->m_gui->show();
    // Called directly so that the settings button fits the starting page even if the restart
    // emitted no page change.
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    // The stored parameters are passed again on every restart, so each run begins from the same
    // ones.
    d->m_core->reset(d->m_params);
    if (d->m_networkSettingsChanged) {
        // Cleared as the settings are consumed. Accepting the dialog once and later restarting
        // from the restart page thus applies them one time, not two.
        d->m_networkSettingsChanged = false;
        Settings &settings = d->m_core->settings();
        settings.setFtpProxy(d->m_networkSettings.ftpProxy());
        settings.setHttpProxy(d->m_networkSettings.httpProxy());
        settings.setProxyType(d->m_networkSettings.proxyType());
        settings.setUserRepositories(d->m_networkSettings.userRepositories());
        settings.setDefaultRepositories(d->m_networkSettings.defaultRepositories());
        settings.setTemporaryRepositories(d->m_networkSettings.temporaryRepositories(),
                                          d->m_networkSettings.hasReplacementRepos());
        // Announced after all six values are copied, so that listeners do not see a half-updated
        // mix.
        d->m_core->networkSettingsChanged();
    }
    d->m_core->writeMaintenanceTool();

    // Rebuilt from the event loop, never inside the signal that asked for the restart.
    QTimer::singleShot(0, this, SLOT(init()));
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core);
    connect(&dialog, SIGNAL(networkSettingsChanged(Pakwright::Settings)), this,
            SLOT(onNetworkSettingsChanged(Pakwright::Settings)));
    dialog.exec();

    // exec() blocks until the dialog closes, and the slot runs during that time, so the flag is
    // already final here. If the dialog emitted no settings, it is still false and the wizard
    // carries on undisturbed.
    if (d->m_networkSettingsChanged) {
        d->m_core->setCanceled();
        d->clearIntroductionMessages();
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    if (!d->m_gui)
        return;
    // An id without a page gives null here, which leaves the button as it was.
    if (auto *page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->showSettingsButton(page->settingsButtonRequested());
}

void TabController::onNetworkSettingsChanged(const Settings &settings)
{
    // Keeps a copy, since the dialog that sends the settings is a local object that is gone once
    // its handler returns.
    d->m_networkSettings = settings;
    d->m_networkSettingsChanged = true;
}

InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core, nullptr)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    publishPages(this, core);
}

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core, nullptr)
{
    auto *introduction = new IntroductionPage(core);
    // Connected so that a switch of mode on the introduction page shows or hides the restart page
    // at once.
    connect(introduction, SIGNAL(packageManagerCoreTypeChanged()), this,
            SLOT(updateRestartPage()));
    setPage(PackageManagerCore::Introduction, introduction);

    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    auto *restartPage = new RestartPage(core);
    // Forwards signal to signal; setGui() has tied gotRestarted() to restartWizard(), so the page
    // needs no knowledge of the controller.
    connect(restartPage, SIGNAL(restart()), this, SIGNAL(gotRestarted()));
    setPage(RestartPageId, restartPage);

    // Sets the starting state, as updateRestartPage() runs only when the mode changes later.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, RestartPageId);

    publishPages(this, core);
}

void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), RestartPageId);
}

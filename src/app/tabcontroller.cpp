#include "tabcontroller.h"

#include "packagemanagercore.h"

// The command line's variables and the control-script path wait here for the wizard's restarts
// and its control script.
class TabController::Private
{
public:
    QString m_controlScript;
    QHash<QString, QString> m_params;
    Pakwright::PackageManagerGui *m_gui = nullptr;
    Pakwright::PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    delete d->m_gui;
    delete d;
}

void TabController::setGui(Pakwright::PackageManagerGui *gui)
{
    d->m_gui = gui;
}

void TabController::setManager(Pakwright::PackageManagerCore *core)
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
    d->m_gui->restart();
    d->m_gui->show();
    return 0;
}

InstallerGui::InstallerGui(Pakwright::PackageManagerCore *core)
    : Pakwright::PackageManagerGui(core, nullptr)
{
}

MaintenanceGui::MaintenanceGui(Pakwright::PackageManagerCore *core)
    : Pakwright::PackageManagerGui(core, nullptr)
{
}

#ifndef TABCONTROLLER_H
#define TABCONTROLLER_H

#include "packagemanagergui.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace Pakwright {
class PackageManagerCore;
class Settings;
}

// Stands between the graphical start-up and the wizard: loads the control script once, shows
// the wizard it owns, runs the settings dialog and restarts the wizard after accepted network
// settings or on the restart page's request.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    // Writes a maintenance tool that a run left pending, then deletes the wizard.
    ~TabController() override;

    void setGui(Pakwright::PackageManagerGui *gui);
    void setManager(Pakwright::PackageManagerCore *core);
    void setManagerParams(const QHash<QString, QString> &params);
    void setControlScript(const QString &script);

public Q_SLOTS:
    int init();

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Pakwright::Settings &settings);

private:
    class Private;
    Private *const d;
};

// The installer's wizard.
class InstallerGui : public Pakwright::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    explicit InstallerGui(Pakwright::PackageManagerCore *core);
};

// The maintenance tool's wizard, with the restart page that follows the engine's mode.
class MaintenanceGui : public Pakwright::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    explicit MaintenanceGui(Pakwright::PackageManagerCore *core);

private Q_SLOTS:
    void updateRestartPage();
};

#endif // TABCONTROLLER_H

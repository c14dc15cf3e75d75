#ifndef TABCONTROLLER_H
#define TABCONTROLLER_H

#include "packagemanagergui.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace Pakwright {
class PackageManagerCore;
}

// Stands between the graphical start-up and the wizard: shows the wizard it is given, which it
// owns from then on.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    ~TabController() override;

    void setGui(Pakwright::PackageManagerGui *gui);
    void setManager(Pakwright::PackageManagerCore *core);
    void setManagerParams(const QHash<QString, QString> &params);
    void setControlScript(const QString &script);

public Q_SLOTS:
    int init();

private:
    class Private;
    Private *const d;
};

// The installer's wizard.
class InstallerGui : public Pakwright::PackageManagerGui
{
    Q_OBJECT

public:
    explicit InstallerGui(Pakwright::PackageManagerCore *core);
};

// The maintenance tool's wizard.
class MaintenanceGui : public Pakwright::PackageManagerGui
{
    Q_OBJECT

public:
    explicit MaintenanceGui(Pakwright::PackageManagerCore *core);
};

#endif // TABCONTROLLER_H

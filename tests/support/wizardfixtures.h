#ifndef PAKWRIGHT_WIZARDFIXTURES_H
#define PAKWRIGHT_WIZARDFIXTURES_H

#include "enginefixtures.h"
#include "packagemanagergui.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QWizard>

#include <memory>

class TabController;

namespace WizardFixtures {

// A control script whose callback for each named page runs the given script lines, such as
// PressNext.
QByteArray controlScript(const QList<QPair<QByteArray, QByteArray>> &callbacks);
constexpr char PressNext[] = "gui.clickButton(buttons.NextButton);";

// An engine over a fresh target (see EngineFixtures::TargetedCore) and the page set of its
// mode: InstallerGui for the installer marker, MaintenanceGui for the others.
class Wizard
{
public:
    explicit Wizard(qint64 marker, const QByteArray &moreConfig = QByteArray(),
                    const QMap<QString, QByteArray> &targetFiles = {});
    ~Wizard();

    bool isValid() const;
    QString errorString() const;
    QString target() const { return m_core.target(); }
    Pakwright::PackageManagerCore *core() const { return m_core.core(); }
    Pakwright::PackageManagerGui *gui() const { return m_wizard; }

    // Shows the wizard at that page, which has been entered.
    void showPage(int id);

    // Hands the wizard to a tab controller, which shows it at its start page; restarts then
    // go round the controller as in a graphical run.
    TabController *startController();

    QAbstractButton *button(QWizard::WizardButton which) const;
    // The named widget of the current page.
    template<typename T>
    T *find(const char *objectName) const
    {
        return m_wizard->currentPage()->findChild<T *>(QLatin1String(objectName));
    }

private:
    EngineFixtures::TargetedCore m_core;
    // Owned here until a controller takes it.
    std::unique_ptr<Pakwright::PackageManagerGui> m_gui;
    std::unique_ptr<TabController> m_controller;
    Pakwright::PackageManagerGui *m_wizard = nullptr;
};

} // namespace WizardFixtures

#endif // PAKWRIGHT_WIZARDFIXTURES_H

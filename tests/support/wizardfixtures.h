#ifndef PAKWRIGHT_WIZARDFIXTURES_H
#define PAKWRIGHT_WIZARDFIXTURES_H

#include "enginefixtures.h"
#include "packagemanagergui.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QString>
#include <QWizard>

#include <memory>

namespace WizardFixtures {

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
    Pakwright::PackageManagerGui *gui() const { return m_gui.get(); }

    // Shows the wizard at that page, which has been entered.
    void showPage(int id);

    QAbstractButton *button(QWizard::WizardButton which) const;
    template<typename T>
    T *find(const char *objectName) const
    {
        return m_gui->findChild<T *>(QLatin1String(objectName));
    }

private:
    EngineFixtures::TargetedCore m_core;
    std::unique_ptr<Pakwright::PackageManagerGui> m_gui;
};

} // namespace WizardFixtures

#endif // PAKWRIGHT_WIZARDFIXTURES_H

#ifndef PAKWRIGHT_INSTALLERCALCULATOR_H
#define PAKWRIGHT_INSTALLERCALCULATOR_H

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <memory>

namespace Pakwright {

class Component;
class InstallerCalculatorPrivate;

// Orders the chosen components for installation: every dependency before the components that
// need it, then whatever depends automatically on what will be there. Remembers why each
// component is installed and the first reason that made the calculation fail.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)
    Q_DISABLE_COPY(InstallerCalculator)

public:
    explicit InstallerCalculator(const QList<Component *> &allComponents);
    ~InstallerCalculator();

    enum InstallReasonType {
        AutoDependency,
        DependencyOfComponent,
        ResolvedDependencies,
        SelectedComponent
    };

    InstallReasonType installReasonType(Component *component) const;
    QString installReasonReferencedComponent(Component *component) const;
    QString installReason(Component *component) const;
    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;

    bool appendComponentsToInstall(const QList<Component *> &components);

private:
    std::unique_ptr<InstallerCalculatorPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_INSTALLERCALCULATOR_H

#ifndef PAKWRIGHT_UNINSTALLERCALCULATOR_H
#define PAKWRIGHT_UNINSTALLERCALCULATOR_H

#include <QList>
#include <QSet>

#include <memory>

namespace Pakwright {

class Component;
class UninstallerCalculatorPrivate;

// Widens the components the user deselected to everything that has to go with them: the
// installed components that depend on them, and those whose automatic dependencies are gone.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);
    ~UninstallerCalculator();

    QSet<Component *> componentsToUninstall() const;

    void appendComponentsToUninstall(const QList<Component *> &components);

private:
    std::unique_ptr<UninstallerCalculatorPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_UNINSTALLERCALCULATOR_H

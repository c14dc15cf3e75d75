/*
 * Collects the components that leave together with a given selection. Each selected component
 * joins one shared set, followed recursively by the components that depend on it. After that the
 * installed list is searched for components with an automatic dependency name that nothing in the
 * list bears or replaces, and these go through the same steps. The set grows over successive calls
 * and is read through componentsToUninstall().
 */
#include "uninstallercalculator.h"

#include "component.h"
#include "packagemanagercore.h"
#include "utils.h"

#include <QStringList>

namespace Pakwright {

class UninstallerCalculatorPrivate
{
public:
    explicit UninstallerCalculatorPrivate(const QList<Component *> &installedComponents)
        : m_installedComponents(installedComponents)
    {
    }

    void appendComponentToUninstall(Component *component);

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
};

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : d(new UninstallerCalculatorPrivate(installedComponents))
{
}

UninstallerCalculator::~UninstallerCalculator() = default;

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    return d->m_componentsToUninstall;
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    for (Component *component : components)
        d->appendComponentToUninstall(component);

    // Runs after the selection has been followed completely, so that components already in the set
    // are passed over.
    QList<Component *> autoDependent;
    for (Component *component : qAsConst(d->m_installedComponents)) {
        if (!component->isInstalled() || d->m_componentsToUninstall.contains(component))
            continue;
        QStringList required = component->autoDependencies();
        // A script decides for itself whether the component still belongs.
        if (required.isEmpty()
                || required.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        for (const Component *installed : qAsConst(d->m_installedComponents)) {
            required.removeAll(installed->name());
            // A component also answers for the names it replaces, so a dependency on a former name
            // still counts as met.
            const QStringList replaced = installed->value(QLatin1String("Replaces"))
                    .split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &name : replaced)
                required.removeAll(name);
        }
        if (!required.isEmpty())
            autoDependent.append(component);
    }
    // The new finds may have dependees of their own, hence another full round. The recursion ends
    // because each round adds at least one installed component that was not in the set.
    if (!autoDependent.isEmpty())
        appendComponentsToUninstall(autoDependent);
}

void UninstallerCalculatorPrivate::appendComponentToUninstall(Component *component)
{
    // Null pointers and components that are not installed are ignored, including their dependees.
    if (!component || !component->isInstalled())
        return;
    // Joining the set before the dependees are followed ends a cycle among them.
    if (m_componentsToUninstall.contains(component))
        return;
    m_componentsToUninstall.insert(component);

    const QList<Component *> dependees = component->packageManagerCore()->dependees(component);
    // The set drops repeated entries of the list; the order of the visits does not affect the
    // result.
    const QSet<Component *> remaining(dependees.cbegin(), dependees.cend());
    for (Component *dependee : remaining) {
        if (!m_componentsToUninstall.contains(dependee))
            appendComponentToUninstall(dependee);
    }
}

} // namespace Pakwright

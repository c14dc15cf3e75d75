/*
 * Works out the installation order by walking the dependencies depth first, so that a component is
 * added only after what it needs. appendComponentsToInstall() drives the walk, then calls itself
 * with the components that depend automatically on those ordered so far, until a round finds no
 * more. The order, the names in it, the reasons and the error text live in the private class and
 * are never reset, so a further call on the same calculator builds on the earlier ones. On failure
 * the components ordered up to then stay in the list.
 */
#include "installercalculator.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QDebug>
#include <QHash>
#include <QPair>
#include <QSet>

namespace Pakwright {

// Holds the state of the walk. Components are looked up by name in the set and the reason table,
// so names must be unique; the pointers are borrowed and never deleted here.
class InstallerCalculatorPrivate
{
public:
    explicit InstallerCalculatorPrivate(const QList<Component *> &allComponents)
        : m_allComponents(allComponents)
    {
    }

    bool appendComponentToInstall(Component *component);
    void realAppendToInstallComponents(Component *component);
    void insertInstallReason(Component *component, InstallerCalculator::InstallReasonType reason,
                             const QString &referencedComponentName = QString());
    QString recursionError(Component *component) const;
    QString installReason(Component *component) const;

    QList<Component *> m_allComponents;
    // For each component, the dependencies already followed from it. Meeting one again while it is
    // still not ordered means a cycle.
    QHash<Component *, QSet<Component *>> m_visitedComponents;
    // The names of the components in m_orderedComponentsToInstall; realAppendToInstallComponents()
    // fills both together.
    QSet<QString> m_toInstallComponentIds;
    QString m_componentsToInstallError;
    QList<Component *> m_orderedComponentsToInstall;
    // Maps a name to its reason and, for DependencyOfComponent, to the name of the component that
    // needed it.
    QHash<QString, QPair<InstallerCalculator::InstallReasonType, QString>>
            m_toInstallComponentIdReasonHash;
};

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : d(new InstallerCalculatorPrivate(allComponents))
{
}

// Defined here because the unique_ptr can only delete the private class where its full definition
// is known.
InstallerCalculator::~InstallerCalculator() = default;

// A name without an entry counts as SelectedComponent. That is how a chosen component without
// dependencies gets its reason, as none is recorded for it.
InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(
        Component *component) const
{
    return d->m_toInstallComponentIdReasonHash.value(component->name(),
            qMakePair(SelectedComponent, QString())).first;
}

QString InstallerCalculator::installReasonReferencedComponent(Component *component) const
{
    return d->m_toInstallComponentIdReasonHash.value(component->name()).second;
}

QString InstallerCalculator::installReason(Component *component) const
{
    return d->installReason(component);
}

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    return d->m_orderedComponentsToInstall;
}

QString InstallerCalculator::componentsToInstallError() const
{
    return d->m_componentsToInstallError;
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty())
        return true;

    // Components without dependencies go in at once, the others wait. If A, which needs C, and B
    // are chosen in that order and none is installed, the result is B, C, A.
    QList<Component *> withDependencies;
    for (Component *component : components) {
        // Fails for a name that is already ordered, be it by an earlier call or by an earlier
        // entry of this list.
        if (d->m_toInstallComponentIds.contains(component->name())) {
            const QString error = d->recursionError(component);
            qWarning().noquote() << error;
            d->m_componentsToInstallError.append(error);
            return false;
        }
        if (component->dependencies().isEmpty())
            d->realAppendToInstallComponents(component);
        else
            withDependencies.append(component);
    }

    for (Component *component : qAsConst(withDependencies)) {
        if (!d->appendComponentToInstall(component))
            return false;
    }

    QList<Component *> autoDependent;
    for (Component *component : qAsConst(d->m_allComponents)) {
        // The set of names does not change during this loop, so a component that depends
        // automatically on one found here is only noticed in the next round.
        if ((!component->isInstalled() || component->updateRequested())
                && !d->m_toInstallComponentIds.contains(component->name())
                && component->isAutoDependOn(d->m_toInstallComponentIds)) {
            autoDependent.append(component);
            // Recorded before the next round, since the first reason stays and
            // ResolvedDependencies would otherwise take its place.
            d->insertInstallReason(component, AutoDependency);
        }
    }
    // Each further round orders at least one more component or fails, so the recursion ends.
    return autoDependent.isEmpty() || appendComponentsToInstall(autoDependent);
}

// Adds the dependencies first and the component itself last. Returns false at the first missing
// dependency or cycle, with the error text set.
bool InstallerCalculatorPrivate::appendComponentToInstall(Component *component)
{
    const QStringList entries = component->dependencies();
    QSet<QString> followed;
    for (const QString &entry : entries) {
        if (followed.contains(entry))
            continue;
        followed.insert(entry);

        Component *dependency = PackageManagerCore::componentByName(entry, m_allComponents);
        if (!dependency) {
            const QString error = InstallerCalculator::tr(
                    "Cannot find missing dependency '%1' for '%2'.").arg(entry, component->name());
            qWarning().noquote() << error;
            m_componentsToInstallError.append(error);
            return false;
        }

        // A dependency that is installed and not to be updated needs no work, and its own
        // dependencies are not looked at either.
        if ((!dependency->isInstalled() || dependency->updateRequested())
                && !m_toInstallComponentIds.contains(dependency->name())) {
            // The reference must not be used after the recursive call below, which may add entries
            // to the hash and so move its contents.
            QSet<Component *> &visited = m_visitedComponents[component];
            // If A and B need each other, A follows B, B follows A, and the second visit to A
            // finds B already in its set while B is still not ordered.
            if (visited.contains(dependency)) {
                m_componentsToInstallError = recursionError(component);
                qWarning().noquote() << m_componentsToInstallError;
                return false;
            }
            visited.insert(dependency);
            // Stored before going deeper, so that a recursion error found further down can name
            // this reason.
            insertInstallReason(dependency, InstallerCalculator::DependencyOfComponent,
                                component->name());
            if (!appendComponentToInstall(dependency))
                return false;
        }
    }

    // The component may have been ordered already as a dependency of one handled before it; then
    // nothing is left to do.
    if (!m_toInstallComponentIds.contains(component->name())) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, InstallerCalculator::ResolvedDependencies);
    }
    return true;
}

void InstallerCalculatorPrivate::realAppendToInstallComponents(Component *component)
{
    // An installed component that stays as it is still had its dependencies followed.
    if (component->isInstalled() && !component->updateRequested())
        return;
    m_orderedComponentsToInstall.append(component);
    m_toInstallComponentIds.insert(component->name());
}

// Keeps the first reason given for a name and ignores later ones.
void InstallerCalculatorPrivate::insertInstallReason(Component *component,
        InstallerCalculator::InstallReasonType reason, const QString &referencedComponentName)
{
    if (m_toInstallComponentIdReasonHash.contains(component->name()))
        return;
    m_toInstallComponentIdReasonHash.insert(component->name(),
                                            qMakePair(reason, referencedComponentName));
}

QString InstallerCalculatorPrivate::recursionError(Component *component) const
{
    return InstallerCalculator::tr("Recursion detected, component '%1' already added with "
                                   "reason: '%2'").arg(component->name(), installReason(component));
}

QString InstallerCalculatorPrivate::installReason(Component *component) const
{
    const QPair<InstallerCalculator::InstallReasonType, QString> reason =
            m_toInstallComponentIdReasonHash.value(component->name(),
            qMakePair(InstallerCalculator::SelectedComponent, QString()));
    switch (reason.first) {
    case InstallerCalculator::AutoDependency:
        return InstallerCalculator::tr("Components added as automatic dependencies:");
    case InstallerCalculator::DependencyOfComponent:
        return InstallerCalculator::tr("Components added as dependency for '%1':")
                .arg(reason.second);
    case InstallerCalculator::ResolvedDependencies:
        return InstallerCalculator::tr("Components that have resolved dependencies:");
    case InstallerCalculator::SelectedComponent:
        return InstallerCalculator::tr("Selected components without dependencies:");
    }
    // Only a value outside the enum gets here.
    return QString();
}

} // namespace Pakwright

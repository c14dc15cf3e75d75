/*
 * Looks for combinations of component settings that do not work well together and returns one
 * English text for each finding. It reads the component and its core and changes neither.
 * Conflicts with automatic dependencies are tested first and in any mode; those that come from the
 * component's place in the tree are tested just for an installer. The tests are independent of one
 * another, so one setting can lead to several warnings.
 */
#include "componentchecker.h"

#include "component.h"
#include "packagemanagercore.h"

namespace Pakwright {

namespace {

// Ignores case, so "True" matches "true". A key that is not set gives an empty string and so
// matches none of the texts asked for here.
bool hasValue(const Component *component, const QString &key, const char *text)
{
    return component->variables().value(key).compare(QLatin1String(text), Qt::CaseInsensitive)
            == 0;
}

// The warnings for a "Default" value of "script" or "true" in a situation where it does not work.
void appendDefaultWarnings(QStringList *warnings, const QString &name, bool scriptDefault,
                           bool trueDefault, const char *situation)
{
    // Both flags come from the same "Default" value, so a component gets at most one of the two
    // warnings per call.
    if (scriptDefault) {
        // The two-argument arg() fills both places in one pass, so a percent sign with a digit in
        // the component name is not taken for a placeholder.
        warnings->append(QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property %2").arg(name, QLatin1String(situation)));
    }
    if (trueDefault) {
        warnings->append(QString::fromLatin1("Component %1 specifies \"Default\" property %2")
                .arg(name, QLatin1String(situation)));
    }
}

} // namespace

QStringList ComponentChecker::checkComponent(Component *component)
{
    QStringList warnings;
    PackageManagerCore *core = component ? component->packageManagerCore() : nullptr;
    // An empty list therefore also comes back for a null component or one without a core, not just
    // for one with no findings.
    if (!core)
        return warnings;

    const QString name = component->name();
    const QString key = QLatin1String("Default");
    const bool scriptDefault = hasValue(component, key, "script");
    const bool trueDefault = hasValue(component, key, "true");
    const QStringList autoDependencies = component->autoDependencies();
    const QStringList dependencies = component->dependencies();
    // Names in the dependency lists are resolved against this list. It is fetched once, as both
    // loops below use it.
    const QList<Component *> allComponents = core->components(PackageManagerCore::Root
            | PackageManagerCore::Descendants | PackageManagerCore::Dependencies
            | PackageManagerCore::Replacements);
    // Needed in both branches: for a component with automatic dependencies and for one with
    // children.
    const bool hasDependees = !core->dependees(component).isEmpty();

    if (!autoDependencies.isEmpty()) {
        if (hasValue(component, QLatin1String("ForcedInstallation"), "true")) {
            warnings.append(QString::fromLatin1("Component %1 specifies \"ForcedInstallation\" "
                    "property together with \"AutoDependOn\" list. This combination of states "
                    "may not work properly.").arg(name));
        }
        appendDefaultWarnings(&warnings, name, scriptDefault, trueDefault, "together with "
                "\"AutoDependOn\" list. This combination of states may not work properly.");
        if (hasDependees) {
            warnings.append(QString::fromLatin1("Other components depend on auto dependent "
                    "component %1. This may not work properly.").arg(name));
        }
        for (const QString &entry : dependencies) {
            const Component *dependency = PackageManagerCore::componentByName(entry,
                                                                               allComponents);
            // The entry is resolved first and the found component's name is compared, not the
            // entry's own text. Entries that match no component are skipped without a warning.
            if (dependency && autoDependencies.contains(dependency->name())) {
                warnings.append(QString::fromLatin1("Component %1 specifies both dependency and "
                        "auto dependency on component %2. The dependency might be superfluous.")
                        .arg(name, dependency->name()));
            }
        }
    }

    if (core->isInstaller()) {
        // Tested apart from the checkable state below: with "Default" set to "true", a component
        // that is tristate and not checkable gets both warnings.
        if (component->isTristate()) {
            appendDefaultWarnings(&warnings, name, scriptDefault, trueDefault, "while not being a "
                    "leaf node. The \"Default\" property will get a \"false\" value.");
        }
        if (!component->isCheckable()) {
            appendDefaultWarnings(&warnings, name, scriptDefault, trueDefault, "while being not "
                    "checkable. The \"Default\" property will get a \"false\" value.");
        }
        // Relations are tested in both directions: what this component depends on and what depends
        // on it. A parent with automatic dependencies, dependencies and dependees gets three
        // warnings here, on top of any from the first branch.
        if (component->childCount() > 0) {
            if (!autoDependencies.isEmpty()) {
                warnings.append(QString::fromLatin1("Component %1 auto depends on other "
                        "components while having children components. This will not work "
                        "properly.").arg(name));
            }
            if (!dependencies.isEmpty()) {
                warnings.append(QString::fromLatin1("Component %1 depends on other components "
                        "while having children components. This will not work properly.")
                        .arg(name));
            }
            if (hasDependees) {
                warnings.append(QString::fromLatin1("Other components depend on component %1 "
                        "which has children components. This will not work properly.")
                        .arg(name));
            }
        }
        // Here the children belong to the other side of the relation, so this runs for leaf
        // components too. With automatic dependencies on B and C, where C alone has children, one
        // warning names C.
        for (const QString &entry : autoDependencies) {
            const Component *other = PackageManagerCore::componentByName(entry, allComponents);
            if (other && other->childCount() > 0) {
                warnings.append(QString::fromLatin1("Component %1 auto depends on component %2 "
                        "which has children components. This will not work properly.")
                        .arg(name, other->name()));
            }
        }
    }
    return warnings;
}

} // namespace Pakwright

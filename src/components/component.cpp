#include "component.h"
#include "component_p.h"

#include "errors.h"
#include "fileutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "utils.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdateoperation.h"

#include <QFont>

#include <algorithm>

namespace Pakwright {

namespace {

const int defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

// -- ComponentModelHelper

ComponentModelHelper::ComponentModelHelper()
    : m_componentPrivate(nullptr)
{
    setCheckState(Qt::Unchecked);
    setFlags(Qt::ItemFlags(defaultFlags));
}

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

QList<Component *> ComponentModelHelper::visibleChildren() const
{
    if (PackageManagerCore::virtualComponentsVisible())
        return m_componentPrivate->m_allChildComponents;
    return m_componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().count();
}

Component *ComponentModelHelper::childAt(int index) const
{
    return visibleChildren().value(index, nullptr);
}

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    const QList<Component *> children = visibleChildren();
    for (Component *child : children) {
        items.append(child);
        items += child->childItems();
    }
    return items;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    if (checkable && !isCheckable() && !data(Qt::CheckStateRole).isValid())
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags().testFlag(Qt::ItemIsSelectable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = data(Flags);
    return Qt::ItemFlags(value.isValid() ? value.toInt() : defaultFlags);
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), Flags);
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    bool ok = false;
    const int state = data(Qt::CheckStateRole).toInt(&ok);
    return ok ? Qt::CheckState(state) : Qt::Unchecked;
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    const QVariant value = data(Action);
    if (value.userType() == qMetaTypeId<InstallAction>())
        return value.value<InstallAction>();
    bool ok = false;
    const int action = value.toInt(&ok);
    return ok ? InstallAction(action) : Install;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    setData(QVariant::fromValue(action), Action);
}

QVariant ComponentModelHelper::data(int role) const
{
    return m_values.value(role == Qt::EditRole ? Qt::DisplayRole : role);
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    m_values.insert(role == Qt::EditRole ? Qt::DisplayRole : role, value);
}

// -- ComponentPrivate

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q_ptr(qq)
    , m_core(core)
    , m_parentComponent(nullptr)
    , m_licenseOperation(nullptr)
    , m_minimumProgressOperation(nullptr)
    , m_installationPerformed(false)
    , m_operationsCreated(false)
    , m_autoCreateOperations(true)
    , m_operationsCreatedSuccessfully(true)
    , m_updateIsAvailable(false)
{
}

ComponentPrivate::~ComponentPrivate()
{
    // The wizard may show pages or widgets built from the forms: let it take them out first.
    const QStringList names = m_userInterfaces.keys();
    for (const QString &name : names) {
        m_core->removeWizardPage(q_ptr, name);
        m_core->removeWizardPageItem(q_ptr, name);
    }
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

// -- Component

Component::Component(PackageManagerCore *core)
    : d_ptr(new ComponentPrivate(core, this))
{
    setPrivate(d_ptr);
    qRegisterMetaType<QList<Pakwright::Component *>>("QList<Pakwright::Component*>");
    qRegisterMetaType<Pakwright::ComponentModelHelper::InstallAction>(
            "Pakwright::ComponentModelHelper::InstallAction");
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
}

Component::~Component()
{
    Q_D(Component);
    if (d->m_parentComponent)
        d->m_parentComponent->removeComponent(this);

    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);

    // Each child takes itself out of our lists while it is deleted.
    const QList<Component *> children = d->m_allChildComponents;
    qDeleteAll(children);

    delete d_ptr;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs,
                                                       const Component *rhs) const
{
    const int lhsPriority = lhs->value(QLatin1String("SortingPriority")).toInt();
    const int rhsPriority = rhs->value(QLatin1String("SortingPriority")).toInt();
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhs->displayName() < rhs->displayName();
}

PackageManagerCore *Component::packageManagerCore() const
{
    Q_D(const Component);
    return d->m_core;
}

QString Component::name() const
{
    Q_D(const Component);
    return d->m_componentName;
}

QString Component::displayName() const
{
    return value(QLatin1String("DisplayName"));
}

void Component::setValue(const QString &key, const QString &value)
{
    Q_D(Component);
    const QString normalized = d->m_core->replaceVariables(value);
    if (d->m_vars.value(key) == normalized)
        return;

    if (key == QLatin1String("Name"))
        d->m_componentName = normalized;
    d->m_vars.insert(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    Q_D(const Component);
    if (key == QLatin1String("Default"))
        return boolText(isDefault());
    return d->m_vars.value(key, defaultValue);
}

QWidget *Component::userInterface(const QString &name) const
{
    Q_D(const Component);
    return d->m_userInterfaces.value(name).data();
}

QHash<QString, QString> Component::variables() const
{
    Q_D(const Component);
    return d->m_vars;
}

void Component::loadDataFromPackage(const WexUpdater::Update &package)
{
    Q_D(Component);
    static const char *const keys[] = {
        "Name", "DisplayName", "Description", "Default", "AutoDependOn", "CompressedSize",
        "UncompressedSize", "Version", "inheritVersionFrom", "Dependencies",
        "DownloadableArchives", "Virtual", "SortingPriority", "Essential", "UpdateText",
        "NewComponent", "RequiresAdminRights", "Script", "Replaces", "ReleaseDate"
    };
    for (const char *key : keys)
        setValue(QLatin1String(key), package.data(QLatin1String(key)).toString());

    QString forced = package.data(QLatin1String("ForcedInstallation"), QLatin1String("false"))
            .toString().toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = QLatin1String("false");
    setValue(QLatin1String("ForcedInstallation"), forced);
    if (forced == QLatin1String("true")) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    d->m_localTempPath = pathFromUrl(package.sourceInfoUrl());
}

void Component::loadDataFromPackage(const WexUpdater::PackageInfo &package)
{
    setValue(QLatin1String("Name"), package.name);
    setValue(QLatin1String("DisplayName"), package.title);
    setValue(QLatin1String("Description"), package.description);
    setValue(QLatin1String("Version"), package.version);
    setValue(QLatin1String("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(QLatin1String("InstalledVersion"), package.version);
    setValue(QLatin1String("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QLatin1String("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(QLatin1String("UncompressedSize"), QString::number(package.size));
    setValue(QLatin1String("Dependencies"), package.dependencies.join(QLatin1Char(',')));

    setValue(QLatin1String("ForcedInstallation"), boolText(package.forcedInstallation));
    // An installed package stays forced whatever the option says; only its item gives way.
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    setValue(QLatin1String("Virtual"), boolText(package.isVirtual));
    setValue(QLatin1String("CurrentState"), QLatin1String("Installed"));
}

QString Component::localTempPath() const
{
    Q_D(const Component);
    return d->m_localTempPath;
}

void Component::appendComponent(Component *component)
{
    Q_D(Component);
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Leave the old parent first: appending a child of this component again must not lose it.
    if (Component *oldParent = component->d_func()->m_parentComponent)
        oldParent->removeComponent(component);

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        const QList<Component *> virtualChildren =
                d->m_allChildComponents.mid(d->m_childComponents.count());
        d->m_childComponents.append(component);
        std::stable_sort(d->m_childComponents.begin(), d->m_childComponents.end(),
                         SortingPriorityGreaterThan());
        d->m_allChildComponents = d->m_childComponents + virtualChildren;
    }

    component->d_func()->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
}

void Component::removeComponent(Component *component)
{
    Q_D(Component);
    if (!component || component->d_func()->m_parentComponent != this)
        return;
    component->d_func()->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
}

Component *Component::parentComponent() const
{
    Q_D(const Component);
    return d->m_parentComponent;
}

QList<Component *> Component::descendantComponents() const
{
    Q_D(const Component);
    if (d->m_core->isUpdater())
        return QList<Component *>();

    QList<Component *> descendants = d->m_allChildComponents;
    for (const Component *child : qAsConst(d->m_allChildComponents))
        descendants += child->descendantComponents();
    return descendants;
}

bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

bool Component::isInstalled() const
{
    return value(QLatin1String("CurrentState")) == QLatin1String("Installed");
}

bool Component::isUninstalled() const
{
    return value(QLatin1String("CurrentState")) == QLatin1String("Uninstalled");
}

void Component::setInstalled()
{
    setValue(QLatin1String("CurrentState"), QLatin1String("Installed"));
}

void Component::setUninstalled()
{
    setValue(QLatin1String("CurrentState"), QLatin1String("Uninstalled"));
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    Q_D(Component);
    d->m_updateIsAvailable = isUpdateAvailable;
}

bool Component::updateRequested() const
{
    Q_D(const Component);
    return d->m_updateIsAvailable && isSelected();
}

bool Component::uninstallationRequested() const
{
    Q_D(const Component);
    return !d->m_core->isUpdater() && isInstalled() && !isSelected();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

QStringList Component::dependencies() const
{
    return value(QLatin1String("Dependencies")).split(commaRegExp(), Qt::SkipEmptyParts);
}

QStringList Component::autoDependencies() const
{
    return value(QLatin1String("AutoDependOn")).split(commaRegExp(), Qt::SkipEmptyParts);
}

void Component::addDependency(const QString &newDependency)
{
    const QString current = value(QLatin1String("Dependencies"));
    setValue(QLatin1String("Dependencies"), current.isEmpty()
             ? newDependency : current + QLatin1String(", ") + newDependency);
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    Q_D(const Component);
    QStringList required = autoDependencies();
    if (required.isEmpty())
        return false;

    QSet<QString> names = componentsToInstall;
    const QList<QString> installed = d->m_core->localInstalledPackages().keys();
    for (const QString &name : installed)
        names.insert(name);

    for (const QString &name : qAsConst(names)) {
        required.removeAll(name);
        if (required.isEmpty())
            return true;
    }
    return false;
}

bool Component::isDefault() const
{
    Q_D(const Component);
    if (isVirtual())
        return false;

    const QString defaultValue = d->m_vars.value(QLatin1String("Default"));
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return isTrue(defaultValue);

    try {
        // The script engine throws for an error value too, so the box covers both.
        return d->m_core->componentScriptEngine()->callScriptMethod(
                d->m_scriptContext, QLatin1String("isDefault")).toBool();
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
                error.message(), QMessageBox::Ok, QMessageBox::Ok);
    }
    return false;
}

bool Component::forcedInstallation() const
{
    return isTrue(value(QLatin1String("ForcedInstallation"), QLatin1String("false")));
}

bool Component::isVirtual() const
{
    return isTrue(value(QLatin1String("Virtual"), QLatin1String("false")));
}

quint64 Component::updateUncompressedSize()
{
    Q_D(Component);
    quint64 sum = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        sum = value(QLatin1String("UncompressedSize")).toULongLong();

    for (Component *child : qAsConst(d->m_allChildComponents))
        sum += child->updateUncompressedSize();

    setValue(QLatin1String("UncompressedSizeSum"), QString::number(sum));
    setData(humanReadableSize(qint64(sum), 2), UncompressedSize);
    return sum;
}

void Component::markAsPerformedInstallation()
{
    Q_D(Component);
    d->m_installationPerformed = true;
}

void Component::updateModelData(const QString &key, const QString &value)
{
    Q_D(Component);
    if (key == QLatin1String("Virtual")) {
        setData(isTrue(value) ? PackageManagerCore::virtualComponentsFont() : QFont(),
                Qt::FontRole);
        // Re-appending moves the child between the parent's lists.
        if (Component *parent = d->m_parentComponent) {
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    } else if (key == QLatin1String("RemoteDisplayVersion")) {
        setData(value, RemoteDisplayVersion);
    } else if (key == QLatin1String("DisplayName")) {
        setData(value, Qt::DisplayRole);
    } else if (key == QLatin1String("DisplayVersion")) {
        setData(value, LocalDisplayVersion);
    } else if (key == QLatin1String("ReleaseDate")) {
        setData(value, ReleaseDate);
    } else if (key == QLatin1String("UncompressedSize")) {
        const qint64 sum = this->value(QLatin1String("UncompressedSizeSum")).toLongLong();
        setData(humanReadableSize(sum, 2), UncompressedSize);
    }

    const QString description = this->value(QLatin1String("Description"));
    const QString updateText = this->value(QLatin1String("UpdateText"));
    if (d->m_core->isUpdater() && !updateText.isEmpty()) {
        setData(description + QLatin1String("<br><br>") + tr("Update Info: ") + updateText,
                Qt::ToolTipRole);
    } else {
        setData(QString::fromLatin1("<html><body>%1</body></html>").arg(description),
                Qt::ToolTipRole);
    }
}

QDebug operator<<(QDebug dbg, Component *component)
{
    const QDebugStateSaver saver(dbg);
    dbg.nospace().noquote() << "component: " << component->name()
        << "\n\tisSelected: \t" << boolText(component->isSelected())
        << "\n\tisInstalled: \t" << boolText(component->isInstalled())
        << "\n\tisUninstalled: \t" << boolText(component->isUninstalled())
        << "\n\tupdateRequested: \t" << boolText(component->updateRequested())
        << "\n\tinstallationRequested: \t" << boolText(component->installationRequested())
        << "\n\tuninstallationRequested: \t" << boolText(component->uninstallationRequested());
    return dbg;
}

} // namespace Pakwright

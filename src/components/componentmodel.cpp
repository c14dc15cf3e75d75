/*
 * Shows components as an item tree and keeps their check boxes consistent. setRootComponents()
 * resets the model, and the modelReset signal at its end runs slotModelReset(), which settles
 * tristate parents and records the states found as the default. Later changes enter through
 * setData() or setCheckedState(), pass through updateCheckedState(), which alters components and
 * current sets together, and leave as signals from emitChanged() and updateAndEmitModelState().
 * The overall state comes from comparing the current sets with the default ones. Indexes carry a
 * component pointer, and parents are found by name in a map filled on first use after a reset.
 */
#include "componentmodel.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QHash>
#include <QIcon>
#include <QMultiMap>
#include <QPersistentModelIndex>
#include <QVector>

namespace Pakwright {

using ComponentSet = QSet<Component *>;
using CheckStateSets = QHash<Qt::CheckState, ComponentSet>;

class ComponentModelPrivate
{
    Q_DECLARE_PUBLIC(ComponentModel)

public:
    // The column count is fixed here by the size of m_headerValues; the titles are empty variants
    // until setHeaderData() fills them.
    ComponentModelPrivate(ComponentModel *model, int columns, PackageManagerCore *core)
        : q_ptr(model)
        , m_core(core)
        , m_modelState(ComponentModel::DefaultChecked)
        , m_headerValues(columns)
    {
    }

    void collectComponents(Component *component, const QModelIndex &index) const;
    QSet<QModelIndex> updateCheckedState(const ComponentSet &components, Qt::CheckState state);
    void updateAndEmitModelState();
    void emitChanged(const QSet<QModelIndex> &indexes);
    void connectVirtualState(Component *component);

    ComponentModel *q_ptr;
    PackageManagerCore *m_core;
    ComponentModel::ModelState m_modelState;
    ComponentSet m_uncheckableSet;
    QVector<QVariant> m_headerValues;
    // The model does not own these; they must outlive it or be replaced by setRootComponents()
    // first.
    QList<Component *> m_rootComponents;
    CheckStateSets m_initialCheckedState;
    CheckStateSets m_currentCheckedState;
    // Mutable because the const lookup fills it on demand. Resetting a model invalidates its
    // persistent indexes, so the map has to be emptied on each reset.
    mutable QHash<QString, QPersistentModelIndex> m_indexByName;
};

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , d_ptr(new ComponentModelPrivate(this, columns, core))
{
    qRegisterMetaType<Pakwright::ComponentModel::ModelStateFlag>(
            "Pakwright::ComponentModel::ModelStateFlag");
    qRegisterMetaType<Pakwright::ComponentModel::ModelState>(
            "Pakwright::ComponentModel::ModelState");
    // Connected before a view can attach, so this slot runs first on a reset and views then read
    // check states that are already settled.
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::~ComponentModel()
{
    delete d_ptr;
}

QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    Q_D(const ComponentModel);
    // Also refuses rows below other columns than the first, which have none.
    if (!hasIndex(row, column, parent))
        return QModelIndex();

    // An invalid parent gives null here and means the top level, where hasIndex() has already
    // checked the row against the root list.
    if (Component *parentComponent = componentFromIndex(parent)) {
        if (Component *child = parentComponent->childAt(row))
            return createIndex(row, column, child);
        return QModelIndex();
    }
    return createIndex(row, column, d->m_rootComponents.at(row));
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    const Component *component = componentFromIndex(child);
    if (!component)
        return QModelIndex();
    // The parent's index comes from the name map, whose entries use column 0, as Qt expects of a
    // parent; a parent that is not shown yields an invalid index.
    if (const Component *parentComponent = component->parentComponent())
        return indexFromComponentName(parentComponent->name());
    return QModelIndex();
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    Q_D(const ComponentModel);
    if (!parent.isValid())
        return d->m_rootComponents.count();
    // Views ask the first column only; rows under the others would break the model's contract.
    if (parent.column() > 0)
        return 0;
    if (const Component *component = componentFromIndex(parent))
        return component->childCount();
    return 0;
}

int ComponentModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    Q_D(const ComponentModel);
    return d->m_headerValues.count();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) {
            // No value, rather than Unchecked, is what keeps a view from drawing a box.
            if (!component->isCheckable() || !component->autoDependencies().isEmpty())
                return QVariant();
        }
        return component->data(role);
    }

    if (index.column() == 1) {
        if (role == Qt::DecorationRole)
            return QIcon();
        if (role == Qt::ToolTipRole) {
            switch (component->installAction()) {
            case ComponentModelHelper::Install:
                return tr("Component is marked for installation.");
            case ComponentModelHelper::Uninstall:
                return tr("Component is marked for uninstallation.");
            case ComponentModelHelper::KeepInstalled:
                return tr("Component is installed.");
            case ComponentModelHelper::KeepUninstalled:
                return tr("Component is not installed.");
            }
            return QString();
        }
        return QVariant();
    }

    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return component->data(Qt::UserRole + index.column());
    if (role == Qt::CheckStateRole)
        return QVariant();
    return component->data(role);
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_D(ComponentModel);
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role != Qt::CheckStateRole) {
        component->setData(value, role);
        emit dataChanged(index, index);
        return true;
    }

    if (index.column() != 0)
        return false;

    Qt::CheckState state = Qt::CheckState(value.toInt());
    // A view cycles through the states; the middle one means the other of the two.
    if (state == Qt::PartiallyChecked)
        state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;

    const QList<Component *> descendants = component->childItems();
    ComponentSet components(descendants.cbegin(), descendants.cend());
    components.insert(component);
    // The sets and components are up to date when the index signals go out, but checkedState()
    // still returns the former value until the next line has run.
    d->emitChanged(d->updateCheckedState(components, state));
    d->updateAndEmitModelState();
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_D(const ComponentModel);
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
            && role == Qt::DisplayRole) {
        return d->m_headerValues.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation,
                                   const QVariant &value, int role)
{
    Q_D(ComponentModel);
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
            && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        d->m_headerValues[section] = value;
        emit headerDataChanged(orientation, section, section);
        return true;
    }
    return false;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (const Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

PackageManagerCore *ComponentModel::core() const
{
    Q_D(const ComponentModel);
    return d->m_core;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    Q_D(const ComponentModel);
    return d->m_modelState;
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    // The pointer was stored by createIndex() as a Component, so it has to be cast back to exactly
    // that type; with two base classes, a pointer to the helper part would have another address.
    if (index.isValid())
        return static_cast<Component *>(index.internalPointer());
    return nullptr;
}

QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    Q_D(const ComponentModel);
    // index() and rowCount() work without this map, so building it through them cannot lead back
    // here.
    if (d->m_indexByName.isEmpty()) {
        for (int i = 0; i < d->m_rootComponents.count(); ++i)
            d->collectComponents(d->m_rootComponents.at(i), index(i, 0));
    }
    return d->m_indexByName.value(name);
}

QSet<Component *> ComponentModel::checked() const
{
    Q_D(const ComponentModel);
    return d->m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    Q_D(const ComponentModel);
    return d->m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    Q_D(const ComponentModel);
    return d->m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    Q_D(const ComponentModel);
    return d->m_uncheckableSet;
}

void ComponentModel::setRootComponents(QList<Pakwright::Component*> rootComponents)
{
    Q_D(ComponentModel);
    beginResetModel();

    d->m_uncheckableSet.clear();
    d->m_indexByName.clear();
    d->m_rootComponents.clear();
    d->m_modelState = DefaultChecked;

    d->m_initialCheckedState.clear();
    // All three keys are present from the start because the two hashes are compared as a whole: a
    // missing key and a key with an empty set would count as different.
    d->m_initialCheckedState.insert(Qt::Checked, ComponentSet());
    d->m_initialCheckedState.insert(Qt::Unchecked, ComponentSet());
    d->m_initialCheckedState.insert(Qt::PartiallyChecked, ComponentSet());
    d->m_currentCheckedState = d->m_initialCheckedState;

    const bool showVirtual = d->m_core->isUpdater()
            || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        // Hidden virtual components are connected as well, so that one which stops being virtual
        // can bring about the rebuild that adds it.
        d->connectVirtualState(component);
        if (!component->isVirtual() || showVirtual)
            d->m_rootComponents.append(component);
    }

    // Emits modelReset, so slotModelReset() has filled the state sets by the time this returns.
    endResetModel();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    Q_D(ComponentModel);
    QSet<QModelIndex> changed;
    switch (state) {
    case AllChecked:
        changed = d->updateCheckedState(d->m_currentCheckedState.value(Qt::Unchecked),
                                        Qt::Checked);
        break;
    case AllUnchecked:
        changed = d->updateCheckedState(d->m_currentCheckedState.value(Qt::Checked),
                                        Qt::Unchecked);
        break;
    case DefaultChecked:
        // Everything checked is cleared first, then the recorded defaults are checked again. With
        // A as default and B checked now, B is unchecked and A checked, and the union reports each
        // index once.
        changed = d->updateCheckedState(d->m_currentCheckedState.value(Qt::Checked),
                                        Qt::Unchecked);
        changed.unite(d->updateCheckedState(d->m_initialCheckedState.value(Qt::Checked),
                                            Qt::Checked));
        break;
    default:
        return;
    }

    if (changed.isEmpty())
        return;
    d->emitChanged(changed);
    d->updateAndEmitModelState();
}

void ComponentModel::slotModelReset()
{
    Q_D(ComponentModel);
    QList<Component *> components = d->m_rootComponents;
    if (!d->m_core->isUpdater()) {
        for (const Component *root : qAsConst(d->m_rootComponents))
            components += root->childItems();
    }

    ComponentSet checkedComponents;
    for (Component *component : qAsConst(components)) {
        d->connectVirtualState(component);
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
    }
    // Brings every tristate parent of a checked component in line with its children.
    d->updateCheckedState(checkedComponents, Qt::Checked);

    // Recorded after the parents are settled, so the defaults hold the derived states and a fresh
    // model compares as unchanged. A component that cannot be checked is listed in its state set
    // too.
    for (Component *component : qAsConst(components)) {
        if (!component->isCheckable())
            d->m_uncheckableSet.insert(component);
        d->m_initialCheckedState[component->checkState()].insert(component);
    }
    d->m_currentCheckedState = d->m_initialCheckedState;
    d->updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    Q_D(ComponentModel);
    // The rebuild takes the check states of this moment as the new default, so a later
    // DefaultChecked returns to them.
    setRootComponents(d->m_core->components(PackageManagerCore::Root));
}

void ComponentModelPrivate::collectComponents(Component *component,
                                              const QModelIndex &index) const
{
    Q_Q(const ComponentModel);
    m_indexByName.insert(component->name(), QPersistentModelIndex(index));
    for (int i = 0; i < component->childCount(); ++i)
        collectComponents(component->childAt(i), q->index(i, 0, index));
}

QSet<QModelIndex> ComponentModelPrivate::updateCheckedState(const ComponentSet &components,
                                                            Qt::CheckState state)
{
    Q_Q(ComponentModel);
    // Keyed by name, so that a child (whose name extends its parent's) comes before its parent
    // when walked backwards.
    QMultiMap<QString, Component *> collected;
    QSet<Component *> seen;
    for (Component *component : components) {
        // Ancestors are added because a changed child can alter a tristate parent. Meeting a node
        // already seen ends the walk, as its own ancestors were collected with it.
        for (Component *node = component; node; node = node->parentComponent()) {
            if (seen.contains(node))
                break;
            seen.insert(node);
            collected.insert(node->name(), node);
        }
    }

    QSet<QModelIndex> changed;
    for (auto it = collected.cend(); it != collected.cbegin();) {
        --it;
        Component *node = it.value();
        // Skipped components keep their state but still count for a tristate parent: one checked
        // child beside a disabled unchecked one leaves the parent PartiallyChecked.
        if (!node->isCheckable() || !node->isEnabled() || !node->autoDependencies().isEmpty())
            continue;

        // Without tristate the requested state applies directly, also to a node that is here only
        // as an ancestor.
        Qt::CheckState newState = state;
        if (node->isTristate()) {
            int checkedChildren = 0;
            int uncheckedChildren = 0;
            const int children = node->childCount();
            // Children come earlier in the walk, so their new states are counted. If a has a.b and
            // a.c and only a.b is checked now, the counts are 1 and 1 and a becomes
            // PartiallyChecked; once a.c follows, 2 of 2 make it Checked. A partially checked
            // child adds to neither count, which also makes its parent partial.
            for (int i = 0; i < children; ++i) {
                const Qt::CheckState childState = node->childAt(i)->checkState();
                if (childState == Qt::Checked)
                    ++checkedChildren;
                else if (childState == Qt::Unchecked)
                    ++uncheckedChildren;
            }
            if (children > 0 && checkedChildren == children)
                newState = Qt::Checked;
            else if (children > 0 && uncheckedChildren == children)
                newState = Qt::Unchecked;
            else
                newState = Qt::PartiallyChecked;
        }
        if (newState == node->checkState())
            continue;

        node->setCheckState(newState);
        // A component outside the tree has no valid index; its state and sets still change, but no
        // index is reported for it.
        const QModelIndex index = q->indexFromComponentName(node->name());
        if (index.isValid())
            changed.insert(index);
        // Removal from each set saves asking for the former one and keeps a component in one set
        // at a time.
        m_currentCheckedState[Qt::Checked].remove(node);
        m_currentCheckedState[Qt::Unchecked].remove(node);
        m_currentCheckedState[Qt::PartiallyChecked].remove(node);
        m_currentCheckedState[newState].insert(node);
    }
    return changed;
}

void ComponentModelPrivate::updateAndEmitModelState()
{
    Q_Q(ComponentModel);
    // Flags can combine: if nothing is checked or partial, just as by default, the result is
    // DefaultChecked with AllUnchecked. If the one default check was removed and none is left,
    // PartiallyChecked is set first and then replaced by AllUnchecked. An empty tree gets both
    // AllUnchecked and AllChecked.
    m_modelState = ComponentModel::DefaultChecked;
    if (m_initialCheckedState != m_currentCheckedState)
        m_modelState = ComponentModel::PartiallyChecked;

    const bool noneChecked = m_currentCheckedState.value(Qt::Checked).isEmpty();
    const bool noneUnchecked = m_currentCheckedState.value(Qt::Unchecked).isEmpty();
    const bool nonePartially = m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty();
    if (noneChecked && nonePartially) {
        m_modelState |= ComponentModel::AllUnchecked;
        m_modelState &= ~ComponentModel::PartiallyChecked;
    }
    if (noneUnchecked && nonePartially) {
        m_modelState |= ComponentModel::AllChecked;
        m_modelState &= ~ComponentModel::PartiallyChecked;
    }
    emit q->checkStateChanged(m_modelState);

    // Views repaint the boxes of parents and children alike.
    for (Component *root : qAsConst(m_rootComponents)) {
        QList<Component *> components = root->childItems();
        components.prepend(root);
        for (const Component *component : qAsConst(components)) {
            const QModelIndex index = q->indexFromComponentName(component->name());
            if (index.isValid())
                emit q->dataChanged(index, index);
        }
    }
}

void ComponentModelPrivate::emitChanged(const QSet<QModelIndex> &indexes)
{
    Q_Q(ComponentModel);
    for (const QModelIndex &index : indexes) {
        emit q->dataChanged(index, index);
        emit q->checkStateChanged(index);
    }
}

void ComponentModelPrivate::connectVirtualState(Component *component)
{
    Q_Q(ComponentModel);
    // Components are connected again on each rebuild; UniqueConnection keeps one link per
    // component, without which a single signal would cause several rebuilds.
    QObject::connect(component, &Component::virtualStateChanged, q,
                     &ComponentModel::onVirtualStateChanged, Qt::UniqueConnection);
}

} // namespace Pakwright

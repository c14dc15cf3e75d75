#ifndef PAKWRIGHT_COMPONENT_H
#define PAKWRIGHT_COMPONENT_H

#include <QDebug>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace WexUpdater {
class Update;
struct PackageInfo;
}

namespace Pakwright {

class Component;
class ComponentPrivate;
class PackageManagerCore;

// The item data a component carries for the component tree model, stored per role.
class ComponentModelHelper
{
    Q_DISABLE_COPY(ComponentModelHelper)

public:
    enum Roles {
        Flags = Qt::UserRole - 1,
        Action = Qt::UserRole + 1,
        LocalDisplayVersion,
        RemoteDisplayVersion,
        ReleaseDate,
        UncompressedSize
    };

    enum InstallAction {
        Install,
        Uninstall,
        KeepInstalled,
        KeepUninstalled
    };

    ComponentModelHelper();

    int childCount() const;
    Component *childAt(int index) const;
    QList<Component *> childItems() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isTristate() const;
    void setTristate(bool tristate);

    bool isCheckable() const;
    void setCheckable(bool checkable);

    bool isSelectable() const;
    void setSelectable(bool selectable);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

protected:
    void setPrivate(ComponentPrivate *componentPrivate);

private:
    void changeFlags(bool enable, Qt::ItemFlags flags);
    QList<Component *> visibleChildren() const;

    QHash<int, QVariant> m_values;
    ComponentPrivate *m_componentPrivate;
};

// One installable package of the engine: its values, its place in the component tree, its
// selection and the item data the tree shows. Scripts reach it through the script engine.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

public:
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // Siblings with the higher SortingPriority first, equal ones by display name.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };

    PackageManagerCore *packageManagerCore() const;

    QString name() const;
    QString displayName() const;

    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;

    QHash<QString, QString> variables() const;

    void loadDataFromPackage(const WexUpdater::Update &package);
    void loadDataFromPackage(const WexUpdater::PackageInfo &package);

    QString localTempPath() const;

    void appendComponent(Component *component);
    void removeComponent(Component *component);
    Component *parentComponent() const;
    QList<Component *> descendantComponents() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;
    bool isInstalled() const;
    bool isUninstalled() const;
    void setInstalled();
    void setUninstalled();
    bool installationRequested() const;
    void setUpdateAvailable(bool isUpdateAvailable);
    bool updateRequested() const;
    bool uninstallationRequested() const;
    bool componentChangeRequested() const;

    QStringList dependencies() const;
    QStringList autoDependencies() const;
    void addDependency(const QString &newDependency);
    bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    bool isDefault() const;
    bool forcedInstallation() const;
    bool isVirtual() const;

    quint64 updateUncompressedSize();
    void markAsPerformedInstallation();

Q_SIGNALS:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    Q_DECLARE_PRIVATE(Component)
    ComponentPrivate *const d_ptr;
};

QDebug operator<<(QDebug dbg, Component *component);

} // namespace Pakwright

Q_DECLARE_METATYPE(Pakwright::ComponentModelHelper::InstallAction)

#endif // PAKWRIGHT_COMPONENT_H

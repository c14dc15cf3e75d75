/*
 * Describes an installable package as one object with two faces: a QObject that scripts reach by
 * properties and invokable methods, and a ComponentModelHelper that gives ComponentModel its item
 * data, flags and check state. Each face has its own pointer to a ComponentPrivate, in which the
 * values, child lists and operations live. The model calls the helper methods straight on a
 * Component. Name, parent and children together decide where a component appears in the tree, and
 * virtualStateChanged() tells the model to build its rows anew.
 */
#ifndef PAKWRIGHT_COMPONENT_H
#define PAKWRIGHT_COMPONENT_H

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

namespace WexUpdater {
class Update;
class UpdateOperation;
struct PackageInfo;
}

namespace Pakwright {

class Component;
class ComponentPrivate;
class PackageManagerCore;
using Operation = WexUpdater::UpdateOperation;

// The item data a component carries for the component tree model, stored per role.
class ComponentModelHelper
{
    Q_DISABLE_COPY(ComponentModelHelper)

public:
    // From Action on, the values follow the model's columns, since ComponentModel::data() reads
    // role Qt::UserRole + column for the text of columns 2 and up. With Qt::UserRole at 256,
    // column 2 gives 258, LocalDisplayVersion, and column 5 gives 261, UncompressedSize. An entry
    // inserted or moved here changes what the later columns show.
    enum Roles {
        // Comes to 255, below the range that a column number can reach, so the stored flags do not
        // show up as cell text.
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

    // rowCount() in the model answers with this number and index() turns a row into childAt(row),
    // so the two must agree on which children count and in what order.
    int childCount() const;
    Component *childAt(int index) const;
    QList<Component *> childItems() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // The model ignores the requested check state for a tristate component and works it out from
    // the direct children instead.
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
    // The helper is a base class and exists before Component's d_ptr does, so the pointer comes in
    // by this call and not by the constructor.
    void setPrivate(ComponentPrivate *componentPrivate);

private:
    void changeFlags(bool enable, Qt::ItemFlags flags);
    QList<Component *> visibleChildren() const;

    QHash<int, QVariant> m_values;
    ComponentPrivate *m_componentPrivate;
};

// One installable package of the engine: its values, its place in the component tree, its
// selection, its operations, script, forms, translations and licence texts, and the item data
// the tree shows. Scripts reach it through the script engine.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)

public:
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // Siblings with the higher SortingPriority first, equal ones by display name.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };

    PackageManagerCore *packageManagerCore() const;

    // The model finds an index by this name, so two components in one tree must not share it. A
    // child's name also has to extend its parent's, as in a.b below a, because the order of check
    // state updates rests on it.
    QString name() const;
    QString displayName() const;

    QHash<QString, QString> variables() const;

    void loadDataFromPackage(const WexUpdater::Update &package);
    void loadDataFromPackage(const WexUpdater::PackageInfo &package);

    void loadComponentScript();
    void loadComponentScript(const QString &fileName);
    void languageChanged();

    bool validatePage();
    void setValidatorCallbackName(const QString &name);

    void loadUserInterfaces(const QDir &directory, const QStringList &uis);
    QStringList userInterfaces() const;
    void loadTranslations(const QDir &directory, const QStringList &qms);
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    QHash<QString, QPair<QString, QString>> licenses() const;

    // The caller owns the result; none when the name is not registered.
    Operation *createOperation(const QString &operationName, const QStringList &parameters);
    Operation *createOperation(const QString &operationName,
                               const QString &parameter1 = QString(),
                               const QString &parameter2 = QString(),
                               const QString &parameter3 = QString(),
                               const QString &parameter4 = QString(),
                               const QString &parameter5 = QString(),
                               const QString &parameter6 = QString(),
                               const QString &parameter7 = QString(),
                               const QString &parameter8 = QString(),
                               const QString &parameter9 = QString(),
                               const QString &parameter10 = QString());
    // Both take ownership.
    void addOperation(Operation *operation);
    void addElevatedOperation(Operation *operation);

    QList<Operation *> operations() const;
    bool operationsCreatedSuccessfully() const;
    bool autoCreateOperations() const;

    QStringList archives() const;
    QStringList downloadableArchives() const;

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);

    QString localTempPath() const;
    void setLocalTempPath(const QString &path);

    QStringList stopProcessForUpdateRequests() const;
    QList<QPair<QString, bool>> pathsForUninstallation() const;

    void appendComponent(Component *component);
    void removeComponent(Component *component);
    // Null marks a top-level component: the model gives it no parent index and ends its upward
    // walk there.
    Component *parentComponent() const;
    QList<Component *> descendantComponents() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;

    QStringList dependencies() const;
    // While this list has entries, the model shows no check box for the component and skips it
    // when check states change, so the user cannot toggle it in the tree.
    QStringList autoDependencies() const;

    bool forcedInstallation() const;
    // Virtual top-level components stay out of the tree unless the core runs as updater or virtual
    // components are set to be visible.
    bool isVirtual() const;

    quint64 updateUncompressedSize();
    void markAsPerformedInstallation();
    // Whether the component still deletes the operation: one of its own, while its
    // installation is not marked as performed.
    bool ownsOperation(const Operation *operation) const;

    // Q_INVOKABLE registers a method with the meta-object, which is where a script engine looks it
    // up by name and parameters. Renaming one of these methods therefore breaks scripts that call
    // it, without an error at compile time.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;

    Q_INVOKABLE virtual void beginInstallation();
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);

    // Scripts get these forms, which return a bool; the overload that takes an Operation pointer
    // is not invokable. Beyond ten parameters the list form is needed.
    Q_INVOKABLE bool addOperation(const QString &operation,
                                  const QString &parameter1 = QString(),
                                  const QString &parameter2 = QString(),
                                  const QString &parameter3 = QString(),
                                  const QString &parameter4 = QString(),
                                  const QString &parameter5 = QString(),
                                  const QString &parameter6 = QString(),
                                  const QString &parameter7 = QString(),
                                  const QString &parameter8 = QString(),
                                  const QString &parameter9 = QString(),
                                  const QString &parameter10 = QString());
    Q_INVOKABLE bool addOperation(const QString &operation, const QStringList &parameters);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation,
                                          const QString &parameter1 = QString(),
                                          const QString &parameter2 = QString(),
                                          const QString &parameter3 = QString(),
                                          const QString &parameter4 = QString(),
                                          const QString &parameter5 = QString(),
                                          const QString &parameter6 = QString(),
                                          const QString &parameter7 = QString(),
                                          const QString &parameter8 = QString(),
                                          const QString &parameter9 = QString(),
                                          const QString &parameter10 = QString());
    Q_INVOKABLE bool addElevatedOperation(const QString &operation,
                                          const QStringList &parameters);

    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);

    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);

    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE bool isDefault() const;
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled() const;
    Q_INVOKABLE bool installationRequested() const;

    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;

    Q_INVOKABLE bool isFromOnlineRepository() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;

public Q_SLOTS:
    void setAutoCreateOperations(bool autoCreateOperations);

Q_SIGNALS:
    void loaded();
    // The model rereads isVirtual() on the core's root components as soon as this arrives, so the
    // new state must be in place before the signal is sent.
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    Q_DECLARE_PRIVATE(Component)
    QString m_validatorCallbackName;
    // Q_DECLARE_PRIVATE builds d_func() on a member of exactly this name. The pointer is const, so
    // a component keeps the same private object for life.
    ComponentPrivate *const d_ptr;
};

QDebug operator<<(QDebug dbg, Component *component);

} // namespace Pakwright

// Lets an InstallAction travel in a QVariant, the type that data() and setData() use. The macro
// has to stand outside the namespace and so takes the full name.
Q_DECLARE_METATYPE(Pakwright::ComponentModelHelper::InstallAction)

#endif // PAKWRIGHT_COMPONENT_H

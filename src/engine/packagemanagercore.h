/*
 * Drives installation, update and removal of packages behind one QObject that both C++ and scripts
 * can call. Package data flows in through localInstalledPackages() and remotePackages(), whose
 * results have the types that fetchAllPackages() and fetchUpdaterPackages() take, and comes out as
 * Component pointers and models. The component calculations then decide what a run handles, and
 * the run slots report success as bool, with status() and error() for the details. Towards the
 * user interface the engine speaks through signals, so it needs QWidget only as a forward-declared
 * name.
 */
#ifndef PAKWRIGHT_PACKAGEMANAGERCORE_H
#define PAKWRIGHT_PACKAGEMANAGERCORE_H

#include "binarycontent.h"
#include "protocol.h"

#include <QFlags>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

// These macros put the forward declarations into Qt's namespace when Qt was built with one; a bare
// declaration would then name a different class.
QT_BEGIN_NAMESPACE
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace WexUpdater {
class Update;
// Incomplete here, which is enough for pointers, references and declared return types. Code that
// calls localInstalledPackages() or reads a hash of these needs the full definition.
struct PackageInfo;
}

namespace Pakwright {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;

// The installation engine as the program and its scripts (the global object "installer") see
// it. One per run, built from the marker of the appended data; all state is in the private part.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
                       const QString &socketName, const QString &key, Protocol::Mode mode);
    // Must be defined where PackageManagerCorePrivate is a complete type: d_ptr is a raw pointer
    // that nothing frees by itself, and deleting through the forward declaration would skip the
    // private destructor.
    ~PackageManagerCore() override;

    // The numbers are written out because status() and the status property hand them on as plain
    // int; renumbering would change the result for a script that compares with a number.
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5
    };
    // Registers the enum with the meta-object system, which makes its names and values available
    // at run time, for example to QMetaEnum. It has to follow the enum's definition.
    Q_ENUM(Status)

    enum WizardPage {
        // Page ids rise in steps of 0x1000, which leaves free numbers between neighbours: 0x1001
        // to 0x1fff, or 4095 ids, lie between Introduction and TargetDirectory. Code that receives
        // a page as int, as with currentPageChanged(), should not assume that it is one of these
        // names.
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    enum ComponentType {
        // Each value is a single bit, so that a mask can combine them: Root | Dependencies is 0x1
        // | 0x4 = 0x5, and testing it for Descendants (0x2) gives 0. A new kind needs the next
        // free bit, 0x10.
        Root = 0x1,
        Descendants = 0x2,
        Dependencies = 0x4,
        Replacements = 0x8
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    // What the fetches hand to the replacement bookkeeping while they make components.
    struct Data
    {
        // The three pointers are borrowed: the struct has no destructor that frees them, so their
        // targets must outlive it. They start as null and the caller has to set them before
        // handing the struct on.
        WexUpdater::Update *update = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const QHash<QString, WexUpdater::PackageInfo> *installed = nullptr;
        // Held by value, unlike the pointers above. updateComponentData() takes the struct by
        // non-const reference and so can add entries, while storeReplacedComponents() takes it as
        // const; the struct therefore has to pass through the first for all components before it
        // goes to the second.
        QHash<Component *, QStringList> replacements;
    };

    void reset(const QHash<QString, QString> &params);

    bool run();
    int status() const;
    QString error() const;
    bool finishedWithSuccess() const;

    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart);

    // The static switches from here to the font belong to no engine object: they can be set before
    // one is constructed, and a change applies to the whole process.
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    // Returns a non-const reference from a const method, so even code that holds a const engine
    // can change the settings, and the change is made in place, not in a copy.
    Settings &settings() const;
    QString replaceVariables(const QString &text) const;
    // Where Qt's conversions from char literals are enabled, a plain "text" argument fits both
    // this overload and the QString one and the call is ambiguous; pass an explicit QString or
    // QByteArray.
    QByteArray replaceVariables(const QByteArray &text) const;
    QStringList replaceVariables(const QStringList &texts) const;

    QString installerBinaryPath() const;
    QString maintenanceToolName() const;

    // A new factory that the caller owns.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    bool testChecksum() const;
    void setTestChecksum(bool test);
    // Whether archives of the repository at that URL are checked against their .sha1 files:
    // what its Updates.xml decided with a Checksum element, else testChecksum().
    bool testChecksum(const QUrl &repositoryUrl) const;

    static bool isVerbose();
    static void setVerbose(bool on);

    quint64 size(Component *component, const QString &key) const;

    QList<Component *> componentsToUninstall() const;
    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;
    QString installReason(Component *component) const;
    void restoreCheckState();

    // Writes the maintenance tool when a run left that pending; shows any error in a box.
    void writeMaintenanceTool();
    void writeMaintenanceConfigFiles();
    void networkSettingsChanged();

    // Undoes the operations of this run after it failed, last first; never throws.
    void rollBackInstallation();
    // Downloads the archives of the components to install as that share of the progress and
    // returns their number; throws Error when the download fails or the run is canceled.
    int downloadNeededArchives(double partProgressSize);

    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;
    void setGuiObject(QObject *gui);
    QObject *guiObject() const;
    bool fetchLocalPackagesTree();
    QHash<QString, WexUpdater::PackageInfo> localInstalledPackages();

    bool fetchRemotePackagesTree();
    // Owned by the engine's update finder; valid until the next search.
    QList<WexUpdater::Update *> remotePackages();
    bool updateComponentData(Data &data, Component *component);
    // The list holds bare Update pointers that the update finder owns, so call this before another
    // search invalidates them.
    bool fetchAllPackages(const QList<WexUpdater::Update *> &remotes,
                          const QHash<QString, WexUpdater::PackageInfo> &locals);
    bool fetchUpdaterPackages(const QList<WexUpdater::Update *> &remotes,
                              const QHash<QString, WexUpdater::PackageInfo> &locals);

    // The mask is a set of ComponentType bits; one call can ask for several kinds, for example
    // Root | Descendants, which is 0x3.
    QList<Component *> components(ComponentTypes mask) const;
    Component *componentByName(const QString &name) const;
    // The first component of the list with the name before the first "-" whose Version meets
    // the requirement after it, if any.
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    QList<Component *> dependees(const Component *component) const;
    QList<Component *> componentsMarkedForInstallation() const;

    void appendRootComponent(Component *component);
    void appendUpdaterComponent(Component *component);
    // Takes the components that others replace out of the hash, so they never enter the tree.
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data);

    void updateDisplayVersions(const QString &displayKey);
    // The visited set is passed by reference, so a name recorded in one call is seen by further
    // calls that get the same set. That lets a chain of components whose versions refer to each
    // other end instead of looping; start each new lookup with an empty set.
    QString findDisplayVersion(const QString &componentName,
                               const QHash<QString, Component *> &components,
                               const QString &versionKey, QSet<QString> &visited);

    ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName) const;
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;

Q_SIGNALS:
    // These four signals are const because calculateComponentsToInstall() and
    // calculateComponentsToUninstall() are const methods, and a const method can emit only const
    // signals on its own object.
    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;
    // The namespace is spelled out in signal parameters because moc records the types as text, and
    // string-based connections and queued arguments are matched by that text.
    void componentAdded(Pakwright::Component *comp);
    void rootComponentsAdded(QList<Pakwright::Component*> components);
    void updaterComponentsAdded(QList<Pakwright::Component*> components);
    void valueChanged(const QString &key, const QString &value);
    // Carries the enum although the property that it notifies for is an int; the numbers are the
    // same.
    void statusChanged(Pakwright::PackageManagerCore::Status);
    void currentPageChanged(int page);
    void finishButtonClicked();

    void metaJobProgress(int progress);
    void metaJobInfoMessage(const QString &message);

    // The reset signals come in start and finish pairs, one pair for all components and one for
    // the updater's. The finish signal brings the new list, so a receiver should not rely on
    // component pointers from before it.
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Pakwright::Component*> &rootComponents);

    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Pakwright::Component*> &componentsWithUpdates);

    void installationStarted();
    void installationInterrupted();
    void installationFinished();
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void titleMessageChanged(const QString &title);

    // These requests only take effect if something is connected to them; with no wizard attached,
    // emitting them does nothing.
    void wizardPageInsertionRequested(QWidget *widget,
                                      Pakwright::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
                                        Pakwright::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    // The order is visible, then page, the reverse of setDefaultPageVisible(). Since bool and int
    // convert silently, swapped arguments still compile: (0x3000, true) would arrive as visible =
    // true and page = 1.
    void wizardPageVisibilityChangeRequested(bool visible, int page);

    void setValidatorForCustomPageRequested(Pakwright::Component *component, const QString &name,
                                            const QString &callbackName);

    // A signal in spite of its imperative name: moc generates the body, and calling it only
    // notifies the connected receivers.
    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);

public Q_SLOTS:
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    void componentsToInstallNeedsRecalculation();

public:
    // Methods marked Q_INVOKABLE can be called by name at run time, as slots can. A renamed method
    // or changed parameter list therefore breaks scripts without any compile error.
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed() const;

    // The meta-object gets an extra entry for each omitted default argument, so a caller by name
    // can pass one, two or three arguments.
    Q_INVOKABLE QVariantList execute(const QString &program,
                                     const QStringList &arguments = QStringList(),
                                     const QString &stdIn = QString()) const;
    // The third argument is the working directory here but the standard input in execute(); both
    // are strings, so mixing them up goes unnoticed by the compiler.
    Q_INVOKABLE bool executeDetached(const QString &program,
                                     const QStringList &arguments = QStringList(),
                                     const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;

    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);

    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);

    Q_INVOKABLE static QString findLibrary(const QString &name,
                                           const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findPath(const QString &name,
                                        const QStringList &paths = QStringList());

    Q_INVOKABLE void setKerrowBinary(const QString &path);

    // Tells a missing key from a stored one, which value() alone cannot do when the stored value
    // equals the default passed to it.
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QStringList values(const QString &key,
                                   const QStringList &defaultValue = QStringList()) const;

    Q_INVOKABLE bool sharedFlag(const QString &key) const;
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);

    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories,
                                              bool replace = false);

    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);

    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;

    Q_INVOKABLE bool calculateComponentsToInstall() const;
    Q_INVOKABLE bool calculateComponentsToUninstall() const;

    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isOfflineOnly() const;

    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;

    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;

    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;

    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();

    Q_INVOKABLE qulonglong requiredDiskSpace() const;
    Q_INVOKABLE qulonglong requiredTemporaryDiskSpace() const;

    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    // Identifies the process by absolute file path, whereas isProcessRunning() takes a name; the
    // argument of one does not suit the other.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;

    Q_INVOKABLE bool addWizardPage(Pakwright::Component *component, const QString &name,
                                   int page);
    Q_INVOKABLE bool removeWizardPage(Pakwright::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Pakwright::Component *component, const QString &name,
                                       int page);
    Q_INVOKABLE bool removeWizardPageItem(Pakwright::Component *component, const QString &name);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Pakwright::Component *component,
                                               const QString &name,
                                               const QString &callbackName);

private:
    Q_DECLARE_PRIVATE(PackageManagerCore)
    friend class PackageManagerCorePrivate;
    // Q_DECLARE_PRIVATE finds the private object through this exact member name. The pointer is
    // const but its target is not, so const methods can still change engine state through it.
    PackageManagerCorePrivate *const d_ptr;
};

// Whether the component has the name and, unless version is empty, a Version that meets it.
bool componentMatches(const Component *component, const QString &name,
                      const QString &version = QString());

} // namespace Pakwright

// Gives | on two ComponentType values a ComponentTypes result; without it the result is an int,
// which does not convert to the mask that components() expects. It stands at global scope because
// the macro needs the fully qualified type.
Q_DECLARE_OPERATORS_FOR_FLAGS(Pakwright::PackageManagerCore::ComponentTypes)

#endif // PAKWRIGHT_PACKAGEMANAGERCORE_H

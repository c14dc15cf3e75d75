#ifndef PAKWRIGHT_PACKAGEMANAGERCORE_P_H
#define PAKWRIGHT_PACKAGEMANAGERCORE_P_H

#include "packagemanagercore.h"
#include "packagemanagercoredata.h"

#include "metadatajob.h"
#include "wexsysinfo.h"
#include "wexupdaterapplication.h"
#include "wexupdaterpackagesinfo.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
class QFileInfo;
class QXmlStreamReader;
QT_END_NAMESPACE

class WexJob;

namespace WexUpdater {
class UpdateFinder;
class UpdateOperation;
}

namespace Pakwright {

class ComponentModel;
class InstallerCalculator;
class PackageManagerProxyFactory;
class RemoteFileEngineHandler;
class ScriptEngine;
class UninstallerCalculator;

// Keeps nothing, so that what the updater application stores (such as its files for delayed
// deletion) does not outlive the process.
class DummyConfigurationInterface : public WexUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
};

// Reads the children of the proxy element the reader stands on.
QNetworkProxy readProxy(QXmlStreamReader &reader);

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)
    Q_DECLARE_PUBLIC(PackageManagerCore)

public:
    enum OperationType {
        Backup,
        Perform,
        Undo
    };

    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicInstallerMaker,
                              const QList<OperationBlob> &performedOperations);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d_func(); }

    void initialize(const QHash<QString, QString> &params);
    void checkInstallation();

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;
    QString maintenanceToolName() const;
    QString installerBinaryPath() const;
    QString maintenanceToolIniFile() const;

    QString replaceVariables(const QString &text) const;
    QByteArray replaceVariables(const QByteArray &text) const;
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    QHash<QString, WexUpdater::PackageInfo> localInstalledPackages();

    bool fetchMetaInformationFromRepositories();
    bool addUpdateResourcesFromRepositories(bool parseChecksum);
    QList<WexUpdater::Update *> remotePackages();

    bool buildComponentTree(const QHash<QString, Component *> &components, bool loadScript);

    void storeCheckState();
    void restoreCheckState();

    void clearAllComponentLists();
    void clearUpdaterComponentLists();
    void forgetComponents();
    void cleanUpComponentEnvironment();

    QList<Component *> &replacementDependencyComponents();
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace();

    InstallerCalculator *installerCalculator() const;
    UninstallerCalculator *uninstallerCalculator() const;
    void clearInstallerCalculator();
    void clearUninstallerCalculator();

    static bool performOperationThreaded(WexUpdater::UpdateOperation *operation,
                                         OperationType type);

    // Operation execution and ordering, shared by the runs.
    void connectOperationToInstaller(WexUpdater::UpdateOperation *operation, double share);
    void connectOperationCallMethodRequest(WexUpdater::UpdateOperation *operation);
    WexUpdater::UpdateOperation *createOwnedOperation(const QString &name);
    WexUpdater::UpdateOperation *takeOwnedOperation(WexUpdater::UpdateOperation *operation);
    WexUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo,
                                                     const QString &componentName);
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &paths,
                                        const QString &componentName);
    static int countProgressOperations(const QList<WexUpdater::UpdateOperation *> &operations);
    static int countProgressOperations(const QList<Component *> &components);
    // The operation as the QObject whose progressChanged(double) reports its progress, or null.
    static QObject *progressReporter(WexUpdater::UpdateOperation *operation);
    static void callBeginInstallation(const QList<Component *> &components);
    QList<WexUpdater::UpdateOperation *> sortOperationsBasedOnComponentDependencies(
            const QList<WexUpdater::UpdateOperation *> &operations) const;
    static bool isProcessRunning(const QString &name,
                                 const QList<WexUpdater::ProcessInfo> &processes);

    // The component an undone operation belongs to: by its "component" value, else the
    // replaced component of that name.
    Component *componentOfOperation(const WexUpdater::UpdateOperation *operation);
    // The component that still deletes the operation itself, if any.
    Component *operationOwner(const WexUpdater::UpdateOperation *operation) const;
    // Removing a folder with everything in it is only safe for a real installation folder:
    // never "/" or the home folder (the user's files), never one without the running tool.
    static bool isRootOrHomeFolder(const QString &path);
    static bool mayRemoveTargetDirectory(const QString &targetDir, const QString &tool);
    // The Mkdir of the target folder that an install run records for a full uninstallation.
    static bool isTargetDirectoryOperation(const WexUpdater::UpdateOperation *operation);
    // Deletes an operation that is off every list, after the reports it queued on the way.
    static void deleteOperation(WexUpdater::UpdateOperation *operation);

    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    void installComponent(Component *component, double progressOperationSize,
                          bool adminRightsGained);
    void stopProcessesForUpdates(const QList<Component *> &components);
    // Whether a probe file made from the template can be opened for writing.
    static bool canWriteProbeFile(const QString &fileTemplate);
    // Whether one of the components asks for administrator rights.
    static bool requiresAdminRights(const QList<Component *> &components);
    // Performs the operation, once more with administrator rights when it fails without them.
    bool performWithAdminRightsRetry(WexUpdater::UpdateOperation *operation,
                                     bool *adminRightsGained);
    // Whether an update run keeps an operation of earlier runs; fills the cache of components.
    bool keepsStoredOperation(const WexUpdater::UpdateOperation *operation,
                              const QList<Component *> &componentsToInstall,
                              QHash<QString, Component *> *cache);
    // The ordered components to install, begun and with their processes stopped; throws the
    // error when the installer must run from a local device and does not.
    QList<Component *> beginComponentsToInstall(const QString &networkLocationError);
    // The common ends of the install and update runs.
    bool finishRun(const QString &closingText, bool adminRightsGained);
    bool abortRun(const QString &errorMessage, const QString &closingText,
                  bool adminRightsGained);
    void runUndoOperations(const QList<WexUpdater::UpdateOperation *> &undoOperations,
                           double share, bool adminRightsGained, bool deleteAfterUndo);
    void deleteMaintenanceTool();
    void registerMaintenanceTool();
    void unregisterMaintenanceTool();

    // The maintenance tool, its data file and its settings files in the target folder.
    void writeMaintenanceTool(QList<WexUpdater::UpdateOperation *> operations);
    void writeMaintenanceToolBinary(QFile *const input, qint64 size, bool writeStub);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *const input,
            const QList<WexUpdater::UpdateOperation *> &operations, const BinaryLayout &layout);
    // Whether a fresh file can be written into the target folder without administrator rights.
    bool targetDirectoryWritable() const;

    void writeMaintenanceConfigFiles();
    void readMaintenanceConfigFiles(const QString &targetDir);

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    void infoMessage(WexJob *, const QString &message);
    void infoProgress(WexJob *, qulonglong progress, qulonglong);
    void handleMethodInvocationRequest(const QString &invokableMethodName);

public:
    WexUpdater::UpdateFinder *m_updateFinder;
    WexUpdater::Application m_updaterApplication;

    int m_status;
    QString m_error;

    bool m_needsHardRestart;
    bool m_testChecksum;
    bool m_launchedAsRoot;
    bool m_completeUninstall;
    bool m_needToWriteMaintenanceTool;
    // A failed update run that undid operations of earlier runs leaves a smaller record to store,
    // though the run has not finished with success.
    bool m_needToWriteChangedRecord;

    PackageManagerCoreData m_data;
    QHash<QString, bool> m_sharedFlags;
    QString m_kerrowBinaryBackup;

    QList<Component *> m_rootComponents;
    QList<Component *> m_rootDependencyReplacements;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterComponentsDeps;
    QList<Component *> m_updaterDependencyReplacements;

    QList<WexUpdater::UpdateOperation *> m_ownedOperations;
    QList<WexUpdater::UpdateOperation *> m_performedOperationsOld;
    QList<WexUpdater::UpdateOperation *> m_performedOperationsCurrentSession;

    bool m_dependsOnLocalInstallerBinary;

    PackageManagerCore *q_ptr;

    MetadataJob m_metadataJob;

    bool m_updates;
    bool m_repoFetched;
    bool m_updateSourcesAdded;
    // By repository URL, for the repositories whose Updates.xml has a Checksum element.
    QHash<QUrl, bool> m_repositoryChecksums;

    qint64 m_magicBinaryMarker;
    bool m_componentsToInstallCalculated;

    mutable ScriptEngine *m_componentScriptEngine;
    mutable ScriptEngine *m_controlScriptEngine;

    QHash<QString, QPair<Component *, Component *>> m_componentsToReplaceAllMode;
    QHash<QString, QPair<Component *, Component *>> m_componentsToReplaceUpdaterMode;

    mutable InstallerCalculator *m_installerCalculator;
    mutable UninstallerCalculator *m_uninstallerCalculator;

    PackageManagerProxyFactory *m_proxyFactory;

    mutable ComponentModel *m_defaultModel;
    mutable ComponentModel *m_updaterModel;

    QObject *m_guiObject;

    std::unique_ptr<RemoteFileEngineHandler> m_remoteFileEngineHandler;

    QHash<Component *, Qt::CheckState> m_coreCheckedHash;
};

// Nodes (component names) with edges to the nodes they depend on; sorting puts every node after
// its successors and notes the first cycle it meets.
class Graph
{
public:
    void addNode(const QString &node);
    void addEdge(const QString &node, const QString &successor);
    QList<QString> sort();
    bool hasCycle() const;
    QPair<QString, QString> cycle() const;

private:
    void visit(const QString &node);

    QHash<QString, QSet<QString>> m_graph;
    QSet<QString> m_visited;
    QSet<QString> m_sorted;
    QList<QString> m_result;
    bool m_hasCycle = false;
    QPair<QString, QString> m_cycle;
};

// Writes what one step of an operation does to the debug log, and "Done" when the step is over.
class OperationTracer
{
    Q_DISABLE_COPY(OperationTracer)

public:
    explicit OperationTracer(WexUpdater::UpdateOperation *operation);
    ~OperationTracer();

    void trace(const QString &state) const;

private:
    WexUpdater::UpdateOperation *m_operation;
};

// Administrator rights for one operation flagged "admin" while the run holds none: gained
// when made, dropped again when it goes.
class OperationAdminRights
{
    Q_DISABLE_COPY(OperationAdminRights)

public:
    OperationAdminRights(PackageManagerCore *core, const WexUpdater::UpdateOperation *operation,
                         bool runHoldsRights);
    ~OperationAdminRights();

    bool isNeeded() const { return m_needed; }
    bool isGained() const { return m_gained; }

private:
    PackageManagerCore *m_core;
    bool m_needed;
    bool m_gained;
};

// One step of the operation, traced; runs on a thread of the global pool.
bool runOperation(WexUpdater::UpdateOperation *operation,
                  PackageManagerCorePrivate::OperationType type);

// Keeps the event loop of the calling thread running until the future has its result.
bool resultInLocalEventLoop(const QFuture<bool> &future);

} // namespace Pakwright

#endif // PAKWRIGHT_PACKAGEMANAGERCORE_P_H

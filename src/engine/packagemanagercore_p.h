#ifndef PAKWRIGHT_PACKAGEMANAGERCORE_P_H
#define PAKWRIGHT_PACKAGEMANAGERCORE_P_H

#include "packagemanagercore.h"
#include "packagemanagercoredata.h"

#include "metadatajob.h"
#include "wexupdaterapplication.h"
#include "wexupdaterpackagesinfo.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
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

    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();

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

    ScriptEngine *m_componentScriptEngine;
    ScriptEngine *m_controlScriptEngine;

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

// One step of the operation, traced; runs on a thread of the global pool.
bool runOperation(WexUpdater::UpdateOperation *operation,
                  PackageManagerCorePrivate::OperationType type);

// Keeps the event loop of the calling thread running until the future has its result.
bool resultInLocalEventLoop(const QFuture<bool> &future);

} // namespace Pakwright

#endif // PAKWRIGHT_PACKAGEMANAGERCORE_P_H

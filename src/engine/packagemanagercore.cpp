#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization_x11.h"
#include "component.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagerproxyfactory.h"
#include "remoteclient.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "utils.h"
#include "wexsysinfo.h"
#include "wexupdaterfiledownloaderfactory.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryFile>

namespace Pakwright {

namespace {

bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sCreateLocalRepositoryFromBinary = false;
QFont *sVirtualComponentsFont = nullptr;

} // namespace

Q_GLOBAL_STATIC(QMutex, globalVirtualComponentsFontMutex)

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
        const QString &socketName, const QString &key, Protocol::Mode mode)
    : QObject()
    , d_ptr(new PackageManagerCorePrivate(this, magicMarker, operations))
{
    Repository::registerMetaType();
    qRegisterMetaType<Pakwright::PackageManagerCore::Status>(
            "Pakwright::PackageManagerCore::Status");
    qRegisterMetaType<Pakwright::PackageManagerCore::WizardPage>(
            "Pakwright::PackageManagerCore::WizardPage");

    RemoteClient::instance().init(socketName, key, mode, Protocol::SuperUser);

    Q_D(PackageManagerCore);
    d->initialize(QHash<QString, QString>());
    d->checkInstallation();
}

PackageManagerCore::~PackageManagerCore()
{
    // Without a target the log would land in whatever the current folder happens to be.
    const QString targetDir = value(QLatin1String("TargetDir"));
    if (!targetDir.isEmpty() && !isUninstaller()
            && !(isInstaller() && status() == PackageManagerCore::Canceled)) {
        VerboseWriter::instance()->setFileName(QDir(targetDir).absoluteFilePath(
                value(QLatin1String("LogFileName"), QLatin1String("InstallationLog.txt"))));
    }
    // The downloaders' proxy factory reads this engine's settings; it must not outlive them.
    WexUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    delete d_ptr;

    RemoteClient::instance().setActive(false);
    RemoteClient::instance().shutdown();

    QMutexLocker locker(globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    Q_D(PackageManagerCore);
    d->m_completeUninstall = false;
    d->m_needsHardRestart = false;
    d->m_status = PackageManagerCore::Unfinished;
    d->m_kerrowBinaryBackup.clear();
    d->initialize(params);
}

bool PackageManagerCore::run()
{
    if (isInstaller())
        return runInstaller();
    if (isUninstaller())
        return runUninstaller();
    if (isPackageManager() || isUpdater())
        return runPackageUpdater();
    return false;
}

int PackageManagerCore::status() const
{
    Q_D(const PackageManagerCore);
    return d->m_status;
}

QString PackageManagerCore::error() const
{
    Q_D(const PackageManagerCore);
    return d->m_error;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    Q_D(const PackageManagerCore);
    return d->m_status == PackageManagerCore::Success || d->m_needToWriteMaintenanceTool;
}

bool PackageManagerCore::needsHardRestart() const
{
    Q_D(const PackageManagerCore);
    return d->m_needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    Q_D(PackageManagerCore);
    d->m_needsHardRestart = needsHardRestart;
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

Settings &PackageManagerCore::settings() const
{
    return d_ptr->m_data.settings();
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.replaceVariables(text);
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &text) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.replaceVariables(text);
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    Q_D(const PackageManagerCore);
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    Q_D(PackageManagerCore);
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
    WexUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    Q_D(PackageManagerCore);
    d->writeMaintenanceConfigFiles();
}

void PackageManagerCore::networkSettingsChanged()
{
    Q_D(PackageManagerCore);
    cancelMetaInfoJob();
    d->m_updates = false;
    d->m_repoFetched = false;
    d->m_updateSourcesAdded = false;

    if (isUpdater() || isPackageManager()) {
        // A failed write must not end the process from inside the settings dialog's slot.
        try {
            bool gainedAdminRights = false;
            const auto dropRights = qScopeGuard([this, &gainedAdminRights] {
                if (gainedAdminRights)
                    dropAdminRights();
            });
            {
                QTemporaryFile probe(d->targetDir() + QLatin1String("/XXXXXX"));
                if (!probe.open() || !probe.isWritable())
                    gainedAdminRights = gainAdminRights();
            }
            d->writeMaintenanceConfigFiles();
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("WriteError"), tr("Error writing Maintenance Tool"),
                    error.message(), QMessageBox::Ok, QMessageBox::Ok);
        }
    }

    WexUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    if (!d_ptr->m_componentScriptEngine)
        d_ptr->m_componentScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d_ptr->m_componentScriptEngine;
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d_ptr->m_controlScriptEngine)
        d_ptr->m_controlScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d_ptr->m_controlScriptEngine;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    Q_D(PackageManagerCore);
    if (gui == d->m_guiObject)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

QObject *PackageManagerCore::guiObject() const
{
    Q_D(const PackageManagerCore);
    return d->m_guiObject;
}

QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    Q_D(const PackageManagerCore);
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(Root))
        result += updater ? d->m_updaterComponents : d->m_rootComponents;
    if (mask.testFlag(Replacements))
        result += updater ? d->m_updaterDependencyReplacements : d->m_rootDependencyReplacements;
    if (updater && mask.testFlag(Dependencies))
        result += d->m_updaterComponentsDeps;
    return result;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const QList<Component *> candidates = components(Root | Descendants | Dependencies);
    for (Component *component : candidates) {
        if (component->name() == name)
            return component;
    }
    return nullptr;
}

QHash<QString, WexUpdater::PackageInfo> PackageManagerCore::localInstalledPackages()
{
    Q_D(PackageManagerCore);
    return d->localInstalledPackages();
}

bool PackageManagerCore::runInstaller()
{
    Q_D(PackageManagerCore);
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    Q_D(PackageManagerCore);
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    Q_D(PackageManagerCore);
    return d->runPackageUpdater();
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCanceled()
{
    Q_D(PackageManagerCore);
    if (!d->m_repoFetched)
        cancelMetaInfoJob();
    d->setStatus(PackageManagerCore::Canceled);
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    Q_D(PackageManagerCore);
    d->m_completeUninstall = complete;
}

void PackageManagerCore::cancelMetaInfoJob()
{
    Q_D(PackageManagerCore);
    d->m_metadataJob.cancel();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    Q_D(PackageManagerCore);
    const QString normalized = replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.value(key, defaultValue).toString();
}

bool PackageManagerCore::isInstaller() const
{
    Q_D(const PackageManagerCore);
    return d->isInstaller();
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // The payload carries the file among its meta resources; an executable may carry its own.
    const QStringList candidates = { QLatin1String(":/metadata/config/config-internal.ini"),
                                     QLatin1String(":/config/config-internal.ini") };
    for (const QString &path : candidates) {
        if (QFileInfo::exists(path)) {
            const QSettings confInternal(path, QSettings::IniFormat);
            return confInternal.value(QLatin1String("offlineOnly"), false).toBool();
        }
    }
    return false;
}

void PackageManagerCore::setUninstaller()
{
    Q_D(PackageManagerCore);
    d->m_magicBinaryMarker = MaintenanceToolMarker;
}

bool PackageManagerCore::isUninstaller() const
{
    Q_D(const PackageManagerCore);
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    Q_D(PackageManagerCore);
    d->m_magicBinaryMarker = UpdaterMarker;
}

bool PackageManagerCore::isUpdater() const
{
    Q_D(const PackageManagerCore);
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    Q_D(PackageManagerCore);
    d->m_magicBinaryMarker = PackageManagerMarker;
}

bool PackageManagerCore::isPackageManager() const
{
    Q_D(const PackageManagerCore);
    return d->isPackageManager();
}

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    RemoteClient::instance().setActive(true);
    if (!RemoteClient::instance().isActive())
        throw Error(tr("Error while elevating access rights."));
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    const QList<WexUpdater::ProcessInfo> processes = WexUpdater::runningProcesses();
    for (const WexUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty())
            continue;
        const QFileInfo executable(process.name);
        if (process.name == name || executable.fileName() == name || executable.baseName() == name)
            return true;
    }
    return false;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

} // namespace Pakwright

/*
 * Drives an installation session in one of four modes: installer, uninstaller, updater or package
 * manager. Package lists read from disk and from repositories are turned into Component objects,
 * arranged into a tree or an update list, and announced through start and finish signals that the
 * shared models follow. Check state changes feed the installer and uninstaller calculators, whose
 * results set the install actions that sizes and downloads rely on. Fetch first, then calculate,
 * then run, and write the maintenance tool last. State lives in the private object, while a few
 * display switches are shared by the whole process.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization_x11.h"
#include "component.h"
#include "componentmodel.h"
#include "downloadarchivesjob.h"
#include "errors.h"
#include "installercalculator.h"
#include "messageboxhandler.h"
#include "packagemanagerproxyfactory.h"
#include "progresscoordinator.h"
#include "qprocesswrapper.h"
#include "qsettingswrapper.h"
#include "remoteclient.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "uninstallercalculator.h"
#include "utils.h"
#include "wexsysinfo.h"
#include "wexupdaterfiledownloaderfactory.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdatefinder.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <limits>
#include <memory>

namespace Pakwright {

namespace {

// These switches and the font belong to the process, not to one engine object. The destructor
// frees the font but leaves the three flags as they were, so a second engine in the same process
// starts with the earlier values.
bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sCreateLocalRepositoryFromBinary = false;
QFont *sVirtualComponentsFont = nullptr;

QSet<Repository> repositoriesFromUserInput(const QStringList &texts)
{
    // Being a set, the result keeps no input order, and entries that compare equal collapse into
    // one repository.
    QSet<Repository> repositories;
    for (const QString &text : texts)
        repositories.insert(Repository::fromUserInput(text));
    return repositories;
}

// Backslashes count as separators, so that a path written for another system still matches.
QString normalizedProcessPath(QString path)
{
    // The path is taken by value, so replacing characters in place leaves the caller's string
    // alone. For example, C:\Tools\.\app.exe becomes C:/Tools/app.exe, because cleanPath also
    // resolves dot segments and doubled separators. Letter case is kept, so comparisons stay case
    // sensitive.
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

quint64 sizeToInstall(const PackageManagerCore *core, const QString &key)
{
    // Sizes come from repositories: a sum that wraps around would pass any space check.
    const quint64 most = std::numeric_limits<quint64>::max();
    quint64 result = 0;
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (Component *component : components) {
        const quint64 size = core->size(component, key);
        // The limit is tested by subtraction, because result + size could itself wrap before it
        // was compared. With result at most - 5 and a size of 10, result is greater than most -
        // 10, so the sum stays at most. With result 100 and size 50 it becomes 150.
        result = result > most - size ? most : result + size;
    }
    return result;
}

// The widget a wizard request names, or null.
QWidget *userInterface(Component *component, const QString &name)
{
    return component ? component->userInterface(name) : nullptr;
}

} // namespace

// An empty name matches nothing, while an empty version accepts whichever version the component
// has. With name "org.a" and version ">=2.0", a component "org.a" whose Version is 1.5 is refused.
bool componentMatches(const Component *component, const QString &name, const QString &version)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QLatin1String("Version")),
                                              version);
}

namespace {

// Package names often hold a dash themselves ("org.example.my-tool"), so an entry names a
// component by its whole name, or by that name, a dash and a version requirement.
bool namesComponent(const Component *component, const QString &entry)
{
    const QString name = component->name();
    if (name.isEmpty() || !entry.startsWith(name))
        return false;
    // An entry of the same length that starts with the name is the name itself, so no version is
    // looked at. The check also keeps the at() call below inside the string.
    if (entry.size() == name.size())
        return true;
    // For the component "org.example.my-tool", the entry "org.example.my-tool->=1.2" leaves
    // ">=1.2" as the requirement. For a component "org.example.my" the same entry leaves
    // "tool->=1.2", which has no leading comparator and so would have to equal the version text. A
    // bare trailing dash leaves an empty requirement, which accepts any version.
    return entry.at(name.size()) == QLatin1Char('-')
            && componentMatches(component, name, entry.mid(name.size() + 1));
}

} // namespace

// The first mutex guards the shared font pointer, the second the creation of the two component
// models. Both are built on first use, so no order of static initialization matters.
Q_GLOBAL_STATIC(QMutex, globalVirtualComponentsFontMutex)
Q_GLOBAL_STATIC(QMutex, globalModelMutex)

namespace {

// Makes the model on first request. It empties itself when a rebuild starts, since the old
// components are deleted right after, and takes the new roots when the rebuild ends.
ComponentModel *sharedModel(const PackageManagerCore *core, ComponentModel **model,
                            const QString &objectName, void (PackageManagerCore::*startSignal)(),
                            const char *finishSignal)
{
    // The lock covers the test and the creation together, so two threads asking at once get the
    // same model instead of making one each.
    QMutexLocker locker(globalModelMutex());
    if (!*model) {
        // The accessors that end up here are const, but the model needs a mutable engine, hence
        // the cast.
        ComponentModel *made = core->componentModel(const_cast<PackageManagerCore *>(core),
                                                    objectName);
        // The model is the context object of this connection, so the lambda is disconnected when
        // the model is destroyed and never runs on a dangling pointer.
        QObject::connect(core, startSignal, made,
                         [made] { made->setRootComponents(QList<Component *>()); });
        // The signal is passed as text and matched at run time. Its signature has to stay the same
        // as the declaration, including the Pakwright qualifier. A mismatch still compiles, but
        // the model would then stay empty after a rebuild.
        QObject::connect(core, finishSignal, made,
                         SLOT(setRootComponents(QList<Pakwright::Component*>)));
        *model = made;
    }
    return *model;
}

} // namespace

// Builds the private object first, since each later step that uses d depends on it, then prepares
// the remote client and the settings. The engine starts with an empty parameter hash; reset()
// passes real parameters through the same initialize() call.
PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
        const QString &socketName, const QString &key, Protocol::Mode mode)
    : QObject()
    , d_ptr(new PackageManagerCorePrivate(this, magicMarker, operations))
{
    Repository::registerMetaType();
    // The enums are registered under their fully qualified names, the same text that string based
    // signal signatures use, so that queued connections and variants can carry them.
    qRegisterMetaType<Pakwright::PackageManagerCore::Status>(
            "Pakwright::PackageManagerCore::Status");
    qRegisterMetaType<Pakwright::PackageManagerCore::WizardPage>(
            "Pakwright::PackageManagerCore::WizardPage");

    // gainAdminRights() and dropAdminRights() work through this one client of the process, so it
    // gets its socket and key before any of the set-up below can ask for elevation. The destructor
    // shuts it down again.
    RemoteClient::instance().init(socketName, key, mode, Protocol::SuperUser);

    Q_D(PackageManagerCore);
    d->initialize(QHash<QString, QString>());
    d->checkInstallation();
}

PackageManagerCore::~PackageManagerCore()
{
    // Without a target the log would land in whatever the current folder happens to be.
    const QString targetDir = value(QLatin1String("TargetDir"));
    // A canceled installer leaves no log in the target folder, and neither does an uninstaller. A
    // canceled updater or package manager still does, because the canceled status counts only in
    // installer mode.
    if (!targetDir.isEmpty() && !isUninstaller()
            && !(isInstaller() && status() == PackageManagerCore::Canceled)) {
        // With TargetDir /opt/app and no LogFileName set, the log goes to
        // /opt/app/InstallationLog.txt. A LogFileName that is already absolute is used as it
        // stands.
        VerboseWriter::instance()->setFileName(QDir(targetDir).absoluteFilePath(
                value(QLatin1String("LogFileName"), QLatin1String("InstallationLog.txt"))));
    }
    // The downloaders' proxy factory reads this engine's settings; it must not outlive them.
    WexUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    // The private object has to live until here: value(), status() and the mode checks above all
    // read through it.
    delete d_ptr;

    RemoteClient::instance().setActive(false);
    RemoteClient::instance().shutdown();

    // The lock is held to the end of the destructor. Setting the pointer to null lets
    // virtualComponentsFont() make a new font later instead of copying a deleted one.
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

// Prepares the same object for another run. The leftovers of the previous run are cleared before
// initialize() sees the new parameters, and the status is assigned directly instead of going
// through d->setStatus().
void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    Q_D(PackageManagerCore);
    d->m_completeUninstall = false;
    d->m_needsHardRestart = false;
    d->m_status = PackageManagerCore::Unfinished;
    d->m_kerrowBinaryBackup.clear();
    d->initialize(params);
}

// Picks the run by mode. Updater and package manager share one path, and the result is false when
// no mode applies.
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

// A session that still has a maintenance tool to write counts as successful whatever its status
// is. writeMaintenanceTool() clears that flag, so the answer can change once it has run.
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

// Returns a copy made under the lock, so no caller holds a pointer to the font that
// setVirtualComponentsFont() deletes. The font is made on first request because a QFont needs the
// gui application, which does not exist yet when statics are initialized.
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
    return d->replaceVariables(text);
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &text) const
{
    Q_D(const PackageManagerCore);
    return d->replaceVariables(text);
}

// Each entry is expanded on its own, so count and order stay the same. An argument whose variable
// expands to text with spaces remains one argument, which execute() and performOperation() rely
// on.
QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(replaceVariables(text));
    return result;
}

QString PackageManagerCore::installerBinaryPath() const
{
    Q_D(const PackageManagerCore);
    return d->installerBinaryPath();
}

QString PackageManagerCore::maintenanceToolName() const
{
    Q_D(const PackageManagerCore);
    return d->maintenanceToolName();
}

// Each call returns a new object: a clone of the factory that was set, or else a default one bound
// to this engine. The stored factory itself is never handed out.
PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    Q_D(const PackageManagerCore);
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

// Takes ownership of the factory, and a null one brings back the default. The old object is
// deleted before the new pointer is stored, so pass a factory that is not the one already set. The
// downloaders receive their own copy, so replacing ours later does not pull theirs away.
void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    Q_D(PackageManagerCore);
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
    WexUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

bool PackageManagerCore::testChecksum() const
{
    Q_D(const PackageManagerCore);
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    Q_D(PackageManagerCore);
    d->m_testChecksum = test;
}

// A repository with its own checksum setting overrides the general one, and a URL that has no
// entry falls back to it.
bool PackageManagerCore::testChecksum(const QUrl &repositoryUrl) const
{
    Q_D(const PackageManagerCore);
    return d->m_repositoryChecksums.value(repositoryUrl, d->m_testChecksum);
}

bool PackageManagerCore::isVerbose()
{
    return Pakwright::isVerbose();
}

void PackageManagerCore::setVerbose(bool on)
{
    Pakwright::setVerbose(on);
}

// Gives 0 for a component that is not about to be installed, so install actions have to be up to
// date before sizes are summed. Text that is missing or no number also counts as 0.
quint64 PackageManagerCore::size(Component *component, const QString &key) const
{
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    return component->value(key).toULongLong();
}

// The calculator keeps a set, so the list comes in no particular order. Code that needs an order
// has to make its own.
QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    Q_D(const PackageManagerCore);
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    Q_D(const PackageManagerCore);
    return d->installerCalculator()->orderedComponentsToInstall();
}

QString PackageManagerCore::componentsToInstallError() const
{
    Q_D(const PackageManagerCore);
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    Q_D(const PackageManagerCore);
    return d->installerCalculator()->installReason(component);
}

void PackageManagerCore::restoreCheckState()
{
    Q_D(PackageManagerCore);
    d->restoreCheckState();
}

// Writes the maintenance tool and the record of installed packages, provided that either is
// pending. An Error ends in a Failure status and a message box instead of reaching the caller;
// other exceptions pass through.
void PackageManagerCore::writeMaintenanceTool()
{
    Q_D(PackageManagerCore);
    if (!d->m_needToWriteMaintenanceTool && !d->m_needToWriteChangedRecord)
        return;
    try {
        // Operations of earlier sessions come first and those of this session after them, which
        // keeps the list in the order in which they were performed.
        d->writeMaintenanceTool(d->m_performedOperationsOld
                                + d->m_performedOperationsCurrentSession);

        bool gainedAdminRights = false;
        // Rights gained here are given back on both ways out. The guard lives inside the try
        // block, so on an exception the rights are dropped before the handler opens its message
        // box. Nothing is dropped when the target folder was writable and no rights were asked
        // for.
        const auto dropRights = qScopeGuard([this, &gainedAdminRights] {
            if (gainedAdminRights)
                dropAdminRights();
        });
        if (!d->targetDirectoryWritable())
            gainedAdminRights = gainAdminRights();
        d->writeInstalledPackages();
        d->m_needToWriteMaintenanceTool = false;
        d->m_needToWriteChangedRecord = false;
    } catch (const Error &error) {
        // The flags are cleared after a failure too, so a later call does not repeat the write.
        // finishedWithSuccess() then goes by the status alone, which becomes Failure on the next
        // line.
        d->m_needToWriteMaintenanceTool = false;
        d->m_needToWriteChangedRecord = false;
        d->setStatus(Failure);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("WriteError"), tr("Error writing Maintenance Tool"),
                error.message(), QMessageBox::Ok, QMessageBox::Ok);
    }
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    Q_D(PackageManagerCore);
    d->writeMaintenanceConfigFiles();
}

// Makes the next fetch start from scratch with the new settings: a running metadata job is
// canceled and the flags that mark earlier results as usable are taken back.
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
                // Tries to create a real file instead of asking for permissions, since that shows
                // whether writing works. The XXXXXX part is replaced by random characters. The
                // inner block ends before the configuration is written, so the probe file is
                // closed and removed by then.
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

    // Replaced before the signal goes out, so that a listener which starts a download at once
    // already uses the new proxy settings.
    WexUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    Q_D(const PackageManagerCore);
    return d->componentScriptEngine();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    Q_D(const PackageManagerCore);
    return d->controlScriptEngine();
}

// Setting the object that is already set emits nothing, so a listener that sets it again from
// guiObjectChanged() does not loop.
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

namespace {

// A rebuild that began with its start signal ends with exactly one finish signal: the new
// components when it got that far, else an empty list, so that no view is left waiting on
// components the rebuild deleted.
class ResetFinisher
{
    Q_DISABLE_COPY(ResetFinisher)

public:
    using FinishSignal = void (PackageManagerCore::*)(const QList<Component *> &);

    // Create it right after the start signal was emitted. It listens to the finish signal and
    // remembers whether one came. If fetchAllPackages() returns early on a cancel, none was seen,
    // and the destructor sends an empty list.
    ResetFinisher(PackageManagerCore *core, FinishSignal finish)
        : m_core(core)
        , m_finish(finish)
        , m_connection(QObject::connect(core, finish, [this] { m_finished = true; }))
    {
    }

    ~ResetFinisher()
    {
        // Disconnected first, because the lambda refers to this object, which is about to go away.
        // The signal emitted below therefore no longer reaches it.
        QObject::disconnect(m_connection);
        if (!m_finished)
            emit (m_core->*m_finish)(QList<Component *>());
    }

private:
    PackageManagerCore *const m_core;
    const FinishSignal m_finish;
    // Declared before the connection, so it is initialized by the time the lambda can write to it.
    bool m_finished = false;
    const QMetaObject::Connection m_connection;
};

const QLatin1String remoteDisplayVersionKey("RemoteDisplayVersion");

// Empty pieces are dropped, so a missing or empty value gives an empty list, not a list holding
// one empty string. The isEmpty() test on replaced names relies on that.
QStringList listValue(const QString &text)
{
    return text.split(commaRegExp(), Qt::SkipEmptyParts);
}

// A missing or empty Essential value reads as "false".
QString essentialText(const Component *component)
{
    const QString text = component->value(QLatin1String("Essential")).toLower();
    return text.isEmpty() ? QLatin1String("false") : text;
}

// A component loaded from the entry and registered; null when it could not be registered.
std::unique_ptr<Component> registeredComponent(PackageManagerCore *core,
                                               PackageManagerCore::Data &data,
                                               WexUpdater::Update *update)
{
    std::unique_ptr<Component> component(new Component(core));
    // updateComponentData() reads the entry from the data struct, so it has to be set anew for
    // each component before that call.
    data.update = update;
    component->loadDataFromPackage(*update);
    if (!core->updateComponentData(data, component.get()))
        component.reset();
    return component;
}

// The package manager may work once the first essential package the repositories offer is
// installed and not older than offered.
bool essentialPackageIsCurrent(const QList<WexUpdater::Update *> &remotes,
                               const QHash<QString, WexUpdater::PackageInfo> &installed)
{
    // The first entry with Essential set to "true" decides the result, whether it is current or
    // not, and later ones are not looked at.
    for (const WexUpdater::Update *update : remotes) {
        if (update->data(QLatin1String("Essential")).toString().toLower() != QLatin1String("true"))
            continue;
        const auto it = installed.constFind(update->data(QLatin1String("Name")).toString());
        if (it == installed.cend())
            return false;
        // With 3.0 installed and 3.0 offered the comparison gives 0 and the package is current.
        // With 3.1 offered it counts as current only if it was last updated on or after the
        // release date of the offer.
        return WexUpdater::compareVersion(update->data(QLatin1String("Version")).toString(),
                                          it->version) <= 0
                || it->lastUpdateDate >= update->data(QLatin1String("ReleaseDate")).toDate();
    }
    // No essential package on offer means that nothing has to be updated first.
    return true;
}

} // namespace

// Builds the tree from the installed packages alone, without asking a repository. Works in package
// manager mode only and reports other modes as a failure.
bool PackageManagerCore::fetchLocalPackagesTree()
{
    Q_D(PackageManagerCore);
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode!"));
        return false;
    }

    const QHash<QString, WexUpdater::PackageInfo> installed = d->localInstalledPackages();
    if (installed.isEmpty()) {
        // Reading the package record may already have set a failure with a message of its own, and
        // that message is kept.
        if (d->m_status != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    // The start signal has to come before the lists are cleared: the models drop their pointers to
    // the components on this signal, and clearing would otherwise leave them with deleted ones.
    emit startAllComponentsReset();
    const ResetFinisher finisher(this, &PackageManagerCore::finishAllComponentsReset);
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    for (const WexUpdater::PackageInfo &info : installed) {
        std::unique_ptr<Component> component(new Component(this));
        component->loadDataFromPackage(info);
        const QString name = component->name();
        if (components.contains(name)) {
            qCritical("Could not register component! Component with identifier %s already "
                      "registered.", qPrintable(name));
            continue;
        }
        // The hash holds plain pointers, so ownership leaves the unique_ptr here. A duplicate
        // never gets this far and is deleted by its unique_ptr at the continue above.
        components.insert(name, component.release());
    }

    if (!d->buildComponentTree(components, false))
        return false;

    // Done before the finish signal, so that the views find the versions in place when they take
    // the new roots.
    updateDisplayVersions(QLatin1String("DisplayVersion"));
    emit finishAllComponentsReset(d->m_rootComponents);
    d->setStatus(Success);
    return true;
}

QHash<QString, WexUpdater::PackageInfo> PackageManagerCore::localInstalledPackages()
{
    Q_D(PackageManagerCore);
    return d->localInstalledPackages();
}

// Loads the repository metadata and builds either the update list or the full tree from it,
// depending on the mode. On false, the status tells more: ForceUpdate means the tree was built but
// an important update has to go first.
bool PackageManagerCore::fetchRemotePackagesTree()
{
    Q_D(PackageManagerCore);
    d->setStatus(Running);

    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode!"));
        return false;
    }

    const QHash<QString, WexUpdater::PackageInfo> installed = d->localInstalledPackages();
    // An installer may carry on without a readable package record, since nothing needs to be
    // installed yet. The other modes compare against that record and stop here.
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true))
        return false;

    const QList<WexUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty())
        return false;

    bool success = false;
    if (isUpdater()) {
        success = fetchUpdaterPackages(packages, installed);
    } else {
        success = fetchAllPackages(packages, installed);
        // Checked after the tree was built, so the components and their versions are there to look
        // at even though the call returns false. A cancel or failure takes precedence over this
        // status.
        if (success && !d->statusCanceledOrFailed() && isPackageManager()
                && !essentialPackageIsCurrent(packages, installed)) {
            updateDisplayVersions(remoteDisplayVersionKey);
            d->setStatus(ForceUpdate, tr("There is an important update available, please run "
                                         "the updater first."));
            return false;
        }
    }

    updateDisplayVersions(remoteDisplayVersionKey);
    // A cancel or failure while the components were made is no success, whatever the build said.
    if (!success || d->statusCanceledOrFailed())
        return false;
    d->setStatus(Success);
    return true;
}

QList<WexUpdater::Update *> PackageManagerCore::remotePackages()
{
    Q_D(PackageManagerCore);
    return d->remotePackages();
}

// Completes a freshly loaded component with its repository, archives, replacements and installed
// state. Expects data.update, data.components and data.installed to be set. False means that the
// name is taken or something threw, and registeredComponent() then deletes the component.
bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    Q_D(PackageManagerCore);
    try {
        const QString name = data.update->data(QLatin1String("Name")).toString();
        if (data.components->contains(name)) {
            qCritical("Could not register component! Component with identifier %s already "
                      "registered.", qPrintable(name));
            return false;
        }

        // The default that the lookups further down may overrule. In installer mode it stays,
        // because that branch returns before any lookup.
        component->setUninstalled();
        const QString localPath = component->localTempPath();
        if (isVerbose()) {
            static QString lastLocalPath;
            if (lastLocalPath != localPath)
                qDebug().noquote() << "Url is:" << localPath;
            lastLocalPath = localPath;
        }

        // The folder the metadata was unpacked to tells which repository a component came from.
        // The credentials are copied along with the URL, so that they are at hand on the component
        // later.
        const Repository repository = d->m_metadataJob.repositoryForDirectory(localPath);
        if (repository.isValid()) {
            component->setRepositoryUrl(repository.url());
            component->setValue(QLatin1String("username"), repository.username());
            component->setValue(QLatin1String("password"), repository.password());
        }

        // These names are what downloadNeededArchives() later turns into download addresses.
        // Components from other sources get no entries and so cause no download.
        if (component->isFromOnlineRepository()) {
            const QStringList archives = listValue(data.update->data(
                    QLatin1String("DownloadableArchives")).toString());
            for (const QString &archive : archives)
                component->addDownloadableArchive(archive);
        }

        const QStringList replaces =
                listValue(data.update->data(QLatin1String("Replaces")).toString());
        // Only noted here. storeReplacedComponents() resolves the names after the loop, when the
        // replaced component may have been registered too.
        if (!replaces.isEmpty())
            data.replacements.insert(component, replaces);

        if (isInstaller())
            return true;

        const auto installedVersion = [component](const WexUpdater::PackageInfo &info) {
            component->setInstalled();
            component->setValue(QLatin1String("InstalledVersion"), info.version);
        };
        const auto it = data.installed->constFind(name);
        if (it != data.installed->cend()) {
            installedVersion(*it);
            return true;
        }
        // A package that takes over from an installed one counts as installed itself. If "new"
        // replaces "old" and "old" is installed at 1.4, then "new" gets the InstalledVersion 1.4.
        // The first replaced name that is installed decides. The updater does its own matching in
        // fetchUpdaterPackages().
        if (isPackageManager()) {
            for (const QString &replaced : replaces) {
                const auto found = data.installed->constFind(replaced);
                if (found != data.installed->cend()) {
                    installedVersion(*found);
                    break;
                }
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Builds the complete tree of offered and installed packages. Offered entries go in first, so an
// installed package of the same name adds no second component.
bool PackageManagerCore::fetchAllPackages(const QList<WexUpdater::Update *> &remotes,
                                          const QHash<QString, WexUpdater::PackageInfo> &locals)
{
    Q_D(PackageManagerCore);
    emit startAllComponentsReset();
    const ResetFinisher finisher(this, &PackageManagerCore::finishAllComponentsReset);
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    Data data;
    data.components = &components;
    data.installed = &locals;
    for (WexUpdater::Update *update : remotes) {
        if (d->statusCanceledOrFailed()) {
            // No tree owns the components yet, so they have to be deleted here. The finisher then
            // tells the views that the list is empty.
            qDeleteAll(components);
            return false;
        }
        std::unique_ptr<Component> component = registeredComponent(this, data, update);
        if (component) {
            // The name is read in a statement of its own, since the order in which arguments are
            // evaluated is not fixed and release() might run before name().
            const QString name = component->name();
            components.insert(name, component.release());
        }
    }

    // Installed packages that no repository offers any more stay in the tree.
    for (const WexUpdater::PackageInfo &info : locals) {
        std::unique_ptr<Component> component(new Component(this));
        component->loadDataFromPackage(info);
        const QString name = component->name();
        if (!components.contains(name))
            components.insert(name, component.release());
    }

    // Replaced components have to leave the hash before the tree is built from it, or they would
    // show up next to the ones that replace them.
    storeReplacedComponents(components, data);
    if (!d->buildComponentTree(components, true))
        return false;

    emit finishAllComponentsReset(d->m_rootComponents);
    return true;
}

// Sorts the offered packages into updates and mere dependencies, loads their scripts and checks
// the updates. Each offered component starts out in the dependency list and is moved to the
// updates only if it passes the tests, so a continue in the loop leaves it as a dependency.
bool PackageManagerCore::fetchUpdaterPackages(const QList<WexUpdater::Update *> &remotes,
        const QHash<QString, WexUpdater::PackageInfo> &locals)
{
    Q_D(PackageManagerCore);
    emit startUpdaterComponentsReset();
    const ResetFinisher finisher(this, &PackageManagerCore::finishUpdaterComponentsReset);
    d->clearUpdaterComponentLists();

    QHash<QString, Component *> updates;
    // Starts as all installed packages and loses each name that is offered. What remains has no
    // counterpart in the repositories.
    QHash<QString, WexUpdater::PackageInfo> stillInstalled = locals;
    QStringList replacedInstalled;
    bool essentialUpdate = false;

    Data data;
    data.components = &updates;
    data.installed = &locals;
    for (WexUpdater::Update *update : remotes) {
        if (d->statusCanceledOrFailed()) {
            // The dependency list owns the ones not taken into the hash yet.
            qDeleteAll(updates);
            return false;
        }
        // Released at once because the dependency list takes over the ownership two lines down.
        // Null means that it could not be registered.
        Component *component = registeredComponent(this, data, update).release();
        if (!component)
            continue;
        d->m_updaterComponentsDeps.append(component);

        const QString name = component->name();
        stillInstalled.remove(name);

        bool valid = locals.contains(name);
        // A package that is not installed can still be an update if it replaces one that is. The
        // loop does not stop at the first hit, so that all replaced names are collected.
        if (!valid) {
            const QStringList replaces = listValue(component->value(QLatin1String("Replaces")));
            for (const QString &replaced : replaces) {
                if (locals.contains(replaced)) {
                    valid = true;
                    replacedInstalled.append(replaced);
                }
            }
        }
        // Neither installed nor a replacement: such a package is offered as an update only if its
        // Essential value is something other than "false".
        if (!valid && essentialText(component) == QLatin1String("false"))
            continue;

        const WexUpdater::PackageInfo installed = locals.value(name);
        // With 1.3 installed, an offered 1.3 or 1.2 stays a dependency and 1.4 goes on. For a
        // package that is not installed, value() gives a default entry, so the comparison runs
        // against that.
        if (WexUpdater::compareVersion(component->value(QLatin1String("Version")),
                                       installed.version) <= 0) {
            continue;
        }
        // Installed after the entry was released: the update was already applied.
        if (installed.lastUpdateDate > update->data(QLatin1String("ReleaseDate")).toDate())
            continue;

        // Only the value "true" locks the choice further down. Another value that is not "false"
        // passes the test above without doing so.
        if (essentialText(component) == QLatin1String("true"))
            essentialUpdate = true;
        // The component appended at the start of this round is still the last one, so takeLast()
        // moves exactly that one. Each component thus has one owner, the list or the hash.
        updates.insert(name, d->m_updaterComponentsDeps.takeLast());
    }

    QHash<QString, Component *> localReplaced;
    // Installed packages without an offer are added as dependencies, so that lookups by name still
    // find them. Those that an update replaces are also noted for the replacement step.
    for (const WexUpdater::PackageInfo &info : qAsConst(stillInstalled)) {
        auto *component = new Component(this);
        component->loadDataFromPackage(info);
        d->m_updaterComponentsDeps.append(component);
        if (replacedInstalled.contains(info.name))
            localReplaced.insert(info.name, component);
    }

    QHash<QString, Component *> replacedOrUpdates = localReplaced;
    // No name is in both hashes, because an offered name was removed from stillInstalled. The
    // merged copy lets the replacement step take entries out without changing the updates that are
    // handled below.
    replacedOrUpdates.insert(updates);
    storeReplacedComponents(replacedOrUpdates, data);

    try {
        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
        } else {
            // The updates are all put into the member list before the first script is loaded, so a
            // script that looks up another update by name can find it.
            for (Component *component : qAsConst(updates))
                appendUpdaterComponent(component);
            for (Component *component : qAsConst(updates)) {
                if (d->statusCanceledOrFailed())
                    return false;
                component->loadComponentScript();
                component->setCheckState(Qt::Checked);
            }
            // A copy, so the loop keeps going undisturbed if the member list changes while a
            // script runs.
            const QList<Component *> dependencies = d->m_updaterComponentsDeps;
            for (Component *component : dependencies) {
                if (d->statusCanceledOrFailed())
                    return false;
                component->loadComponentScript();
                // Installed dependencies are checked to show that they stay. The others keep the
                // state they have.
                if (component->isInstalled())
                    component->setCheckState(Qt::Checked);
            }
            // Asked after the scripts, which may change what is essential.
            if (essentialUpdate) {
                // With an essential update pending, the user gets no choice: components that are
                // not essential are unchecked and disabled, and the essential ones stay checked
                // and cannot be unchecked.
                for (Component *component : qAsConst(updates)) {
                    if (d->statusCanceledOrFailed())
                        return false;
                    component->setCheckable(false);
                    component->setSelectable(false);
                    if (essentialText(component) == QLatin1String("false")) {
                        component->setEnabled(false);
                        component->setCheckState(Qt::Unchecked);
                    } else {
                        component->setEnabled(true);
                    }
                }
            }
            // Sorted after the scripts have run and before the finish signal hands the list to the
            // models.
            std::sort(d->m_updaterComponents.begin(), d->m_updaterComponents.end(),
                      Component::SortingPriorityGreaterThan());
        }
    } catch (const Error &error) {
        d->clearUpdaterComponentLists();
        // Sent here and not left to the finisher, so that the views are settled before the message
        // box blocks. The finisher notices this signal and sends no second one.
        emit finishUpdaterComponentsReset(QList<Component *>());
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("Error"), tr("Error"), error.message(), QMessageBox::Ok,
                QMessageBox::NoButton);
        return false;
    }

    emit finishUpdaterComponentsReset(d->m_updaterComponents);
    return true;
}

// Collects components by type. In updater mode Root means the updates and Descendants adds
// nothing; in the other modes Dependencies adds nothing. Callers can therefore pass one broad mask
// whatever the mode is.
QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    Q_D(const PackageManagerCore);
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(Root))
        result += updater ? d->m_updaterComponents : d->m_rootComponents;
    if (mask.testFlag(Replacements))
        result += updater ? d->m_updaterDependencyReplacements : d->m_rootDependencyReplacements;
    if (!updater && mask.testFlag(Descendants)) {
        for (const Component *root : qAsConst(d->m_rootComponents))
            result += root->descendantComponents();
    }
    if (updater && mask.testFlag(Dependencies))
        result += d->m_updaterComponentsDeps;
    return result;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    // The replacement lists are left out of this search.
    return componentByName(name, components(Root | Descendants | Dependencies));
}

Component *PackageManagerCore::componentByName(const QString &name,
                                               const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    // The whole name wins over a shorter name with a requirement.
    for (Component *component : components) {
        if (component->name() == name)
            return component;
    }
    // For "org.tool->=2.0" no whole name fits, so this pass finds "org.tool" if its version is 2.0
    // or later. Null can therefore mean a version that does not fit as well as a missing
    // component.
    for (Component *component : components) {
        if (namesComponent(component, name))
            return component;
    }
    return nullptr;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;

    const QList<Component *> all = components(Root | Descendants | Dependencies | Replacements);
    for (Component *candidate : all) {
        const QStringList entries = candidate->dependencies();
        for (const QString &entry : entries) {
            // Resolved in the same way as any other lookup, so versions count: a component that
            // asks for "org.tool->=2.0" is no dependee of an "org.tool" at 1.0. A component is
            // listed once for each of its entries that leads here.
            if (componentByName(entry, all) == component)
                result.append(candidate);
        }
    }
    return result;
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    QList<Component *> result;
    const QList<Component *> candidates = components(Root | Descendants);
    for (Component *component : candidates) {
        // In updater mode only the requested updates count, not what is merely installed.
        if (isUpdater()) {
            if (component->updateRequested())
                result.append(component);
        } else if (component->isSelectedForInstallation()
                   || (component->isInstalled() && !component->uninstallationRequested())) {
            // Installed ones go along so that their dependencies count.
            result.append(component);
        }
    }
    return result;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    Q_D(PackageManagerCore);
    d->m_rootComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    Q_D(PackageManagerCore);
    // Set before the signal, so that a listener to componentAdded() sees the component already
    // marked as an update.
    component->setUpdateAvailable(true);
    d->m_updaterComponents.append(component);
    emit componentAdded(component);
}

// Moves replaced components out of the hash into the replacement list and notes who replaces them.
// With "new" replacing "old", the hash loses "old" and the entry for "old" becomes the pair of new
// and old component.
void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components,
                                                 const Data &data)
{
    Q_D(PackageManagerCore);
    for (auto it = data.replacements.cbegin(); it != data.replacements.cend(); ++it) {
        for (const QString &name : it.value()) {
            // take() removes the entry, so if two components replace the same name, the one
            // handled first gets it and the other finds nothing.
            Component *replaced = components.take(name);
            if (!replaced) {
                if (isUpdater()) {
                    qWarning().noquote() << QString::fromLatin1(
                            "\"%1\" - Does not exist in the repositories anymore.").arg(name);
                }
                continue;
            }
            d->replacementDependencyComponents().append(replaced);
            d->componentsToReplace().insert(name, qMakePair(it.key(), replaced));
        }
    }
}

// Fills in the versions shown to the user, following inheritance between components. The installed
// version goes to DisplayVersion and the offered one to the given key. If that key is
// DisplayVersion as well, the second write is the one that stays.
void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> byName;
    const QList<Component *> all = components(Root | Descendants | Dependencies | Replacements);
    for (Component *component : all)
        byName.insert(component->name(), component);

    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        QSet<QString> visited;
        if (it.value()->isInstalled()) {
            it.value()->setValue(QLatin1String("DisplayVersion"), findDisplayVersion(it.key(),
                    byName, QLatin1String("InstalledVersion"), visited));
        }
        // The first lookup leaves its names in the set. If A inherits from B, a second lookup
        // would find B already visited, take it for a cycle and show "invalid".
        visited.clear();
        const QString version = findDisplayVersion(it.key(), byName, QLatin1String("Version"),
                                                   visited);
        it.value()->setValue(displayKey, version.isEmpty() ? tr("invalid") : version);
    }
}

// Follows inheritVersionFrom until a component has none and returns that one's version. If A
// inherits from B and B from nothing, A shows B's version. If B points back to A, the visited set
// stops the loop and the result is empty, as it is for a name that is unknown.
QString PackageManagerCore::findDisplayVersion(const QString &componentName,
        const QHash<QString, Component *> &components, const QString &versionKey,
        QSet<QString> &visited)
{
    QString name = componentName;
    while (const Component *component = components.value(name)) {
        const QString inheritFrom = component->value(QLatin1String("inheritVersionFrom"));
        visited.insert(name);
        if (inheritFrom.isEmpty())
            return component->value(versionKey);
        if (visited.contains(inheritFrom))
            return QString();
        name = inheritFrom;
    }
    return QString();
}

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
                                                   const QString &objectName) const
{
    // The count has to fit the header sections set below, which run from 0 to 5.
    ComponentModel *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    model->setHeaderData(0, Qt::Horizontal, ComponentModel::tr("Component Name"));
    model->setHeaderData(1, Qt::Horizontal, ComponentModel::tr("Action"));
    model->setHeaderData(2, Qt::Horizontal, ComponentModel::tr("Installed Version"));
    model->setHeaderData(3, Qt::Horizontal, ComponentModel::tr("New Version"));
    model->setHeaderData(4, Qt::Horizontal, ComponentModel::tr("Release Date"));
    model->setHeaderData(5, Qt::Horizontal, ComponentModel::tr("Size"));
    // Each change of a check mark redoes the calculation, so install actions and sizes follow the
    // selection.
    connect(model, SIGNAL(checkStateChanged(Pakwright::ComponentModel::ModelState)), this,
            SLOT(componentsToInstallNeedsRecalculation()));
    return model;
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    Q_D(const PackageManagerCore);
    return sharedModel(this, &d->m_defaultModel, QLatin1String("AllComponentsModel"),
                       &PackageManagerCore::startAllComponentsReset,
                       SIGNAL(finishAllComponentsReset(QList<Pakwright::Component*>)));
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    Q_D(const PackageManagerCore);
    return sharedModel(this, &d->m_updaterModel, QLatin1String("UpdaterComponentsModel"),
                       &PackageManagerCore::startUpdaterComponentsReset,
                       SIGNAL(finishUpdaterComponentsReset(QList<Pakwright::Component*>)));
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

// Undoes the operations of this session, newest first, and keeps the package record in step. A
// failure shows a message and the loop goes on with the next operation, so one that cannot be
// undone does not hold up the rest.
void PackageManagerCore::rollBackInstallation()
{
    Q_D(PackageManagerCore);
    emit titleMessageChanged(tr("Cancelling the Installer"));

    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->setUndoMode();
    // A reference to the member list, not a copy: operations taken off below are gone from the
    // session too.
    QList<WexUpdater::UpdateOperation *> &performed = d->m_performedOperationsCurrentSession;
    // With a count of four, each operation that reports progress moves the bar by 0.25 of its
    // length.
    const double share = 1.0 / PackageManagerCorePrivate::countProgressOperations(performed);
    for (WexUpdater::UpdateOperation *operation : qAsConst(performed)) {
        if (QObject *const reporter = PackageManagerCorePrivate::progressReporter(operation))
            progress->registerPartProgress(reporter, SIGNAL(progressChanged(double)), share);
    }

    WexUpdater::PackagesInfo &packagesInfo = *d->m_updaterApplication.packagesInfo();
    const bool removeTargetDir = d->m_data.value(QLatin1String("RemoveTargetDir")).toBool();
    // Whatever lies in these folders is the user's, empty subfolders too.
    const bool keepTargetDir = PackageManagerCorePrivate::isRootOrHomeFolder(d->targetDir());
    while (!performed.isEmpty()) {
        // Later operations may build on earlier ones, for example a file on its folder, so the
        // order of the run is reversed. Should the same pointer be listed more than once,
        // removeAll() drops the other entries, so that it is not used again after it was deleted.
        WexUpdater::UpdateOperation *const operation = performed.takeLast();
        performed.removeAll(operation);
        try {
            bool becameAdmin = false;
            const auto dropRights = qScopeGuard([this, &becameAdmin] {
                if (becameAdmin)
                    dropAdminRights();
            });
            // Rights are asked for one operation at a time, and only if it was marked as needing
            // them. If the client was active before, it stays so, because the guard gives back
            // only what was gained here.
            if (!RemoteClient::instance().isActive()
                    && operation->value(QLatin1String("admin")).toBool()) {
                becameAdmin = gainAdminRights();
            }

            const bool targetDirOperation =
                    PackageManagerCorePrivate::isTargetDirectoryOperation(operation);
            if (targetDirOperation && removeTargetDir)
                operation->setValue(QLatin1String("forceremoval"), false);
            if (targetDirOperation && keepTargetDir) {
                qWarning().noquote() << QString::fromLatin1("Keeping %1: it is the root or home "
                                                            "folder.").arg(d->targetDir());
            } else {
                PackageManagerCorePrivate::performOperationThreaded(operation,
                        PackageManagerCorePrivate::Undo);
            }

            if (!operation->value(QLatin1String("component")).toString().isEmpty()) {
                if (Component *component = d->componentOfOperation(operation)) {
                    component->setUninstalled();
                    packagesInfo.removePackage(component->name());
                }
            }
            // Written after each operation rather than once at the end, so that the record on disk
            // fits what is left if the process stops half-way.
            packagesInfo.writeToDisk();
            if (isInstaller() && packagesInfo.packageInfoCount() == 0)
                QFile::remove(d->componentsXmlPath());
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("ElevationError"), tr("Authentication Error"),
                    tr("Some components could not be removed completely because admin rights "
                       "could not be acquired: %1.").arg(error.message()),
                    QMessageBox::Ok, QMessageBox::NoButton);
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("unknown"), tr("Unknown error."),
                    tr("Some components could not be removed completely because an unknown "
                       "error happened."), QMessageBox::Ok, QMessageBox::NoButton);
        }
        // Taken off the list, it has no other owner, unless its component still holds it.
        if (!d->operationOwner(operation))
            PackageManagerCorePrivate::deleteOperation(operation);
    }
}

// Downloads the archives of the components to be installed and returns the number of downloads.
// Throws an Error when a download fails or the run was canceled, so the caller never gets a count
// for an incomplete set.
int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    Q_D(PackageManagerCore);
    QList<QPair<QString, QString>> archivesToDownload;
    const QList<Component *> components = orderedComponentsToInstall();
    for (const Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            archivesToDownload.append(qMakePair(
                    QString::fromLatin1("installer://%1/%2").arg(component->name(), archive),
                    QString::fromLatin1("%1/%2/%3").arg(component->repositoryUrl().toString(),
                                                        component->name(), archive)));
        }
    }
    if (archivesToDownload.isEmpty())
        return 0;

    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    DownloadArchivesJob archivesJob(this);
    // The job lives on the stack, so it must not delete itself when it finishes.
    archivesJob.setAutoDelete(false);
    archivesJob.setArchivesToDownload(archivesToDownload);
    // Lets interrupt() stop a running download. The connection ends with the job when this method
    // returns.
    connect(this, SIGNAL(installationInterrupted()), &archivesJob, SLOT(cancel()));
    connect(&archivesJob, SIGNAL(outputTextChanged(QString)), progress,
            SLOT(emitLabelAndDetailTextChanged(QString)));
    connect(&archivesJob, SIGNAL(downloadStatusChanged(QString)), progress,
            SIGNAL(downloadStatusChanged(QString)));
    progress->registerPartProgress(&archivesJob, SIGNAL(progressChanged(double)),
                                   partProgressSize);

    archivesJob.start();
    archivesJob.waitForFinished();

    // A canceled job is turned into a canceled session, and the status check below then throws.
    // Other errors throw at once with the text of the job.
    if (archivesJob.error() == WexJob::Canceled)
        interrupt();
    else if (archivesJob.error() != WexJob::NoError)
        throw Error(archivesJob.errorString());

    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));

    progress->emitDownloadStatus(tr("All downloads finished."));
    return archivesJob.numberOfDownloads();
}

// The status is set before the signal, so that listeners already find the session canceled.
void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCanceled()
{
    Q_D(PackageManagerCore);
    // Once the repositories have been fetched there is no metadata job left to stop.
    if (!d->m_repoFetched)
        cancelMetaInfoJob();
    d->setStatus(PackageManagerCore::Canceled);
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> all = components(Root | Descendants | Dependencies | Replacements);
    for (Component *component : all)
        component->languageChanged();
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

// Runs on each change of a check mark. Both calculators start fresh, the selection is resolved,
// and the outcome is written to each component as its install action.
void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    Q_D(PackageManagerCore);
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();

    const QList<Component *> selected = componentsMarkedForInstallation();
    d->m_componentsToInstallCalculated =
            d->installerCalculator()->appendComponentsToInstall(selected);
    const QList<Component *> toInstall = d->installerCalculator()->orderedComponentsToInstall();

    const QSet<Component *> selectedSet(selected.cbegin(), selected.cend());
    const QList<Component *> all = components(Root | Descendants | Dependencies | Replacements);
    QList<Component *> deselected;
    // Components whose removal was requested, apart from those that are marked for installation.
    for (Component *component : all) {
        if (component->uninstallationRequested() && !selectedSet.contains(component))
            deselected.append(component);
    }
    d->uninstallerCalculator()->appendComponentsToUninstall(deselected);
    const QSet<Component *> toUninstall = d->uninstallerCalculator()->componentsToUninstall();

    // Three passes of which the later one wins: first each component is set to stay as it is, then
    // removals are marked, then installations. A component in both results therefore ends up as
    // Install.
    for (Component *component : all) {
        component->setInstallAction(component->isInstalled()
                                    ? ComponentModelHelper::KeepInstalled
                                    : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : toUninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : toInstall)
        component->setInstallAction(ComponentModelHelper::Install);

    // Comes last because the actions are final only now.
    const QList<Component *> roots = components(Root);
    for (Component *root : roots)
        root->updateUncompressedSize();
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    Q_D(PackageManagerCore);
    d->m_dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed() const
{
    return true;
}

// Runs a program to its end and returns its output and exit code as a list of two. An empty list
// means it could not be started, so check for that before reading the entries.
QVariantList PackageManagerCore::execute(const QString &program, const QStringList &arguments,
                                         const QString &stdIn) const
{
    const QString input = replaceVariables(stdIn);
    QProcessWrapper process;
    // A null input differs from an empty one: null opens the process for reading only, while an
    // empty string still opens it for writing. The original argument is tested for this, not the
    // expanded text.
    process.start(replaceVariables(program), replaceVariables(arguments),
                  stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted())
        return QVariantList();

    if (!stdIn.isNull())
        process.write(input.toLatin1());
    // Without this a program that reads its input would wait for it, and the installer with it.
    process.closeWriteChannel();
    // Without a time limit, so a program that never ends keeps this call waiting.
    process.waitForFinished(-1);

    const int exitCode = process.exitCode();
    const QByteArray output = process.readAllStandardOutput();
    const QString text = output.isEmpty() ? QString() : QString::fromLatin1(output.constData());
    return QVariantList() << text << exitCode;
}

bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) const
{
    const QString adjustedProgram = replaceVariables(program);
    const QStringList adjustedArguments = replaceVariables(arguments);
    const QString adjustedWorkingDirectory = replaceVariables(workingDirectory);
    qDebug() << "run application as detached process:" << adjustedProgram << adjustedArguments
             << adjustedWorkingDirectory;
    // Returns as soon as the start succeeded or failed and does not wait for the program. An empty
    // working directory stands for the current one.
    return Pakwright::startDetached(adjustedProgram, adjustedArguments,
            adjustedWorkingDirectory.isEmpty() ? QDir::currentPath() : adjustedWorkingDirectory);
}

// A variable that is not set and one that is empty both give an empty string.
QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLocal8Bit().constData()));
}

// Finds out by making an operation of that name and throwing it away. Only hits are remembered, so
// a name that is registered with the factory later is still found.
bool PackageManagerCore::operationExists(const QString &name)
{
    static QSet<QString> existingOperations;
    if (existingOperations.contains(name))
        return true;
    const std::unique_ptr<WexUpdater::UpdateOperation> operation(
            WexUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return false;
    existingOperations.insert(name);
    return true;
}

// Performs a single operation outside the session's list. Since rollBackInstallation() will not
// know about it, a failed one has to be undone right here. The result is false for an unknown name
// too.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    const std::unique_ptr<WexUpdater::UpdateOperation> operation(
            WexUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return false;

    operation->setArguments(replaceVariables(arguments));
    // Has to run before the operation changes anything, since an undo may depend on what was
    // saved.
    operation->backup();
    const bool performed = PackageManagerCorePrivate::performOperationThreaded(operation.get(),
            PackageManagerCorePrivate::Perform);
    if (!performed) {
        PackageManagerCorePrivate::performOperationThreaded(operation.get(),
                PackageManagerCorePrivate::Undo);
    }
    return performed;
}

// Tells whether a version meets a requirement such as ">=1.2"; without a comparator the two have
// to be equal. For version 1.3, ">=1.2" splits into ">=" and "1.2". The texts differ, but the
// required version is the lower one, so the result is true.
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression compareVersion(
            QRegularExpression::anchoredPattern(QLatin1String("([<=>]+)(.*)")),
            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = compareVersion.match(requirement);

    QString comparator = QLatin1String("=");
    QString requiredVersion = requirement;
    if (match.hasMatch()) {
        comparator = match.captured(1);
        requiredVersion = match.captured(2);
    }

    // Equality is a comparison of the text, not of the version order. A version written
    // differently does not pass for "=", even if it ranks the same.
    if (comparator.contains(QLatin1Char('=')) && version == requiredVersion)
        return true;
    // The required version comes first, so a positive result means that the given version is the
    // lower one, which is what "<" asks for.
    const int comparison = WexUpdater::compareVersion(requiredVersion, version);
    if (comparator.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    return comparator.contains(QLatin1Char('>')) && comparison < 0;
}

// Looks through all folders for a shared library before it looks for a static one, so a shared
// library in the last folder wins over a static one in the first. The name goes without prefix and
// suffix: "z" finds libz.so.1. No paths means the usual system folders.
QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    static const QStringList defaultPaths = {
        QLatin1String("/lib"), QLatin1String("/usr/lib"), QLatin1String("/usr/local/lib"),
        QLatin1String("/lib64"), QLatin1String("/usr/lib64"), QLatin1String("/usr/local/lib64")
    };
    const QStringList &findPaths = paths.isEmpty() ? defaultPaths : paths;
    const QString shared = findPath(QString::fromLatin1("lib%1.so*").arg(name), findPaths);
    if (!shared.isEmpty())
        return shared;
    return findPath(QString::fromLatin1("lib%1.a").arg(name), findPaths);
}

// The name may hold wildcards. The order of the folders decides, and within a folder the first
// entry the system lists, since nothing is sorted. A missing folder has no entries and is passed
// over.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QDir dir(path);
        const QStringList entries = dir.entryList(QStringList(name), QDir::Files | QDir::Hidden,
                                                  QDir::NoSort);
        if (!entries.isEmpty())
            return dir.absoluteFilePath(entries.first());
    }
    return QString();
}

void PackageManagerCore::setKerrowBinary(const QString &path)
{
    Q_D(PackageManagerCore);
    d->m_kerrowBinaryBackup = path;
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    Q_D(PackageManagerCore);
    // Variables are expanded when the value is stored, so a later change of such a variable does
    // not reach it. The signal carries the expanded text and is sent only if the store returns
    // true.
    const QString normalized = replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    Q_D(const PackageManagerCore);
    return d->m_data.value(key, defaultValue).toStringList();
}

bool PackageManagerCore::sharedFlag(const QString &key) const
{
    Q_D(const PackageManagerCore);
    qDebug() << "sharedFlag is deprecated";
    return d->m_sharedFlags.value(key, false);
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    Q_D(PackageManagerCore);
    qDebug() << "sharedFlag is deprecated";
    d->m_sharedFlags.insert(key, value);
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    settings().addUserRepositories(repositoriesFromUserInput(repositories));
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace)
{
    settings().setTemporaryRepositories(repositoriesFromUserInput(repositories), replace);
}

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
                                                      QMessageBox::StandardButton(button));
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    const QSettingsWrapper settings(QLatin1String("HKEY_CLASSES_ROOT"),
                                    QSettingsWrapper::NativeFormat);
    // The name Default stands for the unnamed value of a registry key. For "txt" this reads the
    // default value of the key ".txt".
    return settings.value(QString::fromLatin1(".%1/Default").arg(extension)).isValid();
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo(filePath).exists();
}

// Reuses the last result while it is valid, and calculates otherwise. A failed calculation leaves
// the flag false, so the next call tries again. Both signals are sent in either case, so listeners
// can rely on the pair.
bool PackageManagerCore::calculateComponentsToInstall() const
{
    PackageManagerCorePrivate *d = d_ptr;
    emit aboutCalculateComponentsToInstall();
    if (!d->m_componentsToInstallCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> selected = componentsMarkedForInstallation();
        // The component selection page puts them back when it is shown again.
        d->storeCheckState();
        d->m_componentsToInstallCalculated =
                d->installerCalculator()->appendComponentsToInstall(selected);
    }
    emit finishedCalculateComponentsToInstall();
    return d->m_componentsToInstallCalculated;
}

// Works out what has to be removed, apart from updater mode, where nothing is calculated. Relies
// on the installer calculation, so run calculateComponentsToInstall() first. It returns true in
// each case.
bool PackageManagerCore::calculateComponentsToUninstall() const
{
    PackageManagerCorePrivate *d = d_ptr;
    emit aboutCalculateComponentsToUninstall();
    if (!isUpdater()) {
        const QList<Component *> ordered = d->installerCalculator()->orderedComponentsToInstall();
        const QSet<Component *> toInstall(ordered.cbegin(), ordered.cend());
        QList<Component *> deselected;
        const QList<Component *> all = components(Root | Descendants | Dependencies
                                                  | Replacements);
        for (Component *component : all) {
            // A component the user deselected stays if another one to be installed needs it: with
            // A deselected and B requiring A, the install list holds A and the removal is dropped.
            if (component->uninstallationRequested() && !toInstall.contains(component))
                deselected.append(component);
        }
        d->clearUninstallerCalculator();
        d->storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(deselected);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

bool PackageManagerCore::isInstaller() const
{
    Q_D(const PackageManagerCore);
    return d->isInstaller();
}

// True only for an installer whose settings say so. The first of the two files that exists
// decides, even if it lacks the entry, which then counts as false.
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
    // The mode setters write to the same marker, so the last call decides the mode.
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

// Returns true if the process has the rights already or the remote client could be activated.
// Otherwise a running script is given the message and the result is false; without one an Error is
// thrown. Callers need to be ready for both.
bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    RemoteClient::instance().setActive(true);
    // Asked again because activating may fail without throwing.
    if (RemoteClient::instance().isActive())
        return true;
    const QString message = tr("Error while elevating access rights.");
    if (ScriptEngine::handToRunningScript(message))
        return false;
    throw Error(message);
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

// The sum covers components whose action is Install, so it follows the last recalculation.
qulonglong PackageManagerCore::requiredDiskSpace() const
{
    return sizeToInstall(this, QLatin1String("UncompressedSize"));
}

qulonglong PackageManagerCore::requiredTemporaryDiskSpace() const
{
    // An offline installer has nothing to download, so it needs no room for archives.
    if (isOfflineOnly())
        return 0;
    return sizeToInstall(this, QLatin1String("CompressedSize"));
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, WexUpdater::runningProcesses());
}

// Stops the first process whose path matches and returns whether that worked. If nothing matches,
// the result is true, because the program is not running. It is false if the sole match is this
// process.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    const QString path = normalizedProcessPath(replaceVariables(absoluteFilePath));
    const quint32 ownId = quint32(QCoreApplication::applicationPid());
    bool ownProcessMatched = false;
    const QList<WexUpdater::ProcessInfo> processes = WexUpdater::runningProcesses();
    for (const WexUpdater::ProcessInfo &process : processes) {
        // Both sides are normalized in the same way, so separators do not matter. The whole path
        // has to match; a bare file name is not enough.
        if (normalizedProcessPath(process.name) != path)
            continue;
        // Stopping the installer itself would end the run half-way.
        if (process.id == ownId) {
            ownProcessMatched = true;
            continue;
        }
        qDebug().noquote() << QString::fromLatin1("try to kill process: %1(%2)")
                              .arg(process.name).arg(process.id);
        // Runs on another thread while a local event loop keeps the window responsive until the
        // result is in.
        const bool killed = resultInLocalEventLoop(
                QtConcurrent::run(&WexUpdater::killProcess, process, 30000));
        if (killed)
            qDebug().noquote() << QString::fromLatin1("\"%1\" killed!").arg(process.name);
        else
            qWarning().noquote() << QString::fromLatin1("Could not kill \"%1\".").arg(process.name);
        return killed;
    }
    if (ownProcessMatched) {
        qWarning().noquote() << QString::fromLatin1("Not killing \"%1\": it is this installer.")
                                .arg(path);
    }
    return !ownProcessMatched;
}

// Sends a request for the page instead of adding it, so true means that the widget was found, not
// that the page is visible. The number is cast to a page without a check. The three methods after
// this one work the same way.
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardPageInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardWidgetInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    // The signal takes its arguments in the opposite order, the visibility first.
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
                                                   const QString &callbackName)
{
    // The names are passed on as text. Nothing is looked up here, so a name without a page or
    // callback shows only where the signal is handled.
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

} // namespace Pakwright

/*
 * Carries out installation, update and uninstallation runs. Metadata is fetched and added as
 * update sources, components are linked into a tree, and their operations are backed up, performed
 * or undone on a worker thread while a local event loop waits. Operations done in the current run
 * collect in m_performedOperationsCurrentSession and join m_performedOperationsOld, the stored
 * record, once the run's work is accepted; later runs undo that record from its end. m_status is
 * shared by all steps: long loops poll it and throw Error, which the run methods turn into a
 * rollback or an abort. Mode depends on one binary marker, which also selects the component lists
 * in use.
 */
#include "packagemanagercore_p.h"

#include "adminauthorization_x11.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "componentchecker.h"
#include "componentmodel.h"
#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "globals.h"
#include "installercalculator.h"
#include "messageboxhandler.h"
#include "packagemanagerproxyfactory.h"
#include "progresscoordinator.h"
#include "qsettingswrapper.h"
#include "remotefileengine.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "uninstallercalculator.h"
#include "wexselfrestarter.h"
#include "wexupdaterfiledownloaderfactory.h"
#include "wexupdaterupdatefinder.h"
#include "wexupdaterupdateoperationfactory.h"
#include "wexupdaterupdatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtConcurrent>

#include <algorithm>
#include <functional>

namespace Pakwright {

namespace {

// The variable behind targetDir(), and through it behind the paths of the package file, the
// maintenance tool and both configuration files.
const QLatin1String targetDirKey("TargetDir");

// Child elements are skipped rather than reported as an error, so unexpected markup inside a text
// element does not end the parse. The reader is left on the element's end tag, which the
// readNextStartElement() loops of the callers rely on.
QString elementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

// The child names must match those readProxy() looks for. A password is accepted there but not
// written here, so it does not reach the disk in plain text.
void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QLatin1String("Host"), proxy.hostName());
    writer.writeTextElement(QLatin1String("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QLatin1String("Username"), proxy.user());
    writer.writeEndElement();
}

// Expects the reader on the repository's start tag and leaves it on the matching end tag. Unknown
// children are skipped whole, so that elements nested in them are not taken for fields. "Enabled"
// is read as a number: "1" enables, while "0" and text that is no number, such as "true", disable.
Repository readRepository(QXmlStreamReader &reader)
{
    Repository repository(QUrl(), false);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            repository.setUrl(QUrl(elementText(reader)));
        else if (name == QLatin1String("Username"))
            repository.setUsername(elementText(reader));
        else if (name == QLatin1String("Password"))
            repository.setPassword(elementText(reader));
        else if (name == QLatin1String("DisplayName"))
            repository.setDisplayName(elementText(reader));
        else if (name == QLatin1String("Enabled"))
            repository.setEnabled(elementText(reader).toInt() != 0);
        else
            reader.skipCurrentElement();
    }
    return repository;
}

// Looked up by normalized signature, as the operations' signals and slots are joined by theirs.
bool hasSignal(const QObject *object, const char *signature)
{
    // indexOfSignal() gives -1 for an unknown signature, and an index from 0 for a match,
    // inherited signals included.
    return object->metaObject()->indexOfSignal(
            QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// Finds real slots only: a method that is merely invokable has no entry here and would not be
// connected.
bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(
            QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

} // namespace

// The updater application is built with a configuration object, but nothing is kept in this one:
// every key reads as an invalid QVariant.
QVariant DummyConfigurationInterface::value(const QString &key) const
{
    Q_UNUSED(key)
    return QVariant();
}

// Drops what it is given. Only a null value leaves a trace, in the debug log.
void DummyConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    if (value.isNull())
        qDebug() << "DummyConfigurationInterface called with key:" << key << "and value:" << value;
}

// Expects the reader on the start tag of the proxy element. The type is HttpProxy for the "Ftp"
// element as well as for "Http": the element tells which traffic goes through the proxy, not how
// the proxy itself is spoken to. A port that is no number becomes 0.
QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            proxy.setHostName(elementText(reader));
        else if (name == QLatin1String("Port"))
            proxy.setPort(elementText(reader).toInt());
        else if (name == QLatin1String("Username"))
            proxy.setUser(elementText(reader));
        else if (name == QLatin1String("Password"))
            proxy.setPassword(elementText(reader));
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

// Rebuilds the stored operations in the order of the blobs, which matters because a later
// uninstallation walks them backwards. An operation the factory does not know, or whose XML cannot
// be read, is left out with a warning, so that one bad entry does not keep the program from
// starting.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core,
        qint64 magicInstallerMaker, const QList<OperationBlob> &performedOperations)
    : QObject()
    , m_updateFinder(nullptr)
    , m_updaterApplication(new DummyConfigurationInterface)
    , m_status(PackageManagerCore::Unfinished)
    , m_needsHardRestart(false)
    , m_testChecksum(false)
    , m_launchedAsRoot(AdminAuthorization::hasAdminRights())
    , m_completeUninstall(false)
    , m_needToWriteMaintenanceTool(false)
    , m_needToWriteChangedRecord(false)
    , m_dependsOnLocalInstallerBinary(false)
    , q_ptr(core)
    , m_updates(false)
    , m_repoFetched(false)
    , m_updateSourcesAdded(false)
    , m_magicBinaryMarker(magicInstallerMaker)
    , m_componentsToInstallCalculated(false)
    , m_componentScriptEngine(nullptr)
    , m_controlScriptEngine(nullptr)
    , m_installerCalculator(nullptr)
    , m_uninstallerCalculator(nullptr)
    , m_proxyFactory(nullptr)
    , m_defaultModel(nullptr)
    , m_updaterModel(nullptr)
    , m_guiObject(nullptr)
    , m_remoteFileEngineHandler(new RemoteFileEngineHandler)
{
    for (const OperationBlob &blob : performedOperations) {
        // Held by a smart pointer so that the early continue below frees an operation whose XML
        // was refused.
        std::unique_ptr<WexUpdater::UpdateOperation> operation(
                WexUpdater::UpdateOperationFactory::instance().create(blob.name));
        if (!operation) {
            qWarning().noquote() << QString::fromLatin1("Failed to load unknown operation %1")
                                    .arg(blob.name);
            continue;
        }
        if (!operation->fromXml(blob.xml)) {
            qWarning().noquote() << "Failed to load XML for operation:" << operation->name();
            continue;
        }
        // From here on the list owns the operation; the destructor deletes it, unless an update
        // undoes and deletes it before.
        m_performedOperationsOld.append(operation.release());
    }

    // Relayed signal to signal, so that whoever is connected to the core hears of runs that are
    // started in this object.
    connect(this, SIGNAL(installationStarted()), core, SIGNAL(installationStarted()));
    connect(this, SIGNAL(installationFinished()), core, SIGNAL(installationFinished()));
    connect(this, SIGNAL(uninstallationStarted()), core, SIGNAL(uninstallationStarted()));
    connect(this, SIGNAL(uninstallationFinished()), core, SIGNAL(uninstallationFinished()));
}

// Components go first, and with them the calculators and the component script engine that refer to
// them. The two calculator calls after that find null pointers and do nothing more.
PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    clearAllComponentLists();
    clearUpdaterComponentLists();
    clearInstallerCalculator();
    clearUninstallerCalculator();

    // An operation may be in one of these three lists only, or it would be deleted twice.
    // takeOwnedOperation() keeps that rule by removing it from m_ownedOperations before it is
    // appended to a record.
    qDeleteAll(m_ownedOperations);
    qDeleteAll(m_performedOperationsOld);
    qDeleteAll(m_performedOperationsCurrentSession);
    delete m_updateFinder;
    delete m_proxyFactory;
    delete m_defaultModel;
    delete m_updaterModel;
    m_remoteFileEngineHandler.reset();
}

// May be called more than once: the variables are replaced as a whole, and each connection is
// taken down before it is made again.
void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    m_coreCheckedHash.clear();
    m_data = PackageManagerCoreData(params);
    m_componentsToInstallCalculated = false;

    // Replaces a TargetDir that came in with params, since the variables were filled from those
    // just before.
    if (m_launchedAsRoot) {
        m_data.setValue(targetDirKey,
                        m_data.replaceVariables(m_data.settings().adminTargetDir()));
    }

    // Comes after the defaults above, so that the variables stored by the installation win over
    // them, and before componentsXmlPath() is used below, which depends on the target directory
    // read here.
    if (!isInstaller())
        readMaintenanceConfigFiles(QCoreApplication::applicationDirPath());

    // The engine pointer is left out when operations are stored, see
    // writeMaintenanceToolBinaryData(), so each loaded operation gets it back before it can be
    // undone.
    for (WexUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld))
        operation->setValue(QLatin1String("installer"), QVariant::fromValue(q_ptr));

    ProgressCoordinator *progress = ProgressCoordinator::instance();
    // Without the disconnect, a second initialize() would make one signal reset the progress
    // twice.
    disconnect(this, SIGNAL(installationStarted()), progress, SLOT(reset()));
    connect(this, SIGNAL(installationStarted()), progress, SLOT(reset()));
    disconnect(this, SIGNAL(uninstallationStarted()), progress, SLOT(reset()));
    connect(this, SIGNAL(uninstallationStarted()), progress, SLOT(reset()));

    m_updaterApplication.updateSourcesInfo()->setFileName(QString());
    WexUpdater::PackagesInfo &packagesInfo = *m_updaterApplication.packagesInfo();
    packagesInfo.setFileName(componentsXmlPath());
    const Settings &settings = m_data.settings();
    // A maintenance run keeps the name and version its package file supplies and fills in only
    // what is empty; an installer sets both in any case.
    if (isInstaller() || packagesInfo.applicationName().isEmpty())
        packagesInfo.setApplicationName(settings.applicationName());
    if (isInstaller() || packagesInfo.applicationVersion().isEmpty())
        packagesInfo.setApplicationVersion(QLatin1String("1.0.0"));

    // An installer also offers the metadata it carries itself. It is registered with 0 as the last
    // argument, while repository folders are added later with 1.
    if (isInstaller()) {
        m_updaterApplication.addUpdateSource(settings.applicationName(),
                settings.applicationName(), QString(), QUrl(QLatin1String("resource://metadata/")),
                0);
        m_updaterApplication.updateSourcesInfo()->setModified(false);
    }

    // Only the engine's own links: the job's link to its own finish handling must stay.
    disconnect(&m_metadataJob, SIGNAL(infoMessage(WexJob*,QString)), this,
               SLOT(infoMessage(WexJob*,QString)));
    disconnect(&m_metadataJob, SIGNAL(progress(WexJob*,qulonglong,qulonglong)), this,
               SLOT(infoProgress(WexJob*,qulonglong,qulonglong)));
    // The job is a member and is started again for later fetches, so it must not delete itself
    // when it finishes.
    m_metadataJob.setAutoDelete(false);
    m_metadataJob.setPackageManagerCore(q_ptr);
    connect(&m_metadataJob, SIGNAL(infoMessage(WexJob*,QString)), this,
            SLOT(infoMessage(WexJob*,QString)));
    connect(&m_metadataJob, SIGNAL(progress(WexJob*,qulonglong,qulonglong)), this,
            SLOT(infoProgress(WexJob*,qulonglong,qulonglong)));

    WexUpdater::FileDownloaderFactory::setProxyFactory(q_ptr->proxyFactory());
}

// Compares the packages listed as installed with the components named by stored operations, in
// both directions. With packages a and b and operations of b and c, a is reported as lacking
// operations and c as orphaned. The result is logged and shown to the user, but the method returns
// normally and sets no status.
void PackageManagerCorePrivate::checkInstallation()
{
    const QList<QString> installed = localInstalledPackages().keys();
    QSet<QString> operationComponents;
    for (const WexUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
        // Operations that belong to no component, such as the one that made the target folder,
        // would otherwise count as orphaned under an empty name.
        if (operation->hasValue(QLatin1String("component")))
            operationComponents.insert(operation->value(QLatin1String("component")).toString());
    }

    const QSet<QString> installedSet(installed.cbegin(), installed.cend());
    QStringList withoutOperations = (installedSet - operationComponents).values();
    QStringList orphaned = (operationComponents - installedSet).values();
    if (withoutOperations.isEmpty() && orphaned.isEmpty()) {
        qDebug() << "Operations sanity check succeeded.";
        return;
    }

    // The order in a QSet varies between runs; sorting keeps the log comparable.
    withoutOperations.sort();
    orphaned.sort();
    qCritical() << "Operations missing for installed packages" << withoutOperations
                << "Orphaned operations" << orphaned;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Corrupt_Installation_Error"),
            QCoreApplication::translate("Pakwright", "Corrupt installation"),
            QCoreApplication::translate("Pakwright", "Your installation seems to be corrupted. "
                                        "Please consider re-installing from scratch."),
            QMessageBox::Ok, QMessageBox::NoButton);
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

// This is the marker writeMaintenanceToolBinaryData() puts into the data of each tool it writes.
bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == MaintenanceToolMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

// Empty while the variable is not set. runInstaller() refuses to go on in that case, and
// runUninstaller() then leaves the final folder removal out.
QString PackageManagerCorePrivate::targetDir() const
{
    return m_data.value(targetDirKey).toString();
}

// Only the file's name is meant, with components.xml as the default; componentsXmlPath() puts the
// folder in front.
QString PackageManagerCorePrivate::configurationFileName() const
{
    return m_data.value(QLatin1String("TargetConfigurationFile"),
                        QLatin1String("components.xml")).toString();
}

// Cleans the folder first, so that "/opt/app/" and components.xml give "/opt/app/components.xml".
// If the configured name is an absolute path, absoluteFilePath() returns it as it is and the
// target folder plays no part.
QString PackageManagerCorePrivate::componentsXmlPath() const
{
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir()))
                                    .absoluteFilePath(configurationFileName()));
}

// Returns a full path, although the setting of the same name holds the part below the target:
// "/opt/app" and "tool" give "/opt/app/tool". Both parts are filled in by one arg() call, so a
// percent sign in the folder's name is not taken for a place marker.
QString PackageManagerCorePrivate::maintenanceToolName() const
{
    return QString::fromLatin1("%1/%2").arg(targetDir(), m_data.settings().maintenanceToolName());
}

// The running executable whatever the mode, so in a maintenance run this is the maintenance tool
// itself. deleteMaintenanceTool() and the check on removing the target folder build on that.
QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QCoreApplication::applicationFilePath();
}

QString PackageManagerCorePrivate::maintenanceToolIniFile() const
{
    return m_data.settings().maintenanceToolIniFile();
}

QString PackageManagerCorePrivate::replaceVariables(const QString &text) const
{
    return m_data.replaceVariables(text);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &text) const
{
    return m_data.replaceVariables(text);
}

// Created on first use and deleted together with the components in cleanUpComponentEnvironment().
// A pointer to it must not be kept across a rebuild of the tree, which gets a new engine.
ScriptEngine *PackageManagerCorePrivate::componentScriptEngine() const
{
    if (!m_componentScriptEngine)
        m_componentScriptEngine = new ScriptEngine(q_ptr);
    return m_componentScriptEngine;
}

// Kept apart from the component engine and left alone when the component lists are cleared, so the
// state of a control script outlives a rebuild of the tree.
ScriptEngine *PackageManagerCorePrivate::controlScriptEngine() const
{
    if (!m_controlScriptEngine)
        m_controlScriptEngine = new ScriptEngine(q_ptr);
    return m_controlScriptEngine;
}

// The error text is replaced in every call, so an empty text clears the former one. The signal
// goes out only if the status really changes: a second Failure with another text updates m_error
// without a notification.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qDebug() << m_error;
    if (m_status != status) {
        m_status = status;
        emit q_ptr->statusChanged(PackageManagerCore::Status(status));
    }
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return m_status == PackageManagerCore::Canceled || m_status == PackageManagerCore::Failure;
}

// Gives an empty hash in an installer, where nothing is installed yet. Otherwise the package file
// is loaded on demand, and a read error sets the status to Failure, so the call is not free of
// side effects.
QHash<QString, WexUpdater::PackageInfo> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, WexUpdater::PackageInfo> installed;
    if (isInstaller())
        return installed;

    WexUpdater::PackagesInfo &packagesInfo = *m_updaterApplication.packagesInfo();
    if (!packagesInfo.isValid()) {
        packagesInfo.setFileName(componentsXmlPath());
        if (packagesInfo.applicationName().isEmpty())
            packagesInfo.setApplicationName(m_data.settings().applicationName());
        if (packagesInfo.applicationVersion().isEmpty())
            packagesInfo.setApplicationVersion(QLatin1String("1.0.0"));
    }

    if (packagesInfo.error() != WexUpdater::PackagesInfo::ReadOk) {
        setStatus(PackageManagerCore::Failure,
                  tr("Failure to read packages from: %1.").arg(componentsXmlPath()));
    }

    const QList<WexUpdater::PackageInfo> infos = packagesInfo.packageInfos();
    for (const WexUpdater::PackageInfo &info : infos) {
        // The status is tested for an earlier cancel or failure as well as for the read error just
        // above. In each case the hash comes back empty, which a caller must not mistake for an
        // installation without packages.
        if (m_status == PackageManagerCore::Failure || m_status == PackageManagerCore::Canceled)
            break;
        installed.insert(info.name, info);
    }
    return installed;
}

// Does the work once: after a success, further calls return true at once. A failure leaves
// m_repoFetched false, so the next call tries again. Starting a fetch also invalidates the
// registered sources and the finder's result, which are derived from the metadata.
bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories()
{
    if (m_repoFetched)
        return true;

    m_updates = false;
    m_repoFetched = false;
    m_updateSourcesAdded = false;

    try {
        m_metadataJob.start();
        m_metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
                  tr("Could not retrieve meta information: %1").arg(error.message()));
        return false;
    }

    // The job can also fail without throwing, so its error code is asked in addition to the catch
    // above.
    if (m_metadataJob.error() != WexJob::NoError) {
        setStatus(PackageManagerCore::Failure, m_metadataJob.errorString());
        return false;
    }
    m_repoFetched = true;
    return true;
}

// Registers the folders of fetched metadata as local update sources, once per fetch. With
// parseChecksum each folder must hold a readable and well-formed Updates.xml, or the whole call
// fails and sets the status. After a failure m_updateSourcesAdded is still false, so a later call
// starts again from the first folder.
bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool parseChecksum)
{
    if (m_updateSourcesAdded)
        return true;

    m_repositoryChecksums.clear();
    const QList<Metadata> metadata = m_metadataJob.metadata();
    // No metadata is no error: the call counts as done and the registered sources stay as they
    // were.
    if (metadata.isEmpty()) {
        m_updateSourcesAdded = true;
        return true;
    }

    WexUpdater::UpdateSourcesInfo *sources = m_updaterApplication.updateSourcesInfo();
    const QString applicationName = m_data.settings().applicationName();
    sources->refresh();
    if (isInstaller()) {
        m_updaterApplication.addUpdateSource(applicationName, applicationName, QString(),
                QUrl(QLatin1String("resource://metadata/"), QUrl::TolerantMode), 0);
        sources->setModified(false);
    }

    // A result the finder got from the former set of sources would be stale now, so
    // remotePackages() has to search again.
    m_updates = false;
    m_updateSourcesAdded = false;

    for (const Metadata &data : metadata) {
        if (statusCanceledOrFailed())
            return false;
        // An entry without a folder has nothing to register and is passed over, rather than
        // failing the others.
        if (data.directory.isEmpty())
            continue;

        if (parseChecksum) {
            const QString fileName = data.directory + QLatin1String("/Updates.xml");
            QFile updatesFile(fileName);
            try {
                openForRead(&updatesFile);
            } catch (const Error &error) {
                qDebug().noquote() << "Error opening Updates.xml:" << error.message();
                setStatus(PackageManagerCore::Failure,
                          tr("Could not add temporary update source information."));
                return false;
            }

            QDomDocument document;
            QString parseError;
            int line = 0;
            int column = 0;
            if (!document.setContent(&updatesFile, &parseError, &line, &column)) {
                qDebug().noquote() << QString::fromLatin1("Parse error in file %4: %1 at line %2 "
                        "col %3").arg(parseError).arg(line).arg(column).arg(fileName);
                setStatus(PackageManagerCore::Failure,
                          tr("Could not add temporary update source information."));
                return false;
            }

            const QDomElement checksum =
                    document.documentElement().firstChildElement(QLatin1String("Checksum"));
            // A file without the element changes neither the general flag nor the table. The
            // comparison ignores case but nothing else: "True" switches the test on, "1" or "yes"
            // switches it off.
            if (!checksum.isNull()) {
                const bool test = checksum.text().toLower() == QLatin1String("true");
                q_ptr->setTestChecksum(test);
                // One repository's answer must not decide for the others.
                m_repositoryChecksums.insert(data.repository.url(), test);
            }
        }
        m_updaterApplication.addUpdateSource(applicationName, applicationName, QString(),
                                             QUrl::fromLocalFile(data.directory), 1);
    }

    sources->setModified(false);
    // Can happen in a maintenance run in which each metadata entry had an empty folder; an
    // installer has at least registered its own metadata above.
    if (sources->updateSourceInfoCount() == 0) {
        setStatus(PackageManagerCore::Failure,
                  tr("Could not find any update source information."));
        return false;
    }
    m_updateSourcesAdded = true;
    return true;
}

// Keeps the finder alive after the search, because it answers later calls while m_updates is set.
// An empty result counts as a failure: the status is set and m_updates stays false, so the next
// call deletes the finder and searches again. Pointers from an earlier result should not be held
// across such a call.
QList<WexUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (m_updates && m_updateFinder)
        return m_updateFinder->updates();

    m_updates = false;
    delete m_updateFinder;
    m_updateFinder = new WexUpdater::UpdateFinder(&m_updaterApplication);
    // Deleting itself from a stop() that arrives while run() processes events would pull the
    // finder away under run().
    m_updateFinder->setAutoDelete(false);
    m_updateFinder->run();

    const QList<WexUpdater::Update *> updates = m_updateFinder->updates();
    if (updates.isEmpty()) {
        setStatus(PackageManagerCore::Failure, tr("Could not retrieve remote tree: %1.")
                  .arg(m_updateFinder->errorString()));
        return updates;
    }
    m_updates = true;
    return updates;
}

// Links the components, loads their scripts, sets the initial check marks and tries whether all
// dependencies can be met. The steps build on each other and cannot be reordered freely. If a
// dependency is missing, false is returned but the tree stays; if an Error is thrown, the
// component lists are cleared and the pointers in components must not be used any more.
bool PackageManagerCorePrivate::buildComponentTree(const QHash<QString, Component *> &components,
                                                   bool loadScript)
{
    if (statusCanceledOrFailed())
        return false;

    try {
        // Each component hangs under its nearest existing dotted prefix.
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            QString id = it.key();
            Component *component = it.value();
            // For a.b.c with no component a.b, the name is cut to a.b, which finds nothing, and
            // then to a, which takes the component as its child and ends the loop. A name without
            // a dot becomes empty, and the component is left without a parent.
            while (!id.isEmpty() && !component->parentComponent()) {
                const int dot = id.lastIndexOf(QLatin1Char('.'));
                id = dot < 0 ? QString() : id.left(dot);
                if (Component *parent = components.value(id))
                    parent->appendComponent(component);
            }
        }

        // Runs after all links are made, because only then a missing parent means that the
        // component is a root.
        for (Component *component : components) {
            if (!component->parentComponent())
                q_ptr->appendRootComponent(component);
        }

        // The scripts are loaded once the whole tree stands, so that a script which looks for
        // another component can find it in its place.
        if (loadScript) {
            for (Component *component : components)
                component->loadComponentScript();
        }

        for (Component *component : components) {
            if (!component->isCheckable() || component->isTristate())
                continue;
            // Asked in every mode: a script's isDefault may do more than answer.
            const bool isDefault = component->isDefault();
            // In a maintenance run the default does not count: only what is installed starts out
            // checked, or a component the user once declined would be selected again.
            if ((isDefault && isInstaller()) || component->isInstalled())
                component->setCheckState(Qt::Checked);
        }

        std::sort(m_rootComponents.begin(), m_rootComponents.end(),
                  Component::SortingPriorityGreaterThan());

        // Everything checked at once shows whether every dependency can be met.
        storeCheckState();
        for (Component *component : components)
            component->setCheckState(Qt::Checked);
        // A calculator left from before would still work from an earlier set of components; the
        // next call of installerCalculator() builds one from the tree as it is now.
        clearInstallerCalculator();
        if (!installerCalculator()->appendComponentsToInstall(components.values())) {
            const QString error = installerCalculator()->componentsToInstallError();
            // The marks of the trial are taken back on this path too, before the message box
            // opens, or the user would be left with everything selected.
            restoreCheckState();
            setStatus(PackageManagerCore::Failure, error);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("Error"), tr("Unresolved dependencies"), error,
                    QMessageBox::Ok, QMessageBox::NoButton);
            return false;
        }
        restoreCheckState();

        for (Component *component : components) {
            // The findings are only logged; a component with warnings is still offered.
            const QStringList warnings = ComponentChecker::checkComponent(component);
            for (const QString &warning : warnings)
                qCWarning(lcComponentChecker).noquote() << warning;
        }
        return true;
    } catch (const Error &error) {
        // The lists are emptied and the listeners told so before the message box opens, as events
        // handled while it is shown could otherwise reach components that are gone.
        clearAllComponentLists();
        emit q_ptr->finishAllComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("Error"), tr("Error"), error.message(), QMessageBox::Ok,
                QMessageBox::NoButton);
        return false;
    }
}

// There is one snapshot only: a second call before restoreCheckState() replaces the first, so the
// pair cannot be nested.
void PackageManagerCorePrivate::storeCheckState()
{
    m_coreCheckedHash.clear();
    const QList<Component *> components = q_ptr->components(PackageManagerCore::Root
            | PackageManagerCore::Descendants | PackageManagerCore::Dependencies);
    for (Component *component : components)
        m_coreCheckedHash.insert(component, component->checkState());
}

// Uses the snapshot up, so a second call does nothing. As the marks may have changed, the list of
// components to install has to be calculated again.
void PackageManagerCorePrivate::restoreCheckState()
{
    if (m_coreCheckedHash.isEmpty())
        return;
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it)
        it.key()->setCheckState(it.value());
    m_coreCheckedHash.clear();
    m_componentsToInstallCalculated = false;
}

// Empties the members first and deletes afterwards, so that code called during the deletion finds
// no pointer to a component that is half gone. The second component of each replacement pair is
// collected too, as this table is where it is held.
void PackageManagerCorePrivate::clearAllComponentLists()
{
    QList<Component *> toDelete = m_rootComponents;
    for (const QPair<Component *, Component *> &pair : qAsConst(m_componentsToReplaceAllMode))
        toDelete.append(pair.second);

    m_rootComponents.clear();
    m_rootDependencyReplacements.clear();
    m_componentsToReplaceAllMode.clear();
    m_componentsToInstallCalculated = false;
    forgetComponents();

    qDeleteAll(toDelete);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    // A set rather than a list, because a component may be an update and a dependency at once and
    // must still be deleted only once.
    QSet<Component *> toDelete(m_updaterComponents.cbegin(), m_updaterComponents.cend());
    toDelete.unite(QSet<Component *>(m_updaterComponentsDeps.cbegin(),
                                     m_updaterComponentsDeps.cend()));
    for (const QPair<Component *, Component *> &pair : qAsConst(m_componentsToReplaceUpdaterMode)) {
        // Here too the set prevents a double deletion; the warning just marks the overlap as
        // unexpected.
        if (toDelete.contains(pair.second))
            qWarning() << "a replacement was already in the list - is that correct?";
        else
            toDelete.insert(pair.second);
    }

    m_updaterComponents.clear();
    m_updaterComponentsDeps.clear();
    m_updaterDependencyReplacements.clear();
    m_componentsToReplaceUpdaterMode.clear();
    m_componentsToInstallCalculated = false;
    forgetComponents();

    qDeleteAll(toDelete);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::forgetComponents()
{
    // Both would otherwise point at the components that are deleted next.
    clearInstallerCalculator();
    clearUninstallerCalculator();
    // The snapshot is keyed by component pointers, and a later restoreCheckState() would call into
    // deleted objects.
    m_coreCheckedHash.clear();
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    // The archives a maintenance run downloaded are registered there; a new fetch brings its own.
    if (isUpdater() || isPackageManager())
        BinaryFormatEngineHandler::instance()->clear();
    delete m_componentScriptEngine;
    m_componentScriptEngine = nullptr;
}

// The updater keeps lists of its own beside those of the other modes. Callers get a reference and
// change the list that belongs to the current mode.
QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? m_updaterDependencyReplacements : m_rootDependencyReplacements;
}

// The key is the component name found in stored operations. The second component of the pair is
// the one of that name, which componentOfOperation() returns; the first takes its place, and its
// selection decides in keepsStoredOperation() whether the old operations stay.
QHash<QString, QPair<Component *, Component *>> &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode;
}

// Built from the current tree on first use and then kept. Whoever changes the set of components
// has to call clearInstallerCalculator(), or the old calculation is served again.
InstallerCalculator *PackageManagerCorePrivate::installerCalculator() const
{
    if (!m_installerCalculator) {
        m_installerCalculator = new InstallerCalculator(q_ptr->components(
                PackageManagerCore::Root | PackageManagerCore::Descendants
                | PackageManagerCore::Dependencies));
    }
    return m_installerCalculator;
}

// Starts from the installed components that are to stay: a package that has no component in the
// tree, or whose removal is already requested, is left out. The const_cast is needed because
// listing the packages may load the package file and set the status.
UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator() const
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<QString> names =
                const_cast<PackageManagerCorePrivate *>(this)->localInstalledPackages().keys();
        for (const QString &name : names) {
            Component *component = q_ptr->componentByName(name);
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        m_uninstallerCalculator = new UninstallerCalculator(installed);
    }
    return m_uninstallerCalculator;
}

// The pointer is reset as well as deleted, since a null pointer is what makes the accessor build a
// new calculator.
void PackageManagerCorePrivate::clearInstallerCalculator()
{
    delete m_installerCalculator;
    m_installerCalculator = nullptr;
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    delete m_uninstallerCalculator;
    m_uninstallerCalculator = nullptr;
}

// The caller waits, but its thread goes on handling events, so the window repaints and the
// operation's queued signals arrive. For the same reason the user may cancel during the call:
// check the status afterwards as well as the result. A Backup gives true whatever happened.
bool PackageManagerCorePrivate::performOperationThreaded(WexUpdater::UpdateOperation *operation,
                                                         OperationType type)
{
    return resultInLocalEventLoop(QtConcurrent::run(&runOperation, operation, type));
}

// share is the fraction of the whole run's progress this operation accounts for. An operation that
// is no QObject can send nothing and is simply left unconnected.
void PackageManagerCorePrivate::connectOperationToInstaller(WexUpdater::UpdateOperation *operation,
                                                            double share)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object)
        return;
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    // Operations implement only some of these signals and slots by choice. Asking first avoids the
    // warning Qt prints for a string-based connection that cannot be made.
    if (hasSignal(object, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)), progress,
                SLOT(emitDetailTextChanged(QString)));
    }
    // The operation is run by a pool thread but is not moved to it, so this slot may be called
    // while performOperation() is still busy there. It has to cope with that.
    if (hasSlot(object, "cancelOperation()"))
        connect(q_ptr, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (QObject *const reporter = progressReporter(operation))
        progress->registerPartProgress(reporter, SIGNAL(progressChanged(double)), share);
}

// Lets a running operation have one of its methods called in this object's thread. The connection
// blocks the worker until handleMethodInvocationRequest() has returned. If the signal came from
// this object's own thread, it would wait for itself for ever, so such an operation has to be run
// through performOperationThreaded().
void PackageManagerCorePrivate::connectOperationCallMethodRequest(
        WexUpdater::UpdateOperation *operation)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object || !hasSignal(object, "requestBlockingExecution(QString)"))
        return;
    connect(object, SIGNAL(requestBlockingExecution(QString)), this,
            SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
}

// The operation stays in m_ownedOperations until takeOwnedOperation() hands it on, so an exception
// between the two leaks nothing. The result is null for a name the factory does not know.
WexUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &name)
{
    WexUpdater::UpdateOperation *const operation =
            WexUpdater::UpdateOperationFactory::instance().create(name);
    if (operation)
        m_ownedOperations.append(operation);
    return operation;
}

// Ends this object's hold on the operation; the caller's list has to delete it from then on. Null
// is returned for an operation that is not held here, so one taken already cannot be taken again.
WexUpdater::UpdateOperation *PackageManagerCorePrivate::takeOwnedOperation(
        WexUpdater::UpdateOperation *operation)
{
    if (!m_ownedOperations.contains(operation))
        return nullptr;
    m_ownedOperations.removeAll(operation);
    return operation;
}

// Describes a path that exists already, so the operation is recorded without being performed and
// only its undo matters. A folder gets "createddir" set by hand for that reason; a file becomes a
// Copy with an empty source and the path as its destination.
WexUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(
        const QFileInfo &fileInfo, const QString &componentName)
{
    const QString path = fileInfo.absoluteFilePath();
    WexUpdater::UpdateOperation *operation = nullptr;
    if (fileInfo.isDir()) {
        operation = createOwnedOperation(QLatin1String("Mkdir"));
        operation->setValue(QLatin1String("createddir"), path);
        operation->setArguments({ path });
    } else {
        operation = createOwnedOperation(QLatin1String("Copy"));
        operation->setArguments({ QString(), path });
    }
    operation->setValue(QLatin1String("component"), componentName);
    return operation;
}

// Records paths so that a later removal of the component takes them along. If the flag of a path
// is true, a folder is removed by force and its contents need no entries. If it is false, the
// folder comes first and its contents after it: log and then log/a.txt. As records are undone
// backwards, a.txt goes before log. Files created after this call are not recorded.
void PackageManagerCorePrivate::registerPathsForUninstallation(
        const QList<QPair<QString, bool>> &paths, const QString &componentName)
{
    for (const QPair<QString, bool> &path : paths) {
        const QFileInfo fileInfo(replaceVariables(path.first));
        const bool wipe = path.second;
        WexUpdater::UpdateOperation *const operation = createPathOperation(fileInfo, componentName);
        if (fileInfo.isDir())
            operation->setValue(QLatin1String("forceremoval"), wipe);
        m_performedOperationsCurrentSession.append(takeOwnedOperation(operation));

        if (!fileInfo.isDir() || wipe)
            continue;
        // Hidden entries and, through System, broken links are included, because a single one left
        // over would keep the folder from being empty. Links to folders are listed but not
        // entered, so nothing outside the path is recorded.
        QDirIterator it(fileInfo.absoluteFilePath(), QDir::AllEntries | QDir::Hidden
                        | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            m_performedOperationsCurrentSession.append(
                    takeOwnedOperation(createPathOperation(it.fileInfo(), componentName)));
        }
    }
}

// The one test for whether an operation reports progress. Counting and connecting both use it, so
// the shares handed out match the operations that will fill them.
QObject *PackageManagerCorePrivate::progressReporter(WexUpdater::UpdateOperation *operation)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    return object && hasSignal(object, "progressChanged(double)") ? object : nullptr;
}

// May be 0. The callers divide by it in floating point, which gives an infinite share, but then
// there is also no operation for which the share would be registered.
int PackageManagerCorePrivate::countProgressOperations(
        const QList<WexUpdater::UpdateOperation *> &operations)
{
    return int(std::count_if(operations.cbegin(), operations.cend(),
                             [](WexUpdater::UpdateOperation *operation) {
                                 return progressReporter(operation) != nullptr;
                             }));
}

// Asking a component for its operations can make it create them, so call this only when the
// archives they refer to are in place.
int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (const Component *component : components)
        count += countProgressOperations(component->operations());
    return count;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

// Puts operations without a component first and then those of each component, after those of the
// components it depends on. Within a component the given order is kept. If a depends on b, the
// operations a1, b1, a2 become b1, a1, a2. Throws if the dependencies form a cycle, as no order
// exists then.
QList<WexUpdater::UpdateOperation *>
PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
        const QList<WexUpdater::UpdateOperation *> &operations) const
{
    QList<WexUpdater::UpdateOperation *> sorted;
    QHash<QString, QList<WexUpdater::UpdateOperation *>> byComponent;
    for (WexUpdater::UpdateOperation *operation : operations) {
        const QString name = operation->value(QLatin1String("component")).toString();
        if (name.isEmpty())
            sorted.append(operation);
        else
            byComponent[name].append(operation);
    }

    // A dependency may carry a version after its name: "lib->=1.2" is cut at the first hyphen and
    // leaves "lib", the name under which the component is entered in the graph.
    static const QRegularExpression versionRequirement(QLatin1String("-.*"));
    Graph graph;
    const QList<Component *> components = q_ptr->components(PackageManagerCore::Root
            | PackageManagerCore::Descendants | PackageManagerCore::Dependencies
            | PackageManagerCore::Replacements);
    for (const Component *component : components) {
        // Needed for a component without dependencies: addEdge() is not called for it, and it
        // would be missing from the order.
        graph.addNode(component->name());
        const QStringList dependencies = component->dependencies();
        for (QString dependency : dependencies)
            graph.addEdge(component->name(), dependency.remove(versionRequirement));
    }

    const QList<QString> order = graph.sort();
    if (graph.hasCycle()) {
        throw Error(tr("Dependency cycle between components detected: '%1' and '%2'.")
                    .arg(graph.cycle().first, graph.cycle().second));
    }
    // take() gives an empty list for a name without operations and removes what it returns, so
    // afterwards byComponent holds just the components the graph does not know.
    for (const QString &name : order)
        sorted += byComponent.take(name);

    // The callers replace a stored record with this list: operations of components nobody
    // knows any more keep their place after the others.
    for (WexUpdater::UpdateOperation *operation : operations) {
        // An operation without a component is not found here, as it went straight into the result
        // at the start and was never put into byComponent.
        if (byComponent.contains(operation->value(QLatin1String("component")).toString()))
            sorted.append(operation);
    }
    return sorted;
}

// A process is matched by its full name, its file name or its base name: "/opt/app/tool.bin" is
// found by that path, by "tool.bin" and by "tool". The comparison is case-sensitive.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
                                                 const QList<WexUpdater::ProcessInfo> &processes)
{
    for (const WexUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty())
            continue;
        const QFileInfo executable(process.name);
        if (process.name == name || executable.fileName() == name || executable.baseName() == name)
            return true;
    }
    return false;
}

// A replaced component is not necessarily found by its name, so the replacement table of the
// current mode is asked next. The result is null if neither knows the name.
Component *PackageManagerCorePrivate::componentOfOperation(
        const WexUpdater::UpdateOperation *operation)
{
    const QString name = operation->value(QLatin1String("component")).toString();
    if (Component *component = q_ptr->componentByName(name))
        return component;
    return componentsToReplace().value(name).second;
}

// Asks the components themselves instead of reading the operation's "component" value. The
// replacement tables of both modes are searched as well, because the components held there need
// not be part of the tree. Null means that no component owns the operation.
Component *PackageManagerCorePrivate::operationOwner(
        const WexUpdater::UpdateOperation *operation) const
{
    QList<Component *> components = q_ptr->components(PackageManagerCore::Root
            | PackageManagerCore::Descendants | PackageManagerCore::Dependencies
            | PackageManagerCore::Replacements);
    for (const auto *replacements : { &m_componentsToReplaceAllMode,
                                      &m_componentsToReplaceUpdaterMode }) {
        for (const QPair<Component *, Component *> &pair : *replacements)
            components.append(pair.second);
    }
    for (Component *component : qAsConst(components)) {
        if (component && component->ownsOperation(operation))
            return component;
    }
    return nullptr;
}

// Compares canonical paths, so a link to the home folder or a path with ".." in it is recognized
// too. A path that does not exist has no canonical form and counts as neither.
bool PackageManagerCorePrivate::isRootOrHomeFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == QDir::rootPath()
            || canonical == QFileInfo(QDir::homePath()).canonicalFilePath());
}

// Guards a removal by force: the folder must exist, must not be the root or home folder, and must
// contain the tool. The slash added before the comparison matters, as otherwise "/opt/app" would
// seem to hold "/opt/app2/tool".
bool PackageManagerCorePrivate::mayRemoveTargetDirectory(const QString &targetDir,
                                                         const QString &tool)
{
    const QString folder = QFileInfo(targetDir).canonicalFilePath();
    const QString file = QFileInfo(tool).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || isRootOrHomeFolder(folder))
        return false;
    return file.startsWith(folder + QLatin1Char('/'));
}

// Recognizes the operation runInstaller() records for the target folder. The local repository has
// "uninstall-only" set as well, hence the test for the name.
bool PackageManagerCorePrivate::isTargetDirectoryOperation(
        const WexUpdater::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir")
            && operation->value(QLatin1String("uninstall-only")).toBool();
}

void PackageManagerCorePrivate::deleteOperation(WexUpdater::UpdateOperation *operation)
{
    // A step that ended before its wait began leaves its reports queued; once their sender is
    // gone the progress display would drop them.
    if (dynamic_cast<QObject *>(operation))
        QCoreApplication::sendPostedEvents(ProgressCoordinator::instance(), QEvent::MetaCall);
    delete operation;
}

// Undoes the whole record from its end, then deletes the tool and, if that was chosen, the target
// folder. An operation that cannot be undone does not fail the run; an Error or a cancel does. The
// closing text and uninstallationFinished() follow in both cases.
bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    try {
        if (!canWriteProbeFile(targetDir() + QLatin1String("/adminrights")))
            adminRightsGained = q_ptr->gainAdminRights();

        // A reversed copy: later operations build on earlier ones, as a file does on its folder,
        // so they have to go first. The member keeps its order and goes on owning the operations.
        QList<WexUpdater::UpdateOperation *> undoOperations = m_performedOperationsOld;
        std::reverse(undoOperations.begin(), undoOperations.end());

        bool updateAdminRights = false;
        if (!adminRightsGained) {
            const bool anyAdmin = std::any_of(undoOperations.cbegin(), undoOperations.cend(),
                    [](const WexUpdater::UpdateOperation *operation) {
                        return operation->value(QLatin1String("admin")).toBool();
                    });
            if (anyAdmin) {
                // Asks for the password now rather than in the middle of the long steps.
                q_ptr->gainAdminRights();
                // The rights are not held for the whole run; OperationAdminRights takes them again
                // around each operation that needs them.
                q_ptr->dropAdminRights();
                updateAdminRights = true;
            }
        }

        // The target's Mkdir removes the folder by force while it is undone.
        const bool removeTargetDir = m_data.value(QLatin1String("RemoveTargetDir")).toBool()
                && !targetDir().isEmpty();
        // Has to be asked before the undo steps and deleteMaintenanceTool(): once the tool's file
        // is gone it has no canonical path, and the answer would be no.
        const bool targetMayGo = mayRemoveTargetDirectory(targetDir(), installerBinaryPath());
        if (!targetMayGo) {
            const int before = undoOperations.count();
            undoOperations.erase(std::remove_if(undoOperations.begin(), undoOperations.end(),
                                                &isTargetDirectoryOperation),
                                 undoOperations.end());
            // Worth a warning only if something would have removed the folder; a plain
            // uninstallation that leaves it anyway stays silent.
            if (removeTargetDir || undoOperations.count() != before) {
                qWarning().noquote() << QString::fromLatin1("Keeping %1 and everything in it: "
                        "it is the root or home folder, or does not hold the maintenance tool %2.")
                        .arg(targetDir(), installerBinaryPath());
            }
        }

        // With four reporting operations each fills a quarter of the progress.
        const double share = 1.0 / countProgressOperations(undoOperations);
        // The operations are not deleted here: the list shares its pointers with
        // m_performedOperationsOld, which the destructor clears.
        runUndoOperations(undoOperations, share, adminRightsGained, false);

        // Has to follow the undo steps, because runUndoOperations() writes the package file once
        // more at its end and would bring back what is deleted here.
        deleteMaintenanceTool();

        if (removeTargetDir && targetMayGo) {
            // Some operations needed the rights, so the folder may hold files only they can
            // remove. The rights taken here are kept until the end of the run.
            if (updateAdminRights && !adminRightsGained)
                adminRightsGained = q_ptr->gainAdminRights();
            removeDirectoryThreaded(targetDir(), true);
            qDebug() << "Complete uninstallation was chosen.";
        }

        unregisterMaintenanceTool();
        // A request still pending would write the tool back into the folder it was just removed
        // from.
        m_needToWriteMaintenanceTool = false;
        setStatus(PackageManagerCore::Success);
    } catch (const Error &error) {
        if (m_status != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("installationError"), tr("Error"), error.message(),
                    QMessageBox::Ok, QMessageBox::NoButton);
        }
    }

    const bool success = m_status == PackageManagerCore::Success;
    if (adminRightsGained)
        q_ptr->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QString::fromLatin1("\n%1")
            .arg(success ? tr("Uninstallation completed successfully.")
                         : tr("Uninstallation aborted.")));
    emit uninstallationFinished();
    return success;
}

// Undoes the operations in the given order. adminRightsGained tells that the run already holds the
// rights, so no operation asks for them. The package file is written on each way out, by an
// exception too, so that it matches what has been undone so far. Whatever is thrown reaches the
// caller as an Error.
void PackageManagerCorePrivate::runUndoOperations(
        const QList<WexUpdater::UpdateOperation *> &undoOperations, double share,
        bool adminRightsGained, bool deleteAfterUndo)
{
    WexUpdater::PackagesInfo &packagesInfo = *m_updaterApplication.packagesInfo();
    try {
        for (WexUpdater::UpdateOperation *operation : undoOperations) {
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));
            {
                // The rights are held to the end of this inner block, retries and message boxes
                // included, and are given back before the next operation starts.
                const OperationAdminRights rights(q_ptr, operation, adminRightsGained);

                connectOperationToInstaller(operation, share);
                qDebug().noquote() << "undo operation=" << operation->name();
                bool undone = performOperationThreaded(operation, Undo);

                // An operation without a component, such as the Mkdir of the target, is tried once
                // without a question; if it fails, that is only logged further down.
                if (!operation->value(QLatin1String("component")).toString().isEmpty()) {
                    AutomaticRetryLimit retries(QLatin1String("installationErrorWithRetry"));
                    bool ignored = false;
                    // Ends when the undo works, when the user ignores the failure or when the run
                    // is canceled. Any other answer asks again.
                    while (!undone && !ignored && m_status != PackageManagerCore::Canceled) {
                        const QMessageBox::StandardButton answer = retries.limited(
                                MessageBoxHandler::warning(
                                    MessageBoxHandler::currentBestSuitParent(),
                                    QLatin1String("installationErrorWithRetry"),
                                    tr("Installer Error"),
                                    tr("Error during uninstallation process:\n%1")
                                    .arg(operation->errorString()),
                                    QMessageBox::Retry | QMessageBox::Ignore,
                                    QMessageBox::Retry));
                        if (answer == QMessageBox::Retry)
                            undone = performOperationThreaded(operation, Undo);
                        else if (answer == QMessageBox::Ignore)
                            ignored = true;
                    }
                    // The first operation of a component already takes it off the package list,
                    // even if its undo was ignored, because a partly removed component must not
                    // pass for an installed one.
                    if (Component *component = componentOfOperation(operation)) {
                        component->setUninstalled();
                        packagesInfo.removePackage(component->name());
                    }
                }
                // The run still ends with success; the log keeps what was left behind.
                if (!undone) {
                    qWarning().noquote() << QString::fromLatin1("Could not undo operation %1: %2")
                                            .arg(operation->name(), operation->errorString());
                }
            }
            // undoOperations has to be a list of its own and not m_performedOperationsOld, which
            // shrinks here while the loop is running. Its pointers are dangling when the call
            // returns.
            if (deleteAfterUndo) {
                // A failure later in the run must not leave the record pointing at it.
                m_performedOperationsOld.removeAll(operation);
                deleteOperation(operation);
            }
        }
        packagesInfo.writeToDisk();
    } catch (const Error &error) {
        packagesInfo.writeToDisk();
        throw Error(error.message());
    } catch (...) {
        packagesInfo.writeToDisk();
        throw Error(tr("Unknown error"));
    }
}

// The running program can delete its own file here, since on Unix the contents stay available to
// the process until it ends. A file that cannot be removed is logged and does not fail the
// uninstallation.
void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QFileInfo tool(installerBinaryPath());
    const QStringList paths = { tool.absoluteFilePath(),
                                tool.absolutePath() + QLatin1Char('/') + configurationFileName() };
    for (const QString &path : paths) {
        QFile file(path);
        if (file.exists() && !file.remove())
            qDebug().noquote() << "Could not remove" << path << ":" << file.errorString();
    }
}

void PackageManagerCorePrivate::registerMaintenanceTool()
{
    // Nothing on this platform keeps a list of installed programs.
}

void PackageManagerCorePrivate::unregisterMaintenanceTool()
{
    // Nothing on this platform keeps a list of installed programs.
}

namespace {

// Writes a fresh file (a leftover of that name goes first) through QFile, so that the
// privileged server writes it where the folder needs that; every write and the close are
// checked, and a failure reads as failure with the file's name and the reason.
void writeFreshFile(QFile *file, const QString &failure,
                    const std::function<void(QFile *)> &write)
{
    if (file->exists() && !file->remove()) {
        throw Error(QCoreApplication::translate("Pakwright::PackageManagerCorePrivate",
                "Could not remove data file '%1': %2").arg(file->fileName(), file->errorString()));
    }
    if (!file->open(QIODevice::WriteOnly))
        throw Error(failure.arg(file->fileName(), file->errorString()));
    try {
        write(file);
        // Buffered data is written out by close(), so a full disk may show only in the error state
        // after it.
        file->close();
        if (file->error() != QFileDevice::NoError)
            throw Error(file->errorString());
        // The contents reach the disk before the rename makes the file the one in use: else a
        // power cut may leave the renamed file empty.
        QString errorString;
        if (!syncFile(file->fileName(), &errorString))
            throw Error(errorString);
    } catch (const Error &error) {
        // write() may have thrown with the file still open; closing a file that is closed already
        // has no effect. The incomplete file is left for the caller to remove. failure needs two
        // place markers, for the name and the reason.
        file->close();
        throw Error(failure.arg(file->fileName(), error.message()));
    }
}

// Whether QDom writes the text as it stands.
bool needsNoEscaping(const QString &text)
{
    // Errs on the careful side: a tab, a line break or any character outside printable ASCII also
    // gives false, and the text then takes the ordinary way through QDom.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '&' || u == '<' || u == '>' || u == '"')
            return false;
    }
    return true;
}

// The operation's XML form as QDom writes it with an indent of 1. QDom asks the codec about
// every character it writes, which makes a long encoded value (an Extract's "files") cost
// more than the rest of the run's data: such texts go in after, as QDom would have written
// them.
QString operationXml(const WexUpdater::UpdateOperation *operation)
{
    const QDomDocument doc = operation->toXml();
    const QDomNodeList values = doc.elementsByTagName(QLatin1String("value"));
    QVector<QPair<QString, QDomText>> texts;
    for (int i = 0; i < values.count(); ++i) {
        QDomText text = values.at(i).firstChild().toText();
        // Short texts cost QDom little, so the exchange is made for long ones only, and only where
        // the raw text equals its written form.
        if (text.isNull() || text.length() < 4096 || !needsNoEscaping(text.data()))
            continue;
        // The control character is not among those needsNoEscaping() lets pass, so a long text
        // cannot contain a marker. It stands at both ends, so that marker 1 is not found inside
        // marker 11.
        texts.append(qMakePair(QString::fromLatin1("\x01%1\x01").arg(texts.count()), text));
    }
    QStringList data;
    for (auto &text : texts) {
        data.append(text.second.data());
        // A QDomText is a handle to the node in the document, so setting it on this copy changes
        // what toString() writes below.
        text.second.setData(text.first);
    }
    QString xml = doc.toString(1);
    for (int i = 0; i < texts.count(); ++i) {
        const int at = xml.indexOf(texts.at(i).first);
        // A marker that is missing or occurs twice cannot be replaced reliably. All texts are then
        // put back and the document is written the slow way.
        if (at < 0 || xml.indexOf(texts.at(i).first, at + 1) >= 0) {
            for (int j = 0; j < texts.count(); ++j)
                texts[j].second.setData(data.at(j));
            return doc.toString(1);
        }
        xml.replace(at, texts.at(i).first.size(), data.at(i));
    }
    return xml;
}

} // namespace

// Needs the target folder to exist: if it does not, the probe fails as well and the caller asks
// for admin rights.
bool PackageManagerCorePrivate::targetDirectoryWritable() const
{
    return canWriteProbeFile(QString::fromLatin1("%1/testjsfdjlkdsjflkdsjfldsjlfds%2")
                             .arg(targetDir()).arg(QRandomGenerator::global()->bounded(1000)));
}

// Writes the executable part only, under the tool's name with ".new" added; writeMaintenanceTool()
// puts it in place later. size counts from the start of input: the whole file for a replacement
// binary, or the start of the appended content for a binary that carries data. Permissions that
// cannot be set are just logged.
void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *const input, qint64 size,
                                                           bool writeStub)
{
    const QString newName = maintenanceToolName() + QLatin1String(".new");
    qDebug().noquote() << "Writing maintenance tool:" << newName;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            tr("Writing maintenance tool."));

    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2")
                    .arg(input->fileName(), input->errorString()));
    }
    QFile tool(newName);
    writeFreshFile(&tool, tr("Could not write maintenance tool to %1: %2"),
                   [input, size, writeStub](QFile *out) {
        blockingCopy(input, out, size);
        if (!writeStub)
            return;
        // A block without resources or operations, closed by marker and cookie in the same order
        // as a full one. The real data goes into a file of its own, which ends with DataFileCookie
        // instead.
        for (const qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32),
                                    MaintenanceToolMarker, qint64(AppendedDataCookie) }) {
            appendInt64(out, value);
        }
    });

    const QFileDevice::Permissions executable = QFileDevice::WriteUser | QFileDevice::ExeUser
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther;
    if (tool.setPermissions(tool.permissions() | executable))
        qDebug() << "Wrote permissions for maintenance tool.";
    else
        qDebug() << "Failed to write permissions for maintenance tool.";
}

// Writes the meta resources, the operations and the collections, and after them the index that
// tells where each lies. Positions in the index are relative to the start of the block, so they
// hold wherever the block is placed. The closing cookie is left to the caller, although the size
// written here already includes it.
void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output,
        QFile *const input, const QList<WexUpdater::UpdateOperation *> &operations,
        const BinaryLayout &layout)
{
    const qint64 blockStart = output->pos();
    QVector<Range<qint64>> sourceRanges = layout.metaRanges;
    QVector<Range<qint64>> metaRanges;

    const QLatin1String replacementKey("DefaultResourceReplacement");
    // A file named by this variable takes the place of the first meta resource; the others are
    // copied as before. It is used once: the file is deleted and the variable cleared, so the next
    // write does not look for it. If it cannot be opened, the old resource stays in use.
    const QString replacement = m_data.value(replacementKey).toString();
    if (!replacement.isEmpty()) {
        QFile file(replacement);
        if (file.open(QIODevice::ReadOnly)) {
            const qint64 start = output->pos();
            blockingCopy(&file, output, file.size());
            metaRanges.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
            if (!sourceRanges.isEmpty())
                sourceRanges.removeFirst();
            file.close();
            file.remove();
            m_data.setValue(replacementKey, QString());
        } else {
            qWarning().noquote() << QString::fromLatin1("Could not replace default resource "
                                                        "with '%1'.").arg(replacement);
        }
    }

    for (const Range<qint64> &range : qAsConst(sourceRanges)) {
        if (!input->seek(range.start)) {
            throw Error(tr("Failed to seek in file %1: %2")
                        .arg(input->fileName(), input->errorString()));
        }
        const qint64 start = output->pos();
        blockingCopy(input, output, range.length());
        metaRanges.append(Range<qint64>::fromStartAndLength(start, range.length()));
    }

    const qint64 operationsStart = output->pos();
    // The operations are written as pairs of name and XML, with their number both before and after
    // the list. Both numbers lie inside operationsRange and belong to the format.
    appendInt64(output, operations.count());
    const QLatin1String installerKey("installer");
    for (WexUpdater::UpdateOperation *operation : operations) {
        // The engine is no part of what is stored, but a later run of this session still
        // undoes the operation with it.
        const bool hasInstaller = operation->hasValue(installerKey);
        const QVariant installer = operation->value(installerKey);
        operation->clearValue(installerKey);
        const QString xml = operationXml(operation);
        if (hasInstaller)
            operation->setValue(installerKey, installer);
        appendString(output, operation->name());
        appendString(output, xml);
        // Keeps the window responding while a long record is written.
        QCoreApplication::processEvents();
    }
    appendInt64(output, operations.count());
    const Range<qint64> operationsRange =
            Range<qint64>::fromStartAndEnd(operationsStart, output->pos());

    // No collection but the meta resources is kept: the archives stay behind.
    const Range<qint64> collectionsRange = ResourceCollectionManager().write(output, -blockStart);

    // The order of these entries is part of the format: collections, each meta resource,
    // operations, and then the number of meta resources. In a block that starts at 1000, a range
    // at 1500 is stored as 500.
    appendInt64Range(output, collectionsRange.moved(-blockStart));
    for (const Range<qint64> &range : qAsConst(metaRanges))
        appendInt64Range(output, range.moved(-blockStart));
    appendInt64Range(output, operationsRange.moved(-blockStart));
    appendInt64(output, metaRanges.count());
    // The size counts itself, the marker and the cookie still to come.
    appendInt64(output, output->pos() - blockStart + 3 * qint64(sizeof(qint64)));
    // With 1000 bytes written before the size, that was stored as 1000 + 3 * 8 = 1024; this marker
    // and the caller's cookie make it come true.
    appendInt64(output, MaintenanceToolMarker);
}

// Prepares tool and data under ".new" names and renames them at the end, so an Error in between
// leaves the files in use as they were. The operations are passed by value, as they are extended
// and sorted here. On success the operations of this session join the stored record; on failure
// they stay in their own list, where a rollback finds them.
void PackageManagerCorePrivate::writeMaintenanceTool(
        QList<WexUpdater::UpdateOperation *> operations)
{
    const QString toolPath = maintenanceToolName();
    const QString toolNewPath = toolPath + QLatin1String(".new");
    // Where the tool's stub makes it look at start-up.
    const QString dataPath = BinaryContent::dataFilePath(toolPath);
    const QString dataNewPath = dataPath + QLatin1String(".new");

    bool gainedAdminRights = false;
    try {
        if (!targetDirectoryWritable())
            gainedAdminRights = q_ptr->gainAdminRights();

        // The configured tool name may contain a folder: with "bin/tool" the folder "bin" below
        // the target has to be made first.
        const QDir toolFolder = QFileInfo(toolPath).absoluteDir();
        if (!toolFolder.exists()) {
            WexUpdater::UpdateOperation *const mkdir = createOwnedOperation(QLatin1String("Mkdir"));
            mkdir->setArguments({ toolFolder.absolutePath() });
            performOperationThreaded(mkdir, Backup);
            performOperationThreaded(mkdir, Perform);
            // Recorded with this run, so that the engine keeps it and later writes store it.
            m_performedOperationsCurrentSession.append(takeOwnedOperation(mkdir));
            operations.append(mkdir);
        }

        bool replacementWritten = false;
        // A replacement is used at most once: the file is removed and the path cleared whether or
        // not writing succeeded. A failure is only logged, as the executable part of the present
        // binary can be used instead.
        const QString replacement = replaceVariables(m_kerrowBinaryBackup);
        if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qDebug().noquote() << "Got a replacement Kerrow binary:" << replacement;
            try {
                QFile file(replacement);
                openForRead(&file);
                writeMaintenanceToolBinary(&file, file.size(), true);
                qDebug() << "Wrote the binary with the new replacement.";
                replacementWritten = true;
            } catch (const Error &error) {
                qDebug().noquote() << error.message();
            }
            QFile file(replacement);
            if (file.remove()) {
                qDebug().noquote() << QString::fromLatin1("Removed Kerrow binary '%1' after "
                        "updating the maintenance tool.").arg(replacement);
            } else {
                qDebug().noquote() << QString::fromLatin1("Could not remove Kerrow binary '%1' "
                        "after updating the maintenance tool: %2")
                        .arg(replacement, file.errorString());
            }
            m_kerrowBinaryBackup.clear();
        } else if (!replacement.isEmpty()) {
            qWarning().noquote() << QString::fromLatin1("The current maintenance tool could not "
                    "be updated. '%1' does not exist. Please fix the "
                    "'setKerrowBinary(<temp_kerrow_binary_path>)' call in your script.")
                    .arg(replacement);
        }

        QFile input;
        BinaryLayout layout;
        bool fromDataFile = false;
        // An installer has to take the resources from its own binary. A data file found in the
        // target belongs to an earlier installation and is only reported.
        if (isInstaller()) {
            if (QFileInfo::exists(dataPath)) {
                qWarning().noquote() << QString::fromLatin1("Found binary data file '%1' but "
                        "deliberately not used. Running as installer requires to read the "
                        "resources from the application binary.").arg(dataPath);
            }
        } else {
            input.setFileName(dataPath);
            // A maintenance tool normally has its data in the separate file. If that cannot be
            // opened or its layout cannot be read, the tool's own binary is tried below.
            try {
                openForRead(&input);
                layout = BinaryContent::binaryLayout(&input, DataFileCookie);
                fromDataFile = true;
            } catch (const Error &error) {
                qDebug().noquote() << "Not using" << dataPath << ":" << error.message();
                // The object is used again for another path, and a QFile must be closed before its
                // name is changed.
                input.close();
            }
        }
        // Tells whether a new executable waits to be renamed. With a readable data file and no
        // replacement only the data is written anew and the tool itself stays untouched.
        bool binaryWritten = replacementWritten;
        if (!fromDataFile) {
            input.setFileName(isInstaller() ? installerBinaryPath() : toolPath);
            openForRead(&input);
            layout = BinaryContent::binaryLayout(&input, AppendedDataCookie);
            if (!replacementWritten)
                writeMaintenanceToolBinary(&input, layout.contentStart, true);
            binaryWritten = true;
        }

        operations = sortOperationsBasedOnComponentDependencies(operations);
        // Spares runPackageUpdater() the sorting in a later run. It has to be set before
        // writeMaintenanceConfigFiles(), which stores the variables.
        m_data.setValue(QLatin1String("installedOperationAreSorted"), QLatin1String("true"));

        // Written in place beside the target, not in the temporary folder: a rename cannot
        // cross file systems, and only names in the target reach the privileged server.
        QFile data(dataNewPath);
        writeFreshFile(&data, tr("Could not write maintenance tool binary data to %1: %2"),
                       [this, &input, &operations, &layout](QFile *out) {
            writeMaintenanceToolBinaryData(out, &input, operations, layout);
            appendInt64(out, qint64(DataFileCookie));
        });
        // Others must be able to read the data as well as start the tool, since the tool needs it
        // whoever runs it.
        data.setPermissions(data.permissions() | QFileDevice::WriteUser | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther);

        // input may be the very data file that is replaced below.
        input.close();
        if (isInstaller())
            registerMaintenanceTool();

        // Done before the renames: if the configuration cannot be written, the old tool still has
        // its old data.
        writeMaintenanceConfigFiles();

        QString errorString;
        if (!renameFileOver(dataNewPath, dataPath, &errorString)) {
            throw Error(tr("Could not write maintenance tool binary data to %1: %2")
                        .arg(dataPath, errorString));
        }
        // Cleared before the tool is renamed, so that a failure there cannot leave a restart
        // requested.
        WexSelfRestarter::setRestartOnQuit(false);

        if (binaryWritten) {
            // Starting the program again makes sense only if it was exchanged, so a hard restart
            // requested in an update without a replacement binary is not granted here.
            const bool restart = replacementWritten && isUpdater() && !statusCanceledOrFailed()
                    && m_needsHardRestart;
            if (!renameFileOver(toolNewPath, toolPath, &errorString)) {
                throw Error(tr("Could not write maintenance tool to %1: %2")
                            .arg(toolPath, errorString));
            }
            WexSelfRestarter::setRestartOnQuit(restart);
            qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
        }
    } catch (const Error &) {
        // Left behind, they would keep the target folder from going in a rollback.
        QFile::remove(toolNewPath);
        QFile::remove(dataNewPath);
        setStatus(PackageManagerCore::Failure);
        if (gainedAdminRights)
            q_ptr->dropAdminRights();
        // The request is dropped on failure too; the Error passed on below tells the caller, who
        // has to decide about a rollback.
        m_needToWriteMaintenanceTool = false;
        throw;
    }

    if (gainedAdminRights)
        q_ptr->dropAdminRights();
    m_performedOperationsOld += m_performedOperationsCurrentSession;
    m_performedOperationsCurrentSession.clear();
    m_needToWriteMaintenanceTool = false;
}

// A false result alone is not treated as a failure; only together with an error text does it end
// the run.
void PackageManagerCorePrivate::writeInstalledPackages()
{
    WexUpdater::PackagesInfo &packages = *m_updaterApplication.packagesInfo();
    if (!packages.writeToDisk() && !packages.writeErrorString().isEmpty()) {
        throw Error(tr("Could not write the installed packages to %1: %2")
                    .arg(packages.fileName(), packages.writeErrorString()));
    }
}

// The counterpart of readMaintenanceConfigFiles(): variables and default repositories go into the
// INI file, proxies and the user's repositories into network.xml. A failure with the first throws,
// as the tool cannot work without its variables, while one with the second is only logged.
void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const QString iniPath = targetDir() + QLatin1Char('/') + maintenanceToolIniFile();
    QSettingsWrapper cfg(iniPath, QSettingsWrapper::IniFormat);

    QVariantHash variables;
    const QStringList keys = m_data.keys();
    for (const QString &key : keys) {
        // These describe what to start after the present run. If stored, they would come back as
        // variables in each maintenance run.
        if (key == QLatin1String("RunProgramDescription") || key == QLatin1String("RunProgram")
                || key == QLatin1String("RunProgramArguments")) {
            continue;
        }
        variables.insert(key, m_data.value(key));
    }
    cfg.setValue(QLatin1String("Variables"), variables);

    // Passwords stay out of the file, also those written into a URL.
    QVariantList repos;
    const QSet<Repository> defaultRepositories = m_data.settings().defaultRepositories();
    for (const Repository &repository : defaultRepositories) {
        // The password is removed from a copy, so the settings in memory keep theirs for the rest
        // of this session.
        Repository copy(repository);
        copy.setPassword(QString());
        copy.setUrl(copy.url().adjusted(QUrl::RemovePassword));
        repos.append(QVariant::fromValue(copy));
    }
    cfg.setValue(QLatin1String("DefaultRepositories"), repos);

    // The values are written out at this point at the latest; a status asked before it would not
    // show a failed write.
    cfg.sync();
    if (cfg.status() != QSettings::NoError) {
        const QString reason = cfg.status() == QSettings::AccessError ? tr("Access error")
                                                                      : tr("Format error");
        throw Error(tr("Could not write installer configuration to %1: %2").arg(iniPath, reason));
    }

    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QLatin1String("Network"));
    const Settings &settings = m_data.settings();
    // Stored as a number and cast back when read, so changing the values of the enumeration would
    // change the meaning of files already written.
    writer.writeTextElement(QLatin1String("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QLatin1String("Ftp"), settings.ftpProxy());
    writeProxy(writer, QLatin1String("Http"), settings.httpProxy());

    writer.writeStartElement(QLatin1String("Repositories"));
    const QSet<Repository> userRepositories = settings.userRepositories();
    for (const Repository &repository : userRepositories) {
        writer.writeStartElement(QLatin1String("Repository"));
        writer.writeTextElement(QLatin1String("Host"),
                                repository.url().toString(QUrl::RemovePassword));
        writer.writeTextElement(QLatin1String("Username"), repository.username());
        // readRepository() reads this with toInt(), so words such as "true" would come back as
        // disabled.
        writer.writeTextElement(QLatin1String("Enabled"),
                                QLatin1String(repository.isEnabled() ? "1" : "0"));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();

    const QString networkPath = targetDir() + QLatin1String("/network.xml");
    QString errorString;
    // The document is complete in memory before the file is touched. Without it the user loses
    // proxy and repository settings, which is no reason to fail an installation.
    if (!replaceFileContents(networkPath, document, &errorString))
        qDebug() << "Could not write" << networkPath << ":" << errorString;
}

// Each variable comes back as a string, whatever its type was when stored. A missing INI file adds
// no variables, and a missing network.xml leaves the settings as they are.
void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    QSettingsWrapper cfg(targetDir + QLatin1Char('/') + maintenanceToolIniFile(),
                         QSettingsWrapper::IniFormat);
    const QVariantHash variables = cfg.value(QLatin1String("Variables")).toHash();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_data.setValue(it.key(), it.value().toString());

    QSet<Repository> repos;
    const QVariantList variants = cfg.value(QLatin1String("DefaultRepositories")).toList();
    for (const QVariant &variant : variants)
        repos.insert(variant.value<Repository>());
    Settings &settings = m_data.settings();
    // An empty list means that none were stored, and the repositories already in the settings
    // stay.
    if (!repos.isEmpty())
        settings.setDefaultRepositories(repos);

    QFile file(targetDir + QLatin1String("/network.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;

    QXmlStreamReader reader(&file);
    // Each branch inside leaves the reader on the end tag of its element. That is what lets the
    // nested readNextStartElement() loops step from one sibling to the next.
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (!reader.isStartElement() || reader.name() != QLatin1String("Network"))
            continue;
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Ftp")) {
                settings.setFtpProxy(readProxy(reader));
            } else if (name == QLatin1String("Http")) {
                settings.setHttpProxy(readProxy(reader));
            } else if (name == QLatin1String("Repositories")) {
                QSet<Repository> repositories;
                while (reader.readNextStartElement()) {
                    if (reader.name() == QLatin1String("Repository"))
                        repositories.insert(readRepository(reader));
                    else
                        reader.skipCurrentElement();
                }
                // After a parse error the list may be incomplete and is dropped as a whole.
                // Proxies read before the error stay set.
                if (!reader.hasError())
                    settings.addUserRepositories(repositories);
            } else if (name == QLatin1String("ProxyType")) {
                settings.setProxyType(Settings::ProxyType(elementText(reader).toInt()));
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    if (reader.hasError())
        qDebug() << reader.errorString();
}

// Creating a file is the test, because permission bits say nothing about, for example, a file
// system mounted read-only. QTemporaryFile makes the name unique, with or without XXXXXX in the
// template, and removes the file when probe goes out of scope.
bool PackageManagerCorePrivate::canWriteProbeFile(const QString &fileTemplate)
{
    QTemporaryFile probe(fileTemplate);
    return probe.open() && probe.isWritable();
}

// Anything but the exact text "false" counts as yes, so "False" does too. A component without the
// value is treated as "false".
bool PackageManagerCorePrivate::requiresAdminRights(const QList<Component *> &components)
{
    return std::any_of(components.cbegin(), components.cend(), [](const Component *component) {
        return component->value(QLatin1String("RequiresAdminRights"), QLatin1String("false"))
                != QLatin1String("false");
    });
}

// The first attempt is made with the rights at hand, so a user who can write to the target is
// never asked. The flag is set only if that attempt failed. The second attempt is made even if the
// rights were refused, and its result is what counts.
bool PackageManagerCorePrivate::performWithAdminRightsRetry(WexUpdater::UpdateOperation *operation,
                                                            bool *adminRightsGained)
{
    if (performOperationThreaded(operation, Perform))
        return true;
    *adminRightsGained = q_ptr->gainAdminRights();
    return performOperationThreaded(operation, Perform);
}

// Expects the components to install to be calculated already. It lets each component prepare
// itself, has disturbing processes stopped, and throws networkLocationError if the run needs the
// installer's binary but that lies on a network device. The list is in installation order, which
// the caller has to keep.
QList<Component *> PackageManagerCorePrivate::beginComponentsToInstall(
        const QString &networkLocationError)
{
    const QList<Component *> components = q_ptr->orderedComponentsToInstall();
    qDebug() << "Install size:" << components.count() << "components";

    callBeginInstallation(components);
    stopProcessesForUpdates(components);

    if (m_dependsOnLocalInstallerBinary
            && !WexUpdater::pathIsOnLocalDevice(installerBinaryPath())) {
        throw Error(networkLocationError);
    }
    return components;
}

// Returns true in every case, so that a run can end with it. The status is set before the signal
// goes out, so that listeners already see a success.
bool PackageManagerCorePrivate::finishRun(const QString &closingText, bool adminRightsGained)
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    const int percentage = progress->progressInPercentage();
    // Rounding, ignored operations and parts without progress leave a gap: at 97 percent the
    // missing 3 are added by hand.
    if (percentage < 100)
        progress->addManualPercentagePoints(100 - percentage);
    progress->emitLabelAndDetailTextChanged(closingText);

    if (adminRightsGained)
        q_ptr->dropAdminRights();
    setStatus(PackageManagerCore::Success);
    emit installationFinished();
    return true;
}

// Must be called while the run still holds its admin rights, as the rollback may need them; they
// are given back after it. A cancel gets no message box, for the user knows of it, but it is
// rolled back like a failure. Returns false in every case.
bool PackageManagerCorePrivate::abortRun(const QString &errorMessage, const QString &closingText,
                                         bool adminRightsGained)
{
    if (m_status != PackageManagerCore::Canceled) {
        setStatus(PackageManagerCore::Failure);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("installationError"), tr("Error"), errorMessage, QMessageBox::Ok,
                QMessageBox::NoButton);
        qDebug() << "ROLLING BACK operations=" << m_performedOperationsCurrentSession.count();
    }
    q_ptr->rollBackInstallation();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(closingText);

    if (adminRightsGained)
        q_ptr->dropAdminRights();
    emit installationFinished();
    return false;
}

// Makes the target folder, fixes the list of components, downloads their archives, performs their
// operations and writes the maintenance tool. The order is fixed: operations are created from
// downloaded archives, and the tool stores the operations performed. An Error from any step ends
// in abortRun(), which rolls the session back.
bool PackageManagerCorePrivate::runInstaller()
{
    setStatus(PackageManagerCore::Running);
    emit installationStarted();
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    // Held back for preparing the target folder and added further down once that is done.
    progress->addReservePercentagePoints(1);

    bool adminRightsGained = false;
    try {
        // With backslashes converted and a trailing slash removed, the parent is simply what
        // stands before the last slash: "/opt/app/" becomes "/opt/app" and gives "/opt".
        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
                                                                   QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));

        if (!QDir(target).exists()) {
            // Made without a record: an uninstallation removes the target, never its parent.
            const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
            if (!QDir(parent).exists()) {
                WexUpdater::UpdateOperation *const mkdir =
                        createOwnedOperation(QLatin1String("Mkdir"));
                mkdir->setArguments({ parent });
                if (!performWithAdminRightsRetry(mkdir, &adminRightsGained))
                    throw Error(mkdir->errorString());
            }
        } else if (!canWriteProbeFile(target + QLatin1String("/adminrights"))) {
            adminRightsGained = q_ptr->gainAdminRights();
        }

        WexUpdater::UpdateOperation *const mkdir = createOwnedOperation(QLatin1String("Mkdir"));
        mkdir->setArguments({ target });
        // With "forceremoval" the undo removes the folder together with its contents.
        // "uninstall-only" keeps the operation through updates and lets
        // isTargetDirectoryOperation() recognize it.
        mkdir->setValue(QLatin1String("forceremoval"), true);
        mkdir->setValue(QLatin1String("uninstall-only"), true);
        performOperationThreaded(mkdir, Backup);
        if (!performWithAdminRightsRetry(mkdir, &adminRightsGained))
            throw Error(mkdir->errorString());
        // If the folder is to stay, its operation is performed but not recorded. It then remains
        // in m_ownedOperations and is deleted with this object, and no uninstallation removes the
        // folder.
        if (m_data.value(QLatin1String("RemoveTargetDir")).toBool())
            m_performedOperationsCurrentSession.append(takeOwnedOperation(mkdir));

        progress->addManualPercentagePoints(1);
        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        // Has to come first, as beginComponentsToInstall() reads the order that is calculated
        // here.
        q_ptr->calculateComponentsToInstall();
        const QList<Component *> components = beginComponentsToInstall(
                tr("It is not possible to install from network location"));

        // Asks for the password now rather than in the middle of the long steps.
        if (!adminRightsGained && requiresAdminRights(components)) {
            q_ptr->gainAdminRights();
            q_ptr->dropAdminRights();
        }

        // Downloads take a third of the progress if there are any; with nothing to download the
        // components get all of it.
        const double componentShare = q_ptr->downloadNeededArchives(1.0 / 3) > 0 ? 2.0 / 3 : 1.0;

        WexUpdater::PackagesInfo &packages = *m_updaterApplication.packagesInfo();
        packages.setFileName(componentsXmlPath());
        // Packages listed in a file already present in the target are no part of this
        // installation.
        packages.clearPackageInfoList();
        packages.setApplicationName(m_data.value(QLatin1String("ProductName"),
                                                 m_data.settings().applicationName()).toString());
        packages.setApplicationVersion(QLatin1String("1.0.0"));

        // Counting makes the components create their operations, with the archives in place.
        const bool createLocalRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        // With a download, nine reporting operations and a local repository, each part gets 2/3
        // divided by 10, about 0.067. If no repository is made after all, finishRun() fills its
        // part.
        const double operationShare = componentShare
                / (countProgressOperations(components) + (createLocalRepository ? 1 : 0));
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        if (q_ptr->isOfflineOnly() && createLocalRepository) {
            emit q_ptr->titleMessageChanged(tr("Creating local repository"));
            progress->emitLabelAndDetailTextChanged(QString());
            progress->emitLabelAndDetailTextChanged(tr("Creating local repository"));

            if (WexUpdater::UpdateOperation *const repository =
                    createOwnedOperation(QLatin1String("CreateLocalRepository"))) {
                repository->setValue(QLatin1String("uninstall-only"), true);
                repository->setValue(QLatin1String("installer"), QVariant::fromValue(q_ptr));
                repository->setArguments({ installerBinaryPath(),
                                           target + QLatin1String("/repository") });
                connectOperationToInstaller(repository, operationShare);
                if (performWithAdminRightsRetry(repository, &adminRightsGained)) {
                    // The maintenance tool's settings then name the local repository only.
                    Settings &settings = m_data.settings();
                    QSet<Repository> repositories;
                    const QSet<Repository> defaults = settings.defaultRepositories();
                    for (Repository defaultRepository : defaults) {
                        // The former default repositories stay in the list but are switched off,
                        // so the user can enable them again.
                        defaultRepository.setEnabled(false);
                        repositories.insert(defaultRepository);
                    }
                    repositories.insert(Repository(QUrl::fromUserInput(repository->value(
                            QLatin1String("local-repo")).toString()), true));
                    // Has to happen before writeMaintenanceTool(), which stores these repositories
                    // for later runs.
                    settings.setDefaultRepositories(repositories);
                    m_performedOperationsCurrentSession.append(takeOwnedOperation(repository));
                } else {
                    // A repository that cannot be made does not fail the installation. The user is
                    // told, the partial result is undone, and the operation is not recorded.
                    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                            QLatin1String("installationError"), tr("Error"),
                            repository->errorString(), QMessageBox::Ok, QMessageBox::NoButton);
                    repository->undoOperation();
                }
            }
        }

        emit q_ptr->titleMessageChanged(tr("Creating Maintenance Tool"));
        // An Error from here still rolls back all components, because without the tool nobody
        // could remove them later.
        writeMaintenanceTool(m_performedOperationsOld + m_performedOperationsCurrentSession);

        return finishRun(tr("\nInstallation finished!"), adminRightsGained);
    } catch (const Error &error) {
        return abortRun(error.message(), tr("\nInstallation aborted!"), adminRightsGained);
    }
}

// Performs one component's operations and records them one by one, so that a failure in the middle
// leaves a session list the rollback can use. The component is listed as installed only when all
// of them are through. Throws if the run is canceled or an operation fails for good.
void PackageManagerCorePrivate::installComponent(Component *component,
                                                 double progressOperationSize,
                                                 bool adminRightsGained)
{
    const QList<WexUpdater::UpdateOperation *> operations = component->operations();
    if (!component->operationsCreatedSuccessfully())
        q_ptr->setCanceled();

    // A component with nothing but this bookkeeping operation installs nothing, and a heading for
    // it would mislead.
    const bool onlyMinimumProgress = operations.count() == 1
            && operations.first()->name() == QLatin1String("MinimumProgress");
    if (!operations.isEmpty() && !onlyMinimumProgress) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
                tr("\nInstalling component %1").arg(component->displayName()));
    }

    for (WexUpdater::UpdateOperation *operation : operations) {
        if (statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        const OperationAdminRights rights(q_ptr, operation, adminRightsGained);
        // The operation is tried even if the rights were needed but not granted; the log then
        // shows why it fails.
        if (rights.isNeeded())
            qDebug().noquote() << operation->name() << "as admin:" << rights.isGained();

        connectOperationToInstaller(operation, progressOperationSize);
        connectOperationCallMethodRequest(operation);

        performOperationThreaded(operation, Backup);
        bool performed = performOperationThreaded(operation, Perform);
        bool ignored = false;
        AutomaticRetryLimit retries(QLatin1String("installationErrorWithRetry"));
        // Retry performs the operation again without a new backup, so the first backup still holds
        // the original state. Ignore goes on with the next operation. After Cancel the loop ends
        // once the status has changed to Canceled.
        while (!performed && !ignored && m_status != PackageManagerCore::Canceled) {
            qDebug().noquote() << QString::fromLatin1("Operation '%1' with arguments: '%2' "
                    "failed: %3").arg(operation->name(),
                                      operation->arguments().join(QLatin1String("; ")),
                                      operation->errorString());
            const QMessageBox::StandardButton answer = retries.limited(MessageBoxHandler::warning(
                    MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("installationErrorWithRetry"), tr("Installer Error"),
                    tr("Error during installation process (%1):\n%2")
                    .arg(component->name(), operation->errorString()),
                    QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                    QMessageBox::Retry), QMessageBox::Abort);
            // Nobody chose to go on without the operation: its failure ends the run.
            if (retries.isUsedUp())
                break;
            if (answer == QMessageBox::Retry)
                performed = performOperationThreaded(operation, Perform);
            else if (answer == QMessageBox::Ignore)
                ignored = true;
            else if (answer == QMessageBox::Cancel)
                q_ptr->interrupt();
        }

        // A failure of the operation itself may have changed something a rollback must undo.
        if (performed || operation->error() > WexUpdater::UpdateOperation::InvalidArgumentsError)
            m_performedOperationsCurrentSession.append(operation);

        // Reached after a cancel or when the automatic retries are used up. The operation may be
        // in the session list by now and will then be rolled back too.
        if (!performed && !ignored)
            throw Error(operation->errorString());

        // An essential component may change the program that is running, so writeMaintenanceTool()
        // is told that a restart is wanted.
        if (component->value(QLatin1String("Essential"), QLatin1String("false"))
                == QLatin1String("true")) {
            q_ptr->setNeedsHardRestart(true);
        }
    }

    // Follows the operations because each path is looked up on disk to tell a folder from a file;
    // before them, a folder yet to be made would be recorded as a file.
    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList processes = component->stopProcessForUpdateRequests();
    if (!processes.isEmpty()) {
        // Performed never: its undo checks the processes when the component is changed later.
        WexUpdater::UpdateOperation *const stop = WexUpdater::UpdateOperationFactory::instance()
                .create(QLatin1String("FakeStopProcessForUpdate"));
        if (stop) {
            stop->setArguments({ processes.join(QLatin1Char(',')) });
            m_performedOperationsCurrentSession.append(stop);
            stop->setValue(QLatin1String("component"), component->name());
        }
    }

    WexUpdater::PackagesInfo &packages = *m_updaterApplication.packagesInfo();
    packages.installPackage(component->name(), component->value(QLatin1String("Version")),
            component->value(QLatin1String("DisplayName")),
            component->value(QLatin1String("Description")), component->dependencies(),
            component->forcedInstallation(), component->isVirtual(),
            component->value(QLatin1String("UncompressedSize")).toULongLong(),
            component->value(QLatin1String("inheritVersionFrom")));
    // Written after each component rather than at the end, so that a crash later in the run leaves
    // a list of the components finished by then.
    writeInstalledPackages();

    component->setInstalled();
    component->markAsPerformedInstallation();
}

// Asks until none of the named processes is running or the user gives an answer that ends it:
// Ignore continues with them running, Cancel throws. This happens before files are replaced that
// those processes may have in use.
void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names += q_ptr->replaceVariables(component->stopProcessForUpdateRequests());
    // Several components may name the same process, which should appear once in the message.
    names.sort();
    names.removeDuplicates();
    if (names.isEmpty())
        return;

    AutomaticRetryLimit retries(QLatin1String("stopProcessesForUpdates"));
    while (true) {
        // Taken anew on each pass, so that a Retry sees what was closed in the meantime.
        const QList<WexUpdater::ProcessInfo> processes = WexUpdater::runningProcesses();
        QStringList running;
        for (const QString &name : qAsConst(names)) {
            if (!name.isEmpty() && isProcessRunning(name, processes))
                running.append(QDir::toNativeSeparators(name));
        }
        if (running.isEmpty())
            return;

        const QMessageBox::StandardButton answer = retries.limited(MessageBoxHandler::warning(
                MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("stopProcessesForUpdates"), tr("Stop Processes"),
                tr("These processes should be stopped to continue:\n\n%1")
                .arg(running.join(QLatin1Char('\n'))),
                QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                QMessageBox::Retry), QMessageBox::Cancel);
        if (answer == QMessageBox::Ignore)
            return;
        if (answer == QMessageBox::Cancel) {
            q_ptr->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
    }
}

// Tells whether a stored operation stays in the record (true) or is to be undone in this run
// (false). cache must be used for one run only, as it holds pointers to components.
bool PackageManagerCorePrivate::keepsStoredOperation(const WexUpdater::UpdateOperation *operation,
        const QList<Component *> &componentsToInstall, QHash<QString, Component *> *cache)
{
    const QString name = operation->value(QLatin1String("component")).toString();
    // Stored operations of one component share its name, so the tree is searched once per
    // component found.
    Component *component = cache->value(name);
    if (!component) {
        component = q_ptr->componentByName(name);
        if (component)
            cache->insert(name, component);
    }

    const QHash<QString, QPair<Component *, Component *>> &replacements = componentsToReplace();
    const auto replacement = replacements.constFind(name);
    const bool replaced = replacement != replacements.cend();
    // In an update an operation stays if nothing happens to its component: no update asked for,
    // not needed as a dependency, not replaced. If an update is requested, the old version's
    // operations are undone before the new version is installed.
    if (isUpdater()) {
        if (component && !component->updateRequested()
                && !componentsToInstall.contains(component) && !replaced) {
            return true;
        }
        // A replacement nobody asked for changes nothing, so what it would replace keeps its
        // operations.
        if (replaced && !replacement->first->updateRequested())
            return true;
    } else if (isPackageManager()) {
        // A component to be kept may still be in the list to install, for example as a dependency.
        // It is then installed again, so its old operations have to go.
        if (component && component->installAction() == ComponentModelHelper::KeepInstalled
                && !componentsToInstall.contains(component)) {
            return true;
        }
        if (replaced && !replacement->first->isSelectedForInstallation())
            return true;
    }
    // The target folder and the local repository stay until a full uninstallation.
    return operation->value(QLatin1String("uninstall-only")).toBool() || name.isEmpty();
}

// Serves the updater and the package manager: downloads, undoes what is no longer wanted, installs
// what is new. The maintenance tool is not written here; m_needToWriteMaintenanceTool only asks
// for it. A complete uninstallation is passed on to runUninstaller().
bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstall)
        return runUninstaller();

    setStatus(PackageManagerCore::Running);
    emit installationStarted();
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->addReservePercentagePoints(1);

    bool adminRightsGained = false;
    // runUndoOperations() removes each undone operation from the record, so a different count in
    // the handler below tells that something has already been undone.
    const int storedCount = m_performedOperationsOld.count();
    try {
        if (!canWriteProbeFile(targetDir() + QLatin1String("/XXXXXX")))
            adminRightsGained = q_ptr->gainAdminRights();

        const QList<Component *> components = beginComponentsToInstall(
                tr("It is not possible to run that operation from a network location"));

        bool updateAdminRights = !adminRightsGained && requiresAdminRights(components);

        QList<WexUpdater::UpdateOperation *> record = m_performedOperationsOld;
        // Only a record that was not stored sorted needs this. A dependency cycle throws here,
        // before anything has been changed.
        if (m_data.value(QLatin1String("installedOperationAreSorted")).toString()
                != QLatin1String("true")) {
            record = sortOperationsBasedOnComponentDependencies(record);
        }

        QList<WexUpdater::UpdateOperation *> kept;
        QList<WexUpdater::UpdateOperation *> undoOperations;
        QHash<QString, Component *> cache;
        for (WexUpdater::UpdateOperation *operation : qAsConst(record)) {
            if (keepsStoredOperation(operation, components, &cache)) {
                kept.append(operation);
            } else {
                // Prepending reverses the order: of a1, a2 and a3, with a2 and a3 to go, a3 is
                // undone first.
                undoOperations.prepend(operation);
                updateAdminRights |= operation->value(QLatin1String("admin")).toBool();
            }
        }

        if (updateAdminRights && !adminRightsGained) {
            q_ptr->gainAdminRights();
            q_ptr->dropAdminRights();
        }

        double undoShare = 0;
        // The parts add up to 1 together with the 0.4 for downloads: 0.6 for the components if
        // nothing is undone, otherwise 0.2 for undoing and 0.4 for the components.
        double componentShare = 0.6;
        if (!undoOperations.isEmpty()) {
            undoShare = 0.2 / countProgressOperations(undoOperations);
            componentShare = 0.4;
        }

        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
        // Done before anything is undone, so that a failed download leaves the installed
        // components as they are.
        q_ptr->downloadNeededArchives(0.4);

        if (!undoOperations.isEmpty()) {
            progress->emitLabelAndDetailTextChanged(tr("Removing deselected components..."));
            runUndoOperations(undoOperations, undoShare, adminRightsGained, true);
        }
        // The undone operations are deleted by now and gone from the member already; the
        // assignment also gives the rest the sorted order.
        m_performedOperationsOld = kept;

        const double operationShare = componentShare / countProgressOperations(components);
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        emit q_ptr->titleMessageChanged(tr("Creating Maintenance Tool"));
        // Taken over here because the tool is written later: from now on the stored record
        // describes what is on disk.
        m_performedOperationsOld += m_performedOperationsCurrentSession;
        m_performedOperationsCurrentSession.clear();
        m_needToWriteMaintenanceTool = true;

        return finishRun(tr("\nUpdate finished!"), adminRightsGained);
    } catch (const Error &error) {
        // The package file no longer lists what was undone; the stored record must follow.
        if (m_performedOperationsOld.count() != storedCount)
            m_needToWriteChangedRecord = true;
        return abortRun(error.message(), tr("\nUpdate aborted!"), adminRightsGained);
    }
}

void PackageManagerCorePrivate::infoMessage(WexJob *, const QString &message)
{
    emit q_ptr->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(WexJob *, qulonglong progress, qulonglong)
{
    emit q_ptr->metaJobProgress(int(quint32(progress)));
}

// Runs in this object's thread while the worker waits for it to return, and calls the named
// method, without arguments, on the operation that asked. The method must therefore not wait for
// that worker. Without a sender, as in a direct call, nothing happens.
void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    if (QObject *obj = sender())
        QMetaObject::invokeMethod(obj, invokableMethodName.toLocal8Bit().constData());
}

// Leaves a node that exists already as it is, so edges added earlier are not lost.
void Graph::addNode(const QString &node)
{
    if (!m_graph.contains(node))
        m_graph.insert(node, QSet<QString>());
}

// Creates node if it is missing, but not the successor. A successor without an entry of its own is
// still visited and appears in the order, as a node with no successors.
void Graph::addEdge(const QString &node, const QString &successor)
{
    m_graph[node].insert(successor);
}

// Sorts depth first, so that each node comes after its successors: with edges from a to b and from
// b to c the result is c, b, a. All state is reset, so it can be called again after more edges
// were added. Ask hasCycle() afterwards: if it is true, the returned order means nothing.
QList<QString> Graph::sort()
{
    m_hasCycle = false;
    m_cycle = QPair<QString, QString>();
    m_visited.clear();
    m_sorted.clear();
    m_result.clear();
    for (auto it = m_graph.cbegin(); it != m_graph.cend(); ++it)
        visit(it.key());
    return m_result;
}

bool Graph::hasCycle() const
{
    return m_hasCycle;
}

QPair<QString, QString> Graph::cycle() const
{
    return m_cycle;
}

// A node is unvisited, on the current path (visited but not sorted) or done. With edges from a to
// b and from b to a, entering b sets the first name and meeting a again sets the second, so the
// cycle is reported as b and a. After the first cycle all further visits return at once.
void Graph::visit(const QString &node)
{
    if (m_hasCycle)
        return;
    if (m_visited.contains(node)) {
        // Visited but not yet sorted: the node lies on the path that led here.
        if (!m_sorted.contains(node)) {
            m_hasCycle = true;
            m_cycle.second = node;
        }
        return;
    }
    m_visited.insert(node);
    m_cycle.first = node;
    const QSet<QString> successors = m_graph.value(node);
    for (const QString &successor : successors)
        visit(successor);
    m_sorted.insert(node);
    m_result.append(node);
}

// Holds admin rights for the lifetime of the object. If the run has them already, nothing is
// taken, so nothing is given back and the run keeps its own. m_gained uses m_needed, so m_needed
// has to be declared before it in the class, as members are initialized in that order.
OperationAdminRights::OperationAdminRights(PackageManagerCore *core,
        const WexUpdater::UpdateOperation *operation, bool runHoldsRights)
    : m_core(core)
    , m_needed(!runHoldsRights && operation->value(QLatin1String("admin")).toBool())
    , m_gained(m_needed && core->gainAdminRights())
{
}

OperationAdminRights::~OperationAdminRights()
{
    if (m_gained)
        m_core->dropAdminRights();
}

// A null operation makes the tracer silent. Otherwise the destructor logs the end of the step,
// also if the step is left by an exception.
OperationTracer::OperationTracer(WexUpdater::UpdateOperation *operation)
    : m_operation(operation)
{
}

OperationTracer::~OperationTracer()
{
    if (m_operation)
        qDebug() << "Done";
}

void OperationTracer::trace(const QString &state) const
{
    if (!m_operation)
        return;
    qDebug().noquote() << QString::fromLatin1("%1 %2 operation: %3").arg(state,
            m_operation->value(QLatin1String("component")).toString(), m_operation->name());
    qDebug().noquote() << QString::fromLatin1("\t- arguments: %1")
                          .arg(m_operation->arguments().join(QLatin1String(", ")));
}

// Called on a pool thread by performOperationThreaded(), so nothing in here may touch widgets.
// backup() reports no result, and Backup therefore always gives true.
bool runOperation(WexUpdater::UpdateOperation *operation,
                  PackageManagerCorePrivate::OperationType type)
{
    // Its steps are bookkeeping for the progress bar; tracing them would only add noise.
    const bool traced = operation->name() != QLatin1String("MinimumProgress");
    const OperationTracer tracer(traced ? operation : nullptr);
    switch (type) {
    case PackageManagerCorePrivate::Backup:
        tracer.trace(QLatin1String("backup"));
        operation->backup();
        return true;
    case PackageManagerCorePrivate::Perform:
        tracer.trace(QLatin1String("perform"));
        return operation->performOperation();
    case PackageManagerCorePrivate::Undo:
        tracer.trace(QLatin1String("undo"));
        return operation->undoOperation();
    }
    // Reached only with a value outside the enumeration.
    return false;
}

// Waits for the result without blocking the calling thread's events. The thread needs no running
// event loop of its own, as one is started here if the work is not finished yet.
bool resultInLocalEventLoop(const QFuture<bool> &future)
{
    if (future.isFinished()) {
        // What the work queued here (an extraction's file list, progress reports) must have
        // arrived when the caller goes on, just as after a wait.
        QCoreApplication::sendPostedEvents();
        return future.result();
    }
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that a finish in between is not missed. The queued
    // connection delays quit() until the loop is running; called before exec(), it would have no
    // effect and the wait would never end.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    watcher.setFuture(future);
    // User input is handled as well, so a cancel button works during the wait, but it also means
    // that other slots of this program can run before the call returns.
    loop.exec(QEventLoop::AllEvents);
    return future.result();
}

} // namespace Pakwright

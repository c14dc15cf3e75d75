/*
 * Ties together what the updater knows about an application: its directory, the package and update
 * source lists read from two XML files there, and a small persistent store. Most calls are passed
 * on to the two list objects, which the constructor creates and the destructor deletes. Files that
 * could not be deleted are remembered in the store, and constructing the next Application tries
 * them again. A file-wide pointer tracks the latest instance without owning it.
 */
#include "wexupdaterapplication.h"

#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace WexUpdater {

namespace {

const char filesForDelayedDeletionKey[] = "FilesForDelayedDeletion";

Application *currentInstance = nullptr;

// Keeps only the files that still exist and could not be removed now.
QStringList removeFiles(const QStringList &files)
{
    QStringList kept;
    for (const QString &path : files) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qWarning("Could not delete file %s: %s", qPrintable(path), qPrintable(file.errorString()));
            kept.append(path);
        }
    }
    return kept;
}

} // namespace

ConfigurationInterface::~ConfigurationInterface() = default;

// Opens the settings anew on each call, under the organization and application names set in
// QCoreApplication at that time. A missing key gives an invalid QVariant, which reads as an empty
// list through toStringList().
QVariant ConfigurationInterface::value(const QString &key) const
{
    QSettings settings;
    settings.beginGroup(QLatin1String("WexUpdater"));
    return settings.value(key);
}

void ConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(QLatin1String("WexUpdater"));
    settings.setValue(key, value);
}

class Application::ApplicationPrivate
{
public:
    QString applicationDirectory;
    // Both list objects are raw pointers because ~Application() deletes them itself, at a chosen
    // moment.
    PackagesInfo *packagesInfo = nullptr;
    UpdateSourcesInfo *updateSourcesInfo = nullptr;
    QStringList filesForDelayedDeletion;
    std::unique_ptr<ConfigurationInterface> configurationInterface;
};

Application::Application(ConfigurationInterface *config, QObject *parent)
    : QObject(parent)
    , d(new ApplicationPrivate)
{
    // Has to come before the deletion below, which reads its list from this store.
    d->configurationInterface.reset(config ? config : new ConfigurationInterface);

    const QString key = QLatin1String(filesForDelayedDeletionKey);
    d->filesForDelayedDeletion = removeFiles(d->configurationInterface->value(key).toStringList());
    // Written back at once, so the store lists just the files that are still left.
    d->configurationInterface->setValue(key, d->filesForDelayedDeletion);

    d->packagesInfo = new PackagesInfo(this);
    d->updateSourcesInfo = new UpdateSourcesInfo(this);
    // Needs both list objects, since it hands each of them its file name.
    setApplicationDirectory(QCoreApplication::applicationDirPath());

    // Set last, so instance() does not return this object while it is still being built.
    currentInstance = this;
}

Application::~Application()
{
    // An older instance that is destroyed leaves the pointer to a newer one untouched.
    if (currentInstance == this)
        currentInstance = nullptr;
    // Deleted here, while this object is whole: their destructors write pending changes.
    delete d->packagesInfo;
    delete d->updateSourcesInfo;
}

Application *Application::instance()
{
    return currentInstance;
}

QString Application::applicationDirectory() const
{
    return d->applicationDirectory;
}

// A new directory replaces both XML file names, including any set by hand before; passing the
// stored directory again leaves them alone. For /opt/app the package list becomes
// /opt/app/Packages.xml.
void Application::setApplicationDirectory(const QString &dir)
{
    if (d->applicationDirectory == dir)
        return;
    d->applicationDirectory = QDir(dir).absolutePath();
    setPackagesXMLFileName(QString::fromLatin1("%1/Packages.xml").arg(dir));
    setUpdateSourcesXMLFileName(QString::fromLatin1("%1/UpdateSources.xml").arg(dir));
}

// The package list has the first say; until it is valid, the name of the running program stands
// in. applicationVersion() has no such substitute and returns a null string.
QString Application::applicationName() const
{
    if (d->packagesInfo->isValid())
        return d->packagesInfo->applicationName();
    return QCoreApplication::applicationName();
}

QString Application::applicationVersion() const
{
    if (d->packagesInfo->isValid())
        return d->packagesInfo->applicationVersion();
    return QString();
}

PackagesInfo *Application::packagesInfo() const
{
    return d->packagesInfo;
}

UpdateSourcesInfo *Application::updateSourcesInfo() const
{
    return d->updateSourcesInfo;
}

void Application::setPackagesXMLFileName(const QString &fileName)
{
    d->packagesInfo->setFileName(fileName);
}

QString Application::packagesXMLFileName() const
{
    return d->packagesInfo->fileName();
}

void Application::setUpdateSourcesXMLFileName(const QString &fileName)
{
    d->updateSourcesInfo->setFileName(fileName);
}

QString Application::updateSourcesXMLFileName() const
{
    return d->updateSourcesInfo->fileName();
}

void Application::addUpdateSource(const QString &name, const QString &title,
                                  const QString &description, const QUrl &url, int priority)
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = title;
    info.description = description;
    info.url = url;
    info.priority = priority;
    d->updateSourcesInfo->addUpdateSourceInfo(info);
}

QStringList Application::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

// Only records the files; the constructor of a later Application deletes them. The list is stored
// right away so that it survives an abrupt end of the program. A path added twice does no harm,
// since after a successful removal the second entry counts as gone.
void Application::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
    d->configurationInterface->setValue(QLatin1String(filesForDelayedDeletionKey),
                                        d->filesForDelayedDeletion);
}

void Application::printError(int errorCode, const QString &error)
{
    qDebug() << errorCode << error;
}

} // namespace WexUpdater

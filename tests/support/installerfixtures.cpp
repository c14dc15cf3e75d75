#include "installerfixtures.h"

#include "binaryfixtures.h"
#include "binaryformat.h"
#include "configfixtures.h"
#include "errors.h"
#include "fileio.h"
#include "testsupport.h"
#include "wexupdaterpackagesinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedPointer>
#include <QTemporaryDir>

namespace InstallerFixtures {

namespace {

// Writes the image's collections (the meta resource as "QResources") to file.
QString writeContent(QFile *file, const Image &image, qint64 marker, quint64 cookie)
{
    QMap<QString, QByteArray> files = image.metaFiles;
    files.insert(QLatin1String("installer-config/config.xml"),
                 TestSupport::configXml(image.config));
    QString error;
    const QByteArray meta = TestSupport::compileResources(files, &error);
    if (meta.isEmpty())
        return error;

    QTemporaryDir staging;
    const QString metaPath = staging.filePath(QLatin1String("meta.rcc"));
    if (!TestSupport::writeFile(metaPath, meta))
        return QLatin1String("Cannot write ") + metaPath;
    Pakwright::ResourceCollection collection(QByteArrayLiteral("QResources"));
    collection.appendResource(QSharedPointer<Pakwright::Resource>::create(metaPath,
                                                                          QByteArrayLiteral("meta")));
    Pakwright::ResourceCollectionManager manager;
    manager.insertCollection(collection);
    try {
        Pakwright::BinaryContent::writeBinaryContent(file, image.operations, manager, marker, cookie);
    } catch (const Pakwright::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

QByteArray basicConfig(const QString &targetDir, const QByteArray &more)
{
    return "<Name>Probe</Name><Version>1.0.0</Version><TargetDir>" + targetDir.toUtf8()
            + "</TargetDir>" + more;
}

QString writeInstaller(const QString &path, const Image &image)
{
    if (!TestSupport::copyImage(QLatin1String(PAKWRIGHT_KERROW_PATH), path))
        return QLatin1String("Cannot copy kerrow to ") + path;
    QFile file(path);
    try {
        Pakwright::openForAppend(&file);
    } catch (const Pakwright::Error &e) {
        return e.message();
    }
    return writeContent(&file, image, Pakwright::InstallerMarker, Pakwright::AppendedDataCookie);
}

QString writeMaintenanceTool(const QString &path, const Image &image)
{
    if (!TestSupport::copyImage(QLatin1String(PAKWRIGHT_KERROW_PATH), path))
        return QLatin1String("Cannot copy kerrow to ") + path;
    QFile tool(path);
    const QByteArray stub = BinaryFixtures::maintenanceToolStub();
    if (!tool.open(QIODevice::Append) || tool.write(stub) != stub.size())
        return QLatin1String("Cannot end ") + path + QLatin1String(" with the trailer");
    tool.close();

    const QFileInfo info(path);
    QFile data(info.absolutePath() + QLatin1Char('/') + info.baseName() + QLatin1String(".dat"));
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return data.errorString();
    return writeContent(&data, image, Pakwright::MaintenanceToolMarker,
                        Pakwright::DataFileCookie);
}

QString writeInstalledPackages(const QString &folder, const QList<InstalledPackage> &packages)
{
    QDir().mkpath(folder);
    WexUpdater::PackagesInfo info;
    info.setFileName(QDir(folder).filePath(QLatin1String("components.xml")));
    info.setApplicationName(QLatin1String("Probe"));
    info.setApplicationVersion(QLatin1String("1.0.0"));
    for (const InstalledPackage &package : packages) {
        info.installPackage(package.name, package.version, package.name, QString(), QStringList(),
                            false, false, 0, QString());
    }
    return info.writeToDisk() ? QString() : info.errorString();
}

} // namespace InstallerFixtures

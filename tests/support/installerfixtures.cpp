/*
 * Puts installers, maintenance tools and installed-package lists on disk for tests. The writers
 * share one convention, returning a text that is empty on success, so a failure in an inner step
 * can be passed straight up. A maintenance tool takes two files, and the program is finished
 * before its data file is begun.
 */
#include "installerfixtures.h"

#include "binaryfixtures.h"
#include "wexupdaterpackagesinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace InstallerFixtures {

QByteArray basicConfig(const QString &targetDir, const QByteArray &more)
{
    return "<Name>Probe</Name><Version>1.0.0</Version><TargetDir>" + targetDir.toUtf8()
            + "</TargetDir>" + more;
}

QString writeInstaller(const QString &path, const Image &image)
{
    return Assembler::writeInstaller(QLatin1String(PAKWRIGHT_KERROW_PATH), path, image);
}

QString writeMaintenanceTool(const QString &path, const Image &image)
{
    const QString failure = Assembler::copyKerrow(QLatin1String(PAKWRIGHT_KERROW_PATH), path);
    if (!failure.isEmpty())
        return failure;
    QFile tool(path);
    const QByteArray stub = BinaryFixtures::maintenanceToolStub();
    // Append keeps the copied program and puts the trailer at its very end; a short write counts
    // as a failure.
    if (!tool.open(QIODevice::Append) || tool.write(stub) != stub.size())
        return QLatin1String("Cannot end ") + path + QLatin1String(" with the trailer");
    tool.close();

    const QFileInfo info(path);
    // baseName() stops at the first dot, so /tmp/tool.v2.exe gets /tmp/tool.dat as its data file.
    QFile data(info.absolutePath() + QLatin1Char('/') + info.baseName() + QLatin1String(".dat"));
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return data.errorString();
    return Assembler::writeData(&data, image, Pakwright::MaintenanceToolMarker,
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
        // The name is passed a second time as the third argument; the arguments after it stay
        // empty, false or zero.
        info.installPackage(package.name, package.version, package.name, QString(), QStringList(),
                            false, false, 0, QString());
    }
    return info.writeToDisk() ? QString() : info.errorString();
}

} // namespace InstallerFixtures

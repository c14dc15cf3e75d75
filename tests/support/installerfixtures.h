#ifndef PAKWRIGHT_INSTALLERFIXTURES_H
#define PAKWRIGHT_INSTALLERFIXTURES_H

#include "assembler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Installers and maintenance tools made from copies of the built kerrow.
namespace InstallerFixtures {

using Image = Assembler::Image;

// The config.xml children of a small installer: Name, Version and the given TargetDir.
QByteArray basicConfig(const QString &targetDir, const QByteArray &more = QByteArray());

// A kerrow copy at path with the image appended as an installer's data. Returns an empty
// text on success, else what failed.
QString writeInstaller(const QString &path, const Image &image);

// A kerrow copy at path ending in the maintenance-tool trailer, with the image in
// <baseName>.dat beside it. Returns an empty text on success, else what failed.
QString writeMaintenanceTool(const QString &path, const Image &image);

struct InstalledPackage
{
    QString name;
    QString version;
};

// Writes folder/components.xml listing the packages as installed. Returns an empty text on
// success, else what failed.
QString writeInstalledPackages(const QString &folder, const QList<InstalledPackage> &packages);

} // namespace InstallerFixtures

#endif // PAKWRIGHT_INSTALLERFIXTURES_H

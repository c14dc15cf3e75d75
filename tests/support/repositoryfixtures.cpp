#include "repositoryfixtures.h"

#include "archivefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>

namespace RepositoryFixtures {

QByteArray updatesXml(const QList<Package> &packages, const QByteArray &rootChildren)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Updates>\n" + rootChildren + '\n';
    for (const Package &package : packages) {
        xml += "  <PackageUpdate><Name>" + package.name.toUtf8() + "</Name>";
        if (!package.version.isNull())
            xml += "<Version>" + package.version.toUtf8() + "</Version>";
        xml += package.more + "</PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

QString writeRepository(const QString &folder, const QList<Package> &packages,
                        const QByteArray &rootChildren)
{
    const QString updates = folder + QLatin1String("/Updates.xml");
    if (!TestSupport::writeFile(updates, updatesXml(packages, rootChildren)))
        return QLatin1String("Cannot write ") + updates;

    QTemporaryDir stage;
    for (const Package &package : packages) {
        if (!TestSupport::writeFile(stage.filePath(package.name + QLatin1String("/package.txt")),
                                    package.name.toUtf8())) {
            return QLatin1String("Cannot stage ") + package.name;
        }
        for (auto it = package.metaFiles.cbegin(); it != package.metaFiles.cend(); ++it) {
            if (!TestSupport::writeFile(stage.filePath(package.name + QLatin1Char('/') + it.key()),
                                        it.value())) {
                return QLatin1String("Cannot stage ") + it.key();
            }
        }
        const QString archive = QDir(folder).absoluteFilePath(package.name + QLatin1Char('/')
                + package.version + QLatin1String("meta.7z"));
        if (!QDir().mkpath(QFileInfo(archive).absolutePath()))
            return QLatin1String("Cannot create the folder of ") + archive;
        const QString failure = ArchiveFixtures::create7z(archive, { package.name }, stage.path(),
                { QLatin1String("-mtm=off") });
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

} // namespace RepositoryFixtures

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

Package package(const QString &description, const QMap<QString, QByteArray> &metaFiles)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    QByteArray more = "<ReleaseDate>" + parts.value(2).toUtf8() + "</ReleaseDate>";
    for (const QString &pair : parts.mid(3)) {
        const QByteArray key = pair.section(QLatin1Char('='), 0, 0).toUtf8();
        more += '<' + key + '>' + pair.section(QLatin1Char('='), 1).toUtf8() + "</" + key + '>';
    }
    return { parts.value(0), parts.value(1), more, metaFiles };
}

QList<Package> packages(const QStringList &descriptions)
{
    QList<Package> result;
    for (const QString &description : descriptions)
        result.append(package(description));
    return result;
}

QByteArray repositoryElement(const QString &url, const QByteArray &more)
{
    return "<Repository><Url>" + url.toUtf8() + "</Url>" + more + "</Repository>";
}

QByteArray repositoriesConfig(const QStringList &urls)
{
    QByteArray repositories;
    for (const QString &url : urls)
        repositories += repositoryElement(url);
    return "<RemoteRepositories>" + repositories + "</RemoteRepositories>";
}

} // namespace RepositoryFixtures

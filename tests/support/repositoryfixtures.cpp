/*
 * Turns short text descriptions into package data and writes it out as a repository through the
 * assembler. A description is first parsed into a package, the write adds a marker file to it, and
 * the resulting URL can go into the config text built at the end.
 */
#include "repositoryfixtures.h"

#include <QDebug>
#include <QUrl>

namespace RepositoryFixtures {

QString writeRepository(const QString &folder, const QList<Package> &packages,
                        const QByteArray &rootChildren)
{
    // The marker goes into a copy, so the caller's list stays as it was; a package.txt it already
    // holds is replaced.
    QList<Package> marked = packages;
    for (Package &package : marked)
        package.metaFiles.insert(QLatin1String("package.txt"), package.name.toUtf8());
    return Assembler::writeRepository(folder, marked, rootChildren);
}

Package package(const QString &description, const QMap<QString, QByteArray> &metaFiles)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    QByteArray more = "<ReleaseDate>" + parts.value(2).toUtf8() + "</ReleaseDate>";
    for (const QString &pair : parts.mid(3)) {
        const QByteArray key = pair.section(QLatin1Char('='), 0, 0).toUtf8();
        // Only the first equals sign splits: A=b=c gives element A the text b=c. Text is inserted
        // unescaped, so it must already be valid XML.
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

QString writeLocalRepository(const QString &folder, const QList<Package> &packages,
                             const QByteArray &rootChildren)
{
    // Unqualified, the call would also find Assembler::writeRepository through the Package
    // argument.
    const QString failure = RepositoryFixtures::writeRepository(folder, packages, rootChildren);
    if (!failure.isEmpty()) {
        qWarning().noquote() << failure;
        return QString();
    }
    return QUrl::fromLocalFile(folder).toString();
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

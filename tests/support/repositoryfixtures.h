#ifndef PAKWRIGHT_REPOSITORYFIXTURES_H
#define PAKWRIGHT_REPOSITORYFIXTURES_H

#include "assembler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Repositories as the metadata job reads them: an Updates.xml and one meta archive per package.
namespace RepositoryFixtures {

using Package = Assembler::Package;

using Assembler::updatesXml;

// Writes folder/Updates.xml and every package's meta archive folder/<name>/<version>meta.7z
// holding <name>/package.txt (the name) and its further meta files, and its archives. Returns
// an empty text on success, else what failed.
QString writeRepository(const QString &folder, const QList<Package> &packages,
                        const QByteArray &rootChildren = QByteArray());

// Root children of an Updates.xml that the update finder takes as meant for any product.
constexpr char ForAnyApplication[] = "<ApplicationName>{AnyApplication}</ApplicationName>"
                                     "<ApplicationVersion>1.0.0</ApplicationVersion>";

// A package from "name version releaseDate Key=value ...": each pair becomes an element of
// its PackageUpdate.
Package package(const QString &description, const QMap<QString, QByteArray> &metaFiles = {});
QList<Package> packages(const QStringList &descriptions);

// Writes the repository into folder as writeRepository does and returns its file:// URL, or
// an empty text after logging what failed.
QString writeLocalRepository(const QString &folder, const QList<Package> &packages,
                             const QByteArray &rootChildren);

// A Repository element of config.xml, and RemoteRepositories children naming these URLs.
QByteArray repositoryElement(const QString &url, const QByteArray &more = QByteArray());
QByteArray repositoriesConfig(const QStringList &urls);

} // namespace RepositoryFixtures

#endif // PAKWRIGHT_REPOSITORYFIXTURES_H

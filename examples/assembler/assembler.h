#ifndef PAKWRIGHT_ASSEMBLER_H
#define PAKWRIGHT_ASSEMBLER_H

#include "binarycontent.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

// Installers, maintenance tools and repositories made from copies of a built kerrow. Every
// function returns an empty text on success, else what failed.
namespace Assembler {

struct Package
{
    QString name;
    // A null version writes no Version element.
    QString version;
    // Further children of the package's PackageUpdate element.
    QByteArray more;
    // Files of its meta folder, by path inside it.
    QMap<QString, QByteArray> metaFiles;
    // Archive name ("data.7z") -> folder whose entries the archive holds at its top, or a
    // ready 7z file carried as it is.
    QMap<QString, QString> archives;
};

// An Updates.xml listing the packages after the given children of its root. With
// listArchives, a package that has archives names them in DownloadableArchives.
QByteArray updatesXml(const QList<Package> &packages, const QByteArray &rootChildren = QByteArray(),
                      bool listArchives = false);

// Packs the entries of folder into the 7z archive at path.
QString createArchive(const QString &path, const QString &folder);

// Writes folder/Updates.xml, every package's meta archive folder/<name>/<version>meta.7z
// holding <name>/<meta files>, and its archives folder/<name>/<version><archive> each with a
// <archive>.sha1 beside it.
QString writeRepository(const QString &folder, const QList<Package> &packages,
                        const QByteArray &rootChildren = QByteArray());

// Binary resource data (as the rcc tool makes it) holding the files by path; empty with the
// reason in errorString when it cannot be made.
QByteArray compileResources(const QMap<QString, QByteArray> &files, QString *errorString);

// A config.xml with the given children of its root element.
QByteArray configXml(const QByteArray &children);

struct Image
{
    // Children of config.xml's root element; it needs at least Name and Version. A meta file
    // "installer-config/config.xml" takes its place.
    QByteArray config;
    // Further files of the meta resource, by path below ":/metadata" (a control script, pictures,
    // "config/config-internal.ini").
    QMap<QString, QByteArray> metaFiles;
    // The stored operations.
    QList<Pakwright::OperationBlob> operations;
    // Packages carried inside: Updates.xml and their meta folders in the meta resource, their
    // archives in one collection per package.
    QList<Package> packages;
    // Children of the carried Updates.xml's root before the packages.
    QByteArray updatesRoot;
    // Written into the executable's creation-time field when valid.
    QDateTime created;
};

// A copy of kerrow at path with the image appended as an installer's data.
QString writeInstaller(const QString &kerrow, const QString &path, const Image &image);

// Writes the image's collections (the meta resource as "QResources", then one per carried
// package) and operations to file, ending in the given marker and cookie.
QString writeData(QFile *file, const Image &image, qint64 marker, quint64 cookie);

// Copies kerrow to path as an executable.
QString copyKerrow(const QString &kerrow, const QString &path);

} // namespace Assembler

#endif // PAKWRIGHT_ASSEMBLER_H

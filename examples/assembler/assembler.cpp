/*
 * Turns package and image descriptions held in memory into files. writeInstaller copies the
 * executable, stamps the creation time into the copy, opens it for appending and passes it to
 * writeData, which has rcc compile the meta files, packs the archives that are not ready yet and
 * writes everything as resource collections. writeRepository lays packages out as a folder tree
 * instead and writes the list of them last. Exceptions from the archive and binary-content code
 * are caught here and become failure texts. Intermediate files sit in temporary folders that go
 * away when the function returns.
 */
#include "assembler.h"

#include "binaryformat.h"
#include "errors.h"
#include "fileio.h"
#include "lib7z_facade.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSharedPointer>
#include <QTemporaryDir>

namespace Assembler {

namespace {

// Field of the executable the installer's creation time goes into, as main.cpp declares it.
const QByteArray CreationTimeMarker = QByteArrayLiteral("pakwright:creation-time:unset");
// The marker takes 29 characters and its terminating zero one more, so it fits into this size,
// which is also the number of bytes setCreationTime overwrites.
const int CreationTimeFieldSize = 32;

// Creates missing parent folders and replaces an existing file. The flush is part of the check
// because QFile buffers: a full disk may show only when the buffer is written out.
QString writeFile(const QString &path, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QLatin1String("Cannot create the folder of ") + path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()
            || !file.flush()) {
        return QLatin1String("Cannot write ") + path + QLatin1String(": ") + file.errorString();
    }
    return QString();
}

// The keys may contain subfolders, which writeFile creates. An empty map writes nothing and does
// not create folder either, which writeRepository has to allow for. On a failure the files already
// written stay.
QString writeFiles(const QString &folder, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString failure = writeFile(folder + QLatin1Char('/') + it.key(), it.value());
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

// Overwrites the field in place, so the file keeps its length and nothing behind the field moves.
// The marker is gone afterwards, hence this needs a fresh copy of the executable.
QString setCreationTime(const QString &path, const QDateTime &created)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return QLatin1String("Cannot open ") + path + QLatin1String(": ") + file.errorString();
    const QByteArray image = file.readAll();
    // The terminating zero is part of the search, so a longer text that merely begins with the
    // marker does not match.
    const qint64 at = image.indexOf(CreationTimeMarker + '\0');
    if (at < 0)
        return path + QLatin1String(" has no creation-time field");
    // A date such as "2026-12-01 - 10:20:30" has 21 characters, so 11 zero bytes fill the field up
    // to 32. They end the text and wipe the rest of the marker.
    QByteArray field = created.toString(QLatin1String("yyyy-MM-dd - HH:mm:ss")).toLatin1();
    field.append(QByteArray(CreationTimeFieldSize - field.size(), '\0'));
    if (!file.seek(at) || file.write(field) != field.size() || !file.flush())
        return QLatin1String("Cannot write ") + path + QLatin1String(": ") + file.errorString();
    return QString();
}

// Writes the archive of a package at path: a ready archive file is copied, a folder packed.
QString placeArchive(const QString &path, const QString &source)
{
    if (!QFileInfo(source).isFile())
        return createArchive(path, source);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QLatin1String("Cannot create the folder of ") + path;
    // QFile::copy refuses to overwrite, so an older archive has to go first. If the removal fails,
    // the copy fails too and reports it.
    QFile::remove(path);
    if (!QFile::copy(source, path))
        return QLatin1String("Cannot copy ") + source + QLatin1String(" to ") + path;
    return QString();
}

// The size of the files an archive's source holds once extracted.
qint64 uncompressedSize(const QString &source)
{
    qint64 size = 0;
    if (QFileInfo(source).isFile()) {
        QFile archive(source);
        // An archive that cannot be read counts as 0 instead of failing, here and in the handler
        // below.
        if (!archive.open(QIODevice::ReadOnly))
            return 0;
        try {
            for (const Lib7z::File &entry : Lib7z::listArchive(&archive))
                size += qint64(entry.uncompressedSize);
        } catch (const Lib7z::SevenZipException &) {
            return 0;
        }
        return size;
    }
    QDirIterator files(source, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        // A link would report the size of its target. With files of 100 and 50 bytes and a link to
        // the first, the sum is 150 and not 250.
        if (!files.fileInfo().isSymLink())
            size += files.fileInfo().size();
    }
    return size;
}

} // namespace

// All texts go in unescaped. rootChildren and each package's more must be well-formed XML
// fragments, and names and versions must be free of markup characters.
QByteArray updatesXml(const QList<Package> &packages, const QByteArray &rootChildren,
                      bool listArchives)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Updates>\n" + rootChildren + '\n';
    for (const Package &package : packages) {
        xml += "  <PackageUpdate><Name>" + package.name.toUtf8() + "</Name>";
        // Only a null version is left out; an empty one that is not null still writes an empty
        // element.
        if (!package.version.isNull())
            xml += "<Version>" + package.version.toUtf8() + "</Version>";
        if (listArchives && !package.archives.isEmpty()) {
            // QMap returns its keys sorted, so archives data.7z and a.7z are listed as
            // "a.7z,data.7z".
            xml += "<DownloadableArchives>"
                    + package.archives.keys().join(QLatin1Char(',')).toUtf8()
                    + "</DownloadableArchives>";
        }
        xml += package.more + "</PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// Passes the entries of folder, not folder itself, so that they end up at the top of the archive.
// writeRepository relies on this to get a folder named after the package there. Sorting by name
// keeps the order stable.
QString createArchive(const QString &path, const QString &folder)
{
    QStringList sources;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries)
        sources.append(entry.absoluteFilePath());
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QLatin1String("Cannot create the folder of ") + path;
    QFile archive(path);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QLatin1String("Cannot write ") + path + QLatin1String(": ") + archive.errorString();
    try {
        Lib7z::createArchive(&archive, sources);
    } catch (const Lib7z::SevenZipException &e) {
        return e.message();
    }
    return QString();
}

QString writeRepository(const QString &folder, const QList<Package> &packages,
                        const QByteArray &rootChildren)
{
    // Works on a copy because every package with archives gets an UpdateFile element added to its
    // more, which must not show up in the caller's list.
    QList<Package> listed = packages;
    QString failure;
    for (Package &package : listed) {
        // Catches a failure of the package before this one. A failure of the last package leaves
        // the loop normally and is handled by the check ahead of Updates.xml.
        if (!failure.isEmpty())
            return failure;
        // For folder /r, package org.a and version 1.0.0 this is "/r/org.a/1.0.0". Appending gives
        // /r/org.a/1.0.0meta.7z and /r/org.a/1.0.0data.7z.
        const QString prefix = QDir(folder).absoluteFilePath(package.name) + QLatin1Char('/')
                + package.version;
        QTemporaryDir stage;
        failure = writeFiles(stage.filePath(package.name), package.metaFiles);
        // With no meta files writeFiles has created nothing, so the package's folder is made here
        // and the meta archive still holds it.
        if (failure.isEmpty() && !QDir().mkpath(stage.filePath(package.name)))
            failure = QLatin1String("Cannot stage ") + package.name;
        if (failure.isEmpty())
            failure = createArchive(prefix + QLatin1String("meta.7z"), stage.path());
        qint64 compressed = 0;
        qint64 uncompressed = 0;
        for (auto it = package.archives.cbegin(); failure.isEmpty() && it != package.archives.cend();
                ++it) {
            const QString archive = prefix + it.key();
            failure = placeArchive(archive, it.value());
            QFile packed(archive);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            // The hash is taken from the archive as it lies in the repository, after packing or
            // copying, so it matches the bytes that get downloaded.
            if (failure.isEmpty() && (!packed.open(QIODevice::ReadOnly) || !hash.addData(&packed)))
                failure = QLatin1String("Cannot read ") + archive;
            if (failure.isEmpty())
                failure = writeFile(archive + QLatin1String(".sha1"), hash.result().toHex());
            // The sizes add up over all archives of the package: two archives of 300 and 200 bytes
            // give a CompressedSize of 500. After a failure the sums do not matter, since no
            // Updates.xml is written then.
            compressed += packed.size();
            uncompressed += uncompressedSize(it.value());
        }
        if (!package.archives.isEmpty()) {
            package.more += "<UpdateFile CompressedSize=\"" + QByteArray::number(compressed)
                    + "\" UncompressedSize=\"" + QByteArray::number(uncompressed) + "\"/>";
        }
    }
    // Updates.xml comes last, so it never lists an archive that this call failed to write.
    if (failure.isEmpty()) {
        failure = writeFile(folder + QLatin1String("/Updates.xml"),
                            updatesXml(listed, rootChildren, true));
    }
    return failure;
}

// The files are laid out in a temporary folder under their own relative paths, and a generated
// meta.qrc there lists the same paths. That is why rcc runs with this folder as its working
// directory and each file keeps its path in the resource.
QByteArray compileResources(const QMap<QString, QByteArray> &files, QString *errorString)
{
    QTemporaryDir dir;
    QByteArray qrc = "<RCC><qresource prefix=\"/\">";
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        qrc += "<file>" + it.key().toUtf8() + "</file>";
    qrc += "</qresource></RCC>";
    QString failure = writeFiles(dir.path(), files);
    if (failure.isEmpty())
        failure = writeFile(dir.filePath(QLatin1String("meta.qrc")), qrc);
    if (!failure.isEmpty()) {
        *errorString = failure;
        return QByteArray();
    }

    QProcess rcc;
    rcc.setWorkingDirectory(dir.path());
    rcc.start(QLatin1String(PAKWRIGHT_RCC_PATH),
              { QLatin1String("-binary"), QLatin1String("meta.qrc"), QLatin1String("-o"),
                QLatin1String("meta.rcc") });
    // This also covers an rcc that cannot be started. The exit status is tested before the exit
    // code, which means something only after a normal exit.
    if (!rcc.waitForFinished(30000) || rcc.exitStatus() != QProcess::NormalExit
            || rcc.exitCode() != 0) {
        *errorString = QLatin1String("rcc failed: ") + rcc.errorString()
                + QString::fromLocal8Bit(rcc.readAllStandardError());
        return QByteArray();
    }
    QFile result(dir.filePath(QLatin1String("meta.rcc")));
    if (!result.open(QIODevice::ReadOnly)) {
        *errorString = QLatin1String("Cannot read ") + result.fileName();
        return QByteArray();
    }
    // The bytes are in memory before the temporary folder is deleted on return.
    return result.readAll();
}

QByteArray configXml(const QByteArray &children)
{
    return "<?xml version=\"1.0\"?>\n<Installer>\n" + children + "\n</Installer>\n";
}

QString writeData(QFile *file, const Image &image, qint64 marker, quint64 cookie)
{
    QMap<QString, QByteArray> files = image.metaFiles;
    const QString config = QLatin1String("installer-config/config.xml");
    // An image from installerImage brings its own config.xml under this path, and image.config is
    // then not used.
    if (!files.contains(config))
        files.insert(config, configXml(image.config));
    // listArchives stays at false here, so the carried Updates.xml has no DownloadableArchives
    // element, unlike the one in a repository.
    if (!image.packages.isEmpty())
        files.insert(QLatin1String("Updates.xml"), updatesXml(image.packages, image.updatesRoot));
    // insert replaces, so a package's meta file wins over an image file with the same path.
    for (const Package &package : image.packages) {
        for (auto it = package.metaFiles.cbegin(); it != package.metaFiles.cend(); ++it)
            files.insert(package.name + QLatin1Char('/') + it.key(), it.value());
    }
    QString failure;
    const QByteArray meta = compileResources(files, &failure);
    // Empty data is how compileResources reports a failure; the reason is then in failure.
    if (meta.isEmpty())
        return failure;

    // The resources read their data from files until the content is written.
    QTemporaryDir staging;
    const QString metaPath = staging.filePath(QLatin1String("meta.rcc"));
    failure = writeFile(metaPath, meta);
    if (!failure.isEmpty())
        return failure;
    Pakwright::ResourceCollection metaCollection(QByteArrayLiteral("QResources"));
    metaCollection.appendResource(
            QSharedPointer<Pakwright::Resource>::create(metaPath, QByteArrayLiteral("meta")));
    Pakwright::ResourceCollectionManager manager;
    manager.insertCollection(metaCollection);
    for (const Package &package : image.packages) {
        Pakwright::ResourceCollection collection(package.name.toUtf8());
        for (auto it = package.archives.cbegin(); it != package.archives.cend(); ++it) {
            // The same name the archive has in a repository, such as "1.0.0data.7z"; the
            // collection's name stands in for the package folder.
            const QString name = package.version + it.key();
            QString archive = it.value();
            if (!QFileInfo(archive).isFile()) {
                // The package name is part of the staging path because two packages of the same
                // version would otherwise both write 1.0.0data.7z.
                archive = staging.filePath(package.name + QLatin1Char('/') + name);
                failure = createArchive(archive, it.value());
                if (!failure.isEmpty())
                    return failure;
            }
            collection.appendResource(
                    QSharedPointer<Pakwright::Resource>::create(archive, name.toUtf8()));
        }
        manager.insertCollection(collection);
    }
    try {
        Pakwright::BinaryContent::writeBinaryContent(file, image.operations, manager, marker,
                                                     cookie);
    } catch (const Pakwright::Error &e) {
        return e.message();
    }
    return QString();
}

// The result of mkpath is not checked, as the copy fails and reports it when the folder is
// missing.
QString copyKerrow(const QString &kerrow, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(kerrow, path))
        return QLatin1String("Cannot copy ") + kerrow + QLatin1String(" to ") + path;
    // QFile::copy takes over the permissions of the source, which may be read-only. The owner
    // needs write access because writeInstaller opens the copy twice more for writing.
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!QFile::setPermissions(path, executable))
        return QLatin1String("Cannot make ") + path + QLatin1String(" executable");
    return QString();
}

// The time has to be stamped before anything is appended: setCreationTime reads the whole file and
// takes the first marker it finds. Without a valid date the field keeps its marker. A failure can
// leave an unfinished file at path.
QString writeInstaller(const QString &kerrow, const QString &path, const Image &image)
{
    QString failure = copyKerrow(kerrow, path);
    if (failure.isEmpty() && image.created.isValid())
        failure = setCreationTime(path, image.created);
    if (!failure.isEmpty())
        return failure;
    QFile file(path);
    try {
        Pakwright::openForAppend(&file);
    } catch (const Pakwright::Error &e) {
        return e.message();
    }
    return writeData(&file, image, Pakwright::InstallerMarker, Pakwright::AppendedDataCookie);
}

} // namespace Assembler

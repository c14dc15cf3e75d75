/*
 * Loads a product folder into a Product and turns that into the Image an installer is written
 * from. readProduct collects the configuration files and lets readPackage handle each package
 * folder. setDefaultRepository may then change config.xml, but only in the Product, so it has to
 * run before installerImage copies the files. Nothing in the product folder is modified.
 */
#include "productfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace Assembler {

namespace {

const QLatin1String ConfigFile("config.xml");

// The keys are paths relative to folder, so config/scripts/a.qs read from config becomes
// "scripts/a.qs". A folder that does not exist yields no files and no failure.
QString readFiles(const QString &folder, const QStringList &skipped, QMap<QString, QByteArray> *files)
{
    const QDir root(QFileInfo(folder).absoluteFilePath());
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        // Compares the whole relative path: "package.xml" at the top is skipped, while
        // "sub/package.xml" is kept.
        if (skipped.contains(relative))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QLatin1String("Cannot read ") + path + QLatin1String(": ") + file.errorString();
        files->insert(relative, file.readAll());
    }
    return QString();
}

QString readPackage(const QString &folder, Package *package)
{
    const QString description = folder + QLatin1String("/meta/package.xml");
    QFile file(description);
    QDomDocument document;
    QString parseError;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, &parseError))
        return QLatin1String("Cannot read ") + description + QLatin1String(": ") + parseError;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("Package"))
        return description + QLatin1String(" has no root element Package");

    package->name = QFileInfo(folder).fileName();
    // Version is taken out because updatesXml writes that element itself; the other children are
    // carried over as XML. From a DisplayName and a Version of 1.2.0, version becomes "1.2.0" and
    // more holds just the DisplayName element. If Version occurs twice, the last one counts.
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("Version")) {
            package->version = child.text();
            continue;
        }
        QByteArray element;
        QTextStream stream(&element);
        // An indent of -1 adds no whitespace, so the element stays as compact as it was read.
        child.save(stream, -1);
        // The stream buffers its output, so element may be incomplete until this flush.
        stream.flush();
        package->more += element;
    }
    if (package->version.isEmpty())
        return description + QLatin1String(" names no Version");

    // package.xml is left out because its content has already gone into version and more.
    const QString failure = readFiles(folder + QLatin1String("/meta"),
                                      { QLatin1String("package.xml") }, &package->metaFiles);
    if (!failure.isEmpty())
        return failure;
    const QString data = folder + QLatin1String("/data");
    // The data folder is optional. Only its path is stored and the files are read when an archive
    // is packed, so the folder must still exist then.
    if (QFileInfo(data).isDir())
        package->archives.insert(QLatin1String("data.7z"), data);
    return QString();
}

} // namespace

QString readProduct(const QString &folder, Product *product)
{
    const QString config = folder + QLatin1String("/config");
    if (!QFileInfo(config + QLatin1Char('/') + ConfigFile).isFile())
        return QLatin1String("No config/config.xml in ") + folder;
    QString failure = readFiles(config, QStringList(), &product->configFiles);
    product->updatesRoot = "<ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>true</Checksum>";
    // Every direct subfolder is taken as a package, in order of name, and loose files are ignored.
    // A missing packages folder gives a product without packages.
    const QFileInfoList packages = QDir(folder + QLatin1String("/packages"))
            .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : packages) {
        if (!failure.isEmpty())
            break;
        Package package;
        failure = readPackage(info.absoluteFilePath(), &package);
        // A package that failed to load is appended as well, so the product may be used only when
        // the returned text is empty.
        product->packages.append(package);
    }
    return failure;
}

QString setDefaultRepository(Product *product, const QString &url)
{
    QDomDocument document;
    QString parseError;
    if (!document.setContent(product->configFiles.value(ConfigFile), &parseError))
        return QLatin1String("Cannot read config.xml: ") + parseError;
    // Looks only at the first Repository. Asking a null element for a child gives another null
    // element, so one check at the end covers a missing link anywhere in the chain.
    QDomElement address = document.documentElement()
            .firstChildElement(QLatin1String("RemoteRepositories"))
            .firstChildElement(QLatin1String("Repository"))
            .firstChildElement(QLatin1String("Url"));
    if (address.isNull())
        return QLatin1String("config.xml names no remote repository");
    // Url may hold several nodes, such as a text and a comment, and all have to go before the new
    // address is set.
    while (address.hasChildNodes())
        address.removeChild(address.firstChild());
    // A text node is escaped when the document is saved, so an "&" in url is written as "&amp;".
    address.appendChild(document.createTextNode(url));
    product->configFiles.insert(ConfigFile, document.toByteArray());
    return QString();
}

Image installerImage(const Product &product, bool offline)
{
    Image image;
    // The prefix turns config.xml into the very path writeData looks for, which keeps it from
    // generating a config.xml of its own.
    for (auto it = product.configFiles.cbegin(); it != product.configFiles.cend(); ++it)
        image.metaFiles.insert(QLatin1String("installer-config/") + it.key(), it.value());
    // Without offline the image has no packages, and writeData then leaves out Updates.xml too.
    if (offline) {
        image.packages = product.packages;
        image.updatesRoot = product.updatesRoot;
        image.metaFiles.insert(QLatin1String("config/config-internal.ini"),
                               QByteArrayLiteral("[General]\nofflineOnly=true\n"));
    }
    // A valid date makes writeInstaller stamp the copy, so two installers made from the same
    // product at different times differ.
    image.created = QDateTime::currentDateTime();
    return image;
}

} // namespace Assembler

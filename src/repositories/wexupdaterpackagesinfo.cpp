/*
 * Keeps the list of installed packages in memory and mirrors it to an XML file. setFileName() and
 * refresh() replace the whole state with what the file holds; the package methods change only the
 * list and set a modified flag, and writeToDisk(), which the destructor calls too, rewrites the
 * complete file when that flag is set. Reading and writing keep separate error texts, so a failed
 * write does not change what isValid() says about the last read. The reset signal tells listeners
 * that the list was replaced or cleared as a whole.
 */
#include "wexupdaterpackagesinfo.h"

#include "fileutils.h"
#include "utils.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace WexUpdater {

class PackagesInfo::PackagesInfoData
{
public:
    QString errorMessage;
    QString writeErrorMessage;
    // Stays at NotRead until a file has been read, and goes back to it when the named file does
    // not exist.
    int error = NotRead;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    // Set by changes to the package list and cleared by refresh() and by a successful write.
    // Without it writeToDisk() does nothing.
    bool modified = false;
    QList<PackageInfo> packageInfoList;

    void setInvalidContentError(const QString &detail)
    {
        error = BadContent;
        errorMessage = PackagesInfo::tr("%1 contains invalid content: %2").arg(fileName, detail);
    }
};

namespace {

// Builds a package from its child elements, in whatever order they come. Unknown tags are skipped,
// a repeated tag overwrites the earlier value, and a missing one leaves the member as PackageInfo
// sets it up.
PackageInfo readPackage(const QDomElement &package)
{
    PackageInfo info;
    for (QDomElement element = package.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        const QString text = element.text();
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Pixmap")) {
            info.pixmap = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            // Empty when the attribute is absent, which appendPackage() takes as the sign not to
            // write it.
            info.inheritVersionFrom = element.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            // Text that is no ISO date, the empty text included, gives an invalid date rather than
            // an error.
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            // Text that is not a number gives 0.
            info.size = text.toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            // Empty parts are dropped, so the empty element written for a package without
            // dependencies reads back as an empty list.
            info.dependencies = text.split(Pakwright::commaRegExp(), Qt::SkipEmptyParts);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            // Only the word true counts, in upper or lower case: "TRUE" switches it on, "1" or
            // "yes" does not.
            info.forcedInstallation = text.toLower() == QLatin1String("true");
        } else if (tag == QLatin1String("Virtual")) {
            info.isVirtual = text.toLower() == QLatin1String("true");
        }
    }
    return info;
}

void appendTextElement(QDomElement &parent, const QString &name, const QString &text)
{
    // QDom objects are handles to shared data, so this copy creates nodes in the very document
    // that the parent belongs to.
    QDomDocument document = parent.ownerDocument();
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

// The counterpart of readPackage(): a tag name changed here has to change there too, or the value
// is lost on the next read.
void appendPackage(QDomElement &root, const PackageInfo &info)
{
    QDomElement package = root.ownerDocument().createElement(QLatin1String("Package"));
    appendTextElement(package, QLatin1String("Name"), info.name);
    appendTextElement(package, QLatin1String("Pixmap"), info.pixmap);
    appendTextElement(package, QLatin1String("Title"), info.title);
    appendTextElement(package, QLatin1String("Description"), info.description);
    appendTextElement(package, QLatin1String("Version"), info.version);
    // Relies on Version being the element added last, so no other element may be put between that
    // line and this one.
    if (!info.inheritVersionFrom.isEmpty())
        package.lastChildElement().setAttribute(QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
    // An invalid date becomes empty text, which reads back as an invalid date. That is the usual
    // case for a package that was installed but not updated.
    appendTextElement(package, QLatin1String("LastUpdateDate"), info.lastUpdateDate.toString(Qt::ISODate));
    appendTextElement(package, QLatin1String("InstallDate"), info.installDate.toString(Qt::ISODate));
    appendTextElement(package, QLatin1String("Size"), QString::number(info.size));
    appendTextElement(package, QLatin1String("Dependencies"), info.dependencies.join(QLatin1Char(',')));
    // The two flags are written only when set; their absence stands for false.
    if (info.forcedInstallation)
        appendTextElement(package, QLatin1String("ForcedInstallation"), QLatin1String("true"));
    if (info.isVirtual)
        appendTextElement(package, QLatin1String("Virtual"), QLatin1String("true"));
    root.appendChild(package);
}

} // namespace

PackagesInfo::PackagesInfo(QObject *parent)
    : QObject(parent)
    , d(new PackagesInfoData)
{
}

// Last chance to save pending changes. A failure here shows up only as a warning, because the
// error text goes away with the object.
PackagesInfo::~PackagesInfo()
{
    writeToDisk();
}

QString PackagesInfo::fileName() const
{
    return d->fileName;
}

// Setting the same name again does not read the file again. Changes not yet written are dropped by
// refresh(), so call writeToDisk() before switching to another file.
void PackagesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

// Reads the file from scratch. The old contents go first, so after a failure the list is empty
// rather than stale, and error() tells which step failed.
void PackagesInfo::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoList.clear();
    d->modified = false;
    // Emits the signal on every way out, the early returns included, and only after the error code
    // and text have been set.
    const auto emitReset = qScopeGuard([this] { emit reset(); });

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = NotRead;
        d->errorMessage = tr("The file %1 does not exist.").arg(d->fileName);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = OpenFailed;
        d->errorMessage = tr("Could not open %1.").arg(d->fileName);
        return;
    }

    QDomDocument document;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &parseError, &line, &column)) {
        d->error = MalformedXml;
        d->errorMessage = tr("Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(line), QString::number(column), parseError);
        return;
    }

    const QDomElement root = document.documentElement();
    // Well-formed XML with another root is reported as bad content, not as a parse error.
    if (root.tagName() != QLatin1String("Packages")) {
        d->setInvalidContentError(tr("Root element %1 unexpected, should be 'Packages'.").arg(root.tagName()));
        return;
    }

    // Unknown elements under the root are skipped, and so is a Package element with nothing in it.
    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = element.text();
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = element.text();
        else if (tag == QLatin1String("Package") && element.hasChildNodes())
            d->packageInfoList.append(readPackage(element));
    }

    d->error = ReadOk;
    d->errorMessage.clear();
}

// False means either a failure or that there was nothing to write; writeErrorString() is empty in
// the second case.
bool PackagesInfo::writeToDisk()
{
    d->writeErrorMessage.clear();
    if (!d->modified)
        return false;
    // An empty list does not create a file that was not there, but it does overwrite an existing
    // one, so that removing the last package reaches the disk.
    if (d->packageInfoList.isEmpty() && !QFileInfo::exists(d->fileName))
        return false;
    if (d->fileName.isEmpty()) {
        d->writeErrorMessage = tr("no file name set");
        qWarning() << "Could not write the installed packages: no file name set.";
        return false;
    }

    QDomDocument document;
    QDomElement root = document.createElement(QLatin1String("Packages"));
    document.appendChild(root);
    appendTextElement(root, QLatin1String("ApplicationName"), d->applicationName);
    appendTextElement(root, QLatin1String("ApplicationVersion"), d->applicationVersion);
    for (const PackageInfo &info : qAsConst(d->packageInfoList))
        appendPackage(root, info);

    QString errorString;
    // On failure the modified flag stays set, so a later call or the destructor tries again.
    if (!Pakwright::replaceFileContents(d->fileName, document.toByteArray(4), &errorString)) {
        d->writeErrorMessage = errorString;
        qWarning().noquote() << QString::fromLatin1("Could not write the installed packages to %1: %2")
                                    .arg(d->fileName, errorString);
        return false;
    }
    d->modified = false;
    return true;
}

QString PackagesInfo::writeErrorString() const
{
    return d->writeErrorMessage;
}

// A named file that does not exist counts as valid, since an installation may start without one.
// With no file name set, only a successful read counts.
bool PackagesInfo::isValid() const
{
    if (d->fileName.isEmpty())
        return d->error == ReadOk;
    return d->error == ReadOk || d->error == NotRead;
}

int PackagesInfo::error() const
{
    return d->error;
}

QString PackagesInfo::errorString() const
{
    return d->errorMessage;
}

QString PackagesInfo::applicationName() const
{
    return d->applicationName;
}

void PackagesInfo::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString PackagesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

void PackagesInfo::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

int PackagesInfo::packageInfoCount() const
{
    return d->packageInfoList.count();
}

PackageInfo PackagesInfo::packageInfo(int index) const
{
    // An index out of range gives a default-constructed PackageInfo instead of failing.
    return d->packageInfoList.value(index);
}

QList<PackageInfo> PackagesInfo::packageInfos() const
{
    return d->packageInfoList;
}

// Compares names exactly, case included, and returns the first match or -1; the other methods rely
// on -1 for a package not in the list.
int PackagesInfo::findPackageInfo(const QString &name) const
{
    for (int i = 0; i < d->packageInfoList.count(); ++i) {
        if (d->packageInfoList.at(i).name == name)
            return i;
    }
    return -1;
}

// Adds a package or, when the name is already listed, passes on to updatePackage(). In that case
// only the version and the update date change; title, description, dependencies, flags and size
// keep their old values. This keeps names added here unique in the list.
bool PackagesInfo::installPackage(const QString &name, const QString &version, const QString &title,
                                  const QString &description, const QStringList &dependencies,
                                  bool forcedInstallation, bool isVirtual, quint64 size,
                                  const QString &inheritVersionFrom)
{
    if (findPackageInfo(name) != -1)
        return updatePackage(name, version, QDate::currentDate());

    PackageInfo info;
    info.name = name;
    info.version = version;
    info.title = title;
    info.description = description;
    info.dependencies = dependencies;
    info.forcedInstallation = forcedInstallation;
    info.isVirtual = isVirtual;
    info.size = size;
    info.inheritVersionFrom = inheritVersionFrom;
    // The update date stays unset until updatePackage() is called for this package.
    info.installDate = QDate::currentDate();
    d->packageInfoList.append(info);
    d->modified = true;
    return true;
}

bool PackagesInfo::updatePackage(const QString &name, const QString &version, const QDate &date)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    // A reference into the list, so the assignments change the stored entry. The non-const access
    // detaches the list first, which keeps copies returned by packageInfos() as they were.
    PackageInfo &info = d->packageInfoList[index];
    info.version = version;
    info.lastUpdateDate = date;
    d->modified = true;
    return true;
}

// Removing a name that is not listed returns false and leaves the modified flag alone, so it
// causes no write.
bool PackagesInfo::removePackage(const QString &name)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    d->packageInfoList.removeAt(index);
    d->modified = true;
    return true;
}

// Empties the list in memory; an existing file keeps its packages until writeToDisk() runs. Unlike
// adding, updating or removing one package, this emits reset.
void PackagesInfo::clearPackageInfoList()
{
    d->packageInfoList.clear();
    d->modified = true;
    emit reset();
}

} // namespace WexUpdater

/*
 * Reads one Updates.xml into a list of package entries plus the application name and version.
 * Setting a file name on UpdatesInfo clears the earlier content and parses at once; the outcome
 * stays in an error code and message that isValid() and errorString() report. parseFile() walks
 * the root's children and hands each package element to parsePackageUpdate(), which appends an
 * entry only when its required fields are present. Entries accepted before a later failure stay in
 * the list, so callers need isValid() before relying on the content.
 */
#include "wexupdaterupdatesinfo.h"

#include "utils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QLocale>
#include <QUrl>

namespace WexUpdater {

// The reference count inherited from QSharedData lets copies of UpdatesInfo share one instance
// until a non-const access through the pointer detaches it.
class UpdatesInfoData : public QSharedData
{
public:
    enum Error {
        ReadOk = 0,
        NotRead,
        OpenFailed,
        MalformedXml,
        BadContent
    };

    // Starts as NotRead, so an object that was never given a file is invalid although its message
    // is empty.
    int error = NotRead;
    QString errorMessage;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;

    void parseFile();

private:
    bool parsePackageUpdate(const QDomElement &packageUpdate);
    void setInvalidContentError(const QString &detail);
};

namespace {

// The data class is no QObject and has no tr() of its own, so the translation context is passed
// explicitly.
QString tr(const char *text)
{
    return QCoreApplication::translate("WexUpdater::UpdatesInfoData", text);
}

// Finds the description for the user's most preferred language that has one.
bool findPreferredDescription(const QHash<QString, QString> &descriptionByLanguage,
                              QString *description)
{
    // The languages come in order of preference, and all candidates of one are tried before the
    // next. With no match, description is left untouched and the caller keeps what it had.
    const QStringList languages = QLocale().uiLanguages();
    for (const QString &language : languages) {
        // Lower case, because the keys of the map were lowered when they were inserted.
        const QStringList candidates = Pakwright::localeCandidates(language.toLower());
        for (const QString &candidate : candidates) {
            const auto it = descriptionByLanguage.constFind(candidate);
            if (it != descriptionByLanguage.constEnd()) {
                *description = it.value();
                return true;
            }
        }
    }
    return false;
}

} // namespace

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = BadContent;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Each failure sets the error and message and returns at once; ReadOk is set only after the last
// check has passed.
void UpdatesInfoData::parseFile()
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = OpenFailed;
        errorMessage = tr("Could not read \"%1\"").arg(fileName);
        return;
    }

    QDomDocument document;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &parseError, &line, &column)) {
        error = MalformedXml;
        // The four texts go into one arg() call, which replaces all places in a single pass. A
        // file name that itself contains "%2" is therefore not expanded.
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(fileName, QString::number(line), QString::number(column), parseError);
        return;
    }

    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("Updates")) {
        setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".").arg(root.tagName()));
        return;
    }

    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = element.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = element.text();
        } else if (tag == QLatin1String("PackageUpdate")) {
            // One bad package ends the whole read. The callee has already set the error, so
            // nothing may overwrite it here.
            if (!parsePackageUpdate(element))
                return;
        }
    }

    // Checked after the loop because the elements may come in any order. An element that is
    // present but empty counts as missing too.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    error = ReadOk;
    errorMessage.clear();
}

// Turns the child elements into map entries keyed by tag. Repeated tags overwrite each other, so
// the last one counts. Returns false with the error set when Name, Version or ReleaseDate is
// absent.
bool UpdatesInfoData::parsePackageUpdate(const QDomElement &packageUpdate)
{
    UpdateInfo info;
    QHash<QString, QString> descriptionByLanguage;
    for (QDomElement element = packageUpdate.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("ReleaseNotes")) {
            // Stored as a QUrl, unlike the plain text entries, so readers of the map must take it
            // out as a URL.
            info.data.insert(tag, QUrl(element.text(), QUrl::TolerantMode));
        } else if (tag == QLatin1String("Licenses")) {
            QHash<QString, QVariant> licenses;
            for (QDomElement license = element.firstChildElement(QLatin1String("License"));
                 !license.isNull(); license = license.nextSiblingElement(QLatin1String("License"))) {
                licenses.insert(license.attribute(QLatin1String("name")),
                                license.attribute(QLatin1String("file")));
            }
            // Without any License child the key stays absent, so testing for the key is enough to
            // know whether there are licenses.
            if (!licenses.isEmpty())
                info.data.insert(tag, licenses);
        } else if (tag == QLatin1String("Version")) {
            info.data.insert(tag, element.text());
            info.data.insert(QLatin1String("inheritVersionFrom"),
                             element.attribute(QLatin1String("inheritVersionFrom")));
        } else if (tag == QLatin1String("UpdateFile")) {
            info.data.insert(QLatin1String("CompressedSize"),
                             element.attribute(QLatin1String("CompressedSize")));
            info.data.insert(QLatin1String("UncompressedSize"),
                             element.attribute(QLatin1String("UncompressedSize")));
        } else if (tag == QLatin1String("Description")) {
            const QString language = QLatin1String("xml:lang");
            // Only a description without a language becomes the fallback. For an unmarked "Hello"
            // and a "Hallo" marked DE, the entry holds "Hello" for now and the map holds en =
            // "Hello" and de = "Hallo".
            if (!element.hasAttribute(language))
                info.data.insert(tag, element.text());
            descriptionByLanguage.insert(element.attribute(language, QLatin1String("en")).toLower(),
                                         element.text());
        } else {
            info.data.insert(tag, element.text());
        }
    }

    QString description;
    // Replaces the fallback when a preferred language matches. If all descriptions carry a
    // language and none matches, the entry has no Description at all.
    if (findPreferredDescription(descriptionByLanguage, &description))
        info.data.insert(QLatin1String("Description"), description);

    // Only the presence of the key is tested here, so an empty Name element passes.
    if (!info.data.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    updateInfoList.append(info);
    return true;
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

void UpdatesInfo::setFileName(const QString &fileName)
{
    // The same name again does not reread the file, even if it has changed on disk or the last
    // read failed.
    if (d->fileName == fileName)
        return;
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    d->fileName = fileName;
    d->parseFile();
}

bool UpdatesInfo::isValid() const
{
    return d->error == UpdatesInfoData::ReadOk;
}

QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return d->updateInfoList.count();
}

UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    // An index out of range gives an entry with an empty map instead of failing.
    return d->updateInfoList.value(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace WexUpdater

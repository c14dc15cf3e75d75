/*
 * Keeps the list of update sources in step with an XML file. Changes made through the add and
 * remove methods only mark the list as modified; saveChanges() writes it out, called by refresh()
 * before it rereads and by the destructor. Read and save failures share one error code and
 * message, so isValid() is also false after a failed save. Every refresh() ends with the reset
 * signal, whether it succeeded or not.
 */
#include "wexupdaterupdatesourcesinfo.h"

#include "fileutils.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <algorithm>

namespace WexUpdater {

bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
           && lhs.url == rhs.url;
}

class UpdateSourcesInfo::UpdateSourcesInfoData
{
public:
    // Set when the list differs from the file; cleared only by a successful write or by
    // setModified(false).
    bool modified = false;
    int error = NotRead;
    QString fileName;
    QString errorMessage;
    QList<UpdateSourceInfo> updateSourceInfoList;

    bool saveChanges();
    QByteArray document() const;
};

namespace {

// Elements that are missing leave their field empty. The priority is not part of the file, so a
// source read here has the default of -1.
UpdateSourceInfo readUpdateSource(const QDomElement &updateSource)
{
    UpdateSourceInfo info;
    for (QDomElement element = updateSource.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("Name"))
            info.name = element.text();
        else if (tag == QLatin1String("Title"))
            info.title = element.text();
        else if (tag == QLatin1String("Description"))
            info.description = element.text();
        else if (tag == QLatin1String("Url"))
            info.url = QUrl(element.text(), QUrl::TolerantMode);
    }
    return info;
}

} // namespace

QByteArray UpdateSourcesInfo::UpdateSourcesInfoData::document() const
{
    QDomDocument document;
    QDomElement root = document.createElement(QLatin1String("UpdateSources"));
    document.appendChild(root);
    // Nodes have to be created by the document they end up in, hence the capture by reference.
    const auto appendElement = [&document](QDomElement &parent, const QString &name, const QDomNode &content) {
        QDomElement element = document.createElement(name);
        element.appendChild(content);
        parent.appendChild(element);
    };
    for (const UpdateSourceInfo &info : updateSourceInfoList) {
        QDomElement source = document.createElement(QLatin1String("UpdateSource"));
        appendElement(source, QLatin1String("Name"), document.createTextNode(info.name));
        appendElement(source, QLatin1String("Title"), document.createTextNode(info.title));
        // A description that starts with markup, such as "<b>Tools</b>", goes into a CDATA section
        // and stays readable in the file instead of being escaped. text() returns the same string
        // for both forms when it is read back.
        appendElement(source, QLatin1String("Description"),
                      info.description.startsWith(QLatin1Char('<'))
                          ? QDomNode(document.createCDATASection(info.description))
                          : QDomNode(document.createTextNode(info.description)));
        appendElement(source, QLatin1String("Url"), document.createTextNode(info.url.toString()));
        root.appendChild(source);
    }
    return document.toByteArray(2);
}

bool UpdateSourcesInfo::UpdateSourcesInfoData::saveChanges()
{
    // Having nothing to write, or no file to write to, counts as success; the modified mark is
    // left as it is.
    if (!modified || fileName.isEmpty())
        return true;

    const int previousError = error;
    QString fileError;
    if (!Pakwright::replaceFileContents(fileName, document(), &fileError)) {
        // The modified mark stays set, so the next call tries again.
        error = SaveFailed;
        errorMessage = UpdateSourcesInfo::tr("Could not save changes to \"%1\": %2").arg(fileName, fileError);
        return false;
    }
    // Only an earlier save failure is cured by a successful save. An error from reading, such as
    // MalformedXml, stays until the file is read again.
    if (previousError == SaveFailed) {
        error = ReadOk;
        errorMessage.clear();
    }
    modified = false;
    return true;
}

UpdateSourcesInfo::UpdateSourcesInfo(QObject *parent)
    : QObject(parent)
    , d(new UpdateSourcesInfoData)
{
}

UpdateSourcesInfo::~UpdateSourcesInfo()
{
    d->saveChanges();
}

QString UpdateSourcesInfo::fileName() const
{
    return d->fileName;
}

void UpdateSourcesInfo::setFileName(const QString &fileName)
{
    // Setting the current name again does nothing; refresh() is the way to reread the same file.
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

bool UpdateSourcesInfo::isValid() const
{
    return d->error == ReadOk;
}

int UpdateSourcesInfo::error() const
{
    return d->error;
}

QString UpdateSourcesInfo::errorString() const
{
    return d->errorMessage;
}

bool UpdateSourcesInfo::isModified() const
{
    return d->modified;
}

// Passing false makes the next save skip the file, including the one in the destructor, so pending
// changes are not written.
void UpdateSourcesInfo::setModified(bool modified)
{
    d->modified = modified;
}

int UpdateSourcesInfo::updateSourceInfoCount() const
{
    return d->updateSourceInfoList.count();
}

UpdateSourceInfo UpdateSourcesInfo::updateSourceInfo(int index) const
{
    // An index out of range gives a default source with empty fields and priority -1.
    return d->updateSourceInfoList.value(index);
}

void UpdateSourcesInfo::addUpdateSourceInfo(const UpdateSourceInfo &info)
{
    // Equality ignores the priority, so adding a known source with another priority changes
    // nothing: the stored priority stays and no signal is sent.
    if (d->updateSourceInfoList.contains(info))
        return;
    d->updateSourceInfoList.append(info);
    // Highest priority first: sources with -1, 10 and 0 end up as 10, 0, -1.
    std::sort(d->updateSourceInfoList.begin(), d->updateSourceInfoList.end(),
              [](const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs) {
                  return lhs.priority > rhs.priority;
              });
    emit updateSourceInfoAdded(info);
    d->modified = true;
}

void UpdateSourcesInfo::removeUpdateSourceInfo(const UpdateSourceInfo &info)
{
    // Removes every equal entry whatever its priority, yet sends one signal. Reading does not
    // filter duplicates, so there can be several.
    if (d->updateSourceInfoList.removeAll(info) == 0)
        return;
    emit updateSourceInfoRemoved(info);
    d->modified = true;
}

void UpdateSourcesInfo::refresh()
{
    // Runs on every return below. As the first local object it is destroyed last, so the file is
    // closed and the error and list are final when the slots are called.
    const auto emitReset = qScopeGuard([this] { emit reset(); });

    // Reading would drop the unsaved sources; they stay, still marked, for the next attempt.
    if (!d->saveChanges())
        return;
    // From here on a failure leaves the list empty, not with the former sources.
    d->updateSourceInfoList.clear();

    QFile file(d->fileName);
    // A file that does not exist is a valid, empty list and not an error.
    if (!file.exists()) {
        d->error = ReadOk;
        d->errorMessage.clear();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->errorMessage = tr("Could not read \"%1\"").arg(d->fileName);
        d->error = OpenFailed;
        return;
    }

    QDomDocument document;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &parseError, &line, &column)) {
        d->error = MalformedXml;
        d->errorMessage = tr("XML Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(line), QString::number(column), parseError);
        return;
    }

    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("UpdateSources")) {
        d->error = BadContent;
        d->errorMessage = tr("%1 contains invalid content: %2")
                              .arg(d->fileName, tr("Root element %1 unexpected, should be \"UpdateSources\"")
                                                    .arg(root.tagName()));
        return;
    }

    for (QDomElement element = root.firstChildElement(QLatin1String("UpdateSource")); !element.isNull();
         element = element.nextSiblingElement(QLatin1String("UpdateSource"))) {
        // An UpdateSource element without any content is skipped, so it adds no blank source.
        if (element.hasChildNodes())
            d->updateSourceInfoList.append(readUpdateSource(element));
    }

    d->error = ReadOk;
    d->errorMessage.clear();
}

} // namespace WexUpdater

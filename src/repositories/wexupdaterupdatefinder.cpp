/*
 * Collects the Updates.xml of the configured sources and reduces their entries to one Update per
 * package name. doRun() checks the application's package and source information, then
 * fetchUpdateFiles() starts the downloads and handles events until each has ended, and
 * computeUpdates() merges the entries of the files that proved valid. doStop() only sets a cancel
 * flag, which the steps test between events and between sources. The finder owns the Update
 * objects, and a canceled run leaves none behind.
 */
#include "wexupdaterupdatefinder.h"

#include "fileutils.h"
#include "utils.h"
#include "wexupdaterapplication.h"
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloaderfactory.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdatesinfo.h"
#include "wexupdaterupdatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace WexUpdater {

namespace {

struct SourceRecord
{
    UpdateSourceInfo info;
    // Null for a source that is read directly from a file or resource.
    FileDownloader *downloader = nullptr;
};

// Maps the finished downloads to 0 to 45 percent of the whole run: 1 of 3 gives 33, then 33 * 45 /
// 100 = 14. With nothing started it answers 0 instead of dividing by zero.
int downloadProgress(int done, int started)
{
    return started == 0 ? 0 : (done * 100 / started) * 45 / 100;
}

// Used for log texts only; a URL that is not a file URL gives an empty name.
QString sourceFileName(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

} // namespace

class UpdateFinderPrivate
{
public:
    UpdateFinderPrivate(UpdateFinder *finder, Application *application)
        : finder(finder)
        , application(application)
    {
    }

    ~UpdateFinderPrivate() { clear(); }

    void clear();
    bool fetchUpdateFiles();
    bool computeUpdates();
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &info) const;
    void createUpdateObjects(const UpdateSourceInfo &source, const QList<UpdateInfo> &entries);

    UpdateFinder *const finder;
    Application *const application;
    bool cancel = false;
    // Counts downloads that have ended in whatever way, including aborted and canceled ones.
    int downloadsDone = 0;
    int downloadsStarted = 0;
    // Keyed by package name, with at most one owned object for each.
    QHash<QString, Update *> updates;
    // Owns both the keys and the downloaders in the records. The order of iteration is arbitrary,
    // so nothing may depend on which source comes first.
    QHash<UpdatesInfo *, SourceRecord> files;
};

// Deletes the Update objects too, so pointers obtained from updates() earlier are no longer valid
// after this.
void UpdateFinderPrivate::clear()
{
    qDeleteAll(updates);
    updates.clear();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        delete it.value().downloader;
        delete it.key();
    }
    files.clear();
    downloadsDone = 0;
    downloadsStarted = 0;
}

bool UpdateFinderPrivate::fetchUpdateFiles()
{
    if (!application || !application->updateSourcesInfo())
        return false;

    const UpdateSourcesInfo *sources = application->updateSourcesInfo();
    for (int i = 0; i < sources->updateSourceInfoCount(); ++i) {
        const UpdateSourceInfo info = sources->updateSourceInfo(i);
        const QUrl url(QString::fromLatin1("%1/Updates.xml").arg(info.url.toString()),
                       QUrl::TolerantMode);
        const QString scheme = url.scheme();
        if (scheme != QLatin1String("resource") && scheme != QLatin1String("file")) {
            FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, finder);
            if (!downloader)
                break;
            downloader->setUrl(url);
            downloader->setAutoRemoveDownloadedFile(true);
            // All three outcomes lead to the same slot, so a failed download also counts as ended
            // and cannot keep the wait loop from finishing.
            QObject::connect(downloader, SIGNAL(downloadCompleted()), finder,
                             SLOT(slotDownloadDone()));
            QObject::connect(downloader, SIGNAL(downloadCanceled()), finder,
                             SLOT(slotDownloadDone()));
            QObject::connect(downloader, SIGNAL(downloadAborted(QString)), finder,
                             SLOT(slotDownloadDone()));
            // The UpdatesInfo has no file name yet; it gets one below if the download succeeds.
            files.insert(new UpdatesInfo, SourceRecord{info, downloader});
        } else {
            const QString path = Pakwright::pathFromUrl(url);
            // An online installer carries no package tree: its absence is no error, and an
            // error here would hide the one of the repository that failed. Without other
            // sources (an offline installer) the missing tree is the failure to report.
            if (scheme == QLatin1String("resource") && !QFileInfo::exists(path)
                    && sources->updateSourceInfoCount() > 1) {
                continue;
            }
            auto file = new UpdatesInfo;
            file->setFileName(path);
            files.insert(file, SourceRecord{info, nullptr});
        }
    }

    downloadsDone = 0;
    downloadsStarted = 0;
    for (const SourceRecord &record : qAsConst(files)) {
        if (record.downloader) {
            // Counted before download() is called, so a download that ends within that call never
            // makes the done count exceed the started count.
            ++downloadsStarted;
            record.downloader->download();
        }
    }

    // Blocks between events instead of spinning; a stop() arrives as one of them.
    while (true) {
        if (cancel)
            return false;
        // Tested before waiting as well: with local sources only, both counts are 0, and a wait
        // for events could block with no download to end it.
        if (downloadsDone == downloadsStarted)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (cancel)
            return false;
        if (downloadsDone == downloadsStarted)
            break;
        finder->reportProgress(downloadProgress(downloadsDone, downloadsStarted),
                               UpdateFinder::tr("Downloading Updates.xml from update sources."));
    }

    for (auto it = files.begin(); it != files.end(); ++it) {
        FileDownloader *downloader = it.value().downloader;
        if (!downloader)
            continue;
        if (downloader->isDownloaded()) {
            it.key()->setFileName(downloader->downloadedFileName());
        } else {
            // The error does not end the run. The source's UpdatesInfo stays without a file and is
            // dropped in the next loop, while the other sources go on.
            finder->reportError(UpdateFinder::tr("Could not download update source %1 from "
                                                 "('%2')")
                                .arg(it.value().info.name,
                                     it.value().info.url.toString(QUrl::RemovePassword)));
        }
    }

    for (auto it = files.begin(); it != files.end();) {
        if (it.key()->isValid()) {
            ++it;
            continue;
        }
        // An unread file has no text of its own; the download error above must stay.
        const QString text = it.key()->errorString();
        if (!text.isEmpty())
            finder->reportError(text);
        delete it.value().downloader;
        delete it.key();
        // erase() returns the next valid iterator, which is why the loop header does not advance.
        it = files.erase(it);
    }

    // The run goes on as long as one source is usable.
    if (files.isEmpty())
        return false;
    finder->reportProgress(49, UpdateFinder::tr("Updates.xml file(s) downloaded from update "
                                                "sources."));
    return true;
}

// Merges the sources one at a time and returns false only when canceled.
bool UpdateFinderPrivate::computeUpdates()
{
    int i = 0;
    const int count = files.size();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QList<UpdateInfo> entries = applicableUpdates(*it.key());
        if (entries.isEmpty())
            continue;
        if (cancel)
            return false;
        createUpdateObjects(it.value().info, entries);
        // createUpdateObjects() has no cancel check of its own, so the flag is tested around it. A
        // slot connected to the progress signals can set it by calling stop().
        if (cancel)
            return false;
        // Uses the range from 51 upwards, after the download phase: with i = 1 and count = 2 this
        // is 50 * 49 / 100 + 51 = 75. Sources without applicable entries do not advance i.
        finder->reportProgress((i * 100 / count) * 49 / 100 + 51,
                               UpdateFinder::tr("Computing applicable updates."));
        ++i;
    }
    finder->reportProgress(99, UpdateFinder::tr("Application updates computed."));
    return true;
}

// Returns either all entries of a file or none, depending on whether the file names this
// application.
QList<UpdateInfo> UpdateFinderPrivate::applicableUpdates(const UpdatesInfo &info) const
{
    if (info.updateInfoCount() == 0 || !application->packagesInfo())
        return QList<UpdateInfo>();

    QString names = info.applicationName();
    if (names == QLatin1String("{AnyApplication}"))
        return info.updatesInfo();
    // Removes a space beside a comma but keeps those inside names, so "App One, App Two" gives
    // "App One" and "App Two". The match below is exact, including case.
    names.replace(QLatin1String(", "), QLatin1String(","));
    names.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList list = names.split(Pakwright::commaRegExp(), Qt::SkipEmptyParts);
    if (list.contains(application->applicationName()))
        return info.updatesInfo();
    return QList<UpdateInfo>();
}

// Keeps the best entry for each name across calls: the higher version wins, and between equal
// versions the higher priority. If the held update is 1.2 with priority 5, an entry 1.10 with
// priority 0 replaces it, while another 1.2 needs a priority of at least 6.
void UpdateFinderPrivate::createUpdateObjects(const UpdateSourceInfo &source,
                                              const QList<UpdateInfo> &entries)
{
    for (const UpdateInfo &entry : entries) {
        const QString name = entry.data.value(QLatin1String("Name")).toString();
        const QString version = entry.data.value(QLatin1String("Version")).toString();
        Update *held = updates.value(name);
        if (held) {
            const int comparison
                    = compareVersion(version, held->data(QLatin1String("Version")).toString());
            if (comparison > 0) {
                qDebug().noquote() << QString::fromLatin1("Remove Package 'Name: %1, Version: %2, "
                        "Source: %3' found a package with higher version 'Name: %4, Version: %5, "
                        "Source: %6'").arg(name, held->data(QLatin1String("Version")).toString(),
                                           sourceFileName(held->sourceInfoUrl()), name, version,
                                           sourceFileName(source.url));
            } else if (comparison < 0 || source.priority <= held->priority()) {
                // On a full tie the update already held stays.
                continue;
            } else {
                qDebug().noquote() << QString::fromLatin1("Remove Package 'Name: %1, Priority: "
                        "%2, Source: %3' found a package with higher priority 'Name: %4, "
                        "Priority: %5, Source: %6'").arg(name).arg(held->priority())
                        .arg(sourceFileName(held->sourceInfoUrl()), name)
                        .arg(source.priority).arg(sourceFileName(source.url));
            }
            // Freed here because insert() would merely overwrite the pointer and leak the old
            // object.
            delete updates.take(name);
        }
        updates.insert(name, new Update(source.priority, source.url, entry.data));
    }
}

UpdateFinder::UpdateFinder(Application *application)
    : Task(QLatin1String("UpdateFinder"), CanStop, application)
    , d(new UpdateFinderPrivate(this, application))
{
}

UpdateFinder::~UpdateFinder() = default;

// The list is in no particular order, and its objects still belong to the finder.
QList<Update *> UpdateFinder::updates() const
{
    return d->updates.values();
}

void UpdateFinder::doRun()
{
    d->clear();
    // Reset at the start so that a cancel request left from before cannot end this run.
    d->cancel = false;

    const PackagesInfo *packages = d->application ? d->application->packagesInfo() : nullptr;
    if (!packages) {
        reportError(tr("Could not access the package information of this application."));
        return;
    }
    if (!packages->isValid()) {
        reportError(packages->errorString());
        return;
    }
    const UpdateSourcesInfo *sources = d->application->updateSourcesInfo();
    if (!sources) {
        reportError(tr("Could not access the update sources information of this application."));
        return;
    }
    if (!sources->isValid()) {
        reportError(sources->errorString());
        return;
    }

    if (!d->fetchUpdateFiles() || d->cancel) {
        d->clear();
        return;
    }
    // Drops the partial result, so that updates() does not offer a half-merged set after a cancel.
    if (!d->computeUpdates() || d->cancel) {
        d->clear();
        return;
    }

    // Sent before reportDone(), whose own 100 percent is then a repeat and is dropped, so the
    // number of updates remains the last progress text.
    reportProgress(100, tr("%n update(s) found.", nullptr, d->updates.size()));
    reportDone();
}

// Returns at once, while doRun() may still be waiting further up the call stack; it leaves at its
// next check of the flag.
bool UpdateFinder::doStop()
{
    d->cancel = true;
    return true;
}

// The constructor passes only CanStop, so pause() refuses before it gets here.
bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    ++d->downloadsDone;
    reportProgress(downloadProgress(d->downloadsDone, d->downloadsStarted),
                   tr("Downloading Updates.xml from update sources."));
}

// Compares versions part by part. The result is negative, zero or positive, and its size has no
// meaning, so callers should test only the sign.
int compareVersion(const QString &first, const QString &second)
{
    if (first == second)
        return 0;

    // Dots and hyphens separate alike: "1.2-3" has the parts 1, 2 and 3.
    static const QRegularExpression separator(QLatin1String("\\.|-"));
    const QStringList firstParts = first.split(separator);
    const QStringList secondParts = second.split(separator);

    for (int i = 0;; ++i) {
        // When all shared parts are equal, the version with more parts is the higher one: 1.2
        // comes before 1.2.0.
        if (i >= firstParts.size())
            return i < secondParts.size() ? -1 : 0;
        if (i >= secondParts.size())
            return 1;

        const QString &left = firstParts.at(i);
        const QString &right = secondParts.at(i);
        // 64-bit, so that long numeric parts are not taken for words.
        bool leftNumeric = false;
        bool rightNumeric = false;
        // On failure toLongLong() returns 0, so 1.beta comes before 1.1.
        const qlonglong leftValue = left.toLongLong(&leftNumeric);
        const qlonglong rightValue = right.toLongLong(&rightNumeric);
        // A part that is no number counts as 0.

        if ((!leftNumeric && left == QLatin1String("x"))
                || (!rightNumeric && right == QLatin1String("x"))) {
            // An "x" matches whatever stands opposite and ends the comparison: 1.x equals 1.5.2.
            // Earlier parts have already been compared, so 1.x still comes before 2.0.
            return 0;
        }
        // Two words compare as text, so 1.alpha comes before 1.beta.
        if (!leftNumeric && !rightNumeric)
            return left.compare(right);
        // Numbers compare by value, which puts 1.10 after 1.9.
        if (leftValue < rightValue)
            return -1;
        if (leftValue > rightValue)
            return 1;
    }
}

} // namespace WexUpdater

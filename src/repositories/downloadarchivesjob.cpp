/*
 * Downloads archives one after another and registers each file as a resource under its target
 * name. For the pair at the head of the list, fetchNextArchiveHash() gets the checksum if the
 * repository asks for one, fetchNextArchive() gets the archive, and registerFile() verifies it,
 * removes the pair and starts over; an empty list ends the job. The signals of the one current
 * downloader drive these steps. Once the finished flag is set, late signals, queued steps and
 * answers to message boxes change nothing.
 */
#include "downloadarchivesjob.h"

#include "binaryformatenginehandler.h"
#include "component.h"
#include "messageboxhandler.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloaderfactory.h"

#include <QAuthenticator>
#include <QFile>
#include <QTimerEvent>
#include <QUrl>

namespace Pakwright {

namespace {

const QLatin1String TargetScheme("installer://");
const QLatin1String HashSuffix(".sha1");

// A name from a repository that is joined to the component's folder: it must stay one plain
// name, so the download lands in that folder and registers as one resource.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/'));
}

} // namespace

class DownloadArchivesJobPrivate
{
public:
    explicit DownloadArchivesJobPrivate(PackageManagerCore *core)
        : core(core)
    {
    }

    void dropDownloader()
    {
        if (!downloader)
            return;
        // Deletion is deferred because the downloader may still be further up the call stack;
        // clearing the pointer at once makes its remaining signals stale.
        downloader->deleteLater();
        downloader = nullptr;
    }

    // A report of a downloader that was replaced already, or any report once the job is
    // over (the queued abort after a cancel in the credentials dialog), changes nothing.
    bool isStale(const QObject *sender) const
    {
        return finished || (sender && sender != downloader);
    }

    // Each pair gets its own allowance of automatic retries.
    void resetRetries()
    {
        downloadRetries = AutomaticRetryLimit(QLatin1String("archiveDownloadError"));
        hashRetries = AutomaticRetryLimit(QLatin1String("DownloadError"));
    }

    void stopProgressTimer(QObject *job)
    {
        if (!progressChangedTimerId)
            return;
        job->killTimer(progressChangedTimerId);
        progressChangedTimerId = 0;
    }

    double progress(double current) const
    {
        // With 4 archives, 1 of them done and the next at 0.5, this gives (1 + 0.5) / 4 = 0.375.
        // The count must not be zero; fetchNextArchive() returns on an empty list before it gets
        // here.
        return (archivesDownloaded + current) / archivesToDownloadCount;
    }

    // Whether the repository of the head pair's component asks for checksums; a pair
    // without a component has none, and the archive step tells why it cannot be fetched.
    bool headAsksForChecksum() const
    {
        if (archivesToDownload.isEmpty())
            return false;
        const Component *const component = core->componentByName(
                archivesToDownload.first().first.section(QLatin1Char('/'), -2, -2));
        return component && core->testChecksum(component->repositoryUrl());
    }

    PackageManagerCore *core;
    WexUpdater::FileDownloader *downloader = nullptr;
    int archivesDownloaded = 0;
    int archivesToDownloadCount = 0;
    // Target name first, source address second. The head is the pair in work and leaves the list
    // only when registerFile() accepts its archive.
    QList<QPair<QString, QString>> archivesToDownload;
    QByteArray currentHash;
    double lastFileProgress = 0;
    int progressChangedTimerId = 0;

    // Never set back to false, so a job object serves for one run.
    bool finished = false;
    AutomaticRetryLimit downloadRetries{ QLatin1String("archiveDownloadError") };
    AutomaticRetryLimit hashRetries{ QLatin1String("DownloadError") };
};

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : WexJob(core)
    , d(new DownloadArchivesJobPrivate(core))
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    // The downloader may be inside its credentials dialog right now; as a child it would be
    // deleted with the job at once, under the dialog's feet.
    if (d->downloader)
        d->downloader->setParent(nullptr);
    d->dropDownloader();
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    d->archivesToDownload = archives;
    d->archivesToDownloadCount = archives.count();
}

int DownloadArchivesJob::numberOfDownloads() const
{
    return d->archivesDownloaded;
}

void DownloadArchivesJob::doStart()
{
    d->archivesDownloaded = 0;
    d->resetRetries();
    fetchNextArchiveHash();
}

void DownloadArchivesJob::doCancel()
{
    if (d->finished)
        return;
    // Called while finished is still false: the cancel signal is not queued, so downloadCanceled()
    // may run inside this call and must not find the job over.
    if (d->downloader)
        d->downloader->cancelDownload();
    // WexJob::cancel() finishes the job now, unless the downloader's cancel did already; a
    // fetch step queued before stays without effect.
    d->finished = true;
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->progressChangedTimerId)
        return;
    d->stopProgressTimer(this);
    emit progressChanged(d->progress(d->lastFileProgress));
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (d->finished)
        return;
    // An empty list takes this way too, and fetchNextArchive() then ends the job.
    if (!d->headAsksForChecksum()) {
        QMetaObject::invokeMethod(this, "fetchNextArchive", Qt::QueuedConnection);
        return;
    }

    d->dropDownloader();
    QString refusal;
    d->downloader = setupDownloader(HashSuffix, QString(), &refusal);
    if (!d->downloader) {
        finishWithError(refusal);
        return;
    }
    connect(d->downloader, SIGNAL(downloadCompleted()), this, SLOT(finishedHashDownload()),
            Qt::QueuedConnection);
    d->downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    if (d->isStale(sender()))
        return;
    // The name has to be read before fetchNextArchive() drops this downloader. A file that cannot
    // be opened ends the job without a retry.
    QFile file(d->downloader->downloadedFileName());
    if (!file.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Downloading hash signature failed."));
        return;
    }
    d->currentHash = file.readAll();
    fetchNextArchive();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (d->finished)
        return;
    if (d->archivesToDownload.isEmpty()) {
        d->finished = true;
        emitFinished();
        return;
    }

    d->dropDownloader();
    QString refusal;
    // Only the archive request carries the query string; the checksum request passes an empty one.
    d->downloader = setupDownloader(QString(), d->core->value(QLatin1String("UrlQueryString")),
                                    &refusal);
    if (!d->downloader) {
        finishWithError(refusal);
        return;
    }
    emit progressChanged(d->progress(0));
    connect(d->downloader, SIGNAL(downloadProgress(double)), this,
            SLOT(emitDownloadProgress(double)));
    connect(d->downloader, SIGNAL(downloadCompleted()), this, SLOT(registerFile()),
            Qt::QueuedConnection);
    d->downloader->download();
}

// Prepares a downloader for the head pair without starting it; the list must not be empty. On
// failure it returns null and leaves the reason in refusal, which the callers pass to
// finishWithError(). The caller stores the result in d->downloader.
WexUpdater::FileDownloader *DownloadArchivesJob::setupDownloader(const QString &suffix,
        const QString &query, QString *refusal)
{
    const QPair<QString, QString> &head = d->archivesToDownload.first();
    const QStringList names = head.first.startsWith(TargetScheme)
            ? head.first.mid(TargetScheme.size()).split(QLatin1Char('/'))
            : QStringList();
    if (names.count() != 2 || !isPlainName(names.at(0)) || !isPlainName(names.at(1))) {
        *refusal = tr("Refused to fetch %1: the component and the archive must be plain names.")
                .arg(head.first);
        emit outputTextChanged(*refusal);
        return nullptr;
    }
    const QString &componentName = names.at(0);
    const QString &archiveName = names.at(1);

    Component *const component = d->core->componentByName(componentName);
    if (!component) {
        *refusal = tr("Could not find component for: %1.").arg(componentName);
        emit outputTextChanged(*refusal);
        return nullptr;
    }

    QString address = head.second + suffix;
    if (!query.isEmpty())
        address += QLatin1Char('?') + query;
    const QUrl url(address);
    WexUpdater::FileDownloader *const downloader =
            WexUpdater::FileDownloaderFactory::instance().create(url.scheme(), this);
    if (!downloader) {
        *refusal = tr("Scheme not supported: %1 (%2)")
                .arg(url.scheme(), url.toString(QUrl::RemovePassword));
        emit outputTextChanged(*refusal);
        return nullptr;
    }

    downloader->setUrl(url);
    // The file has to outlast the downloader, which the next fetch drops, because registerFile()
    // hands its path on as a resource.
    downloader->setAutoRemoveDownloadedFile(false);
    QAuthenticator authenticator;
    authenticator.setUser(component->value(QLatin1String("username")));
    authenticator.setPassword(component->value(QLatin1String("password")));
    downloader->setAuthenticator(authenticator);

    connect(downloader, SIGNAL(downloadCanceled()), this, SLOT(downloadCanceled()));
    // Queued because downloadFailed() opens a message box, which would otherwise hold the
    // downloader inside its own signal.
    connect(downloader, SIGNAL(downloadAborted(QString)), this, SLOT(downloadFailed(QString)),
            Qt::QueuedConnection);
    connect(downloader, SIGNAL(downloadStatus(QString)), this,
            SIGNAL(downloadStatusChanged(QString)));

    downloader->setDownloadedFileName(QString::fromLatin1("%1/%2/%3%4")
            .arg(component->localTempPath(), componentName, archiveName, suffix));

    emit outputTextChanged(tr("Downloading archive '%1' for component: %2")
                           .arg(archiveName + suffix, component->displayName()));
    return downloader;
}

void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    if (d->isStale(sender()))
        return;
    // Reports that arrive while the timer runs only replace the value, so a burst within 5 ms
    // leads to one progressChanged() with the latest.
    d->lastFileProgress = progress;
    if (!d->progressChangedTimerId)
        d->progressChangedTimerId = startTimer(5);
}

void DownloadArchivesJob::registerFile()
{
    if (d->isStale(sender()))
        return;

    // For a SHA-1, toHex() yields 40 lower-case digits, and the comparison is byte for byte, so
    // the checksum file must contain exactly these.
    if (d->headAsksForChecksum() && d->currentHash != d->downloader->sha1Sum().toHex()) {
        const QMessageBox::StandardButton answer = d->hashRetries.limited(
                MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                        QLatin1String("DownloadError"), tr("Download Error"),
                        tr("Hash verification while downloading failed. This is a temporary "
                           "error, please retry."),
                        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel));
        // The box ran its own event loop: the job may have been canceled meanwhile.
        if (d->finished)
            return;
        // Giving up here counts as a download error, not as a cancellation. Any other answer
        // begins again with the checksum, so both files are fetched anew.
        if (answer == QMessageBox::Cancel || answer == QMessageBox::Ignore)
            finishWithError(tr("Could not verify Hash"));
        else
            fetchNextArchiveHash();
        return;
    }

    ++d->archivesDownloaded;
    // A pending timer still holds the progress of the finished file. Firing after the increment,
    // it would count that file twice: with 2 of 4 done and a last value of 1, it would report 0.75
    // instead of 0.5.
    if (d->progressChangedTimerId) {
        d->stopProgressTimer(this);
        emit progressChanged(d->progress(0));
    }

    const QString target = d->archivesToDownload.takeFirst().first;
    // Has to come before the next fetch, which drops the downloader that knows the file name.
    BinaryFormatEngineHandler::instance()->registerResource(target,
                                                            d->downloader->downloadedFileName());
    d->resetRetries();
    fetchNextArchiveHash();
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    if (d->isStale(sender()))
        return;

    const QString source = QUrl(d->archivesToDownload.first().second)
            .toString(QUrl::RemovePassword);
    const QMessageBox::StandardButton answer = d->downloadRetries.limited(
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("archiveDownloadError"), tr("Download Error"),
                    tr("Could not download archive: %1 : %2").arg(source, error),
                    QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoButton));
    // The box ran its own event loop: the job may have been canceled meanwhile.
    if (d->finished)
        return;
    // A retry starts with the checksum again. Ignore, though not a button of this box, ends the
    // job with an error; any other answer ends it as canceled.
    if (answer == QMessageBox::Retry)
        QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
    else if (answer == QMessageBox::Ignore)
        finishWithError(error);
    else
        downloadCanceled();
}

void DownloadArchivesJob::downloadCanceled()
{
    if (d->isStale(sender()))
        return;
    d->finished = true;
    d->stopProgressTimer(this);
    emitFinishedWithError(WexJob::Canceled, d->downloader ? d->downloader->errorString()
                                                          : QString());
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    if (d->finished)
        return;
    d->finished = true;
    d->stopProgressTimer(this);
    // After a refusal by setupDownloader() there is no downloader, and the address in the message
    // stays empty.
    const QString url = d->downloader ? d->downloader->url().toString(QUrl::RemovePassword)
                                      : QString();
    emitFinishedWithError(DownloadError,
                          tr("Could not fetch archives: %1\nError while loading %2")
                          .arg(error, url));
}

} // namespace Pakwright

/*
 * Copies a local file to its destination in slices, one for each tick of a zero-interval timer, so
 * that the event loop keeps running and a cancel can come in between. doDownload() opens both
 * files and starts the timer; timerEvent() copies, reports progress and finishes at the first
 * empty read. The timer id tells whether a copy is running, and onError() and onSuccess() close
 * both files.
 */
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloader_p.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace WexUpdater {

class LocalFileDownloaderPrivate
{
public:
    // A child of the downloader, normally deleted earlier by onError() or onSuccess().
    QFile *source = nullptr;
    DownloadTarget destination;
    // The copy timer, -1 while no copy runs. Killing the timer has to go with resetting this, or
    // doDownload() would refuse to start again.
    int timerId = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d_ptr(new LocalFileDownloaderPrivate)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    Q_D(LocalFileDownloader);
    d->destination.removeFileIf(isAutoRemoveDownloadedFile());
}

bool LocalFileDownloader::canDownload() const
{
    // True for this moment only; the file can still fail to open in doDownload(), which handles
    // that itself.
    const QFileInfo info(url().toLocalFile());
    return info.exists() && info.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    Q_D(const LocalFileDownloader);
    return d->destination.downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    Q_D(const LocalFileDownloader);
    return d->destination.fileName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    Q_D(LocalFileDownloader);
    d->destination.fileName = name;
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::cancelDownload()
{
    Q_D(LocalFileDownloader);
    // With no copy running there is nothing to undo, and no cancel is reported.
    if (d->timerId < 0)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::doDownload()
{
    Q_D(LocalFileDownloader);
    if (d->destination.downloaded || d->timerId >= 0)
        return;

    const QString localPath = url().toLocalFile();
    d->source = new QFile(localPath, this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        onError();
        setDownloadAborted(tr("Cannot open source file '%1' for reading.")
                           .arg(QFileInfo(localPath).fileName()));
        return;
    }

    if (!d->destination.open(this)) {
        // Read before onError(), which deletes the file object.
        const QString fileName = d->destination.file->fileName();
        onError();
        setDownloadAborted(tr("Cannot open destination file '%1' for writing.")
                           .arg(QFileInfo(fileName).fileName()));
        return;
    }

    runDownloadSpeedTimer();
    // An interval of 0 fires each time the event loop has worked off its pending events.
    d->timerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    Q_D(LocalFileDownloader);
    if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
        return;
    }
    if (event->timerId() != d->timerId || !d->source || !d->destination.file)
        return;

    // Stops the copy and reports the failure of one device.
    auto fail = [this, d](const QString &text, const QFileDevice *device) {
        // Built first, because onError() deletes the device that the name and error text come
        // from.
        const QString message = text.arg(device->fileName(), device->errorString());
        killTimer(d->timerId);
        d->timerId = -1;
        onError();
        setDownloadAborted(message);
    };

    char buffer[LocalSliceSize];
    // A file of 70000 bytes takes four ticks: 32768, 32768 and 4464 bytes, then 0, which marks the
    // end.
    const qint64 numRead = d->source->read(buffer, LocalSliceSize);
    if (numRead < 0) {
        fail(tr("Reading from %1 failed: %2"), d->source);
        return;
    }
    if (!writeAll(d->destination.file, buffer, numRead)) {
        fail(tr("Writing to %1 failed: %2"), d->destination.file);
        return;
    }
    addSample(numRead);
    addCheckSumData(buffer, int(numRead));

    if (numRead > 0) {
        // After the first slice of 70000 bytes the fraction is 32768 / 70000, about 0.47; it
        // reaches 1 one tick before the copy is completed.
        setProgress(d->source->pos(), d->source->size());
        emit downloadProgress(fraction(d->source->pos(), d->source->size()));
        return;
    }

    // Written bytes may still sit in the buffer; a failure there must not pass as success.
    if (!d->destination.file->flush()) {
        fail(tr("Writing to %1 failed: %2"), d->destination.file);
        return;
    }
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCompleted();
}

// Also called when the source or the destination could not be opened. Deleting a null pointer does
// nothing, so it copes with a download that got only halfway through its start.
void LocalFileDownloader::onError()
{
    Q_D(LocalFileDownloader);
    d->destination.fail();
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onSuccess()
{
    Q_D(LocalFileDownloader);
    d->destination.succeed();
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

} // namespace WexUpdater

/*
 * Reads a Qt resource through the file downloader interface without writing a copy. doDownload()
 * opens the resource and starts a zero-interval timer; each timerEvent() then reads one slice,
 * feeds it to the speed sample and the checksum, and the read that returns no bytes completes the
 * transfer. A failure to open or read goes through onError(), which resets the object before the
 * abort is reported.
 */
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloader_p.h"

#include "fileutils.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace WexUpdater {

class ResourceFileDownloaderPrivate
{
public:
    // -1 while no read is in progress; doDownload() and cancelDownload() both test for that.
    int timerId = -1;
    QFile resourceFile;
    bool downloaded = false;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("resource"), parent)
    , d_ptr(new ResourceFileDownloaderPrivate)
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(Pakwright::pathFromUrl(url()));
    return info.exists() && info.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    Q_D(const ResourceFileDownloader);
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    Q_D(const ResourceFileDownloader);
    return d->resourceFile.fileName();
}

// The name is ignored because the data stays where it is: downloadedFileName() answers the
// resource path itself.
void ResourceFileDownloader::setDownloadedFileName(const QString &)
{
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::cancelDownload()
{
    Q_D(ResourceFileDownloader);
    if (d->timerId < 0)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCanceled();
}

void ResourceFileDownloader::doDownload()
{
    Q_D(ResourceFileDownloader);
    if (d->downloaded || d->timerId >= 0)
        return;

    QUrl fileUrl = url();
    fileUrl.setScheme(QLatin1String("file"));
    d->resourceFile.setFileName(QLatin1Char(':') + fileUrl.toLocalFile());

    emit downloadStarted();
    emit downloadProgress(0.0);
    // A failure to open shows at the first step.
    d->resourceFile.open(QIODevice::ReadOnly);
    // An interval of 0 reads one slice per pass of the event loop, so other events, a cancel among
    // them, get their turn between slices.
    d->timerId = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    Q_D(ResourceFileDownloader);
    if (event->timerId() != d->timerId)
        return;

    // Stops the copy and reports why the resource cannot be read.
    auto fail = [this, d](const QString &text) {
        // Built before onError(), which closes the file and clears the name that the message
        // quotes.
        const QString message = text.arg(d->resourceFile.fileName(),
                                         d->resourceFile.errorString());
        onError();
        killTimer(d->timerId);
        d->timerId = -1;
        setDownloadAborted(message);
    };

    if (!d->resourceFile.isOpen()) {
        emit downloadProgress(1.0);
        fail(tr("Could not read resource file \"%1\". Reason:") + QLatin1String(" %2"));
        return;
    }

    char buffer[LocalSliceSize];
    const qint64 numRead = d->resourceFile.read(buffer, LocalSliceSize);
    if (numRead < 0) {
        fail(tr("Reading from %1 failed: %2"));
        return;
    }
    addSample(numRead);
    addCheckSumData(buffer, int(numRead));
    if (numRead > 0) {
        setProgress(d->resourceFile.pos(), d->resourceFile.size());
        emit downloadProgress(fraction(d->resourceFile.pos(), d->resourceFile.size()));
        return;
    }
    // Zero bytes mean the end of the data, so an empty resource completes at its first step.
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCompleted();
}

void ResourceFileDownloader::onError()
{
    Q_D(ResourceFileDownloader);
    d->resourceFile.close();
    d->downloaded = false;
    stopDownloadSpeedTimer();
    d->resourceFile.setFileName(QString());
}

void ResourceFileDownloader::onSuccess()
{
    Q_D(ResourceFileDownloader);
    d->resourceFile.close();
    d->downloaded = true;
    stopDownloadSpeedTimer();
}

} // namespace WexUpdater

/*
 * Provides the part that the downloaders for the different schemes share: settings, checksum,
 * progress figures, speed timer and outcome signals. A caller sets the URL and options and calls
 * download(), which queues the subclass's doDownload(). The subclass feeds received data into the
 * checksum and progress state through the protected methods, and ends with one of the
 * setDownload... methods. Those emit the signals by which listeners learn the result.
 */
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloader_p.h"

#include "errors.h"
#include "fileio.h"

#include <QBasicTimer>
#include <QCryptographicHash>

namespace WexUpdater {

double fraction(qint64 done, qint64 total)
{
    // A total of -1 means the size is unknown.
    return total > 0 ? double(done) / double(total) : 0.0;
}

// Turns the exception of blockingWrite() into a return value, for callers that report failure by
// other means. Exceptions of other types still pass through.
bool writeAll(QIODevice *device, const char *data, qint64 length)
{
    try {
        Pakwright::blockingWrite(device, data, length);
        return true;
    } catch (const Pakwright::Error &) {
        return false;
    }
}

class FileDownloaderPrivate
{
public:
    QUrl url;
    QString scheme;
    QCryptographicHash sha1 { QCryptographicHash::Sha1 };
    QByteArray assumedSha1Sum;
    QString errorString;
    bool autoRemoveDownloadedFile = true;
    bool followRedirects = false;
    QBasicTimer speedTimer;
    // In milliseconds, so the speed timer ticks about ten times a second.
    int speedTimerInterval = 100;
    qint64 bytesReceived = 0;
    qint64 bytesToReceive = 0;
    TransferSpeed speed;
    QAuthenticator authenticator;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d_ptr(new FileDownloaderPrivate)
{
    d_ptr->scheme = scheme;
}

// Defaulted here, where FileDownloaderPrivate is complete and unique_ptr can delete it.
FileDownloader::~FileDownloader() = default;

QUrl FileDownloader::url() const
{
    Q_D(const FileDownloader);
    return d->url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    Q_D(FileDownloader);
    d->url = url;
}

QString FileDownloader::scheme() const
{
    Q_D(const FileDownloader);
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    Q_D(FileDownloader);
    d->scheme = scheme;
}

QString FileDownloader::errorString() const
{
    Q_D(const FileDownloader);
    return d->errorString;
}

// The digest can be read midway: taking the result does not end the hash, and more data may
// follow.
QByteArray FileDownloader::sha1Sum() const
{
    Q_D(const FileDownloader);
    return d->sha1.result();
}

QByteArray FileDownloader::assumedSha1Sum() const
{
    Q_D(const FileDownloader);
    return d->assumedSha1Sum;
}

void FileDownloader::setAssumedSha1Sum(const QByteArray &sha1)
{
    Q_D(FileDownloader);
    d->assumedSha1Sum = sha1;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    Q_D(const FileDownloader);
    return d->autoRemoveDownloadedFile;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    Q_D(FileDownloader);
    d->autoRemoveDownloadedFile = autoRemove;
}

bool FileDownloader::followRedirects() const
{
    Q_D(const FileDownloader);
    return d->followRedirects;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    Q_D(FileDownloader);
    d->followRedirects = follow;
}

void FileDownloader::download()
{
    // Queued by name, so doDownload() has to stay a slot with exactly this name. The caller
    // returns first and can still connect signals before the work begins.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

QAuthenticator FileDownloader::authenticator() const
{
    Q_D(const FileDownloader);
    return d->authenticator;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    Q_D(FileDownloader);
    // Setting the same credentials again emits nothing. While the stored authenticator is still
    // null, any call stores and emits.
    if (!d->authenticator.isNull() && d->authenticator == authenticator)
        return;
    d->authenticator = authenticator;
    emit authenticatorChanged(authenticator);
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    Q_D(const FileDownloader);
    // A clone, because setProxyFactory() deletes the stored factory and would leave callers with a
    // dangling pointer.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    Q_D(FileDownloader);
    d->proxyFactory.reset(factory);
}

void FileDownloader::cancelDownload()
{
}

void FileDownloader::setDownloadAborted(const QString &message)
{
    Q_D(FileDownloader);
    // Stored before the signals, so that a slot can already read errorString().
    d->errorString = message;
    emit downloadStatus(message);
    emit downloadAborted(message);
}

// An expected digest that differs turns the finished transfer into an abort. onError() or
// onSuccess() runs before the outcome signal, so the subclass can settle its state before
// listeners act on it.
void FileDownloader::setDownloadCompleted()
{
    Q_D(FileDownloader);
    if (!d->assumedSha1Sum.isEmpty() && d->assumedSha1Sum != sha1Sum()) {
        onError();
        setDownloadAborted(tr("Cryptographic hashes do not match."));
        return;
    }
    onSuccess();
    // A slot must not delete the downloader directly, since another signal follows; deleteLater()
    // avoids that.
    emit downloadCompleted();
    emit downloadStatus(tr("Download finished."));
}

void FileDownloader::setDownloadCanceled()
{
    emit downloadCanceled();
    emit downloadStatus(tr("Download canceled."));
}

void FileDownloader::runDownloadSpeedTimer()
{
    Q_D(FileDownloader);
    // A running timer is left alone, as a restart would begin its interval anew. The ticks arrive
    // in the timerEvent() of the subclass, which can recognize them by downloadSpeedTimerId().
    if (!d->speedTimer.isActive())
        d->speedTimer.start(d->speedTimerInterval, this);
}

void FileDownloader::stopDownloadSpeedTimer()
{
    Q_D(FileDownloader);
    d->speedTimer.stop();
}

int FileDownloader::downloadSpeedTimerId() const
{
    Q_D(const FileDownloader);
    return d->speedTimer.timerId();
}

void FileDownloader::addSample(qint64 sample)
{
    Q_D(FileDownloader);
    d->speed.addSample(sample);
}

// Only stores the figures; the emit methods below publish them.
void FileDownloader::setProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    Q_D(FileDownloader);
    d->bytesReceived = bytesReceived;
    d->bytesToReceive = bytesToReceive;
}

void FileDownloader::addCheckSumData(const QByteArray &data)
{
    Q_D(FileDownloader);
    d->sha1.addData(data);
}

void FileDownloader::addCheckSumData(const char *data, int length)
{
    Q_D(FileDownloader);
    d->sha1.addData(data, length);
}

// The hash keeps growing until it is reset, so without this a second transfer's digest would cover
// the data of both.
void FileDownloader::resetCheckSumData()
{
    Q_D(FileDownloader);
    d->sha1.reset();
}

void FileDownloader::emitDownloadSpeed()
{
    Q_D(FileDownloader);
    // tick() is given the timer interval, so this belongs in the speed timer's tick, once per
    // interval.
    emit downloadSpeed(d->speed.tick(d->speedTimerInterval));
}

void FileDownloader::emitEstimatedDownloadTime()
{
    Q_D(FileDownloader);
    // With 1000 of 5500 bytes received at 1000 bytes per second, 4500 are left and 4 is emitted,
    // the fraction being cut off. An unknown size or zero speed gives -1, which also avoids
    // dividing by zero.
    if (d->bytesToReceive > 0 && d->speed.speed() > 0) {
        emit estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / d->speed.speed()));
        return;
    }
    emit estimatedDownloadTime(-1);
}

void FileDownloader::emitDownloadStatus()
{
    Q_D(FileDownloader);
    // The base class's name, even for a subclass object, because the text marked below is
    // translated in this class's context.
    const char *context = staticMetaObject.className();
    emit downloadStatus(transferAmountText(context, QT_TR_NOOP("%1 downloaded."), d->bytesReceived,
                                           d->bytesToReceive)
                        + QLatin1Char(' ')
                        + transferRateText(context, d->bytesReceived, d->bytesToReceive,
                                           d->speed.speed()));
}

void FileDownloader::emitDownloadProgress()
{
    Q_D(FileDownloader);
    // Two arguments select the byte-count overload of the signal, not the one taking a single
    // double.
    emit downloadProgress(d->bytesReceived, d->bytesToReceive);
}

} // namespace WexUpdater

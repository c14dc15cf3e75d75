#include "wexupdaterfiledownloader.h"

#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "messageboxhandler.h"
#include "utils.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <numeric>

namespace WexUpdater {

namespace {

const qint64 LocalSliceSize = 32768;
const qint64 NetworkSliceSize = 16384;

double fraction(qint64 done, qint64 total)
{
    // A total of -1 means the size is unknown.
    return total > 0 ? double(done) / double(total) : 0.0;
}

// Writes all of data; false when a write fails or the device takes nothing, whose error text
// then tells why.
bool writeAll(QIODevice *device, const char *data, qint64 length)
{
    try {
        Pakwright::blockingWrite(device, data, length);
        return true;
    } catch (const Pakwright::Error &) {
        return false;
    }
}

// The file a local or network download writes: the name asked for (after success, the file
// actually written), the open file while a download runs, and whether one completed.
class DownloadTarget
{
public:
    // Opens the named file truncated, or a new temporary one when no name was given.
    bool open(QObject *parent)
    {
        if (fileName.isEmpty()) {
            auto temporary = new QTemporaryFile(parent);
            temporary->open();
            file = temporary;
        } else {
            file = new QFile(fileName, parent);
            file->open(QIODevice::ReadWrite | QIODevice::Truncate);
        }
        return file->isOpen();
    }

    // A temporary file outlives the downloader from now on.
    void succeed()
    {
        downloaded = true;
        fileName = file->fileName();
        if (auto temporary = qobject_cast<QTemporaryFile *>(file))
            temporary->setAutoRemove(false);
        delete file;
        file = nullptr;
    }

    // A temporary file vanishes; a named one keeps what was written.
    void fail()
    {
        downloaded = false;
        fileName.clear();
        delete file;
        file = nullptr;
    }

    void removeFileIf(bool autoRemove) const
    {
        if (autoRemove && !fileName.isEmpty())
            QFile::remove(fileName);
    }

    QFile *file = nullptr;
    QString fileName;
    bool downloaded = false;
};

int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return url.port(443);
    if (url.scheme() == QLatin1String("ftp"))
        return url.port(21);
    return url.port(80);
}

bool isFollowedScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || scheme == QLatin1String("ftp");
}

} // namespace

qint64 TransferSpeed::tick(int intervalMs)
{
    m_samples[m_ticks % m_samples.size()] = m_current;
    m_current = 0;
    ++m_ticks;
    const quint32 count = qMin<quint32>(m_ticks, quint32(m_samples.size()));
    const qint64 sum = std::accumulate(m_samples.cbegin(), m_samples.cbegin() + count, qint64(0));
    m_speed = qint64(double(sum / count) * (1000.0 / intervalMs));
    return m_speed;
}

void TransferSpeed::reset()
{
    *this = TransferSpeed();
}

QString transferAmountText(const char *context, const char *doneOnly, qint64 done, qint64 total)
{
    if (total > 0) {
        QString doneText = Pakwright::humanReadableSize(done, 2);
        const QString totalText = Pakwright::humanReadableSize(total, 2);
        const QString unit = totalText.mid(totalText.indexOf(QLatin1Char(' ')));
        if (doneText.endsWith(unit))
            doneText.chop(unit.size());
        return QCoreApplication::translate(context, "%1 of %2").arg(doneText, totalText);
    }
    if (done > 0)
        return QCoreApplication::translate(context, doneOnly).arg(Pakwright::humanReadableSize(done, 2));
    return QString();
}

QString transferRateText(const char *context, qint64 done, qint64 total, qint64 speed)
{
    const auto tr = [context](const char *text, int n = -1) {
        return QCoreApplication::translate(context, text, nullptr, n);
    };
    const QString rate = tr("(%1/sec)").arg(Pakwright::humanReadableSize(speed, 2));
    if (total < 1 || speed < 1)
        return rate + tr(" - unknown time remaining.");

    const qint64 time = (total - done) / speed;
    const qint64 days = time / 86400;
    const qint64 hours = time / 3600 - 24 * days;
    const qint64 minutes = time / 60 - 1440 * days - 60 * hours;
    const qint64 seconds = time % 60;

    const QString dayText = days > 0 ? tr("%n day(s), ", int(days)) : QString();
    const QString hourText = hours > 0 ? tr("%n hour(s), ", int(hours)) : QString();
    const QString minuteText = minutes > 0 ? tr("%n minute(s)", int(minutes)) : QString();
    const QString secondText = minuteText.isEmpty()
            ? tr("%n second(s)", int(qMax<qint64>(1, seconds))) : QString();
    return rate + tr(" - %1%2%3%4 remaining.").arg(dayText, hourText, minuteText, secondText);
}

bool isRedirectFollowed(const QUrl &from, const QUrl &to)
{
    if (!isFollowedScheme(to.scheme()))
        return false;
    return from.scheme() != QLatin1String("https") || to.scheme() == QLatin1String("https");
}

bool keepsCredentials(const QUrl &from, const QUrl &to)
{
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (from.scheme() == to.scheme())
        return effectivePort(from) == effectivePort(to);
    return from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https");
}

QString withoutPassword(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QString replyErrorText(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    text.replace(reply->url().toString(), withoutPassword(reply->url()));
    return text;
}

// -- FileDownloader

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
    if (!d->authenticator.isNull() && d->authenticator == authenticator)
        return;
    d->authenticator = authenticator;
    emit authenticatorChanged(authenticator);
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    Q_D(const FileDownloader);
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
    d->errorString = message;
    emit downloadStatus(message);
    emit downloadAborted(message);
}

void FileDownloader::setDownloadCompleted()
{
    Q_D(FileDownloader);
    if (!d->assumedSha1Sum.isEmpty() && d->assumedSha1Sum != sha1Sum()) {
        onError();
        setDownloadAborted(tr("Cryptographic hashes do not match."));
        return;
    }
    onSuccess();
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

void FileDownloader::resetCheckSumData()
{
    Q_D(FileDownloader);
    d->sha1.reset();
}

void FileDownloader::emitDownloadSpeed()
{
    Q_D(FileDownloader);
    emit downloadSpeed(d->speed.tick(d->speedTimerInterval));
}

void FileDownloader::emitEstimatedDownloadTime()
{
    Q_D(FileDownloader);
    if (d->bytesToReceive > 0 && d->speed.speed() > 0) {
        emit estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / d->speed.speed()));
        return;
    }
    emit estimatedDownloadTime(-1);
}

void FileDownloader::emitDownloadStatus()
{
    Q_D(FileDownloader);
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
    emit downloadProgress(d->bytesReceived, d->bytesToReceive);
}

// -- LocalFileDownloader

class LocalFileDownloaderPrivate
{
public:
    QFile *source = nullptr;
    DownloadTarget destination;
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
        const QString fileName = d->destination.file->fileName();
        onError();
        setDownloadAborted(tr("Cannot open destination file '%1' for writing.")
                           .arg(QFileInfo(fileName).fileName()));
        return;
    }

    runDownloadSpeedTimer();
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
        const QString message = text.arg(device->fileName(), device->errorString());
        killTimer(d->timerId);
        d->timerId = -1;
        onError();
        setDownloadAborted(message);
    };

    char buffer[LocalSliceSize];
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

// -- ResourceFileDownloader

class ResourceFileDownloaderPrivate
{
public:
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
    d->timerId = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    Q_D(ResourceFileDownloader);
    if (event->timerId() != d->timerId)
        return;

    // Stops the copy and reports why the resource cannot be read.
    auto fail = [this, d](const QString &text) {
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

// -- HttpDownloader

// The form of the server-authentication dialog.
class Ui_Dialog
{
public:
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QSpacerItem *verticalSpacer = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QLatin1String("Dialog"));
        dialog->resize(389, 243);

        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QLatin1String("gridLayout"));

        label = new QLabel(dialog);
        label->setObjectName(QLatin1String("label"));
        label->setWordWrap(false);
        gridLayout->addWidget(label, 0, 0, 1, 2);

        label_4 = new QLabel(dialog);
        label_4->setObjectName(QLatin1String("label_4"));
        gridLayout->addWidget(label_4, 1, 0, 1, 1);

        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QLatin1String("siteDescription"));
        QFont font;
        font.setBold(true);
        font.setWeight(75);
        siteDescription->setFont(font);
        siteDescription->setWordWrap(true);
        gridLayout->addWidget(siteDescription, 1, 1, 1, 1);

        label_2 = new QLabel(dialog);
        label_2->setObjectName(QLatin1String("label_2"));
        gridLayout->addWidget(label_2, 2, 0, 1, 1);

        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QLatin1String("userEdit"));
        gridLayout->addWidget(userEdit, 2, 1, 1, 1);

        label_3 = new QLabel(dialog);
        label_3->setObjectName(QLatin1String("label_3"));
        gridLayout->addWidget(label_3, 3, 0, 1, 1);

        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QLatin1String("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);

        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QLatin1String("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog *dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("Dialog",
                                                           "Http authentication required"));
        label->setText(QCoreApplication::translate("Dialog",
                "You need to supply a Username and Password to access this site."));
        label_4->setText(QString());
        siteDescription->setText(QCoreApplication::translate("Dialog", "%1 at %2"));
        label_2->setText(QCoreApplication::translate("Dialog", "Username:"));
        label_3->setText(QCoreApplication::translate("Dialog", "Password:"));
    }
};

class HttpDownloaderPrivate
{
public:
    explicit HttpDownloaderPrivate(HttpDownloader *owner)
        : owner(owner)
    {
    }

    void startDownload(const QUrl &url);
    void releaseRequest();
    void abortWriting();
    bool isFollowedRedirect() const;
    bool offersStoredCredentialsTo(const QUrl &url) const;
    QString redirectRefusal(const QUrl &from, const QUrl &to);

    HttpDownloader *const owner;
    QNetworkAccessManager manager;
    QNetworkReply *reply = nullptr;
    DownloadTarget destination;
    bool aborted = false;
    int authenticationCount = 0;
    int redirectCount = 0;
};

void HttpDownloaderPrivate::startDownload(const QUrl &url)
{
    authenticationCount = 0;
    // Opened first, so that no request goes out for a file that cannot be written.
    if (!destination.open(owner)) {
        const QString error = destination.file->errorString();
        const QString fileName = destination.file->fileName();
        releaseRequest();
        owner->onError();
        owner->setDownloadAborted(HttpDownloader::tr("Cannot download %1: Could not create %2: %3")
                                  .arg(withoutPassword(url), fileName, error));
        return;
    }

    manager.setProxyFactory(owner->proxyFactory());
    QNetworkRequest request(url);
    // Redirects are judged here, one hop at a time.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, owner, &HttpDownloader::httpReadyRead);
    QObject::connect(reply, &QNetworkReply::downloadProgress, owner,
                     &HttpDownloader::httpReadProgress);
    QObject::connect(reply, &QNetworkReply::finished, owner, &HttpDownloader::httpReqFinished);
    QObject::connect(reply, &QNetworkReply::errorOccurred, owner, &HttpDownloader::httpError);
}

void HttpDownloaderPrivate::releaseRequest()
{
    if (reply) {
        // Every notification of a request given up is stale.
        reply->disconnect(owner);
        reply->deleteLater();
        reply = nullptr;
    }
    if (destination.file) {
        destination.file->close();
        destination.file->deleteLater();
        destination.file = nullptr;
    }
    owner->resetCheckSumData();
}

void HttpDownloaderPrivate::abortWriting()
{
    const QString error = destination.file->errorString();
    const QString fileName = destination.file->fileName();
    releaseRequest();
    owner->onError();
    owner->setDownloadAborted(HttpDownloader::tr("Cannot download %1: Writing to file '%2' "
                                                 "failed: %3")
                              .arg(withoutPassword(owner->url()), fileName, error));
}

bool HttpDownloaderPrivate::isFollowedRedirect() const
{
    return reply && owner->followRedirects()
            && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isValid();
}

// The stored credentials belong to the downloader's own host and port.
bool HttpDownloaderPrivate::offersStoredCredentialsTo(const QUrl &url) const
{
    return keepsCredentials(owner->url(), url);
}

// Counts the hop; answers why it is not followed, or nothing.
QString HttpDownloaderPrivate::redirectRefusal(const QUrl &from, const QUrl &to)
{
    if (!isRedirectFollowed(from, to)) {
        return HttpDownloader::tr("Refused to follow the redirect from %1 to %2.")
                .arg(withoutPassword(from), withoutPassword(to));
    }
    if (++redirectCount > MaximumRedirects)
        return HttpDownloader::tr("Too many redirects for %1.").arg(withoutPassword(owner->url()));
    return QString();
}

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("http"), parent)
    , d_ptr(new HttpDownloaderPrivate(this))
{
    Q_D(HttpDownloader);
    connect(&d->manager, &QNetworkAccessManager::sslErrors, this, &HttpDownloader::onSslErrors);
    connect(&d->manager, &QNetworkAccessManager::authenticationRequired, this,
            &HttpDownloader::onAuthenticationRequired);
}

HttpDownloader::~HttpDownloader()
{
    Q_D(HttpDownloader);
    if (d->reply)
        d->reply->disconnect(this);
    d->manager.disconnect(this);
    d->destination.removeFileIf(isAutoRemoveDownloadedFile());
}

bool HttpDownloader::canDownload() const
{
    return true;
}

bool HttpDownloader::isDownloaded() const
{
    Q_D(const HttpDownloader);
    return d->destination.downloaded;
}

QString HttpDownloader::downloadedFileName() const
{
    Q_D(const HttpDownloader);
    return d->destination.fileName;
}

void HttpDownloader::setDownloadedFileName(const QString &name)
{
    Q_D(HttpDownloader);
    d->destination.fileName = name;
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::cancelDownload()
{
    Q_D(HttpDownloader);
    d->aborted = true;
    if (!d->reply)
        return;
    // abort() emits error and finished at once; the finished one is no completed download.
    d->reply->disconnect(this);
    d->reply->abort();
    httpDone(true);
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != downloadSpeedTimerId())
        return;
    emitDownloadSpeed();
    emitDownloadStatus();
    emitDownloadProgress();
    emitEstimatedDownloadTime();
}

void HttpDownloader::onError()
{
    Q_D(HttpDownloader);
    d->destination.fail();
    stopDownloadSpeedTimer();
}

void HttpDownloader::onSuccess()
{
    Q_D(HttpDownloader);
    d->destination.succeed();
    stopDownloadSpeedTimer();
}

void HttpDownloader::doDownload()
{
    Q_D(HttpDownloader);
    if (d->destination.downloaded || d->reply)
        return;
    d->redirectCount = 0;
    runDownloadSpeedTimer();
    d->startDownload(url());
}

void HttpDownloader::httpReadyRead()
{
    Q_D(HttpDownloader);
    char buffer[NetworkSliceSize];
    while (d->reply && d->reply->bytesAvailable() > 0) {
        const qint64 numRead = d->reply->read(buffer, NetworkSliceSize);
        if (numRead <= 0)
            return;
        // The body of a redirect we follow is no part of the file.
        if (d->isFollowedRedirect())
            continue;
        if (!writeAll(d->destination.file, buffer, numRead)) {
            d->abortWriting();
            return;
        }
        addSample(numRead);
        addCheckSumData(buffer, int(numRead));
    }
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    Q_D(HttpDownloader);
    if (d->isFollowedRedirect())
        return;
    setProgress(done, total);
    emit downloadProgress(fraction(done, total));
}

void HttpDownloader::httpError(QNetworkReply::NetworkError)
{
    Q_D(HttpDownloader);
    if (!d->aborted)
        httpDone(true);
}

void HttpDownloader::httpDone(bool error)
{
    Q_D(HttpDownloader);
    if (!error)
        return;

    QString message;
    if (d->reply) {
        message = replyErrorText(d->reply);
        d->reply->disconnect(this);
        d->reply->deleteLater();
        d->reply = nullptr;
        onError();
    }
    if (d->aborted) {
        d->aborted = false;
        setDownloadCanceled();
    } else {
        setDownloadAborted(message);
    }
}

void HttpDownloader::httpReqFinished()
{
    Q_D(HttpDownloader);
    if (!d->reply)
        return;

    const QUrl target = d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (followRedirects() && target.isValid()) {
        const QUrl from = d->reply->url();
        const QUrl next = from.resolved(target);
        const QString refusal = d->redirectRefusal(from, next);
        d->releaseRequest();
        if (!refusal.isEmpty()) {
            onError();
            setDownloadAborted(refusal);
            return;
        }
        d->startDownload(next);
        return;
    }

    httpReadyRead();
    if (!d->reply)
        return;
    // Written bytes may still sit in the buffer; a failure there must not pass as success.
    if (!d->destination.file->flush()) {
        d->abortWriting();
        return;
    }
    QNetworkReply *finished = d->reply;
    d->reply = nullptr;
    finished->deleteLater();
    setDownloadCompleted();
}

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_D(HttpDownloader);
    if (reply != d->reply)
        return;

    const bool trusted = d->offersStoredCredentialsTo(reply->url());
    if (d->authenticationCount == 0) {
        d->authenticationCount = 1;
        if (trusted) {
            const QAuthenticator stored = FileDownloader::authenticator();
            authenticator->setUser(stored.user());
            authenticator->setPassword(stored.password());
            return;
        }
    }
    if (d->authenticationCount != 1)
        return;

    QDialog dialog;
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    dialog.adjustSize();
    ui.siteDescription->setText(tr("%1 at %2").arg(authenticator->realm(),
                                                   reply->url().host(QUrl::FullyDecoded)));
    if (trusted) {
        const QAuthenticator stored = FileDownloader::authenticator();
        ui.userEdit->setText(stored.user());
        ui.passwordEdit->setText(stored.password());
    }

    const QPointer<QNetworkReply> asking(reply);
    const int result = dialog.exec();
    ++d->authenticationCount;
    // The request may have been given up while the dialog was open.
    if (!asking || asking != d->reply)
        return;
    if (result == QDialog::Accepted) {
        authenticator->setUser(ui.userEdit->text());
        authenticator->setPassword(ui.passwordEdit->text());
        QAuthenticator entered;
        entered.setUser(ui.userEdit->text());
        entered.setPassword(ui.passwordEdit->text());
        emit authenticatorChanged(entered);
        return;
    }
    d->releaseRequest();
    onError();
    setDownloadAborted(tr("Authentication request canceled."));
    emit downloadCanceled();
}

void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    Q_D(HttpDownloader);
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    const QString joined = texts.join(QLatin1String(", "));
    qDebug() << joined;

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QLatin1String("--script"))
            || arguments.contains(QLatin1String("Script"))) {
        return;
    }

    QMessageBox box(Pakwright::MessageBoxHandler::currentBestSuitParent());
    box.setIcon(QMessageBox::Warning);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(tr("Secure Connection Failed"));
    box.setText(tr("There was an error during connection to: %1.").arg(withoutPassword(url())));
    box.setInformativeText(QString::fromLatin1("<ul><li>%1</li><li>%2</li></ul>")
            .arg(tr("This could be a problem with the server's configuration, or it could be "
                    "someone trying to impersonate the server."),
                 tr("If you have connected to this server successfully in the past or trust "
                    "this server, the error may be temporary and you can try again.")));
    box.setDetailedText(joined);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(tr("Try again"));

    const QPointer<QNetworkReply> asking(reply);
    if (box.exec() == QMessageBox::Yes && asking && asking == d->reply)
        reply->ignoreSslErrors(errors);
}

} // namespace WexUpdater

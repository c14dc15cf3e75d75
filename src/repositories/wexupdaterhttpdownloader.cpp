/*
 * Fetches a URL over the network into a file, piece by piece as signals arrive. doDownload() opens
 * the destination and sends the request; httpReadyRead() moves incoming bytes to the file, the
 * speed samples and the checksum, and httpReqFinished() either starts over at a redirect's target
 * or reports completion. The reply pointer marks a running request: it is null when idle, and
 * several slots test it to ignore what comes late. Failures and cancels drop the request and the
 * open file before the result is reported.
 */
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloader_p.h"

#include "messageboxhandler.h"
#include "ui_httpauthenticationdialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QTimerEvent>

namespace WexUpdater {

namespace {

// The size of one read and of the stack buffer it goes into. The read-ahead limit below is 64 of
// these, 64 * 16384 = 1048576 bytes.
const qint64 NetworkSliceSize = 16384;
// What the network layer may read ahead of the writing; beyond it the server waits, so a
// large archive never gathers in memory when the disk or the checksum is the slower side.
const qint64 ReadAheadSize = 64 * NetworkSliceSize;

} // namespace

// The state of one request at a time. A redirect replaces the reply and the open file together,
// while the owner, the manager and the redirect count carry on through the whole chain of hops.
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
    // Set by cancelDownload() so that httpDone() reports a cancel instead of a failure.
    bool aborted = false;
    // How far the login of the current hop has got: 0 nothing tried, 1 stored credentials used or
    // passed over, 2 the user has been asked.
    int authenticationCount = 0;
    // Counted from doDownload() on. startDownload() must leave it alone, or a redirect loop would
    // never reach the limit.
    int redirectCount = 0;
};

// Begins one hop, be it the first request or the next one after a redirect. The login steps start
// afresh, because another server may be asking.
void HttpDownloaderPrivate::startDownload(const QUrl &url)
{
    authenticationCount = 0;
    // Opened first, so that no request goes out for a file that cannot be written.
    if (!destination.open(owner)) {
        // Copied out first, because releaseRequest() lets go of the file and nulls the pointer.
        const QString error = destination.file->errorString();
        const QString fileName = destination.file->fileName();
        releaseRequest();
        owner->onError();
        owner->setDownloadAborted(HttpDownloader::tr("Cannot download %1: Could not create %2: %3")
                                  .arg(withoutPassword(url), fileName, error));
        return;
    }

    // The manager takes ownership of the factory it is given.
    manager.setProxyFactory(owner->proxyFactory());
    QNetworkRequest request(url);
    // Redirects are judged here, one hop at a time.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    reply = manager.get(request);
    reply->setReadBufferSize(ReadAheadSize);
    QObject::connect(reply, &QNetworkReply::readyRead, owner, &HttpDownloader::httpReadyRead);
    QObject::connect(reply, &QNetworkReply::downloadProgress, owner,
                     &HttpDownloader::httpReadProgress);
    QObject::connect(reply, &QNetworkReply::finished, owner, &HttpDownloader::httpReqFinished);
    QObject::connect(reply, &QNetworkReply::errorOccurred, owner, &HttpDownloader::httpError);
}

// Gives up the reply and the file without reporting anything; a caller that ends the download
// still has to call onError() and set the result. Both objects go through deleteLater(), since
// this can run inside a slot called by the reply itself. The checksum is reset along with them, so
// the bytes of a dropped hop do not count towards the next file.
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

// Ends the download after a failed write or flush. The reply is null on return, which is how
// httpReqFinished() notices a failure that happened inside httpReadyRead().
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

// With following switched off this is false even for a redirect, so the body of that reply is
// stored like any other.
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
    // A hop refused above is not counted. The count is raised before it is compared, so with a
    // limit of n, hop n is still followed and hop n + 1 is refused.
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

// The connections are cut first, so that tearing down the manager or a running reply calls no slot
// on a half-destroyed downloader.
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

// Hands over the parent alone: the new downloader does not get this one's URL, file name or
// request state.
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
    // Runs with the aborted flag set, so it ends in setDownloadCanceled() and clears the flag
    // again.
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

// Dropping the destination also clears its file name, so another attempt goes to a temporary file
// unless the name is set again.
void HttpDownloader::onError()
{
    Q_D(HttpDownloader);
    d->destination.fail();
    stopDownloadSpeedTimer();
}

// Takes over the real name of the written file before closing it; for a temporary file this is
// where downloadedFileName() gets its answer.
void HttpDownloader::onSuccess()
{
    Q_D(HttpDownloader);
    d->destination.succeed();
    stopDownloadSpeedTimer();
}

void HttpDownloader::doDownload()
{
    Q_D(HttpDownloader);
    // A second call while a request runs, or after the file is complete, changes nothing.
    if (d->destination.downloaded || d->reply)
        return;
    d->redirectCount = 0;
    runDownloadSpeedTimer();
    d->startDownload(url());
}

// Empties the reply slice by slice. It runs on readyRead and is also called directly by
// httpReqFinished() for the remainder.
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
        // Counted only after the write succeeded, so that the speed samples and the checksum cover
        // just the bytes handed to the file.
        addSample(numRead);
        addCheckSumData(buffer, int(numRead));
    }
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    Q_D(HttpDownloader);
    // Otherwise the body of a redirect would show up as progress of the file itself.
    if (d->isFollowedRedirect())
        return;
    setProgress(done, total);
    emit downloadProgress(fraction(done, total));
}

// Qt emits finished after an error as well. httpDone() disconnects the reply, so httpReqFinished()
// does not take the failed request for a complete one.
void HttpDownloader::httpError(QNetworkReply::NetworkError)
{
    Q_D(HttpDownloader);
    if (!d->aborted)
        httpDone(true);
}

// The common end of errors and cancels; a call with false does nothing. The error text is read
// while the reply is still at hand, and the aborted flag then chooses between cancel and failure.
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
        // A redirect target may be relative: "/b" in the reply for "/a" becomes "/b" on the same
        // host.
        const QUrl next = from.resolved(target);
        const QString refusal = d->redirectRefusal(from, next);
        // Closes the current file before startDownload() opens the destination again. A named file
        // is truncated there, so nothing of this hop stays in it.
        d->releaseRequest();
        if (!refusal.isEmpty()) {
            onError();
            setDownloadAborted(refusal);
            return;
        }
        d->startDownload(next);
        return;
    }

    // Bytes may still wait in the reply when it finishes; they have to be stored before the file
    // is called complete.
    httpReadyRead();
    // Null here means that a write failed and abortWriting() has already reported it.
    if (!d->reply)
        return;
    // Written bytes may still sit in the buffer; a failure there must not pass as success.
    if (!d->destination.file->flush()) {
        d->abortWriting();
        return;
    }
    QNetworkReply *finished = d->reply;
    // Cleared before completion is announced, so that a cancel made from there finds no request to
    // abort.
    d->reply = nullptr;
    finished->deleteLater();
    setDownloadCompleted();
}

// Runs for each login challenge of the current request. On the downloader's own host the first
// challenge gets the stored credentials (count 1), a second one opens the dialog (count 2), and a
// third is left unanswered, which makes Qt fail the request. On another host the first challenge
// already opens the dialog, and its fields are not filled from the stored credentials.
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

    // exec() runs an event loop of its own, in which the reply can be deleted; the guarded pointer
    // then turns null.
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
    // Released first, so that the authentication error of the unanswered reply does not arrive as
    // a second failure.
    d->releaseRequest();
    onError();
    setDownloadAborted(tr("Authentication request canceled."));
    emit downloadCanceled();
}

// Qt drops the connection unless ignoreSslErrors() is called before this slot returns, so the
// question has to be settled here, in a blocking dialog.
void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    Q_D(HttpDownloader);
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    const QString joined = texts.join(QLatin1String(", "));
    qDebug() << joined;

    const QStringList arguments = QCoreApplication::arguments();
    // A scripted run gets no dialog; returning leaves the errors standing, and the request fails.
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
    // Pressing Enter without choosing must not accept the errors.
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(tr("Try again"));

    const QPointer<QNetworkReply> asking(reply);
    // Waives just the errors shown in the dialog, for this one reply, and only if it is still the
    // current request after the dialog closed.
    if (box.exec() == QMessageBox::Yes && asking && asking == d->reply)
        reply->ignoreSslErrors(errors);
}

} // namespace WexUpdater

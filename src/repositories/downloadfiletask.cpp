/*
 * Fetches a batch of URLs in parallel inside one event loop and passes results, progress and the
 * first error to a QFutureInterface. doTask() copies the items, hands them to a Downloader on its
 * own stack and blocks until finished() quits the loop. A live request has an entry in the
 * downloads map, keyed by its reply: arriving data is written and hashed there, and the end of the
 * reply either swaps the entry for one on the redirect target or reports a result. Slots ignore a
 * reply without an entry. The run ends in DownloaderPrivate::finish(), once the map is empty or
 * the future is canceled, which a reported error also causes.
 */
#include "downloadfiletask.h"

#include "errors.h"
#include "fileio.h"
#include "observer.h"
#include "wexupdaterfiledownloader.h"
#include "wexupdatertransferutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <unordered_map>

namespace Pakwright {

namespace {

const qint64 BufferSize = 32768;
// In milliseconds: the longest a cancel or a reported error normally waits to be noticed when no
// network signal arrives.
const int CancelCheckInterval = 100;

using WexUpdater::MaximumRedirects;
using WexUpdater::replyErrorText;
using WexUpdater::withoutPassword;

QString sourceWithoutPassword(const QString &source)
{
    const QUrl url(source, QUrl::TolerantMode);
    return url.isValid() ? withoutPassword(url) : source;
}

// A role emptied after use or on a redirect holds a null variant. The type check turns that into
// an empty authenticator, whose empty user means that no credentials are left.
QAuthenticator storedAuthenticator(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QAuthenticator>())
        return value.value<QAuthenticator>();
    return QAuthenticator();
}

} // namespace

// One live request: what it fetches, where it writes and what it has seen.
class Data
{
public:
    explicit Data(const FileTaskItem &item, const QUrl &origin)
        : item(item)
        , origin(origin)
        , observer(new FileTaskObserver(QCryptographicHash::Sha1))
    {
    }

    // Changes during the run: the credentials are blanked once used, and this copy goes back to
    // the caller with the result.
    FileTaskItem item;
    // The first URL of the redirect chain, for messages.
    QUrl origin;
    // Null until the first readyRead opens it, so a reply that never delivers data finishes with
    // an empty target name.
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
};

class DownloadFileTaskPrivate
{
public:
    QAuthenticator authenticator;
    std::unique_ptr<WexUpdater::FileDownloaderProxyFactory> proxyFactory;
};

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
    : d(new DownloadFileTaskPrivate)
{
    setTaskItems(items);
}

DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    d->authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(WexUpdater::FileDownloaderProxyFactory *factory)
{
    // Resetting to the pointer already held would delete the factory and keep the dangling
    // pointer.
    if (d->proxyFactory.get() != factory)
        d->proxyFactory.reset(factory);
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &futureInterface)
{
    QEventLoop loop;
    // Made here and not in the constructor, so that its slots, timer and network manager belong to
    // the thread that runs the loop.
    Downloader downloader;
    connect(&downloader, SIGNAL(finished()), &loop, SLOT(quit()));

    // A copy: the credentials added below stay out of the task's own list.
    QList<FileTaskItem> items = taskItems();
    if (!d->authenticator.isNull()) {
        static const int type = qRegisterMetaType<QAuthenticator>("QAuthenticator");
        Q_UNUSED(type)
        for (FileTaskItem &item : items) {
            if (item.value(AuthenticatorRole).isNull())
                item.insert(AuthenticatorRole, QVariant::fromValue(d->authenticator));
        }
    }

    // The run's network manager takes ownership of what it gets, hence a clone; the original stays
    // available for another run.
    downloader.download(futureInterface, items,
                        d->proxyFactory ? d->proxyFactory->clone() : nullptr);
    // A quit() before exec() would be lost. download() only queues its first step, so the run
    // cannot finish before the loop is turning.
    loop.exec();
}

class DownloaderPrivate
{
public:
    explicit DownloaderPrivate(Downloader *owner)
        : owner(owner)
    {
    }

    QNetworkReply *startDownload(const FileTaskItem &item, const QUrl &origin);
    void reportException(const QException &exception);
    void reportError(const QString &text) { reportException(TaskException(text)); }
    bool isCanceled() const { return futureInterface->isCanceled(); }
    // A paused future fails the run; true when it was paused.
    bool refusePause();
    void finish();
    void dropEntry(QNetworkReply *reply);
    void abortAll();
    void setProgress(Data *data);

    Downloader *const owner;
    QFutureInterface<FileTaskResult> *futureInterface = nullptr;
    // Replies that have ended, well or not. A followed redirect is not counted, since its item is
    // still under way.
    int finishedCount = 0;
    QNetworkAccessManager manager;
    QList<FileTaskItem> items;
    // The URLs a chain has been redirected to so far, handed from a reply to its successor.
    QHash<QNetworkReply *, QList<QUrl>> redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> downloads;
    // Temporary files handed to the caller through reported results.
    QStringList reportedTemporaryTargets;
    int timerId = -1;
    bool over = false;
};

// An empty origin marks the first request of a chain, whose own URL then becomes the origin.
// Returns null for an invalid URL, with the error already reported and the future thereby
// canceled.
QNetworkReply *DownloaderPrivate::startDownload(const FileTaskItem &item, const QUrl &origin)
{
    const QUrl url(item.value(SourceRole).toString(), QUrl::TolerantMode);
    if (!url.isValid()) {
        reportError(Downloader::tr("Invalid source '%1'. Error: %2.")
                    .arg(sourceWithoutPassword(item.value(SourceRole).toString()),
                         url.errorString()));
        return nullptr;
    }

    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    // onReadyRead(), onDownloadProgress() and onError() find their request through this entry, so
    // it is made before the signals are connected.
    downloads[reply].reset(new Data(item, origin.isEmpty() ? url : origin));
    QObject::connect(reply, SIGNAL(readyRead()), owner, SLOT(onReadyRead()));
    QObject::connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), owner,
                     SLOT(onError(QNetworkReply::NetworkError)));
    QObject::connect(reply, SIGNAL(sslErrors(QList<QSslError>)), owner,
                     SLOT(onSslErrors(QList<QSslError>)));
    QObject::connect(reply, SIGNAL(downloadProgress(qint64,qint64)), owner,
                     SLOT(onDownloadProgress(qint64,qint64)));
    return reply;
}

// Does not end the run itself. A slot may simply return after reporting, because the timer sees
// the canceled future and calls finish().
void DownloaderPrivate::reportException(const QException &exception)
{
    // The first report stores the exception and cancels the future; later ones are dropped.
    futureInterface->reportException(exception);
}

bool DownloaderPrivate::refusePause()
{
    if (!futureInterface->isPaused())
        return false;
    // Lifted before the error is reported, so that the future does not stay paused after its run
    // has failed.
    futureInterface->setPaused(false);
    reportError(Downloader::tr("Pause and resume not supported by network transfers."));
    return true;
}

void DownloaderPrivate::finish()
{
    // Several slots and the timer can get here for the same run; the flag keeps the future and the
    // event loop from being told twice.
    if (over)
        return;
    over = true;
    // Temporary files of unreported items go with their entries; after an error no result can
    // be read, so nobody would ever learn the names of the reported ones either.
    abortAll();
    if (futureInterface->exceptionStore().hasException()) {
        for (const QString &name : qAsConst(reportedTemporaryTargets))
            QFile::remove(name);
    }
    // The future is completed before finished() lets doTask() leave its loop and destroy this
    // object.
    futureInterface->reportFinished();
    emit owner->finished();
}

// Destroys the Data with its file object, so pointers into the entry are dead afterwards and
// callers copy what they still need first. The reply itself is deleted later because this runs
// inside slots called on its behalf.
void DownloaderPrivate::dropEntry(QNetworkReply *reply)
{
    downloads.erase(reply);
    redirects.remove(reply);
    reply->disconnect(owner);
    reply->deleteLater();
}

void DownloaderPrivate::abortAll()
{
    // An abort reports the reply finished at once; it must find no entry any more.
    const auto live = std::move(downloads);
    // A moved-from map is valid but has no guaranteed content; clearing makes it surely empty for
    // the lookups that follow.
    downloads.clear();
    redirects.clear();
    for (const auto &entry : live) {
        QNetworkReply *reply = entry.first;
        reply->disconnect(owner);
        reply->abort();
        reply->deleteLater();
    }
}

// Averages over all items: finished ones count 100, live ones their own percentage, those not
// started nothing. With four items, one finished and two live at 50 and 30, the sum is 180 and the
// value 45. The empty check avoids a division by zero.
void DownloaderPrivate::setProgress(Data *data)
{
    if (items.isEmpty())
        return;
    int sum = 100 * finishedCount;
    for (const auto &entry : downloads)
        sum += entry.second->observer->progressValue();
    futureInterface->setProgressValueAndText(sum / items.size(),
                                             data->observer->progressText());
}

Downloader::Downloader()
    : d(new DownloaderPrivate(this))
{
    connect(&d->manager, SIGNAL(finished(QNetworkReply*)), this,
            SLOT(onFinished(QNetworkReply*)));
}

Downloader::~Downloader()
{
    // The manager is cut off first, so that the aborts below cannot call onFinished() on an object
    // being destroyed.
    d->manager.disconnect(this);
    d->abortAll();
}

void Downloader::download(QFutureInterface<FileTaskResult> &futureInterface,
                          const QList<FileTaskItem> &items,
                          WexUpdater::FileDownloaderProxyFactory *proxyFactory)
{
    d->items = items;
    d->futureInterface = &futureInterface;
    futureInterface.reportStarted();
    futureInterface.setExpectedResultCount(items.size());

    if (proxyFactory)
        d->manager.setProxyFactory(proxyFactory);

    connect(&d->manager, SIGNAL(authenticationRequired(QNetworkReply*,QAuthenticator*)), this,
            SLOT(onAuthenticationRequired(QNetworkReply*,QAuthenticator*)));
    connect(&d->manager,
            SIGNAL(proxyAuthenticationRequired(QNetworkProxy,QAuthenticator*)), this,
            SLOT(onProxyAuthenticationRequired(QNetworkProxy,QAuthenticator*)));

    // A cancel must end the run even while no server sends anything.
    d->timerId = startTimer(CancelCheckInterval);
    // Queued so that it runs inside the caller's event loop. An empty list or an invalid source
    // ends the run right there, which needs a loop that can already quit.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

// Also the way out for a failed run, since reporting an exception cancels the future.
void Downloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId || !d->isCanceled())
        return;
    d->finish();
}

void Downloader::doDownload()
{
    for (const FileTaskItem &item : qAsConst(d->items)) {
        // The first invalid source stops the loop; finish() below then aborts the requests already
        // started.
        if (!d->startDownload(item, QUrl()))
            break;
    }
    // Without items no reply would ever arrive to end the run.
    if (d->items.isEmpty() || d->isCanceled())
        d->finish();
}

void Downloader::onReadyRead()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (d->refusePause() || d->isCanceled()) {
        d->finish();
        return;
    }
    auto it = d->downloads.find(reply);
    if (it == d->downloads.end())
        return;
    Data *data = it->second.get();

    // The file is opened on the first data, so an answer without a body creates none.
    if (!data->file) {
        const QString target = data->item.value(TargetRole).toString();
        std::unique_ptr<QFile> file;
        if (target.isEmpty()) {
            // Removed with its entry unless its result reaches the caller, who owns it then.
            file.reset(new QTemporaryFile);
        } else {
            file.reset(new QFile(target));
        }
        // A directory or device at the target path is an error, while a regular file is truncated
        // below. A temporary file has no name before open(), so it passes this check.
        const QFileInfo info(file->fileName());
        if (info.exists() && !info.isFile()) {
            d->reportError(Downloader::tr("Target file '%1' already exists but is not a file.")
                           .arg(file->fileName()));
            return;
        }
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            d->reportError(Downloader::tr("Could not open target '%1' for write. Error: %2.")
                           .arg(file->fileName(), file->errorString()));
            return;
        }
        data->file = std::move(file);
    }

    if (!data->file->isOpen()) {
        d->reportError(Downloader::tr("Target '%1' not open for write. Error: %2.")
                       .arg(data->file->fileName(), data->file->errorString()));
        return;
    }

    char buffer[BufferSize];
    // Works in chunks so that a cancel is noticed between them: 100000 waiting bytes take three
    // chunks of 32768 and one of 1696.
    while (reply->bytesAvailable() > 0) {
        if (d->refusePause() || d->isCanceled()) {
            d->finish();
            return;
        }
        const qint64 read = reply->read(buffer, BufferSize);
        if (read <= 0)
            return;
        try {
            blockingWrite(data->file.get(), buffer, read);
        } catch (const Error &) {
            d->reportError(Downloader::tr("Writing to target '%1' failed. Error: %2.")
                           .arg(data->file->fileName(), data->file->errorString()));
            return;
        }
        data->observer->addSample(read);
        data->observer->addBytesTransfered(read);
        data->observer->addCheckSumData(buffer, int(read));
        // The body of a redirect answer is drained but does not move the progress, as onFinished()
        // throws its file away.
        if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            continue;
        d->setProgress(data);
    }
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Qt gives -1 as the total when the server names no size; the observer receives it unchanged.
    Q_UNUSED(bytesReceived)
    auto it = d->downloads.find(qobject_cast<QNetworkReply *>(sender()));
    if (it != d->downloads.end())
        it->second->observer->setBytesToTransfer(bytesTotal);
}

// Ends one reply, either by continuing its item at the redirect target or by reporting a result.
// The finished signal of an aborted reply finds no entry and is ignored.
void Downloader::onFinished(QNetworkReply *reply)
{
    auto it = d->downloads.find(reply);
    if (it == d->downloads.end())
        return;
    Data *data = it->second.get();
    const QString fileName = data->file ? data->file->fileName() : QString();

    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!d->isCanceled() && target.isValid()) {
        const QUrl from = reply->url();
        // A redirect target may be relative: "c" seen from the path /a/b becomes /a/c.
        const QUrl next = from.resolved(target);
        // Holds redirect targets but not the origin. For A to B to A to B, the step back to A
        // still passes, and the second step to B is refused as a loop. Its size is the number of
        // redirects already followed.
        const QList<QUrl> followed = d->redirects.value(reply);
        QString refusal;
        if (followed.contains(next)) {
            refusal = Downloader::tr("Redirect loop detected '%1'.").arg(withoutPassword(next));
        } else if (!WexUpdater::isRedirectFollowed(from, next)) {
            refusal = Downloader::tr("Refused to follow the redirect from %1 to %2.")
                    .arg(withoutPassword(from), withoutPassword(next));
        } else if (followed.size() >= MaximumRedirects) {
            refusal = Downloader::tr("Too many redirects for %1.").arg(withoutPassword(data->origin));
        }

        if (refusal.isEmpty()) {
            // Removes the body of the redirect answer; the next request opens the target afresh.
            if (data->file)
                data->file->remove();
            // Item and origin are copied because dropEntry() destroys the Data they sit in.
            FileTaskItem item = data->item;
            item.insert(SourceRole, next.toString());
            // The blanked role makes a login request from the new address surface as an error
            // instead of being answered with these credentials.
            if (!WexUpdater::keepsCredentials(from, next))
                item.insert(AuthenticatorRole, QVariant());
            const QUrl origin = data->origin;
            d->dropEntry(reply);
            if (QNetworkReply *redirected = d->startDownload(item, origin)) {
                d->redirects.insert(redirected, followed + QList<QUrl>({next}));
            } else if (d->downloads.empty() || d->isCanceled()) {
                // The new request could not start, so its error must end the run here if nothing
                // else will.
                d->finish();
            }
            return;
        }
        // The refusal cancels the future, so the common end below drops the entry and finishes the
        // run.
        d->reportError(refusal);
    } else {
        const QByteArray rest = reply->readAll();
        data->observer->addSample(rest.size());
        data->observer->addBytesTransfered(rest.size());
        data->observer->addCheckSumData(rest.constData(), rest.size());

        const QByteArray expected = data->item.value(ChecksumRole).toByteArray();
        // The comparison is exact, so the expected value has to be lower-case hex as toHex()
        // writes it; an empty one skips the check. After a mismatch the future is canceled and
        // drops the result reported below.
        if (!expected.isEmpty() && expected != data->observer->checkSum().toHex()) {
            d->reportError(Downloader::tr("Checksum mismatch detected '%1'.")
                           .arg(withoutPassword(reply->url())));
        }

        FileTaskResult result;
        // The raw digest, not hex text as in the item's own checksum.
        result.insert(ChecksumRole, data->observer->checkSum());
        result.insert(TargetRole, fileName);
        result.insert(ItemRole, QVariant::fromValue(data->item));
        // A canceled future drops the result, and the file goes with the entry. The cancel
        // can come from another thread at any moment, so only a stored result hands it over.
        const int reportedBefore = d->futureInterface->resultCount();
        d->futureInterface->reportResult(result);
        auto temporary = qobject_cast<QTemporaryFile *>(data->file.get());
        if (temporary && d->futureInterface->resultCount() > reportedBefore) {
            temporary->setAutoRemove(false);
            d->reportedTemporaryTargets.append(fileName);
        }
    }

    d->dropEntry(reply);
    ++d->finishedCount;
    if (d->downloads.empty() || d->isCanceled())
        d->finish();
}

void Downloader::onError(QNetworkReply::NetworkError code)
{
    // Left to the authentication slots, whose exceptions carry the item or the proxy the caller
    // needs for asking.
    if (code == QNetworkReply::ProxyAuthenticationRequiredError
            || code == QNetworkReply::AuthenticationRequiredError) {
        return;
    }

    auto reply = qobject_cast<QNetworkReply *>(sender());
    auto it = d->downloads.find(reply);
    if (!reply || it == d->downloads.end()) {
        d->reportError(Downloader::tr("Unknown network error while downloading: %1.").arg(code));
        return;
    }

    const QString source = it->second->item.value(SourceRole).toString();
    const QString text = QString::fromLatin1("Network error while downloading '%1': %2.");
    if (source.contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive)) {
        // One unreachable repository must not fail the whole run; its result follows.
        qWarning().noquote() << text.arg(sourceWithoutPassword(source), replyErrorText(reply));
        return;
    }
    d->reportError(Downloader::tr("Network error while downloading '%1': %2.")
                   .arg(sourceWithoutPassword(source), replyErrorText(reply)));
}

// Logs without ignoring the errors, so Qt fails the reply and onError() takes over.
void Downloader::onSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        qDebug().noquote() << QLatin1String("SSL error: ") + error.errorString();
}

// Answers a server's login request from the item. If the credentials are rejected, Qt asks again,
// finds the role blanked and ends up in the exception, so a wrong password cannot loop.
void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator)
        return;
    auto it = d->downloads.find(reply);
    if (it == d->downloads.end())
        return;
    FileTaskItem &item = it->second->item;

    const QAuthenticator stored = storedAuthenticator(item.value(AuthenticatorRole));
    if (!stored.user().isEmpty()) {
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        // Each stored credential answers one request only.
        item.insert(AuthenticatorRole, QVariant());
        return;
    }

    AuthenticationRequiredException exception(AuthenticationRequiredException::Server,
            QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
            .arg(authenticator->realm(), reply->url().host(QUrl::FullyDecoded)));
    // The item travels in the exception with Qt's authenticator, so the caller can tell which of
    // its items needs a login.
    item.insert(AuthenticatorRole, QVariant::fromValue(*authenticator));
    exception.setTaskItem(item);
    d->reportException(exception);
}

// Ends the run, whichever request met the proxy. Credentials reach a run through its proxy
// factory, so the caller has to set them there and start again.
void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy,
                                               QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    AuthenticationRequiredException exception(AuthenticationRequiredException::Proxy,
            QCoreApplication::translate("AuthenticationRequiredException",
                                        "Proxy requires authentication."));
    exception.setProxy(proxy);
    d->reportException(exception);
}

} // namespace Pakwright

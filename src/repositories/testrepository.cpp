/*
 * Runs one repository test at a time as a job: doStart() creates a downloader for the URL's scheme
 * and queues the fetch, and the downloader's signals lead to the slot that finishes the job. The
 * private object holds the current downloader, which outlives an abort or a cancel and is dropped
 * by the next start or by the destructor. Credentials that change during the download flow back
 * into the stored repository.
 */
#include "testrepository.h"

#include "metadatajob.h"
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloaderfactory.h"

#include <QAuthenticator>
#include <QDomDocument>
#include <QFile>
#include <QUrl>

namespace Pakwright {

class TestRepositoryPrivate
{
public:
    Repository repository;
    WexUpdater::FileDownloader *downloader = nullptr;
    // The queued abort connection of that downloader; disconnected by a cancel.
    QMetaObject::Connection aborted;

    // Uses deleteLater() because this also runs inside a slot the downloader itself has called.
    // Clearing the pointer at once makes signals still queued from the old downloader fail the
    // sender check in downloadAborted().
    void dropDownloader()
    {
        if (!downloader)
            return;
        downloader->deleteLater();
        downloader = nullptr;
    }
};

TestRepository::TestRepository(QObject *parent)
    : WexJob(parent)
    , d(new TestRepositoryPrivate)
{
    setTimeout(10000);
    // The job has to outlive its own finish, since the same object is started again for the next
    // repository.
    setAutoDelete(false);
    setCapabilities(Cancelable);
}

TestRepository::~TestRepository()
{
    // The downloader may be inside its credentials dialog right now; a child would be deleted
    // with the job at once, under the dialog's feet.
    if (d->downloader)
        d->downloader->setParent(nullptr);
    d->dropDownloader();
}

Repository TestRepository::repository() const
{
    return d->repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    // Cancelling comes first so that a running test ends under its old repository; the error is
    // cleared afterwards so that the cancellation does not pass for the new test's result.
    cancel();
    setError(NoError);
    setErrorString(QString());
    d->repository = repository;
}

void TestRepository::doStart()
{
    // An abort or a cancel leaves its downloader in place, so one may remain from the previous
    // test.
    d->dropDownloader();

    const QUrl url = d->repository.url();
    if (url.isEmpty()) {
        emitFinishedWithError(InvalidUrl, tr("Empty repository URL."));
        return;
    }
    d->downloader = WexUpdater::FileDownloaderFactory::instance().create(url.scheme(), this);
    if (!d->downloader) {
        emitFinishedWithError(InvalidUrl, tr("URL scheme not supported: %1 (%2).")
                              .arg(url.scheme(), url.toString(QUrl::RemovePassword)));
        return;
    }

    QAuthenticator authenticator;
    authenticator.setUser(d->repository.username());
    authenticator.setPassword(d->repository.password());
    // Set before authenticatorChanged is connected, so the repository's own credentials are not
    // echoed back to it.
    d->downloader->setAuthenticator(authenticator);

    connect(d->downloader, SIGNAL(downloadCompleted()), this, SLOT(downloadCompleted()));
    // Queued, so the job finishes from the event loop and not in the middle of the downloader's
    // abort handling.
    d->aborted = connect(d->downloader, SIGNAL(downloadAborted(QString)), this,
                         SLOT(downloadAborted(QString)), Qt::QueuedConnection);
    connect(d->downloader, SIGNAL(authenticatorChanged(QAuthenticator)), this,
            SLOT(onAuthenticatorChanged(QAuthenticator)));
    d->downloader->setAutoRemoveDownloadedFile(true);

    d->downloader->setUrl(QUrl(url.toString() + QLatin1String("/Updates.xml")));
    d->downloader->download();
}

void TestRepository::doCancel()
{
    if (!d->downloader)
        return;
    QString text = d->downloader->errorString();
    if (text.isEmpty()) {
        text = tr("Got a timeout while testing: '%1'")
                .arg(displayNameWithoutPassword(d->repository));
    }
    // Disconnecting before the cancel keeps the downloader's signals from ending the test a second
    // time. It also invalidates d->aborted, which downloadAborted() checks for a call that is
    // already queued.
    d->downloader->disconnect(this);
    d->downloader->cancelDownload();
    emitFinishedWithError(Canceled, text);
}

void TestRepository::downloadCompleted()
{
    int code = NoError;
    QString text;
    if (!d->downloader->isDownloaded()) {
        code = DownloadError;
        text = tr("Updates.xml could not be found on server!");
    } else {
        QFile file(d->downloader->downloadedFileName());
        QDomDocument document;
        QString parseError;
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            code = DownloadError;
            text = tr("Updates.xml could not be opened for reading!");
        } else if (!document.setContent(&file, &parseError)) {
            code = InvalidUpdatesXml;
            text = tr("Could not parse Updates.xml! Error: %1.").arg(parseError);
        }
    }
    // Dropped only after parsing, because the file is the downloader's and is marked for automatic
    // removal.
    d->dropDownloader();

    if (code == NoError)
        emitFinished();
    else
        emitFinishedWithError(code, text);
}

void TestRepository::downloadAborted(const QString &reason)
{
    // Sent before a cancel or a new test that came first; that test has ended already.
    if (sender() != d->downloader || !d->aborted)
        return;
    emitFinishedWithError(DownloadError, reason);
}

// Keeps the credentials the downloader switched to, so that repository() returns them after the
// test.
void TestRepository::onAuthenticatorChanged(const QAuthenticator &authenticator)
{
    d->repository.setUsername(authenticator.user());
    d->repository.setPassword(authenticator.password());
}

} // namespace Pakwright

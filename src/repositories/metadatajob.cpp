/*
 * Fetches the Updates.xml of the enabled repositories, works out from them which meta archives to
 * load, downloads those and extracts them into one temporary folder per repository. Control passes
 * from doStart() through xmlTaskFinished() and metadataTaskFinished() to unzipTaskFinished(),
 * which reports success once the last extraction is done. Changed repositories or newly entered
 * credentials queue a fresh start instead. The stages share MetadataJobPrivate, whose run counter
 * is raised by reset(), so that late signals from an earlier run can be recognised and dropped.
 */
#include "metadatajob.h"

#include "downloadfiletask.h"
#include "errors.h"
#include "fileutils.h"
#include "lib7z_facade.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
// Declares QAuthenticator as a variant type.
#include "wexupdaterfiledownloader.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUnhandledException>
#include <QUrl>

#include <cstdlib>
#include <memory>

namespace Pakwright {

namespace {

// Two repositories that keep replacing each other would restart the fetch for ever.
const int MaxUpdateRestarts = 5;

// The number that keeps caches from answering an Updates.xml request: the product of two
// draws in qrand's range, wrapped to 32 bits as qrand's int product was.
qint32 requestNumber()
{
    QRandomGenerator *random = QRandomGenerator::global();
    // bounded() excludes its upper limit, hence the + 1, done unsigned because RAND_MAX may be the
    // largest int.
    const quint32 first = random->bounded(quint32(RAND_MAX) + 1);
    const quint32 second = random->bounded(quint32(RAND_MAX) + 1);
    // Multiplied unsigned so that an overflow wraps. Where RAND_MAX allows draws of 50000 and
    // 50000, the product 2500000000 becomes -1794967296.
    return qint32(first * second);
}

// A repository without a user name gives an authenticator with an empty user, which the downloader
// treats as having no credentials.
QAuthenticator credentialsOf(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

// A name or version from a repository becomes part of a file name in our folder.
bool isPlainFileName(const QString &text)
{
    // Both separators are refused on any platform. Only a text that is exactly ".." is refused for
    // its dots, so "1..2" passes, as does the empty version used for offline repositories.
    return !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))
            && text != QLatin1String("..");
}

// Frees a download task once its run has reported finished; nobody else keeps a pointer to
// it. The files of a canceled run are nobody's either: its future shows its results to no one
// who just waits for it, and the job may no longer watch it at all.
void deleteWhenFinished(const QFuture<FileTaskResult> &future, QObject *task)
{
    // A child of the task, so it is deleted together with it.
    auto watcher = new QFutureWatcher<FileTaskResult>(task);
    QObject::connect(watcher, &QFutureWatcherBase::finished, task, [watcher, task] {
        const QFuture<FileTaskResult> run = watcher->future();
        if (run.isCanceled()) {
            try {
                // Throws if the run ended in an error, which leads to the empty handler below.
                for (int i = 0; i < run.resultCount(); ++i)
                    QFile::remove(run.resultAt(i).target());
            } catch (...) {
                // A task that reported an error has removed its files itself.
            }
        }
        task->deleteLater();
    });
    // Set after connecting, so that the finished signal cannot be missed even if the run is
    // already over.
    watcher->setFuture(future);
}

// What a finished download task handed back: its results, or the one error it reported.
struct DownloadOutcome
{
    QList<FileTaskResult> results;
    bool failed = false;
    QString failure;
    // Set when the run stopped for credentials. The failed flag stays false then, so callers have
    // to check both.
    std::unique_ptr<AuthenticationRequiredException> authentication;
};

// Turns whatever the future stored into plain data, so that the slots need no exception handling
// for downloads.
DownloadOutcome takeDownload(QFutureWatcher<FileTaskResult> &watcher)
{
    DownloadOutcome outcome;
    try {
        // Does not wait for long, as the run is over; it is called because it rethrows the stored
        // exception here.
        watcher.waitForFinished();
        outcome.results = watcher.future().results();
    } catch (const AuthenticationRequiredException &e) {
        // Cloned because the caught object dies with the handler, while the dialogs need its proxy
        // or item later.
        outcome.authentication.reset(e.clone());
    } catch (const TaskException &e) {
        outcome.failed = true;
        outcome.failure = e.message();
    } catch (const QUnhandledException &e) {
        outcome.failed = true;
        outcome.failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        outcome.failed = true;
        outcome.failure = MetadataJob::tr("Unknown exception during download.");
    }
    return outcome;
}

// Takes over what a reset leaves behind while extractions still run: their tasks, and the
// run's folders, which an extraction still writing would create again if deleted now. Goes
// away, with both, once the last of those extractions has ended, or with the application,
// which then waits for them.
class RunningExtractions : public QObject
{
public:
    // Owned by the application object, so it outlives the job and is still destroyed, after
    // waiting, if the application ends first.
    RunningExtractions()
        : QObject(QCoreApplication::instance())
    {
    }

    ~RunningExtractions() override
    {
        for (QFuture<void> &future : m_futures)
            future.waitForFinished();
    }

    // May be called repeatedly in one go: the finished signals come through the event loop, so the
    // count cannot drop to zero between two calls.
    void adopt(const QFuture<void> &future, QObject *task)
    {
        // Taken from the job, because the pool thread is still working with the task.
        task->setParent(this);
        m_futures.append(future);
        ++m_running;
        auto watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this] {
            if (--m_running == 0)
                deleteLater();
        });
        watcher->setFuture(future);
    }

    // Destroyed after the destructor body, which has waited for the extractions, so nothing writes
    // into the folders any more when they go.
    TempDirDeleter directories;

private:
    QList<QFuture<void>> m_futures;
    int m_running = 0;
};

} // namespace

UnzipArchiveException::UnzipArchiveException(const QString &message)
    : m_message(message)
{
}

UnzipArchiveException::~UnzipArchiveException() = default;

QString UnzipArchiveException::message() const
{
    return m_message;
}

// Qt rethrows a stored exception through this. Throwing the concrete type is what lets the handler
// in unzipTaskFinished() recognise it.
void UnzipArchiveException::raise() const
{
    throw *this;
}

// The future keeps a clone; without this override the copy would be cut down to the base class and
// lose the message.
UnzipArchiveException *UnzipArchiveException::clone() const
{
    return new UnzipArchiveException(*this);
}

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &targetDirectory)
    : m_archive(archive)
    , m_targetDirectory(targetDirectory)
{
}

UnzipArchiveTask::~UnzipArchiveTask() = default;

void UnzipArchiveTask::doTask(QFutureInterface<void> &futureInterface)
{
    futureInterface.setExpectedResultCount(1);
    // A cancel counts only before the extraction starts. Once running it goes on to its end, which
    // is why reset() hands running ones over instead of deleting them.
    if (futureInterface.isCanceled())
        return;

    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        futureInterface.reportException(UnzipArchiveException(
                MetadataJob::tr("Could not open %1 for reading. Error: %2")
                .arg(m_archive, archive.errorString())));
        return;
    }
    // Errors are converted to the one exception type that unzipTaskFinished() reports as an
    // extraction error.
    try {
        Lib7z::extractArchive(&archive, m_targetDirectory);
    } catch (const Lib7z::SevenZipException &e) {
        futureInterface.reportException(UnzipArchiveException(
                MetadataJob::tr("Error while extracting '%1': %2").arg(m_archive, e.message())));
    } catch (...) {
        futureInterface.reportException(UnzipArchiveException(
                MetadataJob::tr("Unknown exception caught while extracting %1.").arg(m_archive)));
    }
}

class MetadataJobPrivate
{
public:
    // What xmlTaskFinished() does next. A dialog that returns Failure has either reported the
    // error itself or seen the run move on; in both cases the run number no longer matches and the
    // value is ignored.
    enum Outcome {
        Success,
        Failure,
        Retry,
        RepositoriesChanged
    };

    explicit MetadataJobPrivate(MetadataJob *job)
        : q(job)
    {
    }

    void reset();
    void finishWithError(int error, const QString &text);

    QFuture<FileTaskResult> startDownload(const QList<FileTaskItem> &items);
    void queueRestart();

    Outcome parse(const QList<FileTaskResult> &results);
    void addPackage(const QDomElement &packageUpdate, const QString &directory,
                    const Repository &repository, bool wantChecksums);
    bool applyRepositoryUpdates(const QDomElement &root, const Repository &repository,
                                const QUrl &requestUrl);
    Outcome askForProxyCredentials(const AuthenticationRequiredException &exception);
    Outcome askForServerCredentials(const AuthenticationRequiredException &exception);
    void rewriteMaintenanceConfig();

    MetadataJob *const q;

    PackageManagerCore *core = nullptr;
    // Meta archives to load, gathered by parse() over the repositories.
    QList<FileTaskItem> packages;
    TempDirDeleter tempDirDeleter;
    // Keyed by the temporary folder that holds the repository's files.
    QHash<QString, Metadata> metadata;
    QFutureWatcher<FileTaskResult> xmlTask;
    QFutureWatcher<FileTaskResult> metadataTask;
    // The watcher of a running extraction and its task. Both are freed in unzipTaskFinished() or
    // given up in reset().
    QHash<QFutureWatcher<void> *, QObject *> unzipTasks;

    // Counts the resets; a watcher, dialog or queued restart of an earlier run sees it moved on.
    quint64 run = 0;
    // The run in which the download was started; a finished signal counts only while this equals
    // run.
    quint64 xmlRun = 0;
    quint64 metadataRun = 0;
    // Restarts caused by repository updates in a row. Retries with new credentials are not
    // counted.
    int updateRestarts = 0;
    // Set just before a queued doStart(), so that it keeps updateRestarts instead of clearing it.
    bool restarting = false;
};

// Drops what the current run has gathered and makes its late signals worthless. Used before a
// start, on cancel, on an error and in the destructor, so it has to work in any stage.
void MetadataJobPrivate::reset()
{
    ++run;
    packages.clear();
    metadata.clear();

    q->setError(WexJob::NoError);
    q->setErrorString(QString());
    q->setCapabilities(WexJob::Cancelable);

    // The watchers stay connected and may still signal finished for the canceled run; the slots
    // discard that by comparing run numbers.
    xmlTask.cancel();
    metadataTask.cancel();
    RunningExtractions *running = nullptr;
    for (auto it = unzipTasks.cbegin(); it != unzipTasks.cend(); ++it) {
        QFutureWatcher<void> *watcher = it.key();
        // Disconnected because its entry is about to vanish, and deleted later because this can
        // run inside the watcher's own signal, when a failed extraction ends the job.
        watcher->disconnect(q);
        watcher->cancel();
        watcher->deleteLater();
        // A finished task is no longer in use and can go now; a running one is handed over with
        // its future.
        if (watcher->future().isFinished()) {
            delete it.value();
            continue;
        }
        if (!running)
            running = new RunningExtractions;
        running->adopt(watcher->future(), it.value());
    }
    unzipTasks.clear();

    // Must precede the deletion below: while an extraction still writes, the folders belong to the
    // object that waits for it.
    if (running)
        tempDirDeleter.passAndReleaseAll(running->directories);
    tempDirDeleter.releaseAndDeleteAll();
}

void MetadataJobPrivate::finishWithError(int error, const QString &text)
{
    // Comes first because it clears the error state. It also moves run on, by which a calling slot
    // sees that the job has already ended.
    reset();
    q->emitFinishedWithError(error, text);
}

QFuture<FileTaskResult> MetadataJobPrivate::startDownload(const QList<FileTaskItem> &items)
{
    auto task = new DownloadFileTask(items);
    task->setProxyFactory(core->proxyFactory());
    const QFuture<FileTaskResult> future = runTask<FileTaskResult>(task);
    // The task is freed by a watcher of its own, since the job's watcher may be pointed at another
    // future before this run ends.
    deleteWhenFinished(future, task);
    return future;
}

// Starts over from the event loop, so that the calling slot and its clean-up of downloaded files
// are done before doStart() resets the state.
void MetadataJobPrivate::queueRestart()
{
    const quint64 queuedIn = run;
    QMetaObject::invokeMethod(q, [this, queuedIn] {
        // A cancel or a new start in between has the last word.
        if (run != queuedIn)
            return;
        restarting = true;
        q->doStart();
    }, Qt::QueuedConnection);
}

// Moves each Updates.xml into a new folder and collects its packages. Stops at the first unusable
// file, or as soon as a repository changes the settings, as the restart then discards what was
// gathered.
MetadataJobPrivate::Outcome MetadataJobPrivate::parse(const QList<FileTaskResult> &results)
{
    for (const FileTaskResult &result : results) {
        QTemporaryDir tempDir(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
        // The object lives for one pass of the loop but the folder is needed until the extractions
        // are done, so tempDirDeleter takes over its removal.
        tempDir.setAutoRemove(false);
        if (!tempDir.isValid()) {
            qWarning() << "Could not create unique temporary directory.";
            return Failure;
        }
        const QString directory = tempDir.path();
        tempDirDeleter.add(directory);

        QFile file(result.target());
        // Moves the download away from the name that xmlTaskFinished() removes at its end. QFile
        // follows the rename, so open() below reads the new path.
        if (!file.rename(directory + QLatin1String("/Updates.xml"))) {
            qWarning().noquote() << "Could not rename target to Updates.xml. Error:"
                                 << file.errorString();
            return Failure;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Could not open Updates.xml for reading. Error:"
                                 << file.errorString();
            return Failure;
        }

        const FileTaskItem item = result.value(ItemRole).value<FileTaskItem>();
        // The repository that doStart() attached to the request, brought back through the result.
        const Repository repository = item.value(FirstUserRole).value<Repository>();
        QDomDocument document;
        QString parseError;
        if (!document.setContent(&file, &parseError)) {
            qWarning().noquote() << QString::fromLatin1("Could not fetch a valid version of "
                    "Updates.xml from repository: %1. Error: %2")
                    .arg(displayNameWithoutPassword(repository), parseError);
            return Failure;
        }
        file.close();

        const QDomElement root = document.documentElement();
        const QDomElement checksum = root.firstChildElement(QLatin1String("Checksum"));
        // A missing element counts as true. If present, it must read "true" in any case; other
        // text switches the package checksums off.
        const bool wantChecksums = checksum.isNull()
                || checksum.text().toLower() == QLatin1String("true");
        for (QDomElement package = root.firstChildElement(QLatin1String("PackageUpdate"));
             !package.isNull();
             package = package.nextSiblingElement(QLatin1String("PackageUpdate"))) {
            addPackage(package, directory, repository, wantChecksums);
        }
        metadata.insert(directory, { directory, repository });

        if (applyRepositoryUpdates(root, repository, QUrl(item.value(SourceRole).toString())))
            return RepositoriesChanged;
    }
    return Success;
}

void MetadataJobPrivate::addPackage(const QDomElement &packageUpdate, const QString &directory,
                                    const Repository &repository, bool wantChecksums)
{
    // A URL without a scheme means an offline repository, whose archive names carry no version.
    const bool online = !repository.url().scheme().isEmpty();
    QString name;
    QString version;
    QByteArray sha1;
    // Children that are not elements have an empty tag name and fall through. If a tag is
    // repeated, the last one counts.
    for (QDomNode node = packageUpdate.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.tagName() == QLatin1String("Name"))
            name = element.text();
        else if (element.tagName() == QLatin1String("Version"))
            version = online ? element.text() : QString();
        else if (element.tagName() == QLatin1String("SHA1") && wantChecksums)
            sha1 = element.text().toLatin1();
    }
    if (!isPlainFileName(name) || !isPlainFileName(version)) {
        qWarning().noquote() << QString::fromLatin1("Skipping package '%1' version '%2' of "
                "repository %3: a name or version must not hold '/', '\\' or '..'.")
                .arg(name, version, displayNameWithoutPassword(repository));
        return;
    }

    // Online, package "foo" in version "1.2" is fetched from foo/1.2meta.7z and saved as
    // foo-1.2-meta.7z. Offline the version is empty, giving foo/meta.7z and foo--meta.7z.
    FileTaskItem item(QString::fromLatin1("%1/%2/%3meta.7z")
                              .arg(repository.url().toString(), name, version),
                      directory + QString::fromLatin1("/%1-%2-meta.7z").arg(name, version));
    // Here the role holds the folder to extract into, whereas the Updates.xml requests keep their
    // Repository in it.
    item.insert(FirstUserRole, directory);
    // Left empty when checksums are off or missing, and the downloader then skips its comparison.
    item.insert(ChecksumRole, sha1);
    item.insert(AuthenticatorRole, QVariant::fromValue(credentialsOf(repository)));
    packages.append(item);
}

// Applies the repository changes an Updates.xml asks for. Returns true only if the settings really
// changed, because true restarts the fetch; the same request met again after the restart must
// yield false for the job to go on.
bool MetadataJobPrivate::applyRepositoryUpdates(const QDomElement &root,
        const Repository &repository, const QUrl &requestUrl)
{
    const QDomElement updateElement = root.firstChildElement(QLatin1String("RepositoryUpdate"));
    if (updateElement.isNull())
        return false;

    // Relative URLs are resolved against the address of the Updates.xml itself: from
    // /repo/Updates.xml, "../extra" leads to /extra.
    const auto record = [&requestUrl](const QDomElement &element, const char *urlAttribute) {
        return Repository(requestUrl.resolved(QUrl(element.attribute(
                QLatin1String(urlAttribute)))), true);
    };
    const auto withDetails = [](Repository repository, const QDomElement &element) {
        repository.setUsername(element.attribute(QLatin1String("username")));
        repository.setPassword(element.attribute(QLatin1String("password")));
        repository.setDisplayName(element.attribute(QLatin1String("displayname")));
        return repository;
    };

    Settings::RepositoryUpdates updates;
    for (QDomNode node = updateElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.tagName() != QLatin1String("Repository"))
            continue;
        const QString action = element.attribute(QLatin1String("action"));
        if (action == QLatin1String("add")) {
            const Repository added = withDetails(record(element, "url"), element);
            updates.insert(action, qMakePair(added, Repository()));
            qDebug().noquote() << "Repository to add:" << displayNameWithoutPassword(added);
        } else if (action == QLatin1String("remove")) {
            Repository removed = record(element, "url");
            removed.setDisplayName(element.attribute(QLatin1String("displayname")));
            updates.insert(action, qMakePair(removed, Repository()));
            qDebug().noquote() << "Repository to remove:" << displayNameWithoutPassword(removed);
        } else if (action == QLatin1String("replace")) {
            const Repository old = record(element, "oldUrl");
            const Repository replacement = withDetails(record(element, "newUrl"), element);
            // For a replacement the pair holds the old and the new repository; add and remove use
            // the first place and leave the second empty.
            updates.insert(action, qMakePair(old, replacement));
            qDebug().noquote() << "Replace repository:" << displayNameWithoutPassword(old)
                               << "with:" << displayNameWithoutPassword(replacement);
        } else {
            qWarning().noquote() << "Invalid additional repositories action set in Updates.xml "
                                    "fetched from:" << displayNameWithoutPassword(repository)
                                 << "Line:" << element.lineNumber();
        }
    }
    if (updates.isEmpty())
        return false;

    Settings &settings = core->settings();
    const QSet<Repository> temporaries = settings.temporaryRepositories();
    // An Updates.xml from a temporary repository affects temporary ones alone; the defaults stay
    // as they are.
    if (!temporaries.contains(repository)) {
        if (settings.updateDefaultRepositories(updates) != Settings::RepositoriesUpdated)
            return false;
        if (core->isUpdater() || core->isPackageManager())
            rewriteMaintenanceConfig();
        return true;
    }

    QSet<Repository> additions;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        if (it.key() == QLatin1String("add"))
            additions.insert(it.value().first);
        else if (it.key() == QLatin1String("replace"))
            additions.insert(it.value().second);
    }
    // Repositories already known are no change. After the restart this leaves the set empty, which
    // ends the cycle.
    additions.subtract(temporaries);
    if (additions.isEmpty())
        return false;
    settings.addTemporaryRepositories(additions, true);
    return true;
}

MetadataJobPrivate::Outcome MetadataJobPrivate::askForProxyCredentials(
        const AuthenticationRequiredException &exception)
{
    qDebug().noquote() << exception.message();
    ProxyCredentialsDialog dialog(exception.proxy());
    // Remembered before exec(), whose event loop can run a cancel or a new start of this same job.
    const quint64 asked = run;
    const int answer = dialog.exec();
    // The dialog's event loop may have seen the run canceled or started over.
    if (run != asked)
        return Failure;
    if (answer != QDialog::Accepted) {
        finishWithError(DownloadError, MetadataJob::tr("Missing proxy credentials."));
        return Failure;
    }
    qDebug() << "Retrying with new credentials ...";
    PackageManagerProxyFactory *factory = core->proxyFactory();
    // The next startDownload() takes its proxy factory from the core, so the credentials take
    // effect with the queued restart.
    factory->setProxyCredentials(exception.proxy(), dialog.userName(), dialog.password());
    core->setProxyFactory(factory);
    return Retry;
}

MetadataJobPrivate::Outcome MetadataJobPrivate::askForServerCredentials(
        const AuthenticationRequiredException &exception)
{
    qDebug().noquote() << exception.message();
    ServerAuthenticationDialog dialog(exception.message(), exception.taskItem());
    const quint64 asked = run;
    const int answer = dialog.exec();
    if (run != asked)
        return Failure;
    if (answer != QDialog::Accepted) {
        finishWithError(DownloadError, MetadataJob::tr("Authentication failed."));
        return Failure;
    }

    // Server credentials are asked for in the Updates.xml phase, where this role holds the
    // repository.
    const Repository original = exception.taskItem().value(FirstUserRole).value<Repository>();
    Repository replacement(original);
    replacement.setUsername(dialog.user());
    replacement.setPassword(dialog.password());

    Settings &settings = core->settings();
    QSet<Repository> temporaries = settings.temporaryRepositories();
    if (temporaries.contains(original)) {
        // The changed repository takes the place of the original; otherwise the set could hold
        // both and the login would be asked for again.
        temporaries.remove(original);
        temporaries.insert(replacement);
        settings.setTemporaryRepositories(temporaries, true);
        return Retry;
    }

    Settings::RepositoryUpdates updates;
    updates.insert(QLatin1String("replace"), qMakePair(original, replacement));
    // The user's repositories are tried only if the defaults reported no update.
    if (settings.updateDefaultRepositories(updates) == Settings::RepositoriesUpdated
            || settings.updateUserRepositories(updates) == Settings::RepositoriesUpdated) {
        if (core->isUpdater() || core->isPackageManager())
            rewriteMaintenanceConfig();
    }
    // Retries even if nothing was updated. The next run then asks again, and the user ends that by
    // rejecting the dialog.
    return Retry;
}

void MetadataJobPrivate::rewriteMaintenanceConfig()
{
    // The changed repositories serve this run either way; a failed write must not end the
    // process from inside a slot.
    try {
        core->writeMaintenanceConfigFiles();
    } catch (const Error &error) {
        qWarning().noquote() << "Could not store the changed repositories:" << error.message();
    }
}

MetadataJob::MetadataJob(QObject *parent)
    : WexJob(parent)
    , d(new MetadataJobPrivate(this))
{
    setCapabilities(Cancelable);
    connect(&d->xmlTask, SIGNAL(finished()), this, SLOT(xmlTaskFinished()));
    connect(&d->metadataTask, SIGNAL(finished()), this, SLOT(metadataTaskFinished()));
    // Only the archive download drives the progress; the Updates.xml phase shows none.
    connect(&d->metadataTask, SIGNAL(progressValueChanged(int)), this,
            SLOT(progressChanged(int)));
}

MetadataJob::~MetadataJob()
{
    // Cancels the downloads and hands running extractions to an object that outlives the job.
    d->reset();
}

void MetadataJob::setPackageManagerCore(PackageManagerCore *core)
{
    d->core = core;
}

// One entry per parsed repository, in no particular order. The next start, a cancel or an error
// empties it.
QList<Metadata> MetadataJob::metadata() const
{
    return d->metadata.values();
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    // An unknown folder gives a default-constructed Repository.
    return d->metadata.value(directory).repository;
}

void MetadataJob::doStart()
{
    // A start from outside begins a new count, while one from queueRestart() goes on with the old.
    if (!d->restarting)
        d->updateRestarts = 0;
    d->restarting = false;

    d->reset();
    if (!d->core) {
        emitFinishedWithError(WexJob::Canceled, tr("Missing package manager core engine."));
        return;
    }

    emit infoMessage(this, tr("Preparing meta information download..."));
    const bool fetch = (d->core->isInstaller() && !d->core->isOfflineOnly())
            || d->core->isUpdater() || d->core->isPackageManager();
    // With nothing to fetch, the job succeeds at once with empty metadata.
    if (!fetch) {
        emitFinished();
        return;
    }

    const QString query = d->core->value(QLatin1String("UrlQueryString"));
    QList<FileTaskItem> items;
    const QSet<Repository> repositories = d->core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled())
            continue;
        QString source = repository.url().toString() + QLatin1String("/Updates.xml?");
        // With the query "a=1" and the number 42 the request ends in "Updates.xml?a=1&42", without
        // a query in "Updates.xml?42".
        if (!query.isEmpty())
            source += query + QLatin1Char('&');
        source += QString::number(requestNumber());

        FileTaskItem item(source);
        item.insert(FirstUserRole, QVariant::fromValue(repository));
        item.insert(AuthenticatorRole, QVariant::fromValue(credentialsOf(repository)));
        items.append(item);
    }
    d->xmlRun = d->run;
    // Without an enabled repository the list is empty. Both downloads then finish without results,
    // and metadataTaskFinished() reports success.
    d->xmlTask.setFuture(d->startDownload(items));
}

void MetadataJob::doCancel()
{
    // Resets before reporting, since the reset clears the error state. It also voids an open
    // dialog or a queued restart.
    d->reset();
    emitFinishedWithError(WexJob::Canceled, tr("Meta data download canceled."));
}

void MetadataJob::xmlTaskFinished()
{
    // Kept to compare after a dialog has run the event loop; the download's own run number is
    // checked separately below.
    const quint64 run = d->run;
    const DownloadOutcome download = takeDownload(d->xmlTask);
    // The job owns the downloaded files; those the parse step did not move are not needed.
    const auto removeUnused = qScopeGuard([&download] {
        for (const FileTaskResult &result : download.results)
            QFile::remove(result.target());
    });

    // A run that was canceled or started over acts on nothing it downloaded.
    if (d->xmlRun != run || error() != NoError)
        return;
    if (download.failed) {
        d->finishWithError(DownloadError, download.failure);
        return;
    }

    MetadataJobPrivate::Outcome outcome;
    const AuthenticationRequiredException *authentication = download.authentication.get();
    if (authentication && authentication->type() == AuthenticationRequiredException::Proxy)
        outcome = d->askForProxyCredentials(*authentication);
    else if (authentication)
        outcome = d->askForServerCredentials(*authentication);
    else
        outcome = d->parse(download.results);

    // A dialog runs the event loop: the job may have been canceled or restarted meanwhile.
    if (d->run != run || error() != NoError)
        return;

    switch (outcome) {
    case MetadataJobPrivate::Success:
        setProcessedAmount(0);
        // Recorded before the future is set, so that metadataTaskFinished() accepts this download.
        d->metadataRun = d->run;
        d->metadataTask.setFuture(d->startDownload(d->packages));
        emit infoMessage(this, tr("Retrieving meta information from remote repository..."));
        break;
    case MetadataJobPrivate::RepositoriesChanged:
        // With a limit of 5, five changes in a row restart the fetch and the sixth is an error.
        if (d->updateRestarts == MaxUpdateRestarts) {
            d->finishWithError(DownloadError, tr("Repository updates did not settle after "
                                                 "%1 restarts.").arg(MaxUpdateRestarts));
            break;
        }
        ++d->updateRestarts;
        d->queueRestart();
        break;
    case MetadataJobPrivate::Retry:
        d->queueRestart();
        break;
    case MetadataJobPrivate::Failure:
        d->finishWithError(DownloadError, tr("Failure to fetch repositories."));
        break;
    }
}

void MetadataJob::unzipTaskFinished()
{
    // The cast holds because this slot is connected to extraction watchers alone.
    auto watcher = static_cast<QFutureWatcher<void> *>(sender());
    int failureCode = NoError;
    QString failure;
    try {
        // The extraction is over; the call rethrows what its task reported.
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &e) {
        failureCode = ExtractionError;
        failure = e.message();
    } catch (const QUnhandledException &e) {
        failureCode = DownloadError;
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failureCode = DownloadError;
        failure = tr("Unknown exception during extracting.");
    }

    if (error() != NoError)
        return;
    if (failureCode != NoError) {
        // The first failed extraction ends the job. The reset inside disconnects the other
        // watchers, so their results no longer arrive here.
        d->finishWithError(failureCode, failure);
        return;
    }

    // The task has finished and can go at once, but the watcher is the sender of the current
    // signal and must outlive it.
    delete d->unzipTasks.take(watcher);
    watcher->deleteLater();
    // The last extraction to finish reports success, whatever order they end in.
    if (d->unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        emitFinished();
    }
}

void MetadataJob::metadataTaskFinished()
{
    const quint64 run = d->run;
    const DownloadOutcome download = takeDownload(d->metadataTask);
    if (d->metadataRun != run || error() != NoError)
        return;
    // No credentials are asked for in this phase.
    if (download.failed || download.authentication) {
        d->finishWithError(DownloadError, download.authentication
                           ? download.authentication->message() : download.failure);
        return;
    }
    const QList<FileTaskResult> &results = download.results;
    // No packages, or none delivered, means nothing to extract, and no extraction would come along
    // to finish the job.
    if (results.isEmpty()) {
        emitFinished();
        return;
    }

    emit infoMessage(this, tr("Extracting meta information..."));
    for (const FileTaskResult &result : results) {
        const FileTaskItem item = result.value(ItemRole).value<FileTaskItem>();
        // The folder comes from addPackage(), so packages of one repository are extracted side by
        // side into the same place. The archives lie in it too and are removed with it.
        auto task = new UnzipArchiveTask(result.target(), item.value(FirstUserRole).toString());
        auto watcher = new QFutureWatcher<void>(this);
        // The entries are made within this one call, before the event loop can deliver a finished
        // signal, so the map cannot look empty while extractions are still to be started.
        d->unzipTasks.insert(watcher, task);
        connect(watcher, SIGNAL(finished()), this, SLOT(unzipTaskFinished()));
        watcher->setFuture(runTask<void>(task));
    }
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(progress));
}

} // namespace Pakwright

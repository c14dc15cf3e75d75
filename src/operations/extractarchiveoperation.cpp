#include "extractarchiveoperation.h"

#include "fileutils.h"
#include "lib7z_facade.h"
#include "packagemanagercore.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QVector>

#include <memory>

namespace Pakwright {

// Hooks the archive facade calls for every entry, on the extracting thread.
class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT

public:
    // Puts every replaced file back over what the extraction wrote there, newest backup first,
    // and answers the paths restored.
    QStringList restoreBackups();
    void deleteBackups(Operation *operation);

Q_SIGNALS:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

public Q_SLOTS:
    void statusChanged(Pakwright::PackageManagerCore::Status status);

protected:
    void setCurrentFile(const QString &filename) override;
    bool prepareForFile(const QString &filename) override;
    Lib7z::HRESULT setCompleted(quint64 completed, quint64 total) override;

private:
    // Set by the performing thread, read by the extracting one at each progress report.
    QAtomicInt m_state = Lib7z::S_OK;
    // (replaced file, its backup), in the order the backups were made.
    QVector<QPair<QString, QString>> m_backupFiles;
    // The file path just made free for its entry, until its report.
    QString m_prepared;
};

class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    Runnable(const QString &archive, const QString &targetDirectory, Callback *callback)
        : m_archive(archive)
        , m_targetDirectory(targetDirectory)
        , m_callback(callback)
    {}

    void run() override;

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

private:
    QString m_archive;
    QString m_targetDirectory;
    Callback *m_callback;
};

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT

public:
    bool success = false;
    QString errorString;

public Q_SLOTS:
    void runnableFinished(bool ok, const QString &msg)
    {
        success = ok;
        errorString = msg;
        emit finished();
    }

Q_SIGNALS:
    void finished();
};

// Removes the recorded paths of an extraction, most recent first.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    WorkerThread(const QStringList &files, Operation *operation)
        : m_files(files)
        , m_operation(operation)
    {
        setObjectName(QLatin1String("ExtractArchive"));
    }

    void run() override;

Q_SIGNALS:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

private:
    QStringList m_files;
    Operation *m_operation;
};

// -- Callback

QStringList ExtractArchiveOperation::Callback::restoreBackups()
{
    QStringList restored;
    for (auto it = m_backupFiles.crbegin(); it != m_backupFiles.crend(); ++it) {
        const QString &file = it->first;
        const QString &backup = it->second;
        const QFileInfo written(file);
        QFile entry(file);
        if ((written.exists() || written.isSymLink()) && !entry.remove()) {
            qWarning().noquote() << QString::fromLatin1("Could not remove %1 to put back its original "
                    "from %2: %3").arg(file, backup, entry.errorString());
            continue;
        }
        QFile original(backup);
        if (!original.rename(file)) {
            qWarning().noquote() << QString::fromLatin1("Could not put back %1 from %2: %3")
                    .arg(file, backup, original.errorString());
            continue;
        }
        restored.append(QDir::toNativeSeparators(file));
    }
    return restored;
}

void ExtractArchiveOperation::Callback::deleteBackups(Operation *operation)
{
    for (const QPair<QString, QString> &backup : qAsConst(m_backupFiles))
        operation->deleteFileNowOrLater(backup.second);
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Failure:
        m_state.storeRelaxed(Lib7z::E_FAIL);
        break;
    case PackageManagerCore::Canceled:
        m_state.storeRelaxed(Lib7z::E_ABORT);
        break;
    default:
        break;
    }
}

void ExtractArchiveOperation::Callback::setCurrentFile(const QString &filename)
{
    // A file entry's path is free by now (its old file is backed up). A folder report where a
    // file or a link stands wrote nothing there: that one is not the extraction's to remove.
    const bool prepared = filename == m_prepared;
    m_prepared.clear();
    if (!prepared) {
        const QFileInfo info(filename);
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            return;
    }
    emit currentFileChanged(QDir::toNativeSeparators(filename));
}

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filename)
{
    // A dangling link takes a name as well as a file does, and is as much the user's. Asked
    // first, the link's own status answers both in one look.
    const auto taken = [](const QString &name) {
        const QFileInfo info(name);
        return info.isSymLink() || info.exists();
    };
    m_prepared.clear();
    if (!taken(filename)) {
        m_prepared = filename;
        return true;
    }
    // A folder moved aside would take its contents with it when the backup is deleted.
    const QFileInfo existing(filename);
    if (existing.isDir() && !existing.isSymLink()) {
        qCritical("Could not replace the folder %s by a file", qPrintable(filename));
        return false;
    }

    const QString base = filename + QLatin1String(".tmpUpdate");
    QString backup = base;
    for (int i = 0; taken(backup); ++i)
        backup = base + QString::fromLatin1(".%1").arg(i);

    QFile file(filename);
    if (!file.rename(backup) && taken(filename)) {
        qCritical("Could not rename %s to %s: %s", qPrintable(file.fileName()), qPrintable(backup),
                  qPrintable(file.errorString()));
        return false;
    }
    m_backupFiles.append(qMakePair(filename, backup));
    m_prepared = filename;
    return true;
}

Lib7z::HRESULT ExtractArchiveOperation::Callback::setCompleted(quint64 completed, quint64 total)
{
    emit progressChanged(double(completed) / double(total));
    return m_state.loadRelaxed();
}

// -- Runnable

void ExtractArchiveOperation::Runnable::run()
{
    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        emit finished(false, tr("Could not open %1 for reading: %2.").arg(m_archive, archive.errorString()));
        return;
    }
    try {
        Lib7z::extractArchive(&archive, m_targetDirectory, m_callback);
    } catch (const Lib7z::SevenZipException &e) {
        emit finished(false, tr("Error while extracting '%1': %2").arg(m_archive, e.message()));
        return;
    } catch (...) {
        emit finished(false, tr("Unknown exception caught while extracting %1.").arg(m_archive));
        return;
    }
    emit finished(true, QString());
}

// -- WorkerThread

void WorkerThread::run()
{
    const int count = m_files.count();
    int done = 0;
    for (const QString &file : qAsConst(m_files)) {
        ++done;
        emit currentFileChanged(file);
        emit progressChanged(double(done) / double(count));

        // Links first: a link to a folder is removed as the link, and isDir() follows it.
        const QFileInfo info(file);
        if (info.isSymLink() || info.isFile()) {
            m_operation->deleteFileNowOrLater(info.absoluteFilePath());
        } else if (info.isDir()) {
            removeSystemGeneratedFiles(file);
            QDir().rmdir(file);
        }
    }
}

// -- ExtractArchiveOperation

ExtractArchiveOperation::ExtractArchiveOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("Extract"));
}

ExtractArchiveOperation::~ExtractArchiveOperation() = default;

void ExtractArchiveOperation::backup()
{
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    const QStringList args = arguments();
    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::currentFileChanged, this, &ExtractArchiveOperation::fileFinished);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    if (PackageManagerCore *core = value(QLatin1String("installer")).value<PackageManagerCore *>())
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged);

    auto runnable = new Runnable(args.at(0), args.at(1), &callback);
    connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::QueuedConnection);
    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);

    if (QThreadPool::globalInstance()->tryStart(runnable)) {
        loop.exec();
    } else {
        // No free pool thread: extract here; no loop runs meanwhile, so a cancel cannot stop it.
        const std::unique_ptr<Runnable> inlineRunnable(runnable);
        disconnect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished);
        connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::DirectConnection);
        runnable->run();
    }

    if (receiver.success) {
        callback.deleteBackups(this);
        return true;
    }

    // The user's files come back; what stood there before is no longer the extraction's to remove.
    const QStringList restored = callback.restoreBackups();
    if (!restored.isEmpty()) {
        // After the pending fileFinished() calls, on the thread that owns "files".
        QMetaObject::invokeMethod(this, [this, restored] { forgetFiles(restored); },
                                  thread() == QThread::currentThread() ? Qt::DirectConnection
                                                                       : Qt::QueuedConnection);
    }
    setError(OperationFailedError, receiver.errorString);
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    WorkerThread *worker = new WorkerThread(value(QLatin1String("files")).toStringList(), this);
    connect(worker, &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(worker, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec();
    // finished() comes just before the thread is really done.
    worker->wait();
    worker->deleteLater();
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

ExtractArchiveOperation *ExtractArchiveOperation::clone() const
{
    return new ExtractArchiveOperation;
}

void ExtractArchiveOperation::fileFinished(const QString &filename)
{
    // Out of the values while it grows: a list still shared with them is copied whole.
    QStringList files = value(QLatin1String("files")).toStringList();
    clearValue(QLatin1String("files"));
    files.prepend(filename);
    setValue(QLatin1String("files"), files);
    emit outputTextChanged(filename);
}

void ExtractArchiveOperation::forgetFiles(const QStringList &paths)
{
    QStringList files = value(QLatin1String("files")).toStringList();
    for (const QString &path : paths)
        files.removeAll(path);
    setValue(QLatin1String("files"), files);
}

} // namespace Pakwright

#include "extractarchiveoperation.moc"

#ifndef PAKWRIGHT_DOWNLOADARCHIVESJOB_H
#define PAKWRIGHT_DOWNLOADARCHIVESJOB_H

#include "wexjob.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QTimerEvent;
QT_END_NAMESPACE

namespace WexUpdater {
class FileDownloader;
}

namespace Pakwright {

class PackageManagerCore;
class DownloadArchivesJobPrivate;

// Downloads the archives of the components to install, one after the other, checks each
// against its repository's .sha1 file where the repository asks for it, and registers it
// under its installer://<component>/<archive> name.
class DownloadArchivesJob : public WexJob
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of target path "installer://<component>/<archive>" and source URL.
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);

    // The archives downloaded and registered so far.
    int numberOfDownloads() const;

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);

protected:
    void doStart() override;
    void doCancel() override;
    void timerEvent(QTimerEvent *event) override;

protected Q_SLOTS:
    void registerFile();
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);
    void fetchNextArchive();
    void fetchNextArchiveHash();
    void finishedHashDownload();
    void emitDownloadProgress(double progress);

private:
    // A downloader for the head pair, or null with the reason in refusal.
    WexUpdater::FileDownloader *setupDownloader(const QString &suffix, const QString &query,
                                                QString *refusal);

    std::unique_ptr<DownloadArchivesJobPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_DOWNLOADARCHIVESJOB_H

#ifndef PAKWRIGHT_DOWNLOADFILETASK_H
#define PAKWRIGHT_DOWNLOADFILETASK_H

#include "abstractfiletask.h"

#include <QAuthenticator>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>

#include <memory>

namespace WexUpdater {
class FileDownloaderProxyFactory;
}

namespace Pakwright {

class DownloadFileTaskPrivate;

// Downloads all its items at once on one pool thread; results, progress and the first error
// go through the future. The caller learns of credential needs only through that error.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadFileTask)

public:
    explicit DownloadFileTask(const QList<FileTaskItem> &items = QList<FileTaskItem>());
    ~DownloadFileTask() override;

    // Used for every item that carries no credentials of its own.
    void setAuthenticator(const QAuthenticator &authenticator);
    // Takes ownership; cloned for each run.
    void setProxyFactory(WexUpdater::FileDownloaderProxyFactory *factory);

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    std::unique_ptr<DownloadFileTaskPrivate> d;
};

class DownloaderPrivate;

// One run of a download task, made on the pool thread and owning all its requests.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    Downloader();
    ~Downloader() override;

    // Takes ownership of proxyFactory; null means the application-wide proxy setting.
    void download(QFutureInterface<FileTaskResult> &futureInterface,
                  const QList<FileTaskItem> &items,
                  WexUpdater::FileDownloaderProxyFactory *proxyFactory);

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void doDownload();
    void onReadyRead();
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply::NetworkError code);
    void onSslErrors(const QList<QSslError> &errors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy,
                                       QAuthenticator *authenticator);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class DownloaderPrivate;
    std::unique_ptr<DownloaderPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_DOWNLOADFILETASK_H

#ifndef WEXUPDATER_FILEDOWNLOADER_H
#define WEXUPDATER_FILEDOWNLOADER_H

#include "wexupdatertransferutils.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QList>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

namespace WexUpdater {

// Chooses the proxy of every request a downloader makes; each user holds its own copy.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    ~FileDownloaderProxyFactory() override = default;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override = 0;
    // A new factory of the same kind and state, owned by the caller.
    virtual FileDownloaderProxyFactory *clone() const = 0;
};

class FileDownloaderPrivate;

// Fetches the data behind one URL into one local file, reporting progress, speed, time left
// and the outcome through its signals. download() only schedules the work.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile
               WRITE setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    FileDownloader(const QString &scheme, QObject *parent);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    QString errorString() const;

    // The raw SHA-1 digest of the data received so far.
    QByteArray sha1Sum() const;
    // The expected raw digest; empty means no check.
    QByteArray assumedSha1Sum() const;
    void setAssumedSha1Sum(const QByteArray &sha1);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    void download();

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // A new clone of the stored proxy factory, owned by the caller, or null.
    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; null allowed.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    // Empty means a temporary file.
    virtual void setDownloadedFileName(const QString &name) = 0;
    // A new, idle downloader of the same class; nothing of this one is copied.
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload();

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    void setDownloadAborted(const QString &message);
    void setDownloadCompleted();
    void setDownloadCanceled();

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    int downloadSpeedTimerId() const;

    void addSample(qint64 sample);
    void setProgress(qint64 bytesReceived, qint64 bytesToReceive);

    void addCheckSumData(const QByteArray &data);
    void addCheckSumData(const char *data, int length);
    void resetCheckSumData();

    void emitDownloadSpeed();
    void emitEstimatedDownloadTime();
    void emitDownloadStatus();
    void emitDownloadProgress();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

private Q_SLOTS:
    virtual void doDownload() = 0;

private:
    Q_DECLARE_PRIVATE(FileDownloader)
    std::unique_ptr<FileDownloaderPrivate> d_ptr;
};

class LocalFileDownloaderPrivate;

// Copies a file: URL.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    Q_DECLARE_PRIVATE(LocalFileDownloader)
    std::unique_ptr<LocalFileDownloaderPrivate> d_ptr;
};

class ResourceFileDownloaderPrivate;

// Reads a compiled-in resource named by a resource: URL; writes no file.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(ResourceFileDownloader)

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;

private:
    Q_DECLARE_PRIVATE(ResourceFileDownloader)
    std::unique_ptr<ResourceFileDownloaderPrivate> d_ptr;
};

class HttpDownloaderPrivate;

// Fetches http, https and ftp URLs through its own network manager.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpDownloader)

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private Q_SLOTS:
    void doDownload() override;
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpError(QNetworkReply::NetworkError error);
    void httpDone(bool error);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    Q_DECLARE_PRIVATE(HttpDownloader)
    std::unique_ptr<HttpDownloaderPrivate> d_ptr;
};

} // namespace WexUpdater

// Credentials travel in signals and in task values.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // WEXUPDATER_FILEDOWNLOADER_H

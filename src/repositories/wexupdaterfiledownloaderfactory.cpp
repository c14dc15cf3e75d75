/*
 * Maps URL schemes to downloader classes and sets up each new downloader before handing it out.
 * One shared instance registers the schemes on first use and holds the redirect setting and the
 * proxy factory, which the static setters change. create() reads both at the moment of the call,
 * so a setter has to run before the downloaders it is meant to affect are made.
 */
#include "wexupdaterfiledownloaderfactory.h"

#include "wexupdaterfiledownloader.h"

#include <QDebug>
#include <QSslSocket>

namespace WexUpdater {

class FileDownloaderFactoryPrivate
{
public:
    bool followRedirects = false;
    QStringList supportedSchemes;
    // Kept as a template: create() hands out clones of it, not this object.
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloaderFactory::FileDownloaderFactory()
    : d(new FileDownloaderFactoryPrivate)
{
    registerType<LocalFileDownloader>(QLatin1String("file"));
    registerType<HttpDownloader>(QLatin1String("ftp"));
    registerType<HttpDownloader>(QLatin1String("http"));
    registerType<ResourceFileDownloader>(QLatin1String("resource"));
    d->supportedSchemes = QStringList { QLatin1String("file"), QLatin1String("ftp"),
                                        QLatin1String("http"), QLatin1String("resource") };
    // Decided at run time; without SSL support https is neither registered nor listed, so the two
    // stay in step.
    if (QSslSocket::supportsSsl()) {
        registerType<HttpDownloader>(QLatin1String("https"));
        d->supportedSchemes.append(QLatin1String("https"));
    } else {
        qWarning() << "Could not register file downloader for https protocol: "
                      "QSslSocket::supportsSsl() returns false";
    }
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    // Built on the first call, whichever static method makes it; since C++11 this happens once
    // even with several threads.
    static FileDownloaderFactory factory;
    return factory;
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = WexGenericFactory::create(scheme);
    if (!downloader)
        return nullptr;
    downloader->setParent(parent);
    downloader->setScheme(scheme);
    downloader->setFollowRedirects(d->followRedirects);
    if (d->proxyFactory)
        downloader->setProxyFactory(d->proxyFactory->clone());
    return downloader;
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    instance().d->followRedirects = follow;
}

bool FileDownloaderFactory::followRedirects()
{
    return instance().d->followRedirects;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // The factory held before is deleted here; null just empties the slot.
    instance().d->proxyFactory.reset(factory);
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().d->supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return supportedSchemes().contains(scheme, Qt::CaseInsensitive);
}

} // namespace WexUpdater

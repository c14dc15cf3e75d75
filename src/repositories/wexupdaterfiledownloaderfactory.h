#ifndef WEXUPDATER_FILEDOWNLOADERFACTORY_H
#define WEXUPDATER_FILEDOWNLOADERFACTORY_H

#include "wexgenericfactory.h"

#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace WexUpdater {

class FileDownloader;
class FileDownloaderProxyFactory;
class FileDownloaderFactoryPrivate;

// Turns a URL scheme into a file downloader, handing every new one the process-wide
// redirect setting and a copy of the proxy factory.
class FileDownloaderFactory : public WexGenericFactory<FileDownloader, QString, QString>
{
public:
    ~FileDownloaderFactory() override;

    static FileDownloaderFactory &instance();

    // Null for a scheme not registered; the key matches case-sensitively.
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

    // Whether the downloaders made from now on follow redirects; off until switched on.
    static void setFollowRedirects(bool follow);
    static bool followRedirects();

    // Takes ownership; null allowed. Downloaders made earlier keep their copy.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);

    // The schemes a downloader exists for, in the order they are registered.
    static QStringList supportedSchemes();
    // Compared without regard to case.
    static bool isSupportedScheme(const QString &scheme);

private:
    FileDownloaderFactory();
    Q_DISABLE_COPY(FileDownloaderFactory)

    std::unique_ptr<FileDownloaderFactoryPrivate> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_FILEDOWNLOADERFACTORY_H

#ifndef WEXUPDATER_FILEDOWNLOADERFACTORY_H
#define WEXUPDATER_FILEDOWNLOADERFACTORY_H

#include <QStringList>

namespace WexUpdater {

// Turns a URL scheme into a file downloader.
class FileDownloaderFactory
{
public:
    // The schemes a downloader exists for, in the order they are registered.
    static QStringList supportedSchemes();

    // Whether the downloaders made from now on follow HTTP redirects; off until switched on.
    static void setFollowRedirects(bool follow);
    static bool followRedirects();
};

} // namespace WexUpdater

#endif // WEXUPDATER_FILEDOWNLOADERFACTORY_H

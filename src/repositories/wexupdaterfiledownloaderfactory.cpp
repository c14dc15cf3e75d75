#include "wexupdaterfiledownloaderfactory.h"

#include <QSslSocket>

#include <atomic>

namespace WexUpdater {

namespace {

std::atomic<bool> s_followRedirects(false);

} // namespace

QStringList FileDownloaderFactory::supportedSchemes()
{
    QStringList schemes = { QLatin1String("file"), QLatin1String("ftp"), QLatin1String("http"),
                            QLatin1String("resource") };
    if (QSslSocket::supportsSsl())
        schemes.append(QLatin1String("https"));
    return schemes;
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    s_followRedirects = follow;
}

bool FileDownloaderFactory::followRedirects()
{
    return s_followRedirects;
}

} // namespace WexUpdater

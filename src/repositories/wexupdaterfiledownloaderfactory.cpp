#include "wexupdaterfiledownloaderfactory.h"

#include <QSslSocket>

namespace WexUpdater {

QStringList FileDownloaderFactory::supportedSchemes()
{
    QStringList schemes = { QLatin1String("file"), QLatin1String("ftp"), QLatin1String("http"),
                            QLatin1String("resource") };
    if (QSslSocket::supportsSsl())
        schemes.append(QLatin1String("https"));
    return schemes;
}

} // namespace WexUpdater

/*
 * Fills AppendedData from the executable and sets up the two kinds of proxy: one application-wide
 * from the environment, the other for the engine's downloads through the core's settings and
 * factory.
 */
#include "kerrowcommons.h"

#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"
#include "wexupdaterfiledownloaderfactory.h"

#include <QNetworkProxy>
#include <QUrl>

AppendedData::AppendedData(const QString &executablePath)
{
    Pakwright::BinaryContent::readExecutableContent(executablePath, &file, &operations, &manager,
                                                    &magicMarker);
}

void setApplicationProxyFromEnvironment()
{
    const QUrl url(QString::fromLocal8Bit(qgetenv("http_proxy")), QUrl::TolerantMode);
    if (!url.isValid())
        return;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            url.host(QUrl::FullyDecoded), quint16(url.port(Pakwright::DefaultHttpProxyPort)),
            url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)));
}

void useSystemProxy(Pakwright::PackageManagerCore *core)
{
    core->settings().setProxyType(Pakwright::Settings::SystemProxy);
    WexUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
}

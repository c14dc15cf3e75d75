/*
 * Chooses the proxies for a network request from the engine's settings: those of the system, none,
 * or the ones configured by hand. Credentials are kept apart from the settings and filled in by
 * applyCredential() as a proxy is handed out, so a login stored later takes effect on the next
 * query. The settings are read on every query, so the core must outlive the factory.
 */
#include "packagemanagerproxyfactory.h"

#include "packagemanagercore.h"
#include "settings.h"

#include <QUrl>

#include <algorithm>

namespace Pakwright {

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    // The copy shares the core but has its own credential list; logins added to one factory
    // afterwards don't reach the other.
    auto factory = new PackageManagerProxyFactory(m_core);
    factory->m_proxyCredentials = m_proxyCredentials;
    return factory;
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy,
                                                     const QString &user, const QString &password)
{
    const auto it = std::find_if(m_proxyCredentials.begin(), m_proxyCredentials.end(),
                                 FindProxyCredential(proxy));
    if (it == m_proxyCredentials.end()) {
        m_proxyCredentials.append({ proxy.hostName(), user, password, proxy.port() });
        return;
    }
    // Updating in place keeps one entry per proxy. An appended second one would never be found,
    // since the search stops at the first match.
    it->user = user;
    it->password = password;
}

void PackageManagerProxyFactory::applyCredential(QNetworkProxy *proxy) const
{
    const auto it = std::find_if(m_proxyCredentials.cbegin(), m_proxyCredentials.cend(),
                                 FindProxyCredential(*proxy));
    if (it == m_proxyCredentials.cend())
        return;
    proxy->setUser(it->user);
    proxy->setPassword(it->password);
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::SystemProxy: {
        // The environment variable wins over the system query. fromUserInput() also accepts a
        // value without a scheme, so proxy:8080 becomes host proxy and port 8080. Any login comes
        // from the URL itself, not from the stored credentials.
        const QUrl url = QUrl::fromUserInput(QString::fromUtf8(qgetenv("http_proxy")));
        if (url.isValid()) {
            return { QNetworkProxy(QNetworkProxy::HttpProxy, url.host(QUrl::FullyDecoded),
                                   quint16(url.port(DefaultHttpProxyPort)),
                                   url.userName(QUrl::FullyDecoded),
                                   url.password(QUrl::FullyDecoded)) };
        }
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredential(&proxy);
        return proxies;
    }
    case Settings::NoProxy:
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    default:
        break;
    }

    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return { QNetworkProxy(QNetworkProxy::DefaultProxy) };

    // Stays a DefaultProxy for schemes other than the three below.
    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = settings.ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = settings.httpProxy();
    // A stored login replaces the one from the settings; without a match, the proxy keeps its own.
    applyCredential(&proxy);
    return { proxy };
}

} // namespace Pakwright

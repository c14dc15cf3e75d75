#ifndef PAKWRIGHT_PACKAGEMANAGERPROXYFACTORY_H
#define PAKWRIGHT_PACKAGEMANAGERPROXYFACTORY_H

#include "wexupdaterfiledownloader.h"

#include <QList>
#include <QNetworkProxy>
#include <QString>

namespace Pakwright {

class PackageManagerCore;

// What an http_proxy value names when it leaves the port out.
constexpr int DefaultHttpProxyPort = 8080;

// Credentials the user entered for one proxy during this run; kept in memory only.
struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Finds the credential of a proxy: same host name (case-sensitive) and port.
class FindProxyCredential
{
public:
    explicit FindProxyCredential(const QNetworkProxy &proxy)
        : m_proxy(proxy)
    {
    }

    bool operator()(const ProxyCredential &credential) const
    {
        return credential.host == m_proxy.hostName() && credential.port == m_proxy.port();
    }

private:
    QNetworkProxy m_proxy;
};

// Chooses the proxy of every request by the engine's proxy settings, read at each query.
class PackageManagerProxyFactory : public WexUpdater::FileDownloaderProxyFactory
{
public:
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
    PackageManagerProxyFactory *clone() const override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                             const QString &password);

private:
    void applyCredential(QNetworkProxy *proxy) const;

    QList<ProxyCredential> m_proxyCredentials;
    const PackageManagerCore *m_core;
};

} // namespace Pakwright

#endif // PAKWRIGHT_PACKAGEMANAGERPROXYFACTORY_H

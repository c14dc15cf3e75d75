#include "packagemanagerproxyfactory.h"

#include "packagemanagercore.h"
#include "settings.h"

#include "binaryfixtures.h"
#include "configfixtures.h"
#include "downloadfixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <memory>

using namespace Pakwright;

namespace {

const int Timeout = 30000;

QNetworkProxyQuery urlQuery(const QString &url)
{
    return QNetworkProxyQuery(QUrl(url));
}

QString describe(const QList<QNetworkProxy> &proxies)
{
    QStringList parts;
    for (const QNetworkProxy &proxy : proxies) {
        parts.append(QString::fromLatin1("%1 %2:%3 %4/%5").arg(proxy.type()).arg(proxy.hostName())
                     .arg(proxy.port()).arg(proxy.user(), proxy.password()));
    }
    return parts.join(QLatin1String("; "));
}

QString describe(const QNetworkProxy &proxy)
{
    return describe(QList<QNetworkProxy>({ proxy }));
}

} // namespace

class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<PackageManagerCore> m_core;

    Settings &settings() { return m_core->settings(); }

    void setManualProxies()
    {
        settings().setProxyType(Settings::ManualProxy);
        settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("A"), 3128));
        settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("F"), 2121));
    }

private slots:
    void init()
    {
        m_resource = std::make_unique<TestSupport::MetaResource>(
                    QMap<QString, QByteArray> { { QLatin1String("installer-config/config.xml"),
                                                  TestSupport::configXml(
                                                      "<Name>P</Name><Version>1</Version>") } },
                    QLatin1String("/metadata"));
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
        m_core = std::make_unique<PackageManagerCore>(0x12023233, QList<OperationBlob>(),
                                                      QLatin1String("socket"),
                                                      QLatin1String("key"), Protocol::Debug);
    }

    void cleanup()
    {
        m_core.reset();
        m_resource.reset();
    }

    void noProxyForEveryQuery_data()
    {
        QTest::addColumn<QNetworkProxyQuery>("query");
        QTest::newRow("http") << urlQuery(QLatin1String("http://host/x"));
        QTest::newRow("ftp") << urlQuery(QLatin1String("ftp://host/x"));
        QTest::newRow("file") << urlQuery(QLatin1String("file:///tmp/x"));
        QTest::newRow("socket") << QNetworkProxyQuery(QLatin1String("host"), 80);
    }

    void noProxyForEveryQuery()
    {
        QFETCH(QNetworkProxyQuery, query);
        setManualProxies();
        settings().setProxyType(Settings::NoProxy);
        PackageManagerProxyFactory factory(m_core.get());
        factory.setProxyCredentials(settings().httpProxy(), QLatin1String("u"), QLatin1String("p"));
        QCOMPARE(describe(factory.queryProxy(query)),
                 describe(QNetworkProxy(QNetworkProxy::NoProxy)));
    }

    void manualProxyBySchemeWithItsCredential_data()
    {
        QTest::addColumn<QNetworkProxyQuery>("query");
        QTest::addColumn<QString>("credentialHost");
        QTest::addColumn<int>("credentialPort");
        QTest::addColumn<QString>("expected");
        const QString httpA = QString::fromLatin1("%1 A:3128 /").arg(QNetworkProxy::HttpProxy);
        const QString httpAWith = QString::fromLatin1("%1 A:3128 u/p").arg(QNetworkProxy::HttpProxy);
        const QString ftpF = QString::fromLatin1("%1 F:2121 /").arg(QNetworkProxy::HttpProxy);
        const QString fallback = describe(QNetworkProxy());
        const QString applicationWide = describe(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QTest::newRow("http, same host and port") << urlQuery("http://x/") << "A" << 3128 << httpAWith;
        QTest::newRow("https, same host and port") << urlQuery("https://x/") << "A" << 3128
                                                   << httpAWith;
        QTest::newRow("other port") << urlQuery("http://x/") << "A" << 8080 << httpA;
        QTest::newRow("host in other case") << urlQuery("http://x/") << "a" << 3128 << httpA;
        QTest::newRow("ftp") << urlQuery("ftp://x/") << "A" << 3128 << ftpF;
        QTest::newRow("file") << urlQuery("file:///x") << "A" << 3128 << fallback;
        QTest::newRow("no URL") << QNetworkProxyQuery(QLatin1String("x"), 80) << "A" << 3128
                                << applicationWide;
    }

    void manualProxyBySchemeWithItsCredential()
    {
        QFETCH(QNetworkProxyQuery, query);
        QFETCH(QString, credentialHost);
        QFETCH(int, credentialPort);
        QFETCH(QString, expected);
        setManualProxies();
        PackageManagerProxyFactory factory(m_core.get());
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, credentialHost,
                                                  quint16(credentialPort)),
                                    QLatin1String("u"), QLatin1String("p"));
        QCOMPARE(describe(factory.queryProxy(query)), expected);
    }

    void settingsAreReadAtEveryQuery()
    {
        PackageManagerProxyFactory factory(m_core.get());
        settings().setProxyType(Settings::NoProxy);
        QCOMPARE(factory.queryProxy(urlQuery("http://x/")).first().type(), QNetworkProxy::NoProxy);
        setManualProxies();
        QCOMPARE(factory.queryProxy(urlQuery("http://x/")).first().hostName(), QLatin1String("A"));
    }

    void credentialsStoredAgainReplaceAndClonesAreSeparate()
    {
        setManualProxies();
        const QNetworkProxy proxy = settings().httpProxy();
        PackageManagerProxyFactory factory(m_core.get());
        const std::unique_ptr<PackageManagerProxyFactory> before(factory.clone());
        factory.setProxyCredentials(proxy, QLatin1String("first"), QLatin1String("1"));
        factory.setProxyCredentials(proxy, QLatin1String("second"), QLatin1String("2"));
        const std::unique_ptr<PackageManagerProxyFactory> after(factory.clone());
        factory.setProxyCredentials(proxy, QLatin1String("third"), QLatin1String("3"));

        const QNetworkProxyQuery query = urlQuery("http://x/");
        QCOMPARE(before->queryProxy(query).first().user(), QString());
        QCOMPARE(after->queryProxy(query).first().user(), QLatin1String("second"));
        QCOMPARE(after->queryProxy(query).first().password(), QLatin1String("2"));
        QCOMPARE(factory.queryProxy(query).first().user(), QLatin1String("third"));
    }

    void systemProxyFromHttpProxy_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        const int http = QNetworkProxy::HttpProxy;
        QTest::newRow("with credentials") << QByteArray("http://u:p%40ss@proxy:3128")
                                          << QString::fromLatin1("%1 proxy:3128 u/p@ss").arg(http);
        QTest::newRow("without port") << QByteArray("http://proxy")
                                      << QString::fromLatin1("%1 proxy:8080 /").arg(http);
        QTest::newRow("without scheme") << QByteArray("proxy.example:3129")
                                        << QString::fromLatin1("%1 proxy.example:3129 /").arg(http);
    }

    void systemProxyFromHttpProxy()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        const TestSupport::EnvironmentValue httpProxy("http_proxy", value);
        settings().setProxyType(Settings::SystemProxy);
        PackageManagerProxyFactory factory(m_core.get());
        // Stored credentials are not consulted on this path.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("proxy"),
                                                  8080), QLatin1String("x"), QLatin1String("y"));
        QCOMPARE(describe(factory.queryProxy(urlQuery("http://x/"))), expected);
    }

    void systemProxyOfThePlatformGetsStoredCredentials()
    {
        const TestSupport::EnvironmentValue httpProxy("http_proxy", QByteArray());
        const TestSupport::EnvironmentValue httpsProxy("https_proxy", "http://secure:3130");
        settings().setProxyType(Settings::SystemProxy);
        PackageManagerProxyFactory factory(m_core.get());
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("secure"),
                                                  3130), QLatin1String("u"), QLatin1String("p"));
        QCOMPARE(describe(factory.queryProxy(urlQuery("https://x/"))),
                 QString::fromLatin1("%1 secure:3130 u/p").arg(QNetworkProxy::HttpProxy));
    }

    void downloadGoesThroughTheManualProxy()
    {
        QTemporaryDir dir;
        const QByteArray data = BinaryFixtures::patternBytes(50000, 9);
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String("www"))));
        BinaryFixtures::writeFile(dir.filePath(QLatin1String("www/data.bin")), data);
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String("nginx"))));
        NetFixtures::NginxServer nginx(dir.filePath(QLatin1String("nginx")));
        QVERIFY2(nginx.start("server { listen 127.0.0.1:@PORT0@; root "
                             + dir.filePath(QLatin1String("www")).toUtf8() + "; }"),
                 qPrintable(nginx.errorString()));
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String("proxy"))));
        NetFixtures::TinyProxy proxy(dir.filePath(QLatin1String("proxy")));
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));

        settings().setProxyType(Settings::ManualProxy);
        settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("127.0.0.1"),
                                              proxy.port()));
        WexUpdater::HttpDownloader downloader;
        downloader.setProxyFactory(new PackageManagerProxyFactory(m_core.get()));
        const QString url = nginx.url(QLatin1String("/data.bin"));
        downloader.setUrl(QUrl(url));
        downloader.setDownloadedFileName(dir.filePath(QLatin1String("data.bin")));
        DownloadFixtures::SignalLog log(&downloader);
        downloader.download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QCOMPARE(log.lines.last(), QLatin1String("status Download finished."));
        QCOMPARE(BinaryFixtures::readFile(dir.filePath(QLatin1String("data.bin"))), data);
        QVERIFY2(proxy.log().contains("GET " + url.toUtf8()), proxy.log().constData());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_PackageManagerProxyFactory)

#include "tst_packagemanagerproxyfactory.moc"

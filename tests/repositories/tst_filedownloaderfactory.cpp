/*
 * Checks which downloader class the factory makes for a scheme and which settings that downloader
 * receives. The proxy factory and the redirect flag are set through static functions and outlive a
 * single downloader, so cleanup() puts both back after every test function. Downloaders are made
 * before and after the settings change, then compared. Tags and a live counter on a test proxy
 * factory show which factory a downloader's copy came from and how many copies exist.
 */
#include "wexupdaterfiledownloaderfactory.h"

#include "wexupdaterfiledownloader.h"

#include "testsupport.h"

#include <QSslSocket>

#include <memory>

using namespace WexUpdater;

namespace {

// A proxy factory that carries a tag into its clones and counts the live ones.
class TaggedProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit TaggedProxyFactory(int tag)
        : tag(tag)
    {
        ++alive;
    }
    ~TaggedProxyFactory() override { --alive; }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    }
    // Runs the public constructor, so a clone counts as alive like any other instance.
    TaggedProxyFactory *clone() const override { return new TaggedProxyFactory(tag); }

    const int tag;
    static int alive;
};

int TaggedProxyFactory::alive = 0;

// Reads the tag of the downloader's proxy factory, or 0 when it has none, so tests must use tags
// other than 0. The object returned by proxyFactory() belongs to the caller and is deleted here.
// The static_cast holds because the tests install no other kind of proxy factory.
int tagOf(const FileDownloader &downloader)
{
    const std::unique_ptr<FileDownloaderProxyFactory> factory(downloader.proxyFactory());
    return factory ? static_cast<TaggedProxyFactory *>(factory.get())->tag : 0;
}

} // namespace

class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, also after a failed one, so no
    // setting leaks into the next.
    void cleanup()
    {
        FileDownloaderFactory::setProxyFactory(nullptr);
        FileDownloaderFactory::setFollowRedirects(false);
    }

    void schemesInRegistrationOrder()
    {
        // The expected list contains https, so SSL support is checked first to give a clear reason
        // for a failure.
        QVERIFY(QSslSocket::supportsSsl());
        QCOMPARE(FileDownloaderFactory::supportedSchemes(),
                 QStringList({ "file", "ftp", "http", "resource", "https" }));
    }

    void createsByExactSchemeOnly_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("supported");
        QTest::newRow("file") << "file" << "WexUpdater::LocalFileDownloader" << true;
        QTest::newRow("ftp") << "ftp" << "WexUpdater::HttpDownloader" << true;
        QTest::newRow("http") << "http" << "WexUpdater::HttpDownloader" << true;
        QTest::newRow("https") << "https" << "WexUpdater::HttpDownloader" << true;
        QTest::newRow("resource") << "resource" << "WexUpdater::ResourceFileDownloader" << true;
        // The two calls differ here: isSupportedScheme() accepts HTTP, while create() returns null
        // for it.
        QTest::newRow("upper case") << "HTTP" << "" << true;
        QTest::newRow("unknown") << "gopher" << "" << false;
    }

    void createsByExactSchemeOnly()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, className);
        QFETCH(bool, supported);
        // Owns the created downloader, which is deleted with it when the test returns.
        QObject parent;
        FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, &parent);
        QCOMPARE(FileDownloaderFactory::isSupportedScheme(scheme), supported);
        // An empty class name marks the rows in which create() must return null.
        if (className.isEmpty()) {
            QCOMPARE(downloader, nullptr);
            return;
        }
        QVERIFY(downloader);
        QCOMPARE(QString::fromLatin1(downloader->metaObject()->className()), className);
        QCOMPARE(downloader->parent(), &parent);
        QCOMPARE(downloader->scheme(), scheme);
    }

    void cloneCarriesItsClassSchemeAndNothingElse()
    {
        FileDownloaderFactory::setFollowRedirects(true);
        FileDownloaderFactory::setProxyFactory(new TaggedProxyFactory(1));
        const std::unique_ptr<FileDownloader> ftp(FileDownloaderFactory::instance().create(
                                                      QLatin1String("ftp")));
        ftp->setUrl(QUrl(QLatin1String("ftp://host/file")));
        QCOMPARE(ftp->scheme(), QLatin1String("ftp"));
        QVERIFY(ftp->followRedirects());

        QObject parent;
        FileDownloader *clone = ftp->clone(&parent);
        QCOMPARE(QString::fromLatin1(clone->metaObject()->className()),
                 QLatin1String("WexUpdater::HttpDownloader"));
        // The clone starts from its class, not from the original: an HttpDownloader made for ftp
        // yields a clone for http.
        QCOMPARE(clone->scheme(), QLatin1String("http"));
        QCOMPARE(clone->parent(), &parent);
        QCOMPARE(clone->url(), QUrl());
        QVERIFY(!clone->followRedirects());
        QCOMPARE(tagOf(*clone), 0);
    }

    void downloadersKeepTheSettingsOfTheirMaking()
    {
        FileDownloaderFactory &factory = FileDownloaderFactory::instance();
        // Counts are compared with this start value, so instances left by earlier tests do not
        // matter.
        const int aliveBefore = TaggedProxyFactory::alive;
        const std::unique_ptr<FileDownloader> plain(factory.create(QLatin1String("http")));
        QVERIFY(!plain->followRedirects());
        QCOMPARE(tagOf(*plain), 0);

        FileDownloaderFactory::setFollowRedirects(true);
        FileDownloaderFactory::setProxyFactory(new TaggedProxyFactory(1));
        const std::unique_ptr<FileDownloader> first(factory.create(QLatin1String("http")));
        const std::unique_ptr<FileDownloader> second(factory.create(QLatin1String("file")));
        // The stored factory and one clone in each downloader.
        QCOMPARE(TaggedProxyFactory::alive, aliveBefore + 3);

        // Replacing the stored factory must not reach into existing downloaders: first and second
        // still report 1, and only later reports 2.
        FileDownloaderFactory::setProxyFactory(new TaggedProxyFactory(2));
        const std::unique_ptr<FileDownloader> later(factory.create(QLatin1String("http")));
        QCOMPARE(tagOf(*first), 1);
        QCOMPARE(tagOf(*second), 1);
        QCOMPARE(tagOf(*later), 2);
        QVERIFY(first->followRedirects());
        QVERIFY(!plain->followRedirects());

        FileDownloaderFactory::setProxyFactory(nullptr);
        const std::unique_ptr<FileDownloader> none(factory.create(QLatin1String("http")));
        QCOMPARE(tagOf(*none), 0);
        QCOMPARE(tagOf(*later), 2);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileDownloaderFactory)

#include "tst_filedownloaderfactory.moc"

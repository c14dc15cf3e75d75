/*
 * Runs maintenance tool and installer programs as child processes with --checkupdates and checks
 * exit code, standard output and standard error. A test usually publishes a repository in the web
 * server's folder, writes a program whose configuration names that URL, starts it and compares
 * what it printed. The server has to be up before this, because a repository's URL is taken from
 * it. The installed packages stay at A 1.0.0 and B 1.0.0, so the versions offered decide whether
 * there is an update.
 */
#include "installerfixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"

#include "testsupport.h"

#include <QDomDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

using RepositoryFixtures::Package;

namespace {

// What the update finder needs to take an Updates.xml as meant for this product.
const QByteArray forAnyApplication = "<ApplicationName>{AnyApplication}</ApplicationName>"
                                     "<ApplicationVersion>1.0.0</ApplicationVersion>";

// The name and size go into the XML as they are, without escaping, so they must not hold
// characters such as & or <.
Package offered(const QString &name, const QString &version, const QByteArray &displayName,
                const QByteArray &size)
{
    return { name, version, "<DisplayName>" + displayName + "</DisplayName>"
             "<ReleaseDate>2030-01-01</ReleaseDate>"
             "<UncompressedSize>" + size + "</UncompressedSize>", {} };
}

// The URL is not escaped either; one with a query containing & would make the configuration
// invalid XML.
QByteArray repositories(const QString &url)
{
    return "<RemoteRepositories><Repository><Url>" + url.toUtf8()
            + "</Url></Repository></RemoteRepositories>";
}

} // namespace

class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private:
    // Declared before the server that works inside it, so the folder is also the later of the two
    // to be destroyed.
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    // Shared by repositories and tools, and raised before use. If printsTheAvailableUpdates runs
    // first, its repository is /r1 and its tool folder is tool2, so no two calls reuse a folder.
    int m_counter = 0;

    // A repository on the site under a fresh path; its URL.
    QString servedRepository(const QList<Package> &packages)
    {
        const QString path = QLatin1String("/r") + QString::number(++m_counter);
        const QString failure = RepositoryFixtures::writeRepository(
                m_site->path() + QLatin1String("/www") + path, packages, forAnyApplication);
        // QVERIFY leaves a function without a value, so it cannot be used in a helper that returns
        // a string. The reason is logged here and an empty string tells the caller of the failure.
        if (!failure.isEmpty())
            qWarning().noquote() << failure;
        return failure.isEmpty() ? m_nginx->url(path) : QString();
    }

    // A maintenance tool in a fresh folder that has A 1.0.0 and B 1.0.0 installed and asks
    // the repository at url; its path.
    QString maintenanceTool(const QString &url,
                            const QList<Pakwright::OperationBlob> &operations = {})
    {
        // The program, its configuration and the list of installed packages all get this one
        // folder, so the tool finds the packages that belong to it.
        const QString folder = TestSupport::testRoot() + QLatin1String("/tool")
                + QString::number(++m_counter);
        InstallerFixtures::Image image;
        image.config = InstallerFixtures::basicConfig(folder, repositories(url));
        image.operations = operations;
        const QString path = folder + QLatin1String("/maintenancetool");
        const QString failure = InstallerFixtures::writeMaintenanceTool(path, image);
        if (!failure.isEmpty())
            qWarning().noquote() << failure;
        const QString installed = InstallerFixtures::writeInstalledPackages(folder,
                { { QLatin1String("A"), QLatin1String("1.0.0") },
                  { QLatin1String("B"), QLatin1String("1.0.0") } });
        if (!installed.isEmpty())
            qWarning().noquote() << installed;
        // Both files are needed for a usable tool, so a failure of either one gives the empty path
        // that the tests check for.
        return failure.isEmpty() && installed.isEmpty() ? path : QString();
    }

private slots:
    void initTestCase()
    {
        m_site.reset(new QTemporaryDir);
        m_nginx.reset(new NetFixtures::NginxServer(m_site->path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    // Stops the server while its folder still exists; the folder goes later, with the test object.
    void cleanupTestCase()
    {
        m_nginx.reset();
    }

    // A is offered as 2.0.0 against the installed 1.0.0 and must be listed. B is offered in the
    // version already installed and must be left out.
    void printsTheAvailableUpdates()
    {
        const QString url = servedRepository({ offered("A", "2.0.0", "Alpha", "4096"),
                                               offered("B", "1.0.0", "Beta", "10") });
        // An operation the engine cannot load makes it warn while the check runs.
        const QString tool = maintenanceTool(url, { { QLatin1String("NoSuchOperation"),
                                                      QLatin1String("<operation/>") } });
        QVERIFY(!tool.isEmpty());

        const TestSupport::ChildResult result =
                TestSupport::runProgram(tool, { QLatin1String("--checkupdates") });
        QCOMPARE(result.exitCode, 0);
        // The warning has to appear on standard error; the line count below would fail if it got
        // into the XML on standard output.
        QVERIFY2(result.standardError.contains("Failed to load unknown operation NoSuchOperation"),
                 result.standardError.constData());
        const QList<QByteArray> lines = result.standardOutput.split('\n');
        // The output is three lines of XML followed by one more newline. Splitting at newlines
        // turns the two at the end into two empty parts, which makes five.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QByteArray("<updates>"));
        // Checked at both ends only, so the order of the attributes does not matter. Their values
        // are read from the parsed document below.
        QVERIFY2(lines.at(1).startsWith("    <update ") && lines.at(1).endsWith("/>"),
                 lines.at(1).constData());
        QCOMPARE(lines.at(2), QByteArray("</updates>"));
        QCOMPARE(lines.at(3), QByteArray());
        QCOMPARE(lines.at(4), QByteArray());

        QDomDocument document;
        QVERIFY(document.setContent(result.standardOutput));
        const QDomElement update = document.documentElement().firstChildElement();
        QCOMPARE(update.tagName(), QLatin1String("update"));
        // The exact count makes an additional attribute fail the test too.
        QCOMPARE(update.attributes().count(), 3);
        QCOMPARE(update.attribute(QLatin1String("name")), QLatin1String("Alpha"));
        QCOMPARE(update.attribute(QLatin1String("version")), QLatin1String("2.0.0"));
        QCOMPARE(update.attribute(QLatin1String("size")), QLatin1String("4096"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("error");

        QTest::newRow("all current") << "current" << QByteArray("There are currently no updates available.\n");
        QTest::newRow("installer") << "installer" << QByteArray("Installers cannot check for updates.\n");
    }

    // Both rows expect exit code 1, the message at the end of standard error and nothing on
    // standard output, so a caller reading the XML gets no partial document.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, error);

        // Both packages are offered in their installed version, which is what leaves the "all
        // current" row without updates.
        const QString url = servedRepository({ offered("A", "1.0.0", "Alpha", "1"),
                                               offered("B", "1.0.0", "Beta", "1") });
        // Built for both rows. The installer row takes over its folder and then replaces the
        // program to run.
        QString program = maintenanceTool(url);
        if (kind == QLatin1String("installer")) {
            InstallerFixtures::Image image;
            image.config = InstallerFixtures::basicConfig(QFileInfo(program).absolutePath(),
                                                          repositories(url));
            program = QFileInfo(program).absolutePath() + QLatin1String("/installer");
            QCOMPARE(InstallerFixtures::writeInstaller(program, image), QString());
        }
        QVERIFY(!program.isEmpty());

        const TestSupport::ChildResult result =
                TestSupport::runProgram(program, { QLatin1String("--checkupdates") });
        // The newline put before the log in the next check lets the message match at the start of
        // a line even if nothing was logged ahead of it.
        QCOMPARE(result.exitCode, 1);
        // The engine's log goes to standard error before the message.
        QVERIFY2(('\n' + result.standardError).endsWith('\n' + error), result.standardError.constData());
        QCOMPARE(result.standardOutput, QByteArray());
    }

    void secondCheckWhileTheFirstRuns()
    {
        // A repository that takes the connection and never answers keeps the first check busy.
        QTcpServer silent;
        // Without a port argument the system picks a free one, which serverPort() then reports for
        // the URL.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString tool = maintenanceTool(QString::fromLatin1("http://127.0.0.1:%1/r")
                                             .arg(silent.serverPort()));
        QVERIFY(!tool.isEmpty());

        QProcess first;
        // Started through QProcess because runProgram returns a finished result, while this
        // process has to be still running when the second one starts.
        first.start(tool, { QLatin1String("--checkupdates") });
        QVERIFY(first.waitForStarted());
        // The incoming connection shows that the first process has reached its check. Starting the
        // second one earlier would leave it open which of them comes first.
        QVERIFY(silent.waitForNewConnection(30000));

        const TestSupport::ChildResult second =
                TestSupport::runProgram(tool, { QLatin1String("--checkupdates") });
        // Ended before the comparisons, since a failing one leaves the method at once and this
        // process is waiting for an answer that will not come.
        first.kill();
        first.waitForFinished();
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.standardError.endsWith("\nAn instance is already checking for updates.\n"),
                 second.standardError.constData());
        QCOMPARE(second.standardOutput, QByteArray());
    }

    void proxyOptionGoesThroughTheProxy()
    {
        // The proxy keeps its files in a folder below the site, which must exist before start().
        NetFixtures::TinyProxy proxy(m_site->path() + QLatin1String("/proxy"));
        QDir().mkpath(proxy.folder());
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        const QString url = servedRepository({ offered("A", "2.0.0", "Alpha", "1") });
        const QString tool = maintenanceTool(url);
        QVERIFY(!tool.isEmpty());

        // The option and the environment variable go together here: --proxy is passed to the tool,
        // and http_proxy names the address.
        const TestSupport::ChildResult result = TestSupport::runProgram(tool,
                { QLatin1String("--checkupdates"), QLatin1String("--proxy") },
                { QString::fromLatin1("http_proxy=http://127.0.0.1:%1").arg(proxy.port()) });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.contains("name=\"Alpha\""));
        // The update alone could also have come over a direct connection. The request for this
        // repository's Updates.xml in the proxy's log shows the way it took.
        QVERIFY2(proxy.log().contains(QUrl(url).path().toUtf8() + "/Updates.xml"),
                 proxy.log().constData());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_UpdateChecker)

#include "tst_updatechecker.moc"

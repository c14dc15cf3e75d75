/*
 * Installs the example over less direct network paths: a redirect into a folder that asks for a
 * password, and a proxy named in the environment. A correct installation alone wouldn't show which
 * way was taken, so the tests also read the logs of the web server or the proxy. The first test
 * then searches the installer's own output and log for the credentials.
 */
#include "e2efixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace E2eFixtures;

namespace {

// The same pair goes into the server's password file, the installer's configuration and the search
// of the logs, so the three can't drift apart.
const QByteArray User = "vendor";
const QByteArray Password = "Pw-e2e-7c1d";

} // namespace

// The example installed from a repository behind credentials, a redirect and a proxy.
class tst_Network : public QObject
{
    Q_OBJECT

private:
    Display m_display;

private slots:
    void initTestCase()
    {
        const QString failure = m_display.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The installer knows only the /moved address. It has to follow the redirect, answer the
    // request for credentials at the new place and keep them out of its logs.
    void basicAuthenticationBehindARedirect()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/vault"));
        example.setRepositoryPath(QLatin1String("/vault/repository"));
        // {PLAIN} tells nginx that the password is stored as it is, not hashed.
        QVERIFY(TestSupport::writeFile(example.folder() + QLatin1String("/vault.htpasswd"),
                                       User + ":{PLAIN}" + Password + '\n'));
        QString failure = example.read();
        if (failure.isEmpty()) {
            // A request for /moved/Updates.xml is answered with a permanent redirect to
            // /vault/repository/Updates.xml, where the password is asked for.
            failure = example.serve("location /vault/ { auth_basic \"Example vault\"; "
                                    "auth_basic_user_file @FOLDER@/vault.htpasswd; }\n"
                                    "location /moved/ { rewrite ^/moved/(.*)$ /vault/repository/$1 "
                                    "permanent; }\n");
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Edited between read() and assemble(), since the configuration is built into the
        // installer.
        QByteArray &config = example.product.configFiles[QLatin1String("config.xml")];
        config.replace("</Url>", "</Url><Username>" + User + "</Username><Password>" + Password
                       + "</Password>");
        failure = example.assemble(example.nginx().url(QLatin1String("/moved")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const TestSupport::ChildResult run = example.install(m_display, { QLatin1String("-v") });
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, run.standardOutput.right(3000).constData());
        const QString wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        const QByteArray access = example.nginx().accessLog();
        QVERIFY2(access.contains("\"GET /moved/Updates.xml"), access.constData());
        QVERIFY(access.contains("/vault/repository/org.pakwright.example.core/1.0.0data.7z HTTP/1.1\" 200"));
        // The server did ask for credentials, so the successful download above isn't due to an
        // open folder.
        QVERIFY(access.contains("\" 401 "));

        // No password in any log.
        const QByteArray log = TestSupport::readFile(example.target()
                                                     + QLatin1String("/InstallationLog.txt"));
        // An empty log would pass the search below without proving anything.
        QVERIFY(!log.isEmpty());
        for (const QByteArray &text : { log, run.standardOutput, run.standardError }) {
            QVERIFY(!text.contains(Password));
            // Basic authentication sends user and password joined by a colon in Base64, so a
            // logged header would reveal them in this form.
            QVERIFY(!text.contains((User + ':' + Password).toBase64()));
        }
    }

    void throughAProxy()
    {
        Example example(TestSupport::testRoot() + QLatin1String("/e2e/proxy"));
        const QString failure = example.prepare();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        NetFixtures::TinyProxy proxy(example.folder() + QLatin1String("/tinyproxy"));
        // The folder has to exist before the proxy starts.
        QDir().mkpath(proxy.folder());
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));

        // The port is asked for after start(), and the variable is set for this run only.
        const TestSupport::ChildResult run = example.install(m_display, { QLatin1String("--proxy") },
                { QLatin1String("http_proxy=http://127.0.0.1:") + QString::number(proxy.port()) });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QString wrong = example.check(defaultPackages());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        const QByteArray log = proxy.log();
        // A client sends a proxy the full address of a plain HTTP request, so the log can be
        // searched for whole URLs.
        const QByteArray repository = example.repositoryUrl().toUtf8();
        // The index, a package's meta archive and its data archive stand for the kinds of
        // download, none of which may bypass the proxy.
        for (const QByteArray &path : { QByteArray("/Updates.xml"),
                                        QByteArray("/org.pakwright.example.core/1.0.0meta.7z"),
                                        QByteArray("/org.pakwright.example.core/1.0.0data.7z") }) {
            QVERIFY2(log.contains(repository + path), log.constData());
        }
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Network)

#include "tst_network.moc"

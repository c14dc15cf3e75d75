/*
 * Runs DownloadFileTask against servers on the local machine and checks its results, its error
 * texts and the files it leaves behind. initTestCase starts the nginx site whose addresses most
 * tests build with url(), and makes the body that finished downloads are compared with. A test
 * fills a task with items and hands it to runToEnd, which turns the future into an Outcome:
 * results, or the text and kind of the exception. Tests about leftovers compare listings of the
 * temporary folder taken before and after the run, so nothing else may add or remove files there
 * meanwhile.
 */
#include "downloadfiletask.h"

#include "binaryfixtures.h"
#include "netfixtures.h"
#include "testsupport.h"
#include "wexupdaterfiledownloader.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Pakwright;

namespace {

// Gives the raw 20-byte digest. Results carry this form under ChecksumRole, while items take the
// sum as lower-case hex text, so callers add toHex() for those.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the same empty array as an empty one. The comparisons here are
    // against m_final, which is not empty, so a missing file still fails them.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file in the folder that temporary targets go to, sorted.
QStringList temporaryFiles()
{
    QStringList files;
    // Hidden and system entries are listed too, so that a leftover with an unusual name or type
    // still shows up. The name order makes two listings comparable with a plain ==.
    const QFileInfoList entries = QDir(QDir::tempPath()).entryInfoList(
            QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}

// Files in that folder this process holds open; a file made there without a name counts too.
int openTemporaryFiles()
{
    int count = 0;
    // The slash at the end keeps a sibling out: with /tmp as the folder, /tmpfoo/x must not count.
    const QString folder = QDir::tempPath() + QLatin1Char('/');
    // Linux keeps one symbolic link per open descriptor here. The link of a file without a name
    // points to no existing path, and QDir lists such broken links only with the System filter.
    const QFileInfoList descriptors = QDir(QLatin1String("/proc/self/fd")).entryInfoList(
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &descriptor : descriptors) {
        if (descriptor.symLinkTarget().startsWith(folder))
            ++count;
    }
    return count;
}

FileTaskItem itemWithCredentials(const QString &source, const QString &user,
                                 const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    FileTaskItem item(source);
    // The credentials travel inside the item itself, in contrast to those given to the whole task
    // with setAuthenticator.
    item.insert(AuthenticatorRole, QVariant::fromValue(authenticator));
    return item;
}

class FixedProxyFactory : public WexUpdater::FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy) : m_proxy(proxy) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {m_proxy}; }
    FixedProxyFactory *clone() const override { return new FixedProxyFactory(m_proxy); }

private:
    QNetworkProxy m_proxy;
};

// What a run ended with, read from its future on this thread.
struct Outcome
{
    // Stays false if the run hit the time limit of runToEnd; the other fields are then left at
    // their defaults.
    bool ended = false;
    QList<FileTaskResult> results;
    QString error;
    // "proxy" or "server" for a request for credentials, "task" for any other TaskException, empty
    // if nothing was thrown. The fields proxy and item are filled for the first two only.
    QString kind;
    QNetworkProxy proxy;
    FileTaskItem item;
};

using DuringRun = std::function<void(QFuture<FileTaskResult> &)>;

// Starts the task, lets the caller act on the running future through during, then spins an event
// loop until the future finishes or 30 seconds have passed. The events must keep running on this
// thread, as the timers set by during fire from this loop.
Outcome runToEnd(DownloadFileTask &task, const DuringRun &during = DuringRun())
{
    QFuture<FileTaskResult> future = runTask<FileTaskResult>(&task);
    if (during)
        during(future);

    QFutureWatcher<FileTaskResult> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that the finished signal of a run that ends quickly is not
    // missed.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // Keeps a run that hangs from blocking the whole test program: the loop quits and the run is
    // reported as not ended.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();

    Outcome outcome;
    outcome.ended = future.isFinished();
    if (!outcome.ended) {
        // The task belongs to the caller and may be destroyed right after the return, so the run
        // has to be over by then.
        future.cancel();
        future.waitForFinished();
        return outcome;
    }
    try {
        // Rethrows on this thread what the run threw. For a canceled future it gives an empty list
        // even if results had been reported, so the cancel test reads them with resultAt instead.
        outcome.results = future.results();
    } catch (const AuthenticationRequiredException &e) {
        outcome.error = e.message();
        outcome.kind = e.type() == AuthenticationRequiredException::Proxy
                ? QLatin1String("proxy") : QLatin1String("server");
        outcome.proxy = e.proxy();
        outcome.item = e.taskItem();
    } catch (const TaskException &e) {
        outcome.error = e.message();
        outcome.kind = QLatin1String("task");
    }
    return outcome;
}

} // namespace

class tst_DownloadFileTask : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir and therefore destroyed before it, so the server never outlives the
    // folder it runs in.
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    // The body expected from /final.bin, and from the redirects that end there.
    QByteArray m_final;

    // The index picks one of the ports of the site: 0 is plain http, 1 the other port that
    // /toother leads to, 2 the one that speaks https.
    QString url(const QString &path, int index = 0) const
    {
        return m_nginx->url(path, index, index == 2 ? QLatin1String("https")
                                                    : QLatin1String("http"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The folder www is also the existing directory that one row of failures uses as its
        // target.
        QVERIFY(QDir().mkpath(m_dir->filePath(QLatin1String("www/repo"))));
        m_final = BinaryFixtures::patternBytes(300 * 1024, 7);
        const NetFixtures::Certificate certificate
                = NetFixtures::makeSelfSignedCertificate(m_dir->path());
        QVERIFY2(certificate.isValid(), qPrintable(certificate.errorString));

        // The network managers of the pool threads trust the test certificate.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The test certificate is added to the list instead of replacing it. The default must be
        // set before the first run, as connections already open do not pick up a change.
        ssl.setCaCertificates(ssl.caCertificates()
                              + QSslCertificate::fromPath(certificate.certificatePath));
        QSslConfiguration::setDefaultConfiguration(ssl);

        m_nginx = std::make_unique<NetFixtures::NginxServer>(m_dir->path());
        // The extra locations give two pages that redirect to each other for ever, and one that
        // answers 200 with no body.
        QVERIFY2(NetFixtures::startRedirectSite(m_nginx.get(), certificate, m_final,
                                                BinaryFixtures::patternBytes(1024 * 1024, 5),
                                                " location = /a { return 301 /b; }\n"
                                                " location = /b { return 301 /a; }\n"
                                                " location = /empty { return 200; }\n"),
                 qPrintable(m_nginx->errorString()));
    }

    void cleanupTestCase()
    {
        // Ends the server while its folder still exists; m_dir is removed only later, with the
        // test object.
        m_nginx.reset();
    }

    void noItemsEndAtOnce()
    {
        // A task without items must still finish its future, otherwise runToEnd would wait out its
        // time limit.
        DownloadFileTask task;
        const Outcome outcome = runToEnd(task);
        QVERIFY(outcome.ended);
        QVERIFY(outcome.results.isEmpty());
        QCOMPARE(outcome.error, QString());
    }

    void itemWithoutTargetGoesToATemporaryFileThatStays()
    {
        DownloadFileTask task({FileTaskItem(url(QLatin1String("/final.bin")))});
        const Outcome outcome = runToEnd(task);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.results.size(), 1);
        const FileTaskResult result = outcome.results.first();
        QVERIFY(!result.target().isEmpty());
        QVERIFY(result.target().startsWith(QDir::tempPath()));
        QCOMPARE(readAll(result.target()), m_final);
        // The sum is reported although the item asked for no check, and as raw bytes, not hex.
        QCOMPARE(result.value(ChecksumRole).toByteArray(), sha1(m_final));
        // The result carries the item it came from, which lets a caller match results to requests.
        QCOMPARE(result.value(ItemRole).value<FileTaskItem>().value(SourceRole).toString(),
                 url(QLatin1String("/final.bin")));
        // After a success the temporary file is left to the caller, here the test.
        QFile::remove(result.target());
    }

    void downloadsEveryItemIntoItsTarget()
    {
        QTemporaryDir targets;
        QList<FileTaskItem> items;
        for (const QString &name : {"one", "two", "three"}) {
            FileTaskItem item(url(QLatin1String("/final.bin")), targets.filePath(name));
            item.insert(ChecksumRole, sha1(m_final).toHex());
            items.append(item);
        }
        // The body of a redirect followed is no part of the file.
        items.append(FileTaskItem(url(QLatin1String("/hop3")), targets.filePath("hopped")));
        // Has both a target and a checksum, to show that a missing body still passes the check
        // against the SHA-1 of no data and counts as a success.
        FileTaskItem empty(url(QLatin1String("/empty")), targets.filePath("empty"));
        empty.insert(ChecksumRole, sha1(QByteArray()).toHex());
        items.append(empty);

        DownloadFileTask task(items);
        const Outcome outcome = runToEnd(task);
        QCOMPARE(outcome.error, QString());
        // Three plain items, the redirected one and the empty one: the item that writes no file
        // still has its result.
        QCOMPARE(outcome.results.size(), 5);
        QStringList written;
        for (const FileTaskResult &result : outcome.results)
            written.append(QFileInfo(result.target()).fileName());
        // Sorted because the order in which the downloads end is not part of the check. The empty
        // target name of the body-less answer comes first.
        written.sort();
        // A body-less answer writes no file.
        QCOMPARE(written, QStringList({"", "hopped", "one", "three", "two"}));
        for (const QString &name : {"one", "two", "three", "hopped"})
            QCOMPARE(readAll(targets.filePath(name)), m_final);
        QVERIFY(!QFile::exists(targets.filePath("empty")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QString>("error");

        // Data functions run after initTestCase, so the server is up and url() knows its ports.
        const QString finalUrl = url(QLatin1String("/final.bin"));
        // /a leads to /b and /b back to /a. The text names /b, the page whose redirect points to
        // an address already visited.
        QTest::newRow("redirect loop")
                << url(QLatin1String("/a")) << QString() << QByteArray()
                << QStringLiteral("Redirect loop detected '%1'.").arg(url(QLatin1String("/b")));
        // The text names the address first asked for, not the hop at which the run gave up.
        QTest::newRow("eleven hops")
                << url(QLatin1String("/hop11")) << QString() << QByteArray()
                << QStringLiteral("Too many redirects for %1.").arg(url(QLatin1String("/hop11")));
        // Going from https to http is refused, while the credentials test has a row where the step
        // from http to https is followed.
        QTest::newRow("https to http")
                << url(QLatin1String("/tohttp"), 2) << QString() << QByteArray()
                << QStringLiteral("Refused to follow the redirect from %1 to %2.")
                   .arg(url(QLatin1String("/tohttp"), 2), finalUrl);
        QTest::newRow("redirect to a local file")
                << url(QLatin1String("/tofile")) << QString() << QByteArray()
                << QStringLiteral("Refused to follow the redirect from %1 to "
                                  "file:///etc/passwd.").arg(url(QLatin1String("/tofile")));
        // The bracket of the IPv6 host is never closed, so QUrl cannot parse it. The reason in the
        // expected text is taken from QUrl itself, which keeps the row independent of Qt's
        // wording.
        const QString invalid = QLatin1String("http://[::1/Updates.xml");
        QTest::newRow("invalid source")
                << invalid << QString() << QByteArray()
                << QStringLiteral("Invalid source '%1'. Error: %2.")
                   .arg(invalid, QUrl(invalid, QUrl::TolerantMode).errorString());
        // One arg() call fills both places, as it replaces all occurrences of the lowest-numbered
        // marker.
        const QString missing = url(QLatin1String("/missing.bin"));
        QTest::newRow("404 on a file")
                << missing << QString() << QByteArray()
                << QStringLiteral("Network error while downloading '%1': Error transferring %1 "
                                  "- server replied: Not Found.").arg(missing);
        // Forty zeros have the length of a SHA-1 in hex, so it is the value that fails, not the
        // form.
        QTest::newRow("wrong checksum")
                << finalUrl << QString() << QByteArray(40, '0')
                << QStringLiteral("Checksum mismatch detected '%1'.").arg(finalUrl);
        // The digest is right, but the comparison is case-sensitive: only lower-case hex matches.
        QTest::newRow("upper-case checksum")
                << finalUrl << QString() << sha1(m_final).toHex().toUpper()
                << QStringLiteral("Checksum mismatch detected '%1'.").arg(finalUrl);
        const QString folder = m_dir->filePath(QLatin1String("www"));
        QTest::newRow("target is a directory")
                << finalUrl << folder << QByteArray()
                << QStringLiteral("Target file '%1' already exists but is not a file.")
                   .arg(folder);
    }

    void failures()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QByteArray, checksum);
        QFETCH(QString, error);

        FileTaskItem item(source, target);
        // A row without a checksum leaves the role unset, so that no check gets in the way of the
        // error it is about.
        if (!checksum.isEmpty())
            item.insert(ChecksumRole, checksum);
        DownloadFileTask task({item});
        const Outcome outcome = runToEnd(task);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.kind, QLatin1String("task"));
        QCOMPARE(outcome.error, error);
    }

    // Nobody can learn the names of temporary files once the run failed, so it removes them.
    void failedRunLeavesNoTemporaryFile()
    {
        // Taken before the run; files left by other programs are in both listings and cancel out.
        const QStringList before = temporaryFiles();
        FileTaskItem wrong(url(QLatin1String("/hop3")));
        wrong.insert(ChecksumRole, QByteArray(40, '0'));
        DownloadFileTask task({ FileTaskItem(url(QLatin1String("/final.bin"))),
                                FileTaskItem(url(QLatin1String("/final.bin"))), wrong });
        const Outcome outcome = runToEnd(task);
        QVERIFY(outcome.ended);
        // The item asked for /hop3, yet the text names the address at which the redirects ended.
        QCOMPARE(outcome.error, QStringLiteral("Checksum mismatch detected '%1'.")
                                        .arg(url(QLatin1String("/final.bin"))));
        // Holds for the two good items as well, whether or not they had finished when the third
        // one failed.
        QCOMPARE(temporaryFiles(), before);
    }

    // A canceled run keeps the files of the results it reported, and only those.
    void canceledRunKeepsOnlyReportedFiles_data()
    {
        QTest::addColumn<bool>("oneFinishesFirst");
        QTest::newRow("all mid-transfer") << false;
        QTest::newRow("one finished first") << true;
    }

    void canceledRunKeepsOnlyReportedFiles()
    {
        QFETCH(bool, oneFinishesFirst);
        const QStringList before = temporaryFiles();
        const QString slow = url(QLatin1String("/slow/big.bin"));
        DownloadFileTask task({ FileTaskItem(oneFinishesFirst ? url(QLatin1String("/final.bin"))
                                                              : slow),
                                FileTaskItem(slow), FileTaskItem(slow) });
        QFuture<FileTaskResult> run;
        // Carried out of the lambda and checked after the run: a QVERIFY inside would leave just
        // the lambda and skip the cancel.
        bool ready = false;
        const Outcome outcome = runToEnd(task, [&](QFuture<FileTaskResult> &future) {
            // A copy shares the state of the original, so the reported results can still be read
            // after runToEnd has dropped its own future.
            run = future;
            // Every item has its file, and the quick one its result, before the cancel.
            ready = QTest::qWaitFor([&] {
                // With a quick item, its file is closed once its result is there, which leaves the
                // two slow ones: 2 open files and 1 result. Without one, all 3 files are open and
                // there is no result. Nothing else in this process may hold a file open in that
                // folder.
                return openTemporaryFiles() == (oneFinishesFirst ? 2 : 3)
                        && future.resultCount() == (oneFinishesFirst ? 1 : 0);
            }, 20000);
            future.cancel();
        });
        QVERIFY(ready);
        QVERIFY(outcome.ended);
        // A cancel is not an error: no exception comes out of the future.
        QCOMPARE(outcome.error, QString());
        // A canceled future hands out what was reported one by one only.
        QCOMPARE(run.resultCount(), oneFinishesFirst ? 1 : 0);
        QStringList expected = before;
        if (oneFinishesFirst) {
            const QString target = run.resultAt(0).target();
            QCOMPARE(readAll(target), m_final);
            expected.append(target);
            // The added path has to take its place in the name order of temporaryFiles(), or equal
            // sets would compare as different.
            expected.sort();
        }
        QCOMPARE(temporaryFiles(), expected);
        if (oneFinishesFirst)
            QFile::remove(run.resultAt(0).target());
    }

    void missingUpdatesXmlIsOnlyAWarning()
    {
        TestSupport::LogCapture log;
        // The same 404 that fails a run for /missing.bin, with the same text, is just logged for
        // this file name, and the item still gets a result.
        const QString source = url(QLatin1String("/repo/Updates.xml"));
        DownloadFileTask task({FileTaskItem(source)});
        const Outcome outcome = runToEnd(task);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.results.size(), 1);
        const QString warning = QStringLiteral("Network error while downloading '%1': Error "
                                               "transferring %1 - server replied: Not Found.")
                .arg(source);
        // Searches all messages, as others may be logged during the run. If none matches, the
        // whole log is printed.
        bool warned = false;
        for (const TestSupport::LogCapture::Message &message : log.messages())
            warned = warned || (message.type == QtWarningMsg && message.text == warning);
        QVERIFY2(warned, qPrintable(log.texts().join(QLatin1Char('\n'))));
        QFile::remove(outcome.results.first().target());
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("fromTask");
        QTest::addColumn<bool>("succeeds");
        // The user name is the same for all rows; "right" and "wrong" are the passwords, and
        // fromTask tells whether the item or the task carries them.
        QTest::newRow("stored credentials accepted")
                << url(QLatin1String("/secret/final.bin")) << "right" << false << true;
        QTest::newRow("task credentials for items without")
                << url(QLatin1String("/secret/final.bin")) << "right" << true << true;
        QTest::newRow("kept on the same host's upgrade to https")
                << url(QLatin1String("/upgrade")) << "right" << false << true;
        QTest::newRow("stored credentials refused")
                << url(QLatin1String("/secret/final.bin")) << "wrong" << false << false;
        // The password is right, but another port counts as another place, so the run ends with a
        // request for credentials.
        QTest::newRow("dropped on a redirect to another port")
                << url(QLatin1String("/toother")) << "right" << false << false;
    }

    void credentials()
    {
        QFETCH(QString, source);
        QFETCH(QString, password);
        QFETCH(bool, fromTask);
        QFETCH(bool, succeeds);

        DownloadFileTask task;
        if (fromTask) {
            QAuthenticator authenticator;
            authenticator.setUser(QLatin1String("user"));
            authenticator.setPassword(password);
            task.setAuthenticator(authenticator);
            // This item has no credentials of its own, so the task has to fall back on those set
            // above.
            task.setTaskItem(FileTaskItem(source));
        } else {
            task.setTaskItem(itemWithCredentials(source, QLatin1String("user"), password));
        }

        const Outcome outcome = runToEnd(task);
        QVERIFY(outcome.ended);
        if (succeeds) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.results.size(), 1);
            QCOMPARE(readAll(outcome.results.first().target()), m_final);
            QFile::remove(outcome.results.first().target());
            return;
        }
        QCOMPARE(outcome.kind, QLatin1String("server"));
        // The text is built from the realm and the host, which tells a user what the login is for.
        QCOMPARE(outcome.error, QStringLiteral("%1 at 127.0.0.1").arg(QLatin1String(NetFixtures::SiteRealm)));
        // The item handed back holds an authenticator with the realm filled in, ready for a new
        // attempt.
        const QAuthenticator asked
                = outcome.item.value(AuthenticatorRole).value<QAuthenticator>();
        QCOMPARE(asked.realm(), QLatin1String(NetFixtures::SiteRealm));

        if (source.endsWith(QLatin1String("/toother"))) {
            // Only this row talks to the other port.
            const QByteArray port = QByteArray::number(m_nginx->port(1)) + ' ';
            QByteArrayList lines;
            for (const QByteArray &line : m_nginx->accessLog().split('\n')) {
                if (line.startsWith(port))
                    lines.append(line);
            }
            // A single request that ended in 401 shows that the task did not try again there with
            // the credentials of the first port.
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first(), port + "\"GET /secret/final.bin HTTP/1.1\" 401 \"-\"");
        }
    }

    void proxyAskingForCredentials()
    {
        QTemporaryDir dir;
        NetFixtures::TinyProxy proxy(dir.path());
        QVERIFY2(proxy.start("proxyuser", "proxypass"), qPrintable(proxy.errorString()));

        DownloadFileTask task({FileTaskItem(url(QLatin1String("/final.bin")))});
        // /final.bin itself needs no login, so a request for credentials can only come from the
        // proxy.
        task.setProxyFactory(new FixedProxyFactory(
                QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("127.0.0.1"),
                              proxy.port())));
        const Outcome outcome = runToEnd(task);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.kind, QLatin1String("proxy"));
        QCOMPARE(outcome.error, QLatin1String("Proxy requires authentication."));
        // The exception names the proxy that asked, so that a caller can store the credentials for
        // the right one.
        QCOMPARE(outcome.proxy.hostName(), QLatin1String("127.0.0.1"));
        QCOMPARE(outcome.proxy.port(), proxy.port());
    }

    void cancelEndsARunAgainstASilentServer()
    {
        QTcpServer silent;
        // The system picks a free port. Connections succeed but nothing ever answers, so without
        // the cancel the request would just wait.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        DownloadFileTask task({FileTaskItem(
                QStringLiteral("http://127.0.0.1:%1/file.bin").arg(silent.serverPort()))});
        QElapsedTimer sinceCancel;
        const Outcome outcome = runToEnd(task, [&](QFuture<FileTaskResult> &future) {
            // Fires from the loop in runToEnd, which leaves the request 300 ms to get under way.
            // The clock starts right before the cancel.
            QTimer::singleShot(300, [&future, &sinceCancel] {
                sinceCancel.start();
                future.cancel();
            });
        });
        QVERIFY(outcome.ended);
        // A cancel must break off the transfer at once, not sit out a network timeout.
        QVERIFY2(sinceCancel.elapsed() < 1000, qPrintable(QString::number(sinceCancel.elapsed())));
        QVERIFY(outcome.results.isEmpty());
    }

    void pausedFutureFailsTheRun()
    {
        DownloadFileTask task({FileTaskItem(url(QLatin1String("/slow/big.bin")))});
        QString target;
        // The slow file keeps the transfer going until the pause comes after 300 ms. The run has
        // to end with an error instead of staying paused until the limit of runToEnd.
        const Outcome outcome = runToEnd(task, [](QFuture<FileTaskResult> &future) {
            QTimer::singleShot(300, [&future] { future.pause(); });
        });
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.kind, QLatin1String("task"));
        QCOMPARE(outcome.error, QLatin1String("Pause and resume not supported by network "
                                              "transfers."));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_DownloadFileTask)

#include "tst_downloadfiletask.moc"

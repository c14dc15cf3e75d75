/*
 * Runs HttpDownloader against local nginx and FTP servers and compares the signals it emits, the
 * file it writes and its SHA-1 with the bodies being served. initTestCase() starts the servers
 * once for all tests. A test then builds a downloader, attaches a SignalLog before calling
 * download(), and spins the event loop until the log holds an end. Dialogs opened on the way are
 * modal, so a ModalAnswerer has to be in place before the download starts. The nginx access log
 * shows which requests and credentials reached which port.
 */
#include "ui_httpauthenticationdialog.h"
#include "wexupdaterfiledownloader.h"

#include "binaryfixtures.h"
#include "downloadfixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace WexUpdater;
using DownloadFixtures::CredentialSight;
using DownloadFixtures::ModalAnswerer;
using DownloadFixtures::SignalLog;
using DownloadFixtures::answerCredentials;
using DownloadFixtures::dialogNamed;

namespace {

// In milliseconds; the upper bound for one download, here and in the child process.
const int Timeout = 30000;

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Matches by type and title. The type check is what makes the static_cast in pressButton() valid,
// so the two belong together.
bool isSslQuestion(QWidget *widget)
{
    return qobject_cast<QMessageBox *>(widget)
            && widget->windowTitle() == QLatin1String("Secure Connection Failed");
}

// Presses the box button with that text, recording the box's text.
ModalAnswerer::Answer pressButton(QStringList *texts, const QString &buttonText)
{
    // Captures by value because the function outlives the call that made it. The list behind texts
    // is only pointed to and must outlive the answerer.
    return [=](QWidget *widget) {
        auto box = static_cast<QMessageBox *>(widget);
        texts->append(box->text());
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                return;
            }
        }
        // Without a matching button the box is closed anyway. Otherwise its modal loop would keep
        // the test from ever going on.
        box->reject();
    };
}

QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

// Trusts a certificate for as long as the guard lives.
class TrustedCertificate
{
public:
    // Changes a copy, so that m_saved keeps the configuration found and the destructor can restore
    // it. Connections take the default when they are set up, so the guard must exist before the
    // download starts.
    explicit TrustedCertificate(const QString &path)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration configuration = m_saved;
        configuration.addCaCertificates(path);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

// Resident memory of this process in KiB, 0 when unknown.
qint64 residentKiB()
{
    QFile status(QLatin1String("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files under /proc report a size of 0, so everything is read at once instead of looping until
    // the end of the file.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For a line such as "VmRSS:   5120 kB", mid(6) cuts the label, trimmed() the padding, and
        // the first word gives 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

// Downloads the URL given and prints the abort message; exit 0 for an abort.
PAKWRIGHT_CHILD_MODE(download)
{
    HttpDownloader downloader;
    downloader.setUrl(QUrl(arguments.value(0)));
    // Stays 2 when neither signal arrives before the timeout; a completed download gives 1.
    int result = 2;
    QEventLoop loop;
    QObject::connect(&downloader, &FileDownloader::downloadAborted, &loop,
                     [&](const QString &message) {
                         std::fputs(message.toUtf8().constData(), stdout);
                         result = 0;
                         loop.quit();
                     });
    QObject::connect(&downloader, &FileDownloader::downloadCompleted, &loop, [&] {
        result = 1;
        loop.quit();
    });
    // Ends the loop without touching the result, so that a hanging download still lets the child
    // process exit.
    QTimer::singleShot(Timeout, &loop, &QEventLoop::quit);
    downloader.download();
    loop.exec();
    return result;
}

class tst_HttpDownloader : public QObject
{
    Q_OBJECT

private:
    // Server 2 speaks https, servers 0 and 1 plain http.
    QString url(const QString &path, int server = 0) const
    {
        return m_nginx->url(path, server, server == 2 ? QLatin1String("https")
                                                      : QLatin1String("http"));
    }

    // Replaces {0}, {1} and {2} by the host and port of that server.
    QString expand(QString text) const
    {
        for (int i = 0; i < 3; ++i) {
            text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'),
                         QString::fromLatin1("127.0.0.1:%1").arg(m_nginx->port(i)));
        }
        return text;
    }

    // Redirects are followed unless a test switches that off again before download().
    std::unique_ptr<HttpDownloader> makeDownloader(const QString &url, const QString &target)
    {
        auto downloader = std::make_unique<HttpDownloader>();
        downloader->setUrl(QUrl(url));
        downloader->setDownloadedFileName(target);
        downloader->setFollowRedirects(true);
        return downloader;
    }

    QString target(const QString &name) const { return m_dir->filePath(name); }

    // Counts matches in the whole log since the server started. Tests therefore compare a count
    // taken before the download with one taken after it.
    int accessCount(const QByteArray &part) const { return m_nginx->accessLog().count(part); }

    // Declared before the servers, which work in this folder, so that it is destroyed after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    std::unique_ptr<NetFixtures::FtpServer> m_ftp;
    NetFixtures::Certificate m_certificate;
    // The bodies being served, kept to compare with the downloaded files.
    QByteArray m_final;
    QByteArray m_big;
    QByteArray m_noise;

private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        const QString www = m_dir->filePath(QLatin1String("www"));
        m_final = BinaryFixtures::patternBytes(1024 * 1024, 3);
        m_big = BinaryFixtures::patternBytes(1024 * 1024, 5);
        // Noise, so that compressing it on the fly keeps it long enough for several reports.
        QRandomGenerator random(11);
        m_noise.resize(64 * 1024);
        // fillRange() counts 32-bit words: 65536 bytes are 16384 words. The size must stay a
        // multiple of 4, or the last bytes remain unfilled. The fixed seed gives the same bytes in
        // each run.
        random.fillRange(reinterpret_cast<quint32 *>(m_noise.data()), m_noise.size() / 4);
        QVERIFY(TestSupport::writeFile(www + QLatin1String("/chunked/noise.bin"), m_noise));
        // Made before nginx starts, because the https server is set up with it.
        m_certificate = NetFixtures::makeSelfSignedCertificate(m_dir->path());
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorString));

        m_nginx = std::make_unique<NetFixtures::NginxServer>(m_dir->path());
        // The extra locations serve single tests. With absolute_redirect off, nginx sends a bare
        // path as the redirect target, which the client must resolve itself. Compressing while
        // sending leaves the length unknown in advance, and at 16 KiB per second the 64 KiB of
        // noise take about four seconds.
        QVERIFY2(NetFixtures::startRedirectSite(
                         m_nginx.get(), m_certificate, m_final, m_big,
                         " location = /moved { return 301 /final.bin; }\n"
                         " location = /relative { absolute_redirect off; return 301 /final.bin; }\n"
                         " location /chunked/ { gzip on; gzip_types application/octet-stream;"
                         " gzip_min_length 0; limit_rate 16k; }\n"),
                 qPrintable(m_nginx->errorString()));

        const QString ftpFolder = m_dir->filePath(QLatin1String("ftp"));
        QVERIFY(QDir().mkpath(ftpFolder));
        m_ftp = std::make_unique<NetFixtures::FtpServer>(ftpFolder);
        // Serves the same www folder as nginx, so a file fetched by FTP can be compared with the
        // same m_final.
        QVERIFY2(m_ftp->start(www), qPrintable(m_ftp->errorString()));
    }

    void cleanupTestCase()
    {
        // Stops the servers while the folder they use still exists.
        m_ftp.reset();
        m_nginx.reset();
    }

    void followedRedirectsLeaveOnlyTheFinalBody_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute target") << "/moved";
        QTest::newRow("relative target") << "/relative";
        // Ten hops are the most that are followed; refusedRedirectsAbortWithNothingWritten()
        // covers the eleventh.
        QTest::newRow("ten hops") << "/hop10";
    }

    void followedRedirectsLeaveOnlyTheFinalBody()
    {
        QFETCH(QString, path);
        const QString file = target(QLatin1String("followed.bin"));
        auto downloader = makeDownloader(url(path), file);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QCOMPARE(log.lines.last(), QLatin1String("status Download finished."));
        QCOMPARE(BinaryFixtures::readFile(file), m_final);
        // The hash must start afresh after each redirect. If the bodies of the redirect responses
        // were fed into it, the sum would not match even though the file is right.
        QCOMPARE(downloader->sha1Sum(), sha1(m_final));
        // A redirect response reports its own small body as complete.
        QVERIFY(std::is_sorted(log.fractions.cbegin(), log.fractions.cend()));
        QCOMPARE(log.fractions.last(), 1.0);
    }

    void ftpDownload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("lastStart");
        QTest::addColumn<QString>("lastEnd");
        QTest::newRow("present") << "/final.bin" << "status Download finished." << "";
        // The network layer names the server's own path of the file.
        QTest::newRow("missing") << "/missing.bin" << "aborted Error while downloading ftp://"
                                 << "/missing.bin: Could not get file size.";
    }

    void ftpDownload()
    {
        QFETCH(QString, path);
        QFETCH(QString, lastStart);
        QFETCH(QString, lastEnd);
        const QString file = target(QLatin1String("ftp.bin"));
        auto downloader = makeDownloader(m_ftp->url(path), file);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        // The message contains a path that the test does not predict, so only the text before and
        // after it is compared.
        QVERIFY2(log.lines.last().startsWith(lastStart) && log.lines.last().endsWith(lastEnd),
                 qPrintable(log.lines.last()));
        // Applies to the row whose file exists. The server's own log confirms that the file really
        // came by FTP.
        if (log.contains(QLatin1String("completed"))) {
            QCOMPARE(BinaryFixtures::readFile(file), m_final);
            QCOMPARE(downloader->sha1Sum(), sha1(m_final));
            QVERIFY(m_ftp->log().contains("OK DOWNLOAD"));
        }
    }

    void redirectNotFollowedKeepsTheRedirectBody()
    {
        const QString file = target(QLatin1String("moved.html"));
        auto downloader = makeDownloader(url(QLatin1String("/moved")), file);
        // Overrides what makeDownloader() has set.
        downloader->setFollowRedirects(false);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QVERIFY(log.contains(QLatin1String("completed")));
        // The body is a page written by nginx itself, so the test looks for its title and hashes
        // what was stored instead of comparing with a fixed text.
        const QByteArray body = BinaryFixtures::readFile(file);
        QVERIFY(body.contains("301 Moved Permanently"));
        QCOMPARE(downloader->sha1Sum(), sha1(body));
    }

    void refusedRedirectsAbortWithNothingWritten_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("message");
        // One hop over the limit. The message names the address the download started from, not the
        // hop at which it stopped.
        QTest::newRow("eleven hops") << "http://{0}/hop11" << "Too many redirects for http://{0}/hop11.";
        QTest::newRow("http to file") << "http://{0}/tofile"
                << "Refused to follow the redirect from http://{0}/tofile to file:///etc/passwd.";
        QTest::newRow("https to http") << "https://{2}/tohttp"
                << "Refused to follow the redirect from https://{2}/tohttp to "
                   "http://{0}/final.bin.";
        QTest::newRow("https to file") << "https://{2}/tofile"
                << "Refused to follow the redirect from https://{2}/tofile to "
                   "file:///etc/passwd.";
    }

    void refusedRedirectsAbortWithNothingWritten()
    {
        QFETCH(QString, start);
        QFETCH(QString, message);
        // Trusted, so that the refusal and not the certificate stops an https start.
        const TrustedCertificate trusted(m_certificate.certificatePath);
        // The quote and the trailing space tie the match to this exact path, so longer names do
        // not count.
        const int finalRequests = accessCount("\"GET /final.bin ");
        const QString file = target(QLatin1String("refused.bin"));
        auto downloader = makeDownloader(expand(start), file);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QCOMPARE(log.lines.last(), QLatin1String("aborted ") + expand(message));
        // QFileInfo gives 0 for a missing file as well as for an empty one, so either outcome
        // passes.
        QCOMPARE(QFileInfo(file).size(), 0);
        QCOMPARE(downloader->sha1Sum(), sha1(QByteArray()));
        // An unchanged count shows that the target was not even requested, rather than requested
        // and thrown away.
        QCOMPARE(accessCount("\"GET /final.bin "), finalRequests);
    }

    void rightStoredCredentialsPassSilently_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("server");
        QTest::newRow("same host and port") << "/secret/final.bin" << 0;
        // The download starts at server 0 and is redirected to server 2. The number says in which
        // server's log lines the final request must appear.
        QTest::newRow("same host upgraded to https") << "/upgrade" << 2;
    }

    void rightStoredCredentialsPassSilently()
    {
        QFETCH(QString, path);
        QFETCH(int, server);
        // Needed for the https row: the self-signed certificate would otherwise raise a question,
        // and the test expects no dialog.
        const TrustedCertificate trusted(m_certificate.certificatePath);
        // Matches every dialog and rejects it, so an unexpected one shows up as a count above 0
        // instead of blocking the run.
        ModalAnswerer anyDialog([](QWidget *widget) { return qobject_cast<QDialog *>(widget); },
                                [](QWidget *widget) { static_cast<QDialog *>(widget)->reject(); });
        const QString file = target(QLatin1String("secret.bin"));
        auto downloader = makeDownloader(url(path), file);
        downloader->setAuthenticator(credentials(QLatin1String("user"), QLatin1String("right")));
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QVERIFY(log.contains(QLatin1String("completed")));
        QCOMPARE(anyDialog.seen, 0);
        QCOMPARE(BinaryFixtures::readFile(file), m_final);
        // A log line holds the port, the request, the status and the Authorization header.
        // Matching them together proves that this server got the stored user and password and
        // answered 200.
        QVERIFY(m_nginx->accessLog().contains(QByteArray::number(m_nginx->port(server))
                                              + " \"GET /secret/final.bin HTTP/1.1\" 200 \"Basic "
                                              + QByteArray("user:right").toBase64() + '"'));
    }

    void wrongStoredCredentialsAskOnce_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("last");
        QTest::newRow("right ones entered") << "user" << "right" << "status Download finished.";
        // A null user makes the answerer reject the dialog, and the test tells this row apart by
        // isNull().
        QTest::newRow("rejected") << QString() << QString() << "canceled";
        // A second failure does not open the dialog again; the download is aborted.
        QTest::newRow("wrong ones entered") << "user" << "again wrong"
                << "aborted Host requires authentication";
    }

    void wrongStoredCredentialsAskOnce()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, last);
        CredentialSight sight;
        ModalAnswerer answerer(dialogNamed(QLatin1String("Dialog")),
                               answerCredentials(QLatin1String("userEdit"),
                                                 QLatin1String("passwordEdit"), user, password,
                                                 &sight));
        auto downloader = makeDownloader(url(QLatin1String("/secret/final.bin")),
                                         target(QLatin1String("asked.bin")));
        downloader->setAuthenticator(credentials(QLatin1String("user"), QLatin1String("wrong")));
        QSignalSpy changed(downloader.get(), &FileDownloader::authenticatorChanged);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);
        // Gives a second dialog or a late end signal time to appear. Without the wait, the counts
        // below could pass too early.
        QTest::qWait(100);

        QCOMPARE(answerer.seen, 1);
        QCOMPARE(sight.title, QLatin1String("Http authentication required"));
        QCOMPARE(sight.site, QString::fromLatin1("%1 at 127.0.0.1").arg(QLatin1String(NetFixtures::SiteRealm)));
        // The dialog opens with the stored credentials filled in, although the server has just
        // refused them.
        QCOMPARE(sight.user, QLatin1String("user"));
        QCOMPARE(sight.password, QLatin1String("wrong"));
        QCOMPARE(log.lines.last(), expand(last));
        // A rejected dialog reports the abort and then the cancel.
        QCOMPARE(log.ends, user.isNull() ? 2 : 1);
        // The entered credentials are not written back to the downloader. They leave through
        // authenticatorChanged, and whoever wants to keep them has to store them from there.
        QCOMPARE(downloader->authenticator().password(), QLatin1String("wrong"));
        if (user.isNull()) {
            QCOMPARE(log.lines.mid(log.lines.size() - 3),
                     QStringList({ "status Authentication request canceled.",
                                   "aborted Authentication request canceled.", "canceled" }));
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        const QAuthenticator entered = changed.first().first().value<QAuthenticator>();
        QCOMPARE(entered.user(), user);
        QCOMPARE(entered.password(), password);
    }

    void redirectToAnotherPortGetsNoStoredCredentials()
    {
        CredentialSight sight;
        ModalAnswerer answerer(dialogNamed(QLatin1String("Dialog")),
                               answerCredentials(QLatin1String("userEdit"),
                                                 QLatin1String("passwordEdit"), QString(),
                                                 QString(), &sight));
        // Starts at server 0 and is redirected to server 1, which has the same host but another
        // port.
        auto downloader = makeDownloader(url(QLatin1String("/toother")),
                                         target(QLatin1String("other.bin")));
        downloader->setAuthenticator(credentials(QLatin1String("user"), QLatin1String("right")));
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QCOMPARE(answerer.seen, 1);
        QCOMPARE(sight.site, QString::fromLatin1("%1 at 127.0.0.1").arg(QLatin1String(NetFixtures::SiteRealm)));
        // The stored credentials are not sent to the other port, and the dialog does not offer
        // them either.
        QCOMPARE(sight.user, QString());
        QCOMPARE(sight.password, QString());
        QCOMPARE(log.lines.last(), QLatin1String("canceled"));
        // The "-" at the end stands for a request without an Authorization header.
        const QByteArray asked = QByteArray::number(m_nginx->port(1))
                + " \"GET /secret/final.bin HTTP/1.1\" 401 \"-\"";
        const QList<QByteArray> lines = m_nginx->accessLog().split('\n');
        QVERIFY(lines.contains(asked));
        // Goes through all requests that server 1 has logged, not just this download's, and allows
        // none with credentials. The space after the port keeps a longer number with the same
        // beginning from matching.
        for (const QByteArray &line : lines) {
            if (line.startsWith(QByteArray::number(m_nginx->port(1)) + ' '))
                QVERIFY2(line.endsWith(" 401 \"-\""), line.constData());
        }
    }

    void sslQuestionTryAgainHoldsForOneRequest()
    {
        QStringList texts;
        ModalAnswerer answerer(isSslQuestion, pressButton(&texts, QLatin1String("Try again")));
        // The second round shows that the first answer is not remembered: the same server raises
        // the question again, so the count goes from 1 to 2.
        for (int i = 0; i < 2; ++i) {
            const QString file = target(QLatin1String("tls.bin"));
            auto downloader = makeDownloader(url(QLatin1String("/final.bin"), 2), file);
            SignalLog log(downloader.get());
            downloader->download();
            QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);
            QCOMPARE(log.lines.last(), QLatin1String("status Download finished."));
            QCOMPARE(BinaryFixtures::readFile(file), m_final);
            QCOMPARE(answerer.seen, i + 1);
        }
        QCOMPARE(texts.first(), expand(QLatin1String("There was an error during connection to: "
                                                     "https://{2}/final.bin.")));
    }

    void sslQuestionCanceledAborts()
    {
        QStringList texts;
        ModalAnswerer answerer(isSslQuestion, pressButton(&texts, QLatin1String("Cancel")));
        auto downloader = makeDownloader(url(QLatin1String("/final.bin"), 2),
                                         target(QLatin1String("tls.bin")));
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);
        // Waits for a possible second end, since the refused connection could report an error of
        // its own after the answer.
        QTest::qWait(100);

        QCOMPARE(answerer.seen, 1);
        QCOMPARE(log.ends, 1);
        // Refusing the certificate counts as a failed download with the handshake error, not as a
        // cancel by the user.
        QCOMPARE(log.lines.last(), QLatin1String("aborted SSL handshake failed"));
    }

    void unattendedRunAsksNoSslQuestion()
    {
        // The switch is a command line argument, so the download runs in a process of its own. No
        // answerer exists there: a question would block until the timeout, and the exit code would
        // not be 0.
        const TestSupport::ChildResult result = TestSupport::runChild(
                    QLatin1String("download"),
                    { url(QLatin1String("/final.bin"), 2), QLatin1String("--script") });
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, QByteArray("SSL handshake failed"));
    }

    void cancelMidDownloadReportsOnlyTheCancel()
    {
        auto downloader = makeDownloader(url(QLatin1String("/slow/big.bin")), QString());
        SignalLog log(downloader.get());
        // Cancels from inside the progress signal, so cancelDownload() has to cope with being
        // called while the downloader is still emitting. The check for more than 0 makes sure that
        // data has already arrived.
        connect(downloader.get(), qOverload<double>(&FileDownloader::downloadProgress),
                downloader.get(), [&downloader](double progress) {
                    if (progress > 0.0)
                        downloader->cancelDownload();
                });
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);
        // Stopping a network reply can report an error as well. The wait gives such a late abort
        // time to show up in the log.
        QTest::qWait(200);

        QCOMPARE(log.ends, 1);
        QCOMPARE(log.lines.mid(log.lines.size() - 2),
                 QStringList({ "canceled", "status Download canceled." }));
        QVERIFY(!log.hasLineStartingWith(QLatin1String("aborted")));
        QVERIFY(!log.contains(QLatin1String("completed")));
        QVERIFY(!downloader->isDownloaded());
        QCOMPARE(downloader->downloadedFileName(), QString());
    }

    void idleCancelEmitsNothing()
    {
        HttpDownloader downloader;
        SignalLog log(&downloader);
        downloader.cancelDownload();
        // Delivers queued signals, which would otherwise go unnoticed by the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(log.lines, QStringList());
    }

    void unknownTotalReportsNoNegativeProgress()
    {
        const QString file = target(QLatin1String("chunked.bin"));
        auto downloader = makeDownloader(url(QLatin1String("/chunked/noise.bin")), file);
        // Collects the totals of the byte overload, while the log keeps the fractions of the other
        // one.
        QList<qint64> totals;
        connect(downloader.get(), qOverload<qint64, qint64>(&FileDownloader::downloadProgress),
                downloader.get(), [&totals](qint64, qint64 total) { totals.append(total); });
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QVERIFY(log.contains(QLatin1String("completed")));
        QCOMPARE(BinaryFixtures::readFile(file), m_noise);
        QVERIFY(!log.fractions.isEmpty());
        // Qt reports an unknown total as -1. Dividing by it would turn 500 received bytes into a
        // fraction of -500, which the loop below rules out.
        QVERIFY(totals.contains(-1));
        for (double fraction : qAsConst(log.fractions))
            QVERIFY2(fraction >= 0.0, qPrintable(QString::number(fraction)));
        // Even without a total, the end of the download is reported as complete.
        QCOMPARE(log.fractions.last(), 1.0);
    }

    // A receiver that falls behind holds the server back instead of gathering the file in
    // memory: the network thread runs on while this thread sleeps.
    void slowReceiverKeepsMemoryFlat()
    {
        const int slices = 128;
        const QByteArray slice = BinaryFixtures::patternBytes(1024 * 1024, 7);
        const QString source = m_dir->filePath(QLatin1String("www/large.bin"));
        const QString file = target(QLatin1String("large.bin"));
        // Runs on every way out, also when a check returns early, so the two files of 128 MiB do
        // not stay behind for the other tests.
        const auto removeFiles = qScopeGuard([&] {
            QFile::remove(source);
            QFile::remove(file);
        });
        {
            // The inner block closes the file, and so flushes it, before the server is asked for
            // it.
            QFile large(source);
            QVERIFY(large.open(QIODevice::WriteOnly));
            for (int i = 0; i < slices; ++i)
                QCOMPARE(large.write(slice), qint64(slice.size()));
        }
        auto downloader = makeDownloader(url(QLatin1String("/large.bin")), file);
        const qint64 start = residentKiB();
        qint64 peak = start;
        connect(downloader.get(), qOverload<double>(&FileDownloader::downloadProgress),
                downloader.get(), [&peak, start](double) {
                    // Sleeps in the receiving thread as long as memory has not grown beyond the
                    // start value, so at least at the first report. On a local connection one
                    // second lets a large part of the file arrive if nothing holds the server
                    // back.
                    if (peak == start)
                        QThread::msleep(1000);
                    peak = qMax(peak, residentKiB());
                });
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);

        QVERIFY(log.contains(QLatin1String("completed")));
        QCOMPARE(QFileInfo(file).size(), qint64(slices) * slice.size());
        // Both values are in KiB, so the limit is 16 MiB, an eighth of the 128 MiB transferred.
        QVERIFY2(peak - start < 16 * 1024, qPrintable(QString::fromLatin1("%1 KiB more")
                                                          .arg(peak - start)));
    }

    void failuresAbortWithoutPassword_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // The address carries a password, and the expected message keeps the user name but not the
        // password. The @ in the file column stands for the temporary folder.
        QTest::newRow("missing on the server") << "http://user:secret@{0}/missing" << "@/m"
                << "Error transferring http://user@{0}/missing - server replied: Not Found";
        QTest::newRow("destination cannot be created") << "http://user:secret@{0}/final.bin"
                << "@/no/such/x"
                << "Cannot download http://user@{0}/final.bin: Could not create @/no/such/x: "
                   "No such file or directory";
        // The Linux device /dev/full can be opened, but each write to it fails for lack of space.
        // This reaches the write error, whereas the row before fails on creating the file.
        QTest::newRow("destination full") << "http://user:secret@{0}/final.bin" << "/dev/full"
                << "Cannot download http://user@{0}/final.bin: Writing to file '/dev/full' "
                   "failed: No space left on device";
    }

    void failuresAbortWithoutPassword()
    {
        QFETCH(QString, source);
        QFETCH(QString, file);
        QFETCH(QString, message);
        file.replace(QLatin1Char('@'), m_dir->path());
        message = expand(message).replace(QLatin1String("@/"), m_dir->path() + QLatin1Char('/'));
        auto downloader = makeDownloader(expand(source), file);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_VERIFY_WITH_TIMEOUT(log.ends > 0, Timeout);
        QTest::qWait(100);

        // A failed write also stops the transfer, which must not lead to a second end.
        QCOMPARE(log.ends, 1);
        QCOMPARE(log.lines.last(), QLatin1String("aborted ") + message);
        QCOMPARE(downloader->errorString(), message);
        QVERIFY(!log.contains(QLatin1String("completed")));
    }

    // Scripts and translations find the form's widgets by these names.
    void authenticationFormHasItsNamedWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // The rectangle holds column, row, column span and row span: QRect(0, 0, 2, 1) is the
        // first row across two columns.
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QString>("text");
        QTest::newRow("label") << "label" << "QLabel" << QRect(0, 0, 2, 1)
                               << "You need to supply a Username and Password to access this site.";
        QTest::newRow("label_4") << "label_4" << "QLabel" << QRect(0, 1, 1, 1) << "";
        QTest::newRow("siteDescription") << "siteDescription" << "QLabel" << QRect(1, 1, 1, 1)
                                         << "%1 at %2";
        QTest::newRow("label_2") << "label_2" << "QLabel" << QRect(0, 2, 1, 1) << "Username:";
        QTest::newRow("userEdit") << "userEdit" << "QLineEdit" << QRect(1, 2, 1, 1) << "";
        QTest::newRow("label_3") << "label_3" << "QLabel" << QRect(0, 3, 1, 1) << "Password:";
        QTest::newRow("passwordEdit") << "passwordEdit" << "QLineEdit" << QRect(1, 3, 1, 1) << "";
        // Sits in row 5, because row 4 holds the spacer.
        QTest::newRow("buttonBox") << "buttonBox" << "QDialogButtonBox" << QRect(0, 5, 2, 1) << "";
    }

    void authenticationFormHasItsNamedWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, cell);
        QFETCH(QString, text);

        QDialog dialog;
        // Fills a plain dialog from the form alone, so its initial texts can be checked before any
        // code replaces them.
        WexUpdater::Ui_Dialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QLatin1String("Dialog"));
        QCOMPARE(dialog.size(), QSize(389, 243));
        QCOMPARE(dialog.windowTitle(), QLatin1String("Http authentication required"));
        auto grid = dialog.findChild<QGridLayout *>(QLatin1String("gridLayout"));
        QVERIFY(grid);
        // A spacer is not a widget and findChild() cannot find it, so it is reached through its
        // place in the grid.
        QSpacerItem *spacer = grid->itemAtPosition(4, 0)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        QWidget *widget = dialog.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        // The start values match no expected cell, so a widget outside the grid fails the
        // comparison.
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QRect(column, row, columnSpan, rowSpan), cell);
        if (auto label = qobject_cast<QLabel *>(widget)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->wordWrap(), name == QLatin1String("siteDescription"));
            QCOMPARE(label->font().bold(), name == QLatin1String("siteDescription"));
            // This label shows the realm that the server sends. As plain text, tags in it are
            // displayed and not interpreted.
            if (name == QLatin1String("siteDescription"))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        } else if (auto edit = qobject_cast<QLineEdit *>(widget)) {
            QCOMPARE(edit->echoMode(), name == QLatin1String("passwordEdit") ? QLineEdit::Password
                                                                           : QLineEdit::Normal);
        } else {
            // The class name was compared above, and the table holds only labels, line edits and
            // this box, so the cast is valid.
            auto buttons = static_cast<QDialogButtonBox *>(widget);
            QCOMPARE(buttons->orientation(), Qt::Horizontal);
            QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        }
    }
};

// Dialogs need a full QApplication, so this test cannot use the main function without a GUI.
PAKWRIGHT_TEST_MAIN(tst_HttpDownloader)

#include "tst_httpdownloader.moc"

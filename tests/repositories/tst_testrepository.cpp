#include "testrepository.h"

#include "metadatajob.h"
#include "repository.h"
#include "wexupdaterfiledownloader.h"

#include "downloadfixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Pakwright;
using DownloadFixtures::ModalAnswerer;

namespace {

bool isAuthenticationDialog(QWidget *widget)
{
    return qobject_cast<QDialog *>(widget)
            && widget->findChild<QLineEdit *>(QLatin1String("userEdit"));
}

// Types the credentials into the downloader's dialog and confirms, once the delay has passed.
ModalAnswerer::Answer typeCredentials(const QString &user, const QString &password,
                                      int delayMs = 0)
{
    auto shown = std::make_shared<QElapsedTimer>();
    return [=](QWidget *widget) {
        if (!shown->isValid())
            shown->start();
        if (shown->elapsed() < delayMs)
            return;
        widget->findChild<QLineEdit *>(QLatin1String("userEdit"))->setText(user);
        widget->findChild<QLineEdit *>(QLatin1String("passwordEdit"))->setText(password);
        widget->findChild<QDialogButtonBox *>(QLatin1String("buttonBox"))
                ->button(QDialogButtonBox::Ok)->click();
    };
}

Repository repositoryAt(const QString &url, const QString &password = QString())
{
    Repository repository(QUrl(url), true);
    if (!password.isNull()) {
        repository.setUsername(QLatin1String("user"));
        repository.setPassword(password);
    }
    return repository;
}

} // namespace

class tst_TestRepository : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;

    QString url(const QString &path) const { return m_nginx->url(path); }

    void test(TestRepository &job, const Repository &repository)
    {
        job.setRepository(repository);
        job.start();
        job.waitForFinished();
    }

private slots:
    void initTestCase()
    {
        m_site.reset(new QTemporaryDir);
        QVERIFY(m_site->isValid());
        const QString www = m_site->path() + QLatin1String("/www");
        QVERIFY(TestSupport::writeFile(www + QLatin1String("/bad/Updates.xml"),
                                       "<html><p>x</html>"));
        QVERIFY(TestSupport::writeFile(www + QLatin1String("/html/Updates.xml"),
                                       "<html><body><p>Nothing here</p></body></html>"));
        QVERIFY(TestSupport::writeFile(www + QLatin1String("/secret/repo/Updates.xml"),
                                       "<Updates/>"));
        m_nginx.reset(new NetFixtures::NginxServer(m_site->path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    void reportsTheOutcome_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        const QString site = url(QString());
        QTest::newRow("empty URL") << QString() << int(InvalidUrl)
                                   << "Empty repository URL.";
        QTest::newRow("unknown scheme") << "foo://h/r" << int(InvalidUrl)
                                        << "URL scheme not supported: foo (foo://h/r).";
        QTest::newRow("unknown scheme with password")
                << "foo://user:secret@h/r" << int(InvalidUrl)
                << "URL scheme not supported: foo (foo://user@h/r).";
        QTest::newRow("not well-formed") << site + "/bad" << int(InvalidUpdatesXml)
                << "Could not parse Updates.xml! Error: tag mismatch.";
        QTest::newRow("well-formed HTML") << site + "/html" << 0 << QString();
        QTest::newRow("missing") << site + "/none" << int(DownloadError)
                << "Error transferring " + site + "/none/Updates.xml - server replied: "
                   "Not Found";
        QTest::newRow("local folder")
                << QUrl::fromLocalFile(m_site->path() + QLatin1String("/www/html")).toString()
                << 0 << QString();
    }

    void reportsTheOutcome()
    {
        QFETCH(QString, url);
        QFETCH(int, error);
        QFETCH(QString, text);
        TestRepository job;
        test(job, repositoryAt(url));
        QCOMPARE(job.errorString(), text);
        QCOMPARE(job.error(), error);
        QCOMPARE(job.repository().url(), QUrl(url));
    }

    void timesOutOnASilentServer()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QString::fromLatin1("http://user:secret@127.0.0.1:%1/repo")
                .arg(silent.serverPort());
        TestRepository job;
        QCOMPARE(job.timeout(), 10000);
        QVERIFY(!job.autoDelete());
        job.setTimeout(300);

        test(job, repositoryAt(url));
        QCOMPARE(job.error(), int(WexJob::Canceled));
        QCOMPARE(job.errorString(), QString::fromLatin1("Got a timeout while testing: "
                "'http://user@127.0.0.1:%1/repo'").arg(silent.serverPort()));

        // Reusable after the time-out.
        test(job, repositoryAt(this->url(QLatin1String("/html"))));
        QCOMPARE(job.error(), 0);
    }

    void keepsCredentialsTypedDuringTheTest_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("error");

        QTest::newRow("right") << "right" << 0;
        QTest::newRow("wrong") << "wrong" << int(DownloadError);
    }

    void keepsCredentialsTypedDuringTheTest()
    {
        QFETCH(QString, password);
        QFETCH(int, error);
        ModalAnswerer answerer(isAuthenticationDialog,
                               typeCredentials(QLatin1String("user"), password));
        TestRepository job;
        // The downloader answers the first challenge itself, with the stored credentials.
        test(job, repositoryAt(url(QLatin1String("/secret/repo")), QLatin1String("stale")));
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(job.error(), error);
        QCOMPARE(job.repository().username(), QLatin1String("user"));
        QCOMPARE(job.repository().password(), password);
    }

    void newRepositoryEndsARunningTest()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestRepository job;
        job.setRepository(repositoryAt(QString::fromLatin1("http://127.0.0.1:%1/repo")
                                       .arg(silent.serverPort())));
        QSignalSpy finished(&job, &WexJob::finished);
        job.start();
        QTRY_VERIFY(silent.hasPendingConnections());

        const Repository next = repositoryAt(url(QLatin1String("/html")));
        job.setRepository(next);
        // The job's own cancel and WexJob's each report the end.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.errorString(), QString());
        QCOMPARE(job.repository(), next);

        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), 0);
    }

    // A downloader's abort reaches the job queued; one that a cancel or a new test has
    // overtaken must not end the test that runs by then.
    void ignoresTheAbortOfAnEndedTest()
    {
        TestRepository job;
        job.setRepository(repositoryAt(QUrl::fromLocalFile(
                m_site->path() + QLatin1String("/www/none")).toString()));
        const Repository next = repositoryAt(url(QLatin1String("/html")));
        QList<int> errors;
        connect(&job, &WexJob::finished, this, [&]() { errors.append(job.error()); });
        bool restarted = false;
        connect(&job, &WexJob::started, this, [&]() {
            auto *downloader = job.findChild<WexUpdater::FileDownloader *>();
            if (restarted || !downloader)
                return;
            // Runs as the abort is sent, before the job gets it.
            connect(downloader, &WexUpdater::FileDownloader::downloadAborted, this, [&]() {
                restarted = true;
                job.setRepository(next);
                errors.clear();
                job.start();
            });
        });
        job.start();
        QTRY_VERIFY(restarted);
        QTRY_COMPARE(errors, QList<int>({ 0 }));
        QTest::qWait(100);
        QCOMPARE(errors, QList<int>({ 0 }));
        QCOMPARE(job.errorString(), QString());
    }

    void survivesTheEndWhileTheCredentialDialogIsOpen_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("time-out") << false;
        QTest::newRow("job destroyed") << true;
    }

    void survivesTheEndWhileTheCredentialDialogIsOpen()
    {
        QFETCH(bool, destroy);
        const QString secret = url(QLatin1String("/secret/repo"));
        QPointer<TestRepository> job = new TestRepository;
        job->setTimeout(300);
        // Confirms only after the job has ended.
        ModalAnswerer answerer(isAuthenticationDialog,
                               typeCredentials(QLatin1String("user"), QLatin1String("right"),
                                               1000));
        std::unique_ptr<ModalAnswerer> destroyer;
        if (destroy) {
            destroyer.reset(new ModalAnswerer(isAuthenticationDialog,
                                              [&job](QWidget *) { delete job; }));
            job->setRepository(repositoryAt(secret, QLatin1String("stale")));
            job->start();
        } else {
            test(*job, repositoryAt(secret, QLatin1String("stale")));
            QCOMPARE(job->error(), int(WexJob::Canceled));
            QCOMPARE(job->errorString(), QLatin1String("Got a timeout while testing: '") + secret
                     + QLatin1Char('\''));
            delete job;
        }
        QTRY_VERIFY_WITH_TIMEOUT(answerer.seen > 0 && !isAuthenticationDialog(
                                         QApplication::activeModalWidget()), 10000);
        QVERIFY(job.isNull());
        // The downloader goes with the next turn of the event loop.
        QTest::qWait(100);
    }
};

PAKWRIGHT_TEST_MAIN(tst_TestRepository)

#include "tst_testrepository.moc"

/*
 * Runs MetadataJob end to end against a local nginx site. A test writes repositories below the
 * site's www folder, builds an engine and a job with prepare(), lets the job run and then compares
 * its error, messages, metadata and settings with the server's access log and the folders left in
 * the temporary folder. The server and its log are shared by the tests, so repositories get unused
 * paths from fresh() to keep request counts apart. Target folder and configuration are renewed for
 * each data row, and cleanup() drops the job before its core and waits for the remoterepo-*
 * folders to go. Quitting during extraction is tried in a child process, because it ends the
 * program.
 */
#include "metadatajob.h"

#include "binarycontent.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "repository.h"
#include "settings.h"

#include "archivefixtures.h"
#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Pakwright;
using DownloadFixtures::CredentialSight;
using DownloadFixtures::ModalAnswerer;
using DownloadFixtures::answerCredentials;
using DownloadFixtures::dialogNamed;
using RepositoryFixtures::Package;

namespace {

// Expected when two repositories keep replacing each other: the first run and five restarts make
// six runs, so each of the two is fetched three times.
const char SettleText[] = "Repository updates did not settle after 5 restarts.";

// The remoterepo-* folders the job left in the temporary folder.
QStringList repositoryFolders()
{
    // Returns bare names, so an empty list means that nothing was left. A folder counts whoever
    // made it, as only the name pattern is compared.
    return QDir(QDir::tempPath()).entryList({ QLatin1String("remoterepo-*") },
                                            QDir::Dirs | QDir::Hidden);
}

// Without credentials this is what a test configures. The server credentials test passes a user
// and password to build the value it expects back from the settings after the dialog.
Repository repositoryAt(const QString &url, const QString &user = QString(),
                        const QString &password = QString())
{
    Repository repository(QUrl(url), true);
    repository.setUsername(user);
    repository.setPassword(password);
    return repository;
}

// Random bytes do not pack: in the site's slow folder, at 20 KiB/s, they take several seconds.
QByteArray incompressible()
{
    // 204800 bytes at 20 KiB/s last about ten seconds, long enough for a cancel after 500 ms to
    // land in the middle of the download.
    QByteArray big(200 * 1024, Qt::Uninitialized);
    // fillRange() counts 32-bit words, here 51200, which covers the uninitialized buffer to its
    // last byte. The size has to stay a multiple of four for that. The fixed seed gives the same
    // bytes in each run.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    return big;
}

QStringList urlsOf(const QSet<Repository> &repositories)
{
    QStringList urls;
    for (const Repository &repository : repositories)
        urls.append(repository.url().toString());
    // A QSet has no stable order, so the URLs are sorted before a comparison. Expected lists must
    // therefore be written in ascending order, such as "n" before "t".
    urls.sort();
    return urls;
}

// Posts a cancel of the job the moment a text containing the part is logged, so that the
// cancel runs before anything the logging code queues after it.
class CancelWhenLogged
{
public:
    // Qt's message handler is a plain function without a context pointer, so the state is static.
    // Only one instance may live at a time: a second one would store handler() as its own
    // predecessor, and handler() would then call itself without end.
    CancelWhenLogged(MetadataJob *job, const QString &part)
    {
        s_job = job;
        s_part = part;
        s_previous = qInstallMessageHandler(handler);
    }
    ~CancelWhenLogged() { qInstallMessageHandler(s_previous); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // The queued call leaves the logging code to finish first and runs from the event loop.
        // Nothing disarms the match, so each further message with the part posts another cancel.
        if (text.contains(s_part))
            QMetaObject::invokeMethod(s_job, "cancel", Qt::QueuedConnection);
        // The text is passed on whether it matched or not, so a LogCapture or the test's own
        // output still gets it.
        s_previous(type, context, text);
    }

    static MetadataJob *s_job;
    static QString s_part;
    static QtMessageHandler s_previous;
};

MetadataJob *CancelWhenLogged::s_job = nullptr;
QString CancelWhenLogged::s_part;
QtMessageHandler CancelWhenLogged::s_previous = nullptr;

// Fetches the repository (argument 1) into an installer for the target folder (argument 0)
// and ends the program the moment the extraction begins, as a user quitting would.
PAKWRIGHT_CHILD_MODE(quitWhileExtracting)
{
    // Declared first and so destroyed last: the configuration stays mounted for as long as the
    // core and the job exist.
    const auto config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(
            arguments.value(0)));
    std::unique_ptr<PackageManagerCore> core = EngineFixtures::makeCore(InstallerMarker);
    core->settings().setDefaultRepositories({ repositoryAt(arguments.value(1)) });
    std::unique_ptr<MetadataJob> job(new MetadataJob);
    // The unique_ptr owns the job, so the job must not delete itself when it finishes.
    job->setAutoDelete(false);
    job->setPackageManagerCore(core.get());
    QObject::connect(job.get(), &WexJob::infoMessage, [&job, &core](WexJob *, const QString &text) {
        if (text != QLatin1String("Extracting meta information..."))
            return;
        // The signal is emitted from the job's own code, so deleting the job here would pull it
        // away beneath its caller. The zero timer moves the deletion to the event loop. The job
        // goes before the core it points to.
        QTimer::singleShot(0, [&job, &core] {
            job.reset();
            core.reset();
            QCoreApplication::quit();
        });
    });
    job->start();
    // quit() makes exec() return 0, the exit code the parent test expects. The lambdas hold
    // references to locals of this function, which stay valid because exec() is called from it.
    return QCoreApplication::exec();
}

} // namespace

// QtTest calls initTestCase() once, and init() and cleanup() around each data row. A slot whose
// name ends in _data supplies the rows for the slot of the same name without that ending.
class tst_MetadataJob : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so this order matters: the job goes before the core,
    // the core before the mounted configuration, and the server before the folder it serves from.
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<MetadataJob> m_job;
    // Texts of infoMessage in the order they came, since the last prepare().
    QStringList m_messages;
    // Counts finished signals, not runs: an ordinary run gives one, while the tests that cancel a
    // job expect two.
    int m_finished = 0;
    // Not reset between tests or rows, because the access log grows across all of them and a
    // reused path would add up old and new requests.
    int m_counter = 0;

    // A fresh folder name below the site for each repository of a test.
    QString fresh(const QString &prefix = QLatin1String("/r"))
    {
        // Gives "/r1", "/r2" and so on. The prefix picks the behaviour of the site: "/secret/r"
        // for a folder that asks for a password, "/slow/r" for a throttled one.
        return prefix + QString::number(++m_counter);
    }
    // Maps a path of the site to the disk, so "/r3" becomes the folder www/r3 below the site's
    // root.
    QString folder(const QString &path) const { return m_site->path() + QLatin1String("/www") + path; }
    QString url(const QString &path) const { return m_nginx->url(path); }

    // How often the site was asked for a path that starts with the text.
    int requests(const QString &path) const
    {
        // This is a plain prefix match, so "/r1" would also count "/r10/...". Callers either
        // continue the path with a slash or ask for the number handed out last, for which no
        // longer number exists yet.
        return m_nginx->accessLog().count("\"GET " + path.toUtf8());
    }

    void mount(const QMap<QString, QByteArray> &more = {})
    {
        // The old resource is taken down before the new one is made. With the assignment alone,
        // the new configuration would be mounted while the old one was still registered.
        m_resource.reset();
        m_resource = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(
                m_target->path()), more);
        // In a helper, QVERIFY2 records the failure but only returns from the helper, so the
        // calling test carries on.
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
    }

    // An engine of the mode with these default repositories and a job for it.
    void prepare(qint64 marker, const QList<Repository> &defaults)
    {
        // The job points to the core, so it has to go before the core is replaced.
        m_job.reset();
        m_core = EngineFixtures::makeCore(marker);
        // Overrides whatever default repositories the engine was created with. Being a set, it
        // keeps equal repositories once and forgets the order of the list.
        m_core->settings().setDefaultRepositories(QSet<Repository>(defaults.cbegin(),
                                                                   defaults.cend()));
        m_job.reset(new MetadataJob);
        // Tests read error(), errorString() and metadata() after the job finished, so it must
        // outlive its run.
        m_job->setAutoDelete(false);
        m_job->setPackageManagerCore(m_core.get());
        m_messages.clear();
        m_finished = 0;
        // Connected before the job starts, so the first message is recorded too. The connections
        // end with the job, and the next prepare() starts with fresh ones.
        connect(m_job.get(), &WexJob::infoMessage, this,
                [this](WexJob *, const QString &message) { m_messages.append(message); });
        connect(m_job.get(), &WexJob::finished, this, [this] { ++m_finished; });
    }

    void run()
    {
        // Waiting keeps the event loop going: timers, dialogs and queued cancels that a test set
        // up beforehand fire during this call.
        m_job->start();
        m_job->waitForFinished();
    }

    // Returns an empty string unless there is exactly one fetched repository. Callers append a
    // file name to it, so a wrong number of results shows up as a file that cannot be read.
    QString onlyDirectory() const
    {
        const QList<Metadata> metadata = m_job->metadata();
        return metadata.size() == 1 ? metadata.first().directory : QString();
    }

    // Returns an error text, which is empty on success, so callers compare it with QString(). The
    // root children are extra XML for Updates.xml, such as a RepositoryUpdate element.
    QString writeRepository(const QString &path, const QList<Package> &packages,
                            const QByteArray &rootChildren = QByteArray())
    {
        return RepositoryFixtures::writeRepository(folder(path), packages, rootChildren);
    }

private slots:
    void initTestCase()
    {
        // Message boxes answer themselves with a rejection, so an error report cannot hold up the
        // run waiting for a user.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        m_site.reset(new QTemporaryDir);
        QVERIFY(m_site->isValid());
        m_nginx.reset(new NetFixtures::NginxServer(m_site->path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    void init()
    {
        // A new target folder per row matters for the tests that look for the maintenance tool's
        // ini file: one written by an updater row would otherwise still be there in a row that
        // expects none.
        m_target.reset(new QTemporaryDir);
        QVERIFY(m_target->isValid());
        // Comes after the target folder, because its path is written into the configuration.
        mount();
    }

    void cleanup()
    {
        // The job goes first as it points to the core, and the configuration last as the core was
        // made from it.
        m_job.reset();
        m_core.reset();
        m_resource.reset();
        // Polled, not compared once: after a cancel or a destroyed job the folders may be deleted
        // only when a running extraction ends.
        QTRY_COMPARE(repositoryFolders(), QStringList());
    }

    void requestsUpdatesXmlAndMetaArchives_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("request");

        // The request column is a piece of a regular expression. Updates.xml is asked for with a
        // number, possibly negative, as its query, and the closing space marks the end of the path
        // in the log line.
        QTest::newRow("plain") << QString() << QString() << "/Updates.xml\\?-?\\d+ ";
        // A configured query string comes first and the number follows after an ampersand.
        QTest::newRow("query string") << QString() << "a=b" << "/Updates.xml\\?a=b&-?\\d+ ";
        // The slash at the end of the repository's URL is kept, so the path in the request has two
        // in a row.
        QTest::newRow("trailing slash") << "/" << QString() << "//Updates.xml\\?-?\\d+ ";
    }

    void requestsUpdatesXmlAndMetaArchives()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, query);
        QFETCH(QString, request);
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        prepare(InstallerMarker, { repositoryAt(url(path) + suffix) });
        // A null query leaves the value unset. It has to be set before the run, since the request
        // for Updates.xml is built from it.
        if (!query.isNull())
            m_core->setValue(QLatin1String("UrlQueryString"), query);

        run();
        QCOMPARE(m_job->error(), 0);
        const QString log = QString::fromUtf8(m_nginx->accessLog());
        // For the path "/r2" and the query "a=b" this matches "GET /r2/Updates.xml?a=b&-123
        // HTTP/1.1" with status 200. The path is escaped so that it is taken literally.
        const QRegularExpression updates(QLatin1String("\"GET ")
                + QRegularExpression::escape(path) + request + QLatin1String("HTTP/1.1\" 200"));
        QCOMPARE(log.count(updates), 1);
        // The archive's name on the server is the version directly followed by meta.7z, in a
        // folder named after the package.
        QCOMPARE(requests(path + suffix + QLatin1String("/A/1.0meta.7z")), 1);
        // Compares the whole list, so an additional, absent or reordered message fails as well.
        QCOMPARE(m_messages, QStringList({ "Preparing meta information download...",
                                           "Retrieving meta information from remote repository...",
                                           "Extracting meta information..." }));
        QCOMPARE(m_finished, 1);
        QCOMPARE(m_job->processedAmount(), quint64(100));
    }

    void finishesWithoutFetching_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("retrieves");

        // The first two rows end before the job announces that it retrieves anything. With a
        // disabled repository it still announces this, but then has nothing to ask for.
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << false << true << false;
        QTest::newRow("offline installer") << qint64(InstallerMarker) << true << true << false;
        QTest::newRow("no enabled repository") << qint64(InstallerMarker) << false << false
                                               << true;
    }

    void finishesWithoutFetching()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, offlineOnly);
        QFETCH(bool, enabled);
        QFETCH(bool, retrieves);
        // Replaces the configuration from init(). This has to happen before prepare() creates the
        // core.
        if (offlineOnly)
            mount({ { "config/config-internal.ini", "[General]\nofflineOnly=true\n" } });
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        Repository repository = repositoryAt(url(path));
        repository.setEnabled(enabled);
        prepare(marker, { repository });

        run();
        QCOMPARE(m_job->error(), 0);
        QVERIFY(m_job->metadata().isEmpty());
        // The repository exists on the site and could be fetched, so zero requests show that the
        // job did not try.
        QCOMPARE(requests(path), 0);
        QCOMPARE(m_messages.contains("Retrieving meta information from remote repository..."),
                 retrieves);
        QVERIFY(!m_messages.contains("Extracting meta information..."));
    }

    void failsOnUnreadableUpdatesXml_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logged");

        // The p element is not closed before html ends, so the download succeeds and the XML
        // parser is what rejects it.
        QTest::newRow("not well-formed") << QByteArray("<html><p>x</html>")
                << "Could not fetch a valid version of Updates.xml from repository: ";
        // A null array makes the test write no file, so the download itself fails. Both rows
        // expect the same log text and the same error.
        QTest::newRow("missing") << QByteArray()
                << "Could not fetch a valid version of Updates.xml from repository: ";
    }

    void failsOnUnreadableUpdatesXml()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logged);
        const QString good = fresh();
        const QString bad = fresh();
        QCOMPARE(writeRepository(good, { { "A", "1.0", {} } }), QString());
        if (!content.isNull())
            QVERIFY(TestSupport::writeFile(folder(bad) + QLatin1String("/Updates.xml"), content));
        // Taken before the job exists, so a downloaded file that the job leaves in the temporary
        // folder shows up as a difference.
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
        // The good repository shows that one bad one fails the whole run, and that what was
        // fetched from the good one is not kept either.
        prepare(InstallerMarker, { repositoryAt(url(good)), repositoryAt(url(bad)) });

        TestSupport::LogCapture log;
        run();
        QCOMPARE(m_job->error(), int(DownloadError));
        QCOMPARE(m_job->errorString(), QLatin1String("Failure to fetch repositories."));
        QVERIFY(log.containsPart(logged));
        QVERIFY(m_job->metadata().isEmpty());
        // Compared without polling: after a failed fetch the folders are already gone when run()
        // returns.
        QCOMPARE(repositoryFolders(), QStringList());
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
    }

    void namesMetaArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("file");

        // The server and the disk use different names. Package A in version 1.0 is fetched as
        // A/1.0meta.7z and stored as A-1.0-meta.7z, so that archives of several packages fit into
        // one folder.
        QTest::newRow("versioned") << "A" << "1.0" << "/A/1.0meta.7z" << "A-1.0-meta.7z";
        // Without a version the URL is just meta.7z, while the stored name keeps both hyphens.
        QTest::newRow("no version") << "A" << QString() << "/A/meta.7z" << "A--meta.7z";
        // A null request marks a package the job has to skip: its name or version contains a path
        // separator or is a step up to the parent folder.
        QTest::newRow("dot-dot name") << "../A" << "1.0" << QString() << QString();
        QTest::newRow("slash in version") << "A" << "1/../.." << QString() << QString();
        QTest::newRow("backslash in name") << "A\\B" << "1.0" << QString() << QString();
        QTest::newRow("dot-dot version") << "A" << ".." << QString() << QString();
    }

    void namesMetaArchives()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, request);
        QFETCH(QString, file);
        const QString path = fresh();
        const Package package = { name, version, {} };
        const Package other = { "B", "2.0", {} };
        // Only the ordinary package gets its files from the fixture. The Updates.xml written
        // afterwards names both, so the package to skip reaches the job as an entry without files.
        if (request.isNull()) {
            QCOMPARE(writeRepository(path, { other }), QString());
            QVERIFY(TestSupport::writeFile(folder(path) + QLatin1String("/Updates.xml"),
                                           RepositoryFixtures::updatesXml({ package, other })));
        } else {
            QCOMPARE(writeRepository(path, { package, other }), QString());
        }
        prepare(InstallerMarker, { repositoryAt(url(path)) });

        // The log is shared with earlier tests, so its present size marks where the requests of
        // this run begin.
        const int logStart = m_nginx->accessLog().size();
        TestSupport::LogCapture log;
        run();
        QCOMPARE(m_job->error(), 0);
        const QString directory = onlyDirectory();
        QVERIFY(directory.startsWith(QDir::tempPath() + QLatin1String("/remoterepo-")));
        QCOMPARE(m_job->repositoryForDirectory(directory).url(), QUrl(url(path)));
        // An unknown folder gives a repository with an empty URL that is not enabled, which is how
        // a caller can tell it from a real one.
        QVERIFY(m_job->repositoryForDirectory(QLatin1String("/elsewhere")).url().isEmpty());
        QVERIFY(!m_job->repositoryForDirectory(QLatin1String("/elsewhere")).isEnabled());
        QVERIFY(QFile::exists(directory + QLatin1String("/Updates.xml")));
        // The file package.txt holds the package's name, so its content shows that the right
        // archive was extracted into the right folder.
        QCOMPARE(TestSupport::readFile(directory + QLatin1String("/B/package.txt")),
                 QByteArray("B"));
        // The archive stays beside the extracted files after a successful run.
        QVERIFY(QFile::exists(directory + QLatin1String("/B-2.0-meta.7z")));

        if (request.isNull()) {
            // Counts requests for archives at any path, so the one for B is the only one allowed.
            // A request for the skipped package under some altered path would be noticed too.
            QCOMPARE(m_nginx->accessLog().mid(logStart).count("meta.7z"), 1);
            QVERIFY(log.containsPart(QString::fromLatin1("Skipping package '%1' version '%2'")
                                     .arg(name, version)));
        } else {
            QCOMPARE(requests(path + request), 1);
            QVERIFY(QFile::exists(directory + QLatin1Char('/') + file));
            QCOMPARE(TestSupport::readFile(directory + QLatin1String("/A/package.txt")),
                     QByteArray("A"));
        }
    }

    void schemelessRepositoryFails()
    {
        // Without a scheme the URL is relative and there is nothing to download from. The job
        // reports this with the same code and text as a failed fetch of Updates.xml.
        prepare(InstallerMarker, { repositoryAt(QLatin1String("some/folder")) });
        TestSupport::LogCapture quiet;
        run();
        QCOMPARE(m_job->error(), int(DownloadError));
        QCOMPARE(m_job->errorString(), QLatin1String("Failure to fetch repositories."));
    }

    void checksMetaArchivesWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<bool>("rightSha1");
        QTest::addColumn<int>("error");

        // The Checksum element decides whether archives are compared with their SHA1 entry. Upper
        // case counts as true, an absent element counts as true as well, and false lets a wrong
        // sum pass.
        QTest::newRow("TRUE, wrong") << QByteArray("<Checksum>TRUE</Checksum>") << false
                                     << int(DownloadError);
        QTest::newRow("absent, wrong") << QByteArray() << false << int(DownloadError);
        QTest::newRow("false, wrong") << QByteArray("<Checksum>false</Checksum>") << false << 0;
        QTest::newRow("true, right") << QByteArray("<Checksum>true</Checksum>") << true << 0;
    }

    void checksMetaArchivesWhenAsked()
    {
        QFETCH(QByteArray, checksum);
        QFETCH(bool, rightSha1);
        QFETCH(int, error);
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        // The right sum needs the archive's bytes, so the repository is written first and its
        // Updates.xml replaced afterwards. The wrong sum has the 40 hex digits of a SHA-1, so it
        // differs in value, not in form.
        const QByteArray sha1 = rightSha1
                ? QCryptographicHash::hash(TestSupport::readFile(folder(path)
                        + QLatin1String("/A/1.0meta.7z")), QCryptographicHash::Sha1).toHex()
                : QByteArray(40, '0');
        QVERIFY(TestSupport::writeFile(folder(path) + QLatin1String("/Updates.xml"),
                RepositoryFixtures::updatesXml({ { "A", "1.0", "<SHA1>" + sha1 + "</SHA1>" } },
                                               checksum)));
        prepare(InstallerMarker, { repositoryAt(url(path)) });

        TestSupport::LogCapture quiet;
        run();
        QCOMPARE(m_job->error(), error);
        if (error) {
            QVERIFY2(m_job->errorString().startsWith(QLatin1String("Checksum mismatch detected")),
                     qPrintable(m_job->errorString()));
        }
    }

    void appliesRepositoryUpdates_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QByteArray>("updateOfX");
        QTest::addColumn<QByteArray>("updateOfY");
        QTest::addColumn<int>("fetchesOfX");
        QTest::addColumn<int>("fetchesOfY");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QString>("logged");

        // The placeholders @X@ and @Y@ become the full URLs of the two repositories. The fetch
        // counts add up the first run and its restarts, so they show which repositories each
        // restart asked for again.
        const qint64 installer = InstallerMarker;
        // The repository is already a default one, so the request is logged but changes nothing
        // and causes no restart.
        QTest::newRow("add existing")
                << installer << QByteArray("<Repository action=\"add\" url=\"@X@\"/>")
                << QByteArray() << 1 << 0 << QString() << QStringList({ "x" })
                << "Repository to add: ";
        // The first run fetches x and learns of y. The restart then fetches y alone, which gives
        // one request each.
        QTest::newRow("replace")
                << installer
                << QByteArray("<Repository action=\"replace\" oldUrl=\"@X@\" newUrl=\"@Y@\"/>")
                << QByteArray() << 1 << 1 << QString() << QStringList({ "y" })
                << "Replace repository: ";
        QTest::newRow("replace in updater")
                << qint64(UpdaterMarker)
                << QByteArray("<Repository action=\"replace\" oldUrl=\"@X@\" newUrl=\"@Y@\"/>")
                << QByteArray() << 1 << 1 << QString() << QStringList({ "y" }) << QString();
        // Old and new URL are the same, so the settings do not change: no second run, and no ini
        // file although this is an updater.
        QTest::newRow("replace by itself")
                << qint64(UpdaterMarker)
                << QByteArray("<Repository action=\"replace\" oldUrl=\"@X@\" newUrl=\"@X@\"/>")
                << QByteArray() << 1 << 0 << QString() << QStringList({ "x" }) << QString();
        // Runs alternate x, y, x, y, x, y. After the sixth the limit is reached and the job fails.
        // The sixth run fetched y, whose update puts x back, so x is the default in the end.
        QTest::newRow("replacing each other")
                << installer
                << QByteArray("<Repository action=\"replace\" oldUrl=\"@X@\" newUrl=\"@Y@\"/>")
                << QByteArray("<Repository action=\"replace\" oldUrl=\"@Y@\" newUrl=\"@X@\"/>")
                << 3 << 3 << QString::fromLatin1(SettleText) << QStringList({ "x" })
                << QString();
        // The relative URL is resolved from inside the repository's folder: /r5/x/ with ../y gives
        // /r5/y. Both are defaults in the restart, so x is fetched a second time.
        QTest::newRow("relative add")
                << installer << QByteArray("<Repository action=\"add\" url=\"../y\"/>")
                << QByteArray() << 2 << 1 << QString() << QStringList({ "x", "y" }) << QString();
        // The unknown action is only logged and the entry after it is still applied. %1 is filled
        // with the URL of x in the test.
        QTest::newRow("unknown action")
                << installer
                << QByteArray("<Repository action=\"rename\" url=\"@Y@\"/>\n"
                              "<Repository action=\"add\" url=\"@Y@\"/>")
                << QByteArray() << 2 << 1 << QString() << QStringList({ "x", "y" })
                << "Invalid additional repositories action set in Updates.xml fetched from: "
                   "%1 Line: 4";
    }

    void appliesRepositoryUpdates()
    {
        QFETCH(qint64, marker);
        QFETCH(QByteArray, updateOfX);
        QFETCH(QByteArray, updateOfY);
        QFETCH(int, fetchesOfX);
        QFETCH(int, fetchesOfY);
        QFETCH(QString, errorString);
        QFETCH(QStringList, defaults);
        QFETCH(QString, logged);
        const QString base = fresh();
        const QString x = url(base + QLatin1String("/x"));
        const QString y = url(base + QLatin1String("/y"));
        // Empty children stay empty, so that repository has no RepositoryUpdate element at all.
        // The line break after the opening tag counts towards the line number that the row with
        // the unknown action expects.
        const auto update = [&x, &y](QByteArray children) {
            if (children.isEmpty())
                return children;
            children.replace("@X@", x.toUtf8()).replace("@Y@", y.toUtf8());
            return "<RepositoryUpdate>\n" + children + "\n</RepositoryUpdate>";
        };
        QCOMPARE(writeRepository(base + QLatin1String("/x"), { { "A", "1.0", {} } },
                                 update(updateOfX)), QString());
        QCOMPARE(writeRepository(base + QLatin1String("/y"), { { "B", "1.0", {} } },
                                 update(updateOfY)), QString());
        // Only x is configured. A request for y can therefore come only from an update that x
        // announced.
        prepare(marker, { repositoryAt(x) });

        TestSupport::LogCapture log;
        run();
        QCOMPARE(m_job->errorString(), errorString);
        QCOMPARE(m_job->error(), errorString.isEmpty() ? 0 : int(DownloadError));
        // The question mark restricts the count to Updates.xml with its query, so archive
        // downloads do not add to it.
        QCOMPARE(requests(base + QLatin1String("/x/Updates.xml?")), fetchesOfX);
        QCOMPARE(requests(base + QLatin1String("/y/Updates.xml?")), fetchesOfY);
        QStringList expected;
        for (const QString &name : qAsConst(defaults))
            expected.append(url(base + QLatin1Char('/') + name));
        // The settings are changed even when the run ends in an error, so this is compared for the
        // failing row too.
        QCOMPARE(urlsOf(m_core->settings().defaultRepositories()), expected);
        if (!logged.isEmpty())
            QVERIFY2(log.containsPart(logged.arg(x)), qPrintable(log.texts().join('\n')));

        const QString ini = m_target->path() + QLatin1Char('/')
                + m_core->settings().maintenanceToolIniFile();
        // Only an updater stores changed defaults in the target folder. Here a request for y is
        // the sign that they changed, which leaves out the row that replaces x by itself.
        const bool rewritten = marker == UpdaterMarker && fetchesOfY > 0;
        QCOMPARE(QFile::exists(ini), rewritten);
        if (rewritten) {
            // Read back through a separate QSettings object, so the check covers what reached the
            // disk, including whether a Repository can be restored from its stored form.
            const QVariantList stored = QSettings(ini, QSettings::IniFormat)
                    .value(QLatin1String("DefaultRepositories")).toList();
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.first().value<Repository>().url(), QUrl(y));
        }
    }

    void appliesUpdatesOfTemporaryRepositories_data()
    {
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<int>("fetchesOfTemporary");
        QTest::addColumn<int>("fetchesOfDefault");
        QTest::addColumn<QStringList>("temporaries");
        QTest::addColumn<bool>("replacing");

        // A temporary repository cannot remove a default one: d is still fetched and stays in the
        // settings, and no restart follows.
        QTest::newRow("remove only") << QByteArray("<Repository action=\"remove\" url=\"@D@\"/>")
                                     << 1 << 1 << QStringList({ "t" }) << false;
        // The added repository becomes temporary as well, and the temporary ones then take the
        // place of the defaults. The restart fetches t and n but not d, hence two requests for t
        // and one for d.
        QTest::newRow("add") << QByteArray("<Repository action=\"add\" url=\"@N@\"/>")
                             << 2 << 1 << QStringList({ "n", "t" }) << true;
    }

    void appliesUpdatesOfTemporaryRepositories()
    {
        QFETCH(QByteArray, update);
        QFETCH(int, fetchesOfTemporary);
        QFETCH(int, fetchesOfDefault);
        QFETCH(QStringList, temporaries);
        QFETCH(bool, replacing);
        const QString base = fresh();
        const auto at = [this, &base](const char *name) {
            return url(base + QLatin1Char('/') + QLatin1String(name));
        };
        update.replace("@D@", at("d").toUtf8()).replace("@N@", at("n").toUtf8());
        QCOMPARE(writeRepository(base + QLatin1String("/t"), { { "A", "1.0", {} } },
                                 "<RepositoryUpdate>" + update + "</RepositoryUpdate>"),
                 QString());
        QCOMPARE(writeRepository(base + QLatin1String("/d"), { { "B", "1.0", {} } }), QString());
        QCOMPARE(writeRepository(base + QLatin1String("/n"), { { "C", "1.0", {} } }), QString());
        prepare(InstallerMarker, { repositoryAt(at("d")) });
        // The false means that the temporary repository does not replace the defaults yet, so the
        // first run fetches both t and d.
        m_core->settings().addTemporaryRepositories({ repositoryAt(at("t")) }, false);

        TestSupport::LogCapture quiet;
        run();
        QCOMPARE(m_job->error(), 0);
        QCOMPARE(requests(base + QLatin1String("/t/Updates.xml?")), fetchesOfTemporary);
        QCOMPARE(requests(base + QLatin1String("/d/Updates.xml?")), fetchesOfDefault);
        QStringList expected;
        for (const QString &name : qAsConst(temporaries))
            expected.append(url(base + QLatin1Char('/') + name));
        const Settings &settings = m_core->settings();
        QCOMPARE(urlsOf(settings.temporaryRepositories()), expected);
        QCOMPARE(settings.hasReplacementRepos(), replacing);
        QCOMPARE(urlsOf(settings.defaultRepositories()), QStringList({ at("d") }));
        // Two in both rows, but not the same two: t and d after the remove, t and n after the add.
        // Results of the run before the restart are not kept.
        QCOMPARE(m_job->metadata().size(), 2);
    }

    void cancelBeforeARestartKeepsItCanceled()
    {
        const QString base = fresh();
        const QString x = url(base + QLatin1String("/x"));
        const QString y = url(base + QLatin1String("/y"));
        // Neither repository has packages, so there are no archives to fetch and the replacement
        // alone decides what happens next.
        QCOMPARE(writeRepository(base + QLatin1String("/x"), {}, "<RepositoryUpdate>"
                "<Repository action=\"replace\" oldUrl=\"" + x.toUtf8() + "\" newUrl=\""
                + y.toUtf8() + "\"/></RepositoryUpdate>"), QString());
        QCOMPARE(writeRepository(base + QLatin1String("/y"), {}), QString());
        prepare(InstallerMarker, { repositoryAt(x) });

        {
            // The cancel is posted while the replacement is being logged, so it runs ahead of a
            // restart queued afterwards. The block removes the handler again as soon as the run is
            // over.
            CancelWhenLogged cancel(m_job.get(), QLatin1String("Replace repository:"));
            run();
        }
        QCOMPARE(m_job->error(), int(WexJob::Canceled));
        QCOMPARE(m_job->errorString(), QLatin1String("Meta data download canceled."));
        // Gives a restart that was queued in spite of the cancel time to show itself as a request
        // for y or as another finished signal.
        QTest::qWait(500);
        QCOMPARE(requests(base + QLatin1String("/y/Updates.xml?")), 0);
        QCOMPARE(m_finished, 2);
        QCOMPARE(m_job->error(), int(WexJob::Canceled));
    }

    void extractsEveryArchiveOfARepository()
    {
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} }, { "B", "1.0", {} },
                                         { "C", "2.0", {} } }), QString());
        prepare(InstallerMarker, { repositoryAt(url(path)) });
        run();
        QCOMPARE(m_job->error(), 0);
        const QString directory = onlyDirectory();
        // More than one archive is needed here, as the loop shows that extraction goes on after
        // the first and that packages do not end up in each other's folders.
        for (const char *name : { "A", "B", "C" }) {
            QCOMPARE(TestSupport::readFile(directory + QLatin1Char('/') + QLatin1String(name)
                                           + QLatin1String("/package.txt")), QByteArray(name));
        }
    }

    void failsOnBrokenMetaArchives_data()
    {
        QTest::addColumn<bool>("leavesTarget");
        QTest::addColumn<QString>("reason");

        QTest::newRow("not 7z") << false << QString();
        QTest::newRow("entry leaves the folder") << true << "Refused to extract";
    }

    void failsOnBrokenMetaArchives()
    {
        QFETCH(bool, leavesTarget);
        QFETCH(QString, reason);
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} }, { "B", "1.0", {} } }), QString());
        // Only the archive of B is replaced. A stays intact, yet no metadata is expected: one
        // broken archive fails the whole run.
        const QString archive = folder(path) + QLatin1String("/B/1.0meta.7z");
        if (leavesTarget) {
            // Archives are unpacked into the remoterepo-* folder itself, so the entry ../x would
            // land in the temporary folder as x. The last check of this test looks for exactly
            // that file.
            QVERIFY(ArchiveFixtures::write7z(archive, { { ArchiveFixtures::Entry::File,
                                                          QLatin1String("../x"), "evil" } }));
        } else {
            QVERIFY(TestSupport::writeFile(archive, "this is no archive"));
        }
        prepare(InstallerMarker, { repositoryAt(url(path)) });

        TestSupport::LogCapture quiet;
        run();
        QCOMPARE(m_job->error(), int(ExtractionError));
        // The middle part of the folder name differs from run to run, so it is matched by a
        // pattern. The message has to name the stored archive and give some reason after the
        // colon.
        const QRegularExpression text(QLatin1String("^Error while extracting '")
                + QRegularExpression::escape(QDir::tempPath())
                + QLatin1String("/remoterepo-[^/]+/B-1\\.0-meta\\.7z': .+"));
        QVERIFY2(text.match(m_job->errorString()).hasMatch(), qPrintable(m_job->errorString()));
        QVERIFY(m_job->errorString().contains(reason));
        QVERIFY(m_job->metadata().isEmpty());
        QVERIFY(!QFile::exists(QDir::tempPath() + QLatin1String("/x")));
    }

    void asksServerCredentials_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("error");

        QTest::newRow("temporary, accepted") << qint64(InstallerMarker) << true << "user" << 0;
        // A null user makes the answerer refuse the dialog instead of filling it in.
        QTest::newRow("temporary, rejected") << qint64(InstallerMarker) << true << QString()
                                             << int(DownloadError);
        QTest::newRow("default in updater, accepted") << qint64(UpdaterMarker) << false
                                                      << "user" << 0;
    }

    void asksServerCredentials()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, temporary);
        QFETCH(QString, user);
        QFETCH(int, error);
        const QString open = fresh();
        const QString secret = fresh(QLatin1String("/secret/r"));
        QCOMPARE(writeRepository(open, { { "A", "1.0", {} } }), QString());
        QCOMPARE(writeRepository(secret, { { "S", "1.0", {} } }), QString());
        const Repository locked = repositoryAt(url(secret));
        // In the temporary rows the default repository is an open one, so the password question
        // can come only from the temporary one. In the updater row the locked one is the sole
        // default.
        prepare(marker, temporary ? QList<Repository>({ repositoryAt(url(open)) })
                                  : QList<Repository>({ locked }));
        if (temporary)
            m_core->settings().addTemporaryRepositories({ locked }, false);

        CredentialSight sight;
        // Has to exist before run(), because the dialog is modal and opens during that call. It is
        // found by its object name and its fields by theirs.
        ModalAnswerer answerer(dialogNamed(QLatin1String("Pakwright__ServerAuthenticationDialog")),
                               answerCredentials(QLatin1String("userEdit"),
                                                 QLatin1String("passwordEdit"), user,
                                                 QLatin1String("right"), &sight));
        TestSupport::LogCapture quiet;
        run();
        // One dialog is enough for the whole job: the restart and the archive download use the
        // credentials that were entered.
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(sight.site, QString::fromLatin1("%1 at 127.0.0.1").arg(NetFixtures::SiteRealm));
        QCOMPARE(m_job->error(), error);
        if (error) {
            QCOMPARE(m_job->errorString(), QLatin1String("Authentication failed."));
            return;
        }

        const Repository unlocked = repositoryAt(url(secret), QLatin1String("user"),
                                                 QLatin1String("right"));
        const Settings &settings = m_core->settings();
        if (temporary) {
            // The entry with credentials takes the place of the one without, so the set still has
            // a single element.
            QCOMPARE(settings.temporaryRepositories(), QSet<Repository>({ unlocked }));
            // It was added without replacing the defaults. Accepted credentials turn this on, and
            // so the open repository is no longer among those in use.
            QVERIFY(settings.hasReplacementRepos());
            QCOMPARE(settings.repositories(), QSet<Repository>({ unlocked }));
        } else {
            QCOMPARE(settings.defaultRepositories(), QSet<Repository>({ unlocked }));
            // An updater keeps the credentials of a default repository by writing its ini file to
            // the target folder.
            QVERIFY(QFile::exists(m_target->path() + QLatin1Char('/')
                                  + settings.maintenanceToolIniFile()));
        }
        const QString directory = onlyDirectory();
        QCOMPARE(m_job->repositoryForDirectory(directory), unlocked);
        QCOMPARE(TestSupport::readFile(directory + QLatin1String("/S/package.txt")),
                 QByteArray("S"));
    }

    void asksProxyCredentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("accepted") << "proxyuser" << 0 << QString();
        QTest::newRow("rejected") << QString() << int(DownloadError)
                                  << "Missing proxy credentials.";
    }

    void asksProxyCredentials()
    {
        QFETCH(QString, user);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        // Declared before the proxy, so the proxy is gone before its folder is deleted.
        QTemporaryDir proxyFolder;
        NetFixtures::TinyProxy proxy(proxyFolder.path());
        QVERIFY2(proxy.start("proxyuser", "proxypass"), qPrintable(proxy.errorString()));
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        prepare(InstallerMarker, { repositoryAt(url(path)) });
        m_core->settings().setProxyType(Settings::ManualProxy);
        // The proxy is configured without user and password, although it was started with both.
        // That is what makes the job ask.
        m_core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                                      QLatin1String("127.0.0.1"), proxy.port()));

        ModalAnswerer answerer(dialogNamed(QLatin1String("Pakwright__ProxyCredentialsDialog")),
                               answerCredentials(QLatin1String("usernameLineEdit"),
                                                 QLatin1String("passwordLineEdit"), user,
                                                 QLatin1String("proxypass")));
        TestSupport::LogCapture log;
        run();
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(m_job->error(), error);
        QCOMPARE(m_job->errorString(), errorString);
        // The retry is announced only when credentials were entered. A refusal ends the job
        // without another attempt.
        QCOMPARE(log.contains(QLatin1String("Retrying with new credentials ...")), error == 0);
        if (error)
            return;
        QCOMPARE(TestSupport::readFile(onlyDirectory() + QLatin1String("/A/package.txt")),
                 QByteArray("A"));
        // The test owns the factory it gets from the core. It must hand out the entered
        // credentials, so that later downloads need no dialog. With no proxy at all, value(0)
        // gives a default one and the comparison fails cleanly.
        const std::unique_ptr<PackageManagerProxyFactory> factory(m_core->proxyFactory());
        const QNetworkProxy used = factory->queryProxy(QNetworkProxyQuery(QUrl(url(path))))
                .value(0);
        QCOMPARE(used.user(), QLatin1String("proxyuser"));
        QCOMPARE(used.password(), QLatin1String("proxypass"));
    }

    void cancelDuringCredentialsDialogKeepsItCanceled_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::newRow("server") << false;
        QTest::newRow("proxy") << true;
    }

    // The dialog runs an event loop in which the job can be canceled; a refusal typed
    // afterwards belongs to a run that is over.
    void cancelDuringCredentialsDialogKeepsItCanceled()
    {
        QFETCH(bool, proxy);
        QTemporaryDir proxyFolder;
        NetFixtures::TinyProxy tinyProxy(proxyFolder.path());
        // Only one side may ask for credentials per row: an open folder behind the proxy, or a
        // locked folder without it.
        const QString path = proxy ? fresh() : fresh(QLatin1String("/secret/r"));
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        prepare(InstallerMarker, { repositoryAt(url(path)) });
        if (proxy) {
            QVERIFY2(tinyProxy.start("proxyuser", "proxypass"),
                     qPrintable(tinyProxy.errorString()));
            m_core->settings().setProxyType(Settings::ManualProxy);
            m_core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                    QLatin1String("127.0.0.1"), tinyProxy.port()));
        }

        const ModalAnswerer::Answer refuse = proxy
                ? answerCredentials(QLatin1String("usernameLineEdit"),
                                    QLatin1String("passwordLineEdit"), QString(), QString())
                : answerCredentials(QLatin1String("userEdit"), QLatin1String("passwordEdit"),
                                    QString(), QString());
        // The order matters: the job is canceled while its dialog is still open, and the refusal
        // follows. If the job still acted on the refusal, its error would become the one for
        // failed authentication or for proxy credentials instead of the cancel.
        ModalAnswerer answerer(dialogNamed(proxy ? QLatin1String("Pakwright__ProxyCredentialsDialog")
                                                 : QLatin1String("Pakwright__ServerAuthenticationDialog")),
                               [this, refuse](QWidget *dialog) {
            m_job->cancel();
            refuse(dialog);
        });
        TestSupport::LogCapture quiet;
        run();
        QTRY_COMPARE(answerer.seen, 1);
        // Leaves time for a late reaction to the refusal, which would change the error or raise
        // the number of finished signals.
        QTest::qWait(300);
        QCOMPARE(m_job->error(), int(WexJob::Canceled));
        QCOMPARE(m_job->errorString(), QLatin1String("Meta data download canceled."));
        QCOMPARE(m_finished, 2);
    }

    void cancelIgnoresLaterResults_data()
    {
        QTest::addColumn<bool>("duringMetaArchives");
        QTest::newRow("Updates.xml") << false;
        QTest::newRow("meta archives") << true;
    }

    void cancelIgnoresLaterResults()
    {
        QFETCH(bool, duringMetaArchives);
        const QString path = fresh(QLatin1String("/slow/r"));
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        const QByteArray big = incompressible();
        const QString bigFile = duringMetaArchives ? QLatin1String("/A/1.0meta.7z")
                                                   : QLatin1String("/Updates.xml");
        // The archive is never unpacked, so random bytes will do. Updates.xml gets them as hex
        // inside a comment, because raw bytes could break the XML. Hex doubles the size to 400
        // KiB, about twenty seconds at the site's rate.
        if (duringMetaArchives)
            QVERIFY(TestSupport::writeFile(folder(path) + bigFile, big));
        else
            QVERIFY(TestSupport::writeFile(folder(path) + bigFile, "<Updates><!--" + big.toHex()
                                           + "--></Updates>"));
        // A quick repository has its files before the cancel; they must not stay behind.
        const QString quick = fresh();
        QCOMPARE(writeRepository(quick, { { "B", "1.0", {} } }), QString());
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
        prepare(InstallerMarker, { repositoryAt(url(path)), repositoryAt(url(quick)) });
        // The message that opens the phase to be canceled. From there 500 ms are enough for the
        // quick repository, but not for the ten seconds or more of the slow one.
        const QString waitFor = duringMetaArchives
                ? QLatin1String("Retrieving meta information from remote repository...")
                : QLatin1String("Preparing meta information download...");
        connect(m_job.get(), &WexJob::infoMessage, this,
                [this, waitFor](WexJob *, const QString &message) {
            if (message == waitFor)
                QTimer::singleShot(500, m_job.get(), &WexJob::cancel);
        });

        TestSupport::LogCapture quiet;
        run();
        QCOMPARE(m_job->error(), int(WexJob::Canceled));
        QCOMPARE(m_job->errorString(), QLatin1String("Meta data download canceled."));
        QCOMPARE(m_finished, 2);
        // nginx logs the request once the canceled download has let go of it.
        QTRY_COMPARE_WITH_TIMEOUT(requests(path + bigFile), 1, 10000);
        // A result arriving after the cancel would be handled within this time. The checks below
        // repeat the earlier ones to show that it changed neither the count nor the error.
        QTest::qWait(300);
        QCOMPARE(m_finished, 2);
        QCOMPARE(m_job->error(), int(WexJob::Canceled));
        QVERIFY(!m_messages.contains(QLatin1String("Extracting meta information...")));
        QCOMPARE(repositoryFolders(), QStringList());
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
    }

    // The job's watcher goes with the job: the task itself must not leave what it fetched.
    void destroyDuringUpdatesXmlDownloadLeavesNoFiles()
    {
        const QString slow = fresh(QLatin1String("/slow/r"));
        QVERIFY(TestSupport::writeFile(folder(slow) + QLatin1String("/Updates.xml"),
                                       "<Updates><!--" + incompressible().toHex() + "--></Updates>"));
        const QString quick = fresh();
        QCOMPARE(writeRepository(quick, { { "B", "1.0", {} } }), QString());
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
        prepare(InstallerMarker, { repositoryAt(url(slow)), repositoryAt(url(quick)) });
        // The timer belongs to the test object and not to the job, since it deletes the job. Going
        // through the timer also keeps the job from being destroyed inside its own signal.
        connect(m_job.get(), &WexJob::infoMessage, this, [this](WexJob *, const QString &message) {
            if (message == QLatin1String("Preparing meta information download..."))
                QTimer::singleShot(500, this, [this] { m_job.reset(); });
        });

        TestSupport::LogCapture quiet;
        // Started without run(), because waitForFinished() would still be executing on the job
        // when the timer deletes it.
        m_job->start();
        QTRY_VERIFY(!m_job);
        // The entry appears in the log when the download has ended, so the files are compared only
        // after the task had its chance to leave some behind.
        QTRY_COMPARE_WITH_TIMEOUT(requests(slow + QLatin1String("/Updates.xml")), 1, 10000);
        QTRY_COMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
    }

    void resetDuringExtractionDeletesFoldersAfterwards_data()
    {
        QTest::addColumn<QString>("reset");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("destroy") << "destroy";
        QTest::newRow("program ends") << "quit";
    }

    void resetDuringExtractionDeletesFoldersAfterwards()
    {
        QFETCH(QString, reset);
        const QString path = fresh();
        QCOMPARE(writeRepository(path, { { "A", "1.0", {} } }), QString());
        // Zeros pack small and take a while to write out.
        QTemporaryDir stage;
        // 96 MiB of zeros make a small archive that downloads at once. The folder B inside it
        // matches the layout of the other archives, which hold a folder named after the package.
        QVERIFY(TestSupport::writeFile(stage.filePath(QLatin1String("B/zeros.bin")),
                                       QByteArray(96 * 1024 * 1024, '\0')));
        QCOMPARE(ArchiveFixtures::create7z(folder(path) + QLatin1String("/B/1.0meta.7z"),
                                           { QLatin1String("B") }, stage.path()), QString());
        // The fixture listed only A, so Updates.xml is written again to include the archive made
        // by hand.
        QVERIFY(TestSupport::writeFile(folder(path) + QLatin1String("/Updates.xml"),
                RepositoryFixtures::updatesXml({ { "A", "1.0", {} }, { "B", "1.0", {} } })));

        // Quitting would end the test program, so this row runs in a child process. The arguments
        // are the target folder and the repository's URL, in the order the child reads them.
        if (reset == QLatin1String("quit")) {
            const TestSupport::ChildResult child = TestSupport::runChild(
                    QLatin1String("quitWhileExtracting"), { m_target->path(), url(path) });
            QVERIFY2(child.finished && child.exitCode == 0, child.standardError.constData());
            // Compared at once: the child has to delete its folders before it exits, as nobody is
            // left to do it later.
            QCOMPARE(repositoryFolders(), QStringList());
            return;
        }

        prepare(InstallerMarker, { repositoryAt(url(path)) });
        bool extracting = false;
        const bool destroy = reset == QLatin1String("destroy");
        connect(m_job.get(), &WexJob::infoMessage, this,
                [this, destroy, &extracting](WexJob *, const QString &message) {
            if (message != QLatin1String("Extracting meta information..."))
                return;
            extracting = true;
            // Deferred to the event loop, so that the job is neither canceled nor deleted from
            // within its own signal.
            QTimer::singleShot(0, this, [this, destroy] {
                if (destroy)
                    m_job.reset();
                else
                    m_job->cancel();
            });
        });
        m_job->start();
        // Waits until the reset took effect: the job is gone or carries an error. Requiring the
        // extraction message keeps a job that failed earlier from passing. The pointer is tested
        // before the job is used.
        QTRY_VERIFY_WITH_TIMEOUT(extracting && (!m_job || m_job->error() != 0), 30000);
        if (m_job)
            QCOMPARE(m_job->errorString(), QLatin1String("Meta data download canceled."));
        // The extraction may still be writing when the job is canceled or gone, so the folders can
        // disappear some time later.
        QTRY_COMPARE_WITH_TIMEOUT(repositoryFolders(), QStringList(), 30000);
        // Checked again after a pause, because an extraction that was still running could create a
        // folder anew after it was deleted.
        QTest::qWait(300);
        QCOMPARE(repositoryFolders(), QStringList());
    }
};

PAKWRIGHT_TEST_MAIN(tst_MetadataJob)

#include "tst_metadatajob.moc"

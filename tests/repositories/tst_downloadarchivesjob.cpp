/*
 * Runs DownloadArchivesJob against a local nginx and compares the job's result with what the
 * server and the log recorded. initTestCase builds one 7z archive and starts the server, which the
 * slots share; a slot then publishes files below www, fills a Setup with components and runs the
 * job to its end. Message box answers and log captures must be in place before the run, since
 * boxes appear during it. The access log grows over the whole test, so data rows use folders of
 * their own to keep their requests apart.
 */
#include "downloadarchivesjob.h"

#include "binarycontent.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "messageboxhandler.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "utils.h"

#include "archivefixtures.h"
#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Pakwright;
using Pair = QPair<QString, QString>;

// Lets the button travel through QVariant, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

const char ArchiveName[] = "1.0data.7z";
// This part covers the whole message, so textsAfter() returns an empty text for each such box and
// only the number of texts matters. The failure part below stops before the URL, so there the rest
// reads "<url> : <reason>".
const char HashBoxPart[] = "created critical message box DownloadError: 'Download Error', "
                           "Hash verification while downloading failed.";
const char FailureBoxPart[] = "created critical message box archiveDownloadError: "
                              "'Download Error', Could not download archive: ";

// How a box is answered: by a stored answer, or by accepting every box.
enum Answering { StoredAnswer, AutoAccept };

void answerBoxes(const QString &identifier, Answering answering, QMessageBox::StandardButton button)
{
    // Accepting applies to every box, so the identifier and button are ignored in this case; a
    // stored answer applies only to the box with that identifier.
    if (answering == AutoAccept)
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    else
        MessageBoxHandler::instance()->setAutomaticAnswer(identifier, button);
}

// The requests nginx answered for paths starting with the part, as "<request line> <status>".
QStringList requestsFor(const NetFixtures::NginxServer &nginx, const QString &part)
{
    QStringList requests;
    // Expects a number, the quoted request and the status: 7 "GET /a/b HTTP/1.1" 200 yields "GET
    // /a/b" and "200". The protocol is dropped, and lines of another form, such as the empty one
    // after the last line feed, do not match.
    static const QRegularExpression line(QLatin1String("^\\d+ \"(\\S+ \\S+) [^\"]*\" (\\d+)"));
    const QStringList lines = QString::fromUtf8(nginx.accessLog()).split(QLatin1Char('\n'));
    for (const QString &entry : lines) {
        const QRegularExpressionMatch match = line.match(entry);
        // The part may stand anywhere in the method and path, so asking for an archive's path also
        // returns the requests for its .sha1 file and those with a query.
        if (match.hasMatch() && match.captured(1).contains(part))
            requests.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    return requests;
}

// What the logged lines say after the part, for each line that holds it (the log writes a
// text in quotes).
QStringList textsAfter(const TestSupport::LogCapture &log, const QString &part)
{
    QStringList texts;
    for (QString text : log.texts()) {
        const int at = text.indexOf(part);
        if (at < 0)
            continue;
        // Keeps what follows the part and removes one closing quote. A text that becomes empty is
        // still appended, so the size of the result equals the number of matching lines.
        text = text.mid(at + part.size());
        if (text.endsWith(QLatin1Char('"')))
            text.chop(1);
        texts.append(text);
    }
    return texts;
}

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private:
    // An engine with components whose downloads land in one temporary folder.
    struct Setup
    {
        Setup()
            : core(InstallerMarker)
        {
        }

        Component *add(const QString &name)
        {
            components.emplace_back(new EngineFixtures::RootComponent(core.core(), name));
            Component *const component = components.back()->get();
            // The upper-case display name differs from the name, which lets a test tell which of
            // the two appears in the output texts.
            component->setValue(QLatin1String("DisplayName"), name.toUpper());
            component->setLocalTempPath(downloads.path());
            // Each component gets its own subfolder in advance, so archives with the same file
            // name do not collide.
            QDir().mkpath(downloads.path() + QLatin1Char('/') + name);
            return component;
        }

        // Runs a job over the pairs to its end, with the job's signals recorded.
        void run(const QList<Pair> &pairs)
        {
            job.reset(new DownloadArchivesJob(core.core()));
            // The unique_ptr owns the job, and the tests read its error and counters after it has
            // finished, so it must not delete itself.
            job->setAutoDelete(false);
            // In milliseconds: a job that hangs ends after 60 seconds instead of blocking the
            // test.
            job->setTimeout(60000);
            // Both spies are attached before start(), otherwise signals sent early in the run,
            // such as the first progress of 0, would be lost.
            progress.reset(new QSignalSpy(job.get(), &DownloadArchivesJob::progressChanged));
            outputs.reset(new QSignalSpy(job.get(), &DownloadArchivesJob::outputTextChanged));
            job->setArchivesToDownload(pairs);
            job->start();
            job->waitForFinished();
        }

        QStringList outputTexts() const
        {
            QStringList texts;
            for (const QList<QVariant> &arguments : *outputs)
                texts.append(arguments.value(0).toString());
            return texts;
        }

        // The order of these members matters. They are destroyed from last to first, so the spies
        // and the job go before the components, and the core that all of them were built on goes
        // last.
        EngineFixtures::TargetedCore core;
        QTemporaryDir downloads;
        std::vector<std::unique_ptr<EngineFixtures::RootComponent>> components;
        std::unique_ptr<DownloadArchivesJob> job;
        std::unique_ptr<QSignalSpy> progress;
        std::unique_ptr<QSignalSpy> outputs;
    };

    // Publishes the archive bytes at www/<folder>/<component>/1.0data.7z, with a .sha1 file
    // holding sha1 unless that is null; returns the archive's URL.
    QString publish(const QString &folder, const QString &component,
                    const QByteArray &sha1 = QByteArray(), const QByteArray &bytes = QByteArray())
    {
        const QString path = QString::fromLatin1("/%1/%2/%3").arg(folder, component,
                                                                  QLatin1String(ArchiveName));
        const QString file = m_nginx->folder() + QLatin1String("/www") + path;
        // Null, not empty, selects the shared archive, so a caller can still publish an empty
        // file. If a write fails the result is a null text instead of a URL.
        if (!TestSupport::writeFile(file, bytes.isNull() ? m_archive : bytes))
            return QString();
        // An empty but non-null hash would still create a .sha1 file; without one the server has
        // nothing to answer that request with.
        if (!sha1.isNull() && !TestSupport::writeFile(file + QLatin1String(".sha1"), sha1))
            return QString();
        return m_nginx->url(path);
    }

    QByteArray hashOf(const QByteArray &bytes) const
    {
        QBuffer buffer;
        buffer.setData(bytes);
        // The hash is calculated by reading from a device, so the buffer has to be open first.
        buffer.open(QIODevice::ReadOnly);
        // toHex() writes lower-case digits, the only spelling that the checksum rows expect to be
        // accepted.
        return calculateHash(&buffer, QCryptographicHash::Sha1).toHex();
    }

    static QString target(const QString &component)
    {
        return QString::fromLatin1("installer://%1/%2").arg(component, QLatin1String(ArchiveName));
    }

    // Holds the source file, the archive and the server's folder. It is declared before the
    // server, so the server is destroyed before its folder is removed.
    QTemporaryDir m_root;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    QByteArray m_archive;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        const QString source = m_root.path() + QLatin1String("/source");
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/file.txt"), "archived text\n"));
        const QString archive = m_root.path() + QLatin1String("/data.7z");
        // create7z() reports an error as text, so an empty result means success.
        QCOMPARE(ArchiveFixtures::create7z(archive, { QLatin1String("file.txt") }, source),
                 QString());
        // Kept in memory so that publish() can write copies and tests can append bytes to make
        // archives that differ.
        m_archive = TestSupport::readFile(archive);
        QVERIFY(!m_archive.isEmpty());

        m_nginx.reset(new NetFixtures::NginxServer(m_root.path() + QLatin1String("/nginx")));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    void cleanup()
    {
        // Forgets every stored answer and the default action, and every registered archive.
        delete MessageBoxHandler::instance();
        BinaryFormatEngineHandler::instance()->clear();
    }

    void downloadsAndRegistersArchives_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("engineChecksums");
        // What the repository's Updates.xml said: -1 nothing.
        QTest::addColumn<int>("repositoryChecksums");
        // The expected outcome. A repository value of 0 or 1 overrides the engine's switch in
        // either direction, and -1 leaves the engine's switch in charge.
        QTest::addColumn<bool>("checksums");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("user");

        QTest::newRow("checksums off") << "plain" << false << -1 << false << QString()
                                       << QString();
        QTest::newRow("checksums on, with a query") << "checked" << true << -1 << true << "a=b"
                                                    << QString();
        QTest::newRow("the repository asks") << "asked" << false << 1 << true << QString()
                                             << QString();
        QTest::newRow("the repository declines") << "declined" << true << 0 << false << QString()
                                                 << QString();
        QTest::newRow("credentials of the component") << "secret/credentials" << true << -1
                                                      << true << QString() << "user";
    }

    void downloadsAndRegistersArchives()
    {
        QFETCH(QString, folder);
        QFETCH(bool, engineChecksums);
        QFETCH(int, repositoryChecksums);
        QFETCH(bool, checksums);
        QFETCH(QString, query);
        QFETCH(QString, user);

        Setup setup;
        PackageManagerCore *const core = setup.core.core();
        core->setTestChecksum(engineChecksums);
        // The same URL serves as key of the checksum table and as the components' repository,
        // which links the setting to their archives.
        const QUrl repository(m_nginx->url(QLatin1Char('/') + folder));
        // For -1 no entry is made at all, so the job meets a repository that is absent from the
        // table.
        if (repositoryChecksums >= 0) {
            PackageManagerCorePrivate::get(core)->m_repositoryChecksums.insert(repository,
                                                                              repositoryChecksums);
        }
        core->setValue(QLatin1String("UrlQueryString"), query);
        // The two archives differ in content and therefore in hash, so mixing up the components
        // would show in both the checksum and the bytes read back.
        const QByteArray first = m_archive + "first";
        const QByteArray second = m_archive + "second";
        QList<Pair> pairs;
        for (const QString &name : { QStringLiteral("one"), QStringLiteral("two") }) {
            Component *const component = setup.add(name);
            component->setValue(QLatin1String("username"), user);
            component->setValue(QLatin1String("password"), QLatin1String("right"));
            component->setRepositoryUrl(repository);
            const QByteArray bytes = name == QLatin1String("one") ? first : second;
            // The .sha1 file is published even in rows with checksums off. A missing request for
            // it then shows that the job chose not to ask, not that the file was absent.
            const QString url = publish(folder, name, hashOf(bytes), bytes);
            QVERIFY(!url.isEmpty());
            pairs.append({ target(name), url });
        }

        setup.run(pairs);
        QCOMPARE(setup.job->error(), int(WexJob::NoError));
        QCOMPARE(setup.job->errorString(), QString());
        QCOMPARE(setup.job->numberOfDownloads(), pairs.count());

        for (const QString &name : { QStringLiteral("one"), QStringLiteral("two") }) {
            QFile registered(target(name));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(target(name)));
            QCOMPARE(registered.readAll(), name == QLatin1String("one") ? first : second);

            const QString path = QString::fromLatin1("/%1/%2/%3").arg(folder, name,
                                                                      QLatin1String(ArchiveName));
            // The query belongs to the archive request only. In the row with "a=b" the expected
            // order is GET /checked/one/1.0data.7z.sha1 200, then GET /checked/one/1.0data.7z?a=b
            // 200.
            const QString archiveRequest = QString::fromLatin1("GET %1%2 200").arg(path,
                    query.isEmpty() ? QString() : QLatin1Char('?') + query);
            QStringList expected;
            if (checksums)
                expected << QString::fromLatin1("GET %1.sha1 200").arg(path);
            // The list is compared in order, so the checksum has to be fetched before the archive.
            expected << archiveRequest;
            // A server that asks for credentials first answers 401.
            QCOMPARE(requestsFor(*m_nginx, path).filter(QRegularExpression(QLatin1String(" 200$"))),
                     expected);
        }
        // Shows that credentials were really sent, which the 200 answers alone would not reveal.
        if (!user.isEmpty())
            QVERIFY(m_nginx->accessLog().contains("\"Basic "));
        QVERIFY(setup.outputTexts().contains(QString::fromLatin1(
                "Downloading archive '%1' for component: ONE").arg(QLatin1String(ArchiveName))));
    }

    void checksumFileMustMatchExactly_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("sha1");
        QTest::addColumn<int>("answering");
        QTest::addColumn<QMessageBox::StandardButton>("button");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("error");

        const QByteArray hash = hashOf(m_archive);
        // With the correct hash no box appears, so the stored Cancel must stay unused.
        QTest::newRow("exact") << "exact" << hash << int(StoredAnswer) << QMessageBox::Cancel
                               << 1 << int(WexJob::NoError);
        // The comparison is literal: other letter case, a trailing line feed or an added file name
        // each make the hash fail. Cancel then ends the job after one attempt, with DownloadError
        // rather than Canceled.
        QTest::newRow("upper case") << "upper" << hash.toUpper() << int(StoredAnswer)
                                    << QMessageBox::Cancel << 1 << int(DownloadError);
        QTest::newRow("trailing line feed") << "linefeed" << hash + '\n' << int(StoredAnswer)
                                            << QMessageBox::Cancel << 1 << int(DownloadError);
        QTest::newRow("with a file name") << "named" << hash + "  1.0data.7z"
                                          << int(StoredAnswer) << QMessageBox::Cancel << 1
                                          << int(DownloadError);
        // The first attempt and three retries make 4; after that the job gives up although the
        // answer is still Retry. Accepting every box in the next row leads to the same count.
        QTest::newRow("retry") << "retry" << hash.toUpper() << int(StoredAnswer)
                               << QMessageBox::Retry << 4 << int(DownloadError);
        QTest::newRow("accept every box") << "accept" << hash.toUpper() << int(AutoAccept)
                                          << QMessageBox::NoButton << 4 << int(DownloadError);
    }

    void checksumFileMustMatchExactly()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, sha1);
        QFETCH(int, answering);
        QFETCH(QMessageBox::StandardButton, button);
        QFETCH(int, attempts);
        QFETCH(int, error);

        Setup setup;
        setup.core.core()->setTestChecksum(true);
        setup.add(QLatin1String("comp"));
        const QString url = publish(folder, QLatin1String("comp"), sha1);
        // Must come before the run, which blocks until the job has ended and shows its boxes
        // meanwhile.
        answerBoxes(QLatin1String("DownloadError"), Answering(answering), button);

        const TestSupport::LogCapture log;
        setup.run({ { target(QLatin1String("comp")), url } });
        QCOMPARE(setup.job->error(), error);
        // The access log holds paths without scheme and host, so the URL is reduced to the same
        // form.
        const QString path = QUrl(url).path();
        // Each attempt asks for the checksum again as well as the archive, so both counts equal
        // the number of attempts. Both files are served with 200; only the comparison fails.
        QCOMPARE(requestsFor(*m_nginx, path).count(QString::fromLatin1("GET %1.sha1 200")
                                                   .arg(path)), attempts);
        QCOMPARE(requestsFor(*m_nginx, path).count(QString::fromLatin1("GET %1 200")
                                                   .arg(path)), attempts);
        if (error == int(WexJob::NoError)) {
            QVERIFY(textsAfter(log, QLatin1String(HashBoxPart)).isEmpty());
            QCOMPARE(setup.job->numberOfDownloads(), 1);
            return;
        }
        // Every failed attempt brings up a box, the last one included: 4 attempts give 4 boxes.
        QCOMPARE(textsAfter(log, QLatin1String(HashBoxPart)).count(), attempts);
        QCOMPARE(setup.job->errorString(), QString::fromLatin1("Could not fetch archives: Could "
                 "not verify Hash\nError while loading %1").arg(url));
        QCOMPARE(setup.job->numberOfDownloads(), 0);
        // An archive whose hash failed must not be registered, even though it was downloaded
        // completely.
        QVERIFY(!QFile(target(QLatin1String("comp"))).open(QIODevice::ReadOnly));
    }

    void reportsFailedDownloads_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("answering");
        QTest::addColumn<QMessageBox::StandardButton>("button");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("error");

        // Unlike the hash box, canceling this box ends the job as Canceled. Retry and accepting
        // every box both lead to 4 attempts and DownloadError.
        QTest::newRow("cancel") << "cancel" << int(StoredAnswer) << QMessageBox::Cancel << 1
                                << int(WexJob::Canceled);
        QTest::newRow("retry") << "retry" << int(StoredAnswer) << QMessageBox::Retry << 4
                               << int(DownloadError);
        QTest::newRow("accept every box") << "accept" << int(AutoAccept) << QMessageBox::NoButton
                                          << 4 << int(DownloadError);
    }

    void reportsFailedDownloads()
    {
        QFETCH(QString, folder);
        QFETCH(int, answering);
        QFETCH(QMessageBox::StandardButton, button);
        QFETCH(int, attempts);
        QFETCH(int, error);

        Setup setup;
        setup.add(QLatin1String("comp"));
        // Nothing is published below /missing, so the server answers 404.
        const QString path = QString::fromLatin1("/missing/%1/comp/%2").arg(folder,
                QLatin1String(ArchiveName));
        const QString url = m_nginx->url(path);
        answerBoxes(QLatin1String("archiveDownloadError"), Answering(answering), button);

        const TestSupport::LogCapture log;
        setup.run({ { target(QLatin1String("comp")), url } });
        QCOMPARE(setup.job->error(), error);
        // Compares the complete list, so a request for a .sha1 file would fail the test too. The
        // retry row expects "GET /missing/retry/comp/1.0data.7z 404" four times.
        QCOMPARE(requestsFor(*m_nginx, path),
                 QStringList(QVector<QString>(attempts, QString::fromLatin1("GET %1 404")
                                              .arg(path)).toList()));

        const QStringList boxTexts = textsAfter(log, QLatin1String(FailureBoxPart));
        QCOMPARE(boxTexts.count(), attempts);
        const QString prefix = url + QLatin1String(" : ");
        QVERIFY2(boxTexts.first().startsWith(prefix), qPrintable(boxTexts.first()));
        // The network's own wording is cut out of the first box and reused below, so the test does
        // not depend on how the reason is phrased.
        const QString reason = boxTexts.first().mid(prefix.size());
        QVERIFY(!reason.isEmpty());
        // After a cancel the error text is the bare reason; once the attempts are used up it is
        // wrapped together with the URL.
        if (error == int(WexJob::Canceled)) {
            QCOMPARE(setup.job->errorString(), reason);
        } else {
            QCOMPARE(setup.job->errorString(), QString::fromLatin1("Could not fetch archives: "
                     "%1\nError while loading %2").arg(reason, url));
        }
    }

    void refusesPairsItCannotFetch_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");

        // No server is needed here: the pairs must be refused before anything is requested, so a
        // connection error in place of the expected reason would fail the row.
        const QString source = QLatin1String("http://127.0.0.1:1/repo/comp/1.0data.7z");
        QTest::newRow("unknown component") << "installer://nobody/1.0data.7z" << source
                                           << "Could not find component for: nobody.";
        QTest::newRow("unknown scheme") << "installer://comp/1.0data.7z"
                                        << "gopher://127.0.0.1/comp/1.0data.7z"
                                        << "Scheme not supported: gopher "
                                           "(gopher://127.0.0.1/comp/1.0data.7z)";
        // Covers dot names, an empty archive or component, a nested path and a target without the
        // installer scheme. Both names have to be single plain path parts, because ".." or "sub/"
        // would lead out of the component's own folder.
        for (const char *bad : { "installer://comp/..", "installer://comp/.", "installer://comp/",
                                 "installer://comp/sub/1.0data.7z", "installer://../1.0data.7z",
                                 "installer:///1.0data.7z", "comp/1.0data.7z" }) {
            QTest::newRow(bad) << bad << source
                               << QString::fromLatin1("Refused to fetch %1: the component and the "
                                                      "archive must be plain names.")
                                  .arg(QLatin1String(bad));
        }
    }

    void refusesPairsItCannotFetch()
    {
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(QString, reason);

        Setup setup;
        // The component exists, so rows that name it are refused for the scheme or the form of the
        // target and not because the component is unknown.
        setup.add(QLatin1String("comp"));
        setup.run({ { target, source } });
        QCOMPARE(setup.job->error(), int(DownloadError));
        // The text ends after "loading " because these pairs are refused without a URL being
        // loaded.
        QCOMPARE(setup.job->errorString(), QString::fromLatin1("Could not fetch archives: %1\n"
                                                               "Error while loading ").arg(reason));
        // The reason is the only output, so no message about starting a download was sent before
        // the refusal.
        QCOMPARE(setup.outputTexts(), QStringList(reason));
        QCOMPARE(setup.job->numberOfDownloads(), 0);
        // Looks for files only, since the component's folder made by add() is expected here; that
        // folder itself is checked to be empty below.
        QVERIFY(QDir(setup.downloads.path()).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(setup.downloads.path() + QLatin1String("/comp"))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    void emptyListFinishesAtOnce()
    {
        Setup setup;
        setup.core.core()->setTestChecksum(true);
        setup.run({});
        QCOMPARE(setup.job->error(), int(WexJob::NoError));
        QCOMPARE(setup.job->numberOfDownloads(), 0);
        // With nothing to download there is no share to report, so not even a progress of 0 is
        // sent.
        QCOMPARE(setup.progress->count(), 0);
    }

    void weighsEveryArchiveAlike()
    {
        Setup setup;
        QList<Pair> pairs;
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"),
                                     QStringLiteral("c") }) {
            setup.add(name);
            // The second is by far the largest and comes slowly, and still counts one third.
            const bool large = name == QLatin1String("b");
            // Adds 40 KiB to the second archive. Weighing by size would give it nearly the whole
            // range instead of the part from 1/3 to 2/3.
            const QByteArray bytes = large ? m_archive + QByteArray(40 * 1024, 'x') : m_archive;
            pairs.append({ target(name), publish(QLatin1String(large ? "slow/three" : "three"),
                                                 name, QByteArray(), bytes) });
        }

        setup.run(pairs);
        QList<double> values;
        for (const QList<QVariant> &arguments : *setup.progress)
            values.append(arguments.value(0).toDouble());

        QCOMPARE(setup.job->error(), int(WexJob::NoError));
        QCOMPARE(setup.job->numberOfDownloads(), 3);
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.first(), 0.0);
        // contains() compares doubles exactly, so the job has to arrive at the same quotients: 1/3
        // after the first archive and 2/3 after the second.
        QVERIFY(values.contains(1.0 / 3));
        QVERIFY(values.contains(2.0 / 3));
        // At least one value strictly inside the second third shows that progress also moves while
        // an archive is loading, not just when one is complete.
        QVERIFY(std::any_of(values.cbegin(), values.cend(), [](double value) {
            return value > 1.0 / 3 && value < 2.0 / 3;
        }));
        // Progress may repeat a value but must not go back, also not when the next archive starts.
        for (int i = 1; i < values.count(); ++i)
            QVERIFY2(values.at(i) >= values.at(i - 1), qPrintable(QString::number(i)));
        // Sets only an upper limit; the last value is not required to be exactly 1.
        QVERIFY(values.last() <= 1.0);
    }

    void canceledCredentialsEndTheJob()
    {
        Setup setup;
        Component *const component = setup.add(QLatin1String("comp"));
        component->setValue(QLatin1String("username"), QLatin1String("user"));
        // The wrong password makes the server refuse the stored credentials, which brings up the
        // dialog.
        component->setValue(QLatin1String("password"), QLatin1String("wrong"));
        const QString url = publish(QLatin1String("secret/rejected"), QLatin1String("comp"));
        // The downloader reports the abort, queued, and then the cancel: the abort must not
        // bring up a box that retries the finished job.
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("archiveDownloadError"),
                                                          QMessageBox::Retry);
        // Has to exist before the run, because the modal dialog opens while run() is still waiting
        // for the job.
        DownloadFixtures::ModalAnswerer answerer(DownloadFixtures::dialogNamed(
                QLatin1String("Dialog")), DownloadFixtures::answerCredentials(
                QLatin1String("userEdit"), QLatin1String("passwordEdit"), QString(), QString()));

        const TestSupport::LogCapture log;
        setup.run({ { target(QLatin1String("comp")), url } });
        // Runs the event loop a little longer so that queued reports arriving after the end are
        // delivered before the checks.
        QTest::qWait(300);
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(setup.job->error(), int(WexJob::Canceled));
        QCOMPARE(setup.job->errorString(), QLatin1String("Authentication request canceled."));
        QVERIFY(textsAfter(log, QLatin1String(FailureBoxPart)).isEmpty());
        // One request without credentials and one with the stored ones; none may follow the
        // canceled dialog.
        QCOMPARE(requestsFor(*m_nginx, QUrl(url).path()).count(), 2);
    }

    void cancelEndsTheJobWithoutABox()
    {
        Setup setup;
        setup.add(QLatin1String("comp"));
        QByteArray big(400 * 1024, Qt::Uninitialized);
        // Fills the buffer in 32-bit words, 409600 / 4 = 102400 of them. The fixed seed gives the
        // same bytes in each run.
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
        const QString url = publish(QLatin1String("slow/cancel"), QLatin1String("comp"),
                                    QByteArray(), big);
        // If a box did appear, this answer would restart the download, and the checks after the
        // wait would notice it.
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("archiveDownloadError"),
                                                          QMessageBox::Retry);

        const TestSupport::LogCapture log;
        // Built here and not through Setup::run(), since the cancel has to be connected before the
        // job starts.
        DownloadArchivesJob job(setup.core.core());
        // The job lives on the stack, so deleting itself at the end would be an error.
        job.setAutoDelete(false);
        job.setTimeout(60000);
        // Skips the initial 0, so the cancel comes once data is arriving. The queued call lets the
        // signal's sender return first instead of ending the job in the middle of its report.
        connect(&job, &DownloadArchivesJob::progressChanged, &job, [&job](double progress) {
            if (progress > 0)
                QMetaObject::invokeMethod(&job, "cancel", Qt::QueuedConnection);
        });
        job.setArchivesToDownload({ { target(QLatin1String("comp")), url } });
        QElapsedTimer timer;
        timer.start();
        job.start();
        job.waitForFinished();
        // Far below the 60 second timeout, so the job ended through the cancel and not by running
        // out of time.
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(job.error(), int(WexJob::Canceled));

        // Whatever the downloader still reports comes too late to restart the job.
        QTest::qWait(300);
        QCOMPARE(job.error(), int(WexJob::Canceled));
        QVERIFY(textsAfter(log, QLatin1String(FailureBoxPart)).isEmpty());
        QCOMPARE(job.numberOfDownloads(), 0);
        // The partly loaded archive must not be registered.
        QVERIFY(!QFile(target(QLatin1String("comp"))).open(QIODevice::ReadOnly));
    }
};

PAKWRIGHT_TEST_MAIN(tst_DownloadArchivesJob)

#include "tst_downloadarchivesjob.moc"

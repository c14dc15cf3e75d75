/*
 * Checks what the engine makes of remote repositories: status, error text, component tree, signals
 * and log output after a fetch. Most tests write a small repository, either to a local folder or
 * below a local nginx site, pass its URL to a new engine of one mode, run
 * fetchRemotePackagesTree() and then inspect the core. The engine belongs to m_fixture, so core
 * and component pointers taken in a test are good only until the fixture is reset. The nginx site
 * and the repository folder last for the whole run, and a running counter gives each generated
 * repository its own path.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "componentmodel.h"
#include "messageboxhandler.h"

#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using RepositoryFixtures::ForAnyApplication;
using RepositoryFixtures::Package;
using RepositoryFixtures::package;
using RepositoryFixtures::packages;
using RepositoryFixtures::repositoryElement;
using RepositoryFixtures::repositoriesConfig;

namespace {

// The component constructor runs while the fetch builds the tree, so this script cancels the
// engine in the middle of fetchRemotePackagesTree().
const char CancelingScript[] = "function Component() { installer.setCanceled(); }\n";

// A package whose component script is the given one.
Package scripted(const QString &description, const QByteArray &script)
{
    // The description is a space-separated text, so the added attribute needs its leading space.
    // Its value must match the file name in the second argument, otherwise the package would name
    // a script that it does not carry.
    return package(description + QLatin1String(" Script=script.qs"),
                   { { QLatin1String("script.qs"), script } });
}

// "name+" for a checked component, "name-" for an unchecked one, then " disabled" and " fixed"
// (not checkable) where they apply.
QString states(QList<Component *> components)
{
    // The list is a by-value copy, so sorting it leaves the caller's list alone and makes the
    // expected texts independent of the engine's order.
    std::sort(components.begin(), components.end(), [](Component *lhs, Component *rhs) {
        return lhs->name() < rhs->name();
    });
    QStringList result;
    for (Component *component : qAsConst(components)) {
        // Only Qt::Checked gives '+'; a partially checked component counts as '-'. An unchecked
        // component that is neither enabled nor checkable becomes "A- disabled fixed", with the
        // suffixes in that fixed order.
        QString state = component->name()
                + QLatin1Char(component->checkState() == Qt::Checked ? '+' : '-');
        if (!component->isEnabled())
            state += QLatin1String(" disabled");
        if (!component->isCheckable())
            state += QLatin1String(" fixed");
        result.append(state);
    }
    return result.join(QLatin1Char(','));
}

// "name=InstalledVersion" of every installed component, by name.
QString installedVersions(const QList<Component *> &components)
{
    QStringList result;
    for (Component *component : components) {
        // Components known only from a repository are skipped, so the result shows what the engine
        // takes to be on disk and not what it could install.
        if (component->isInstalled()) {
            result.append(component->name() + QLatin1Char('=')
                          + component->value(QLatin1String("InstalledVersion")));
        }
    }
    result.sort();
    return result.join(QLatin1Char(','));
}

} // namespace

class tst_RemotePackages : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the engine goes first, then the local repositories,
    // then nginx, and last the site folder that nginx serves. Keep that order when adding members.
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    QTemporaryDir m_repositories;
    std::unique_ptr<TargetedCore> m_fixture;
    // Shared by the served and the local repositories and never reset, because the same test
    // object runs every test and data row. A reused number would let one test see files written by
    // another.
    int m_counter = 0;

    // Maps a URL path to the folder nginx serves it from. The parts are simply concatenated, so
    // the path must start with a slash: "/r3" becomes "www/r3" below the site folder.
    QString servedFolder(const QString &path) const
    {
        return m_site->path() + QLatin1String("/www") + path;
    }

    // A repository on the site under a fresh path; its URL, or an empty text on failure.
    QString servedRepository(const QList<Package> &packages,
                             const QByteArray &rootChildren = QByteArray(ForAnyApplication))
    {
        const QString path = QLatin1String("/r") + QString::number(++m_counter);
        // The writer reports success as an empty text, so a non-empty result is the reason for the
        // failure.
        const QString failure = RepositoryFixtures::writeRepository(servedFolder(path), packages,
                                                                    rootChildren);
        if (!failure.isEmpty()) {
            // QVERIFY leaves its function with a plain return and so cannot be used in one that
            // returns a value. The reason is logged here and the caller gets the empty URL to
            // check.
            qWarning().noquote() << failure;
            return QString();
        }
        return m_nginx->url(path);
    }

    QString fileFolder(int number) const
    {
        return m_repositories.filePath(QLatin1String("r") + QString::number(number));
    }

    // A repository in a fresh local folder; its file:// URL, or an empty text on failure.
    QString fileRepository(const QList<Package> &packages,
                           const QByteArray &rootChildren = QByteArray(ForAnyApplication))
    {
        return RepositoryFixtures::writeLocalRepository(fileFolder(++m_counter), packages,
                                                        rootChildren);
    }

    // An engine of the mode with these default repositories. Maintenance engines get an
    // installed-packages file with the given Package elements.
    PackageManagerCore *makeEngine(qint64 marker, const QByteArray &repositories,
                                   const QByteArray &installedPackages = QByteArray(),
                                   const QMap<QString, QByteArray> &metaFiles = {})
    {
        QMap<QString, QByteArray> targetFiles;
        // An installer gets no components.xml, even if the caller passes installed packages;
        // scriptErrorEndsTheResetOnce() relies on this for its installer row. The other modes
        // always get the file, with no packages in it when installedPackages is empty.
        if (marker != InstallerMarker)
            targetFiles.insert(QLatin1String("components.xml"), packagesXml(installedPackages));
        m_fixture.reset(new TargetedCore(marker, repositories, targetFiles, metaFiles));
        if (!m_fixture->isValid())
            qWarning().noquote() << m_fixture->errorString();
        // The fixture keeps ownership of the returned core. Callers must check for null before
        // use, since an invalid fixture is only logged here.
        return m_fixture->isValid() ? m_fixture->core() : nullptr;
    }

    // Gives access to the separate fetch steps and the metadata job behind the public calls. It
    // dereferences m_fixture, so an engine must have been created first.
    PackageManagerCorePrivate *priv() const
    {
        return PackageManagerCorePrivate::get(m_fixture->core());
    }

    // Counts fetches of Updates.xml in the access log. For a URL whose path is /r3 it looks for
    // "GET /r3/Updates.xml?" with the opening quote of the log's request field; the full path
    // keeps /r3 from matching /r31, and the question mark means that only requests with a query
    // are counted.
    int updatesRequests(const QString &url) const
    {
        return m_nginx->accessLog().count("\"GET " + QUrl(url).path().toUtf8()
                                          + "/Updates.xml?");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_repositories.isValid());
        // No user is present to close a dialog, so message boxes are rejected by default. The box
        // identified as "Error" is answered with Ok instead, which is the one a broken component
        // script brings up.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("Error"),
                                                          QMessageBox::Ok);
        m_site.reset(new QTemporaryDir);
        QVERIFY(m_site->isValid());
        m_nginx.reset(new NetFixtures::NginxServer(m_site->path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    // Runs after each test function and each data row, also when it failed, so the old engine is
    // gone before the next one is built.
    void cleanup()
    {
        m_fixture.reset();
    }

    // The repository column holds a kind and not a URL, since paths and ports are only known once
    // the test has created them. A null installedFile means that no components.xml is written,
    // while "none" is a valid file without packages. The %1 in an expected text stands for the
    // path of components.xml.
    void failures_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QByteArray>("installedFile");
        QTest::addColumn<QString>("expected");

        const QByteArray none = packagesXml("");
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << "none" << none
                << "Application running in Uninstaller mode!";
        QTest::newRow("unparsable components.xml") << qint64(UpdaterMarker) << "empty"
                << QByteArray("<Packages><Package>") << "Failure to read packages from: %1.";
        QTest::newRow("unreachable repository") << qint64(InstallerMarker) << "unreachable"
                << QByteArray() << "Failure to fetch repositories.";
        QTest::newRow("served non-XML Updates.xml") << qint64(InstallerMarker) << "html"
                << QByteArray() << "Failure to fetch repositories.";
        // The repository is reachable and well-formed but empty, so there is no detail to report
        // and the text ends in a colon, a space and a full stop.
        QTest::newRow("no packages") << qint64(UpdaterMarker) << "empty" << none
                << "Could not retrieve remote tree: .";
        QTest::newRow("entry without release date") << qint64(UpdaterMarker) << "undated"
                << none << "Could not retrieve remote tree: Updates.xml contains invalid "
                           "content: PackageUpdate element without ReleaseDate.";
    }

    void failures()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QByteArray, installedFile);
        QFETCH(QString, expected);

        QString url;
        if (repository == QLatin1String("empty")) {
            url = servedRepository({});
        } else if (repository == QLatin1String("undated")) {
            // The package is given field by field with just a name and a version, which yields the
            // entry without a ReleaseDate that this row needs.
            url = servedRepository({ { "A", "1.0", {}, {} } });
        } else if (repository == QLatin1String("html")) {
            // The unclosed p element makes the page malformed as XML, although the server delivers
            // it successfully. The failure therefore comes from the content and not from the
            // transfer.
            url = m_nginx->url(QLatin1String("/html"));
            QVERIFY(TestSupport::writeFile(servedFolder(QLatin1String("/html/Updates.xml")),
                                           "<html><p>x</html>"));
        } else if (repository == QLatin1String("unreachable")) {
            url = QString::fromLatin1("http://127.0.0.1:%1/r").arg(NetFixtures::freePort());
        }
        // Only the "none" row may go on without a URL. For the others an empty one means that the
        // repository could not be written, and the engine would then fail for a different reason
        // than the one under test.
        QVERIFY(repository == QLatin1String("none") || !url.isEmpty());

        QMap<QString, QByteArray> targetFiles;
        // The fixture is built directly because makeEngine() wraps its packages in a well-formed
        // document and so could not supply the truncated components.xml.
        if (!installedFile.isNull())
            targetFiles.insert(QLatin1String("components.xml"), installedFile);
        m_fixture.reset(new TargetedCore(marker, url.isEmpty() ? QByteArray()
                                                               : repositoriesConfig({ url }),
                                         targetFiles));
        QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
        PackageManagerCore *core = m_fixture->core();

        TestSupport::LogCapture quiet;
        QVERIFY(!core->fetchRemotePackagesTree());
        // A false result alone does not tell a failure from a cancellation or a forced update, so
        // the status is compared as well.
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // Only the components.xml row has a %1 to fill in. For the other rows QString::arg() logs
        // a warning and returns the text unchanged.
        QCOMPARE(core->error(), expected.arg(priv()->componentsXmlPath()));
    }

    // Null content asks for Updates.xml to be deleted; other content overwrites it.
    void updatesXmlBrokenAfterTheFetch_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logged");

        QTest::newRow("removed") << QByteArray() << "Error opening Updates.xml:";
        QTest::newRow("not well-formed") << QByteArray("<Updates><Checksum>")
                                         << "Parse error in file ";
    }

    // Calls the two internal steps one by one, because the file has to be damaged after it was
    // fetched and before it is read. fetchRemotePackagesTree() leaves no such gap.
    void updatesXmlBrokenAfterTheFetch()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logged);
        const QString url = fileRepository(packages({ "A 1.0 2016-06-01" }));
        PackageManagerCore *core = makeEngine(InstallerMarker, repositoriesConfig({ url }));
        QVERIFY(core);

        QVERIFY(priv()->fetchMetaInformationFromRepositories());
        const QList<Metadata> metadata = priv()->m_metadataJob.metadata();
        QCOMPARE(metadata.size(), 1);
        // The source repository is a local folder too, named "r" plus a number. The prefix shows
        // that the folder is the engine's fetched copy, so the damage below hits the file that the
        // next step reads.
        QVERIFY(QFileInfo(metadata.first().directory).fileName()
                .startsWith(QLatin1String("remoterepo-")));
        const QString updatesFile = metadata.first().directory + QLatin1String("/Updates.xml");
        if (content.isNull())
            QVERIFY(QFile::remove(updatesFile));
        else
            QVERIFY(TestSupport::writeFile(updatesFile, content));

        TestSupport::LogCapture log;
        QVERIFY(!priv()->addUpdateResourcesFromRepositories(true));
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // The core reports the same general error for both rows; the specific cause is looked up
        // in the log.
        QCOMPARE(core->error(), QString("Could not add temporary update source information."));
        QVERIFY(log.containsPart(logged));
    }

    // Where an element is present, the setting starts out as the opposite of the expected value,
    // so the fetch must have changed it. "yes" turns the check off just as "false" does. A null
    // element means that none is written, and the earlier value has to survive.
    void checksumElement_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("expected");

        QTest::newRow("TRUE") << false << "TRUE" << true;
        QTest::newRow("false") << true << "false" << false;
        QTest::newRow("yes") << true << "yes" << false;
        QTest::newRow("absent keeps it on") << true << QString() << true;
        QTest::newRow("absent keeps it off") << false << QString() << false;
    }

    void checksumElement()
    {
        QFETCH(bool, before);
        QFETCH(QString, element);
        QFETCH(bool, expected);
        QByteArray rootChildren = QByteArray(ForAnyApplication);
        if (!element.isNull())
            rootChildren += "<Checksum>" + element.toUtf8() + "</Checksum>";
        const QString url = fileRepository(packages({ "A 1.0 2016-06-01" }), rootChildren);
        PackageManagerCore *core = makeEngine(InstallerMarker, repositoriesConfig({ url }));
        QVERIFY(core);
        // Has to come before the fetch, which overwrites the setting when the repository carries a
        // Checksum element.
        core->setTestChecksum(before);

        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(core->testChecksum(), expected);
        const Component *component = core->componentByName(QLatin1String("A"));
        QVERIFY(component);
        QCOMPARE(component->repositoryUrl(), QUrl(url));
        // With a single repository, the answer for its URL and the engine-wide one must agree.
        QCOMPARE(core->testChecksum(component->repositoryUrl()), expected);
    }

    void checksumIsDecidedPerRepository_data()
    {
        QTest::addColumn<bool>("firstAsks");

        QTest::newRow("first TRUE, second false") << true;
        QTest::newRow("first false, second TRUE") << false;
    }

    // The two repositories always ask for opposite things. With firstAsks true, A must report true
    // and B false; one shared flag would give both the same answer. The swapped row shows that the
    // order of the repositories does not matter.
    void checksumIsDecidedPerRepository()
    {
        QFETCH(bool, firstAsks);
        const auto checksum = [](bool asks) {
            return QByteArray(ForAnyApplication) + "<Checksum>" + (asks ? "TRUE" : "false")
                    + "</Checksum>";
        };
        const QString first = fileRepository(packages({ "A 1.0 2016-06-01" }),
                                             checksum(firstAsks));
        const QString second = fileRepository(packages({ "B 1.0 2016-06-01" }),
                                              checksum(!firstAsks));
        PackageManagerCore *core = makeEngine(InstallerMarker,
                                              repositoriesConfig({ first, second }));
        QVERIFY(core);

        QVERIFY(core->fetchRemotePackagesTree());
        const Component *a = core->componentByName(QLatin1String("A"));
        const Component *b = core->componentByName(QLatin1String("B"));
        QVERIFY(a && b);
        QCOMPARE(core->testChecksum(a->repositoryUrl()), firstAsks);
        QCOMPARE(core->testChecksum(b->repositoryUrl()), !firstAsks);
        // Where no repository decided, the engine-wide setting answers.
        QCOMPARE(core->testChecksum(QUrl(QLatin1String("file:///elsewhere"))),
                 core->testChecksum());
    }

    // Package A is installed as 1.0, and the rows place its last update on 2016-05-01: a release
    // from that day is offered, one from April is not, even with a higher version.
    void updaterFindsApplicableUpdates_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QString>("updates");
        QTest::addColumn<QString>("replaced");

        QTest::newRow("released before the last update") << QStringList{ "A 1.1 2016-04-01" }
                << QString() << QString();
        QTest::newRow("released on the last update day") << QStringList{ "A 1.1 2016-05-01" }
                << "A+" << QString();
        QTest::newRow("same version") << QStringList{ "A 1.0 2016-06-01" } << QString()
                                      << QString();
        QTest::newRow("not installed") << QStringList{ "C 1.0 2016-06-01" } << QString()
                                       << QString();
        // B is not installed either, yet unlike C in the row above it is offered, because it
        // replaces the installed A.
        QTest::newRow("replaces the installed one")
                << QStringList{ "B 2.0 2016-06-01 Replaces=A" } << "B+" << "A";
        // E is offered although it is not installed. As an essential update it is checked and
        // cannot be unchecked, while the ordinary update A is held back: unchecked, disabled and
        // not checkable.
        QTest::newRow("one essential update")
                << QStringList{ "A 1.1 2016-06-01", "E 1.0 2016-06-01 Essential=true" }
                << "A- disabled fixed,E+ fixed" << QString();
    }

    void updaterFindsApplicableUpdates()
    {
        QFETCH(QStringList, remote);
        QFETCH(QString, updates);
        QFETCH(QString, replaced);
        const QString url = fileRepository(packages(remote));
        PackageManagerCore *core = makeEngine(UpdaterMarker, repositoriesConfig({ url }),
                                              installedPackage("A", "1.0"));
        QVERIFY(core);

        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(states(core->components(PackageManagerCore::Root)), updates);
        QCOMPARE(sortedComponentNames(core->components(PackageManagerCore::Replacements)),
                 replaced);
        if (!replaced.isEmpty()) {
            // The map is keyed by the name of the replaced component; the pair holds the
            // replacement first and the installed component second. Names here have one letter, so
            // left(1) turns "B+" into "B".
            const QPair<Component *, Component *> pair = priv()->componentsToReplace()
                    .value(replaced);
            QCOMPARE(pair.first->name(), updates.left(1));
            QVERIFY(pair.second->isInstalled());
        }
    }

    void packageManagerWaitsForAnEssentialUpdate_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("installedVersions");
        QTest::addColumn<QString>("remoteVersion");

        // The column is declared as int and QTest expects the streamed values to have exactly that
        // type, so the enum values are converted first.
        const int forceUpdate = PackageManagerCore::ForceUpdate;
        const int success = PackageManagerCore::Success;
        QTest::newRow("older essential installed")
                << QStringList{ "E 1.1 2016-06-01 Essential=true" } << false << forceUpdate
                << "E=1.0" << "1.1";
        // An essential package forces an update even if it was never installed. The repository has
        // no E, so E's remote version stays at the installed 1.0.
        QTest::newRow("essential not installed")
                << QStringList{ "F 1.0 2016-06-01 Essential=true" } << false << forceUpdate
                << "E=1.0" << "1.0";
        QTest::newRow("essential current") << QStringList{ "E 1.0 2016-06-01 Essential=true" }
                << true << success << "E=1.0" << "1.0";
        // The release date decides whether the update is forced, not which version is shown: E
        // still reports 1.1 as its remote version.
        QTest::newRow("essential released before the last update")
                << QStringList{ "E 1.1 2016-04-01 Essential=true" } << true << success
                << "E=1.0" << "1.1";
        // N takes over the installed state of E, including its version, and so appears as N=1.0
        // although the repository offers 2.0. E has no entry of its own to look up, hence the null
        // remoteVersion.
        QTest::newRow("replacement of the installed one")
                << QStringList{ "N 2.0 2016-06-01 Replaces=E" } << true << success << "N=1.0"
                << QString();
    }

    void packageManagerWaitsForAnEssentialUpdate()
    {
        QFETCH(QStringList, remote);
        QFETCH(bool, result);
        QFETCH(int, status);
        QFETCH(QString, installedVersions);
        QFETCH(QString, remoteVersion);
        const QString url = fileRepository(packages(remote));
        PackageManagerCore *core = makeEngine(PackageManagerMarker, repositoriesConfig({ url }),
                                              installedPackage("E", "1.0"));
        QVERIFY(core);

        QCOMPARE(core->fetchRemotePackagesTree(), result);
        QCOMPARE(core->status(), status);
        QCOMPARE(core->error(), status == PackageManagerCore::ForceUpdate
                 ? QString("There is an important update available, please run the updater "
                           "first.") : QString());
        // The leading :: is needed because the fetched test value of the same name hides the
        // function. The comparison also runs for the rows with a forced update, so the tree must
        // hold the installed packages even when the fetch returns false.
        QCOMPARE(::installedVersions(core->components(PackageManagerCore::Root
                                                      | PackageManagerCore::Descendants)),
                 installedVersions);
        if (!remoteVersion.isNull()) {
            const Component *e = core->componentByName(QLatin1String("E"));
            QVERIFY(e);
            QCOMPARE(e->value(QLatin1String("RemoteDisplayVersion")), remoteVersion);
        }
    }

    // Uses the served site because the access log shows how often the engine really asked. Two
    // fetches cause one request.
    void secondFetchReusesTheMetadata()
    {
        const QString url = servedRepository(packages({ "A 1.0 2016-06-01" }));
        QVERIFY(!url.isEmpty());
        PackageManagerCore *core = makeEngine(InstallerMarker, repositoriesConfig({ url }));
        QVERIFY(core);

        QVERIFY(core->fetchRemotePackagesTree());
        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(updatesRequests(url), 1);
        // The second fetch rebuilds the tree from the kept metadata and must not add A twice.
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root)), QString("A"));

        // Makes the engine drop the metadata it holds, so the third fetch sends the second
        // request.
        core->networkSettingsChanged();
        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(updatesRequests(url), 2);
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root)), QString("A"));
    }

    void installerShowsCarriedAndRepositoryPackages()
    {
        const QString url = fileRepository(packages({ "R 1.0 2016-06-01 "
                                                      "DownloadableArchives=data.7z" }));
        // This document goes into the engine's own metadata, not into a repository. L and R have
        // the same attributes, so differences between them come from their origin.
        const QByteArray carried = RepositoryFixtures::updatesXml(
                packages({ "L 1.0 2016-06-01 DownloadableArchives=data.7z" }),
                QByteArray(ForAnyApplication));
        PackageManagerCore *core = makeEngine(InstallerMarker, repositoriesConfig({ url }),
                QByteArray(), { { QLatin1String("Updates.xml"), carried } });
        QVERIFY(core);

        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(sortedComponentNames(core->components(PackageManagerCore::Root)),
                 QString("L,R"));
        const Component *carriedComponent = core->componentByName(QLatin1String("L"));
        const Component *fetched = core->componentByName(QLatin1String("R"));
        QVERIFY(!carriedComponent->isFromOnlineRepository());
        // A carried component has nothing to download, so its archive list is empty despite the
        // attribute. For R the version is put in front of the file name: "1.0" and "data.7z" give
        // "1.0data.7z".
        QCOMPARE(carriedComponent->downloadableArchives(), QStringList());
        QCOMPARE(fetched->repositoryUrl(), QUrl(url));
        QCOMPARE(fetched->downloadableArchives(), QStringList{ "1.0data.7z" });
    }

    void repositoryCredentialsReachTheComponentsButNotTheLog()
    {
        // Two packages, so that the test can tell something done once per repository from
        // something done once per component.
        const QString url = fileRepository(packages({ "A 1.0 2016-06-01",
                                                      "B 1.0 2016-06-01" }));
        PackageManagerCore *core = makeEngine(InstallerMarker, "<RemoteRepositories>"
                + repositoryElement(url, "<Username>user</Username>"
                                         "<Password>secret-pass</Password>")
                + "</RemoteRepositories>");
        QVERIFY(core);
        PackageManagerCore::setVerbose(true);
        // The verbose flag is static and would outlive this engine. The guard also resets it when
        // a failed check leaves the function early.
        const auto quiet = qScopeGuard([] { PackageManagerCore::setVerbose(false); });

        TestSupport::LogCapture log;
        QVERIFY(core->fetchRemotePackagesTree());
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            const Component *component = core->componentByName(name);
            QVERIFY(component);
            QCOMPARE(component->value(QLatin1String("username")), QString("user"));
            QCOMPARE(component->value(QLatin1String("password")), QString("secret-pass"));
        }
        const QString folder = priv()->m_metadataJob.metadata().value(0).directory;
        // One line for the repository, not one for each of its two components. It also proves that
        // verbose output was captured, without which the search for the password below would mean
        // little.
        QCOMPARE(log.count(QLatin1String("Url is: ") + folder), 1);
        for (const QString &text : log.texts())
            QVERIFY2(!text.contains(QLatin1String("secret-pass")), qPrintable(text));
    }

    void componentConstructorCancels()
    {
        const QString url = fileRepository({ scripted("A 1.0 2016-06-01", CancelingScript) });
        PackageManagerCore *core = makeEngine(InstallerMarker, repositoriesConfig({ url }));
        QVERIFY(core);

        QVERIFY(!core->fetchRemotePackagesTree());
        // A script that cancels must end as Canceled and not as Failure, although the fetch
        // returns false in both cases.
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
    }

    void canceledUpdaterRefetchLeavesAnEmptyView()
    {
        const QString url = fileRepository(packages({ "A 1.1 2016-06-01",
                                                      "B 1.1 2016-06-01" }));
        PackageManagerCore *core = makeEngine(UpdaterMarker, repositoriesConfig({ url }),
                                              installedPackage("A", "1.0")
                                                      + installedPackage("B", "1.0"));
        QVERIFY(core);
        QTreeView view;
        // The view is attached and shown before the first fetch, so it holds rows for components
        // that the refetch then discards.
        view.setModel(core->updaterComponentModel());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QVERIFY(core->fetchRemotePackagesTree());
        QCOMPARE(view.model()->rowCount(), 2);

        // Overwrites the repository in place: the URL stays the same, but both packages now carry
        // a script that cancels.
        const QString failure = RepositoryFixtures::writeRepository(
                QUrl(url).toLocalFile(), { scripted("A 1.1 2016-06-01", CancelingScript),
                                           scripted("B 1.1 2016-06-01", CancelingScript) },
                QByteArray(ForAnyApplication));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Without this call the refetch would reuse the earlier metadata and never see the new
        // scripts.
        core->networkSettingsChanged();

        // Created after the first fetch, so the count covers the refetch alone. The reset must be
        // closed exactly once, with an empty list, or the model would keep rows for discarded
        // components.
        QSignalSpy finished(core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<QList<Component *>>().isEmpty());
        QCOMPARE(view.model()->rowCount(), 0);
        // Painting makes the view query the model again, which would bring out any use of
        // components from the first fetch.
        view.grab();
    }

    void scriptErrorEndsTheResetOnce_data()
    {
        QTest::addColumn<qint64>("marker");

        QTest::newRow("installer") << qint64(InstallerMarker);
        QTest::newRow("updater") << qint64(UpdaterMarker);
    }

    void scriptErrorEndsTheResetOnce()
    {
        QFETCH(qint64, marker);
        // The script is cut off after the opening parenthesis, so it fails to parse and its
        // constructor is never reached.
        const QString url = fileRepository({ scripted("A 1.1 2016-06-01", "function (") });
        PackageManagerCore *core = makeEngine(marker, repositoriesConfig({ url }),
                                              installedPackage("A", "1.0"));
        QVERIFY(core);
        const bool updater = marker == UpdaterMarker;
        // Each mode reports the end of its reset through its own signal. Both have the same
        // signature, which lets the conditional expression choose between them.
        QSignalSpy finished(core, updater ? &PackageManagerCore::finishUpdaterComponentsReset
                                          : &PackageManagerCore::finishAllComponentsReset);

        TestSupport::LogCapture log;
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!core->error().isEmpty());
        // The error is also shown in a message box, which the handler answers by itself and logs
        // with the same text that the core reports.
        QVERIFY(log.containsPart(QLatin1String("created critical message box Error: 'Error', ")
                                 + core->error()));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<QList<Component *>>().isEmpty());
        // No partly built tree may stay behind after the failure.
        QCOMPARE(core->components(PackageManagerCore::Root), QList<Component *>());
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// after it; without that the meta-object code would be missing at link time.
PAKWRIGHT_TEST_MAIN(tst_RemotePackages)

#include "tst_remotepackages.moc"

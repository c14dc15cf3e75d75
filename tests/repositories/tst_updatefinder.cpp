#include "wexupdaterupdatefinder.h"

#include "configfixtures.h"
#include "netfixtures.h"
#include "testsupport.h"
#include "wexupdaterapplication.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdatesourcesinfo.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace WexUpdater;

namespace {

struct Offer
{
    QByteArray name;
    QByteArray version;
    QByteArray description;
};

QByteArray updatesXml(const QByteArray &applicationName, const QList<Offer> &offers)
{
    QByteArray xml = "<Updates><ApplicationName>" + applicationName
            + "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>";
    for (const Offer &offer : offers) {
        xml += "<PackageUpdate><Name>" + offer.name + "</Name><Version>" + offer.version
                + "</Version><ReleaseDate>2024-01-01</ReleaseDate><Description>"
                + offer.description + "</Description></PackageUpdate>";
    }
    return xml + "</Updates>";
}

// An updater application named "A" in a folder of its own, with the finder's sources.
class Fixture
{
public:
    Fixture()
    {
        application.setApplicationDirectory(dir.path());
        application.packagesInfo()->setApplicationName(QLatin1String("A"));
        finder = new UpdateFinder(&application);
        finder->setAutoDelete(false);
    }

    // A file: source holding one Updates.xml.
    QUrl addFileSource(const QString &name, int priority, const QByteArray &xml)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        TestSupport::writeFile(folder + QLatin1String("/Updates.xml"), xml);
        const QUrl url = QUrl::fromLocalFile(folder);
        application.addUpdateSource(name, name, QString(), url, priority);
        return url;
    }

    QString descriptionOf(const QString &package) const
    {
        for (Update *update : finder->updates()) {
            if (update->data(QLatin1String("Name")).toString() == package)
                return update->data(QLatin1String("Description")).toString();
        }
        return QString();
    }

    QTemporaryDir dir;
    Application application;
    UpdateFinder *finder;
};

} // namespace

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compareVersion_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("sign");
        QTest::newRow("shorter is older") << "1.0" << "1.0.0" << -1;
        QTest::newRow("longer is newer") << "1.0.0" << "1.0" << 1;
        QTest::newRow("numeric parts") << "1.2" << "1.10" << -1;
        QTest::newRow("leading zero") << "1.01" << "1.1" << 0;
        QTest::newRow("x matches anything") << "1.x" << "1.5.3" << 0;
        QTest::newRow("x after a greater part") << "2.x" << "1.9" << 1;
        QTest::newRow("suffix is one more part") << "1.0-beta" << "1.0" << 1;
        QTest::newRow("words compare as text") << "1.0-beta" << "1.0-rc" << -1;
        QTest::newRow("words end the comparison") << "1.0-beta.2" << "1.0-beta.3" << 0;
        QTest::newRow("letter glued to a number") << "1.0a" << "1.0" << 0;
        QTest::newRow("upper-case X is a word") << "1.X" << "1.5" << -1;
        QTest::newRow("parts beyond int") << "1.10000000000" << "1.9" << 1;
        QTest::newRow("identical") << "2.0" << "2.0" << 0;
    }

    void compareVersion()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, sign);
        const int result = WexUpdater::compareVersion(first, second);
        QCOMPARE(result < 0 ? -1 : result > 0 ? 1 : 0, sign);
        if (first.count(QLatin1Char('-')) == 0)
            QVERIFY(result >= -1 && result <= 1);
    }

    void higherVersionWinsOverHigherPriority()
    {
        Fixture f;
        f.addFileSource(QLatin1String("high"), 10, updatesXml("A", {{"p", "1.0", "high"}}));
        f.addFileSource(QLatin1String("low"), 1, updatesXml("A", {{"p", "1.1", "low"}}));
        f.finder->run();
        QVERIFY(f.finder->isFinished());
        QCOMPARE(f.finder->updates().size(), 1);
        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("low"));
        QCOMPARE(f.finder->updates().first()->priority(), 1);
    }

    void equalVersionsTakeTheHigherPriority()
    {
        Fixture f;
        f.addFileSource(QLatin1String("low"), 1, updatesXml("A", {{"p", "1.0", "low"}}));
        const QUrl high = f.addFileSource(QLatin1String("high"), 10,
                                          updatesXml("A", {{"p", "1.0", "high"}}));
        f.finder->run();
        QCOMPARE(f.finder->updates().size(), 1);
        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("high"));
        QCOMPARE(f.finder->updates().first()->sourceInfoUrl(), high);
    }

    void equalVersionAndPriorityGiveOneUpdate()
    {
        Fixture f;
        f.addFileSource(QLatin1String("one"), 5, updatesXml("A", {{"p", "1.0", "one"}}));
        f.addFileSource(QLatin1String("two"), 5, updatesXml("A", {{"p", "1.0", "two"}}));
        f.finder->run();
        QCOMPARE(f.finder->updates().size(), 1);
        QVERIFY(QStringList({"one", "two"}).contains(f.descriptionOf(QLatin1String("p"))));
    }

    void firstOfTwoEqualEntriesStays()
    {
        Fixture f;
        f.addFileSource(QLatin1String("s"), 1,
                        updatesXml("A", {{"p", "1.0", "first"}, {"p", "1.0", "second"},
                                         {"q", "2.0", "q"}}));
        f.finder->run();
        QCOMPARE(f.finder->updates().size(), 2);
        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("first"));
    }

    void applicationNameListsServeEveryNamedApplication()
    {
        Fixture f;
        f.application.packagesInfo()->setApplicationName(QLatin1String("B"));
        f.addFileSource(QLatin1String("both"), 1, updatesXml("A, B", {{"p", "1.0", "both"}}));
        f.addFileSource(QLatin1String("other"), 1, updatesXml("C,D", {{"q", "1.0", "other"}}));
        f.addFileSource(QLatin1String("any"), 1,
                        updatesXml("{AnyApplication}", {{"r", "1.0", "any"}}));
        QSignalSpy errors(f.finder, qOverload<int, const QString &>(&Task::error));
        f.finder->run();
        QCOMPARE(errors.count(), 0);
        QCOMPARE(f.finder->updates().size(), 2);
        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("both"));
        QCOMPARE(f.descriptionOf(QLatin1String("r")), QLatin1String("any"));
    }

    void readsTheCompiledInMetadataAndReportsProgress()
    {
        Fixture f;
        const TestSupport::MetaResource resource(
                {{QLatin1String("Updates.xml"), updatesXml("A", {{"p", "1.0", "inside"}})}},
                QLatin1String("/metadata"));
        QVERIFY2(resource.isRegistered(), qPrintable(resource.errorString()));
        f.application.addUpdateSource(QLatin1String("Metadata"), QString(), QString(),
                                      QUrl(QLatin1String("resource://metadata/")), 0);

        QSignalSpy values(f.finder, &Task::progressValue);
        QSignalSpy texts(f.finder, qOverload<const QString &>(&Task::progressText));
        QSignalSpy finished(f.finder, &Task::finished);
        f.finder->run();

        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("inside"));
        QList<int> percents;
        QStringList lines;
        for (int i = 0; i < values.count(); ++i) {
            percents.append(values.at(i).at(0).toInt());
            lines.append(texts.at(i).at(0).toString());
        }
        QCOMPARE(percents, QList<int>({49, 51, 99, 100}));
        QCOMPARE(lines, QStringList({"Updates.xml file(s) downloaded from update sources.",
                                     "Computing applicable updates.",
                                     "Application updates computed.",
                                     "1 update(s) found."}));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(f.finder->error(), 0);
    }

    void absentCompiledInMetadata_data()
    {
        QTest::addColumn<QByteArray>("repository");
        QTest::addColumn<QString>("error");

        QTest::newRow("sound repository") << updatesXml("A", {{"p", "1.0", "online"}})
                                          << QString();
        // An offline installer reads nothing else: a tree missing there must say so.
        QTest::newRow("no repository") << QByteArray()
                                       << "Could not read \"://metadata//Updates.xml\"";
        QTest::newRow("entry without release date")
                << QByteArray("<Updates><ApplicationName>A</ApplicationName><PackageUpdate>"
                              "<Name>p</Name><Version>1.0</Version></PackageUpdate></Updates>")
                << "Updates.xml contains invalid content: PackageUpdate element without "
                   "ReleaseDate";
    }

    // The source for the tree an installer carries inside, absent as in an online installer.
    void absentCompiledInMetadata()
    {
        QFETCH(QByteArray, repository);
        QFETCH(QString, error);

        Fixture f;
        QVERIFY(!QFileInfo::exists(QLatin1String(":/metadata/Updates.xml")));
        f.application.addUpdateSource(QLatin1String("Metadata"), QString(), QString(),
                                      QUrl(QLatin1String("resource://metadata/")), 0);
        if (!repository.isEmpty())
            f.addFileSource(QLatin1String("online"), 1, repository);
        QSignalSpy errors(f.finder, qOverload<int, const QString &>(&Task::error));
        f.finder->run();

        QCOMPARE(f.finder->isFinished(), error.isEmpty());
        QCOMPARE(errors.count(), error.isEmpty() ? 0 : 1);
        QCOMPARE(f.finder->errorString(), error);
        QCOMPARE(f.descriptionOf(QLatin1String("p")),
                 error.isEmpty() ? QLatin1String("online") : QString());
    }

    void noSourcesFailWithoutText()
    {
        Fixture f;
        QSignalSpy finished(f.finder, &Task::finished);
        QSignalSpy errors(f.finder, qOverload<int, const QString &>(&Task::error));
        f.finder->run();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(f.finder->updates().isEmpty());
        QCOMPARE(f.finder->errorString(), QString());
    }

    void sourceWithoutDownloaderEndsTheList()
    {
        Fixture f;
        f.application.addUpdateSource(QLatin1String("odd"), QString(), QString(),
                                      QUrl(QLatin1String("gopher://127.0.0.1/repo")), 9);
        f.addFileSource(QLatin1String("later"), 1, updatesXml("A", {{"p", "1.0", "later"}}));
        QSignalSpy errors(f.finder, qOverload<int, const QString &>(&Task::error));
        f.finder->run();
        QVERIFY(!f.finder->isFinished());
        QCOMPARE(errors.count(), 0);
        QVERIFY(f.finder->updates().isEmpty());
    }

    void unparsableFileIsReportedAndOthersGoOn()
    {
        Fixture f;
        f.addFileSource(QLatin1String("broken"), 1, "<Updates>");
        f.addFileSource(QLatin1String("good"), 1, updatesXml("A", {{"p", "1.0", "good"}}));
        QSignalSpy errors(f.finder, qOverload<int, const QString &>(&Task::error));
        f.finder->run();
        QCOMPARE(errors.count(), 1);
        QVERIFY(errors.at(0).at(1).toString().startsWith(QLatin1String("Parse error in ")));
        QCOMPARE(f.descriptionOf(QLatin1String("p")), QLatin1String("good"));
        QVERIFY(f.finder->isFinished());
    }

    void failedDownloadKeepsItsMessage()
    {
        QTemporaryDir peerDir;
        NetFixtures::NginxServer nginx(peerDir.path());
        QVERIFY2(nginx.start("server { listen 127.0.0.1:@PORT0@; root @FOLDER@; }"),
                 qPrintable(nginx.errorString()));

        Fixture f;
        const QString url = nginx.url(QLatin1String("/missing"));
        f.application.addUpdateSource(QLatin1String("S"), QString(), QString(), QUrl(url), 1);
        QSignalSpy finished(f.finder, &Task::finished);
        f.finder->run();
        QCOMPARE(finished.count(), 0);
        QVERIFY(f.finder->updates().isEmpty());
        QCOMPARE(f.finder->error(), 5);
        QCOMPARE(f.finder->errorString(),
                 QStringLiteral("Could not download update source S from ('%1')").arg(url));
    }

    void stopDuringTheWaitEndsTheRun()
    {
        // Accepts connections and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));

        Fixture f;
        f.application.addUpdateSource(
                QLatin1String("S"), QString(), QString(),
                QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(silent.serverPort())), 1);
        QSignalSpy stopped(f.finder, &Task::stopped);
        QSignalSpy finished(f.finder, &Task::finished);
        QTimer::singleShot(200, f.finder, &Task::stop);
        f.finder->run();
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(f.finder->isStopped());
        QVERIFY(f.finder->updates().isEmpty());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_UpdateFinder)

#include "tst_updatefinder.moc"

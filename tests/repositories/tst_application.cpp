/*
 * Checks how an Application retries and stores its delayed deletions, which object instance()
 * returns, and where names, packages and update sources are taken from. All slots but one pass it
 * a TestConfiguration that writes into a Store on the test's stack; the remaining one uses the
 * default constructor and QSettings. The delayed list is worked off during construction, so a
 * store must be filled before that and the result can be checked right after it.
 */
#include "wexupdaterapplication.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdatesourcesinfo.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;
using namespace WexUpdater;

namespace {

// The configuration is asked for this bare key; in QSettings the same value lies under
// "WexUpdater/" plus the key.
const QString delayedKey = QStringLiteral("FilesForDelayedDeletion");

struct Store
{
    QHash<QString, QVariant> values;
    QStringList writtenKeys;
};

// Keeps its values outside, so the test still sees them once the application deleted it.
class TestConfiguration : public ConfigurationInterface
{
public:
    // The Store is only borrowed, so a test declares it before the application, whose
    // configuration may use it until destruction.
    explicit TestConfiguration(Store *store)
        : store(store)
    {
    }

    QVariant value(const QString &key) const override { return store->values.value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        // insert() replaces the value under the key, so only writtenKeys shows how often it was
        // written.
        store->values.insert(key, value);
        store->writtenKeys.append(key);
    }

private:
    Store *store;
};

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void retriesDelayedDeletions_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("missing and removable files dropped") << false;
        QTest::newRow("folder stays listed") << true;
    }

    void retriesDelayedDeletions()
    {
        QFETCH(bool, withFolder);

        QTemporaryDir dir;
        const QString missing = dir.filePath(QLatin1String("missing"));
        const QString removable = dir.filePath(QLatin1String("removable"));
        const QString folder = dir.filePath(QLatin1String("folder"));
        QVERIFY(writeFile(removable, "x"));
        QStringList listed = { missing, removable };
        if (withFolder) {
            QVERIFY(QDir().mkdir(folder));
            listed.append(folder);
        }

        Store store;
        store.values.insert(delayedKey, listed);
        // The capture has to exist before the application, whose constructor already tries the
        // deletions and logs a failure.
        TestSupport::LogCapture log;
        Application application(new TestConfiguration(&store));

        // A missing file and a removed one both leave the list; the folder cannot be removed as a
        // file and is kept.
        const QStringList kept = withFolder ? QStringList(folder) : QStringList();
        QVERIFY(!QFile::exists(removable));
        QCOMPARE(application.filesForDelayedDeletion(), kept);
        // A single entry means the shortened list was written back once, not once per file.
        QCOMPARE(store.writtenKeys, QStringList(delayedKey));
        QCOMPARE(store.values.value(delayedKey).toStringList(), kept);
        // Linux answers an attempt to unlink a folder with this error text. Without the folder row
        // the path is not listed, so the count must be 0.
        const QString warning = QLatin1String("Could not delete file ") + folder + QLatin1String(": Is a directory");
        QCOMPARE(log.count(warning), withFolder ? 1 : 0);
        if (withFolder)
            QVERIFY(QFileInfo(folder).isDir());
    }

    void storesWholeListWithDuplicates()
    {
        Store store;
        Application application(new TestConfiguration(&store));
        application.addFilesForDelayedDeletion({ QLatin1String("/a"), QLatin1String("/b") });
        application.addFilesForDelayedDeletion({ QLatin1String("/a") });
        // The second call appends rather than merges: [/a, /b] plus [/a] gives three entries, and
        // the store receives the whole list, not just the addition.
        const QStringList expected = { QLatin1String("/a"), QLatin1String("/b"), QLatin1String("/a") };
        QCOMPARE(application.filesForDelayedDeletion(), expected);
        QCOMPARE(store.values.value(delayedKey).toStringList(), expected);
    }

    void defaultStoreIsSettingsGroup()
    {
        // Ends the test if QSettings points outside the test root, because the lines below write
        // and remove settings.
        QVERIFY(QSettings().fileName().startsWith(TestSupport::testRoot()));
        QTemporaryDir dir;
        const QString removable = dir.filePath(QLatin1String("removable"));
        QVERIFY(writeFile(removable, "x"));
        QSettings().setValue(QLatin1String("WexUpdater/") + delayedKey, QStringList(removable));

        {
            // The scope destroys the application before the settings are read back. Its
            // constructor deletes the seeded file and drops it from the list, which leaves
            // "/later" as the only entry.
            Application application;
            QVERIFY(!QFile::exists(removable));
            application.addFilesForDelayedDeletion(QStringList(QLatin1String("/later")));
        }
        QCOMPARE(QSettings().value(QLatin1String("WexUpdater/") + delayedKey).toStringList(),
                 QStringList(QLatin1String("/later")));
        // ConfigurationInterface adds the group itself, so the bare key finds the value written
        // through the prefixed one.
        QCOMPARE(ConfigurationInterface().value(delayedKey).toStringList(), QStringList(QLatin1String("/later")));
        QSettings().remove(QLatin1String("WexUpdater"));
    }

    void instanceIsLatestLivingObject()
    {
        Store store;
        // Holds only if no application from an earlier slot is still alive.
        QCOMPARE(Application::instance(), nullptr);
        std::unique_ptr<Application> earlier(new Application(new TestConfiguration(&store)));
        std::unique_ptr<Application> later(new Application(new TestConfiguration(&store)));
        QCOMPARE(Application::instance(), later.get());
        // Destroying an object that is not the current instance must leave the pointer alone.
        earlier.reset();
        QCOMPARE(Application::instance(), later.get());

        std::unique_ptr<Application> latest(new Application(new TestConfiguration(&store)));
        latest.reset();
        QVERIFY(later);
        // Destroying the current instance clears the pointer; it does not fall back to the older
        // object, which is still alive here.
        QCOMPARE(Application::instance(), nullptr);
    }

    void pointsFilesIntoApplicationDirectory()
    {
        Store store;
        Application application(new TestConfiguration(&store));
        const QString appDir = QCoreApplication::applicationDirPath();
        QCOMPARE(application.applicationDirectory(), appDir);
        QCOMPARE(application.packagesXMLFileName(), appDir + QLatin1String("/Packages.xml"));
        QCOMPARE(application.updateSourcesXMLFileName(), appDir + QLatin1String("/UpdateSources.xml"));
        QCOMPARE(application.packagesInfo()->parent(), &application);
        QCOMPARE(application.updateSourcesInfo()->parent(), &application);

        application.setApplicationDirectory(QLatin1String("relative/dir"));
        // The getter resolves a relative folder against the current directory, while the two file
        // names below keep the relative prefix as it was given.
        QCOMPARE(application.applicationDirectory(), QDir::current().absoluteFilePath(QLatin1String("relative/dir")));
        QCOMPARE(application.packagesXMLFileName(), QLatin1String("relative/dir/Packages.xml"));
        QCOMPARE(application.updateSourcesXMLFileName(), QLatin1String("relative/dir/UpdateSources.xml"));
    }

    void takesNamesFromValidPackagesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("components.xml"));
        QVERIFY(writeFile(path, "<Packages><ApplicationName>Product</ApplicationName>"
                                "<ApplicationVersion>2.1</ApplicationVersion></Packages>"));
        Store store;
        Application application(new TestConfiguration(&store));
        application.setPackagesXMLFileName(path);
        QCOMPARE(application.applicationName(), QLatin1String("Product"));
        QCOMPARE(application.applicationVersion(), QLatin1String("2.1"));

        // A folder cannot be read as a packages file, so the info turns invalid. The name then
        // falls back to that of QCoreApplication and the version to an empty text, instead of
        // keeping "Product" and "2.1".
        application.setPackagesXMLFileName(dir.path());
        QVERIFY(!application.packagesInfo()->isValid());
        QCOMPARE(application.applicationName(), QCoreApplication::applicationName());
        QVERIFY(application.applicationVersion().isEmpty());
    }

    void addsEachUpdateSourceOnce()
    {
        Store store;
        Application application(new TestConfiguration(&store));
        application.setUpdateSourcesXMLFileName(QString());
        const QUrl url(QLatin1String("resource://metadata/"));
        application.addUpdateSource(QLatin1String("App"), QLatin1String("App"), QString(), url, 0);
        // Differs from the first call only in priority. The count stays 1 and the priority stays
        // 0, so the repeated source is dropped and does not update the stored one.
        application.addUpdateSource(QLatin1String("App"), QLatin1String("App"), QString(), url, 1);
        QCOMPARE(application.updateSourcesInfo()->updateSourceInfoCount(), 1);
        const UpdateSourceInfo info = application.updateSourcesInfo()->updateSourceInfo(0);
        QCOMPARE(info.name, QLatin1String("App"));
        QCOMPARE(info.url, url);
        QCOMPARE(info.priority, 0);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Application)

#include "tst_application.moc"

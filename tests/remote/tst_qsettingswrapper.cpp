/*
 * Checks settings written through QSettingsWrapper, locally or through a server, and the file
 * rights that PermissionSettings leaves behind. RemoteClient is shared by the whole process:
 * useServer() activates it, and cleanup() shuts it down after each test. A RecordingServer shows
 * which requests a wrapper sends, while a DebugServer carries them out. One test runs the child
 * mode as another user to show that a root server writes where that user cannot; the tests of file
 * rights use PermissionSettings directly, without a server.
 */
#include "permissionsettings.h"
#include "protocol.h"
#include "qsettingswrapper.h"
#include "remoteclient.h"
#include "repository.h"

#include "remoteclientfixtures.h"
#include "remotefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <iostream>
#include <memory>

#include <sys/stat.h>

using namespace Pakwright;
using RemoteClientFixtures::RecordingServer;
using RemoteFixtures::DebugServer;
using RemoteFixtures::payload;

// QtTest stores column values by metatype, and that goes for std::function too. The macro has to
// stand outside of namespaces, hence its place before the anonymous one.
Q_DECLARE_METATYPE(std::function<Pakwright::QSettingsWrapper *()>)

namespace {

const QLatin1String recorderKey("key");

void useServer(const QString &socket, const QString &key)
{
    // The address alone changes nothing for a wrapper; inactiveWrapperWorksLocally() relies on
    // that by leaving out the activation.
    RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
    RemoteClient::instance().setActive(true);
}

void printLine(const QString &line)
{
    std::cout << qPrintable(line) << std::endl;
}

// The initial values describe a path that does not exist, so fileState() returns them unchanged
// when lstat() fails.
struct FileState
{
    bool exists = false;
    bool isLink = false;
    uid_t owner = uid_t(-1);
    mode_t mode = 0;
};

FileState fileState(const QString &path)
{
    FileState state;
    struct stat info = {};
    // lstat() looks at a link itself, where stat() would describe its target and isLink would stay
    // false.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return state;
    state.exists = true;
    state.isLink = S_ISLNK(info.st_mode);
    state.owner = info.st_uid;
    // Drops the file type: a regular file with 0100600 gives 0600.
    state.mode = info.st_mode & 07777;
    return state;
}

// Gives 0 for a missing path, so that a comparison with 0644 or 0600 fails.
mode_t modeOf(const QString &path)
{
    return fileState(path).mode;
}

// QVariant compares no repositories by value.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // The types are compared first, because value<Repository>() on an unrelated type would give a
    // default repository.
    if (a.userType() == qMetaTypeId<Repository>())
        return b.userType() == a.userType() && a.value<Repository>() == b.value<Repository>();
    return a == b;
}

// Sets the umask while it lives.
struct Umask
{
    // The umask belongs to the whole process and is inherited by processes it starts. umask()
    // returns the old value, which the destructor puts back even when a failed check leaves the
    // test early.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    const mode_t previous;
};

} // namespace

// Through a root server and then without it. arguments: socket, key, file in root's folder
PAKWRIGHT_CHILD_MODE(settingsThroughServer)
{
    useServer(arguments.value(0), arguments.value(1));
    const QString file = arguments.value(2);
    {
        QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
        settings.setValue(QLatin1String("key"), QLatin1String("value"));
        // Errors in writing the file show in status() after a sync, hence the order.
        settings.sync();
        printLine(QString::fromLatin1("file status: %1").arg(settings.status()));
    }
    {
        // The name is asked from the server's object, so it follows the server's environment and
        // not the child's.
        QSettingsWrapper settings(QLatin1String("Pakwright"), QLatin1String("Tests"));
        settings.setValue(QLatin1String("key"), QLatin1String("value"));
        printLine(QLatin1String("organization file: ") + settings.fileName());
    }
    RemoteClient::instance().setActive(false);
    // The same folder again, now without the server. The test user may not write there, so the
    // test expects status 1, AccessError, and no such file.
    QSettingsWrapper settings(file + QLatin1String(".local"), QSettingsWrapper::IniFormat);
    settings.setValue(QLatin1String("key"), QLatin1String("value"));
    settings.sync();
    printLine(QString::fromLatin1("inactive status: %1").arg(settings.status()));
    return 0;
}

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<DebugServer> m_server;

    QString recorderSocket() const { return m_folder.filePath(QLatin1String("recorder")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Qt streams a custom type inside a QVariant through registered operators, so this comes
        // before a Repository is sent.
        Repository::registerMetaType();
        m_server.reset(new DebugServer);
        QVERIFY(m_server->isListening());
    }

    void cleanup()
    {
        // Keeps the activation from reaching the next test, which may expect its wrappers to work
        // locally.
        RemoteClient::instance().shutdown();
    }

    void inactiveWrapperWorksLocally()
    {
        RecordingServer recorder(recorderSocket(), recorderKey);
        QVERIFY(recorder.isListening());
        RemoteClient::instance().init(recorderSocket(), recorderKey, Protocol::Debug, Protocol::User);
        const QString file = m_folder.filePath(QLatin1String("local.ini"));
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QLatin1String("key"), 7);
            QCOMPARE(settings.value(QLatin1String("key")).toInt(), 7);
        }
        // The wrapper is gone by now and has written its file, which a plain QSettings reads
        // independently.
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QLatin1String("key")).toInt(), 7);
        QCOMPARE(recorder.connections(), 0);
    }

    void createCarriesWhatTheLocalObjectKnows_data()
    {
        const QString file = m_folder.filePath(QLatin1String("recorded.ini"));
        // The column holds a function and not an object, since the wrapper must be made after the
        // test has activated the client, and is made twice.
        QTest::addColumn<std::function<QSettingsWrapper *()>>("make");
        QTest::addColumn<QByteArray>("create");
        // "Create" carries the type name, then application, organization, scope, format and file
        // name as variants. Here scope 0 is UserScope, format 1 is IniFormat, and both names are
        // null.
        QTest::newRow("file") << std::function<QSettingsWrapper *()>([file] {
            return new QSettingsWrapper(file, QSettingsWrapper::IniFormat);
        }) << payload(QString::fromLatin1("QSettings"), QVariant(QString()), QVariant(QString()), QVariant(0),
                      QVariant(1), QVariant(file));
        // SystemScope is 1 and NativeFormat 0. The application comes before the organization, the
        // reverse of the constructor's order.
        QTest::newRow("organization and application") << std::function<QSettingsWrapper *()>([] {
            return new QSettingsWrapper(QSettingsWrapper::SystemScope, QLatin1String("Org"), QLatin1String("App"));
        }) << payload(QString::fromLatin1("QSettings"), QVariant(QLatin1String("App")), QVariant(QLatin1String("Org")),
                      QVariant(1), QVariant(0), QVariant(QString()));
    }

    void createCarriesWhatTheLocalObjectKnows()
    {
        QFETCH(std::function<QSettingsWrapper *()>, make);
        QFETCH(QByteArray, create);
        RecordingServer recorder(recorderSocket(), recorderKey);
        QVERIFY(recorder.isListening());
        useServer(recorderSocket(), recorderKey);

        // Unused, and asked only what the local object answers: nothing is sent.
        delete make();
        std::unique_ptr<QSettingsWrapper> settings(make());
        // Noted before there is a connection, to be compared with the answers after the server
        // object exists.
        const QSettingsWrapper::Format format = settings->format();
        const QSettingsWrapper::Scope scope = settings->scope();
        QTest::qWait(100);
        QCOMPARE(recorder.connections(), 0);

        // The first call that needs the server brings the key and the creation with it, so one
        // sync() makes three requests.
        settings->sync();
        QTRY_COMPARE(recorder.commands().size(), 3);
        const QList<RecordingServer::Request> requests = recorder.requests();
        QCOMPARE(recorder.commands(), QList<QByteArray>() << "Authorize" << "Create" << "QSettings::sync");
        QCOMPARE(requests.at(1).data, create);
        QCOMPARE(requests.at(2).data, QByteArray());

        QCOMPARE(settings->format(), format);
        QCOMPARE(settings->scope(), scope);
        settings.reset();
        QTRY_COMPARE(recorder.closedConnections(), 1);
        // Just "Destroy" has been added, so format() and scope() were still answered locally with
        // the connection open. As the connection is closed by now, nothing more can follow on it.
        QCOMPARE(recorder.commands(), QList<QByteArray>() << "Authorize" << "Create" << "QSettings::sync"
                                                          << "Destroy");
        QCOMPARE(recorder.requests().last().data, payload(QString::fromLatin1("QSettings")));
    }

    void valueRoundTripsThroughServer_data()
    {
        QTest::addColumn<QVariant>("value");
        // The middle entry is null and the last one has blanks in it; both must come back as
        // entries of their own.
        QTest::newRow("string list") << QVariant(QStringList() << QLatin1String("one") << QString()
                                                 << QLatin1String("t w o"));
        Repository repository(QUrl(QLatin1String("https://example.com/repo")), false);
        repository.setEnabled(false);
        repository.setUsername(QLatin1String("user"));
        repository.setDisplayName(QLatin1String("Example"));
        QTest::newRow("repository") << QVariant::fromValue(repository);
    }

    void valueRoundTripsThroughServer()
    {
        QFETCH(QVariant, value);
        useServer(m_server->socket(), m_server->key());
        // Named after the data row, so that one row does not find the values of another.
        const QString file = m_folder.filePath(QString::fromLatin1("round-trip-%1.ini").arg(QTest::currentDataTag()));
        {
            QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
            settings.setValue(QLatin1String("group/key"), value);
            settings.sync();
            // Rules out a local run, which could give the same values.
            QVERIFY(settings.isConnectedToServer());
            QCOMPARE(settings.status(), QSettings::NoError);
            QVERIFY(sameValue(settings.value(QLatin1String("group/key")), value));
        }
        // A second connection reads what the first one's server object wrote.
        QSettingsWrapper settings(file, QSettingsWrapper::IniFormat);
        // The slash in "group/key" makes "group" a group of the file.
        QCOMPARE(settings.childGroups(), QStringList() << QLatin1String("group"));
        QVERIFY(sameValue(settings.value(QLatin1String("group/key")), value));
        QVERIFY(settings.isConnectedToServer());
    }

    void testUserWritesThroughRootServer()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString configHome = m_folder.filePath(QLatin1String("server-config"));
        QProcessEnvironment environment = RemoteFixtures::serverEnvironment();
        // Set for the server alone, so a file below configHome shows that the server chose its
        // place.
        environment.insert(QLatin1String("XDG_CONFIG_HOME"), configHome);
        std::unique_ptr<DebugServer> server;
        {
            // The server makes its files for the owner alone; the read rights are added.
            const Umask umask(077);
            // The umask is needed just for the start, since the server process inherits it and
            // keeps its own copy.
            server.reset(new DebugServer(DebugServer::TestUser, environment));
        }
        QVERIFY(server->isListening());
        const QString rootFolder = TestSupport::makeSharedFolder(QLatin1String("root-settings"));
        const QString file = rootFolder + QLatin1String("/settings.ini");
        {
            const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                    QLatin1String("settingsThroughServer"), QStringList() << server->socket() << server->key() << file);
            QVERIFY(child.finished);
            QCOMPARE(child.exitCode, 0);
            const QString organizationFile = configHome + QLatin1String("/Pakwright/Tests.conf");
            // The first status, 0, is NoError through the server; the last, 1, is AccessError
            // without it.
            QCOMPARE(QString::fromUtf8(child.standardOutput),
                     QLatin1String("file status: 0\norganization file: ") + organizationFile
                     + QLatin1String("\ninactive status: 1\n"));
            // The server deletes its objects once their "Destroy" has come.
            QTRY_VERIFY(fileState(organizationFile).exists);
            QCOMPARE(fileState(organizationFile).owner, uid_t(0));
        }
        // Under umask 077 a new file gets at most 0666 & ~077 = 0600. The mode 0644 therefore
        // proves that 0044, reading for group and others, was added. It is polled because the
        // server may still be at work when the child has ended.
        QTRY_COMPARE(fileState(file).mode, mode_t(0644));
        QCOMPARE(fileState(file).owner, uid_t(0));
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QLatin1String("key")).toString(), QLatin1String("value"));
        QVERIFY(!fileState(file + QLatin1String(".local")).exists);
    }

    void permissionSettingsAddsReadRights_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("created under umask 077") << "new" << 0644;
        QTest::newRow("existing 0600") << "existing" << 0644;
        // Through a link the rights are left alone, so the target keeps 0600.
        QTest::newRow("link to a 0600 file") << "link" << 0600;
        QTest::newRow("organization and application") << "organization" << 0644;
        QTest::newRow("empty file name") << "empty" << 0;
    }

    void permissionSettingsAddsReadRights()
    {
        QFETCH(QString, setup);
        QFETCH(int, expectedMode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Takes the rights of group and others from new files, so read rights found later must
        // have been added on purpose.
        const Umask umask(077);
        const QString target = folder.filePath(QLatin1String("target.ini"));
        QString name = folder.filePath(QLatin1String("settings.ini"));
        if (setup == QLatin1String("existing") || setup == QLatin1String("link")) {
            QVERIFY(TestSupport::writeFile(target, "[General]\nkey=old\n"));
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
            if (setup == QLatin1String("existing"))
                name = target;
            else
                QVERIFY(QFile::link(target, name));
        }

        std::unique_ptr<PermissionSettings> settings;
        if (setup == QLatin1String("organization")) {
            settings.reset(new PermissionSettings(QLatin1String("PakwrightTest"), QLatin1String("Permissions")));
            name = settings->fileName();
            QVERIFY(!name.isEmpty());
            // QSettings picks this name outside the test's folder, and a file left there earlier
            // would not be created under the umask set above.
            QVERIFY(!QFile::exists(name));
        } else if (setup == QLatin1String("empty")) {
            const QString previous = QDir::currentPath();
            // An empty name could end up relative to the current folder, so the test moves into
            // its own empty one. The guard is destroyed before the temporary folder and so moves
            // back before that is removed.
            const auto back = qScopeGuard([&previous] { QDir::setCurrent(previous); });
            QVERIFY(QDir::setCurrent(folder.path()));
            {
                // Lives in a block of its own because the destructor, which writes pending values,
                // must have run before the folder is listed.
                PermissionSettings empty(QString(), QSettings::IniFormat);
                empty.setValue(QLatin1String("key"), 1);
            }
            // Hidden and system entries are listed too, so that a leftover lock or temporary file
            // would also fail the test.
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
            return;
        } else {
            settings.reset(new PermissionSettings(name, QSettings::IniFormat));
        }
        // Only a new file gets a value: the others must keep their bytes.
        if (setup == QLatin1String("new") || setup == QLatin1String("organization"))
            settings->setValue(QLatin1String("key"), QLatin1String("new"));
        // Pending values are written by the destructor at the latest, so mode and content are
        // looked at after it.
        settings.reset();

        // Catches a link replaced by a new file as well as rights or bytes changed in its target.
        if (setup == QLatin1String("link")) {
            QVERIFY(fileState(name).isLink);
            QCOMPARE(QFile::symLinkTarget(name), target);
            QCOMPARE(modeOf(target), mode_t(expectedMode));
            QCOMPARE(TestSupport::readFile(target), QByteArray("[General]\nkey=old\n"));
        } else {
            QVERIFY(!fileState(name).isLink);
            QCOMPARE(modeOf(name), mode_t(expectedMode));
        }
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_QSettingsWrapper)

#include "tst_qsettingswrapper.moc"

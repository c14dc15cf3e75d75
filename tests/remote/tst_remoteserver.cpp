#include "protocol.h"

#include "remotefixtures.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <iostream>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Pakwright;
using RemoteFixtures::PacketClient;
using RemoteFixtures::ServerProcess;
using RemoteFixtures::lengthField;
using RemoteFixtures::packet;
using RemoteFixtures::payload;

namespace {

const char serverKey[] = "Kx7-unit-key-9Qz";

// What one "Authorize" got, as the child modes print it.
QString authorizeOutcome(const QString &socket, const QString &key)
{
    PacketClient client;
    if (!client.connectTo(socket))
        return QLatin1String("unreachable");
    bool granted = false;
    switch (client.authorize(key, &granted)) {
    case PacketClient::Packet:
        return granted ? QLatin1String("granted") : QLatin1String("refused");
    case PacketClient::Closed:
        return client.unreadBytes() == 0 ? QLatin1String("closed without reply")
                                         : QLatin1String("closed with partial reply");
    case PacketClient::TimedOut:
        return QLatin1String("no answer");
    case PacketClient::BadLength:
        break;
    }
    return QLatin1String("bad reply");
}

// Connects and authorizes with serverKey.
bool connectAuthorized(PacketClient *client, const QString &socket)
{
    bool granted = false;
    return client->connectTo(socket) && client->authorize(QLatin1String(serverKey), &granted) == PacketClient::Packet
            && granted;
}

QProcessEnvironment environmentWith(const QString &name, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    return environment;
}

} // namespace

// arguments: socket, key
PAKWRIGHT_CHILD_MODE(authorize)
{
    std::cout << qPrintable(authorizeOutcome(arguments.value(0), arguments.value(1))) << std::flush;
    return 0;
}

// arguments: user name, socket, key; drops root before it connects
PAKWRIGHT_CHILD_MODE(authorizeAsUser)
{
    const passwd *user = ::getpwnam(qPrintable(arguments.value(0)));
    if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
        return 2;
    std::cout << qPrintable(authorizeOutcome(arguments.value(1), arguments.value(2))) << std::flush;
    return 0;
}

class tst_RemoteServer : public QObject
{
    Q_OBJECT

private:
    // A debug server with serverKey on a socket in a fresh folder.
    struct DebugServer
    {
        QTemporaryDir folder;
        QString socket = folder.filePath(QLatin1String("srv"));
        ServerProcess process { QString::fromLatin1("DEBUG,%1,%2").arg(socket, QLatin1String(serverKey)) };
    };

    static void shutDown(const QString &socket, ServerProcess *process)
    {
        PacketClient client;
        QVERIFY(connectAuthorized(&client, socket));
        client.send(QByteArray(Protocol::Shutdown));
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        QCOMPARE(command, QByteArray("Reply"));
        QCOMPARE(data, payload(true));
        QVERIFY(client.waitForClosed());
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitCode(), 0);
    }

private slots:
    void refusesMalformedServerValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("production without key") << "PRODUCTION,sock";
        QTest::newRow("production alone") << "production";
        QTest::newRow("production with empty parts") << "Production,,";
        QTest::newRow("unknown mode") << "RELEASE,sock,key";
        QTest::newRow("empty mode") << ",sock,key";
    }

    void refusesMalformedServerValue()
    {
        QFETCH(QString, value);
        QTemporaryDir tmp;
        ServerProcess server(value, environmentWith(QLatin1String("TMPDIR"), tmp.path()));
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        QVERIFY(server.standardOutput().startsWith("Usage: "));
        QVERIFY(server.standardOutput().contains("  --startserver <mode,socketname,key>  Starts the application"));
        QCOMPARE(server.standardError(), QByteArray("Wrong argument(s) for option --startserver.\n"));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void acceptsServerValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("defaultKey");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("key");
        QTest::newRow("debug alone") << "debug" << QString()
                                     << "pakwright_srv" << "PlainPipeAccessPhrase77";
        QTest::newRow("debug with empty socket part") << "debug,,keytext" << QString()
                                                      << "keytext" << "PlainPipeAccessPhrase77";
        QTest::newRow("debug with socket and key") << "Debug,mysock,mykey" << QString()
                                                   << "mysock" << "mykey";
        QTest::newRow("configured default key") << "DEBUG" << "Configured-Key"
                                                << "pakwright_srv" << "Configured-Key";
        QTest::newRow("production") << "pRoDuCtIoN,prodsock,prodkey" << QString()
                                    << "prodsock" << "prodkey";
    }

    void acceptsServerValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, defaultKey);
        QFETCH(QString, socket);
        QFETCH(QString, key);

        QTemporaryDir tmp;
        QProcessEnvironment environment = environmentWith(QLatin1String("TMPDIR"), tmp.path());
        if (!defaultKey.isEmpty())
            environment.insert(QLatin1String("PAKWRIGHT_DEFAULT_AUTHORIZATION_KEY"), defaultKey);
        ServerProcess server(value, environment);
        const QString path = tmp.filePath(socket);
        QVERIFY(server.waitForSocket(path));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0777));

        QCOMPARE(authorizeOutcome(path, key + QLatin1Char('x')), QLatin1String("refused"));
        PacketClient client;
        QVERIFY(client.connectTo(path));
        bool granted = false;
        QCOMPARE(client.authorize(key, &granted), PacketClient::Packet);
        QVERIFY(granted);
        client.send(QByteArray(Protocol::Shutdown));
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        QCOMPARE(data, payload(true));
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 0);
        QVERIFY(!server.standardError().contains(key.toLatin1()));
    }

    void endsAtOnceWhenItCannotListen_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("debug") << "DEBUG";
        QTest::newRow("production") << "PRODUCTION";
    }

    void endsAtOnceWhenItCannotListen()
    {
        QFETCH(QString, mode);
        QTemporaryDir tmp;
        QElapsedTimer timer;
        timer.start();
        ServerProcess server(mode + QLatin1String(",") + tmp.filePath(QLatin1String("missing/srv"))
                             + QLatin1String(",") + QLatin1String(serverKey));
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        QVERIFY(timer.elapsed() < 5000);
        if (mode == QLatin1String("DEBUG"))
            QVERIFY(server.standardError().contains("Cannot listen on socket"));
        QVERIFY(!server.standardError().contains(serverKey));
    }

    void closesConnectionWithoutReply_data()
    {
        QTest::addColumn<bool>("authorizeFirst");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("Create before Authorize")
                << false << packet("Create", payload(QStringLiteral("QSettings")))
                << QByteArray("Unknown command: \"Create\"");
        QTest::newRow("Shutdown before Authorize")
                << false << packet("Shutdown") << QByteArray("Unknown command: \"Shutdown\"");
        QTest::newRow("Destroy of the client's own connection")
                << true << packet("Destroy", payload(QStringLiteral("RemoteClientPrivate"))) << QByteArray();
        QTest::newRow("negative length") << true << lengthField(-1) + "Reply" << QByteArray();
        QTest::newRow("length above 64 MiB")
                << true << lengthField(64 * 1024 * 1024 + 1) + "Reply" << QByteArray();
    }

    void closesConnectionWithoutReply()
    {
        QFETCH(bool, authorizeFirst);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, logged);

        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        QVERIFY(authorizeFirst ? connectAuthorized(&client, server.socket) : client.connectTo(server.socket));
        client.sendRaw(request);
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Closed);
        QCOMPARE(client.unreadBytes(), qint64(0));
        if (!logged.isEmpty())
            QTRY_VERIFY(server.process.standardError().contains(logged));

        // The server itself goes on.
        shutDown(server.socket, &server.process);
        QVERIFY(!server.process.standardError().contains(serverKey));
    }

    void refusesWrongKey_data()
    {
        QTest::addColumn<bool>("authorizedBefore");
        QTest::newRow("first Authorize") << false;
        QTest::newRow("second Authorize") << true;
    }

    void refusesWrongKey()
    {
        QFETCH(bool, authorizedBefore);
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        QVERIFY(authorizedBefore ? connectAuthorized(&client, server.socket) : client.connectTo(server.socket));
        bool granted = true;
        QCOMPARE(client.authorize(QLatin1String(serverKey).left(15), &granted), PacketClient::Packet);
        QVERIFY(!granted);
        QVERIFY(client.waitForClosed());
        shutDown(server.socket, &server.process);
    }

    void unknownCommandKeepsAuthorizedConnection()
    {
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        QVERIFY(connectAuthorized(&client, server.socket));
        client.send("Frobnicate", payload(QStringLiteral("x")));
        client.send(QByteArray());
        QTRY_VERIFY(server.process.standardError().contains("Unknown command: \"Frobnicate\"\n"));

        bool granted = false;
        QCOMPARE(client.authorize(QLatin1String(serverKey), &granted), PacketClient::Packet);
        QVERIFY(granted);
        client.close();
        shutDown(server.socket, &server.process);
        QCOMPARE(server.process.standardError().count("Unknown command:"), 1);
    }

    void shutdownWaitsForOtherConnections()
    {
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient other;
        QVERIFY(connectAuthorized(&other, server.socket));
        PacketClient client;
        QVERIFY(connectAuthorized(&client, server.socket));
        client.send(QByteArray(Protocol::Shutdown));
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data, 2000), PacketClient::Packet);
        QCOMPARE(data, payload(true));
        QVERIFY(client.waitForClosed());

        // Still serving the open connection.
        QVERIFY(!server.process.waitForFinished(1500));
        bool granted = false;
        QCOMPARE(other.authorize(QLatin1String(serverKey), &granted), PacketClient::Packet);
        QVERIFY(granted);

        other.close();
        QVERIFY(server.process.waitForFinished(10000));
        QCOMPARE(server.process.exitCode(), 0);
    }

    void productionServerEndsThirtySecondsAfterLastConnection()
    {
        QTemporaryDir tmp;
        const QString idleSocket = tmp.filePath(QLatin1String("idle"));
        const QString probedSocket = tmp.filePath(QLatin1String("probed"));
        QElapsedTimer timer;
        timer.start();
        ServerProcess idle(QLatin1String("PRODUCTION,") + idleSocket + QLatin1String(",k"));
        ServerProcess probed(QLatin1String("PRODUCTION,") + probedSocket + QLatin1String(",k"));
        QVERIFY(probed.waitForSocket(probedSocket));

        // The delay is what is tested: a connection after 15 s restarts the 30 s.
        QTest::qWait(15000);
        qint64 probedAt = 0;
        {
            PacketClient probe;
            QVERIFY(probe.connectTo(probedSocket));
            probedAt = timer.elapsed();
            probe.close();
        }

        QVERIFY(idle.waitForFinished(30000));
        const qint64 idleEnded = timer.elapsed();
        QCOMPARE(idle.exitCode(), 0);
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(idleEnded >= 28500 && idleEnded < 40000, qPrintable(QString::number(idleEnded)));
        QVERIFY(probed.isRunning());

        QVERIFY(probed.waitForFinished(30000));
        const qint64 probedEnded = timer.elapsed();
        QCOMPARE(probed.exitCode(), 0);
        QVERIFY2(probedEnded >= probedAt + 28500, qPrintable(QString::number(probedEnded - probedAt)));
        QCOMPARE(idle.standardError() + probed.standardError(), QByteArray());
    }

    void sudoServerServesOnlyItsUserAndRoot()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        if (!::getpwnam("nobody"))
            QSKIP("The user nobody does not exist.");

        const QString folder = TestSupport::makeSharedFolder(QLatin1String("sudo-server"));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                              | QFile::ExeGroup | QFile::ExeOther);
        const QString socket = folder + QLatin1String("/srv");
        ServerProcess server(QString::fromLatin1("DEBUG,%1,%2").arg(socket, QLatin1String(serverKey)),
                             environmentWith(QLatin1String("SUDO_UID"), QString::number(TestSupport::testUserId())));
        QVERIFY(server.waitForSocket(socket));

        QCOMPARE(authorizeOutcome(socket, QLatin1String(serverKey)), QLatin1String("granted"));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(socket).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, TestSupport::testUserId());
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        const TestSupport::ChildResult owner = TestSupport::runChildAsTestUser(
                QLatin1String("authorize"), QStringList() << socket << QLatin1String(serverKey));
        QCOMPARE(owner.exitCode, 0);
        QCOMPARE(owner.standardOutput, QByteArray("granted"));

        QVERIFY(QFile::setPermissions(socket, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                      | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
        const TestSupport::ChildResult stranger = TestSupport::runChild(
                QLatin1String("authorizeAsUser"),
                QStringList() << QLatin1String("nobody") << socket << QLatin1String(serverKey));
        QCOMPARE(stranger.exitCode, 0);
        QCOMPARE(stranger.standardOutput, QByteArray("closed without reply"));

        shutDown(socket, &server);
        QVERIFY(!(server.standardOutput() + server.standardError()).contains(serverKey));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_RemoteServer)

#include "tst_remoteserver.moc"

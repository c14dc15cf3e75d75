/*
 * Runs the remote server in separate processes and checks what its clients and the file system
 * see. A test picks a socket path in a fresh folder, starts a server there, waits for the socket,
 * talks to it as a packet client and then checks replies, exit code, error output and leftover
 * files. Servers come from a plain start value, from this program hosting the server with
 * shortened time limits, or from a child mode that delays chosen steps. Other child modes connect
 * under another user's identity and print the outcome as text, which the parent compares. One
 * production server is started before the first test and examined by the last.
 */
#include "protocol.h"
#include "remoteserver.h"
#include "remoteserver_p.h"

#include "remotefixtures.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Pakwright;
using RemoteFixtures::PacketClient;
using RemoteFixtures::ServerLimits;
using RemoteFixtures::ServerProcess;
using RemoteFixtures::lengthField;
using RemoteFixtures::packet;
using RemoteFixtures::payload;
using RemoteFixtures::serverEnvironment;

namespace {

// The key has 16 characters; refusesWrongKey relies on that when it cuts it down to 15. Several
// tests also search the server's output for this text to check that the key is not printed there.
const char serverKey[] = "Kx7-unit-key-9Qz";

// What one "Authorize" got, as the child modes print it.
QString authorizeOutcome(const QString &socket, const QString &key)
{
    // The outcome is text because a child process can print it and the parent can compare it with
    // the same words that a direct call returns.
    PacketClient client;
    if (!client.connectTo(socket))
        return QLatin1String("unreachable");
    // Stays false unless the reply grants access, so a packet that does not grant it reads as
    // "refused".
    bool granted = false;
    switch (client.authorize(key, &granted)) {
    case PacketClient::Packet:
        return granted ? QLatin1String("granted") : QLatin1String("refused");
    case PacketClient::Closed:
        // Leftover bytes tell a server that hung up without a word from one that stopped in the
        // middle of a reply. Tests that expect silence compare with "closed without reply", so a
        // fragment makes them fail.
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
    // Needs both a complete reply packet and a grant inside it; a well-formed refusal gives false
    // as well.
    bool granted = false;
    return client->connectTo(socket) && client->authorize(QLatin1String(serverKey), &granted) == PacketClient::Packet
            && granted;
}

QProcessEnvironment environmentWith(const QString &name, const QString &value)
{
    // Starts from the usual server environment and replaces the variable if it is already set
    // there.
    QProcessEnvironment environment = serverEnvironment();
    environment.insert(name, value);
    return environment;
}

// The two masks are 0700 for folders and 0666 for sockets. The hand-over tests add the execute
// bits of group and others to the first, which gives 0711: strangers can pass through the folder
// but not list it.
const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions readWriteForAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;

bool chownToTestUser(const QString &path)
{
    // Changes a link itself and not its target. Giving a file to another user takes root, so this
    // fails in an ordinary account.
    return ::lchown(QFile::encodeName(path).constData(), TestSupport::testUserId(), TestSupport::testGroupId()) == 0;
}

// A folder of the given owner and mode (chmod bits, so that 01777 can be asked for).
QString makeFolder(const QString &path, bool testUserOwns, mode_t mode)
{
    // The mode is set by chmod in a second step because mkdir applies the process's umask, which
    // could take bits away from 0755 or 01777. The owner changes last. An empty result means that
    // one of the steps failed, possibly after the folder was made.
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 || ::chmod(name.constData(), mode) != 0
            || (testUserOwns && !chownToTestUser(path))) {
        return QString();
    }
    return path;
}

// A socket file that nobody listens on any more.
bool makeStaleSocket(const QString &path)
{
    // Binding creates the file and closing the descriptor does not remove it, so what stays behind
    // is a socket on which connecting fails.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The structure starts out zeroed and one byte less than the array is copied, so the path
    // stays terminated. A longer path would be cut, and the socket would appear under the
    // shortened name.
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Every entry of the folder with type, mode, owner and content (or link target).
QStringList folderState(const QString &folder)
{
    // Two of these lists are equal only if names, types, modes, owners and contents match, so
    // comparing one from before a server run with one from after shows additions, removals and
    // changes alike.
    QStringList state;
    // System brings in sockets and dangling links, Hidden brings in dot files. Sorting by name
    // keeps the order the same between two calls.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                     | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        // Looks at the entry itself, so a link is recorded as a link, with its target as content,
        // even when it points to a regular file.
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info = {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray content;
        if (S_ISLNK(info.st_mode))
            content = QFile::encodeName(QFile::symLinkTarget(path));
        else if (S_ISREG(info.st_mode))
            content = QCryptographicHash::hash(TestSupport::readFile(path), QCryptographicHash::Sha256).toHex();
        // The mode is written in octal with the file type bits: a regular file with mode 0600
        // shows as 100600, so replacing a file by another kind of entry shows even if the
        // permissions stay the same.
        state.append(QString::fromLatin1("%1 %2 %3:%4 %5").arg(name).arg(info.st_mode, 0, 8)
                     .arg(info.st_uid).arg(info.st_gid).arg(QString::fromLatin1(content)));
    }
    return state;
}

// The initial values stand for a path that cannot be examined: not a socket, an owner of -1 and
// mode 0. They match no owner or mode that the tests expect, so a missing socket fails the
// comparison.
struct SocketInfo
{
    bool isSocket = false;
    uid_t owner = uid_t(-1);
    mode_t mode = 0;
};

SocketInfo socketInfo(const QString &path)
{
    SocketInfo result;
    struct stat info = {};
    // Does not follow links, so a link to a socket is not reported as a socket.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return result;
    result.isSocket = S_ISSOCK(info.st_mode);
    result.owner = info.st_uid;
    // Keeps the permission, set-id and sticky bits and drops the file type, so a socket with
    // st_mode 0140600 gives 0600.
    result.mode = info.st_mode & 07777;
    return result;
}

// What a stranger gets from the socket once others may reach it.
QString strangersOutcome(const QString &socket)
{
    // Runs in a child because giving up root cannot be undone in the test process. The user nobody
    // must exist, which the callers check first. A child that fails turns into a text that no test
    // expects, so it cannot pass for a refusal.
    const TestSupport::ChildResult stranger = TestSupport::runChild(QLatin1String("authorizeAsUser"),
            QStringList() << QLatin1String("nobody") << socket << QLatin1String(serverKey));
    return stranger.exitCode == 0 ? QString::fromUtf8(stranger.standardOutput) : QLatin1String("child failed");
}

QString testUsersOutcome(const QString &socket)
{
    // Uses the plain authorize mode, since the child already runs as the test user when it starts.
    const TestSupport::ChildResult user = TestSupport::runChildAsTestUser(
            QLatin1String("authorize"), QStringList() << socket << QLatin1String(serverKey));
    return user.exitCode == 0 ? QString::fromUtf8(user.standardOutput) : QLatin1String("child failed");
}

// Both flags are atomic because the peer check and the server's deletion may run in different
// threads. The first stays false except in hostServerAcceptingLate, so in the other processes peer
// checks pass straight through.
std::atomic_bool s_holdPeerChecks { false };
std::atomic_bool s_serverDeletionDue { false };

// Holds the server's deletion for a while once it is due, in the thread it runs in.
class DeletionDelay : public QObject
{
public:
    // Installed on the application object, so it sees an event before the object it is meant for.
    // The deferred deletion of a RemoteServer passes here while the object is still whole, which
    // is why the cast works.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<RemoteServer *>(watched)) {
            // Set before the sleep: this releases the held peer check, and the 500 ms that follow
            // give the late connection time to send its key while the server object still exists.
            s_serverDeletionDue = true;
            QThread::msleep(500);
        }
        // Lets the event go on to its target, so the deletion is delayed and not cancelled.
        return false;
    }
};

} // namespace

// The server asks who its peer is while it accepts a connection; a child can hold that
// question until the server is to be deleted.
extern "C" int getsockopt(int fd, int level, int name, void *__restrict value,
                          socklen_t *__restrict size) noexcept
{
    // This definition in the program takes the place of the C library's function of the same name.
    // Other options, and all calls while the flag is off, go directly to the kernel.
    if (s_holdPeerChecks && level == SOL_SOCKET && name == SO_PEERCRED) {
        // The wait ends after 5 seconds even if no deletion comes, so a server that does not stop
        // cannot hang here for good; the test then fails on its own time limit.
        const QDeadlineTimer deadline(5000);
        while (!s_serverDeletionDue && !deadline.hasExpired())
            QThread::msleep(5);
    }
    // Goes to the kernel by number, since calling getsockopt by name would end up in this function
    // again. A failure still gives -1 and sets errno, as callers expect.
    return int(::syscall(SYS_getsockopt, fd, level, name, value, size));
}

// A production server whose watchdog fires while it accepts a connection: the connection is
// let in only once the watchdog has closed the others, and the server's deletion waits until
// that connection could have proved the key. arguments: the --startserver value, watchdog
PAKWRIGHT_CHILD_MODE(hostServerAcceptingLate)
{
    // The interval, the filter and the flag must be in place before hostServer runs, because that
    // call starts the server and comes back only with the exit code.
    RemoteServerPrivate::setWatchdogInterval(arguments.value(1).toInt());
    DeletionDelay delay;
    QCoreApplication::instance()->installEventFilter(&delay);
    // From here on, the first peer check in this process waits until the filter has seen the
    // server's deletion.
    s_holdPeerChecks = true;
    return RemoteFixtures::hostServer(arguments.value(0));
}

// arguments: socket, key
PAKWRIGHT_CHILD_MODE(authorize)
{
    // The exit code is 0 even for a refusal: it tells only that the attempt was made, and the text
    // tells how it went. The text is flushed without a line break, so the parent can compare it as
    // it is.
    std::cout << qPrintable(authorizeOutcome(arguments.value(0), arguments.value(1))) << std::flush;
    return 0;
}

// arguments: user name, socket, key; drops root before it connects
PAKWRIGHT_CHILD_MODE(authorizeAsUser)
{
    // The order matters: the extra groups and the group id must go while the process is still
    // root, because after setuid it may no longer change them. If a step fails, the child ends
    // with 2 before it connects, so root's own access is not mistaken for the user's.
    const passwd *user = ::getpwnam(qPrintable(arguments.value(0)));
    if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
        return 2;
    std::cout << qPrintable(authorizeOutcome(arguments.value(1), arguments.value(2))) << std::flush;
    return 0;
}

// QtTest runs the private slots in the order they are declared, and runs a slot once for each row
// of the slot with the same name plus _data. The last test depends on that order.
class tst_RemoteServer : public QObject
{
    Q_OBJECT

private:
    // A production server that nobody connects to, started first: the real watchdog is what
    // the last test checks, and the others run meanwhile.
    QTemporaryDir m_idleFolder;
    // Started just before the idle server, so the time read in the last test includes the start of
    // the process and cannot come out shorter than the server's life.
    QElapsedTimer m_sinceIdleStart;
    // Declared after its folder, so it is destroyed first and the folder with the socket goes only
    // afterwards.
    std::unique_ptr<ServerProcess> m_idleServer;

    // Folders for the socket hand-over, below one the test user can enter.
    struct HandOverFolders
    {
        // The members are initialized from top to bottom and the later paths build on base, so it
        // has to stay first.
        QString base = TestSupport::makeSharedFolder(QLatin1String("hand-over"));
        QString user = makeFolder(base + QLatin1String("/user"), true, 0700);
        QString root = makeFolder(base + QLatin1String("/root"), false, 0755);
        // Anyone may create entries in a 01777 folder, but only an entry's owner, the folder's
        // owner or root may remove or rename them, as in the system's temporary folder.
        QString sticky = makeFolder(base + QLatin1String("/sticky"), false, 01777);
        QString rootFile = root + QLatin1String("/secret");

        // More than a check: it also creates root's file with mode 0600. Tests must call it before
        // they link to that file or record the folder's state.
        bool isValid()
        {
            return !user.isEmpty() && !root.isEmpty() && !sticky.isEmpty()
                    && TestSupport::writeFile(rootFile, "root's own bytes")
                    && QFile::setPermissions(rootFile, QFile::ReadOwner | QFile::WriteOwner);
        }
    };

    // A debug server with serverKey on a socket in a fresh folder.
    struct DebugServer
    {
        // The order of the three members matters. The socket path needs the folder and the process
        // needs the path, and on destruction the process goes before the folder it uses.
        QTemporaryDir folder;
        QString socket = folder.filePath(QLatin1String("srv"));
        ServerProcess process { QString::fromLatin1("DEBUG,%1,%2").arg(socket, QLatin1String(serverKey)) };
    };

    // The test program as a server with serverKey and shortened limits.
    struct HostedServer
    {
        // The initializer of process reads socket, which works because folder and socket are
        // declared before process and are initialized first, whatever this list mentions.
        HostedServer(const char *mode, const ServerLimits &limits)
            : process(QString::fromLatin1("%1,%2,%3").arg(QLatin1String(mode), socket, QLatin1String(serverKey)),
                      limits)
        {
        }

        QTemporaryDir folder;
        QString socket = folder.filePath(QLatin1String("srv"));
        ServerProcess process;
    };

    // Ends a server in the regular way over a new authorized connection, which also shows that it
    // still accepts clients after what the test did to it. The reply has to arrive before the
    // connection closes, and the process must then exit with 0. A failed check returns only from
    // this function: QtTest records the failure, but the calling test goes on.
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
    void initTestCase()
    {
        // The clock starts first, so a slow process start can only lengthen the measured time.
        m_sinceIdleStart.start();
        m_idleServer.reset(new ServerProcess(QLatin1String("PRODUCTION,")
                                             + m_idleFolder.filePath(QLatin1String("idle")) + QLatin1String(",k")));
    }

    // The mode is read without regard to case, so "production" alone is refused for its missing
    // parts and not for its spelling. Two commas with nothing between them do not count as a
    // socket name and a key.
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
        // With the temporary folder pointing to an empty one, a server that listened on a relative
        // name such as "sock" would leave it there, and the listing at the end would show it.
        ServerProcess server(value, environmentWith(QLatin1String("TMPDIR"), tmp.path()));
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        QVERIFY(server.standardOutput().startsWith("Usage: "));
        QVERIFY(server.standardOutput().contains("  --startserver <mode,socketname,key>  Starts the application"));
        // Compared as a whole, so further output on the error channel fails the test too. The
        // usage text goes to standard output.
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
        QTest::addColumn<int>("mode");
        // With the mode alone, both the socket name and the key take their defaults.
        QTest::newRow("debug alone") << "debug" << QString()
                                     << "pakwright_srv" << "PlainPipeAccessPhrase77" << 0777;
        // The empty part is dropped and does not stand for a default name. "debug,,keytext" is
        // read as the parts "debug" and "keytext", so "keytext" names the socket and the key falls
        // back to its default.
        QTest::newRow("debug with empty socket part") << "debug,,keytext" << QString()
                                                      << "keytext" << "PlainPipeAccessPhrase77" << 0777;
        QTest::newRow("debug with socket and key") << "Debug,mysock,mykey" << QString()
                                                   << "mysock" << "mykey" << 0777;
        // The variable in the environment replaces the built-in key, and the socket name stays the
        // default one.
        QTest::newRow("configured default key") << "DEBUG" << "Configured-Key"
                                                << "pakwright_srv" << "Configured-Key" << 0777;
        // Started by hand in root's temporary folder: root alone.
        QTest::newRow("production") << "pRoDuCtIoN,prodsock,prodkey" << QString()
                                    << "prodsock" << "prodkey" << 0600;
    }

    void acceptsServerValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, defaultKey);
        QFETCH(QString, socket);
        QFETCH(QString, key);
        QFETCH(int, mode);

        QTemporaryDir tmp;
        QProcessEnvironment environment = environmentWith(QLatin1String("TMPDIR"), tmp.path());
        // The variable is set only for rows that give a key, because an empty value need not mean
        // the same as an absent variable.
        if (!defaultKey.isEmpty())
            environment.insert(QLatin1String("PAKWRIGHT_DEFAULT_AUTHORIZATION_KEY"), defaultKey);
        ServerProcess server(value, environment);
        // The rows give bare names, which the server places in the temporary folder set through
        // TMPDIR.
        const QString path = tmp.filePath(socket);
        QVERIFY(server.waitForSocket(path));
        QCOMPARE(socketInfo(path).mode, mode_t(mode));
        // The socket must be the sole entry, hidden ones included, so no helper file may stay
        // beside it while the server runs.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList() << socket);

        // The wrong key comes first, on a connection of its own: the right key plus one character
        // must be refused, and the server must still take the next client.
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
        // The output is complete once the process has ended, so the search for the key and the
        // check that the socket file is gone both come after the wait.
        QVERIFY(!server.standardError().contains(key.toLatin1()));
        QVERIFY(!QFileInfo::exists(path));
    }

    // Both modes have to end by themselves; the text on the error channel is checked for DEBUG
    // alone.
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
        // The folder "missing" does not exist in the fresh directory, so the socket cannot be
        // created.
        ServerProcess server(mode + QLatin1String(",") + tmp.filePath(QLatin1String("missing/srv"))
                             + QLatin1String(",") + QLatin1String(serverKey));
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        // Well below the 30 seconds after which an idle production server ends, so a server that
        // failed to listen and then just waited for its watchdog would not pass.
        QVERIFY(timer.elapsed() < 5000);
        if (mode == QLatin1String("DEBUG"))
            QVERIFY(server.standardError().contains("Cannot listen on socket"));
        QVERIFY(!server.standardError().contains(serverKey));
    }

    void closesConnectionWithoutReply_data()
    {
        // The logged column is empty where the test does not look for a message. The rows cover
        // commands sent before the key was proved, a request to destroy the connection's own
        // object, and packets with a length that is not accepted.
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
        // In the three length rows the announced bytes do not follow, so the server has to decide
        // by the length field alone. If it waited for the rest, the connection would stay open and
        // the test would run out of time.
        QTest::newRow("negative length") << true << lengthField(-1) + "Reply" << QByteArray();
        // This is 67108865, one byte more than 64 MiB.
        QTest::newRow("length above 64 MiB")
                << true << lengthField(64 * 1024 * 1024 + 1) + "Reply" << QByteArray();
        // The same 1048576 bytes are accepted once the key is proved, as
        // unknownCommandKeepsAuthorizedConnection shows. So the limit before that is lower.
        QTest::newRow("1 MiB length before Authorize")
                << false << lengthField(1024 * 1024) + "Authorize" << QByteArray();
    }

    void closesConnectionWithoutReply()
    {
        QFETCH(bool, authorizeFirst);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, logged);

        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        // Either path leaves an open connection; they differ in whether the key has been proved on
        // it.
        QVERIFY(authorizeFirst ? connectAuthorized(&client, server.socket) : client.connectTo(server.socket));
        QElapsedTimer elapsed;
        elapsed.start();
        // Sent as raw bytes, since the malformed rows bring their own length field.
        client.sendRaw(request);
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Closed);
        // Closed and nothing unread: not even part of a reply was sent.
        QCOMPARE(client.unreadBytes(), qint64(0));
        // At once, not when the time for proving the key has run out.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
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

    // Unlike a malformed request, a wrong key gets a proper reply, and the connection is closed
    // after it. That holds on a connection that is already authorized, too.
    void refusesWrongKey()
    {
        QFETCH(bool, authorizedBefore);
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        QVERIFY(authorizedBefore ? connectAuthorized(&client, server.socket) : client.connectTo(server.socket));
        // Starts as true, so the check below passes only if the reply itself set it to false.
        bool granted = true;
        // The first 15 of the 16 characters: a key that is merely a prefix of the right one must
        // not be enough.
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
        // Three packets in a row: an unknown command, an empty command and one with 1 MiB of data.
        // All of them must leave the connection usable.
        client.send("Frobnicate", payload(QStringLiteral("x")));
        client.send(QByteArray());
        // Large packets are for connections that proved the key.
        client.send("Large", QByteArray(1024 * 1024, 'x'));
        QTRY_VERIFY(server.process.standardError().contains("Unknown command: \"Frobnicate\"\n"));
        QTRY_VERIFY(server.process.standardError().contains("Unknown command: \"Large\"\n"));

        bool granted = false;
        // A second Authorize with the right key is answered as usual. The reply shows that the
        // connection outlived the packets before it.
        QCOMPARE(client.authorize(QLatin1String(serverKey), &granted), PacketClient::Packet);
        QVERIFY(granted);
        client.close();
        shutDown(server.socket, &server.process);
        // Counted after the server has ended, when its output is complete. The two are Frobnicate
        // and Large, so the empty command is dropped without a message.
        QCOMPARE(server.process.standardError().count("Unknown command:"), 2);
    }

    // Rows without a reply or a message expect the command to be dropped in silence. The families
    // differ: a process command with a value answers with a default, a settings query does not
    // answer, and a file engine command may do either.
    void familyCommandsWithoutTheirObject_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("createSettings");
        // Empty: no reply.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("process value") << QByteArray("QProcess::exitCode") << QByteArray() << false
                                       << payload(qint32(0)) << QByteArray();
        QTest::newRow("process read") << QByteArray("QProcess::readAllStandardOutput") << QByteArray() << false
                                      << payload(QByteArray()) << QByteArray();
        QTest::newRow("process wait") << QByteArray("QProcess::waitForFinished") << payload(qint32(-1)) << false
                                      << payload(false) << QByteArray();
        QTest::newRow("process write") << QByteArray("QProcess::write") << payload(QByteArray("x")) << false
                                       << payload(qint64(0)) << QByteArray();
        QTest::newRow("process kill") << QByteArray("QProcess::kill") << QByteArray() << false
                                      << QByteArray() << QByteArray();
        QTest::newRow("process signals") << QByteArray("GetQProcessSignals") << QByteArray() << false
                                         << QByteArray() << QByteArray();
        QTest::newRow("unknown process command") << QByteArray("QProcess::frobnicate") << QByteArray() << false
                                                 << QByteArray()
                                                 << QByteArray("Unknown QProcess command: \"QProcess::frobnicate\"\n");
        QTest::newRow("settings value") << QByteArray("QSettings::value") << payload(QStringLiteral("key"), QVariant())
                                        << false << QByteArray() << QByteArray();
        // This row creates the settings object first, while the unknown process and file engine
        // commands are expected to be reported without one.
        QTest::newRow("unknown settings command") << QByteArray("QSettings::frobnicate") << QByteArray() << true
                                                  << QByteArray()
                                                  << QByteArray("Unknown QSettings command: \"QSettings::frobnicate\"\n");
        QTest::newRow("file engine value") << QByteArray("QAbstractFileEngine::size") << QByteArray() << false
                                           << payload(qint64(0)) << QByteArray();
        // The reply has two values, the number of bytes read and the bytes themselves, so the
        // default is 0 followed by an empty array.
        QTest::newRow("file engine read") << QByteArray("QAbstractFileEngine::read") << payload(qint64(10)) << false
                                          << payload(qint64(0), QByteArray()) << QByteArray();
        QTest::newRow("file engine mkdir") << QByteArray("QAbstractFileEngine::mkdir")
                                           << payload(QStringLiteral("made"), true) << false
                                           << payload(false) << QByteArray();
        QTest::newRow("file engine name") << QByteArray("QAbstractFileEngine::setFileName")
                                          << payload(QStringLiteral("name")) << false << QByteArray() << QByteArray();
        QTest::newRow("file engine extension") << QByteArray("QAbstractFileEngine::supportsExtension")
                                               << payload(qint32(0)) << false << QByteArray() << QByteArray();
        QTest::newRow("unknown file engine command") << QByteArray("QAbstractFileEngine::frobnicate") << QByteArray()
                                                     << false << QByteArray()
                                                     << QByteArray("Unknown QAbstractFileEngine command: "
                                                                   "\"QAbstractFileEngine::frobnicate\"\n");
    }

    // A command for an object the client never created touches nothing; a process command
    // with a value gets the value type's default.
    void familyCommandsWithoutTheirObject()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(bool, createSettings);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, logged);
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient client;
        QVERIFY(connectAuthorized(&client, server.socket));
        // The settings file lies in the server's own temporary folder, so it disappears with it.
        if (createSettings) {
            client.send(Protocol::Create, payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                                                  QVariant(0), QVariant(1), QVariant(server.folder.filePath("s.ini"))));
        }
        client.send(command, data);
        // Needs no object; its answer shows that the command before it got none.
        client.send("QProcess::startDetached", payload(server.folder.filePath("missing"), QStringList(), QString()));

        QByteArray replyCommand;
        QByteArray replyData;
        // Replies come back in the order of the commands. If the tested command answered although
        // the row expects silence, the receive after this block would get that answer and its
        // comparison would fail.
        if (!reply.isEmpty()) {
            QCOMPARE(client.receive(&replyCommand, &replyData), PacketClient::Packet);
            QCOMPARE(replyCommand, QByteArray("Reply"));
            QCOMPARE(replyData, reply);
        }
        QCOMPARE(client.receive(&replyCommand, &replyData), PacketClient::Packet);
        // The program "missing" does not exist in the fresh folder, so the start fails and gives
        // false with a process id of -1.
        QCOMPARE(replyData, payload(false, qint64(-1)));
        if (!logged.isEmpty())
            QTRY_VERIFY(server.process.standardError().contains(logged));
        // A command without its object is no reason to close the connection.
        QVERIFY(client.isConnected());
        client.close();
        shutDown(server.socket, &server.process);
    }

    // Replaced by a second Create, or left when the connection ends without Destroy: each
    // settings object is deleted, which writes it out.
    void settingsObjectsAreWrittenWhenReleased()
    {
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        const QString first = server.folder.filePath("first.ini");
        const QString second = server.folder.filePath("second.ini");
        PacketClient client;
        QVERIFY(connectAuthorized(&client, server.socket));
        // The second round's Create replaces the object of the first round. Each object stores its
        // own file's path as the value, so a value written to the wrong file would be noticed.
        for (const QString &file : { first, second }) {
            client.send(Protocol::Create, payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                                                  QVariant(0), QVariant(1), QVariant(file)));
            client.send("QSettings::setValue", payload(QStringLiteral("key"), QVariant(file)));
        }
        // The first file must appear while the connection is still open, as its object was
        // replaced. The second must not exist yet, because its object is still in use until the
        // connection closes.
        QTRY_VERIFY(QFileInfo::exists(first));
        QVERIFY(!QFileInfo::exists(second));
        client.close();
        QTRY_VERIFY(QFileInfo::exists(second));
        for (const QString &file : { first, second }) {
            // Reading the file afresh shows that the value reached the disk and not just that a
            // file was made.
            QCOMPARE(QSettings(file, QSettings::IniFormat).value("key").toString(), file);
        }
        shutDown(server.socket, &server.process);
    }

    // An accepted Shutdown closes the connection that asked for it and stops the server only when
    // the other authorized ones are gone.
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
        // The reply must come within 2 seconds, so it does not wait for the other connection to
        // close.
        QCOMPARE(client.receive(&command, &data, 2000), PacketClient::Packet);
        QCOMPARE(data, payload(true));
        QVERIFY(client.waitForClosed());

        // Still serving the open connection.
        QVERIFY(!server.process.waitForFinished(1500));
        bool granted = false;
        QCOMPARE(other.authorize(QLatin1String(serverKey), &granted), PacketClient::Packet);
        QVERIFY(granted);

        // Closing the last authorized connection is what lets the server end, without a second
        // Shutdown.
        other.close();
        QVERIFY(server.process.waitForFinished(10000));
        QCOMPARE(server.process.exitCode(), 0);
    }

    // The counterpart of the previous test: a connection that has not proved the key must not
    // delay the end of the server.
    void shutdownClosesUnauthorizedConnectionsAtOnce()
    {
        DebugServer server;
        QVERIFY(server.process.waitForSocket(server.socket));
        PacketClient idle;
        QVERIFY(idle.connectTo(server.socket));
        PacketClient client;
        QVERIFY(connectAuthorized(&client, server.socket));
        client.send(QByteArray(Protocol::Shutdown));
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        QElapsedTimer elapsed;
        elapsed.start();
        // The second allowed here covers the closing of the idle connection and the exit of the
        // process.
        QVERIFY(server.process.waitForFinished(1000));
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(idle.waitForClosed(1000));
    }

    void closesConnectionThatDoesNotAuthorizeInTime()
    {
        ServerLimits limits;
        // Shortened to 600 ms so that the limit can run out within the test.
        limits.authorizationLimitMs = 600;
        HostedServer server("DEBUG", limits);
        const QString socket = server.socket;
        QVERIFY(server.process.waitForSocket(socket));

        PacketClient idle;
        QVERIFY(idle.connectTo(socket));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(idle.waitForClosed(5000));
        // The clock starts after the connection is made, so it may read a little under the limit,
        // and a coarse timer can fire up to 5 % early, at 570 ms. The lower bound of 500 leaves
        // room for both, the upper one for a busy machine.
        QVERIFY2(elapsed.elapsed() >= 500 && elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(idle.unreadBytes(), qint64(0));

        // Proving the key in time keeps the connection past the limit.
        PacketClient client;
        QVERIFY(connectAuthorized(&client, socket));
        // Here the wait has to run out as well: 1200 ms is twice the limit, and the authorized
        // connection must still be open.
        QVERIFY(!client.waitForClosed(1200));
        client.close();
        shutDown(socket, &server.process);
    }

    void servesAtMost32UnauthorizedConnections()
    {
        ServerLimits limits;
        // Long enough that none of the connections reaches its time limit while they are counted,
        // and short enough that the test can then wait for all to be closed.
        limits.authorizationLimitMs = 2500;
        HostedServer server("DEBUG", limits);
        const QString socket = server.socket;
        QVERIFY(server.process.waitForSocket(socket));

        std::vector<std::unique_ptr<PacketClient>> idle;
        // Connecting succeeds for the surplus clients too, because the system completes a
        // connection before the server has accepted it. They learn that they are not wanted when
        // the server closes them.
        for (int i = 0; i < 40; ++i) {
            idle.emplace_back(new PacketClient);
            QVERIFY(idle.back()->connectTo(socket));
        }
        // Gives the server half a second to close the surplus, well before the limit of 2.5
        // seconds would close the rest.
        QTest::qWait(500);
        int open = 0;
        for (const auto &client : idle)
            open += client->waitForClosed(1) ? 0 : 1;
        // At least 8 of the 40 must be closed by now. The check for more than 0 rules out a server
        // that closes everyone.
        QVERIFY2(open <= 32 && open > 0, qPrintable(QString::number(open)));

        // The remaining ones go when their time limit runs out. The granted key afterwards shows
        // that closed connections free their places.
        for (const auto &client : idle)
            QVERIFY(client->waitForClosed(10000));
        QCOMPARE(authorizeOutcome(socket, QLatin1String(serverKey)), QLatin1String("granted"));
        shutDown(socket, &server.process);
    }

    void watchdogEndsServerWithIdleAuthorizedConnection()
    {
        ServerLimits limits;
        // The client proves its key and then sends nothing more. An open connection alone must not
        // hold off the watchdog.
        limits.watchdogMs = 800;
        HostedServer server("PRODUCTION", limits);
        const QString socket = server.socket;
        QVERIFY(server.process.waitForSocket(socket));
        PacketClient client;
        QVERIFY(connectAuthorized(&client, socket));
        QElapsedTimer elapsed;
        elapsed.start();

        QVERIFY(server.process.waitForFinished(5000));
        // The watchdog's 800 ms plus one second for closing the connection and leaving the
        // process.
        QVERIFY2(elapsed.elapsed() < 800 + 1000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(server.process.exitCode(), 0);
        // The server ends in the regular way: exit code 0, the client's connection closed and the
        // socket file removed.
        QVERIFY(client.waitForClosed(1000));
        QVERIFY(!QFileInfo::exists(socket));
    }

    // A connection accepted while the watchdog fires must not keep the server running.
    void watchdogEndsServerWithConnectionAcceptedAsItFires()
    {
        QTemporaryDir folder;
        const QString socket = folder.filePath(QLatin1String("srv"));
        QProcess server;
        server.setProcessEnvironment(serverEnvironment());
        // A plain QProcess is used because the child mode takes its own arguments: the start value
        // and a watchdog interval of 300 ms.
        TestSupport::startChild(&server, QLatin1String("hostServerAcceptingLate"),
                                { QLatin1String("PRODUCTION,") + socket + QLatin1Char(',') + QLatin1String(serverKey),
                                  QLatin1String("300") });
        QVERIFY(server.waitForStarted(10000));
        // A failed QVERIFY leaves the function at once, so the guard makes sure that the child
        // does not outlive the test. It is declared after the process and so runs before the
        // process object is destroyed.
        const auto stopServer = qScopeGuard([&server]() {
            server.kill();
            server.waitForFinished(10000);
        });
        // Looks at the file alone, so this wait makes no connection that the held peer check would
        // catch first.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);

        PacketClient client;
        QVERIFY(client.connectTo(socket));
        bool granted = false;
        // The server holds this connection in its peer check until the watchdog has fired and the
        // deletion is due. The key reaches it during the 500 ms by which the deletion is delayed,
        // and the client must see a close and not a reply.
        const PacketClient::Outcome outcome = client.authorize(QLatin1String(serverKey), &granted);
        // The result of the authorization goes into the message, so that a failure tells whether
        // the late connection was let in.
        QVERIFY2(server.waitForFinished(3000), granted ? "the late connection was served" : "not served");
        QCOMPARE(server.exitCode(), 0);
        QCOMPARE(int(outcome), int(PacketClient::Closed));
        QVERIFY(!QFileInfo::exists(socket));
    }

    // Two servers with the same watchdog of 1500 ms run side by side. One gets no connection, the
    // other a short one half-way, and their ending times are compared with the clock.
    void productionServerEndsAfterLastConnection()
    {
        QTemporaryDir tmp;
        const QString idleSocket = tmp.filePath(QLatin1String("idle"));
        const QString probedSocket = tmp.filePath(QLatin1String("probed"));
        ServerLimits limits;
        limits.watchdogMs = 1500;
        QElapsedTimer timer;
        timer.start();
        ServerProcess idle(QLatin1String("PRODUCTION,") + idleSocket + QLatin1String(",k"), limits);
        ServerProcess probed(QLatin1String("PRODUCTION,") + probedSocket + QLatin1String(",k"), limits);
        QVERIFY(probed.waitForSocket(probedSocket));

        // A connection half-way restarts the watchdog.
        QTest::qWait(750);
        qint64 probedAt = 0;
        {
            PacketClient probe;
            QVERIFY(probe.connectTo(probedSocket));
            // Taken before the probe closes, so the time from here to the end includes the whole
            // new countdown.
            probedAt = timer.elapsed();
            probe.close();
        }

        QVERIFY(idle.waitForFinished(5000));
        const qint64 idleEnded = timer.elapsed();
        QCOMPARE(idle.exitCode(), 0);
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(idleEnded >= 1400 && idleEnded < 4000, qPrintable(QString::number(idleEnded)));

        QVERIFY(probed.waitForFinished(5000));
        const qint64 probedEnded = timer.elapsed();
        QCOMPARE(probed.exitCode(), 0);
        // Without a restart, the probed server would end roughly 750 ms after the probe, since
        // half of the 1500 ms had passed by then. At least 1400 ms shows that the countdown began
        // anew.
        QVERIFY2(probedEnded >= probedAt + 1400, qPrintable(QString::number(probedEnded - probedAt)));
        // Ending by the watchdog is the regular course and leaves no message.
        QCOMPARE(idle.standardError() + probed.standardError(), QByteArray());
    }

    void refusesUnsafeSocketPath_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("root's 0600 file in the user's folder") << "root file";
        QTest::newRow("link to a root file") << "link to root file";
        QTest::newRow("stale socket") << "stale socket";
        QTest::newRow("root's 0755 folder") << "root folder";
        QTest::newRow("below a link to a root folder") << "below link";
    }

    // Started through sudo, the server must not hand the user anything the user could not
    // have made: no file replaced, no link followed, nothing left in a foreign folder.
    void refusesUnsafeSocketPath()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QFETCH(QString, setup);
        HandOverFolders folders;
        QVERIFY(folders.isValid());
        // The rows that put something in the way do so at this path. The last two move the socket
        // to a place where root may write and the test user may not.
        QString socket = folders.user + QLatin1String("/srv");
        if (setup == QLatin1String("root file")) {
            QVERIFY(TestSupport::writeFile(socket, "also root's"));
            QVERIFY(QFile::setPermissions(socket, QFile::ReadOwner | QFile::WriteOwner));
        } else if (setup == QLatin1String("link to root file")) {
            QVERIFY(QFile::link(folders.rootFile, socket));
        } else if (setup == QLatin1String("stale socket")) {
            // Made by the test process as root, so the stale socket belongs to root although it
            // lies in the user's folder. It must not be cleared away.
            QVERIFY(makeStaleSocket(socket));
        } else if (setup == QLatin1String("root folder")) {
            socket = folders.root + QLatin1String("/srv");
        } else {
            // The path starts in the user's own folder but leads through a link into root's.
            QVERIFY(QFile::link(folders.root, folders.user + QLatin1String("/link")));
            socket = folders.user + QLatin1String("/link/srv");
        }
        // Recorded after the setup and before the server starts, so that a difference later on can
        // only come from the server's run.
        const QStringList userBefore = folderState(folders.user);
        const QStringList rootBefore = folderState(folders.root);

        QElapsedTimer elapsed;
        elapsed.start();
        ServerProcess server(QString::fromLatin1("DEBUG,%1,%2").arg(socket, QLatin1String(serverKey)),
                             serverEnvironment(QString::number(TestSupport::testUserId())));
        QVERIFY(server.waitForFinished(5000));
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(server.exitCode(), 1);
        // The message must name the path that was asked for, also when a part of it is a link.
        QVERIFY2(server.standardError().contains("Cannot listen on socket \"" + QFile::encodeName(socket) + "\": "),
                 server.standardError().constData());
        // Not a byte, mode or owner may have changed in either folder, and the refused server must
        // not leave a socket behind.
        QCOMPARE(folderState(folders.user), userBefore);
        QCOMPARE(folderState(folders.root), rootBefore);
    }

    void handsSocketToSudoUser_data()
    {
        QTest::addColumn<QString>("folderKind");
        QTest::newRow("user's 0700 folder") << "user";
        QTest::newRow("root's 1777 folder") << "sticky";
    }

    void handsSocketToSudoUser()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        // The stranger's child switches to this account, so without it the last part of the test
        // could not run.
        if (!::getpwnam("nobody"))
            QSKIP("The user nobody does not exist.");
        QFETCH(QString, folderKind);
        HandOverFolders folders;
        QVERIFY(folders.isValid());
        const QString folder = folderKind == QLatin1String("user") ? folders.user : folders.sticky;
        const QString socket = folder + QLatin1String("/srv");
        ServerProcess server(QString::fromLatin1("DEBUG,%1,%2").arg(socket, QLatin1String(serverKey)),
                             serverEnvironment(QString::number(TestSupport::testUserId())));
        QVERIFY(server.waitForSocket(socket));

        const SocketInfo info = socketInfo(socket);
        QVERIFY(info.isSocket);
        // The server runs as root but gives the socket to the test user, with mode 0600 in place
        // of the 0777 that a debug server uses without a sudo user.
        QCOMPARE(info.owner, TestSupport::testUserId());
        QCOMPARE(info.mode, mode_t(0600));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList() << QLatin1String("srv"));
        // Root and the test user both get in with the key. Together with the stranger below, this
        // covers who is served.
        QCOMPARE(authorizeOutcome(socket, QLatin1String(serverKey)), QLatin1String("granted"));
        QCOMPARE(testUsersOutcome(socket), QLatin1String("granted"));

        // Even when others can reach the socket, the server serves none of them.
        if (folder == folders.user)
            QVERIFY(QFile::setPermissions(folder, ownerOnly | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(socket, readWriteForAll));
        // The stranger can connect and has the right key, yet the connection is closed without an
        // answer. So the server decides by who the peer is, before the key counts.
        QCOMPARE(strangersOutcome(socket), QLatin1String("closed without reply"));

        shutDown(socket, &server);
        QVERIFY(!(server.standardOutput() + server.standardError()).contains(serverKey));
        // After the shutdown the folder must be empty again, hidden entries included.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void handStartedProductionServerServesFolderOwner_data()
    {
        // Who is served depends on the folder: the test user gets the socket when the path leads
        // directly into that user's 0700 folder. With mode 0755, or through a link, it stays with
        // root.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<bool>("userOwnsSocket");
        QTest::addColumn<QString>("userOutcome");
        QTest::newRow("user's 0700 folder") << 0700 << false << true << "granted";
        QTest::newRow("user's 0755 folder: root alone") << 0755 << false << false << "closed without reply";
        QTest::newRow("link to the user's 0700 folder: root alone") << 0700 << true << false << "closed without reply";
    }

    void handStartedProductionServerServesFolderOwner()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        if (!::getpwnam("nobody"))
            QSKIP("The user nobody does not exist.");
        QFETCH(int, folderMode);
        QFETCH(bool, throughLink);
        QFETCH(bool, userOwnsSocket);
        QFETCH(QString, userOutcome);
        HandOverFolders folders;
        QVERIFY(folders.isValid());
        // Set before the server starts, because the folder's mode then decides who owns the
        // socket.
        QVERIFY(::chmod(QFile::encodeName(folders.user).constData(), mode_t(folderMode)) == 0);
        QString folder = folders.user;
        if (throughLink) {
            // The link lies beside the user's folder and not in it, and the server is given the
            // path through the link.
            folder = folders.base + QLatin1String("/link");
            QVERIFY(QFile::link(folders.user, folder));
        }
        const QString socket = folder + QLatin1String("/srv");
        // No sudo user is passed here, so the server has to work out the socket's owner from the
        // folder.
        ServerProcess server(QString::fromLatin1("PRODUCTION,%1,%2").arg(socket, QLatin1String(serverKey)));
        QVERIFY(server.waitForSocket(socket));

        const SocketInfo info = socketInfo(socket);
        // The mode is 0600 in every row; the owner alone makes the difference.
        QCOMPARE(info.owner, userOwnsSocket ? TestSupport::testUserId() : uid_t(0));
        QCOMPARE(info.mode, mode_t(0600));
        QCOMPARE(authorizeOutcome(socket, QLatin1String(serverKey)), QLatin1String("granted"));

        // Opened up only after the server is listening and its choice of owner has been checked.
        // The 0755 folder can be entered by others already.
        if (folderMode == 0700)
            QVERIFY(QFile::setPermissions(folders.user, ownerOnly | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(socket, readWriteForAll));
        // With the socket open to all, file permissions no longer decide. The test user's outcome
        // must still follow the row, and the stranger must be turned away in each of them.
        QCOMPARE(testUsersOutcome(socket), userOutcome);
        QCOMPARE(strangersOutcome(socket), QLatin1String("closed without reply"));
        shutDown(socket, &server);
    }

    // Declared last, so that the other tests run while the idle server waits.
    void productionServerEndsThirtySecondsAfterStart()
    {
        // The server normally has been running since initTestCase, so this waits for the rest of
        // its 30 seconds. The time is read when the wait returns, so the tests before this one
        // must leave it below the upper bound of 40 seconds.
        QVERIFY(m_idleServer->waitForFinished(45000));
        const qint64 ended = m_sinceIdleStart.elapsed();
        QCOMPARE(m_idleServer->exitCode(), 0);
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(ended >= 28500 && ended < 40000, qPrintable(QString::number(ended)));
        QCOMPARE(m_idleServer->standardError(), QByteArray());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_RemoteServer)

#include "tst_remoteserver.moc"

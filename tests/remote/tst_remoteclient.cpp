/*
 * Drives the remote client through its life cycle against a recording server, a separate server
 * process and servers that the client starts itself. RemoteClient is one instance per process, so
 * the slots share it: a slot calls init(), mostly setActive(true), then works through a
 * TestObject, and cleanup() shuts the client down again. A server that a production client starts
 * is this same executable run with --startserver. Scenarios that need another user, a widget run
 * or threads that might block run as child modes, which report by printing lines. The parent slots
 * compare that output literally, so the printed texts and the expected strings have to change
 * together.
 */
#include "errors.h"
#include "messageboxhandler.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remoteclient_p.h"
#include "remoteobject.h"
#include "remoteserver_p.h"

#include "authorizationfixtures.h"
#include "remoteclientfixtures.h"
#include "remotefixtures.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <iostream>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Pakwright;
using AuthorizationFixtures::DialogAnswerer;
using AuthorizationFixtures::SudoersRule;
using RemoteClientFixtures::RecordingServer;
using RemoteClientFixtures::serverProcesses;
using RemoteFixtures::ServerProcess;
using RemoteFixtures::lengthField;
using RemoteFixtures::payload;

namespace {

// Shortened intervals: the hosted server's watchdog and the clients' probes.
const int hostedWatchdogMs = 1500;
// Has to stay well under the watchdog interval: 1500 / 200 gives about seven probes per watchdog
// period, so one late probe does not cost the server its life.
const int probeIntervalMs = 200;

// A command the debug server does not know. A call that expects a value from it stays waiting,
// unless a RecordingServer has been given a raw answer for it.
const char noReplyCommand[] = "Pakwright::NoReply";

// Fixes the type name to "QSettings", which the recorded requests show again as the first item of
// Create and the whole data of Destroy.
class TestObject : public RemoteObject
{
public:
    TestObject()
        : RemoteObject(QLatin1String("QSettings"))
    {
    }
};

// Gives a different key at each call. The text is hex digits and hyphens without a comma, so it
// can stand as the last field of a start value such as "DEBUG,socket,key".
QString freshKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// std::endl flushes each line, so what a child has printed reaches the parent even if the child
// hangs or is killed later.
void printLine(const QString &line)
{
    std::cout << qPrintable(line) << std::endl;
}

// The first (real) user id of a process, from its status file.
QString processUid(qint64 pid)
{
    QFile status(QString::fromLatin1("/proc/%1/status").arg(pid));
    // The process may have ended between listing it and reading it; "<gone>" keeps that apart from
    // a status file without a Uid line.
    if (!status.open(QIODevice::ReadOnly))
        return QLatin1String("<gone>");
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "Uid:\t1000\t1000\t1000\t1000", mid(4) drops the label, simplified() trims and turns
        // the tabs into single spaces, and the first part is "1000".
        if (line.startsWith("Uid:"))
            return QString::fromLatin1(line.mid(4).simplified().split(' ').value(0));
    }
    return QLatin1String("<none>");
}

// Looks at least once, even with a timeout of 0, and returns as soon as the list is empty. The
// event loop runs between looks, so timers of this thread go on.
bool waitUntilNoServer(const QString &socket, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!serverProcesses(socket).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Orphaned descendants come to this process while it lives, so that the exit of a detached
// server can be collected.
struct Subreaper
{
    // Without this setting an orphaned server would go to another reaper, and waitpid() for it
    // would fail here. It has to be in force before the server is orphaned, so tests create it
    // before setActive(true) and check active first.
    Subreaper() : active(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    const bool active;
};

// A detached server the client started, collected through the subreaper: killed at the end
// unless the test saw it end.
class ServerChild
{
public:
    // The pid has to be that of a child of this process, adopted ones included: for others
    // waitpid() returns -1 and ended() stays false.
    explicit ServerChild(qint64 pid) : m_pid(pid_t(pid)) {}
    // Until it is collected, an ended child keeps its pid, so the signal cannot reach an unrelated
    // process. After that the number may be given out again, which is why m_reaped guards the
    // kill. The blocking waitpid() leaves no zombie.
    ~ServerChild()
    {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool stillRunning() { return !ended(); }
    // Made for polling: with WNOHANG, waitpid() returns 0 while the server runs and its pid once
    // it has ended. A child can be collected just once, so m_reaped remembers the success and
    // keeps later calls from asking again.
    bool ended()
    {
        m_reaped = m_reaped || ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return m_reaped;
    }
    // How it ended, once ended() said so.
    bool exitedCleanly() const { return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

private:
    const pid_t m_pid;
    bool m_reaped = false;
    // The initial 0 would itself read as a clean exit, so exitedCleanly() means something only
    // after ended() has returned true.
    int m_status = 0;
};

// A value call from a thread of its own, so that the test can act while it waits.
struct PendingValueCall
{
    // The two flags are the means of synchronization. error and connectedAfterError are plain
    // members that the thread writes before it sets done, so a test may read them only once it has
    // seen done.
    std::atomic_bool connected { false };
    std::atomic_bool done { false };
    QString error;
    // Starts as true, so finding false proves that the thread came as far as asking the object
    // after the call.
    bool connectedAfterError = true;
    QThread *thread = nullptr;

    // The thread's function holds a pointer to this struct, which therefore has to stay in place
    // until the thread ends. To be called once, as a second call would replace the thread pointer.
    void start()
    {
        thread = QThread::create([this]() {
            // Lives inside the thread's function, so it is created, used and destroyed on the same
            // thread.
            TestObject object;
            if (!object.connectToServer()) {
                // A failed connection sets done as well, so a waiting test goes on at once and
                // finds connected still false.
                done = true;
                return;
            }
            connected = true;
            try {
                // The value is of no interest: the call is expected to end with an Error, and a
                // normal return would leave error empty.
                object.callRemoteMethod<bool>(QLatin1String(noReplyCommand));
            } catch (const Error &e) {
                error = e.message();
            }
            connectedAfterError = object.isConnectedToServer();
            done = true;
        });
        thread->start();
    }

    ~PendingValueCall()
    {
        // The wait has no limit because the thread writes to members of this struct and must not
        // outlive it; a QThread must not be deleted while it runs either. Without a start() there
        // is nothing to do.
        if (thread) {
            thread->wait();
            delete thread;
        }
    }
};

} // namespace

// A production client starts its own executable as the server; this program serves such a
// start itself, with a short watchdog. arguments: the --startserver value
PAKWRIGHT_CHILD_MODE(startserver)
{
    // This runs in the server's own process, where settings made by the test process have no
    // effect, so the interval has to be set here, before the server is hosted.
    RemoteServerPrivate::setWatchdogInterval(hostedWatchdogMs);
    return RemoteFixtures::hostServer(arguments.value(0));
}

// Production inits and shutdowns from two threads while the keep-alive probe runs often:
// none of the three may wait for another for good. Prints "rounds done" when it ends.
PAKWRIGHT_CHILD_MODE(initAndShutdownAcrossThreads)
{
    // At one millisecond a probe is due nearly all the time, which makes it likely to meet an
    // init() or a shutdown() in progress.
    RemoteClientPrivate::setKeepAliveInterval(1);
    RemoteClient &client = RemoteClient::instance();
    const QString key = freshKey();
    std::atomic_bool stop { false };
    // Both lambdas use the locals by reference; that holds because both threads are waited for
    // before the function returns.
    std::unique_ptr<QThread> initer(QThread::create([&]() {
        while (!stop)
            client.init(QLatin1String("n"), key, Protocol::Production, Protocol::User);
    }));
    std::unique_ptr<QThread> ender(QThread::create([&]() {
        while (!stop)
            client.shutdown();
    }));
    initer->start();
    ender->start();
    QThread::sleep(3);
    stop = true;
    // The waits have no limit: threads that block each other keep this child from ending, and the
    // parent's time limit of 20000 ms reports it.
    initer->wait();
    ender->wait();
    // The last round may have been an init() that came after the other thread's final shutdown(),
    // so one more is needed to end in a known state.
    client.shutdown();
    printLine(QLatin1String("rounds done"));
    return 0;
}

// The client's checks of who listens, as the test user: an impostor of this user on the
// name, then the real server that the client starts through sudo.
// arguments: key
PAKWRIGHT_CHILD_MODE(superUserClient)
{
    RemoteClientPrivate::setKeepAliveInterval(probeIntervalMs);
    const QString key = arguments.value(0);
    RemoteClient &client = RemoteClient::instance();
    {
        // An absolute path is used as given even in production mode. A bare name would go into a
        // private folder, where the client would not meet the impostor.
        const QString name = QDir(QDir::tempPath()).filePath(QLatin1String("impostor"));
        RecordingServer impostor(name, key);
        // An exit code other than 0 fails the parent's check and keeps a setup problem apart from
        // a wrong result.
        if (!impostor.isListening())
            return 2;
        client.init(name, key, Protocol::Production, Protocol::SuperUser);
        // The expected answer is "no" with 0 requests: the client turns away before it sends
        // anything, the key included.
        TestObject object;
        const bool trusted = object.authorize();
        printLine(QString::fromLatin1("impostor trusted: %1, requests: %2")
                  .arg(trusted ? "yes" : "no").arg(impostor.requests().size()));
        client.shutdown();

        // A debug client trusts a server of its own user.
        client.init(name, key, Protocol::Debug, Protocol::User);
        client.setActive(true);
        TestObject debugObject;
        const bool connected = debugObject.connectToServer();
        const QDeadlineTimer deadline(5000);
        // The printed list has to hold both Authorize and Create, and the recorder may get the
        // second one slightly after connectToServer() has returned.
        while (impostor.commands().size() < 2 && !deadline.hasExpired())
            QTest::qWait(20);
        printLine(QString::fromLatin1("own user's server with a debug client: %1, requests: %2")
                  .arg(connected ? "yes" : "no").arg(QString::fromLatin1(impostor.commands().join(' '))));
        client.shutdown();
    }

    // Capturing starts after the impostor part, so the "logged:" line shows just the messages of
    // the start that follows.
    TestSupport::LogCapture log;
    client.init(QLatin1String("server"), key, Protocol::Production, Protocol::SuperUser);
    client.setActive(true);
    printLine(QString::fromLatin1("active: %1").arg(client.isActive() ? "yes" : "no"));
    printLine(QString::fromLatin1("logged: %1").arg(log.texts().join(QLatin1Char('|'))));
    // Kept in a local because shutdown() empties socketName(), while the checks after it still
    // need the path.
    const QString socket = client.socketName();
    const QList<qint64> servers = serverProcesses(socket);
    printLine(QString::fromLatin1("server uid: %1")
              .arg(servers.size() == 1 ? processUid(servers.first()) : QString::number(servers.size())));
    // Outliving the hosted server's watchdog takes the probes.
    QTest::qWait(2 * hostedWatchdogMs);
    // Compares pids, so a server that ended and was replaced by a new one counts as "no".
    printLine(QString::fromLatin1("kept alive: %1").arg(serverProcesses(socket) == servers ? "yes" : "no"));
    // Has to come before the two lines below, which look at what shutdown() leaves behind.
    client.shutdown();
    printLine(QString::fromLatin1("server ended: %1").arg(waitUntilNoServer(socket, 10000) ? "yes" : "no"));
    printLine(QString::fromLatin1("socket folder left: %1")
              .arg(QFileInfo::exists(QFileInfo(socket).path()) ? "yes" : "no"));
    return 0;
}

// A widget run of the test user, whose sudo asks for a password that nobody gives; the
// "AuthorizationError" box gets the answer. arguments: Abort or Ok
PAKWRIGHT_WIDGET_CHILD_MODE(answeredAuthorizationError)
{
    // Serves as the client's setting and as the measure for it: a setActive(true) of 5000 ms or
    // more means that the authorization loop ran out its window.
    const int window = 5000;
    RemoteClientPrivate::setAuthorizationWindow(window);
    const bool ok = arguments.value(0) == QLatin1String("Ok");
    // Has to be registered before setActive(true), since the box opens during that call and nobody
    // is there to press a button.
    MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("AuthorizationError"),
            ok ? QMessageBox::Ok : QMessageBox::Abort);
    DialogAnswerer answerer { QString() };
    TestSupport::LogCapture log;
    const QString key = freshKey();
    RemoteClient &client = RemoteClient::instance();
    client.init(QLatin1String("refused"), key, Protocol::Production, Protocol::SuperUser);

    // Times setActive(true) alone, so that the setup before it cannot push the result over the
    // window.
    QElapsedTimer elapsed;
    elapsed.start();
    client.setActive(true);
    const qint64 took = elapsed.elapsed();
    printLine(QString::fromLatin1("active: %1").arg(client.isActive() ? "yes" : "no"));
    printLine(QString::fromLatin1("password dialogs: %1").arg(answerer.passwordDialogs()));
    // Ok goes on to the authorization loop, which waits out its window.
    printLine(QString::fromLatin1("waited for the server: %1").arg(took >= window ? "yes" : "no"));
    printLine(QString::fromLatin1("servers: %1").arg(serverProcesses(client.socketName()).size()));

    // The expected log text has the literal "<key>" in place of the key. The "key logged" line
    // further down checks the other half, that the real key appears in no message.
    const QString command = QCoreApplication::applicationFilePath() + QLatin1String(" --startserver PRODUCTION,")
            + client.socketName() + QLatin1String(",<key>");
    printLine(QString::fromLatin1("box logged: %1").arg(log.containsPart(QLatin1String(
            "created critical message box AuthorizationError: 'Could not get authorization.', ")) ? "yes" : "no"));
    printLine(QString::fromLatin1("command logged: %1").arg(log.containsPart(command) ? "yes" : "no"));
    printLine(QString::fromLatin1("key logged: %1").arg(log.containsPart(key) ? "yes" : "no"));
    client.shutdown();
    return 0;
}

// Qt Test runs the slots one after the other in the order of declaration and calls cleanup() after
// each data row too, so no row starts with a client that the one before left active.
class tst_RemoteClient : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    int m_sockets = 0;

    // The counter rises before use, giving "socket-1", then "socket-2", so no test meets a socket
    // file of an earlier one. The path has a folder in it, so the client takes it as it is, in
    // production mode too.
    QString freshSocket()
    {
        return m_folder.filePath(QString::fromLatin1("socket-%1").arg(++m_sockets));
    }

private slots:
    void initTestCase()
    {
        // The servers this client starts decide whom to serve without it.
        qunsetenv("SUDO_UID");
        // Applies to this process alone; the child modes that depend on an interval set their own.
        RemoteClientPrivate::setKeepAliveInterval(probeIntervalMs);
    }

    // Also runs after a slot that failed halfway. Slots that end with their own shutdown() make
    // this a second one, which the client has to bear.
    void cleanup()
    {
        RemoteClient::instance().shutdown();
    }

    // The rows show that a name without a slash goes to the temporary folder, while one with a
    // slash stays as given, even if it is relative, and an empty one stays empty.
    void socketNameWithoutFolderLiesInTemporaryFolder_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("used");
        QTest::newRow("bare name") << "pakwright_srv" << QDir::tempPath() + QLatin1String("/pakwright_srv");
        QTest::newRow("absolute path") << "/run/pakwright/srv" << "/run/pakwright/srv";
        QTest::newRow("relative path") << "sub/srv" << "sub/srv";
        QTest::newRow("empty, for the update check") << "" << "";
    }

    void socketNameWithoutFolderLiesInTemporaryFolder()
    {
        QFETCH(QString, given);
        QFETCH(QString, used);
        // Debug mode matters here: in production mode a bare name goes into a new private folder
        // instead of straight into the temporary one.
        RemoteClient::instance().init(given, QLatin1String("k"), Protocol::Debug, Protocol::User);
        QCOMPARE(RemoteClient::instance().socketName(), used);
        QCOMPARE(RemoteClient::instance().authorizationKey(), QLatin1String("k"));
    }

    void productionSocketLiesInPrivateFolder()
    {
        RemoteClient &client = RemoteClient::instance();
        client.init(QLatin1String("n"), freshKey(), Protocol::Production, Protocol::User);
        const QString socket = client.socketName();
        // The temporary path is escaped because it may hold characters with a meaning in patterns.
        // With /tmp, "/tmp/pakwright-Ab3dE9/n" matches and "/tmp/n" does not.
        const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(QDir::tempPath())
                                         + QLatin1String("/pakwright-[A-Za-z0-9]{6}/n$"));
        QVERIFY2(pattern.match(socket).hasMatch(), qPrintable(socket));
        const QString folder = QFileInfo(socket).path();
        struct stat info = {};
        // lstat() does not follow a symbolic link, so a link in the folder's place would fail the
        // S_ISDIR check instead of passing for its target.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode
        // has to be exactly rwx for the owner and nothing more.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());

        client.shutdown();
        // The folder came with init(), so shutdown() has to remove it even though no server was
        // started.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(client.socketName(), QString());
    }

    void readersSurviveInitAndShutdownRounds()
    {
        RemoteClient &client = RemoteClient::instance();
        std::atomic_bool stop { false };
        std::atomic_int reads { 0 };
        std::unique_ptr<QThread> reader(QThread::create([&]() {
            while (!stop) {
                const bool active = client.isActive();
                const QString socket = client.socketName();
                // Inactive is right at every moment, as nothing here calls setActive(true). The
                // name is empty after a shutdown() and ends in "/n" after an init() in either
                // mode; the two getters may see different rounds, and the condition allows for
                // that.
                if (!active && (socket.isEmpty() || socket.endsWith(QLatin1String("/n"))))
                    ++reads;
            }
        }));
        reader->start();
        const QString key = freshKey();
        for (int round = 0; round < 1000; ++round) {
            // Even rounds are production and odd ones debug, so 1000 rounds make and remove 500
            // private folders, mixed with rounds that have none.
            client.init(QLatin1String("n"), key, round % 2 ? Protocol::Debug : Protocol::Production,
                        Protocol::User);
            client.shutdown();
        }
        stop = true;
        // The limit turns a reader that is blocked for good into a failure of this check.
        QVERIFY(reader->wait(10000));
        QVERIFY(reads > 0);
        QVERIFY(!client.isActive());
        // Searches the whole temporary folder, hidden and special entries included, so a
        // "pakwright-*" entry left there by an earlier slot or by another process would fail this
        // as well.
        QCOMPARE(QDir(QDir::tempPath()).entryList(QStringList() << QLatin1String("pakwright-*"),
                                                  QDir::AllEntries | QDir::System | QDir::Hidden),
                 QStringList());
    }

    void initAndShutdownAcrossThreadsEnd()
    {
        // A child process is used since threads that block each other could not be ended within
        // this one. Its rounds take about three seconds, which leaves ample room in the 20000 ms.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("initAndShutdownAcrossThreads"), QStringList(),
                QProcessEnvironment::systemEnvironment(), 20000);
        QVERIFY2(child.finished, "the threads waited for each other");
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput, QByteArray("rounds done\n"));
    }

    void debugModeTakesServerAsRunning()
    {
        RemoteClient &client = RemoteClient::instance();
        client.init(freshSocket(), freshKey(), Protocol::Debug, Protocol::SuperUser);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());

        TestObject object;
        // Nothing listens on the fresh socket: in debug mode isActive() reflects what was set, and
        // the missing server shows up first when an object connects.
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());
        client.setActive(false);
        QVERIFY(!client.isActive());
    }

    void shutdownOfUnstartedClientSendsNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("debug") << int(Protocol::Debug);
        QTest::newRow("production") << int(Protocol::Production);
    }

    void shutdownOfUnstartedClientSendsNothing()
    {
        QFETCH(int, mode);
        const QString socket = freshSocket();
        const QString key = freshKey();
        RecordingServer server(socket, key);
        QVERIFY(server.isListening());
        RemoteClient &client = RemoteClient::instance();
        client.init(socket, key, Protocol::Mode(mode), Protocol::User);

        // Follows init() at once for a reason: in production mode the probes begin without
        // setActive(true), so a pause longer than the 200 ms interval would let one connect and
        // spoil the count of 0 below.
        client.shutdown();
        QVERIFY(!client.isActive());
        // shutdown() puts back the defaults for key, name and mode, not just the active state.
        QCOMPARE(client.authorizationKey(), Protocol::defaultAuthorizationKey());
        QCOMPARE(client.socketName(), QString());
        // Debug mode again: the server counts as running without any start.
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(server.connections(), 0);
    }

    void connectToServerCreatesCounterpartOnce()
    {
        const QString socket = freshSocket();
        const QString key = freshKey();
        RecordingServer server(socket, key);
        QVERIFY(server.isListening());
        RemoteClient &client = RemoteClient::instance();
        client.init(socket, key, Protocol::Debug, Protocol::User);
        client.setActive(true);
        {
            TestObject object;
            QVERIFY(object.connectToServer(QVariantList() << 7 << QLatin1String("first")));
            QVERIFY(object.isConnectedToServer());
            // Succeeds because the object is already connected. Its argument 8 goes nowhere, as
            // the recorded commands hold one Create, with 7 and "first".
            QVERIFY(object.connectToServer(QVariantList() << 8));
            object.callRemoteMethod(QLatin1String("QSettings::setValue"), QStringLiteral("name"), QVariant(42));
            object.callRemoteMethod(QLatin1String("QSettings::sync"));
            // Calls without a return value may come back before the server has recorded them,
            // hence the polling. The exact list also proves that there was no second Authorize or
            // Create.
            QTRY_COMPARE(server.commands(), QList<QByteArray>() << "Authorize" << "Create"
                         << "QSettings::setValue" << "QSettings::sync");
            const QList<RecordingServer::Request> requests = server.requests();
            QCOMPARE(requests.at(0).data, payload(key));
            QCOMPARE(requests.at(1).data, payload(QStringLiteral("QSettings"), QVariant(7), QVariant(QStringLiteral("first"))));
            QCOMPARE(requests.at(2).data, payload(QStringLiteral("name"), QVariant(42)));
            QCOMPARE(requests.at(3).data, QByteArray());

            // Deactivating makes the object report itself as unconnected but leaves the connection
            // open: the count at the end of the slot is still 1.
            client.setActive(false);
            QVERIFY(!object.isConnectedToServer());
            QVERIFY(!object.connectToServer());
            // Needs to happen before the object goes out of scope, so that its destructor runs
            // with an active client and sends Destroy as the fifth command.
            client.setActive(true);
        }
        QTRY_COMPARE(server.commands().size(), 5);
        QCOMPARE(server.requests().last().command, QByteArray("Destroy"));
        QCOMPARE(server.requests().last().data, payload(QStringLiteral("QSettings")));
        QCOMPARE(server.connections(), 1);
    }

    void refusedKeyLeavesObjectUnconnected()
    {
        const QString socket = freshSocket();
        RecordingServer server(socket, QLatin1String("the server's key"));
        QVERIFY(server.isListening());
        RemoteClient::instance().init(socket, freshKey(), Protocol::Debug, Protocol::User);
        RemoteClient::instance().setActive(true);

        TestObject object;
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());
        // After the refusal no Create may follow. The object is still alive here, so its
        // destructor plays no part in the list.
        QCOMPARE(server.commands(), QList<QByteArray>() << "Authorize");
    }

    void objectDestroyedOnOtherThreadSendsNoDestroy()
    {
        const QString socket = freshSocket();
        const QString key = freshKey();
        RecordingServer server(socket, key);
        QVERIFY(server.isListening());
        RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
        RemoteClient::instance().setActive(true);

        TestObject *object = nullptr;
        bool connected = false;
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            object = new TestObject;
            connected = object->connectToServer();
        }));
        thread->start();
        // The wait also makes it sound to read object and connected here, plain variables that the
        // other thread wrote.
        QVERIFY(thread->wait(30000));
        QVERIFY(connected);
        delete object;
        // Waiting for the close first means that whatever was sent on that connection has had its
        // chance to arrive. A Destroy would then show as a third command.
        QTRY_COMPARE(server.closedConnections(), 1);
        QCOMPARE(server.commands(), QList<QByteArray>() << "Authorize" << "Create");
    }

    void valueCallFailsWhenServerIsKilled()
    {
        const QString socket = freshSocket();
        const QString key = freshKey();
        ServerProcess server(QString::fromLatin1("DEBUG,%1,%2").arg(socket, key));
        QVERIFY(server.waitForSocket(socket));
        const QList<qint64> pids = serverProcesses(socket);
        QCOMPARE(pids.size(), 1);
        RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
        RemoteClient::instance().setActive(true);

        PendingValueCall call;
        call.start();
        // The debug server names every command it does not know.
        QTRY_VERIFY_WITH_TIMEOUT(server.standardError().contains(noReplyCommand), 10000);
        // By now the command has reached the server, so the kill below strikes while the call
        // waits for its reply; done being false confirms that.
        QVERIFY(call.connected);
        QVERIFY(!call.done);
        ::kill(pid_t(pids.first()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(call.done, 10000);
        QVERIFY2(call.error.startsWith(QLatin1String("Could not read all data after sending command: ")
                                       + QLatin1String(noReplyCommand) + QLatin1String(". Bytes expected: 0")),
                 qPrintable(call.error));
    }

    void valueCallEndsOnBadReplyLength()
    {
        const QString socket = freshSocket();
        const QString key = freshKey();
        RecordingServer server(socket, key);
        QVERIFY(server.isListening());
        // The reply announces a length of -1 and then carries five bytes. The call has to fail on
        // the length and not wait for data or take "Reply" as the value.
        server.setRawAnswer(noReplyCommand, lengthField(-1) + "Reply");
        RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
        RemoteClient::instance().setActive(true);

        PendingValueCall call;
        call.start();
        QTRY_VERIFY_WITH_TIMEOUT(call.done, 10000);
        QVERIFY(call.connected);
        QVERIFY2(call.error.startsWith(QLatin1String("Could not read all data after sending command: ")
                                       + QLatin1String(noReplyCommand)), qPrintable(call.error));
        // With an unusable length nothing tells where a next reply would begin in the stream, so
        // the connection must not be used any further.
        QVERIFY(!call.connectedAfterError);
    }

    void productionClientStartsOneServerKeepsItAliveAndEndsIt()
    {
        Subreaper subreaper;
        QVERIFY(subreaper.active);
        const QString key = freshKey();
        TestSupport::LogCapture log;
        RemoteClient &client = RemoteClient::instance();
        client.init(QLatin1String("server"), key, Protocol::Production, Protocol::User);
        const QString socket = client.socketName();

        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> servers = serverProcesses(socket);
        QCOMPARE(servers.size(), 1);
        // Taken over as soon as the pid is known, so that a check failing further down still gets
        // the server killed and collected.
        ServerChild server(servers.first());

        // Deactivating does not end the server. The second setActive(true) has to find the same
        // process again, which the comparison of pids shows.
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(serverProcesses(socket), servers);

        // Without the probes the server's watchdog would have ended it.
        QTest::qWait(3 * hostedWatchdogMs);
        QVERIFY(server.stillRunning());
        QCOMPARE(serverProcesses(socket), servers);

        client.shutdown();
        QVERIFY(!client.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(server.ended(), 10000);
        QVERIFY(server.exitedCleanly());
        // The capture began before init(), so this covers the start, the restart of use and the
        // shutdown.
        QVERIFY(!log.containsPart(key));
        QVERIFY(!QFileInfo::exists(QFileInfo(socket).path()));
    }

    // A second init must not take the socket from under a running server: that one ends,
    // and the next start serves the new name.
    void secondInitEndsRunningServer()
    {
        Subreaper subreaper;
        QVERIFY(subreaper.active);
        RemoteClient &client = RemoteClient::instance();
        client.init(QLatin1String("server"), freshKey(), Protocol::Production, Protocol::User);
        const QString first = client.socketName();
        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> servers = serverProcesses(first);
        QCOMPARE(servers.size(), 1);
        ServerChild server(servers.first());

        // The call under test: it has to shut the first server down and remove its folder by
        // itself, as no shutdown() comes before it.
        client.init(QLatin1String("server"), freshKey(), Protocol::Production, Protocol::User);
        const QString second = client.socketName();
        // Both calls pass the name "server"; the paths differ because each production init() makes
        // a folder of its own.
        QVERIFY(second != first);
        // Well before the server's own watchdog would end it.
        QTRY_VERIFY_WITH_TIMEOUT(server.ended(), hostedWatchdogMs / 2);
        QVERIFY(server.exitedCleanly());
        QVERIFY(!QFileInfo::exists(QFileInfo(first).path()));

        // A new init() leaves the client inactive even if it was active before, so the second
        // server needs its own setActive(true).
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(serverProcesses(second).size(), 1);
        // Outlives the shutdown() below, so its destructor runs when the client is no longer
        // active and has to cope with that.
        TestObject object;
        QVERIFY(object.connectToServer());
        client.shutdown();
        QVERIFY(!QFileInfo::exists(QFileInfo(second).path()));
    }

    void shutdownSurvivesVanishedServer()
    {
        Subreaper subreaper;
        QVERIFY(subreaper.active);
        const QString socket = freshSocket();
        RemoteClient &client = RemoteClient::instance();
        client.init(socket, freshKey(), Protocol::Production, Protocol::User);
        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> servers = serverProcesses(socket);
        QCOMPARE(servers.size(), 1);
        ::kill(pid_t(servers.first()), SIGKILL);
        // Blocks until the killed server is really gone, so that shutdown() cannot still reach it.
        // It also collects the process, which is why no ServerChild is used here.
        QCOMPARE(::waitpid(pid_t(servers.first()), nullptr, 0), pid_t(servers.first()));

        TestSupport::LogCapture log;
        // The lost server may cost no more than a log message: the client still has to end up
        // inactive.
        client.shutdown();
        QVERIFY(!client.isActive());
        QVERIFY(log.containsPart(QLatin1String("Shutting down the privileged server failed: "
                                               "Could not read all data after sending command: Shutdown.")));
    }

    void keepAliveProbeConnectsAndSendsNothing()
    {
        const QString socket = freshSocket();
        const QString key = freshKey();
        RecordingServer server(socket, key);
        QVERIFY(server.isListening());
        // There is no setActive(true) here: in production mode init() alone sets the probes going.
        RemoteClient::instance().init(socket, key, Protocol::Production, Protocol::User);
        // Two closed connections show that the probe repeats and does not hold its connection
        // open. At 200 ms per probe this normally takes well under a second.
        QTRY_VERIFY_WITH_TIMEOUT(server.closedConnections() >= 2, 5000);
        QCOMPARE(server.requests().size(), 0);
    }

    void superUserClientStartsRootServerThroughSudo()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        // Where runChildAsTestUser puts its copies of this program.
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // The wildcard stands for the number of the folder, which is not known until
        // runChildAsTestUser has made the copy.
        const QString copies = TestSupport::testRoot() + QLatin1String("/shared/user-*/") + program;
        SudoersRule rule(QLatin1String("NOPASSWD: ") + copies);
        QVERIFY(rule.isValid());

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("superUserClient"), QStringList() << freshKey(), 120000);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        // The folder of the copy is numbered by runChildAsTestUser.
        const QString output = QString::fromUtf8(child.standardOutput);
        const QRegularExpression copyPattern(QRegularExpression::escape(TestSupport::testRoot() + QLatin1String("/shared/user-"))
                                             + QLatin1String("\\d+/") + QRegularExpression::escape(program));
        // The real path is taken from the output itself and put into the expected text, so all
        // other lines can still be compared exactly.
        const QString copy = copyPattern.match(output).captured();
        QVERIFY2(!copy.isEmpty(), qPrintable(output));
        QCOMPARE(output, QLatin1String("impostor trusted: no, requests: 0\n"
                                       "own user's server with a debug client: yes, requests: Authorize Create\n"
                                       "active: yes\nlogged: Fallback: ") + copy
                 + QLatin1String("\nserver uid: 0\nkept alive: yes\nserver ended: yes\nsocket folder left: no\n"));
    }

    // The second column is the very word that the child prints after "waited for the server: ".
    void authorizationErrorAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("waited");
        QTest::newRow("Abort") << "Abort" << "no";
        QTest::newRow("Ok") << "Ok" << "yes";
    }

    void authorizationErrorAnswer()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QFETCH(QString, answer);
        QFETCH(QString, waited);
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("answeredAuthorizationError"), QStringList() << answer, 120000);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        // Both answers end the same way, with one password dialog, no server and an inactive
        // client; just the wait tells them apart.
        QCOMPARE(QString::fromUtf8(child.standardOutput),
                 QLatin1String("active: no\npassword dialogs: 1\nwaited for the server: ") + waited
                 + QLatin1String("\nservers: 0\nbox logged: yes\ncommand logged: yes\nkey logged: no\n"));
    }
};

PAKWRIGHT_TEST_MAIN(tst_RemoteClient)

#include "tst_remoteclient.moc"

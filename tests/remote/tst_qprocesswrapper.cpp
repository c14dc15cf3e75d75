/*
 * Runs small programs through QProcessWrapper, locally and through a debug server, and checks that
 * callers get the same results and signals and see how failures arrive. Where a wrapper runs
 * depends on the process-wide RemoteClient: useServer() points it at a server and activates it,
 * and cleanup() shuts it down after each test so that the next one starts local. The server made
 * in initTestCase() is shared; tests that kill a server or serve another user make their own.
 * Where a second client process is needed, the test starts a child mode and reads what it prints.
 */
#include "errors.h"
#include "protocol.h"
#include "qprocesswrapper.h"
#include "remoteclient.h"

#include "remoteclientfixtures.h"
#include "remotefixtures.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <iostream>
#include <thread>

#include <csignal>

using namespace Pakwright;
using RemoteClientFixtures::RecordingServer;
using RemoteClientFixtures::copyProgram;
using RemoteClientFixtures::processesOf;
using RemoteFixtures::DebugServer;

namespace {

const QLatin1String shell("/bin/sh");
const QLatin1String sleepProgram("/bin/sleep");
// Exit code 3 differs from 0 and from the -1 that ShellRun starts with, so a code that was not
// passed on shows up.
const char exitingScript[] = "echo hi; exit 3";

// init() alone leaves wrappers running locally; the activation sends them to the server. This has
// to happen before the first call on a wrapper, since that is when it connects.
void useServer(const QString &socket, const QString &key)
{
    RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
    RemoteClient::instance().setActive(true);
}

void printLine(const QString &line)
{
    // std::endl flushes, so the parent sees the line at once, even if it kills the child right
    // afterwards.
    std::cout << qPrintable(line) << std::endl;
}

// Every signal of the wrapper in the order it came, with its arguments.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(QProcessWrapper *process)
    {
        // The recorder is the context object and lives in the wrapper's thread, so the handlers
        // run directly inside the emitting call and need no event loop. The connections end with
        // the recorder.
        connect(process, &QProcessWrapper::bytesWritten, this,
                [this](qint64 count) { add(QString::fromLatin1("bytesWritten(%1)").arg(count)); });
        connect(process, &QProcessWrapper::aboutToClose, this, [this] { add(QLatin1String("aboutToClose")); });
        connect(process, &QProcessWrapper::readChannelFinished, this,
                [this] { add(QLatin1String("readChannelFinished")); });
        connect(process, &QProcessWrapper::error, this,
                [this](QProcess::ProcessError error) { add(QString::fromLatin1("error(%1)").arg(error)); });
        connect(process, &QProcessWrapper::readyReadStandardOutput, this,
                [this] { add(QLatin1String("readyReadStandardOutput")); });
        connect(process, &QProcessWrapper::readyReadStandardError, this,
                [this] { add(QLatin1String("readyReadStandardError")); });
        // finished has two overloads and both are recorded, for example as "finished(3)" and
        // "finished(3, 0)", where the 0 is NormalExit.
        connect(process, QOverload<int>::of(&QProcessWrapper::finished), this,
                [this](int exitCode) { add(QString::fromLatin1("finished(%1)").arg(exitCode)); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), this,
                [this](int exitCode, QProcess::ExitStatus status) {
            add(QString::fromLatin1("finished(%1, %2)").arg(exitCode).arg(status));
        });
        connect(process, &QProcessWrapper::readyRead, this, [this] { add(QLatin1String("readyRead")); });
        connect(process, &QProcessWrapper::started, this, [this] { add(QLatin1String("started")); });
        connect(process, &QProcessWrapper::stateChanged, this,
                [this](QProcess::ProcessState state) { add(QString::fromLatin1("stateChanged(%1)").arg(state)); });
    }

    QStringList recorded() const
    {
        QMutexLocker locker(&m_mutex);
        return m_recorded;
    }

private:
    void add(const QString &entry)
    {
        QMutexLocker locker(&m_mutex);
        m_recorded.append(entry);
    }

    mutable QMutex m_mutex;
    QStringList m_recorded;
};

// What one run of the exiting script gave. The initial values are not those of a successful run,
// so a step left out cannot pass for one.
struct ShellRun
{
    QStringList signalsSeen;
    QByteArray output;
    int exitCode = -1;
    bool finished = false;
    bool connected = false;
};

// The exiting script through the wrapper, waited for without an event loop.
ShellRun runExitingScript(bool commandForm)
{
    ShellRun run;
    QProcessWrapper process;
    SignalRecorder recorder(&process);
    // The quotes keep the script one argument when the command line is split into /bin/sh, -c and
    // the script.
    if (commandForm)
        process.start(QString::fromLatin1("%1 -c \"%2\"").arg(shell, QLatin1String(exitingScript)));
    else
        process.start(shell, QStringList() << QLatin1String("-c") << QLatin1String(exitingScript));
    // Output and exit code are read after the wait, when the program has ended. The signals are
    // copied last, so that the list also covers whatever the calls before it emitted.
    run.finished = process.waitForFinished();
    run.output = process.readAllStandardOutput();
    run.exitCode = process.exitCode();
    run.connected = process.isConnectedToServer();
    run.signalsSeen = recorder.recorded();
    return run;
}

// What is left running of a copied program, for instance by a server that the test killed.
void killCopies(const QString &program)
{
    // Pass the path of a copy, not /bin/sleep itself: whatever is found for the path gets SIGKILL.
    for (const qint64 pid : processesOf(program))
        ::kill(pid_t(pid), SIGKILL);
}

// A server of its own, for the test to kill while a copy of sleep runs through it.
struct ServerToKill
{
    // Members are built in the order of their declaration, so the server and the copied program
    // are there before the body activates the client and starts the process. The outcome is not
    // checked here; tests ask isRunning() first.
    explicit ServerToKill(const QString &folder)
        : program(copyProgram(sleepProgram, folder))
    {
        useServer(server.socket(), server.key());
        process.start(program, QStringList() << QLatin1String("60"));
    }

    // A server ended by SIGKILL cannot end its child any more, and the copy would sleep on for the
    // rest of its 60 seconds.
    ~ServerToKill()
    {
        killCopies(program);
    }

    // A server or copy that is missing ends the chain before the wait. The last term rules out a
    // local start, with which killing the server would prove nothing.
    bool isRunning()
    {
        return server.isListening() && !program.isEmpty() && process.waitForStarted()
                && process.isConnectedToServer();
    }

    // Keep this order: the server is built first and destroyed last, so the wrapper is gone before
    // its server.
    DebugServer server;
    const QString program;
    QProcessWrapper process;
};

} // namespace

// arguments: socket, key
PAKWRIGHT_CHILD_MODE(userIdThroughServer)
{
    useServer(arguments.value(0), arguments.value(1));
    // Makes a new wrapper for each call, so the second call is made under the changed activation.
    // The program prints the numeric id of the user it runs as.
    const auto userId = [] {
        QProcessWrapper process;
        process.start(QLatin1String("/usr/bin/id"), QStringList() << QLatin1String("-u"));
        process.waitForFinished();
        return QString::fromLatin1(process.readAllStandardOutput().trimmed());
    };
    printLine(QLatin1String("active: ") + userId());
    RemoteClient::instance().setActive(false);
    printLine(QLatin1String("inactive: ") + userId());
    return 0;
}

// Starts the program with the argument 60 through the server and reports it; then sleeps or,
// for "waiting", waits for the program remotely. arguments: socket, key, program, how
PAKWRIGHT_CHILD_MODE(clientOfLongProgram)
{
    useServer(arguments.value(0), arguments.value(1));
    QProcessWrapper process;
    process.start(arguments.value(2), QStringList() << QLatin1String("60"));
    // Leaving before the "started" line makes the parent's loop fail as soon as it sees that the
    // client has ended.
    if (!process.waitForStarted() || !process.isConnectedToServer())
        return 2;
    printLine(QLatin1String("started"));
    // The two ways to be killed: with a wait without timeout pending at the server, or idle
    // between two calls.
    if (arguments.value(3) == QLatin1String("waiting"))
        process.waitForFinished(-1);
    else
        QThread::sleep(60);
    return 0;
}

// QtTest calls initTestCase() once and cleanup() after each test or data row. m_server has to
// survive the whole run, so a test that kills a server uses ServerToKill instead.
class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<DebugServer> m_server;

    void useSharedServer()
    {
        QVERIFY(m_server->isListening());
        useServer(m_server->socket(), m_server->key());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_server.reset(new DebugServer);
        QVERIFY(m_server->isListening());
    }

    void cleanup()
    {
        // Without this, the local run in remoteRunEmitsWhatLocalRunEmits() would go to the server
        // in the second row, the client being still active from the first.
        RemoteClient::instance().shutdown();
    }

    void inactiveClientRunsLocally()
    {
        // Listens at the address given to init(), so that a connection made by mistake is counted.
        RecordingServer recorder(m_folder.filePath(QLatin1String("recorder")), QLatin1String("key"));
        QVERIFY(recorder.isListening());
        RemoteClient::instance().init(m_folder.filePath(QLatin1String("recorder")), QLatin1String("key"),
                                      Protocol::Debug, Protocol::User);

        const ShellRun run = runExitingScript(false);
        QVERIFY(run.finished);
        QCOMPARE(run.output, QByteArray("hi\n"));
        QCOMPARE(run.exitCode, 3);

        // Active, a wrapper connects only for its first call.
        RemoteClient::instance().setActive(true);
        {
            // Lives for 300 ms with events being processed, so that a timer of the wrapper could
            // fire; it must not connect before a first call.
            QProcessWrapper unused;
            QTest::qWait(300);
        }
        QTest::qWait(100);
        QCOMPARE(recorder.connections(), 0);
    }

    void remoteRunEmitsWhatLocalRunEmits_data()
    {
        QTest::addColumn<bool>("commandForm");
        QTest::newRow("program and arguments") << false;
        QTest::newRow("command line") << true;
    }

    void remoteRunEmitsWhatLocalRunEmits()
    {
        QFETCH(bool, commandForm);
        // Has to run before useSharedServer(), while the client is inactive; it supplies the
        // expected signals.
        const ShellRun local = runExitingScript(commandForm);
        QVERIFY(!local.connected);
        useSharedServer();
        const ShellRun remote = runExitingScript(commandForm);
        QVERIFY(remote.connected);

        QVERIFY(remote.finished);
        QCOMPARE(remote.output, QByteArray("hi\n"));
        QCOMPARE(remote.exitCode, 3);
        QCOMPARE(remote.signalsSeen, local.signalsSeen);
        const int finish = remote.signalsSeen.indexOf(QLatin1String("finished(3)"));
        QVERIFY2(finish >= 0, qPrintable(remote.signalsSeen.join(QLatin1String(", "))));
        // Past the end value() gives an empty string, so a missing second overload fails the
        // comparison instead of reading out of range.
        QCOMPARE(remote.signalsSeen.value(finish + 1), QLatin1String("finished(3, 0)"));
        QVERIFY(remote.signalsSeen.contains(QLatin1String("started")));
        QVERIFY(remote.signalsSeen.contains(QLatin1String("readyRead")));
    }

    void poolThreadGetsSignalsOfRemoteWait()
    {
        useSharedServer();
        // The wrapper is made, connected and waited for in the pool thread, which runs no event
        // loop here. The handlers have the wrapper itself as context, so they run in that thread,
        // inside waitForFinished().
        QFuture<QStringList> future = QtConcurrent::run([] {
            QProcessWrapper process;
            QStringList seen;
            // A handler that reads at once, as the Execute operation's does.
            connect(&process, &QProcessWrapper::readyRead, &process, [&process, &seen] {
                seen.append(QLatin1String("read ") + QString::fromLatin1(process.readAll()));
            });
            connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &process,
                    [&seen](int exitCode, QProcess::ExitStatus) { seen.append(QString::fromLatin1("finished %1").arg(exitCode)); });
            process.start(shell, QStringList() << QLatin1String("-c") << QLatin1String(exitingScript));
            // QVERIFY returns without a value and does not fit in this lambda; a different result
            // makes the comparison at the end fail instead.
            if (!process.isConnectedToServer())
                return QStringList() << QLatin1String("not connected");
            process.waitForFinished();
            return seen;
        });
        future.waitForFinished();
        QCOMPARE(future.result(), QStringList() << QLatin1String("read hi\n") << QLatin1String("finished 3"));
    }

    void mainThreadLoopEndsOnRemoteFinish()
    {
        useSharedServer();
        QProcessWrapper process;
        QByteArray output;
        connect(&process, &QProcessWrapper::readyRead, this, [&process, &output] { output += process.readAll(); });
        QEventLoop loop;
        bool finished = false;
        // The flag tells the two ways out of the loop apart, as the timer below also quits it
        // after 10 seconds to keep the test from hanging.
        connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), &loop,
                [&loop, &finished] { finished = true; loop.quit(); });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);

        // The 0.3 seconds keep the program running through the state check, so that output and
        // finish arrive while the loop runs.
        process.start(shell, QStringList() << QLatin1String("-c") << QLatin1String("sleep 0.3; echo hi; exit 3"));
        QVERIFY(process.waitForStarted());
        QVERIFY(process.isConnectedToServer());
        QCOMPARE(process.state(), QProcess::Running);
        loop.exec();
        QVERIFY(finished);
        QCOMPARE(output, QByteArray("hi\n"));
        QCOMPARE(process.exitCode(), 3);
    }

    void cancelEndsRemoteProgram()
    {
        useSharedServer();
        const QString program = copyProgram(sleepProgram, m_folder.path());
        QVERIFY(!program.isEmpty());
        QProcessWrapper process;
        process.start(program, QStringList() << QLatin1String("60"));
        QVERIFY(process.waitForStarted());
        QCOMPARE(processesOf(program).size(), 1);

        QElapsedTimer elapsed;
        elapsed.start();
        process.cancel();
        // Far below the 60 seconds of the program: it was ended, not waited for.
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(process.state(), QProcess::NotRunning);
        // QProcess reports a program ended by a signal as CrashExit.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(processesOf(program).isEmpty());

        // Nothing runs: the wait fails at once and the kill finds nothing.
        elapsed.restart();
        process.cancel();
        QVERIFY(elapsed.elapsed() < 1000);
        QVERIFY(process.isConnectedToServer());
    }

    void writeReachesRemoteProgram_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("a few bytes") << 5;
        // These 83886080 bytes exceed the 64 MiB that one packet may hold, so neither the input
        // nor the echo fits into a single packet.
        QTest::newRow("80 MiB, above the packet cap") << 80 * 1024 * 1024;
    }

    void writeReachesRemoteProgram()
    {
        QFETCH(int, size);
        useSharedServer();
        QByteArray data(size, '\0');
        // The letter changes after each 4096 bytes and repeats after 26 blocks, so a block that is
        // lost or swapped with its neighbour shows in the comparison.
        for (int i = 0; i < size; ++i)
            data[i] = char('a' + (i / 4096) % 26);

        QProcessWrapper process;
        process.start(QLatin1String("/bin/cat"), QStringList());
        QVERIFY(process.waitForStarted());
        QCOMPARE(process.write(data), qint64(size));
        // cat ends at the end of its input; with the channel left open, the wait would run into
        // its timeout.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        const QByteArray echoed = process.readAllStandardOutput();
        QCOMPARE(echoed.size(), data.size());
        QVERIFY(echoed == data);
    }

    void startDetachedThroughServer()
    {
        useSharedServer();
        // Starts at 0, so the -1 below must come from the failed call.
        qint64 pid = 0;
        QVERIFY(!QProcessWrapper::startDetached(m_folder.filePath(QLatin1String("missing")), QStringList(),
                                                m_folder.path(), &pid));
        QCOMPARE(pid, qint64(-1));

        // One argument names the whole program, blanks and all.
        const QString marker = m_folder.filePath(QLatin1String("ran"));
        const QString blankName = m_folder.filePath(QLatin1String("a b"));
        QVERIFY(TestSupport::writeFile(blankName, "#!/bin/sh\necho ran > '" + QFile::encodeName(marker) + "'\n"));
        QVERIFY(QFile::setPermissions(blankName, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(QProcessWrapper::startDetached(blankName));
        // Nothing waits for a detached program, so the file is polled until its content is
        // complete.
        QTRY_COMPARE(TestSupport::readFile(marker), QByteArray("ran\n"));

        const QString pidFile = m_folder.filePath(QLatin1String("pid"));
        // The shell writes its own id to a relative path, which checks the returned pid and the
        // working folder in one go.
        QVERIFY(QProcessWrapper::startDetached(shell, QStringList() << QLatin1String("-c")
                                               << QLatin1String("echo $$ > pid"), m_folder.path(), &pid));
        QVERIFY(pid > 0);
        QTRY_COMPARE(TestSupport::readFile(pidFile), QByteArray::number(pid) + '\n');
    }

    void testUserRunsAsRootThroughServer()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        DebugServer server(DebugServer::TestUser);
        QVERIFY(server.isListening());
        // The child asks for its user id twice. The 0 is root's id and has to come through the
        // server, the test user's own id from the local run.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("userIdThroughServer"), QStringList() << server.socket() << server.key());
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromUtf8(child.standardOutput),
                 QString::fromLatin1("active: 0\ninactive: %1\n").arg(TestSupport::testUserId()));
    }

    void serverKilledDuringRemoteWait()
    {
        ServerToKill target(m_folder.path());
        QVERIFY(target.isRunning());
        // Taken before the thread starts, so that the thread uses a plain number and not the
        // server object.
        const pid_t serverPid = pid_t(target.server.process().processId());
        // The 300 ms let the main thread get into its wait, so that the server dies with the
        // request unanswered.
        std::thread killer([serverPid] {
            QThread::msleep(300);
            ::kill(serverPid, SIGKILL);
        });
        QString message;
        try {
            // There is no timeout, so the server's death has to end the wait, and it arrives as an
            // Error, not as a false result.
            target.process.waitForFinished(-1);
        } catch (const Error &error) {
            message = error.message();
        }
        // Joined ahead of the check: QVERIFY2 returns on failure, and destroying a joinable
        // std::thread terminates the program.
        killer.join();
        QVERIFY2(message.startsWith(QLatin1String("Could not read all data after sending command: "
                                                  "QProcess::waitForFinished. ")), qPrintable(message));
    }

    void serverKilledBetweenPolls()
    {
        ServerToKill target(m_folder.path());
        QVERIFY(target.isRunning());
        QVERIFY(target.server.kill());

        TestSupport::LogCapture log;
        const QString warning = QLatin1String("Could not fetch the signals of the privileged server's process:");
        // The poll's own slot, as the timer calls it: nothing may leave it.
        QVERIFY(QMetaObject::invokeMethod(&target.process, "processSignals"));
        QVERIFY2(log.containsPart(warning), qPrintable(log.texts().join(QLatin1Char('\n'))));
        QVERIFY(!target.process.isConnectedToServer());
        // Leaves time for further polls. A count of 1 then shows that the lost connection ended
        // the polling instead of repeating the warning.
        QTest::qWait(600);
        int warnings = 0;
        for (const TestSupport::LogCapture::Message &message : log.messages())
            warnings += message.type == QtWarningMsg && message.text.startsWith(warning);
        QCOMPARE(warnings, 1);
    }

    void programEndsWithItsClient_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("started") << "started";
        QTest::newRow("in a remote wait") << "waiting";
    }

    void programEndsWithItsClient()
    {
        QFETCH(QString, how);
        const QString program = copyProgram(sleepProgram, m_folder.path());
        QVERIFY(!program.isEmpty());
        // A failed QVERIFY leaves the function early; the guard still ends the copy.
        const auto copies = qScopeGuard([&program] { killCopies(program); });
        QProcess client;
        TestSupport::startChild(&client, QLatin1String("clientOfLongProgram"),
                                QStringList() << m_server->socket() << m_server->key() << program << how);
        QVERIFY(client.waitForStarted());
        // Allows 20 seconds for the line, in slices of 100 ms; a client that ended early fails the
        // test at once.
        QDeadlineTimer deadline(20000);
        while (!client.readAllStandardOutput().contains("started") && !deadline.hasExpired()) {
            QVERIFY(client.state() == QProcess::Running);
            client.waitForReadyRead(100);
        }
        QCOMPARE(processesOf(program).size(), 1);
        // The client prints "started" before it enters its wait, so it gets time to arrive there.
        if (how == QLatin1String("waiting"))
            QTest::qWait(300);

        ::kill(pid_t(client.processId()), SIGKILL);
        QVERIFY(client.waitForFinished(5000));
        // After SIGKILL the client can send nothing more, so losing it must be enough for the
        // server to end the program. One second is far less than the 60 it would sleep.
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), 1000);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_QProcessWrapper)

#include "tst_qprocesswrapper.moc"

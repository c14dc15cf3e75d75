/*
 * Runs AdminAuthorization::execute() against small shell scripts that play the launcher, and
 * against the real sudo, and checks its result, the password prompt, the messages and the log.
 * Console behaviour needs a process of its own, so the tests start this program again in a child
 * mode, which prints its findings for the parent to compare. The graphical path runs in the test
 * process, with DialogAnswerer replying to the dialogs. Scripts write what they read to one shared
 * file, which launcher() removes before each run. Some tests need root and a separate test user.
 */
#include "adminauthorization_x11.h"

#include "authorizationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <iostream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Pakwright;
using AuthorizationFixtures::DialogAnswerer;
using AuthorizationFixtures::SudoersRule;
using AuthorizationFixtures::writeScript;

namespace {

// Passed to the started program, then searched for in the log and in the output of sudo, so it
// must not occur there for another reason.
const char secretArgument[] = "argument-that-must-stay-out-of-the-log";

QByteArray readFile(const QString &path)
{
    // The marker separates a file that was never written from an empty one, so a row can expect
    // that the launcher received nothing at all.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void printResult(bool result)
{
    // The parent looks for this line at the end of the output, so a child mode prints it after
    // execute() has written its own messages.
    std::cout << (result ? "result: true" : "result: false") << std::endl;
}

} // namespace

// arguments: launcher, file that becomes standard input ("-" keeps it)
PAKWRIGHT_CHILD_MODE(consoleExecute)
{
    if (arguments.value(1) != QLatin1String("-")) {
        // Replacing descriptor 0 makes the file standard input for everything that reads it later,
        // so it has to happen before execute(). Exit code 2 tells a failed setup from a refused
        // authorization, which still ends with 0.
        const int input = ::open(QFile::encodeName(arguments.value(1)).constData(), O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0)
            return 2;
        ::close(input);
    }
    printResult(AdminAuthorization::execute(nullptr, arguments.value(0), QLatin1String("/bin/true"),
                                            QStringList() << QLatin1String(secretArgument)));
    return 0;
}

// arguments: file for the id; runs as the test user through the real sudo
PAKWRIGHT_CHILD_MODE(sudoShell)
{
    // The capture has to start before execute(), or the fallback message and any logged arguments
    // would be missed.
    TestSupport::LogCapture log;
    // The redirection is part of the command, so the shell that sudo starts opens the file as well
    // as running id; root gives 0.
    const QString command = QLatin1String("id -u > ") + arguments.value(0);
    const bool result = AdminAuthorization::execute(nullptr, QLatin1String("/bin/sh"),
            QStringList() << QLatin1String("-c") << command);
    printResult(result);
    std::cout << "admin rights: " << (AdminAuthorization::hasAdminRights() ? "yes" : "no") << std::endl;
    const QStringList texts = log.texts();
    std::cout << "fallback logged: " << (texts.contains(QLatin1String("Fallback: /bin/sh")) ? "yes" : "no")
              << std::endl;
    std::cout << "arguments logged: " << (log.containsPart(QLatin1String("id -u")) ? "yes" : "no")
              << std::endl;
    return 0;
}

// Keeps root only as the effective user, as a set-user-id program would.
PAKWRIGHT_CHILD_MODE(effectiveRootOnly)
{
    // The real user becomes the test user while the effective and saved ones stay 0.
    // hasAdminRights() is expected to say no, so the effective user alone is not enough.
    Q_UNUSED(arguments)
    if (::setresuid(TestSupport::testUserId(), 0, 0) != 0)
        return 2;
    std::cout << "admin rights: " << (AdminAuthorization::hasAdminRights() ? "yes" : "no") << std::endl;
    return 0;
}

class tst_AdminAuthorization : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString received() const { return m_folder.filePath(QLatin1String("received")); }

    // The launcher for a row; a body of its own writes what it read into received().
    QString launcher(const QByteArray &body)
    {
        // The folder lives as long as the test object, so a file left by an earlier row or run
        // could pass for the result of this one.
        QFile::remove(received());
        // A null body stands for a launcher that does not exist; the returned path is never
        // created. An empty path, in contrast, means that the script could not be written.
        if (body.isNull())
            return m_folder.filePath(QLatin1String("no-such-launcher"));
        const QString path = m_folder.filePath(QLatin1String("launcher"));
        const QByteArray script = "OUT='" + QFile::encodeName(received()) + "'\n" + body;
        return writeScript(path, script) ? path : QString();
    }

private slots:
    void launcherOutcome_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("consoleInput");
        QTest::addColumn<QString>("dialogAnswer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QByteArray>("expectedReceived");
        QTest::addColumn<QString>("error");

        // An empty IFS and read -r keep blanks and backslashes as they came, and printf adds no
        // line end, so the file holds exactly the bytes the launcher got.
        const QByteArray readPassword = "printf 'Password:'\nIFS= read -r line\nprintf '%s' \"$line\" > \"$OUT\"\nexit 0";
        const QByteArray readThreeLines = "printf 'Password:'\nread a\nread b\nread c\n"
                                          "printf '[%s][%s][%s]' \"$a\" \"$b\" \"$c\" > \"$OUT\"\nexit 0";
        const QString password = QString::fromUtf8("pa ss w\xc3\xb6rd");
        const QByteArray none("<missing>");

        // The console input ends with a line end but the expected bytes do not: the launcher's
        // read takes it off. The blanks and the non-ASCII letter show that the whole line arrives,
        // as UTF-8.
        QTest::newRow("prompt answered") << readPassword << password.toUtf8() + '\n' << password
                                         << true << true << password.toUtf8() << QString();
        QTest::newRow("no prompt, exit 0") << QByteArray("exit 0") << QByteArray() << password
                                           << true << false << none << QString();
        QTest::newRow("no prompt, exit 1") << QByteArray("exit 1") << QByteArray() << password
                                           << false << false << none << QString();
        // Anything like this on standard error makes the result false in spite of exit code 0, and
        // the text is shown to the user.
        QTest::newRow("error output, exit 0") << QByteArray("echo 'Sorry, try again.' >&2\nexit 0")
                << QByteArray() << password << false << false << none
                << QString::fromLatin1("Sorry, try again.\n");
        // The pause makes the halves arrive separately. Neither counts as a prompt, so nobody is
        // asked and exit code 0 alone gives true.
        QTest::newRow("prompt in two writes") << QByteArray("printf 'Pass'\nsleep 1\nprintf 'word:'\nsleep 1\nexit 0")
                << QByteArray() << password << true << false << none << QString();
        // An answer without characters is refused: the result is false although the script would
        // exit with 0. The three reads show that no text reaches the launcher, not even in a later
        // line.
        QTest::newRow("empty answer") << readThreeLines << QByteArray("\n") << QString::fromLatin1("")
                                      << false << true << QByteArray("[][][]") << QString();
        // Cancelling is end of input on the console and a null string for the dialog, unlike the
        // single line end and the non-null string of the row above.
        QTest::newRow("cancelled") << readThreeLines << QByteArray() << QString()
                                   << false << true << QByteArray("[][][]") << QString();
        // Like sudo, which flushes its input before each prompt: it waits for more until its
        // terminal is hung up.
        QTest::newRow("cancelled, launcher keeps asking")
                << QByteArray("printf 'Password:'\nread a\nprintf '[%s]' \"$a\" > \"$OUT\"\n"
                              "while printf 'Password:' && read b; do :; done\nexit 0")
                << QByteArray() << QString() << false << true << QByteArray("[]") << QString();
        QTest::newRow("missing launcher") << QByteArray() << QByteArray() << password
                                          << false << false << none << QString();
    }

    void launcherOutcome()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, consoleInput);
        QFETCH(QString, dialogAnswer);
        QFETCH(bool, result);
        QFETCH(bool, asked);
        QFETCH(QByteArray, expectedReceived);
        QFETCH(QString, error);
        QVERIFY(m_folder.isValid());

        // Console run: a core application reads the password from standard input.
        const QString input = m_folder.filePath(QLatin1String("input"));
        QFile inputFile(input);
        QVERIFY(inputFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inputFile.write(consoleInput);
        inputFile.close();
        const QString consoleLauncher = launcher(body);
        QVERIFY(!consoleLauncher.isEmpty());
        const TestSupport::ChildResult console = TestSupport::runChild(QLatin1String("consoleExecute"),
                QStringList() << consoleLauncher << input);
        QVERIFY(console.finished);
        QCOMPARE(console.exitCode, 0);
        const QString output = QString::fromUtf8(console.standardOutput);
        QVERIFY2(output.endsWith(result ? QLatin1String("result: true\n") : QLatin1String("result: false\n")),
                 qPrintable(output));
        QCOMPARE(output.contains(QLatin1String("Authorization required\n"
                                               "Enter your password to authorize for sudo:\n")), asked);
        // The error already ends with a line end and the console output adds another, so both are
        // expected.
        if (!error.isEmpty())
            QVERIFY2(output.startsWith(error + QLatin1Char('\n')), qPrintable(output));
        QCOMPARE(readFile(received()), expectedReceived);

        // Graphical run: the password dialog and the plain error box.
        const QString widgetLauncher = launcher(body);
        // Both the capture and the answerer must exist before execute(), which returns only after
        // the dialogs are closed. The launcher was written anew, so the received file cannot stem
        // from the console run.
        TestSupport::LogCapture log;
        DialogAnswerer answerer(dialogAnswer);
        QCOMPARE(AdminAuthorization::execute(nullptr, widgetLauncher, QLatin1String("/bin/true"),
                                             QStringList() << QLatin1String(secretArgument)), result);
        QCOMPARE(answerer.passwordDialogs(), asked ? 1 : 0);
        QCOMPARE(readFile(received()), expectedReceived);
        if (error.isEmpty()) {
            QVERIFY(answerer.boxTitles().isEmpty());
        } else {
            QCOMPARE(answerer.boxTitles(), QStringList() << QLatin1String("Error acquiring admin rights"));
            QCOMPARE(answerer.boxTexts(), QStringList() << error);
        }
        QVERIFY(log.contains(QLatin1String("Fallback: /bin/true")));
        QVERIFY(!log.containsPart(QLatin1String(secretArgument)));
        QVERIFY(!log.containsPart(QLatin1String("pa ss")));
    }

    // The launcher is told its prompt, which the prompt pattern knows whatever the language;
    // it loses LANG and LC_ALL, the other locale variables stay.
    void launcherGetsBackgroundOptionPromptAndEnvironmentWithoutLanguage()
    {
        // The first printf writes every argument followed by a bar, the second appends the
        // variables. The form ${LANG-unset} prints "unset" only if the variable is really gone,
        // not if it is empty.
        const QString path = launcher("printf '%s|' \"$@\" > \"$OUT\"\n"
                                      "printf '%s|%s|%s' \"${LANG-unset}\" \"${LC_ALL-unset}\" "
                                      "\"${LC_MESSAGES-unset}\" >> \"$OUT\"\nexit 0");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String("LANG"), QLatin1String("de_DE.UTF-8"));
        environment.insert(QLatin1String("LC_ALL"), QLatin1String("C.UTF-8"));
        environment.insert(QLatin1String("LC_MESSAGES"), QLatin1String("fr_FR.UTF-8"));
        const TestSupport::ChildResult console = TestSupport::runChild(QLatin1String("consoleExecute"),
                QStringList() << path << QLatin1String("/dev/null"), environment);
        QCOMPARE(console.exitCode, 0);
        QVERIFY(console.standardOutput.endsWith("result: true\n"));
        QCOMPARE(readFile(received()),
                 QByteArray("-b|-p|Password:|/bin/true|") + secretArgument + "|unset|unset|fr_FR.UTF-8");
    }

    // sudo in French still shows the prompt it was given; nobody answers it.
    void realSudoPromptIsRecognizedInAnyLanguage()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QElapsedTimer elapsed;
        elapsed.start();
        // Standard input from /dev/null ends at once, so the prompt is recognized but gets no
        // password. If it were not recognized, sudo would go on waiting and the time limit would
        // show it.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(QLatin1String("consoleExecute"),
                QStringList() << QLatin1String("/usr/bin/sudo") << QLatin1String("/dev/null"), 20000,
                QStringList() << QLatin1String("LANGUAGE=fr") << QLatin1String("LC_MESSAGES=C.UTF-8"));
        QVERIFY(child.finished);
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(child.exitCode, 0);
        const QString output = QString::fromUtf8(child.standardOutput);
        QVERIFY2(output.startsWith(QLatin1String("Authorization required\n"
                                                 "Enter your password to authorize for sudo:\n")), qPrintable(output));
        QVERIFY2(output.endsWith(QLatin1String("result: false\n")), qPrintable(output));
        QVERIFY(!output.contains(QLatin1String(secretArgument)));
    }

    void consoleReadsWholeLineWithEchoOff()
    {
        const QString path = launcher("printf 'Password:'\nIFS= read -r line\nprintf '%s' \"$line\" > \"$OUT\"\nexit 0");
        // The script command provides a real terminal, without which there is no echo to switch
        // off; its -e option passes on the exit code checked below. The final "-" keeps that
        // terminal as standard input.
        const QString command = QString::fromLatin1("'%1' --pakwright-child-mode consoleExecute '%2' -")
                .arg(QCoreApplication::applicationFilePath(), path);
        QProcess terminal;
        terminal.start(QLatin1String("script"), QStringList() << QLatin1String("-qec") << command
                                                              << QLatin1String("/dev/null"));
        QVERIFY(terminal.waitForStarted());
        QByteArray output;
        // The condition is evaluated repeatedly and collects output each time. The password may be
        // written only after the request appears, since a terminal still echoing would show it.
        QTRY_VERIFY_WITH_TIMEOUT((output += terminal.readAllStandardOutput())
                                 .contains("Enter your password to authorize for sudo:"), 20000);
        terminal.write("pa ss w\xc3\xb6rd\n");
        QVERIFY(terminal.waitForFinished(20000));
        output += terminal.readAllStandardOutput();
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY2(output.contains("result: true"), output.constData());
        QVERIFY2(!output.contains("pa ss"), output.constData());
        QCOMPARE(readFile(received()), QByteArray("pa ss w\xc3\xb6rd"));
    }

    // sudo with use_pty keeps the terminal open while the started program runs.
    void returnsWhenLauncherEndsWhileTerminalStaysOpen()
    {
        const QString pidFile = m_folder.filePath(QLatin1String("holder.pid"));
        // The background sleep inherits the launcher's terminal and holds it open for 60 seconds,
        // far beyond the 10 seconds allowed, so waiting for the terminal to close would fail the
        // test.
        const QString path = launcher("sleep 60 &\necho $! > '" + QFile::encodeName(pidFile) + "'\nexit 0");
        QElapsedTimer elapsed;
        elapsed.start();
        const bool result = AdminAuthorization::execute(nullptr, path, QLatin1String("/bin/true"), QStringList());
        const qint64 took = elapsed.elapsed();
        const qint64 holder = readFile(pidFile).trimmed().toLongLong();
        // A missing or unreadable pid file converts to 0, and kill() with 0 would hit the test's
        // own process group. The checks come after this, because a failing one returns and would
        // leave sleep running.
        if (holder > 0)
            ::kill(pid_t(holder), SIGKILL);
        QVERIFY(result);
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    }

    void hasAdminRightsOnlyForRealRoot()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QVERIFY(AdminAuthorization::hasAdminRights());
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("effectiveRootOnly"));
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput, QByteArray("admin rights: no\n"));
    }

    void sudoersRuleRemovesRulesOfEndedRuns()
    {
        QProcess ended;
        ended.start(QLatin1String("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        // The id is read while the process is known, as QProcess forgets it at the end. After
        // waitForFinished() it belongs to no running process.
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        QProcess running;
        running.start(QLatin1String("sleep"), QStringList() << QLatin1String("30"));
        QVERIFY(running.waitForStarted());
        const auto stopRunning = qScopeGuard([&running]() {
            running.kill();
            running.waitForFinished();
        });

        QStringList rules;
        // The file name carries the process id, which is how a rule is matched to its run. The
        // files hold only a comment and so grant nothing.
        for (const qint64 pid : { endedPid, running.processId() }) {
            rules.append(QString::fromLatin1("/etc/sudoers.d/pakwright-test-%1").arg(pid));
            QVERIFY(TestSupport::writeFile(rules.last(), "# a rule of another test run\n"));
            QVERIFY(QFile::setPermissions(rules.last(), QFile::ReadOwner | QFile::ReadGroup));
        }
        const auto removeRules = qScopeGuard([&rules]() {
            for (const QString &rule : rules)
                QFile::remove(rule);
        });

        // Creating a rule clears away those of ended runs: the first file goes, while the one of
        // the running sleep stays.
        SudoersRule rule(QLatin1String("NOPASSWD: /bin/true"));
        QVERIFY(rule.isValid());
        QVERIFY(!QFileInfo::exists(rules.at(0)));
        QVERIFY(QFileInfo::exists(rules.at(1)));
    }

    void realSudoRunsProgramAsRoot()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QVERIFY(AdminAuthorization::hasAdminRights());
        // The rule has to outlive the child, which relies on it to run the shell without a
        // password.
        SudoersRule rule(QLatin1String("NOPASSWD: /bin/sh"));
        QVERIFY(rule.isValid());
        const QString idFile = TestSupport::makeSharedFolder(QLatin1String("sudo")) + QLatin1String("/id");

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(QLatin1String("sudoShell"),
                                                                               QStringList() << idFile);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        // "admin rights: no" refers to the calling process, which stays the test user even though
        // the program it started runs as root.
        QCOMPARE(QString::fromUtf8(child.standardOutput),
                 QString::fromLatin1("result: true\nadmin rights: no\nfallback logged: yes\narguments logged: no\n"));
        // "-b" runs the program in the background, so it may finish after sudo.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(idFile), QByteArray("0\n"), 10000);
    }
};

// Unlike the operation tests, this needs a graphical application for the dialogs.
PAKWRIGHT_TEST_MAIN(tst_AdminAuthorization)

#include "tst_adminauthorization.moc"

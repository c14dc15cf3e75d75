/*
 * Starts real programs and short shell scripts through two operations, one that executes a command
 * line and one that stores a program's output in an engine value, and checks results, error codes
 * and messages. Table-driven tests take their rows from the _data method of the same name. Scripts
 * leave traces in files inside temporary folders, and the tests read these back to learn what ran
 * and how often. The current directory, the mounted configuration and one environment variable are
 * set once in initTestCase and shared by the tests after it. /bin/sh is required.
 */
#include "consumeoutputoperation.h"
#include "elevatedexecuteoperation.h"

#include "binarycontent.h"
#include "environment.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using Pakwright::ConsumeOutputOperation;
using Pakwright::ElevatedExecuteOperation;
using Pakwright::PackageManagerCore;

namespace {

const QLatin1String shell("/bin/sh");
// The "environment" row spells this name out again inside its script text, so the two have to be
// changed together.
const QLatin1String environmentVariable("PAKWRIGHT_EXECUTE_VARIABLE");

// Performs on this (the main) thread or, as the engine does, on a pool thread.
bool run(WexUpdater::UpdateOperation *operation, bool undo, bool onPool)
{
    // Both ways of running use the same closure, so a difference between the two modes can only
    // come from the thread, not from the call.
    const auto step = [operation, undo] {
        return undo ? operation->undoOperation() : operation->performOperation();
    };
    return onPool ? OperationFixtures::runOnPool(step) : step();
}

// A shell script that notes each run in the file "runs" beside it.
QString writeScript(const QString &path, const QByteArray &body)
{
    // The "runs" file belongs to the folder, not to the script: two scripts in one folder would
    // add to the same count. Tests that count runs therefore give each script a temporary folder
    // of its own.
    const QString runs = QFileInfo(path).absolutePath() + QLatin1String("/runs");
    // The note is written before the body, so a run is counted even when the body exits early or
    // kills its own shell.
    const QByteArray text = "#!/bin/sh\necho run >> '" + QFile::encodeName(runs) + "'\n" + body + '\n';
    if (!TestSupport::writeFile(path, text)
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // Scripts are started by their path and so need the execute permission. An empty result
        // reports that writing or setting permissions failed; callers check for it before they use
        // the path.
        return QString();
    }
    return path;
}

// Each run appends one line, so the number of newlines is the number of runs: "run\nrun\nrun\n"
// gives 3.
int runsOf(const QString &script)
{
    return TestSupport::readFile(QFileInfo(script).absolutePath() + QLatin1String("/runs")).count('\n');
}

} // namespace

// Qt Test calls initTestCase before the other slots, then calls each test once, or once for each
// row if it has a _data partner.
class tst_ExecuteOperations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // A member rather than a local, so that what mountConfig returned lives as long as the test
    // object instead of ending with initTestCase.
    std::unique_ptr<TestSupport::MetaResource> m_config;

private slots:
    void initTestCase()
    {
        // The current directory belongs to the whole process, so this setting stays in force for
        // the tests that follow.
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(m_dir.filePath(QLatin1String("target"))));
        WexUpdater::Environment::instance().setTemporaryValue(environmentVariable, QLatin1String("from the installer"));
    }

    void executesCommandLists_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("succeeds");
        // The rows expect 0 for success, 1 for unusable arguments and 128 for a program that could
        // not be started or ended in a way that is not accepted.
        QTest::addColumn<int>("error");
        // Compared whole, or only its start when it ends with "(".
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("output");
        // An invalid QVariant means that no exit code may be recorded at all, which differs from a
        // recorded 0. It is expected where no program was even tried.
        QTest::addColumn<QVariant>("exitCode");

        // Fills the errorString column of the rows that succeed; it has nothing to do with the
        // exitCode column.
        const QString noCode;
        // The braces in front list the accepted exit codes. 3 is in {0,3}, so the run succeeds,
        // and the code is recorded as 3 rather than turned into 0.
        QTest::newRow("accepted exit code") << QStringList({ "{0,3}", shell, "-c", "exit 3" })
                << true << 0 << noCode << QString() << QVariant(3);
        // 4 is not in the list, so the run fails. The message quotes the command line without the
        // list, while the code is still recorded.
        QTest::newRow("exit code not accepted") << QStringList({ "{0,3}", shell, "-c", "exit 4" })
                << false << 128 << "Execution failed(Unexpected exit code: 4): \"/bin/sh -c exit 4\""
                << QString() << QVariant(4);
        QTest::newRow("negative exit codes") << QStringList({ "{-1,0}", shell, "-c", "exit 0" })
                << true << 0 << noCode << QString() << QVariant(0);
        QTest::newRow("only 0 without a list") << QStringList({ shell, "-c", "exit 1" })
                << false << 128 << "Execution failed(Unexpected exit code: 1): \"/bin/sh -c exit 1\""
                << QString() << QVariant(1);
        // Because of the blank, "{0, 3}" is not read as a list but taken as the program to start,
        // which fails. A failed start is recorded as exit code 255.
        QTest::newRow("a blank makes the list a program") << QStringList({ "{0, 3}", shell, "-c", "exit 0" })
                << false << 128 << "Execution failed: Could not start: \"{0, 3} /bin/sh -c exit 0\"("
                << QString() << QVariant(255);
        // The given text replaces the whole generated message, including the command line. Error
        // and exit code stay as they would be without it.
        QTest::newRow("author's message") << QStringList({ "errormessage=Text", shell, "-c", "exit 2" })
                << false << 128 << "Text" << QString() << QVariant(2);
        QTest::newRow("author's message in any case")
                << QStringList({ shell, "-c", "exit 2", "ErrorMessage=Please close the editor" })
                << false << 128 << "Please close the editor" << QString() << QVariant(2);
        // The placeholder stands in both the argument and the expected output, and the test
        // replaces both with the same canonical path.
        QTest::newRow("working directory in any case") << QStringList({ shell, "-c", "pwd", "WorkingDirectory=@dir@" })
                << true << 0 << noCode << "@dir@\n" << QVariant(0);
        QTest::newRow("error output left out") << QStringList({ shell, "-c", "echo out; echo err >&2" })
                << true << 0 << noCode << "out\n" << QVariant(0);
        QTest::newRow("error output merged") << QStringList({ shell, "-c", "echo out; echo err >&2", "showStandardError" })
                << true << 0 << noCode << "out\nerr\n" << QVariant(0);
        // The option counts only as the last argument. Here "last" follows it, so it is handed to
        // the shell, where the first word after the command text of -c becomes $0 and is echoed.
        QTest::newRow("showStandardError inside is an argument")
                << QStringList({ shell, "-c", "echo \"$0\"", "showStandardError", "last" })
                << true << 0 << noCode << "showStandardError\n" << QVariant(0);
        // printf writes five bytes, "ab", a NUL and "cd"; the shown text ends before the NUL.
        QTest::newRow("output ends at a NUL") << QStringList({ shell, "-c", "printf 'ab\\000cd'" })
                << true << 0 << noCode << "ab" << QVariant(0);
        QTest::newRow("environment") << QStringList({ shell, "-c", "printf %s \"$PAKWRIGHT_EXECUTE_VARIABLE\"" })
                << true << 0 << noCode << "from the installer" << QVariant(0);
        // A program ended by a signal reports the signal's number, 11 for SIGSEGV. The list is
        // consulted before the crash: 11 is not in {0}, so the message speaks of an unexpected
        // code. The ulimit call keeps the shell from leaving a core dump.
        QTest::newRow("crash outside the list") << QStringList({ "{0}", shell, "-c", "ulimit -c 0; kill -SEGV $$" })
                << false << 128 << "Execution failed(Unexpected exit code: 11): \"/bin/sh -c ulimit -c 0; kill -SEGV $$\""
                << QString() << QVariant(11);
        // With 11 accepted, the crash itself still makes the run fail, now with its own message.
        // Listing a signal's number does not turn a crash into a success.
        QTest::newRow("crash in the list") << QStringList({ "{11}", shell, "-c", "ulimit -c 0; kill -SEGV $$" })
                << false << 128 << "Execution failed(Crash): \"/bin/sh -c ulimit -c 0; kill -SEGV $$\""
                << QString() << QVariant(11);
        QTest::newRow("missing program") << QStringList({ "/nonexistent/program", "x" })
                << false << 128 << "Execution failed: Could not start: \"/nonexistent/program x\"("
                << QString() << QVariant(255);
        // "&" asks for a detached start only when a program stands before it; alone it is itself
        // taken as the program.
        QTest::newRow("a lone & is a program") << QStringList({ "&" })
                << false << 128 << "Execution failed: Could not start: \"&\"(" << QString() << QVariant(255);
        QTest::newRow("no arguments") << QStringList()
                << false << 1 << "Invalid arguments in Execute: 0 arguments given, at least 1 expected."
                << QString() << QVariant();
        // Options are taken out before the arguments are counted, so three given strings still
        // leave 0 arguments.
        QTest::newRow("options alone") << QStringList({ "{0}", "workingdirectory=/", "showStandardError" })
                << false << 1 << "Invalid arguments in Execute: 0 arguments given, at least 1 expected."
                << QString() << QVariant();
        // Nothing stands before the separator, so performing succeeds without starting anything:
        // the 7 from the undo part appears neither as an error nor as an exit code.
        QTest::newRow("undo only") << QStringList({ "UNDOEXECUTE", shell, "-c", "exit 7" })
                << true << 0 << noCode << QString() << QVariant();
    }

    void executesCommandLists()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, succeeds);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        QFETCH(QString, output);
        QFETCH(QVariant, exitCode);

        QTemporaryDir directory;
        // pwd prints the resolved path, whereas the temporary folder may be reached through a
        // symbolic link. The canonical form makes the two comparable.
        const QString canonical = QFileInfo(directory.path()).canonicalFilePath();
        arguments.replaceInStrings(QLatin1String("@dir@"), canonical);
        output.replace(QLatin1String("@dir@"), canonical);

        // Each mode gets a fresh operation, so no error, value or output of the first run can hide
        // a difference in the second.
        for (const bool onPool : { false, true }) {
            const QString mode = QLatin1String(onPool ? "pool thread" : "main thread");
            TestSupport::LogCapture log;
            ElevatedExecuteOperation operation;
            operation.setArguments(arguments);
            QString shown;
            connect(&operation, &ElevatedExecuteOperation::outputTextChanged, this,
                    [&shown](const QString &text) { shown += text; });

            QCOMPARE(run(&operation, false, onPool), succeeds);
            // Text emitted on a pool thread is queued for this object, which lives on the main
            // thread. Pending events have to be delivered before the collected output is compared.
            QCoreApplication::processEvents();
            QVERIFY2(operation.error() == error, qPrintable(mode));
            // What stands between the parentheses is the reason for the failed start, which is not
            // fixed here; only the beginning and the closing parenthesis are checked.
            if (errorString.endsWith(QLatin1Char('('))) {
                QVERIFY2(operation.errorString().startsWith(errorString), qPrintable(operation.errorString()));
                QVERIFY2(operation.errorString().endsWith(QLatin1Char(')')), qPrintable(operation.errorString()));
            } else {
                QCOMPARE(operation.errorString(), errorString);
            }
            QCOMPARE(shown, output);
            QCOMPARE(operation.value(QLatin1String("ExitCode")), exitCode);
        }
    }

    void startsDetached_data()
    {
        QTest::addColumn<bool>("withArgument");
        QTest::newRow("program, argument, &") << true;
        QTest::newRow("program, &") << false;
    }

    void startsDetached()
    {
        QFETCH(bool, withArgument);

        QTemporaryDir directory;
        const QString marker = directory.filePath(QLatin1String("marker"));
        QStringList arguments;
        if (withArgument) {
            arguments = QStringList({ shell, QLatin1String("-c"), QLatin1String("echo started > '%1'").arg(marker) });
        } else {
            const QString script = writeScript(directory.filePath(QLatin1String("detached.sh")),
                                               "echo started > '" + QFile::encodeName(marker) + "'");
            QVERIFY(!script.isEmpty());
            arguments = QStringList({ script });
        }
        // The "&" has to come last, after the program and its arguments, to ask for a detached
        // start.
        arguments.append(QLatin1String("&"));

        ElevatedExecuteOperation operation;
        operation.setArguments(arguments);
        QVERIFY2(run(&operation, false, true), qPrintable(operation.errorString()));
        // Performing does not wait for the program to end, so there is no exit code to record.
        QVERIFY(!operation.hasValue(QLatin1String("ExitCode")));
        // The program may still be running when performOperation() returns, so the marker is
        // polled for instead of being read once.
        QTRY_COMPARE(TestSupport::readFile(marker), QByteArray("started\n"));
    }

    void undoRunsTheCommandsAfterTheSeparator()
    {
        QTemporaryDir directory;
        const QString log = directory.filePath(QLatin1String("log"));
        // The two-argument arg() fills both places at once: note.arg("undo", "1") gives a command
        // that appends "undo" to the log and exits with 1.
        const QString note = QLatin1String("echo %1 >> '") + log + QLatin1String("'; exit %2");

        ElevatedExecuteOperation operation;
        // Both halves exit with 1. The perform half has no list and so fails; the undo half brings
        // its own {0,1} and succeeds. A list applies only to the half it stands in.
        operation.setArguments({ shell, QLatin1String("-c"), note.arg(QLatin1String("perform"), QLatin1String("1")),
                                 QLatin1String("UNDOEXECUTE"), QLatin1String("{0,1}"), shell, QLatin1String("-c"),
                                 note.arg(QLatin1String("undo"), QLatin1String("1")) });
        QVERIFY(!run(&operation, false, true));
        const QString failure = operation.errorString();
        QVERIFY2(failure.startsWith(QLatin1String("Execution failed(Unexpected exit code: 1)")), qPrintable(failure));
        QCOMPARE(TestSupport::readFile(log), QByteArray("perform\n"));

        // A later success keeps the failure on record; the exit code is the last run's.
        operation.setValue(QLatin1String("ExitCode"), 42);
        QVERIFY(run(&operation, true, true));
        QCOMPARE(TestSupport::readFile(log), QByteArray("perform\nundo\n"));
        // Performing had also ended with 1, so only the 42 set in between shows that this 1 was
        // written by the undo run.
        QCOMPARE(operation.value(QLatin1String("ExitCode")), QVariant(1));
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), failure);

        // Undo with no separator, or with nothing after it, succeeds without starting a program:
        // the log keeps its two lines and no exit code is set.
        ElevatedExecuteOperation withoutUndo;
        withoutUndo.setArguments({ shell, QLatin1String("-c"), note.arg(QLatin1String("again"), QLatin1String("0")) });
        QVERIFY(run(&withoutUndo, true, true));
        withoutUndo.setArguments({ shell, QLatin1String("-c"), QLatin1String("exit 0"), QLatin1String("UNDOEXECUTE") });
        QVERIFY(run(&withoutUndo, true, true));
        QCOMPARE(TestSupport::readFile(log), QByteArray("perform\nundo\n"));
        QVERIFY(!withoutUndo.hasValue(QLatin1String("ExitCode")));
    }

    void cancelEndsTheProgram_data()
    {
        QTest::addColumn<bool>("onPool");
        QTest::newRow("pool thread") << true;
        QTest::newRow("main thread") << false;
    }

    void cancelEndsTheProgram()
    {
        QFETCH(bool, onPool);

        const QString sleep = QStandardPaths::findExecutable(QLatin1String("sleep"));
        QVERIFY(!sleep.isEmpty());
        ElevatedExecuteOperation operation;
        operation.setArguments({ sleep, QLatin1String("60") });
        // The timer fires on the thread the operation lives on, here the main one. In both modes,
        // events must therefore be handled while the program runs, or the cancel would never
        // arrive.
        QTimer::singleShot(200, &operation, &ElevatedExecuteOperation::cancelOperation);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!run(&operation, false, onPool));
        // The limit lies far below the 60 seconds the program would sleep, so a run that merely
        // waited for its end cannot pass.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // Ended by SIGTERM, whose number is the exit code.
        QCOMPARE(operation.errorString(),
                 QString::fromLatin1("Execution failed(Unexpected exit code: 15): \"%1 60\"").arg(sleep));
        QCOMPARE(operation.value(QLatin1String("ExitCode")), QVariant(15));
    }

    void consumeOutputChecksItsInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("one argument") << QStringList({ "key" }) << true << 1
                << "Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 expected"
                   "(<to be saved installer key name>, <executable>, [argument1], [argument2], ...).";
        QTest::newRow("no engine") << QStringList({ "key", "/bin/echo" }) << false << 128
                << "Needed installer object in ConsumeOutput operation is empty.";
        QTest::newRow("empty key") << QStringList({ "", "/bin/echo" }) << true << 128
                << "Can not save the output of /bin/echo to an empty installer key value.";
        QTest::newRow("missing program") << QStringList({ "key", "@dir@/missing" }) << true << 128
                << "File '@dir@/missing' does not exist or is not an executable binary.";
        QTest::newRow("not executable") << QStringList({ "key", "@dir@/plain" }) << true << 128
                << "File '@dir@/plain' does not exist or is not an executable binary.";
        // Folders usually carry the execute permission too, so checking that permission alone
        // would not refuse this row.
        QTest::newRow("a folder") << QStringList({ "key", "@dir@" }) << true << 128
                << "File '@dir@' does not exist or is not an executable binary.";
    }

    void consumeOutputChecksItsInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withEngine);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir directory;
        // Written without the execute permission that writeScript() adds; the "not executable" row
        // depends on that.
        QVERIFY(TestSupport::writeFile(directory.filePath(QLatin1String("plain")), "#!/bin/sh\necho x\n"));
        arguments.replaceInStrings(QLatin1String("@dir@"), directory.path());
        errorString.replace(QLatin1String("@dir@"), directory.path());

        TestSupport::LogCapture quiet;
        // The operation gets only a raw pointer to the core. Declared first, the core is destroyed
        // after the operation.
        const auto core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
        ConsumeOutputOperation operation;
        operation.setArguments(arguments);
        if (withEngine)
            operation.setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString);
        // "unset" is the fallback for a missing key, so getting it back shows that the refused
        // operation stored nothing, not even an empty string.
        QCOMPARE(core->value(QLatin1String("key"), QLatin1String("unset")), QLatin1String("unset"));
    }

    void consumeOutputStoresWhatTheProgramPrints_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("programArguments");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("runs");

        // printf repeats its format for each argument, so "a b|c|" shows two arguments, with the
        // blank inside the first one kept.
        QTest::newRow("with arguments") << QByteArray("printf '%s|' \"$@\"")
                                        << QStringList({ "a b", "c" }) << "a b|c|" << 1;
        QTest::newRow("without arguments") << QByteArray("echo \"$#\"") << QStringList() << "0\n" << 1;
        QTest::newRow("up to a NUL") << QByteArray("printf 'ab\\000cd'") << QStringList() << "ab" << 1;
        // The 3 runs are unrelated to exit code 3: while there is no output, the program is
        // started again, up to three times in all. The exit code does not make the operation fail.
        QTest::newRow("silent") << QByteArray("exit 3") << QStringList() << "" << 3;
    }

    void consumeOutputStoresWhatTheProgramPrints()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, programArguments);
        QFETCH(QString, value);
        QFETCH(int, runs);

        QTemporaryDir directory;
        const QString script = writeScript(directory.filePath(QLatin1String("query")), body);
        QVERIFY(!script.isEmpty());

        TestSupport::LogCapture log;
        const auto core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
        ConsumeOutputOperation operation;
        operation.setArguments(QStringList({ QLatin1String("QueryResult"), script }) + programArguments);
        operation.setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));
        // Also an empty output replaces what the value held.
        core->setValue(QLatin1String("QueryResult"), QLatin1String("stale"));
        // The engine's values may be set from the performing thread.
        QVERIFY2(OperationFixtures::runOnPool([&operation] { return operation.performOperation(); }),
                 qPrintable(operation.errorString()));
        QCOMPARE(core->value(QLatin1String("QueryResult")), value);
        QCOMPARE(runsOf(script), runs);
        const QString warning = QString::fromLatin1("Cannot get any query output from executable: '%1'").arg(script);
        // An empty result is only warned about. The operation still succeeds, and the warning must
        // be missing whenever something was printed.
        QCOMPARE(log.contains(warning), value.isEmpty());

        // Undo does not bring back "stale"; the stored output remains.
        QVERIFY(operation.undoOperation());
        QCOMPARE(core->value(QLatin1String("QueryResult")), value);
    }

    void consumeOutputStopsAtACrash()
    {
        QTemporaryDir directory;
        const QString script = writeScript(directory.filePath(QLatin1String("crash")), "ulimit -c 0; kill -SEGV $$");
        QVERIFY(!script.isEmpty());

        TestSupport::LogCapture log;
        const auto core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
        ConsumeOutputOperation operation;
        operation.setArguments({ QLatin1String("QueryResult"), script });
        operation.setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QString::fromLatin1("Running '%1' resulted in a crash.").arg(script));
        // Unlike a silent program, a crashed one is not started again.
        QCOMPARE(runsOf(script), 1);
        QCOMPARE(core->value(QLatin1String("QueryResult"), QLatin1String("unset")), QLatin1String("unset"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ExecuteOperations)

#include "tst_executeoperations.moc"

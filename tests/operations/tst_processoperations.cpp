/*
 * Tests the operations that act on the running process: EnvironmentVariable, SelfRestart and
 * RegisterFileType, with Execute as the reader of a variable set earlier. Temporary variables live
 * in the Environment singleton, which all tests in this process share, so each test uses variable
 * names of its own. Cases that need a fresh process or a self-restarter run in a child, started by
 * runChild() with the name of a child mode, and are judged by its exit code and printed output.
 */
#include "environmentvariableoperation.h"
#include "registerfiletypeoperation.h"
#include "selfrestartoperation.h"

#include "environment.h"
#include "init.h"
#include "packagemanagercore.h"
#include "wexselfrestarter.h"
#include "wexupdaterupdateoperationfactory.h"

#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

using Pakwright::EnvironmentVariableOperation;
using Pakwright::PackageManagerCore;
using Pakwright::SelfRestartOperation;
using WexUpdater::Environment;

namespace {

// Marker value in the rows of selfRestartRefuses that asks for no engine at all.
const qint64 noEngine = -1;

// Runs the requested operation steps in the child process. The parent reads the outcome from
// standard output with parseSteps(), and the return value becomes the exit code.
PAKWRIGHT_CHILD_MODE(runOperation)
{
    return OperationFixtures::runOperationSteps(arguments);
}

// A package-manager run with its own self-restarter: each argument "true" or "false" is the
// request flag before one SelfRestart backup, perform and undo; prints the flag after perform
// and after undo. The flag is cleared before the restarter goes, so nothing starts again.
PAKWRIGHT_CHILD_MODE(selfRestart)
{
    // A writable array, because argv holds pointers to non-const char and a string literal would
    // not convert.
    char program[] = "pakwright-restart-probe";
    char *argv[] = { program, nullptr };
    // Its existence is what makes a restart possible here; the test process has none and gets an
    // error instead. It stays alive until after the last use of the flag.
    WexSelfRestarter restarter(1, argv);
    QTemporaryDir target;
    const auto config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(target.path()));
    const std::unique_ptr<PackageManagerCore> core = EngineFixtures::makeCore(Pakwright::PackageManagerMarker);

    for (const QString &before : arguments) {
        // Has to be set before backup(), which saves the flag as the state undo returns to.
        WexSelfRestarter::setRestartOnQuit(before == QLatin1String("true"));
        SelfRestartOperation operation;
        operation.setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));
        operation.backup();
        const bool performed = operation.performOperation();
        // Read between the two steps, since undo may change the flag again.
        const bool afterPerform = WexSelfRestarter::restartOnQuit();
        const bool undone = operation.undoOperation();
        // Undo has already run by now, so the last number is the flag it left behind. For "false"
        // the line reads "false perform 1 1 undo 1 0".
        std::printf("%s perform %d %d undo %d %d\n", qPrintable(before), performed, afterPerform, undone,
                    WexSelfRestarter::restartOnQuit());
    }
    WexSelfRestarter::setRestartOnQuit(false);
    return 0;
}

// Leaves backup() to the caller. The tests on undo order and on Execute skip it, so perform alone
// must record what undo needs.
std::unique_ptr<EnvironmentVariableOperation> environmentVariable(const QStringList &arguments)
{
    auto operation = std::make_unique<EnvironmentVariableOperation>();
    operation->setArguments(arguments);
    return operation;
}

} // namespace

class tst_ProcessOperations : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::MetaResource> m_config;
    QTemporaryDir m_target;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(m_target.path()));
        // Needed for the tests that fetch Execute and RegisterFileType from the factory by name.
        Pakwright::registerOperations();
    }

    // A null processValue stands for a variable that is not set in the process, which is different
    // from one set to an empty text.
    void setsTemporaryValueThatUndoTakesBack_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("processValue");

        QTest::newRow("set in the process") << QByteArray("PAKWRIGHT_ENV_SET") << QByteArray("from the process");
        QTest::newRow("not set") << QByteArray("PAKWRIGHT_ENV_UNSET") << QByteArray();
    }

    void setsTemporaryValueThatUndoTakesBack()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, processValue);

        const TestSupport::EnvironmentValue process(name.constData(), processValue);
        const QString variable = QString::fromLatin1(name);
        // Four arguments are accepted; the last two mean nothing here.
        const auto operation = environmentVariable({ variable, QLatin1String("new"), QLatin1String("true"),
                                                     QLatin1String("false") });
        operation->backup();
        QVERIFY(operation->performOperation());
        // The old value comes from the process environment, as no temporary value existed yet. For
        // the unset variable it is empty.
        QCOMPARE(operation->value(QLatin1String("oldvalue")).toString(), QString::fromLatin1(processValue));
        QCOMPARE(Environment::instance().value(variable), QLatin1String("new"));
        // The new value is visible only through Environment; the variables of the process itself
        // stay as they were.
        QCOMPARE(qgetenv(name.constData()), processValue);

        QVERIFY(operation->undoOperation());
        // Undo writes the old value back as a temporary one instead of dropping the entry. For the
        // variable that was not set this gives an empty text, so the default passed here is not
        // returned.
        QCOMPARE(Environment::instance().value(variable, QLatin1String("default")), QString::fromLatin1(processValue));
        QVERIFY(Environment::instance().hasTemporaryValue(variable));
        // The unset variable must not come into being in the process through the undo.
        QCOMPARE(qEnvironmentVariableIsSet(name.constData()), !processValue.isNull());
    }

    void refusesArgumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("one") << QStringList{ "PAKWRIGHT_ENV_COUNT" }
                << "Invalid arguments in EnvironmentVariable: 1 arguments given, 2 to 4 expected.";
        QTest::newRow("five") << QStringList{ "PAKWRIGHT_ENV_COUNT", "a", "b", "c", "d" }
                << "Invalid arguments in EnvironmentVariable: 5 arguments given, 2 to 4 expected.";
    }

    void refusesArgumentCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorString);

        const auto operation = environmentVariable(arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), errorString);
        // The arguments are refused before anything is stored, so the variable named first has no
        // temporary value.
        QVERIFY(!Environment::instance().hasTemporaryValue(arguments.first()));
    }

    // The earlier operation changes "first" to "second", the later one "second" to "third".
    // Undoing the earlier one first finds "third" where it had left "second", so it refuses and
    // changes nothing. In reverse order both work: the value goes back to "second" and then to
    // "first".
    void undoInTheWrongOrderFailsWithText()
    {
        const QString variable = QLatin1String("PAKWRIGHT_ENV_ORDER");
        const TestSupport::EnvironmentValue process("PAKWRIGHT_ENV_ORDER", "first");
        const auto earlier = environmentVariable({ variable, QLatin1String("second") });
        const auto later = environmentVariable({ variable, QLatin1String("third") });
        QVERIFY(earlier->performOperation());
        QVERIFY(later->performOperation());

        QVERIFY(!earlier->undoOperation());
        QCOMPARE(earlier->error(), 128);
        QCOMPARE(earlier->errorString(), QLatin1String("Could not restore the environment variable "
                                                       "PAKWRIGHT_ENV_ORDER: its value was changed after it was set."));
        QCOMPARE(Environment::instance().value(variable), QLatin1String("third"));

        QVERIFY(later->undoOperation());
        QCOMPARE(Environment::instance().value(variable), QLatin1String("second"));
        // Clears the recorded failure, so the retry starts without an error.
        earlier->setError(0, QLatin1String(""));
        QVERIFY(earlier->undoOperation());
        QCOMPARE(Environment::instance().value(variable), QLatin1String("first"));
    }

    // The maintenance tool of a later run never had the value: its uninstallation goes on.
    void undoInALaterRunSucceeds()
    {
        // Only the undo step is requested, and the child is a new process whose Environment holds
        // no value for this variable.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("runOperation"), { "undo", "-", "EnvironmentVariable", "PAKWRIGHT_ENV_LATER", "value" });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(OperationFixtures::parseSteps(child.standardOutput).value(QLatin1String("undo")).toObject(),
                 QJsonObject({ { "ok", true }, { "error", 0 }, { "errorString", "" } }));
    }

    void executedProgramSeesTheValue()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QLatin1String("seen"));
        const auto operation = environmentVariable({ QLatin1String("PAKWRIGHT_ENV_EXECUTE"), QLatin1String("for the child") });
        // The value is set in one pool task and read by another, which works because Environment
        // is shared by the whole process.
        QVERIFY(OperationFixtures::runOnPool([&operation] { return operation->performOperation(); }));

        const std::unique_ptr<WexUpdater::UpdateOperation> execute(
                WexUpdater::UpdateOperationFactory::instance().create(QLatin1String("Execute")));
        // After the command text, sh takes the next argument as $0. The output path therefore
        // reaches the script without being quoted into it.
        execute->setArguments({ QLatin1String("/bin/sh"), QLatin1String("-c"),
                                QLatin1String("printf %s \"$PAKWRIGHT_ENV_EXECUTE\" > \"$0\""), output });
        QVERIFY2(OperationFixtures::runOnPool([&execute] { return execute->performOperation(); }),
                 qPrintable(execute->errorString()));
        QCOMPARE(TestSupport::readFile(output), QByteArray("for the child"));
        // The test process never had the variable, so the program must have received it from
        // Environment.
        QVERIFY(!qEnvironmentVariableIsSet("PAKWRIGHT_ENV_EXECUTE"));
    }

    // Both directions fail with the same text, but only perform sets an error code. The reset
    // between them shows this: after undo the code is still 0.
    void fileTypesCannotBeRegistered()
    {
        const std::unique_ptr<WexUpdater::UpdateOperation> operation(
                WexUpdater::UpdateOperationFactory::instance().create(QLatin1String("RegisterFileType")));
        operation->setArguments({ QLatin1String(".xyz"), QLatin1String("/opt/x %1") });
        const QString text = QLatin1String("Registering file types is only supported on Windows.");
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), text);

        operation->setError(0, QLatin1String(""));
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 0);
        QCOMPARE(operation->errorString(), text);
    }

    // All rows but one fail with 128. Extra arguments give 1, and that row uses an updater so that
    // the mode is valid and only the argument can be the reason.
    void selfRestartRefuses_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        const QString mode = QLatin1String("Self Restart: Only valid within updater or packagemanager mode.");
        QTest::newRow("no engine") << noEngine << QStringList() << 128
                << "Installer object needed in 'SelfRestart' operation is empty.";
        QTest::newRow("installer") << qint64(Pakwright::InstallerMarker) << QStringList() << 128 << mode;
        QTest::newRow("uninstaller") << qint64(Pakwright::MaintenanceToolMarker) << QStringList() << 128 << mode;
        QTest::newRow("argument in an updater") << qint64(Pakwright::UpdaterMarker) << QStringList{ "now" } << 1
                << "Self Restart: Invalid arguments";
        // This test process has no self-restarter.
        QTest::newRow("nobody to restart") << qint64(Pakwright::PackageManagerMarker) << QStringList() << 128
                << "Self Restart: This program cannot restart itself.";
    }

    void selfRestartRefuses()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        // Declared before the operation, which holds a raw pointer to it: locals are destroyed in
        // reverse order, so the engine goes last.
        std::unique_ptr<PackageManagerCore> core;
        SelfRestartOperation operation;
        operation.setArguments(arguments);
        if (marker != noEngine) {
            core = EngineFixtures::makeCore(marker);
            operation.setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));
        }
        operation.backup();
        // Backup stores the flag in every row, even without an engine or with arguments that
        // perform will refuse.
        QCOMPARE(operation.value(QLatin1String("PreviousSelfRestart")), QVariant(false));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString);
        // A refused operation must not leave a restart request behind.
        QVERIFY(!WexSelfRestarter::restartOnQuit());
    }

    // Runs in a child because a restarter is needed there. Each pair of numbers is the step's
    // result and the flag after it. Starting from "false", perform raises the flag and undo lowers
    // it; starting from "true", undo leaves it raised, since the request was there before.
    void packageManagerRequestsRestart()
    {
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("selfRestart"),
                                                                     { "false", "true" });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput, QByteArray("false perform 1 1 undo 1 0\n"
                                                  "true perform 1 1 undo 1 1\n"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ProcessOperations)

#include "tst_processoperations.moc"

/*
 * Tests two small operations: one that on undo names the listed programs still running, and one
 * that only reports full progress. For the first, initTestCase() starts copies of the sleep
 * program under unique names, and the rows list these in different ways; the processes run until
 * cleanupTestCase() kills them. Perform does nothing visible in that operation, so the checks
 * concentrate on undo, which needs exactly one argument and an engine.
 */
#include "fakestopprocessforupdateoperation.h"
#include "minimumprogressoperation.h"

#include "binarycontent.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using Pakwright::FakeStopProcessForUpdateOperation;
using Pakwright::MinimumProgressOperation;

namespace {

// Goes before each name when several programs are running. A single name follows the sentence on
// the same line instead.
const QString bullet = QLatin1String("\n   ") + QChar(0x2022) + QLatin1Char(' ');

} // namespace

class tst_ProgressAndStopOperations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestSupport::MetaResource> m_config;
    std::unique_ptr<Pakwright::PackageManagerCore> m_core;
    // Copies of sleep under names no other process has; "d.run" shows the base name.
    QString m_prefix;
    // Keyed by the short name without the prefix. The processes are children of the test object,
    // and cleanupTestCase() uses the map to stop them.
    QMap<QString, QProcess *> m_running;

    QString program(const QString &name) const { return m_prefix + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(m_dir.filePath(QLatin1String("target"))));
        m_core = EngineFixtures::makeCore(Pakwright::InstallerMarker);

        const QString sleep = QStandardPaths::findExecutable(QLatin1String("sleep"));
        QVERIFY(!sleep.isEmpty());
        // The process id keeps the names apart from those of another test run on the same machine.
        m_prefix = QString::fromLatin1("pwstop%1-").arg(QCoreApplication::applicationPid());
        for (const QString &name : { QLatin1String("a"), QLatin1String("b"), QLatin1String("c"),
                                     QLatin1String("d.run") }) {
            const QString copy = m_dir.filePath(program(name));
            QVERIFY(QFile::copy(sleep, copy));
            auto process = new QProcess(this);
            // Two minutes is meant to outlast the tests; the processes are killed long before that
            // in a normal run.
            process->start(copy, { QLatin1String("120") });
            // A process must be running before any row can expect to find it.
            QVERIFY(process->waitForStarted());
            m_running.insert(name, process);
        }
        // Listed but never started.
        QVERIFY(QFile::copy(sleep, m_dir.filePath(program(QLatin1String("idle")))));
    }

    void cleanupTestCase()
    {
        for (QProcess *process : qAsConst(m_running)) {
            process->kill();
            // Waits for the end after kill(), so no QProcess is destroyed while its program still
            // runs.
            process->waitForFinished();
        }
    }

    // In these texts "@" stands for the unique prefix and "@dir" for the folder with the copies.
    // Error 0 means that undo succeeds.
    void undoNamesTheRunningPrograms_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("none running") << "@idle,@gone" << 0 << QString();
        QTest::newRow("empty parts dropped") << "@a,,@b" << 128
                << "These processes should be stopped before continuing: " + bullet + "@a" + bullet + "@b";
        // The names appear in the order of the argument, c before b, and the idle program is left
        // out.
        QTest::newRow("argument order") << "@c,@b,@idle" << 128
                << "These processes should be stopped before continuing: " + bullet + "@c" + bullet + "@b";
        QTest::newRow("one running") << "@idle,@b" << 128 << "This process should be stopped before continuing: @b";
        // The second part keeps its leading space and so matches no process, although b is
        // running. Only a is reported.
        QTest::newRow("names not trimmed") << "@a, @b" << 128 << "This process should be stopped before continuing: @a";
        QTest::newRow("full path") << "@dir/@a" << 128 << "This process should be stopped before continuing: @dir/@a";
        // The running file is called d.run; the name without its suffix finds it as well, and the
        // message repeats the name as given.
        QTest::newRow("base name") << "@d" << 128 << "This process should be stopped before continuing: @d";
        // Only the lower-case program runs, so the upper-case name is not found.
        QTest::newRow("letter case counts") << "@A" << 0 << QString();
    }

    void undoNamesTheRunningPrograms()
    {
        QFETCH(QString, argument);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        // The folder mark must be replaced before the bare "@", which would otherwise consume its
        // first character. "@dir/@a" becomes the folder path, a slash, the prefix and "a".
        const auto expand = [this](QString text) {
            text.replace(QLatin1String("@dir"), m_dir.path());
            text.replace(QLatin1String("@A"), program(QLatin1String("A")));
            return text.replace(QLatin1Char('@'), m_prefix);
        };
        FakeStopProcessForUpdateOperation operation;
        operation.setArguments({ expand(argument) });
        operation.setValue(QLatin1String("installer"), QVariant::fromValue(m_core.get()));
        QVERIFY(operation.performOperation());
        // A retry starts afresh.
        operation.setError(128, QLatin1String("earlier failure"));
        QCOMPARE(OperationFixtures::runOnPool([&operation] { return operation.undoOperation(); }), error == 0);
        QCOMPARE(operation.error(), error);
        // Success resets the error code to 0 but leaves the old text standing; a failure replaces
        // both.
        QCOMPARE(operation.errorString(), error == 0 ? QLatin1String("earlier failure") : expand(errorString));
    }

    void undoChecksArgumentsAndEngine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("two arguments") << QStringList({ "a", "b" }) << true << 1
                                       << "Number of arguments does not match: one is required";
        QTest::newRow("no argument") << QStringList() << true << 1
                                     << "Number of arguments does not match: one is required";
        // The argument count is right here, so the missing engine is the only thing left to
        // complain about.
        QTest::newRow("no engine") << QStringList({ "a" }) << false << 128 << "Could not get package manager core.";
    }

    void undoChecksArgumentsAndEngine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withEngine);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        FakeStopProcessForUpdateOperation operation;
        operation.setArguments(arguments);
        if (withEngine)
            operation.setValue(QLatin1String("installer"), QVariant::fromValue(m_core.get()));
        // Perform never looks at its argument.
        QVERIFY(operation.performOperation());
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString);
    }

    // Each step, undo included, must report exactly one progress value of 1.0, whichever thread it
    // runs on.
    void minimumProgressCompletesEachStep()
    {
        MinimumProgressOperation operation;
        QList<double> progress;
        // The test object serves as context, so a signal emitted on a pool thread is queued to the
        // test's own thread and the list is changed on that thread only.
        connect(&operation, &MinimumProgressOperation::progressChanged, this,
                [&progress](double value) { progress.append(value); });
        QVERIFY(OperationFixtures::runOnPool([&operation] { return operation.performOperation(); }));
        QVERIFY(operation.performOperation());
        QVERIFY(operation.undoOperation());
        QCOMPARE(progress, QList<double>({ 1.0, 1.0, 1.0 }));
        QCOMPARE(operation.error(), 0);
        // The operation keeps no values, so its stored form has no element for them.
        QVERIFY(operation.toXml().documentElement().firstChildElement(QLatin1String("values")).isNull());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ProgressAndStopOperations)

#include "tst_progressandstopoperations.moc"

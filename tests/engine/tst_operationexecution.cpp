/*
 * Checks what the core does with operations around their actual work: running a step on a pool
 * thread, passing on output and progress, owning and recording operations, and sorting them by
 * component. Each test gets a fresh installer core from init() and reaches its private side
 * through d(). The operation factory and the ProgressCoordinator are shared by the whole process,
 * so operations are registered once and the tests that read progress reset it first.
 * SignallingOperation plays a step that talks back to the waiting thread, while Copy and Probe
 * operations cover steps that do not.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "init.h"
#include "progresscoordinator.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include "enginefixtures.h"
#include "runfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent>
#include <QTimer>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

// An operation of the kind the engine joins by signature: it reports output and progress,
// can be canceled, and has work done on the GUI thread while its step runs on a pool thread.
class SignallingOperation : public QObject, public WexUpdater::UpdateOperation
{
    Q_OBJECT

public:
    SignallingOperation()
    {
        setName(QLatin1String("Signalling"));
    }

    void backup() override {}
    // Runs on a pool thread in these tests, so receivers on the waiting thread get output and
    // progress queued. With the blocking connection in place the third signal returns only after
    // onGuiThread() has run; the sleep then leaves time for a cancel to arrive.
    bool performOperation() override
    {
        emit outputTextChanged(QLatin1String("working"));
        emit progressChanged(0.5);
        emit requestBlockingExecution(QLatin1String("onGuiThread"));
        QThread::msleep(stepMs);
        return true;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    SignallingOperation *clone() const override { return new SignallingOperation; }

    // Invokable because the request names the method only by a string, which has to be looked up
    // through the meta-object.
    Q_INVOKABLE void onGuiThread() { invokedOn = QThread::currentThread(); }

    int stepMs = 0;
    // These two record the thread a call arrived on, so that a test can compare it with its own
    // thread; null means that the call never came.
    QThread *invokedOn = nullptr;
    QThread *canceledOn = nullptr;
    std::atomic<bool> canceledDuringStep { false };

public slots:
    void cancelOperation()
    {
        canceledOn = QThread::currentThread();
        canceledDuringStep = true;
    }

signals:
    void outputTextChanged(const QString &text);
    void progressChanged(double progress);
    void requestBlockingExecution(const QString &method);
};

using OperationList = QList<WexUpdater::UpdateOperation *>;

// "Name arguments|value=...|..." for each operation, the values in the given key order.
QString describe(const WexUpdater::UpdateOperation *operation, const QStringList &keys)
{
    QStringList parts = { operation->name() + QLatin1Char(' ')
                          + operation->arguments().join(QLatin1Char(',')) };
    // A key that is not set is left out instead of shown as empty, so the text also tells which
    // operations carry a value at all.
    for (const QString &key : keys) {
        if (operation->hasValue(key))
            parts.append(key + QLatin1Char('=') + operation->value(key).toString());
    }
    return parts.join(QLatin1Char('|'));
}

// The first argument serves as a label for probe operations; value(0) gives an empty string when
// there is none.
QStringList argumentsOf(const OperationList &operations)
{
    QStringList result;
    for (const WexUpdater::UpdateOperation *operation : operations)
        result.append(operation->arguments().value(0));
    return result;
}

} // namespace

class tst_OperationExecution : public QObject
{
    Q_OBJECT

private:
    // core() and d() dereference this, so they may be used only between init() and cleanup().
    std::unique_ptr<TargetedCore> m_targeted;
    PackageManagerCore *core() const { return m_targeted->core(); }
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(core()); }

private slots:
    void initTestCase()
    {
        // The factory lives as long as the process, so registering once is enough, but it must
        // happen before a test creates "Copy" or "Probe" by name.
        registerOperations();
        RunFixtures::registerProbeOperation();
    }

    void init()
    {
        m_targeted.reset(new TargetedCore(InstallerMarker));
        QVERIFY2(m_targeted->isValid(), qPrintable(m_targeted->errorString()));
    }

    void cleanup()
    {
        // Done here and not left to init(), where reset(new ...) would build the next core while
        // the old one still existed.
        m_targeted.reset();
    }

    void stepTraceEndsWithDone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("copy") << "Copy" << QStringList({
            QLatin1String("perform org.comp operation: Copy"),
            QLatin1String("\t- arguments: a, b"), QLatin1String("Done") });
        // The trace is the same as for a step that returns: "Done" has to be written even when an
        // exception leaves the step.
        QTest::newRow("step throws") << "Probe" << QStringList({
            QLatin1String("perform org.comp operation: Probe"),
            QLatin1String("\t- arguments: a, b"), QLatin1String("Done") });
    }

    void stepTraceEndsWithDone()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        std::unique_ptr<WexUpdater::UpdateOperation> operation(
                WexUpdater::UpdateOperationFactory::instance().create(name));
        // Set on both operations, but only Probe acts on it by throwing. Copy reports failure
        // through its return value, as there is no file "a" to copy.
        operation->setValue(QLatin1String("throws"), QLatin1String("perform"));
        operation->setValue(QLatin1String("component"), QLatin1String("org.comp"));
        operation->setArguments({ QLatin1String("a"), QLatin1String("b") });

        TestSupport::LogCapture log;
        bool threw = false;
        try {
            QVERIFY(!runOperation(operation.get(), PackageManagerCorePrivate::Perform));
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QCOMPARE(threw, name == QLatin1String("Probe"));
        QCOMPARE(log.texts(), lines);
    }

    // The waiting thread must go on handling events during the step. Otherwise the blocking
    // request would never be served, and both threads would wait for each other.
    void stepOnThePoolKeepsTheGuiThreadServing()
    {
        SignallingOperation operation;
        operation.stepMs = 300;
        d()->connectOperationToInstaller(&operation, 1.0);
        d()->connectOperationCallMethodRequest(&operation);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);
        // Falls in the middle of the 300 ms step, so the cancel has to reach an operation that is
        // still running.
        QTimer::singleShot(100, core(), &PackageManagerCore::interrupt);

        TestSupport::LogCapture quiet;
        // The result stays true because this step finishes in spite of the cancel; the
        // interruption shows in the core's status instead.
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation,
                PackageManagerCorePrivate::Perform));
        // 300 ms at 20 ms a tick allows about 15 ticks; asking for 5 leaves room for a slow
        // machine.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QCOMPARE(operation.invokedOn, QThread::currentThread());
        QCOMPARE(operation.canceledOn, QThread::currentThread());
        QVERIFY(operation.canceledDuringStep);
        QCOMPARE(core()->status(), int(PackageManagerCore::Canceled));
    }

    void connectedOperationFeedsTheProgressDisplay()
    {
        ProgressCoordinator *progress = ProgressCoordinator::instance();
        progress->reset();
        QSignalSpy details(progress, &ProgressCoordinator::detailTextChanged);
        SignallingOperation operation;
        std::unique_ptr<WexUpdater::UpdateOperation> copy(
                WexUpdater::UpdateOperationFactory::instance().create(QLatin1String("Copy")));
        // A null pointer and a Copy, which has none of the signals, have to be accepted without
        // effect. A single detail text and 25 percent below show that they added nothing.
        d()->connectOperationToInstaller(nullptr, 1.0);
        d()->connectOperationToInstaller(copy.get(), 1.0);
        // The step reports 0.5 and its part is worth 0.5 of the whole, so the display should reach
        // 0.5 * 0.5 = 25 percent.
        d()->connectOperationToInstaller(&operation, 0.5);
        d()->connectOperationCallMethodRequest(nullptr);
        d()->connectOperationCallMethodRequest(copy.get());

        TestSupport::LogCapture quiet;
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation,
                PackageManagerCorePrivate::Perform));
        // The signals come from a pool thread and are queued, so the test retries while events are
        // handled instead of comparing at once.
        QTRY_COMPARE(details.count(), 1);
        QCOMPARE(details.at(0).at(0).toString(), QLatin1String("working"));
        QTRY_COMPARE(progress->progressInPercentage(), 25);
        // Without the blocking connection nobody ran the method.
        QCOMPARE(operation.invokedOn, nullptr);
    }

    void deletedOperationHandsOnItsQueuedProgressFirst()
    {
        ProgressCoordinator *progress = ProgressCoordinator::instance();
        progress->reset();
        // Allocated on the heap because deleteOperation() takes it over and deletes it.
        auto *operation = new SignallingOperation;
        progress->registerPartProgress(operation, SIGNAL(progressChanged(double)), 1.0);
        // Reported from another thread: queued until this thread handles its events.
        std::thread reporter([operation] { emit operation->progressChanged(1.0); });
        // Joining makes sure that the signal has been emitted; the 0 on the next line then proves
        // that it is waiting in the queue and not merely late.
        reporter.join();
        QCOMPARE(progress->progressInPercentage(), 0);
        PackageManagerCorePrivate::deleteOperation(operation);
        // No events are handled between the two calls, so 100 can only come from deleteOperation()
        // delivering the report before the operation goes.
        QCOMPARE(progress->progressInPercentage(), 100);
    }

    void stepThatEndedBeforeTheWaitHandsOnWhatItQueued()
    {
        ProgressCoordinator *progress = ProgressCoordinator::instance();
        progress->reset();
        SignallingOperation operation;
        progress->registerPartProgress(&operation, SIGNAL(progressChanged(double)), 1.0);
        // Reported from the pool as an extraction reports its files: queued for this thread.
        const QFuture<bool> step = QtConcurrent::run([&operation] {
            emit operation.progressChanged(1.0);
            return true;
        });
        // Spinning handles no events on this thread, so the step is finished while its report is
        // still queued, which is the state this test needs.
        while (!step.isFinished())
            QThread::yieldCurrentThread();
        QCOMPARE(progress->progressInPercentage(), 0);

        // The future is already finished here. The call must neither wait for an end that has
        // passed nor return at once and leave the queued report behind.
        QVERIFY(resultInLocalEventLoop(step));
        QCOMPARE(progress->progressInPercentage(), 100);
    }

    void ownedOperationsPassOnOnce()
    {
        // An unknown name gives null and adds nothing, so no null entry can end up in the list.
        QVERIFY(!d()->createOwnedOperation(QLatin1String("NoSuchOperation")));
        QVERIFY(d()->m_ownedOperations.isEmpty());

        WexUpdater::UpdateOperation *owned = d()->createOwnedOperation(QLatin1String("Mkdir"));
        QVERIFY(owned);
        QCOMPARE(owned->name(), QLatin1String("Mkdir"));
        // createOwnedOperation() has already listed the operation, so this makes a second entry
        // for the same pointer, as the comparison below shows.
        d()->m_ownedOperations.append(owned);
        std::unique_ptr<WexUpdater::UpdateOperation> stranger(
                RunFixtures::probe(QLatin1String("x"), QString(), QString()));
        QCOMPARE(d()->takeOwnedOperation(stranger.get()), nullptr);
        QCOMPARE(d()->m_ownedOperations, OperationList({ owned, owned }));

        // Taking removes both entries and hands the operation to the caller. If one remained, the
        // core would still count as an owner of something the caller deletes.
        QCOMPARE(d()->takeOwnedOperation(owned), owned);
        QVERIFY(d()->m_ownedOperations.isEmpty());
        QCOMPARE(d()->takeOwnedOperation(owned), nullptr);
        delete owned;
    }

    void pathsAreRecordedForUninstallation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wipe");
        QTest::addColumn<QStringList>("expected");
        const QString values = QLatin1String("|component=org.comp");
        // "@T@" takes the place of the target folder, whose path is not fixed. A folder to be
        // wiped needs a single Mkdir with forceremoval=true; its contents are not recorded.
        QTest::newRow("folder, wiped") << "@TargetDir@/data" << true << QStringList({
            QLatin1String("Mkdir @T@/data|createddir=@T@/data|forceremoval=true") + values });
        // Without wiping, each entry gets its own record, hidden files included. Files appear as a
        // Copy with an empty first argument, hence the comma, and the subfolder's Mkdir has no
        // forceremoval value. The lines after the first are in sorted order to match the sorting
        // in the test.
        QTest::newRow("folder, entry by entry") << "@TargetDir@/data" << false << QStringList({
            QLatin1String("Mkdir @T@/data|createddir=@T@/data|forceremoval=false") + values,
            QLatin1String("Copy ,@T@/data/.hidden") + values,
            QLatin1String("Copy ,@T@/data/file") + values,
            QLatin1String("Copy ,@T@/data/sub/inner") + values,
            QLatin1String("Mkdir @T@/data/sub|createddir=@T@/data/sub") + values });
        // For a single file the wipe flag makes no difference: one Copy and no forceremoval value.
        QTest::newRow("file") << "@TargetDir@/data/file" << true << QStringList({
            QLatin1String("Copy ,@T@/data/file") + values });
    }

    void pathsAreRecordedForUninstallation()
    {
        QFETCH(QString, path);
        QFETCH(bool, wipe);
        QFETCH(QStringList, expected);
        const QString target = m_targeted->target();
        for (const char *file : { "data/file", "data/.hidden", "data/sub/inner" })
            QVERIFY(TestSupport::writeFile(target + QLatin1Char('/') + QLatin1String(file), "x"));

        d()->registerPathsForUninstallation({ { path, wipe } }, QLatin1String("org.comp"));
        // Recording moves the operations on to the performed list; none may stay behind in the
        // owned list and so have two owners.
        QVERIFY(d()->m_ownedOperations.isEmpty());
        QStringList recorded;
        for (const WexUpdater::UpdateOperation *operation :
                 qAsConst(d()->m_performedOperationsCurrentSession)) {
            recorded.append(describe(operation, { QLatin1String("createddir"),
                    QLatin1String("forceremoval"), QLatin1String("component") })
                    .replace(target, QLatin1String("@T@")));
        }
        // The folder itself comes first; the walk below it has no fixed order.
        QCOMPARE(recorded.value(0), expected.value(0));
        // The comparison above ends the test if nothing was recorded, so begin() + 1 is valid
        // here.
        std::sort(recorded.begin() + 1, recorded.end());
        QCOMPARE(recorded, expected);
    }

    void progressOperationsAreCounted()
    {
        auto &factory = WexUpdater::UpdateOperationFactory::instance();
        std::unique_ptr<WexUpdater::UpdateOperation> minimum(
                factory.create(QLatin1String("MinimumProgress")));
        std::unique_ptr<WexUpdater::UpdateOperation> extract(
                factory.create(QLatin1String("Extract")));
        std::unique_ptr<WexUpdater::UpdateOperation> copy(factory.create(QLatin1String("Copy")));
        std::unique_ptr<WexUpdater::UpdateOperation> execute(
                factory.create(QLatin1String("Execute")));
        // Two of the four operations count towards progress. The second half counts components
        // instead, with one MinimumProgress operation each, which again makes 2.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(
                     OperationList({ minimum.get(), copy.get(), extract.get(), execute.get() })), 2);

        // Asking makes each component's operations: MinimumProgress for these.
        const QHash<QString, Component *> components = addComponents(core(),
                { QLatin1String("a"), QLatin1String("b") });
        TestSupport::LogCapture quiet;
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(components.values()), 2);
        QCOMPARE(components.value(QLatin1String("a"))->operations().count(), 1);
    }

    void operationsFollowComponentDependencies_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expected");
        // A component is written as "name;key=value" and an operation as "label:component".
        // "B-1.0" asks for B, so B1 comes before A1, while X belongs to no component and goes to
        // the front.
        QTest::newRow("versioned dependency")
                << QStringList({ "A;Dependencies=B-1.0", "B" })
                << QStringList({ "A1:A", "X:", "B1:B" })
                << QStringList({ "X", "B1", "A1" });
        QTest::newRow("name cut at the first dash")
                << QStringList({ "org.app;Dependencies=org.tool-extra", "org.tool" })
                << QStringList({ "app1:org.app", "tool1:org.tool" })
                << QStringList({ "tool1", "app1" });
        // B goes before A as a whole, while A1, A2 and B1, B2 keep the order they had in the
        // input.
        QTest::newRow("order within a component kept")
                << QStringList({ "A;Dependencies=B", "B" })
                << QStringList({ "A1:A", "B1:B", "A2:A", "B2:B" })
                << QStringList({ "B1", "B2", "A1", "A2" });
        // "gone" and "other" are not among the components. Their operations go last in input
        // order, U1, V1, U2, and are not grouped by name; an empty component name goes first
        // instead.
        QTest::newRow("unknown components keep their order at the end")
                << QStringList({ "A;Dependencies=B", "B" })
                << QStringList({ "U1:gone", "A1:A", "V1:other", "B1:B", "U2:gone" })
                << QStringList({ "B1", "A1", "U1", "V1", "U2" });
    }

    void operationsFollowComponentDependencies()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);
        addComponents(core(), components);
        OperationList input;
        for (const QString &description : qAsConst(operations)) {
            // split() keeps empty parts, so "X:" gives "X" and an empty component, and at(1) is
            // valid for each description.
            const QStringList parts = description.split(QLatin1Char(':'));
            input.append(RunFixtures::probe(parts.at(0), parts.at(1), QString()));
        }
        const OperationList sorted = d()->sortOperationsBasedOnComponentDependencies(input);
        QCOMPARE(argumentsOf(sorted), expected);
        qDeleteAll(input);
    }

    void dependencyCycleNamesBothComponents()
    {
        addComponents(core(), { QLatin1String("A;Dependencies=B"),
                                QLatin1String("B;Dependencies=A") });
        std::unique_ptr<WexUpdater::UpdateOperation> operation(
                RunFixtures::probe(QLatin1String("A1"), QLatin1String("A"), QString()));
        const QString message = TestSupport::errorOf([this, &operation] {
            d()->sortOperationsBasedOnComponentDependencies({ operation.get() });
        });
        // Which of the two is met first is not fixed, so either order of the names is accepted.
        const QStringList possible = {
            QLatin1String("Dependency cycle between components detected: 'A' and 'B'."),
            QLatin1String("Dependency cycle between components detected: 'B' and 'A'.") };
        QVERIFY2(possible.contains(message), qPrintable(message));
    }

    void processesMatchByPathFileOrBaseName_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("expected");
        QTest::newRow("base name") << "/opt/t/app.bin" << true;
        QTest::newRow("file name") << "/opt/x/app" << true;
        QTest::newRow("whole path") << "app" << true;
        // Names are compared whole and not by their beginning: "apps" is not "app". The next row
        // shows that a folder called "app" in the path does not count either.
        QTest::newRow("longer name") << "/opt/apps" << false;
        QTest::newRow("folder of that name") << "/opt/app/tool" << false;
    }

    void processesMatchByPathFileOrBaseName()
    {
        QFETCH(QString, running);
        QFETCH(bool, expected);
        // The first process has no path; it must neither match nor end the search before the
        // second one is looked at.
        const QList<WexUpdater::ProcessInfo> processes = {
            { 1, QString() }, { 2, running } };
        QCOMPARE(PackageManagerCorePrivate::isProcessRunning(QLatin1String("app"), processes),
                 expected);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_OperationExecution)

#include "tst_operationexecution.moc"

#include "wexupdatertask.h"

#include "testsupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace WexUpdater;

namespace {

class ProbeTask : public Task
{
public:
    ProbeTask(int capabilities, bool stopResult = true)
        : Task(QLatin1String("X"), capabilities)
        , m_stopResult(stopResult)
    {
        setAutoDelete(false);
    }

    using Task::reportDone;
    using Task::reportError;
    using Task::reportProgress;

    int runs = 0;

protected:
    void doRun() override { ++runs; }
    bool doStop() override { return m_stopResult; }
    bool doPause() override { return true; }
    bool doResume() override { return true; }

private:
    bool m_stopResult;
};

} // namespace

class tst_Task : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runStartsOnceAndNeverAgainAfterTheEnd()
    {
        ProbeTask task(Task::CanStop);
        QSignalSpy started(&task, &Task::started);
        QSignalSpy values(&task, &Task::progressValue);
        TestSupport::LogCapture log;

        task.run();
        QCOMPARE(task.runs, 1);
        QCOMPARE(started.count(), 1);
        QVERIFY(task.isRunning());
        // A new task is at 0 already, so "X started" changes nothing.
        QCOMPARE(values.count(), 0);
        QCOMPARE(task.progressText(), QString());

        task.run();
        QCOMPARE(task.runs, 1);
        QCOMPARE(log.count(QLatin1String("Trying to start an already started task")), 1);

        task.reportDone();
        task.run();
        QCOMPARE(task.runs, 1);
        QCOMPARE(log.count(QLatin1String("Trying to start a finished or canceled task")), 1);
    }

    void missingCapabilitiesAreErrors()
    {
        ProbeTask task(0);
        QSignalSpy errors(&task, qOverload<int, const QString &>(&Task::error));
        task.stop();
        task.pause();
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0), QVariantList({4, QLatin1String("X cannot be stopped")}));
        QCOMPARE(errors.at(1), QVariantList({2, QLatin1String("X cannot be paused")}));
        QCOMPARE(task.error(), 2);
        QCOMPARE(task.errorString(), QLatin1String("X cannot be paused"));
    }

    void stopEndsARunningTask()
    {
        ProbeTask task(Task::CanStop);
        TestSupport::LogCapture log;
        task.stop();
        QVERIFY(log.contains(QLatin1String("Trying to stop an unstarted task")));

        QSignalSpy stopped(&task, &Task::stopped);
        task.run();
        task.stop();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(task.isStopped());
        QVERIFY(!task.isRunning());
        QVERIFY(!task.isFinished());
        // A stopped task is no longer running, which is checked first.
        task.stop();
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(log.count(QLatin1String("Trying to stop an unstarted task")), 2);
    }

    void refusedStopIsAnError()
    {
        ProbeTask task(Task::CanStop, false);
        QSignalSpy errors(&task, qOverload<int, const QString &>(&Task::error));
        task.run();
        task.stop();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0), QVariantList({4, QLatin1String("Cannot stop task X")}));
        QVERIFY(task.isRunning());
    }

    void pausedTaskStillCountsAsRunning()
    {
        ProbeTask task(Task::CanPause);
        TestSupport::LogCapture log;
        QSignalSpy paused(&task, &Task::paused);
        QSignalSpy resumed(&task, &Task::resumed);
        task.resume();
        QVERIFY(log.contains(QLatin1String("Trying to resume an unpaused task")));
        task.run();
        task.pause();
        QCOMPARE(paused.count(), 1);
        QVERIFY(task.isPaused());
        QVERIFY(task.isRunning());
        task.run();
        QCOMPARE(log.count(QLatin1String("Trying to start an already started task")), 1);
        task.resume();
        QCOMPARE(resumed.count(), 1);
        QVERIFY(!task.isPaused());
    }

    void equalPercentReportsNothing()
    {
        ProbeTask task(0);
        QSignalSpy values(&task, &Task::progressValue);
        QSignalSpy texts(&task, qOverload<const QString &>(&Task::progressText));
        task.reportProgress(10, QLatin1String("first"));
        task.reportProgress(10, QLatin1String("second"));
        QCOMPARE(values.count(), 1);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(task.progressText(), QLatin1String("first"));
    }

    void reportDoneClearsTheError()
    {
        ProbeTask task(0);
        QSignalSpy values(&task, &Task::progressValue);
        QSignalSpy texts(&task, qOverload<const QString &>(&Task::progressText));
        QSignalSpy finished(&task, &Task::finished);
        task.run();
        task.reportError(QLatin1String("went wrong"));
        QCOMPARE(task.error(), 5);
        QVERIFY(task.isRunning());

        task.reportDone();
        QCOMPARE(values.takeLast().at(0).toInt(), 100);
        QCOMPARE(texts.takeLast().at(0).toString(), QLatin1String("X done"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(task.error(), 0);
        QCOMPARE(task.errorString(), QString());
        QVERIFY(task.isFinished());
        QVERIFY(!task.isRunning());
    }

    void autoDeleteDefersTheDeletion()
    {
        QPointer<ProbeTask> task = new ProbeTask(0);
        task->setAutoDelete(true);
        task->reportError(QLatin1String("went wrong"));
        // Still whole until control returns to the event loop.
        QVERIFY(task);
        QCOMPARE(task->errorString(), QLatin1String("went wrong"));
        QTRY_VERIFY(!task);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Task)

#include "tst_task.moc"

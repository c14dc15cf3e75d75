/*
 * Runs jobs through a small controllable subclass and checks which signals they send, in what
 * order and how often, and what error they end with. The fields of the subclass decide what its
 * start and cancel hooks do, so tests set them before they call start() or cancel(). start()
 * merely schedules the work and the event loop inside the wait functions carries it out, which is
 * why tests wait before they look at results. Jobs that finish on the stack switch auto-deletion
 * off, since a stack object must not be deleted by the base class.
 */
#include "wexjob.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

namespace {

const char notCancelableMessage[] = "The current job cannot be canceled, missing \"Cancelable\" capability.";

class TestJob : public WexJob
{
    Q_OBJECT

public:
    explicit TestJob(WexJob::Capabilities capabilities = WexJob::Cancelable)
    {
        setCapabilities(capabilities);
    }

    // What doStart() does: -1 leaves the job running, otherwise it finishes with this code.
    int startError = -1;
    QString startErrorText;
    // What doCancel() does: -1 only stops, otherwise it finishes the job with this code.
    int cancelError = -1;
    int cancelCalls = 0;

    void finishNow() { emitFinished(); }
    void setProcessed(quint64 amount) { setProcessedAmount(amount); }
    void setTotal(quint64 amount) { setTotalAmount(amount); }

protected:
    void doStart() override
    {
        // Zero is a clean finish and a positive value a failure; -1 meets neither branch, so the
        // job runs on until a timeout, cancel() or finishNow() ends it.
        if (startError == 0)
            emitFinished();
        else if (startError > 0)
            emitFinishedWithError(startError, startErrorText);
    }

    void doCancel() override
    {
        ++cancelCalls;
        // Unlike startError, 0 also goes through emitFinishedWithError() here, so it does not mean
        // a plain finish.
        if (cancelError >= 0)
            emitFinishedWithError(cancelError, QLatin1String("Stopped by the job"));
    }
};

class Receiver : public QObject
{
    Q_OBJECT

public:
    QList<WexJob *> jobs;

public slots:
    void onFinished(WexJob *job) { jobs.append(job); }
};

} // namespace

class tst_WexJob : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectIsInTabledOrder()
    {
        const QMetaObject &meta = WexJob::staticMetaObject;
        QStringList members;
        // Starting at methodOffset() leaves out what QObject declares. The list is compared with
        // its order, so adding, moving or renaming a signal or slot fails here even though
        // everything still compiles.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            members.append(QString::fromLatin1(meta.method(i).methodSignature()));
        QCOMPARE(members, QStringList({ "started(WexJob*)", "finished(WexJob*)",
                                        "infoMessage(WexJob*,QString)",
                                        "progress(WexJob*,qulonglong,qulonglong)", "start()",
                                        "cancel()", "onFinished()", "delayedStart()" }));
        QCOMPARE(meta.method(meta.indexOfMethod("onFinished()")).access(), QMetaMethod::Private);
        QCOMPARE(meta.method(meta.indexOfMethod("delayedStart()")).access(), QMetaMethod::Private);
        QStringList properties;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            properties.append(QString::fromLatin1(meta.property(i).name()));
        QCOMPARE(properties, QStringList({ "timeout", "autoDelete" }));
    }

    void jobFinishingInStartEmitsFinishedBeforeStarted()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.startError = 0;
        QStringList order;
        connect(&job, &WexJob::started, [&order] { order.append(QLatin1String("started")); });
        connect(&job, &WexJob::finished, [&order] { order.append(QLatin1String("finished")); });

        job.start();
        // Nothing has run yet: the start is delayed until the event loop turns inside the wait.
        QVERIFY(order.isEmpty());
        job.waitForFinished();
        // doStart() finishes the job before it returns, and started follows after that, so a
        // receiver of started may meet a job that is already done.
        QCOMPARE(order, QStringList({ "finished", "started" }));
        QCOMPARE(job.error(), int(WexJob::NoError));
        QVERIFY(job.errorString().isNull());
    }

    void timeoutCancelsCancelableJob()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.setTimeout(200);
        QSignalSpy finished(&job, &WexJob::finished);

        QElapsedTimer elapsed;
        elapsed.start();
        job.start();
        job.waitForFinished();

        // A coarse timer may fire a little early; what matters is that the wait was not cut short.
        QVERIFY2(elapsed.elapsed() >= 150, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(job.cancelCalls, 1);
        // doCancel() set no error because cancelError is -1, so code and text come from the base
        // class.
        QCOMPARE(job.error(), int(WexJob::Canceled));
        QCOMPARE(job.errorString(), QLatin1String("Canceled"));
        QCOMPARE(finished.count(), 1);
    }

    void timeoutWithoutCapabilityOnlyLogsUntilJobEnds()
    {
        TestJob job(WexJob::NoCapabilities);
        job.setAutoDelete(false);
        job.setTimeout(200);
        QSignalSpy finished(&job, &WexJob::finished);
        TestSupport::LogCapture log;
        const QString message = QLatin1String(notCancelableMessage);

        // The job ends by itself after the third refused cancel.
        QTimer watcher;
        // Polls every 10 ms. The check on finished keeps a later poll from finishing the job again
        // while the count still stands at 3.
        connect(&watcher, &QTimer::timeout, [&] {
            if (log.count(message) == 3 && finished.isEmpty())
                job.finishNow();
        });
        watcher.start(10);

        QElapsedTimer elapsed;
        elapsed.start();
        job.start();
        job.waitForFinished();
        watcher.stop();

        // Three ticks of 200 ms make 600 ms; 570 allows for the 5 percent by which a coarse timer
        // may be early.
        QVERIFY2(elapsed.elapsed() >= 570, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(log.count(message), 3);
        QCOMPARE(job.cancelCalls, 0);
        QCOMPARE(job.error(), int(WexJob::NoError));
        QCOMPARE(finished.count(), 1);

        // Finishing stopped the timer: no further ticks.
        QTest::qWait(450);
        // 450 ms leave room for two more ticks of 200 ms, so a timer still running would have
        // raised the count.
        QCOMPARE(log.count(message), 3);
    }

    void cancelKeepsEarlierErrorAndFinishesAgain_data()
    {
        QTest::addColumn<int>("startError");
        QTest::addColumn<int>("cancelError");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("expectedFinished");
        // No error exists yet, so cancel() sets its own code 1 and finishes the job once.
        QTest::newRow("running job") << -1 << -1 << 1 << "Canceled" << 1;
        // Start fails with 5 and sends the first finished; cancel() keeps 5 and sends a second
        // one.
        QTest::newRow("job already failed") << 5 << -1 << 5 << "Broken" << 2;
        // doCancel() finishes with 7, then cancel() finishes again without replacing that error,
        // which makes two signals.
        QTest::newRow("doCancel finishes with its own error") << -1 << 7 << 7 << "Stopped by the job" << 2;
    }

    void cancelKeepsEarlierErrorAndFinishesAgain()
    {
        QFETCH(int, startError);
        QFETCH(int, cancelError);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);
        QFETCH(int, expectedFinished);

        TestJob job;
        job.setAutoDelete(false);
        job.startError = startError;
        job.startErrorText = QLatin1String("Broken");
        job.cancelError = cancelError;
        QSignalSpy started(&job, &WexJob::started);
        QSignalSpy finished(&job, &WexJob::finished);
        job.start();
        // Without this wait cancel() would run before doStart(), and the row with an earlier
        // failure would have no failure to keep.
        job.waitForStarted();
        QCOMPARE(started.count(), 1);

        job.cancel();
        QCOMPARE(job.cancelCalls, 1);
        QCOMPARE(job.error(), expectedError);
        QCOMPARE(job.errorString(), expectedText);
        QCOMPARE(finished.count(), expectedFinished);
        QCOMPARE(finished.last().at(0).value<WexJob *>(), &job);
    }

    void cancelWithoutCapabilityChangesNothing()
    {
        TestJob job(WexJob::NoCapabilities);
        QSignalSpy finished(&job, &WexJob::finished);
        TestSupport::LogCapture log;
        job.cancel();
        QCOMPARE(log.texts(), QStringList(QLatin1String(notCancelableMessage)));
        QCOMPARE(job.cancelCalls, 0);
        QCOMPARE(job.error(), int(WexJob::NoError));
        QCOMPARE(finished.count(), 0);
    }

    void progressIsEmittedOnlyOnChange()
    {
        TestJob job;
        QSignalSpy progress(&job, &WexJob::progress);
        // No total is set at this point and neither call emits. The first signal comes with the
        // total of 100 and already carries the 40; the change to 200 gives the second.
        job.setProcessed(40);
        job.setProcessed(40);
        job.setTotal(100);
        job.setTotal(200);
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0), QVariantList({ QVariant::fromValue<WexJob *>(&job), qulonglong(40), qulonglong(100) }));
        QCOMPARE(progress.at(1), QVariantList({ QVariant::fromValue<WexJob *>(&job), qulonglong(40), qulonglong(200) }));
        QCOMPARE(job.processedAmount(), quint64(40));
        QCOMPARE(job.totalAmount(), quint64(200));
    }

    void autoDeleteFreesJobOnceLoopRuns_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void autoDeleteFreesJobOnceLoopRuns()
    {
        QFETCH(bool, autoDelete);
        auto *job = new TestJob;
        QVERIFY(job->autoDelete());
        job->setAutoDelete(autoDelete);
        job->startError = 5;
        job->startErrorText = QLatin1String("Broken");
        QPointer<TestJob> alive(job);

        job->start();
        job->waitForFinished();
        // Still valid for whoever waited, whatever the setting.
        QVERIFY(alive);
        QCOMPARE(job->error(), 5);

        // Deferred deletions are not delivered by a plain processEvents() outside a running event
        // loop, so they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(alive.isNull(), autoDelete);
        if (!autoDelete) {
            QCOMPARE(job->errorString(), QLatin1String("Broken"));
            delete job;
        }
    }

    void hasCapabilityNeedsEveryBit_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("expected");
        QTest::newRow("none asked of none") << 0 << 0 << true;
        // Asking for no capability matches an empty set and nothing else: 0 against flags 1 is
        // false although no bit is lacking.
        QTest::newRow("none asked of cancelable") << 1 << 0 << false;
        QTest::newRow("cancelable asked of none") << 0 << 1 << false;
        QTest::newRow("cancelable asked of cancelable") << 1 << 1 << true;
    }

    void hasCapabilityNeedsEveryBit()
    {
        QFETCH(int, flags);
        QFETCH(int, asked);
        QFETCH(bool, expected);
        // Braces are needed: with parentheses the line would declare a function that takes a
        // parameter called flags.
        TestJob job{ WexJob::Capabilities(flags) };
        QCOMPARE(job.hasCapability(WexJob::Capability(asked)), expected);
    }

    void queuedReceiversGetTheJob()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.startError = 0;
        Receiver receiver;
        // A queued connection stores the argument until delivery and therefore needs its type
        // registered under this very name; without that, connect() fails.
        QVERIFY(connect(&job, SIGNAL(finished(WexJob*)), &receiver, SLOT(onFinished(WexJob*)),
                        Qt::QueuedConnection));
        QVERIFY(QMetaType::type("WexJob*") != QMetaType::UnknownType);
        job.start();
        // Retries while the event loop runs, which serves both the delayed start and the queued
        // delivery.
        QTRY_COMPARE(receiver.jobs, QList<WexJob *>({ &job }));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_WexJob)

#include "tst_wexjob.moc"

/*
 * Drives the ProgressCoordinator singleton with signals from small sender objects and checks the
 * whole percentage it computes. A sender is registered with a share, and each fraction it reports
 * fills that part of the range left by manual and reserved points. Unfinished parts stay pending
 * per sender; a report of 1.0 moves the part into the base. In undo mode the same reports count
 * down from the progress reached so far. The instance outlives each test, so init() resets it
 * before every test function and data row.
 */
#include "progresscoordinator.h"

#include "testsupport.h"

#include <QMetaMethod>
#include <QThread>

#include <new>

using namespace Pakwright;

// The smallest object that can report progress. Connections are made by signature text, so the
// parameter types must match what the SIGNAL() strings in the tests say.
class Sender : public QObject
{
    Q_OBJECT

signals:
    // The fraction is of the sender's own share and runs from 0 to 1; values outside are refused
    // with a warning.
    void progressChanged(double fraction);
    void outputTextChanged(const QString &text);
};

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private:
    ProgressCoordinator *coordinator() { return ProgressCoordinator::instance(); }

    // Registers through the string form of the signal. A misspelt signature would still compile
    // and show up only at run time.
    void registerSender(Sender *sender, double share)
    {
        coordinator()->registerPartProgress(sender, SIGNAL(progressChanged(double)), share);
    }

private slots:
    void init()
    {
        coordinator()->reset();
    }

    // String-based connections are resolved by signature at run time, so renaming a member or
    // changing its parameters would break them without a compile error. This list turns such a
    // change into a failure. It also fixes the order, signals before the other members, and
    // methodOffset() leaves out what QObject contributes.
    void connectionsFindTheTabledMembers()
    {
        const QMetaObject *meta = coordinator()->metaObject();
        QStringList signatures;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            signatures.append(QString::fromLatin1(meta->method(i).methodSignature()));
        QCOMPARE(signatures, QStringList({
            QLatin1String("detailTextChanged(QString)"), QLatin1String("detailTextResetNeeded()"),
            QLatin1String("downloadStatusChanged(QString)"), QLatin1String("reset()"),
            QLatin1String("setUndoMode()"), QLatin1String("labelText()"),
            QLatin1String("setLabelText(QString)"), QLatin1String("progressInPercentage()"),
            QLatin1String("partProgressChanged(double)"),
            QLatin1String("addManualPercentagePoints(int)"),
            QLatin1String("addReservePercentagePoints(int)"),
            QLatin1String("emitDetailTextChanged(QString)"),
            QLatin1String("emitLabelAndDetailTextChanged(QString)"),
            QLatin1String("emitDownloadStatus(QString)") }));
        QCOMPARE(coordinator()->parent(), QCoreApplication::instance());
    }

    // A quarter of a half share is 0.25 * 0.5 * 100 = 12.5 points, shown rounded as 13 but kept
    // pending as 12.5. Completion turns the pending part into 50 points of base and leaves nothing
    // pending.
    void senderFillsItsShare()
    {
        Sender sender;
        registerSender(&sender, 0.5);

        emit sender.progressChanged(0.25);
        QCOMPARE(coordinator()->progressInPercentage(), 13);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 12.5);

        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 0.0);

        // The base now holds the 50 points: a second sender of the other half ends at 100.
        Sender second;
        registerSender(&second, 0.5);
        emit second.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // A finished sender that reports 1.0 again must not add its 40 points twice, and a report of
    // 0.0 leaves the total alone.
    void repeatedCompletionAndZeroChangeNothing()
    {
        Sender sender;
        registerSender(&sender, 0.4);
        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 40);

        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 40);
        emit sender.progressChanged(0.0);
        QCOMPARE(coordinator()->progressInPercentage(), 40);

        Sender stranger;
        TestSupport::LogCapture log;
        coordinator()->connect(&stranger, SIGNAL(progressChanged(double)), coordinator(),
                               SLOT(partProgressChanged(double)));
        // Zero is ignored before the registration is looked at, so even an unregistered sender
        // causes no warning.
        emit stranger.progressChanged(0.0);
        QVERIFY(log.texts().isEmpty());
    }

    // Reserving one point shrinks the range to 99, and a full share ends there. The caller then
    // closes the gap with manual points, here 100 - 99 = 1.
    void reservedPointsLeaveRoomForTheTopUp()
    {
        coordinator()->addReservePercentagePoints(1);
        Sender sender;
        registerSender(&sender, 1.0);
        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 99);

        coordinator()->addManualPercentagePoints(100 - coordinator()->progressInPercentage());
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // The 20 manual points count at once and leave a range of 80, so half a share adds 40 and
    // gives 60. Adding 150 more is capped at 100.
    void manualPointsShrinkTheRangeAndStopAtHundred()
    {
        coordinator()->addManualPercentagePoints(20);
        QCOMPARE(coordinator()->progressInPercentage(), 20);

        Sender sender;
        registerSender(&sender, 0.5);
        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 60);

        coordinator()->addManualPercentagePoints(150);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // A negative share is this table's sign for "connect without registering". A registered share
    // of 0 leads to the same warning as no registration. The text is compared as a prefix because
    // the object's address follows it.
    void ignoredReportsWarn_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("warning");

        const QString unregistered =
                QLatin1String("It seems that this sender was not registered in the right way: Sender(0x");
        QTest::newRow("below 0") << 0.5 << -0.1
                                 << QString::fromLatin1("The fraction is outside from possible value: -0.1");
        QTest::newRow("above 1") << 0.5 << 1.1
                                 << QString::fromLatin1("The fraction is outside from possible value: 1.1");
        QTest::newRow("unregistered") << -1.0 << 0.5 << unregistered;
        QTest::newRow("share 0") << 0.0 << 0.5 << unregistered;
    }

    void ignoredReportsWarn()
    {
        QFETCH(double, share);
        QFETCH(double, fraction);
        QFETCH(QString, warning);

        Sender sender;
        if (share >= 0) {
            registerSender(&sender, share);
        } else {
            coordinator()->connect(&sender, SIGNAL(progressChanged(double)), coordinator(),
                                   SLOT(partProgressChanged(double)));
        }
        // A starting value of 10 makes it visible if a refused report changes the total in either
        // direction.
        coordinator()->addManualPercentagePoints(10);

        // The capture starts after the setup, so the single message counted comes from the report
        // itself.
        TestSupport::LogCapture log;
        emit sender.progressChanged(fraction);
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(log.messages().first().type, QtWarningMsg);
        QVERIFY2(log.texts().first().startsWith(warning), qPrintable(log.texts().first()));
        QCOMPARE(coordinator()->progressInPercentage(), 10);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 0.0);
    }

    // A new report replaces the sender's pending part instead of adding to it. When first goes
    // from 0.5 to 0.6 its part rises from 25 to 30, which with the 10 points of second makes 40.
    // After first completes, the base is 50 and the 10 still pending give 60.
    void sendersInTurnAddUp()
    {
        Sender first;
        Sender second;
        registerSender(&first, 0.5);
        registerSender(&second, 0.5);

        emit first.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 25);
        emit second.progressChanged(0.2);
        QCOMPARE(coordinator()->progressInPercentage(), 35);
        emit first.progressChanged(0.6);
        QCOMPARE(coordinator()->progressInPercentage(), 40);
        emit first.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 60);
        emit second.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // Only the later share counts: half of 0.3 is 15 points, where the old share would give 40 and
    // the sum of both 55.
    void secondRegistrationReplacesTheShare()
    {
        Sender sender;
        registerSender(&sender, 0.8);
        registerSender(&sender, 0.3);
        emit sender.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 15);
        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 30);
    }

    // The sender belongs to this thread, but Qt decides by the emitting thread, so the reports are
    // queued for the coordinator's thread.
    void reportsFromAWorkerThreadArriveOnTheGuiThread()
    {
        Sender sender;
        registerSender(&sender, 1.0);
        QThread *worker = QThread::create([&sender] {
            emit sender.progressChanged(0.3);
            emit sender.progressChanged(0.7);
        });
        worker->start();
        // Waiting keeps sender alive while the worker uses it, and it runs no event loop. That is
        // why progress is still 0 afterwards.
        QVERIFY(worker->wait(10000));
        delete worker;
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        // The queued reports are delivered in order once QTRY_COMPARE processes events; 0.7
        // replaces 0.3 and gives 70.
        QTRY_COMPARE(coordinator()->progressInPercentage(), 70);
    }

    // The start is the displayed 74, not the exact 73.6. Half of a half share of it is 0.5 * 0.5 *
    // 74 = 18.5, and 74 - 18.5 = 55.5 rounds to 56. Completion leaves 37, and the second half
    // share brings the count to 0.
    void undoCountsDownFromTheRoundedProgress()
    {
        Sender done;
        registerSender(&done, 0.736);
        emit done.progressChanged(1.0);
        coordinator()->setUndoMode();
        QCOMPARE(coordinator()->progressInPercentage(), 74);

        // setUndoMode() dropped the registrations.
        TestSupport::LogCapture log;
        Sender undo;
        registerSender(&undo, 0.5);
        emit done.progressChanged(0.5);
        // The old sender's report is not even refused with a warning, which shows that its
        // connection was cut and not just its share forgotten.
        QVERIFY(log.texts().isEmpty());

        emit undo.progressChanged(0.5);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 18.5);
        QCOMPARE(coordinator()->progressInPercentage(), 56);
        emit undo.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 37);

        // Manual points have no effect while counting down.
        coordinator()->addManualPercentagePoints(30);
        QCOMPARE(coordinator()->progressInPercentage(), 37);

        Sender last;
        registerSender(&last, 0.5);
        emit last.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QVERIFY(!log.containsPart(QLatin1String("Something is wrong")));
    }

    // Pending parts of several senders are subtracted together. From 80, each half of a half share
    // takes 20, giving 60 and then 40. When first completes, its 40 points and the 20 pending for
    // second leave 20.
    void undoSendersInTurnKeepCountingDown()
    {
        coordinator()->addManualPercentagePoints(80);
        coordinator()->setUndoMode();
        Sender first;
        Sender second;
        registerSender(&first, 0.5);
        registerSender(&second, 0.5);

        TestSupport::LogCapture log;
        emit first.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 60);
        emit second.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 40);
        emit first.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 20);
        emit second.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QVERIFY(!log.containsPart(QLatin1String("Something is wrong")));
    }

    void manualPointsProcessEventsOnlyWhenCountingUp_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("processed");
        QTest::newRow("normal") << false << true;
        QTest::newRow("undo") << true << false;
    }

    // Detects event processing inside addManualPercentagePoints() by posting a call beforehand and
    // looking at whether it ran by the time the method returns.
    void manualPointsProcessEventsOnlyWhenCountingUp()
    {
        QFETCH(bool, undo);
        QFETCH(bool, processed);

        if (undo)
            coordinator()->setUndoMode();
        bool ran = false;
        QMetaObject::invokeMethod(this, [&ran] { ran = true; }, Qt::QueuedConnection);
        coordinator()->addManualPercentagePoints(5);
        QCOMPARE(ran, processed);
        QCOMPARE(coordinator()->progressInPercentage(), undo ? 0 : 5);
        // In the undo row the posted call is still waiting and holds a reference to the local
        // variable ran. It has to be delivered before this function returns.
        QTRY_VERIFY(ran);
    }

    // Line breaks are removed for the label, while the detail signal carries the text as given.
    // Setting a label alone emits no detail text, so only two arrive.
    void labelAndDetailTexts()
    {
        QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
        QSignalSpy status(coordinator(), &ProgressCoordinator::downloadStatusChanged);

        coordinator()->emitLabelAndDetailTextChanged(QLatin1String("\nInstallation\n finished!"));
        QCOMPARE(coordinator()->labelText(), QLatin1String("Installation finished!"));
        coordinator()->emitDetailTextChanged(QLatin1String("line"));
        coordinator()->setLabelText(QLatin1String("label"));
        coordinator()->emitDownloadStatus(QLatin1String("All downloads finished."));

        QCOMPARE(details.size(), 2);
        QCOMPARE(details.at(0).at(0).toString(), QLatin1String("\nInstallation\n finished!"));
        QCOMPARE(details.at(1).at(0).toString(), QLatin1String("line"));
        QCOMPARE(coordinator()->labelText(), QLatin1String("label"));
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QLatin1String("All downloads finished."));
    }

    // Ten manual and ten reserved points leave a range of 80; half of a half share adds 20 to the
    // manual 10, giving 30.
    void resetCutsEveryConnectionOfTheSenders()
    {
        Sender sender;
        registerSender(&sender, 0.5);
        // This connection is made by hand, not by the registration. After reset() it is gone as
        // well, because a registered sender loses every connection to the coordinator.
        connect(&sender, SIGNAL(outputTextChanged(QString)), coordinator(),
                SLOT(emitDetailTextChanged(QString)));
        coordinator()->addManualPercentagePoints(10);
        coordinator()->addReservePercentagePoints(10);
        coordinator()->setLabelText(QLatin1String("busy"));
        emit sender.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 30);

        QSignalSpy resetNeeded(coordinator(), &ProgressCoordinator::detailTextResetNeeded);
        QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
        coordinator()->reset();
        QCOMPARE(resetNeeded.size(), 1);
        // The label becomes a null string, which is stricter than an empty one.
        QVERIFY(coordinator()->labelText().isNull());
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 0.0);

        TestSupport::LogCapture log;
        emit sender.outputTextChanged(QLatin1String("lost"));
        emit sender.progressChanged(0.5);
        QCOMPARE(details.size(), 0);
        QVERIFY(log.texts().isEmpty());
        QCOMPARE(coordinator()->progressInPercentage(), 0);

        // Manual and reserved points are gone too: a full share fills the whole range.
        registerSender(&sender, 1.0);
        emit sender.progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // Deleting a sender in mid-progress keeps its 25 pending points, so the total does not jump
    // back. The argument of allPendingCalculatedPartPercentages() names a sender to leave out:
    // without other, the 25 of the deleted one remain. Only reset() discards them.
    void destroyedSenderStillCounts()
    {
        auto *gone = new Sender;
        registerSender(gone, 0.5);
        emit gone->progressChanged(0.5);
        delete gone;

        Sender other;
        registerSender(&other, 0.5);
        emit other.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(&other), 25.0);

        coordinator()->reset();
        QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(&other), 0.0);
    }

    // Placement new puts the second sender at exactly the address of the first, which heap
    // allocation could not guarantee. The share registered for the first must not pass to the
    // second, so its report is refused, while the 25 points already earned stay. Once registered,
    // its full 0.2 share adds 20 and gives 45.
    void newSenderAtAFreedAddressStartsFresh()
    {
        alignas(Sender) unsigned char storage[sizeof(Sender)];
        auto *first = new (storage) Sender;
        registerSender(first, 0.5);
        emit first->progressChanged(0.5);
        // The memory is a local buffer, so the destructor is called directly; delete would try to
        // free storage that new never allocated.
        first->~Sender();

        auto *second = new (storage) Sender;
        coordinator()->connect(second, SIGNAL(progressChanged(double)), coordinator(),
                               SLOT(partProgressChanged(double)));
        TestSupport::LogCapture log;
        emit second->progressChanged(0.5);
        QVERIFY(log.containsPart(QLatin1String("It seems that this sender was not registered")));
        QCOMPARE(coordinator()->progressInPercentage(), 25);

        registerSender(second, 0.2);
        emit second->progressChanged(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 45);
        second->~Sender();
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ProgressCoordinator)

#include "tst_progresscoordinator.moc"

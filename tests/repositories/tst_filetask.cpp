/*
 * Checks the values a file task works with, the task's item list, the exceptions that report its
 * failures, and the observer that turns byte counts into speed, percentage and remaining time.
 * Items and results are maps from a role to a value, and an item can travel inside a result or an
 * exception. The observer is tested without waiting: tick() records a sample and delivers the
 * timer event itself, so the expected texts follow from the numbers alone, at ten ticks per
 * second.
 */
#include "abstractfiletask.h"
#include "observer.h"

#include "testsupport.h"
#include "utils.h"
#include "wexupdaterfiledownloader.h"

#include <QAbstractEventDispatcher>
#include <QAuthenticator>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimerEvent>
#include <QtTest>

using namespace Pakwright;

namespace {

// Implements the pure virtual doTask() with an empty body, so that the item list of the base class
// can be tested without running anything.
class ListTask : public AbstractFileTask
{
public:
    using AbstractFileTask::AbstractFileTask;
    void doTask(QFutureInterface<FileTaskResult> &) override {}
};

// Drives the sampling timer by hand, so that the test decides what every tick saw.
void tick(FileTaskObserver &observer, qint64 bytes)
{
    // The dispatcher supplies the timer's id, which the event must carry to be taken for the
    // observer's own. Exactly one timer may be registered. A failed QCOMPARE leaves only this
    // helper, not the calling test, though the test is still marked as failed.
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&observer);
    QCOMPARE(timers.size(), 1);
    observer.addSample(bytes);
    QTimerEvent event(timers.first().timerId);
    QCoreApplication::sendEvent(&observer, &event);
}

} // namespace

class tst_FileTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void itemsKeepTheirValuesByRole()
    {
        const FileTaskItem item(QLatin1String("http://host/Updates.xml"), QLatin1String("/t/f"));
        QCOMPARE(item.value(SourceRole).toString(), QLatin1String("http://host/Updates.xml"));
        QCOMPARE(item.value(TargetRole).toString(), QLatin1String("/t/f"));
        // A role that was never set reads as an invalid QVariant, which tells it apart from one
        // set to an empty value.
        QVERIFY(!item.value(ChecksumRole).isValid());

        // Changing a copy must leave the original alone, so an item can be handed on by value.
        FileTaskItem copy = item;
        copy.insert(TargetRole, QLatin1String("/other"));
        QCOMPARE(item.value(TargetRole).toString(), QLatin1String("/t/f"));

        FileTaskResult result;
        QCOMPARE(result.target(), QString());
        result.insert(TargetRole, QLatin1String("/written"));
        result.insert(ItemRole, QVariant::fromValue(item));
        QCOMPARE(result.target(), QLatin1String("/written"));
        QCOMPARE(result.value(ItemRole).value<FileTaskItem>().value(SourceRole).toString(),
                 QLatin1String("http://host/Updates.xml"));
    }

    void registersTheMetaTypesByName()
    {
        // QMetaType::type() finds a type by name only once it is registered, so a task is
        // constructed before the lookups.
        ListTask task;
        QVERIFY(QMetaType::type("Pakwright::FileTaskItem") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("Pakwright::FileTaskResult") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("Pakwright::TaskException") != QMetaType::UnknownType);
    }

    void keepsItemsInOrderAndReplacesThemOnSet()
    {
        // The constructor's source and target form the first item; addTaskItems() appends behind
        // it instead of replacing it.
        ListTask task(QLatin1String("a"), QLatin1String("ta"));
        task.addTaskItems({FileTaskItem(QLatin1String("b")), FileTaskItem(QLatin1String("c"))});
        QStringList sources;
        for (const FileTaskItem &item : task.taskItems())
            sources.append(item.value(SourceRole).toString());
        QCOMPARE(sources, QStringList({"a", "b", "c"}));

        task.setTaskItem(FileTaskItem(QLatin1String("d")));
        QCOMPARE(task.taskItems().size(), 1);
        QCOMPARE(task.taskItems().first().value(SourceRole).toString(), QLatin1String("d"));
        task.clearTaskItems();
        QVERIFY(task.taskItems().isEmpty());
    }

    void authenticationExceptionKeepsKindProxyAndItemThroughCloneAndRaise()
    {
        QAuthenticator authenticator;
        authenticator.setUser(QLatin1String("user"));
        FileTaskItem item(QLatin1String("http://host/a"));
        item.insert(AuthenticatorRole, QVariant::fromValue(authenticator));
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QLatin1String("proxyhost"), 3128);

        AuthenticationRequiredException original(AuthenticationRequiredException::Server,
                                                 QLatin1String("Realm at host"));
        original.setProxy(proxy);
        original.setTaskItem(item);

        // Shared by the cloned and the raised exception. The authenticator sits in the item and
        // the item in the exception, so the last comparison shows that nested values survive as
        // well.
        auto check = [&](const AuthenticationRequiredException &e) {
            QCOMPARE(e.type(), AuthenticationRequiredException::Server);
            QCOMPARE(e.message(), QLatin1String("Realm at host"));
            QCOMPARE(e.proxy().hostName(), QLatin1String("proxyhost"));
            QCOMPARE(e.proxy().port(), quint16(3128));
            QCOMPARE(e.taskItem().value(SourceRole).toString(), QLatin1String("http://host/a"));
            QCOMPARE(e.taskItem().value(AuthenticatorRole).value<QAuthenticator>().user(),
                     QLatin1String("user"));
        };

        std::unique_ptr<TaskException> clone(original.clone());
        // clone() returns the base type. If it copied only the base part, this cast would give
        // null.
        auto cloned = dynamic_cast<AuthenticationRequiredException *>(clone.get());
        QVERIFY(cloned);
        check(*cloned);

        // A future rethrows through the base class; the catcher must still see the kind.
        const TaskException &base = original;
        try {
            base.raise();
            QFAIL("raise() returned");
        } catch (const AuthenticationRequiredException &e) {
            check(e);
        }

        // The handler for the derived type has to come first, since the one for TaskException
        // would catch both.
        try {
            TaskException(QLatin1String("plain")).raise();
            QFAIL("raise() returned");
        } catch (const AuthenticationRequiredException &) {
            QFAIL("a plain task exception turned into an authentication request");
        } catch (const TaskException &e) {
            QCOMPARE(e.message(), QLatin1String("plain"));
        }
    }

    void observerSpeedAveragesTheLastFiftyTicks()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        // One tick of 1000 bytes stands for a tenth of a second, hence 10000 bytes per second. The
        // average covers the ticks seen so far: dividing by fifty from the start would give 200.
        // No total is set, so the remaining time stays unknown.
        tick(observer, 1000);
        QCOMPARE(observer.progressText(), QStringLiteral("(%1/sec) - unknown time remaining.")
                 .arg(humanReadableSize(10000)));

        // Ten big ticks, then fifty small ones push them out of the ring.
        for (int i = 1; i < 10; ++i)
            tick(observer, 1000);
        for (int i = 0; i < 50; ++i)
            tick(observer, 100);
        // Fifty samples of 100 bytes average 100 per tick, or 1000 per second. Had the ten big
        // samples stayed in, 15000 bytes over 60 ticks would give 2500.
        QCOMPARE(observer.progressText(), QStringLiteral("(%1/sec) - unknown time remaining.")
                 .arg(humanReadableSize(1000)));
    }

    void observerProgressValue_data()
    {
        QTest::addColumn<qint64>("toTransfer");
        QTest::addColumn<qint64>("transfered");
        QTest::addColumn<int>("value");
        // Without a total there is nothing to divide by, so the value stays 0.
        QTest::newRow("unknown total") << qint64(0) << qint64(500) << 0;
        QTest::newRow("quarter") << qint64(200) << qint64(50) << 25;
        QTest::newRow("all") << qint64(200) << qint64(200) << 100;
        // More bytes than announced make the total meaningless: 201 of 200 reports 0, not 100 or
        // more.
        QTest::newRow("beyond the total") << qint64(200) << qint64(201) << 0;
    }

    void observerProgressValue()
    {
        QFETCH(qint64, toTransfer);
        QFETCH(qint64, transfered);
        QFETCH(int, value);
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesToTransfer(toTransfer);
        observer.addBytesTransfered(transfered);
        QCOMPARE(observer.progressValue(), value);
    }

    void observerProgressText_data()
    {
        QTest::addColumn<qint64>("toTransfer");
        QTest::addColumn<qint64>("transfered");
        QTest::addColumn<qint64>("perTick");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet")
                << qint64(0) << qint64(0) << qint64(0)
                << "(0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("received without total")
                << qint64(0) << qint64(2048) << qint64(0)
                << "2.00 KiB received. (0.00 bytes/sec) - unknown time remaining.";
        // A speed of 0 must lead to an unknown time, not to a division by zero.
        QTest::newRow("no speed yet")
                << qint64(1000) << qint64(390) << qint64(0)
                << "390.00 of 1000.00 bytes (0.00 bytes/sec) - unknown time remaining.";
        // 610 bytes are left at 10 per second, which makes 61 seconds. From one minute on the
        // seconds are dropped.
        QTest::newRow("61 seconds left")
                << qint64(1000) << qint64(390) << qint64(1)
                << "390.00 of 1000.00 bytes (10.00 bytes/sec) - 1 minute(s) remaining.";
        // 5 bytes at 10 per second round down to 0 seconds, and the text shows 1 instead.
        QTest::newRow("0 seconds left")
                << qint64(1000) << qint64(995) << qint64(1)
                << "995.00 of 1000.00 bytes (10.00 bytes/sec) - 1 second(s) remaining.";
        QTest::newRow("45 seconds left")
                << qint64(1000) << qint64(550) << qint64(1)
                << "550.00 of 1000.00 bytes (10.00 bytes/sec) - 45 second(s) remaining.";
        // 900610 bytes at 10 per second take 90061 seconds: 86400 for the day, 3600 for the hour,
        // 60 for the minute, and 1 that is dropped. Both sizes are in KiB, so the unit is written
        // once.
        QTest::newRow("a day, an hour and a minute")
                << qint64(1000000) << qint64(99390) << qint64(1)
                << "97.06 of 976.56 KiB (10.00 bytes/sec) - 1 day(s), 1 hour(s), "
                   "1 minute(s) remaining.";
        // Here the sizes have different units, so each is followed by its own. 1048 bytes at 1000
        // per second round down to 1 second.
        QTest::newRow("different units")
                << qint64(2048) << qint64(1000) << qint64(100)
                << "1000.00 bytes of 2.00 KiB (1000.00 bytes/sec) - 1 second(s) remaining.";
    }

    void observerProgressText()
    {
        QFETCH(qint64, toTransfer);
        QFETCH(qint64, transfered);
        QFETCH(qint64, perTick);
        QFETCH(QString, text);
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesToTransfer(toTransfer);
        observer.setBytesTransfered(transfered);
        // Rows with 0 take no tick at all, which tests the text before the first sample.
        if (perTick > 0)
            tick(observer, perTick);
        QCOMPARE(observer.progressText(), text);
    }

    void observerHashesWhatItIsFed()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.addCheckSumData("abc", 3);
        observer.addCheckSumData("def", 3);
        QCOMPARE(observer.checkSum(),
                 QCryptographicHash::hash("abcdef", QCryptographicHash::Sha1));
        // init() drops the data fed so far, so the checksum is again that of no input.
        observer.init();
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash("", QCryptographicHash::Sha1));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileTask)

#include "tst_filetask.moc"

/*
 * Checks a lock file that holds the process id of its owner, and the run-once check built on it.
 * Real second processes compete for the same path: a test starts this program again in one of two
 * child modes, the child prints its answers line by line, and the test compares them. The lock
 * belongs to the running process while the file is just its visible mark, so a file left over by
 * an ended process blocks nobody. A lock file that cannot be created counts as already running.
 */
#include "wexlockfile.h"
#include "wexrunoncechecker.h"

#include "testsupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

const char busy[] = "Resource temporarily unavailable";

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker tells a missing file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList outputLines(const TestSupport::ChildResult &result)
{
    // Empty parts are kept, so an empty error text still holds its place and the process id stays
    // at index 2.
    return QString::fromLocal8Bit(result.standardOutput).split(QLatin1Char('\n'));
}

} // namespace

PAKWRIGHT_CHILD_MODE(lock)
{
    // Leaves without unlocking: the kernel drops the lock, the file stays.
    WexLockFile file(arguments.value(0));
    const bool locked = file.lock();
    QTextStream(stdout) << int(locked) << '\n' << file.errorString() << '\n'
                        << QCoreApplication::applicationPid() << '\n';
    // Zero even when the lock was refused; the answer is the first output line.
    return 0;
}

PAKWRIGHT_CHILD_MODE(checkRunning)
{
    // arguments: lock file, condition flags
    WexRunOnceChecker checker(arguments.value(0));
    const bool running = checker.isRunning(WexRunOnceChecker::ConditionFlags(arguments.value(1).toInt()));
    QTextStream(stdout) << int(running) << '\n';
    return 0;
}

class tst_WexLockFile : public QObject
{
    Q_OBJECT

private slots:
    void secondProcessIsRefusedUntilUnlock()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("my app.lock"));
        WexLockFile first(path);
        QVERIFY(first.lock());
        QVERIFY(first.errorString().isEmpty());
        const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid());
        QCOMPARE(contentOf(path), ownPid);
        // Mode 0600. Qt names the rights twice, for the owner and for the current user, who are
        // the same here.
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        TestSupport::ChildResult second = TestSupport::runChild(QLatin1String("lock"), { path });
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(outputLines(second).mid(0, 2),
                 QStringList({ "0", QString::fromLatin1("Could not obtain the lock for file '%1': %2").arg(path, QLatin1String(busy)) }));
        // The refused process left the holder's file alone.
        QCOMPARE(contentOf(path), ownPid);

        QVERIFY(first.unlock());
        QVERIFY(first.errorString().isEmpty());
        QVERIFY(!QFile::exists(path));

        second = TestSupport::runChild(QLatin1String("lock"), { path });
        const QStringList lines = outputLines(second);
        QCOMPARE(lines.mid(0, 2), QStringList({ "1", "" }));
        // Its process ended without unlocking: the file stays, but blocks nobody.
        QCOMPARE(contentOf(path), lines.value(2).toLatin1());
        // Takes over the leftover file and replaces the dead child's id.
        QVERIFY(first.lock());
        QCOMPARE(contentOf(path), ownPid);
        QVERIFY(first.unlock());
    }

    void repeatedCallsKeepTheirState()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("app.lock"));
        // Eighteen digits are more than a process id has, so digits would stay behind if the file
        // were not cut to length.
        const QByteArray longer("123456789012345678");
        QVERIFY(TestSupport::writeFile(path, longer));
        WexLockFile never(path);
        // An object that holds no lock reports success but must not remove a file it does not own.
        QVERIFY(never.unlock());
        QCOMPARE(contentOf(path), longer);

        WexLockFile twice(path);
        QVERIFY(twice.lock());
        // No digits of an earlier, longer id stay behind.
        QCOMPARE(contentOf(path), QByteArray::number(QCoreApplication::applicationPid()));
        // Locking twice is not counted: one unlock() removes the file, and a further one has
        // nothing to do and still succeeds.
        QVERIFY(twice.lock());
        QVERIFY(twice.unlock());
        QVERIFY(!QFile::exists(path));
        QVERIFY(twice.unlock());
    }

    void cannotCreateLockFile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("systemText");
        QTest::newRow("missing folder") << "missing" << "No such file or directory";
        // Links are refused as such, whether or not the target exists, so locking can neither
        // create nor empty a file elsewhere.
        QTest::newRow("dangling link") << "dangling" << "Too many levels of symbolic links";
        QTest::newRow("link to a file") << "link" << "Too many levels of symbolic links";
    }

    void cannotCreateLockFile()
    {
        QFETCH(QString, setup);
        QFETCH(QString, systemText);
        QTemporaryDir folder;
        const QString target = folder.filePath(QLatin1String("target"));
        QString path = folder.filePath(QLatin1String("app.lock"));
        if (setup == QLatin1String("missing"))
            path = folder.filePath(QLatin1String("missing/app.lock"));
        if (setup == QLatin1String("link"))
            QVERIFY(TestSupport::writeFile(target, "precious"));
        if (setup != QLatin1String("missing"))
            QVERIFY(QFile::link(target, path));

        const QString message = QString::fromLatin1("Could not create lock file '%1': %2").arg(path, systemText);
        WexLockFile file(path);
        QVERIFY(!file.lock());
        QCOMPARE(file.errorString(), message);

        TestSupport::LogCapture log;
        {
            WexRunOnceChecker checker(path);
            // A lock that cannot be tried is answered as running, with the reason logged as a
            // warning: the check errs towards not starting a second copy.
            QVERIFY(checker.isRunning(WexRunOnceChecker::ByLockFile));
        }
        QCOMPARE(log.texts(), QStringList(message));
        QCOMPARE(log.messages().at(0).type, QtWarningMsg);

        if (setup == QLatin1String("link"))
            QCOMPARE(contentOf(target), QByteArray("precious"));
        else
            QVERIFY(!QFile::exists(target));
    }

    void lockOfTheFlockToolCounts()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("app.lock"));
        QVERIFY(TestSupport::writeFile(path, "holder"));
        QProcess holder;
        // Failed checks return early, so the guard makes sure that the sleep does not outlive the
        // test.
        const auto cleanup = qScopeGuard([&holder] { holder.kill(); holder.waitForFinished(); });
        // Opens the file on descriptor 9 without emptying it and locks that descriptor. The final
        // exec keeps descriptor 9 open in sleep, so the lock lasts as long as that process. The
        // second "sh" fills $0 and makes the path $1.
        holder.start(QLatin1String("sh"), { QLatin1String("-c"),
                                            QLatin1String("exec 9<>\"$1\" && flock -n 9 && echo locked && exec sleep 30"),
                                            QLatin1String("sh"), path });
        // The output proves that the lock is held; trying earlier would be a race.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));

        WexLockFile file(path);
        QVERIFY(!file.lock());
        QCOMPARE(file.errorString(), QString::fromLatin1("Could not obtain the lock for file '%1': %2").arg(path, QLatin1String(busy)));
        QCOMPARE(contentOf(path), QByteArray("holder"));

        holder.kill();
        // The kernel drops the lock when the process is gone, so its end has to be awaited first.
        QVERIFY(holder.waitForFinished());
        QVERIFY(file.lock());
        QVERIFY(file.unlock());
    }

    void readOnlyFolderCountsAsRunning()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString path = TestSupport::makeSharedFolder(QLatin1String("locks")) + QLatin1String("/app.lock");
        const TestSupport::ChildResult result = TestSupport::runChildAsTestUser(
            QLatin1String("checkRunning"), { path, QString::number(int(WexRunOnceChecker::ByLockFile)) });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, QByteArray("1\n"));
        QVERIFY2(result.standardError.contains(QString::fromLatin1("Could not create lock file '%1': Permission denied")
                                                   .arg(path).toLocal8Bit()),
                 result.standardError.constData());
        QVERIFY(!QFile::exists(path));
    }

    void checkerKeepsLockUntilDestroyed()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("app.lock"));
        {
            WexRunOnceChecker checker(path);
            QVERIFY(!checker.isRunning(WexRunOnceChecker::ByLockFile));
            QCOMPARE(contentOf(path), QByteArray::number(QCoreApplication::applicationPid()));
            // isRunning() has kept the lock it took, so a second process gets the answer 1 until
            // the checker leaves this scope.
            const TestSupport::ChildResult other = TestSupport::runChild(
                QLatin1String("checkRunning"), { path, QString::number(int(WexRunOnceChecker::ByLockFile)) });
            QCOMPARE(other.standardOutput, QByteArray("1\n"));
        }
        QVERIFY(!QFile::exists(path));
    }

    void processListCountsCopiesOfThisExecutable_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("process list") << int(WexRunOnceChecker::ByProcessList);
        // With both flags the lock file is not consulted, and the test below checks that it is not
        // even created.
        QTest::newRow("both ask only the process list") << int(WexRunOnceChecker::ByLockFile | WexRunOnceChecker::ByProcessList);
    }

    void processListCountsCopiesOfThisExecutable()
    {
        QFETCH(int, flags);
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("app.lock"));
        {
            WexRunOnceChecker alone(path);
            // The list contains this process too; a single copy must not count as another one.
            QVERIFY(!alone.isRunning(WexRunOnceChecker::ConditionFlags(flags)));
        }
        // The child runs while this process does: two copies.
        const TestSupport::ChildResult copy = TestSupport::runChild(QLatin1String("checkRunning"),
                                                                    { path, QString::number(flags) });
        QCOMPARE(copy.exitCode, 0);
        QCOMPARE(copy.standardOutput, QByteArray("1\n"));
        QVERIFY(!QFile::exists(path));
    }

    void noConditionIsNotRunning()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String("app.lock"));
        WexRunOnceChecker checker(path);
        // With no condition to ask, the answer is false and no lock is taken.
        QVERIFY(!checker.isRunning(WexRunOnceChecker::ConditionFlags()));
        QVERIFY(!QFile::exists(path));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_WexLockFile)

#include "tst_wexlockfile.moc"

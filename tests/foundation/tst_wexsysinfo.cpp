/*
 * Compares process, memory, volume and system queries with known answers. Where a function takes
 * the path of a proc folder or mount table, tests hand it made-up files in a temporary folder;
 * others ask the running system by a second route and compare. Killing is tried on a real sleep
 * process, and a child of this program running as another user shows what missing rights change. A
 * process record pairs an id with an executable path, and killProcess() refuses when the path does
 * not fit, so a helper waits until the started program has its final path.
 */
#include "systeminfo.h"
#include "wexsysinfo.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QMetaProperty>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <csignal>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

using namespace WexUpdater;

// Lets the nested list travel as a test data column; it has to stand at global scope, before the
// first use.
Q_DECLARE_METATYPE(QList<QStringList>)

PAKWRIGHT_CHILD_MODE(listProcesses)
{
    Q_UNUSED(arguments)
    QTextStream out(stdout);
    // The own id comes first so that the reader can look for it among the lines that follow, each
    // an id, a tab and a path.
    out << QCoreApplication::applicationPid() << '\n';
    for (const ProcessInfo &process : runningProcesses())
        out << process.id << '\t' << process.name << '\n';
    return 0;
}

PAKWRIGHT_CHILD_MODE(killProcess)
{
    // arguments: pid, executable path
    const ProcessInfo process = { arguments.value(0).toUInt(), arguments.value(1) };
    return killProcess(process, 300) ? 0 : 1;
}

namespace {

// Alive by the state letter of /proc/<pid>/stat: neither gone nor a zombie.
bool isAlive(qint64 pid)
{
    QFile stat(QString::fromLatin1("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may contain some itself, so the last one counts.
    // In "42 (a) b) S 1" it is at index 8 and the state letter at index 10.
    const int end = line.lastIndexOf(')');
    // A stopped process, state T, is not counted as alive either.
    return end >= 0 && QByteArray("RSD").contains(line.at(end + 2));
}

QString sleepPath()
{
    // /proc shows the resolved path of an executable, so links on the way to sleep have to be
    // resolved for the comparison.
    return QFileInfo(QStandardPaths::findExecutable(QLatin1String("sleep"))).canonicalFilePath();
}

// A child that runs sleep under its own pid, started by shell so it can ignore SIGTERM.
bool startSleep(QProcess &process, bool ignoreTerm)
{
    // An ignored signal stays ignored across exec, whereas a handler would be reset; that is how
    // sleep comes to ignore SIGTERM. exec also keeps the id, so processId() names sleep and not a
    // shell above it.
    const QString script = ignoreTerm ? QLatin1String("trap '' TERM; exec sleep 30")
                                      : QLatin1String("exec sleep 30");
    process.start(QLatin1String("sh"), QStringList() << QLatin1String("-c") << script);
    if (!process.waitForStarted())
        return false;
    const QString exe = QString::fromLatin1("/proc/%1/exe").arg(process.processId());
    QElapsedTimer timer;
    timer.start();
    // Until exec has happened the link still names the shell, and a kill by the path of sleep
    // would be refused as a stale record.
    while (QFileInfo(exe).symLinkTarget() != sleepPath() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return QFileInfo(exe).symLinkTarget() == sleepPath();
}

void stopProcess(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

class tst_WexSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void listsProcessesOfFixtureProc()
    {
        QTemporaryDir proc;
        const QString existing = proc.filePath(QLatin1String("program"));
        QVERIFY(TestSupport::writeFile(existing, "#!/bin/sh\n"));
        // A QVERIFY that fails in here leaves just the lambda; the test is marked as failed but
        // goes on.
        const auto addEntry = [&](const QString &name, const QString &target) {
            QVERIFY(QDir(proc.path()).mkdir(name));
            if (!target.isEmpty())
                QVERIFY(QFile::link(target, proc.filePath(name + QLatin1String("/exe"))));
        };
        addEntry(QLatin1String("self"), existing);
        addEntry(QLatin1String("1a"), existing);
        // This link leads nowhere, and the next entry has no link at all; neither yields a path to
        // report.
        addEntry(QLatin1String("1234"), proc.filePath(QLatin1String("gone")));
        addEntry(QLatin1String("77"), QString());
        addEntry(QLatin1String("42"), existing);
        QVERIFY(TestSupport::writeFile(proc.filePath(QLatin1String("99")), QByteArray()));
        const QList<ProcessInfo> processes = runningProcesses(proc.path());
        QCOMPARE(processes.size(), 1);
        QCOMPARE(processes.at(0).id, quint32(42));
        QCOMPARE(processes.at(0).name, existing);
    }

    void ownProcessAppearsWithItsExecutable()
    {
        int found = 0;
        for (const ProcessInfo &process : runningProcesses()) {
            if (process.id == quint32(QCoreApplication::applicationPid())) {
                QCOMPARE(process.name, QCoreApplication::applicationFilePath());
                ++found;
            }
        }
        QCOMPARE(found, 1);
    }

    void replacedProgramKeepsItsPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QLatin1String("replaced-sleep"));
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QLatin1String("sleep")), program));
        QProcess process;
        process.start(program, { QLatin1String("30") });
        QVERIFY(process.waitForStarted());
        const auto stopper = qScopeGuard([&process] { process.kill(); process.waitForFinished(); });
        // For a running program whose file is gone, the kernel adds " (deleted)" to the link
        // target. The record has to give the plain path, and killProcess() has to recognise it as
        // the same program.
        QVERIFY(QFile::remove(program));

        const auto found = [&process](const QList<ProcessInfo> &processes) {
            for (const ProcessInfo &info : processes) {
                if (info.id == quint32(process.processId()))
                    return info;
            }
            return ProcessInfo();
        };
        const ProcessInfo info = found(runningProcesses());
        QCOMPARE(info.name, program);
        QVERIFY(killProcess(info, 5000));
        QVERIFY(process.waitForFinished(5000));
    }

    void otherUsersProcessesAreLeftOut()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const TestSupport::ChildResult result = TestSupport::runChildAsTestUser(QLatin1String("listProcesses"));
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QStringList lines = QString::fromLocal8Bit(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QString ownPid = lines.takeFirst();
        QStringList pids;
        for (const QString &line : lines)
            pids.append(line.section(QLatin1Char('\t'), 0, 0));
        // Its own entry proves that the list was read; without it, the absence checked next would
        // mean little.
        QVERIFY2(pids.contains(ownPid), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!pids.contains(QString::number(QCoreApplication::applicationPid())));
    }

    void readsInstalledMemory_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<quint64>("expected");
        // The file counts in kB of 1024 bytes: 16318792 becomes 16710443008.
        QTest::newRow("kilobytes") << QByteArray("MemTotal:       16318792 kB\nMemFree: 1 kB\n") << quint64(16318792) * 1024;
        // 4294967296 is 2 to the power of 32, so the number overflows 32 bits even before the
        // multiplication. The line is also not the first one.
        QTest::newRow("beyond 32 bits") << QByteArray("MemFree: 1 kB\nMemTotal: 4294967296 kB\n") << quint64(4294967296) * 1024;
        // The key is matched with its case, and a missing total gives 0.
        QTest::newRow("no total") << QByteArray("memtotal: 5 kB\n") << quint64(0);
    }

    void readsInstalledMemory()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(quint64, expected);
        QTemporaryDir proc;
        QVERIFY(TestSupport::writeFile(proc.filePath(QLatin1String("meminfo")), meminfo));
        QCOMPARE(installedMemory(proc.path()), expected);
    }

    void installedMemoryOfThisMachine()
    {
        struct sysinfo info;
        QCOMPARE(::sysinfo(&info), 0);
        // totalram is counted in units of mem_unit bytes; widening first keeps the product from
        // overflowing.
        QCOMPARE(installedMemory(), quint64(info.totalram) * info.mem_unit);
        QTemporaryDir empty;
        QCOMPARE(installedMemory(empty.path()), quint64(0));
    }

    void readsMountTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("tempPath");
        // descriptor, mount path, type of each record
        QTest::addColumn<QList<QStringList>>("expected");
        // A tmpfs is listed when it is mounted on the temporary folder; the next row has the same
        // table but another temporary folder.
        QTest::newRow("tmpfs on the temporary folder") << QByteArray("tmpfs /tmp tmpfs rw 0 0\n") << "/tmp"
            << QList<QStringList>{ { "tmpfs", "/tmp", "tmpfs" } };
        QTest::newRow("tmpfs elsewhere") << QByteArray("tmpfs /tmp tmpfs rw 0 0\n") << "/var/tmp"
            << QList<QStringList>();
        QTest::newRow("proc skipped") << QByteArray("proc /proc proc rw 0 0\n") << "/tmp" << QList<QStringList>();
        QTest::newRow("device") << QByteArray("/dev/sda1 /home ext4 rw 0 0\n") << "/tmp"
            << QList<QStringList>{ { "/dev/sda1", "/home", "ext4" } };
        QTest::newRow("two fields") << QByteArray("/dev/sda2 /data\n") << "/tmp"
            << QList<QStringList>{ { "/dev/sda2", "/data", "" } };
        // Octal 040 is 32, a space, and 134 is 92, a backslash. The table needs these escapes
        // because spaces separate its fields.
        QTest::newRow("octal escapes") << QByteArray("/dev/sdb1 /mnt/my\\040disk\\134x ext4 rw 0 0\n") << "/tmp"
            << QList<QStringList>{ { "/dev/sdb1", "/mnt/my disk\\x", "ext4" } };
        // Two digits make no escape, so the text is kept as it stands.
        QTest::newRow("incomplete escape") << QByteArray("/dev/sdb2 /mnt/a\\04 ext4 rw 0 0\n") << "/tmp"
            << QList<QStringList>{ { "/dev/sdb2", "/mnt/a\\04", "ext4" } };
        // Without a mount path the line is dropped, and reading goes on with the next.
        QTest::newRow("lone field") << QByteArray("/dev/sdc\n/dev/sdd /srv xfs\n") << "/tmp"
            << QList<QStringList>{ { "/dev/sdd", "/srv", "xfs" } };
    }

    void readsMountTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, tempPath);
        QFETCH(QList<QStringList>, expected);
        QTemporaryDir folder;
        const QString tablePath = folder.filePath(QLatin1String("mtab"));
        QVERIFY(TestSupport::writeFile(tablePath, table));
        const QByteArray savedTemp = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTemp); });
        // Qt takes the temporary folder from TMPDIR, which is how the test moves it without
        // touching the real one.
        qputenv("TMPDIR", QFile::encodeName(tempPath));
        QList<QStringList> records;
        for (const VolumeInfo &volume : mountedVolumes(tablePath))
            records.append({ volume.volumeDescriptor(), volume.mountPath(), volume.fileSystemType() });
        QCOMPARE(records, expected);
    }

    void measuresMountedVolumes()
    {
        QTemporaryDir folder;
        const QString tablePath = folder.filePath(QLatin1String("mtab"));
        QVERIFY(TestSupport::writeFile(tablePath, "/dev/here " + QFile::encodeName(folder.path()) + " ext4 rw 0 0\n"
                "/dev/missing " + QFile::encodeName(folder.filePath(QLatin1String("none"))) + " ext4 rw 0 0\n"));
        const QList<VolumeInfo> volumes = mountedVolumes(tablePath);
        QCOMPARE(volumes.size(), 2);

        // Measured here directly: QStorageInfo would measure the mount root it finds in the
        // mount table, another file system (or none) in a chroot.
        struct statvfs data;
        QCOMPARE(::statvfs(QFile::encodeName(folder.path()).constData(), &data), 0);
        QVERIFY(data.f_blocks > 0);
        QCOMPARE(volumes.at(0).size(), quint64(data.f_frsize) * data.f_blocks);
        QVERIFY(volumes.at(0).availableSize() > 0);
        // Free space changes while the test runs, so it is held between bounds and not compared
        // with a value.
        QVERIFY(volumes.at(0).availableSize() <= volumes.at(0).size());
        // A volume that cannot be measured is still listed.
        QCOMPARE(volumes.at(1).size(), quint64(0));
        QCOMPARE(volumes.at(1).availableSize(), quint64(0));
    }

    void unopenableMountTableGivesNone()
    {
        QTemporaryDir folder;
        const QString tablePath = folder.filePath(QLatin1String("missing"));
        TestSupport::LogCapture log;
        QVERIFY(mountedVolumes(tablePath).isEmpty());
        // The text contains the full signature, so a change of return type, name or namespace
        // changes this message.
        QCOMPARE(log.texts(), QStringList(QLatin1String("QList<WexUpdater::VolumeInfo> WexUpdater::mountedVolumes(): Could not open ")
                                          + tablePath + QLatin1String(": No such file or directory")));
        QCOMPARE(log.messages().at(0).type, QtCriticalMsg);
        // Equality looks at the descriptor, as volumesOfOneDescriptorAreEqual() shows, so this
        // checks that the descriptor is empty.
        QCOMPARE(VolumeInfo::fromPath(QLatin1String("/"), tablePath), VolumeInfo());
    }

    void findsVolumeOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("descriptor");
        // The folders new and dir do not exist; the volume of the nearest parent still has to be
        // found.
        QTest::newRow("missing folder below a mount") << "home/user/new/dir" << "/dev/home";
        QTest::newRow("mount point itself") << "home" << "/dev/home";
        QTest::newRow("unclean path") << "home/user/../user/./" << "/dev/home";
        // home2 begins with the letters of home but does not lie below it; comparing text without
        // the separator would pick /dev/home.
        QTest::newRow("text prefix is no parent") << "home2/x" << "/dev/root";
        QTest::newRow("missing below the prefix") << "home2/y/z" << "/dev/root";
        QTest::newRow("root") << "/" << "/dev/root";
    }

    void findsVolumeOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, descriptor);
        QTemporaryDir folder;
        // The temporary folder may be reached through a link, while the table is to name the real
        // path.
        const QString base = QFileInfo(folder.path()).canonicalFilePath();
        QVERIFY(QDir(base).mkpath(QLatin1String("home/user")));
        QVERIFY(QDir(base).mkpath(QLatin1String("home2/x")));
        const QString tablePath = base + QLatin1String("/mtab");
        // Both mounts cover a path below home; the deeper one has to win although / is listed
        // first.
        QVERIFY(TestSupport::writeFile(tablePath, "/dev/root / ext4 rw 0 0\n/dev/home " + QFile::encodeName(base) + "/home ext4 rw 0 0\n"));
        const QString fullPath = path.startsWith(QLatin1Char('/')) ? path : base + QLatin1Char('/') + path;
        const VolumeInfo volume = VolumeInfo::fromPath(fullPath, tablePath);
        QCOMPARE(volume.volumeDescriptor(), descriptor);
    }

    void pathOutsideEveryVolumeGivesEmptyRecord()
    {
        QTemporaryDir folder;
        const QString base = QFileInfo(folder.path()).canonicalFilePath();
        const QString tablePath = base + QLatin1String("/mtab");
        // No entry for / this time, so a path beside home has no volume to fall back on.
        QVERIFY(TestSupport::writeFile(tablePath, "/dev/home " + QFile::encodeName(base) + "/home ext4 rw 0 0\n"));
        const VolumeInfo volume = VolumeInfo::fromPath(base + QLatin1String("/other"), tablePath);
        QVERIFY(volume.volumeDescriptor().isEmpty());
        QVERIFY(volume.mountPath().isEmpty());
        QCOMPARE(volume.size(), quint64(0));
    }

    void volumesOfOneDescriptorAreEqual()
    {
        VolumeInfo first;
        first.setVolumeDescriptor(QLatin1String("/dev/sda1"));
        first.setMountPath(QLatin1String("/home"));
        VolumeInfo second;
        second.setVolumeDescriptor(QLatin1String("/dev/sda1"));
        second.setMountPath(QLatin1String("/mnt/bind"));
        second.setSize(10);
        QVERIFY(first == second);
        second.setVolumeDescriptor(QLatin1String("/dev/sda2"));
        QVERIFY(!(first == second));
    }

    void writesDebugForms()
    {
        QString text;
        VolumeInfo volume;
        volume.setMountPath(QLatin1String("/home"));
        // The temporary QDebug flushes when the statement ends, so text is complete on the next
        // line. The doubled and trailing spaces come from automatic spacing.
        QDebug(&text) << volume;
        QCOMPARE(text, QLatin1String("WexUpdater::Volume( \"/home\" ) "));
        text.clear();
        QDebug(&text) << ProcessInfo{ 42, QLatin1String("/usr/bin/sleep") };
        QCOMPARE(text, QLatin1String("WexUpdater::ProcessInfo( 42 ,  \"/usr/bin/sleep\" ) "));
    }

    void killsProcess_data()
    {
        QTest::addColumn<bool>("ignoreTerm");
        QTest::addColumn<int>("msecs");
        QTest::addColumn<int>("signal");
        QTest::newRow("ends on SIGTERM") << false << 5000 << int(SIGTERM);
        QTest::newRow("ignores SIGTERM") << true << 300 << int(SIGKILL);
    }

    void killsProcess()
    {
        QFETCH(bool, ignoreTerm);
        QFETCH(int, msecs);
        QFETCH(int, signal);
        QProcess process;
        const auto cleanup = qScopeGuard([&] { stopProcess(process); });
        QVERIFY(startSleep(process, ignoreTerm));

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(killProcess({ quint32(process.processId()), sleepPath() }, msecs));
        // When SIGTERM is ignored the full wait has to pass, less 10 ms of tolerance: at least 290
        // of 300. Otherwise the call has to return once the process is gone, before the 5000 are
        // used up.
        if (ignoreTerm)
            QVERIFY2(elapsed.elapsed() >= msecs - 10, qPrintable(QString::number(elapsed.elapsed())));
        else
            QVERIFY2(elapsed.elapsed() < msecs, qPrintable(QString::number(elapsed.elapsed())));

        QVERIFY(process.waitForFinished(5000));
        // Qt reports death by a signal as a crash, with the signal number as exit code: 15 for
        // SIGTERM, 9 for SIGKILL.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
    }

    void leavesStaleRecordAlone()
    {
        QProcess process;
        const auto cleanup = qScopeGuard([&] { stopProcess(process); });
        QVERIFY(startSleep(process, false));
        // The id is right but the path is not, as when an id has been given to a new process. That
        // process must not be signalled.
        QVERIFY(!killProcess({ quint32(process.processId()), QLatin1String("/usr/bin/other-program") }, 300));
        QVERIFY(isAlive(process.processId()));
        QCOMPARE(process.state(), QProcess::Running);
    }

    void testUserCannotKillRootProcess()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        QProcess process;
        const auto cleanup = qScopeGuard([&] { stopProcess(process); });
        QVERIFY(startSleep(process, false));
        // Id and path are both correct, so the failure comes from missing rights and not from a
        // stale record.
        const TestSupport::ChildResult result = TestSupport::runChildAsTestUser(
            QLatin1String("killProcess"), { QString::number(process.processId()), sleepPath() });
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QVERIFY(isAlive(process.processId()));
    }

    void systemInfoPublishesQtsAnswers()
    {
        const Pakwright::SystemInfo info;
        const QMetaObject *meta = info.metaObject();
        QStringList names;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            // Constant and read-only, so bindings may read a value once and keep it.
            QVERIFY(meta->property(i).isConstant());
            QVERIFY(!meta->property(i).isWritable());
            names.append(QString::fromLatin1(meta->property(i).name()));
        }
        QCOMPARE(names, QStringList({ "currentCpuArchitecture", "kernelType", "kernelVersion",
                                      "productType", "productVersion", "prettyProductName" }));
        const QStringList expected = { QSysInfo::currentCpuArchitecture(), QSysInfo::kernelType(),
                                       QSysInfo::kernelVersion(), QSysInfo::productType(),
                                       QSysInfo::productVersion(), QSysInfo::prettyProductName() };
        QStringList values;
        for (const QString &name : names)
            values.append(info.property(name.toLatin1().constData()).toString());
        QCOMPARE(values, expected);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_WexSysInfo)

#include "tst_wexsysinfo.moc"

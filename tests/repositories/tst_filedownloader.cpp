/*
 * Checks the downloaders for local files and compiled-in resources, and the speed, time and status
 * reports of their common base. A SignalLog attached before download() records what is emitted;
 * the work happens later in the event loop, so tests wait for log.ends to reach 1 before they look
 * at the lines. URL, target and expected sum are set before the start. ProbeDownloader feeds the
 * base with made-up byte counts, which makes the reports exact without a transfer or a timer.
 */
#include "wexupdaterfiledownloader.h"

#include "binaryfixtures.h"
#include "configfixtures.h"
#include "downloadfixtures.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace WexUpdater;
using DownloadFixtures::SignalLog;

namespace {

// Returns the raw 20 bytes, the form that sha1Sum() reports and setAssumedSha1Sum() expects.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Drives the protected speed and status helpers of the base.
class ProbeDownloader : public FileDownloader
{
public:
    ProbeDownloader()
        : FileDownloader(QLatin1String("probe"), nullptr)
    {
    }

    // These overrides exist just to make the class concrete; a probe never transfers anything.
    bool canDownload() const override { return false; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override {}
    FileDownloader *clone(QObject *parent) const override
    {
        // The clone starts out fresh: nothing but the parent is set on it.
        auto probe = new ProbeDownloader;
        probe->setParent(parent);
        return probe;
    }

    // Plays one tick of the speed timer. The tests count a tick as a tenth of a second, so 100
    // bytes in one tick mean 1000 bytes per second.
    void tick(qint64 bytes)
    {
        // Added first, so that the speed emitted next already includes these bytes.
        addSample(bytes);
        emitDownloadSpeed();
    }
    using FileDownloader::emitDownloadStatus;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setProgress;

protected:
    void onError() override {}
    void onSuccess() override {}

private:
    void doDownload() override {}
};

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace

// The tests share no state: each one that needs files works in a temporary folder of its own.
class tst_FileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void localCopiesByteExactWithSignalsInOrder()
    {
        QTemporaryDir dir;
        const QByteArray data = BinaryFixtures::patternBytes(1024 * 1024, 7);
        const QString source = BinaryFixtures::writeFile(dir.filePath(QLatin1String("src.bin")),
                                                         data);
        const QString target = dir.filePath(QLatin1String("copy.bin"));

        LocalFileDownloader downloader;
        downloader.setUrl(fileUrl(source));
        downloader.setDownloadedFileName(target);
        // The copy is left for the temporary folder to remove, not for the downloader.
        downloader.setAutoRemoveDownloadedFile(false);
        QVERIFY(downloader.canDownload());
        SignalLog log(&downloader);
        downloader.download();
        // download() itself emits nothing, so a caller may still connect right after it.
        QVERIFY(log.lines.isEmpty());
        QTRY_COMPARE(log.ends, 1);

        QCOMPARE(log.lines.mid(0, 2), QStringList({ "started", "progress 0" }));
        // On success the completed signal comes before the closing status text.
        QCOMPARE(log.lines.mid(log.lines.size() - 3),
                 QStringList({ "progress 1", "completed", "status Download finished." }));
        QVERIFY(std::is_sorted(log.fractions.cbegin(), log.fractions.cend()));
        // One report of 0 at the start and one for each block of 32 KiB: 1 + 1048576 / 32768 = 33.
        QCOMPARE(log.fractions.size(), 1 + 1024 * 1024 / 32768);
        QVERIFY(downloader.isDownloaded());
        QCOMPARE(downloader.downloadedFileName(), target);
        QCOMPARE(BinaryFixtures::readFile(target), data);
        QCOMPARE(downloader.sha1Sum(), sha1(data));
        QCOMPARE(downloader.errorString(), QString());
    }

    void emptySourceCompletesWithShaOfNoData()
    {
        QTemporaryDir dir;
        const QString source = BinaryFixtures::writeFile(dir.filePath(QLatin1String("empty")),
                                                         QByteArray());
        LocalFileDownloader downloader;
        downloader.setUrl(fileUrl(source));
        downloader.setDownloadedFileName(dir.filePath(QLatin1String("copy")));
        SignalLog log(&downloader);
        downloader.download();
        QTRY_COMPARE(log.ends, 1);

        // There is no "progress 1" here: with no block to read, the 0 at the start remains the
        // only report.
        QCOMPARE(log.lines, QStringList({ "started", "progress 0", "completed",
                                          "status Download finished." }));
        QCOMPARE(downloader.sha1Sum(), sha1(QByteArray()));
        QCOMPARE(QFileInfo(dir.filePath(QLatin1String("copy"))).size(), 0);
    }

    void temporaryDestinationOutlivesSuccessNotTheDownloader_data()
    {
        QTest::addColumn<bool>("autoRemove");
        QTest::newRow("auto-removed") << true;
        QTest::newRow("kept") << false;
    }

    void temporaryDestinationOutlivesSuccessNotTheDownloader()
    {
        QFETCH(bool, autoRemove);
        QTemporaryDir dir;
        const QByteArray data("some bytes");
        const QString source = BinaryFixtures::writeFile(dir.filePath(QLatin1String("s")), data);

        // Held by pointer so that the test can destroy the downloader and then look at the file.
        auto downloader = std::make_unique<LocalFileDownloader>();
        downloader->setUrl(fileUrl(source));
        // No target is set, so the downloader picks a temporary file and this flag decides what
        // becomes of it.
        downloader->setAutoRemoveDownloadedFile(autoRemove);
        SignalLog log(downloader.get());
        downloader->download();
        QTRY_COMPARE(log.ends, 1);
        QVERIFY(log.contains(QLatin1String("completed")));

        // The name has to be fetched now, as it is gone with the downloader.
        const QString written = downloader->downloadedFileName();
        QVERIFY(!written.isEmpty());
        QCOMPARE(BinaryFixtures::readFile(written), data);
        downloader.reset();
        // Success alone never removes the file; the destructor does, and only with the flag set.
        QCOMPARE(QFileInfo::exists(written), !autoRemove);
        // Cleans up after the row that keeps the file. In the other row there is nothing left and
        // the call just returns false.
        QFile::remove(written);
    }

    void localFailuresAbortWithTheirText_data()
    {
        // An @ stands for the temporary folder, whose name is known only at run time. In source
        // and target it becomes the full path, in the message the bare folder name, because the
        // texts about opening a file name just its last part.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing source") << "@/x" << "@/out"
                                        << "Cannot open source file 'x' for reading.";
        QTest::newRow("directory as source") << "@" << "@/out"
                                             << "Cannot open source file '@' for reading.";
        QTest::newRow("destination in missing folder") << "@/data" << "@/no/such/y"
                << "Cannot open destination file 'y' for writing.";
        // On Linux this file can be opened, but reading at address 0 fails, which gives an error
        // in the middle of a copy.
        QTest::newRow("failing read") << "/proc/self/mem" << "@/out"
                << "Reading from /proc/self/mem failed: Input/output error";
        // /dev/full can be opened, but writes to it fail for lack of space. Five bytes may sit in
        // a write buffer until it is flushed, so the error has to be noticed at the end of the
        // copy too.
        QTest::newRow("full device, short file") << "@/data" << "/dev/full"
                << "Writing to /dev/full failed: No space left on device";
        // 100000 bytes are three blocks of 32768 and a rest of 1696, so here the error can come up
        // while blocks are still being copied.
        QTest::newRow("full device, long file") << "@/long" << "/dev/full"
                << "Writing to /dev/full failed: No space left on device";
    }

    void localFailuresAbortWithTheirText()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, message);
        QTemporaryDir dir;
        BinaryFixtures::writeFile(dir.filePath(QLatin1String("data")), "short");
        BinaryFixtures::writeFile(dir.filePath(QLatin1String("long")),
                                  BinaryFixtures::patternBytes(100000));
        source.replace(QLatin1Char('@'), dir.path());
        target.replace(QLatin1Char('@'), dir.path());
        message.replace(QLatin1Char('@'), QFileInfo(dir.path()).fileName());

        LocalFileDownloader downloader;
        downloader.setUrl(fileUrl(source));
        downloader.setDownloadedFileName(target);
        SignalLog log(&downloader);
        downloader.download();
        QTRY_COMPARE(log.ends, 1);

        QCOMPARE(log.lines.last(), QLatin1String("aborted ") + message);
        // The text reaches listeners in three ways: with the abort, as a status and through
        // errorString().
        QCOMPARE(log.statuses.last(), message);
        QCOMPARE(downloader.errorString(), message);
        QVERIFY(!log.contains(QLatin1String("completed")));
        QVERIFY(!downloader.isDownloaded());
        // After a failure no file name is given out, even though a target had been set.
        QCOMPARE(downloader.downloadedFileName(), QString());
    }

    void assumedShaDecidesTheOutcome_data()
    {
        QTest::addColumn<QByteArray>("assumed");
        QTest::addColumn<QString>("last");
        QTest::newRow("matching") << sha1("payload") << "status Download finished.";
        QTest::newRow("other data") << sha1("other") << "aborted Cryptographic hashes do not match.";
        // The sum is compared as raw bytes: 40 characters of hex never equal the 20-byte digest,
        // even when they spell it.
        QTest::newRow("hex text of the right sum")
                << sha1("payload").toHex() << "aborted Cryptographic hashes do not match.";
    }

    void assumedShaDecidesTheOutcome()
    {
        QFETCH(QByteArray, assumed);
        QFETCH(QString, last);
        QTemporaryDir dir;
        LocalFileDownloader downloader;
        downloader.setUrl(fileUrl(BinaryFixtures::writeFile(dir.filePath(QLatin1String("p")),
                                                            "payload")));
        // Tests that set no sum complete without a check, so the comparison depends on this call.
        downloader.setAssumedSha1Sum(assumed);
        SignalLog log(&downloader);
        downloader.download();
        QTRY_COMPARE(log.ends, 1);
        QCOMPARE(log.lines.last(), last);
        // The last line starts with "status" only in the matching row. In the others the copy
        // itself worked, yet the file does not count as downloaded.
        QCOMPARE(downloader.isDownloaded(), last.startsWith(QLatin1String("status")));
    }

    void localCancelReportsOnlyTheCancel()
    {
        QTemporaryDir dir;
        // 4 MiB make 128 blocks of 32 KiB, so the cancel after the first of them comes long before
        // the end.
        const QString source = BinaryFixtures::writeFile(
                    dir.filePath(QLatin1String("big")), BinaryFixtures::patternBytes(4 << 20));
        LocalFileDownloader downloader;
        downloader.setUrl(fileUrl(source));
        SignalLog log(&downloader);
        // The signal has more than one overload, hence qOverload. The cancel is thus called from
        // inside the downloader's own emit, which it has to cope with.
        connect(&downloader, qOverload<double>(&FileDownloader::downloadProgress), &downloader,
                [&downloader](double progress) {
                    // The report of 0 at the start is skipped, so that the copy is really under
                    // way when it is canceled.
                    if (progress > 0.0)
                        downloader.cancelDownload();
                });
        downloader.download();
        QTRY_COMPARE(log.ends, 1);
        // Leaves time for a late "completed" or "aborted" to show up, which would add lines after
        // the two expected ones.
        QTest::qWait(50);

        QCOMPARE(log.lines.mid(log.lines.size() - 2),
                 QStringList({ "canceled", "status Download canceled." }));
        QVERIFY(!log.hasLineStartingWith(QLatin1String("aborted")));
        QVERIFY(!log.contains(QLatin1String("completed")));
        QCOMPARE(downloader.downloadedFileName(), QString());
        // A cancel asked for by the user is no error, so the error text stays empty.
        QCOMPARE(downloader.errorString(), QString());
    }

    void idleCancelEmitsNothing()
    {
        LocalFileDownloader local;
        ResourceFileDownloader resource;
        SignalLog localLog(&local);
        SignalLog resourceLog(&resource);
        local.cancelDownload();
        resource.cancelDownload();
        // Delivers anything that was posted instead of emitted directly, so that a delayed signal
        // would be seen too.
        QCoreApplication::processEvents();
        QCOMPARE(localLog.lines, QStringList());
        QCOMPARE(resourceLog.lines, QStringList());
    }

    void resourceReadsCompiledInFileWithoutTicks()
    {
        const QByteArray updates = "<Updates><ApplicationName>x</ApplicationName></Updates>";
        // Declared before the downloader and so destroyed after it: the data stays registered as
        // long as the downloader may read it.
        TestSupport::MetaResource resource({ { QLatin1String("Updates.xml"), updates } },
                                           QLatin1String("/metadata"));
        QVERIFY2(resource.isRegistered(), qPrintable(resource.errorString()));

        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QLatin1String("resource://metadata/Updates.xml")));
        QVERIFY(downloader.canDownload());
        SignalLog log(&downloader);
        downloader.download();
        QTRY_COMPARE(log.ends, 1);

        // The whole file is read in one go, so the progress jumps from 0 to 1 with no steps
        // between.
        QCOMPARE(log.lines, QStringList({ "started", "progress 0", "progress 1", "completed",
                                          "status Download finished." }));
        // No copy is made: the name is the URL without its scheme, a resource path that QFile can
        // open.
        QCOMPARE(downloader.downloadedFileName(), QLatin1String("://metadata/Updates.xml"));
        QCOMPARE(downloader.sha1Sum(), sha1(updates));
        QVERIFY(downloader.isDownloaded());
    }

    void missingResourceAbortsAfterFullProgress()
    {
        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QLatin1String("resource://metadata/nope")));
        // canDownload() tells beforehand that the resource is missing, but download() may be
        // called all the same and then reports the failure by signals.
        QVERIFY(!downloader.canDownload());
        SignalLog log(&downloader);
        downloader.download();
        QTRY_COMPARE(log.ends, 1);

        const QString message = QLatin1String("Could not read resource file "
                                              "\"://metadata/nope\". Reason: No such file or "
                                              "directory");
        // The progress reaches 1 before the failure is noticed, so a full bar alone does not mean
        // success. The status text comes before the abort.
        QCOMPARE(log.lines, QStringList({ "started", "progress 0", "progress 1",
                                          "status " + message, "aborted " + message }));
        QCOMPARE(downloader.errorString(), message);
        QCOMPARE(downloader.downloadedFileName(), QString());
    }

    void speedAveragesTheLastFiftyTicks()
    {
        ProbeDownloader probe;
        QSignalSpy speed(&probe, &FileDownloader::downloadSpeed);
        probe.tick(30000);
        probe.tick(40000);
        probe.tick(50000);
        // The average is taken over the ticks so far, not over fifty: (30000 + 40000 + 50000) / 3
        // = 40000 per tick, times 10 ticks per second.
        QCOMPARE(speed.last().first().toLongLong(), 400000);

        ProbeDownloader ring;
        QSignalSpy ringSpeed(&ring, &FileDownloader::downloadSpeed);
        // Fills the ring exactly, so that the next tick has to push out the oldest one.
        for (int i = 0; i < 50; ++i)
            ring.tick(1000);
        QCOMPARE(ringSpeed.last().first().toLongLong(), 10000);
        ring.tick(51000);
        // The first tick has left the ring: (49 * 1000 + 51000) / 50 per tick.
        QCOMPARE(ringSpeed.last().first().toLongLong(), 20000);
    }

    void timeRemainingInStatusAndEstimate_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("remaining");
        // Seconds are left out once there are minutes: 90 s read "1 minute(s)", and 90061 = 86400
        // + 3600 + 60 + 1 loses its last second. 3600 s have no minutes, and the zero seconds then
        // read as 1.
        QTest::newRow("1 s") << qint64(1) << "1 second(s)";
        QTest::newRow("90 s") << qint64(90) << "1 minute(s)";
        QTest::newRow("3600 s") << qint64(3600) << "1 hour(s), 1 second(s)";
        QTest::newRow("90061 s") << qint64(90061) << "1 day(s), 1 hour(s), 1 minute(s)";
    }

    void timeRemainingInStatusAndEstimate()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, remaining);
        ProbeDownloader probe;
        QSignalSpy status(&probe, &FileDownloader::downloadStatus);
        QSignalSpy estimate(&probe, &FileDownloader::estimatedDownloadTime);
        probe.tick(100); // 1000 bytes per second
        // At 1000 bytes per second this leaves exactly the seconds of the row: 90 s need 90000
        // bytes.
        probe.setProgress(0, seconds * 1000);
        probe.emitDownloadStatus();
        probe.emitEstimatedDownloadTime();
        // Just the end of the line is compared; the sizes in front of it are covered by
        // statusLineSizes.
        QVERIFY2(status.last().first().toString().endsWith(
                     QLatin1String(" (1000.00 bytes/sec) - ") + remaining
                     + QLatin1String(" remaining.")),
                 qPrintable(status.last().first().toString()));
        QCOMPARE(estimate.last().first().toInt(), int(seconds));
    }

    void statusLineSizes_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("status");
        // 1572864 is 1.5 times 1048576 and 3145728 is 3 times that. Both sizes are in MiB, so the
        // unit is written once.
        QTest::newRow("same unit") << qint64(1572864) << qint64(3145728)
                                   << "1.50 of 3.00 MiB (0.00 bytes/sec) - unknown time remaining.";
        // 524288 = 512 * 1024 stays in KiB, and with differing units each size names its own.
        QTest::newRow("other unit") << qint64(524288) << qint64(3145728)
                << "512.00 KiB of 3.00 MiB (0.00 bytes/sec) - unknown time remaining.";
        // A total of -1 stands for an unknown size, so the text tells only what has arrived.
        QTest::newRow("no total") << qint64(1024) << qint64(-1)
                << "1.00 KiB downloaded. (0.00 bytes/sec) - unknown time remaining.";
        // With nothing received and no total the size part is empty, but the space before the
        // bracket stays.
        QTest::newRow("nothing yet") << qint64(0) << qint64(0)
                                     << " (0.00 bytes/sec) - unknown time remaining.";
    }

    void statusLineSizes()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, status);
        // No tick is fed in, so the speed is 0 and no time can be worked out: the text says
        // unknown and the estimate is -1.
        ProbeDownloader probe;
        QSignalSpy statusSpy(&probe, &FileDownloader::downloadStatus);
        QSignalSpy estimate(&probe, &FileDownloader::estimatedDownloadTime);
        probe.setProgress(received, total);
        probe.emitDownloadStatus();
        probe.emitEstimatedDownloadTime();
        QCOMPARE(statusSpy.last().first().toString(), status);
        QCOMPARE(estimate.last().first().toInt(), -1);
    }

    void authenticatorChangesOnlyWhenDifferent()
    {
        ProbeDownloader probe;
        QSignalSpy changed(&probe, &FileDownloader::authenticatorChanged);
        QAuthenticator first;
        first.setUser(QLatin1String("u"));
        first.setPassword(QLatin1String("p"));
        probe.setAuthenticator(first);
        probe.setAuthenticator(first);
        // The second call passes equal credentials and must stay silent, so listeners are not told
        // of a change that is none.
        QCOMPARE(changed.count(), 1);
        // Changing the copy leaves first as it was. The password alone differs, which is enough to
        // count as a change.
        QAuthenticator second = first;
        second.setPassword(QLatin1String("q"));
        probe.setAuthenticator(second);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().first().value<QAuthenticator>().password(), QLatin1String("q"));
        QCOMPARE(probe.authenticator().password(), QLatin1String("q"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileDownloader)

#include "tst_filedownloader.moc"

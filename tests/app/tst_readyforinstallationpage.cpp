#include "packagemanagergui.h"

#include "wexsysinfo.h"

#include "testsupport.h"

#include <QtTest>

using namespace Pakwright;

namespace {

const quint64 MiB = 1024 * 1024;
const quint64 GiB = 1024 * MiB;
const quint64 TiB = 1024 * GiB;

const QString Ready = QStringLiteral("Ready.");
const QString OneBig = QStringLiteral(
    "Not enough disk space to store temporary files and the installation! Available space: %1, "
    "at least required %2.");
const QString Components = QStringLiteral(
    "Not enough disk space to store all selected components! Available space: %1, at least "
    "required: %2.");
const QString Temporary = QStringLiteral(
    "Not enough disk space to store temporary files! Available space: %1, at least required: %2.");
const QString OnePercent = QStringLiteral(
    "The volume you selected for installation seems to have sufficient space for installation, "
    "but there will be less than 1% of the volume's space available afterwards. %1");
const QString HundredMB = QStringLiteral(
    "The volume you selected for installation seems to have sufficient space for installation, "
    "but there will be less than 100 MB available afterwards. %1");

QString willUse(const QString &text, const QString &size)
{
    return QStringLiteral("%1 Installation will use %2 of disk space.").arg(text, size);
}

WexUpdater::VolumeInfo volume(const QString &descriptor, quint64 size, quint64 available)
{
    WexUpdater::VolumeInfo info;
    info.setVolumeDescriptor(descriptor);
    info.setMountPath(QLatin1Char('/') + descriptor);
    info.setSize(size);
    info.setAvailableSize(available);
    return info;
}

} // namespace

Q_DECLARE_METATYPE(DiskSpaceCheck::Outcome)

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksDiskSpace_data();
    void checksDiskSpace();
};

void tst_ReadyForInstallationPage::checksDiskSpace_data()
{
    QTest::addColumn<quint64>("required");
    QTest::addColumn<quint64>("temporary");
    QTest::addColumn<quint64>("localRepository");
    QTest::addColumn<bool>("sameVolume");
    QTest::addColumn<quint64>("targetSize");
    QTest::addColumn<quint64>("targetAvailable");
    QTest::addColumn<quint64>("temporaryAvailable");
    QTest::addColumn<quint64>("requiredWithMargin");
    QTest::addColumn<quint64>("temporaryWithMargin");
    QTest::addColumn<DiskSpaceCheck::Outcome>("outcome");
    QTest::addColumn<QString>("message");

    const quint64 max = std::numeric_limits<quint64>::max();

    QTest::newRow("100 MiB needs 110 MiB")
        << 100 * MiB << 20 * MiB << quint64(0) << false << TiB << 110 * MiB - 1 << TiB
        << 110 * MiB << 22 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("110.00 MiB", "110.00 MiB");
    QTest::newRow("1 GiB needs 1.25 GiB, temporary too")
        << GiB << 20 * MiB << quint64(0) << false << TiB << GiB + 256 * MiB - 1 << TiB
        << GiB + 256 * MiB << 276 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("1.25 GiB", "1.25 GiB");
    QTest::newRow("256 MiB minus a byte gets a tenth")
        << 256 * MiB - 1 << quint64(0) << quint64(0) << false << TiB << TiB << TiB
        << quint64((256 * MiB - 1) * 1.1) << quint64(0) << DiskSpaceCheck::Enough
        << willUse(Ready, "256.00 MiB");
    QTest::newRow("same volume, exactly enough for both fails")
        << 100 * MiB << 10 * MiB << quint64(0) << true << TiB << 121 * MiB << 121 * MiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << OneBig.arg("121.00 MiB", "121.00 MiB");
    QTest::newRow("other volumes, each exactly enough, passes")
        << 100 * MiB << 10 * MiB << quint64(0) << false << 10 * GiB << 110 * MiB << 11 * MiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::Enough
        << willUse(OnePercent.arg(Ready), "100.00 MiB");
    QTest::newRow("temporary volume short")
        << 100 * MiB << 10 * MiB << quint64(0) << false << TiB << TiB << 11 * MiB - 1
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Temporary.arg("11.00 MiB", "11.00 MiB");
    QTest::newRow("target check wins over temporary check")
        << 100 * MiB << 10 * MiB << quint64(0) << false << TiB << 100 * MiB << quint64(0)
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("100.00 MiB", "110.00 MiB");
    QTest::newRow("local repository counts for the target only")
        << 100 * MiB << 10 * MiB << 20 * MiB << false << TiB << 125 * MiB << TiB
        << 130 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("125.00 MiB", "130.00 MiB");
    QTest::newRow("1 TiB with 5 GiB left warns of 1 %")
        << GiB << quint64(0) << quint64(0) << false << TiB << GiB + 256 * MiB + 5 * GiB << TiB
        << GiB + 256 * MiB << 256 * MiB << DiskSpaceCheck::Enough
        << willUse(OnePercent.arg(Ready), "1.00 GiB");
    QTest::newRow("5 GiB with 60 MiB left warns of 100 MB")
        << GiB << quint64(0) << quint64(0) << false << 5 * GiB << GiB + 256 * MiB + 60 * MiB
        << TiB << GiB + 256 * MiB << 256 * MiB << DiskSpaceCheck::Enough
        << willUse(HundredMB.arg(Ready), "1.00 GiB");
    QTest::newRow("plenty of space")
        << 100 * MiB << 10 * MiB << quint64(0) << true << TiB << 500 * GiB << 500 * GiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::Enough
        << willUse(Ready, "100.00 MiB");
    QTest::newRow("unmeasured volume skips")
        << 100 * TiB << 10 * MiB << quint64(0) << false << quint64(0) << quint64(0)
        << quint64(0) << quint64(0) << quint64(0) << DiskSpaceCheck::Unmeasured << Ready;
    QTest::newRow("a size that would wrap around")
        << max - 10 << max << quint64(0) << true << TiB << TiB << TiB
        << max << max << DiskSpaceCheck::TooLittle
        << OneBig.arg("1.00 TiB", "8.00 EiB");
}

void tst_ReadyForInstallationPage::checksDiskSpace()
{
    QFETCH(quint64, required);
    QFETCH(quint64, temporary);
    QFETCH(quint64, localRepository);
    QFETCH(bool, sameVolume);
    QFETCH(quint64, targetSize);
    QFETCH(quint64, targetAvailable);
    QFETCH(quint64, temporaryAvailable);

    const WexUpdater::VolumeInfo target = volume(QStringLiteral("sda1"), targetSize, targetAvailable);
    const WexUpdater::VolumeInfo temporaryVolume = volume(sameVolume ? QStringLiteral("sda1")
                                                                     : QStringLiteral("sdb1"),
                                                          TiB, temporaryAvailable);
    const DiskSpaceCheck check = DiskSpaceCheck::evaluate(target, temporaryVolume, required,
                                                          temporary, localRepository, Ready);

    QTEST(check.outcome, "outcome");
    QTEST(check.message, "message");
    if (check.outcome != DiskSpaceCheck::Unmeasured) {
        QTEST(check.required, "requiredWithMargin");
        QTEST(check.temporary, "temporaryWithMargin");
    }
}

PAKWRIGHT_TEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"

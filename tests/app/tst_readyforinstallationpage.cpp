/*
 * Checks what the ready page decides and shows before a run: whether the space suffices, which
 * components are listed and whether Commit is possible. The arithmetic is tested first on
 * DiskSpaceCheck::evaluate with made-up volumes, so exact byte limits can be tried without a real
 * disk. The other tests set up a core with components, show the page in a wizard and read its
 * widgets, and one runs a complete installer under a control script. Verbosity is shared between
 * tests, so cleanup() resets it after each of them.
 */
#include "packagemanagergui.h"

#include "binarycontent.h"
#include "component.h"
#include "packagemanagercore.h"
#include "utils.h"
#include "wexsysinfo.h"

#include "enginefixtures.h"
#include "installerfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"
#include "wizardfixtures.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTextBrowser>
#include <QtTest>

using namespace Pakwright;

namespace {

// Kept as quint64 so that products such as 100 * TiB are computed in 64 bits.
const quint64 MiB = 1024 * 1024;
const quint64 GiB = 1024 * MiB;
const quint64 TiB = 1024 * GiB;

const QString Ready = QStringLiteral("Ready.");
// Used when both needs fall on one volume: %1 is the free space and %2 the sum of the two needs.
// The next two texts each speak of a single volume.
const QString OneBig = QStringLiteral(
    "Not enough disk space to store temporary files and the installation! Available space: %1, "
    "at least required %2.");
const QString Components = QStringLiteral(
    "Not enough disk space to store all selected components! Available space: %1, at least "
    "required: %2.");
const QString Temporary = QStringLiteral(
    "Not enough disk space to store temporary files! Available space: %1, at least required: %2.");
// A warning, not a refusal. %1 takes the text shown so far, so the warning comes before "Ready."
// and the size sentence is appended after both.
const QString OnePercent = QStringLiteral(
    "The volume you selected for installation seems to have sufficient space for installation, "
    "but there will be less than 1% of the volume's space available afterwards. %1");
const QString HundredMB = QStringLiteral(
    "The volume you selected for installation seems to have sufficient space for installation, "
    "but there will be less than 100 MB available afterwards. %1");

// The browser's lines, without the blanks the list items carry.
QStringList linesOf(const QTextBrowser *browser)
{
    QStringList lines = browser->toPlainText().split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

// Both places are filled by one arg() call, so a percent sequence inside text is not mistaken for
// the second place.
QString willUse(const QString &text, const QString &size)
{
    return QStringLiteral("%1 Installation will use %2 of disk space.").arg(text, size);
}

// The mount path is derived from the descriptor, so two volumes made with the same descriptor
// agree in both and stand for one disk.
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

// Lets the outcome be stored in a QVariant, which a test data column needs. It has to stand at
// global scope, before the first addColumn with this type.
Q_DECLARE_METATYPE(DiskSpaceCheck::Outcome)

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void checksDiskSpace_data();
    void checksDiskSpace();
    void installerRefusesAHugeComponent();
    void sizesThatWrapAroundDoNotPass();
    void listsWhatHappens_data();
    void listsWhatHappens();
    void refusesUnresolvableDependencies();
    void showsNamesAsText();
    void uninstallerIsReadyAtOnce();
};

// Qt Test calls this after each test function and data row, even if a check failed and returned
// early, so verbose mode cannot leak into the next one.
void tst_ReadyForInstallationPage::cleanup()
{
    setVerbose(false);
}

// Each row gives the needs and the free space, then the figures expected once the margin is added,
// then the verdict. Failure texts quote the needs with margin, while the success text quotes the
// plain required size.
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

    // A tenth is added to both needs: 100 becomes 110 and 20 becomes 22. The free space is one
    // byte short, yet both numbers read 110.00 MiB because the text is rounded.
    QTest::newRow("100 MiB needs 110 MiB")
        << 100 * MiB << 20 * MiB << quint64(0) << false << TiB << 110 * MiB - 1 << TiB
        << 110 * MiB << 22 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("110.00 MiB", "110.00 MiB");
    // At 1 GiB the margin is a flat 256 MiB instead of a tenth, which would be 102.4 MiB. The size
    // of the installation picks the margin for the temporary files too: 20 MiB becomes 276 MiB,
    // not 22.
    QTest::newRow("1 GiB needs 1.25 GiB, temporary too")
        << GiB << 20 * MiB << quint64(0) << false << TiB << GiB + 256 * MiB - 1 << TiB
        << GiB + 256 * MiB << 276 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("1.25 GiB", "1.25 GiB");
    // One byte below 256 MiB the margin is still a tenth. The expected value goes through the same
    // floating-point product and truncation.
    QTest::newRow("256 MiB minus a byte gets a tenth")
        << 256 * MiB - 1 << quint64(0) << quint64(0) << false << TiB << TiB << TiB
        << quint64((256 * MiB - 1) * 1.1) << quint64(0) << DiskSpaceCheck::Enough
        << willUse(Ready, "256.00 MiB");
    // 110 + 11 = 121 MiB, exactly what is free. On a shared volume the sum must be less than the
    // free space, so equality is refused.
    QTest::newRow("same volume, exactly enough for both fails")
        << 100 * MiB << 10 * MiB << quint64(0) << true << TiB << 121 * MiB << 121 * MiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << OneBig.arg("121.00 MiB", "121.00 MiB");
    // On separate volumes equality is enough. Nothing is left on the target, which is below both
    // the 1% limit (102.4 MiB of 10 GiB) and the 100 MB limit; the percentage warning is the one
    // shown.
    QTest::newRow("other volumes, each exactly enough, passes")
        << 100 * MiB << 10 * MiB << quint64(0) << false << 10 * GiB << 110 * MiB << 11 * MiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::Enough
        << willUse(OnePercent.arg(Ready), "100.00 MiB");
    // The target has plenty, so the verdict comes from the temporary volume alone: one byte less
    // than 11 MiB.
    QTest::newRow("temporary volume short")
        << 100 * MiB << 10 * MiB << quint64(0) << false << TiB << TiB << 11 * MiB - 1
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Temporary.arg("11.00 MiB", "11.00 MiB");
    // Both volumes are short here, 100 of 110 MiB and 0 of 11 MiB, and only the target is
    // reported.
    QTest::newRow("target check wins over temporary check")
        << 100 * MiB << 10 * MiB << quint64(0) << false << TiB << 100 * MiB << quint64(0)
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("100.00 MiB", "110.00 MiB");
    // The 20 MiB are added after the margin: 110 + 20 = 130 MiB, not 1.1 * 120 = 132. The
    // temporary need stays at 11 MiB.
    QTest::newRow("local repository counts for the target only")
        << 100 * MiB << 10 * MiB << 20 * MiB << false << TiB << 125 * MiB << TiB
        << 130 * MiB << 11 * MiB << DiskSpaceCheck::TooLittle
        << Components.arg("125.00 MiB", "130.00 MiB");
    // 1% of 1 TiB is 10.24 GiB, so 5 GiB left gives the warning although it is far above 100 MB. A
    // temporary need of zero still gets the 256 MiB margin.
    QTest::newRow("1 TiB with 5 GiB left warns of 1 %")
        << GiB << quint64(0) << quint64(0) << false << TiB << GiB + 256 * MiB + 5 * GiB << TiB
        << GiB + 256 * MiB << 256 * MiB << DiskSpaceCheck::Enough
        << willUse(OnePercent.arg(Ready), "1.00 GiB");
    // 1% of 5 GiB is 51.2 MiB, so 60 MiB left passes that limit and is caught by the one of 100
    // MB. The margin counts as used here; without it 316 MiB would be left and no warning due.
    QTest::newRow("5 GiB with 60 MiB left warns of 100 MB")
        << GiB << quint64(0) << quint64(0) << false << 5 * GiB << GiB + 256 * MiB + 60 * MiB
        << TiB << GiB + 256 * MiB << 256 * MiB << DiskSpaceCheck::Enough
        << willUse(HundredMB.arg(Ready), "1.00 GiB");
    QTest::newRow("plenty of space")
        << 100 * MiB << 10 * MiB << quint64(0) << true << TiB << 500 * GiB << 500 * GiB
        << 110 * MiB << 11 * MiB << DiskSpaceCheck::Enough
        << willUse(Ready, "100.00 MiB");
    // A size and free space of zero mean that nothing could be measured. The check then leaves the
    // message as it was and does not refuse, however large the need.
    QTest::newRow("unmeasured volume skips")
        << 100 * TiB << 10 * MiB << quint64(0) << false << quint64(0) << quint64(0)
        << quint64(0) << quint64(0) << quint64(0) << DiskSpaceCheck::Unmeasured << Ready;
    // Adding a margin to either need would overflow, so both stop at the largest quint64 value
    // instead of wrapping to a small one. The text shows the total as 8.00 EiB, which is 2^63
    // bytes.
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

    // Only the descriptor and mount path tell the check whether the volumes are the same; the
    // temporary one is given a size of 1 TiB throughout.
    const WexUpdater::VolumeInfo target = volume(QStringLiteral("sda1"), targetSize, targetAvailable);
    const WexUpdater::VolumeInfo temporaryVolume = volume(sameVolume ? QStringLiteral("sda1")
                                                                     : QStringLiteral("sdb1"),
                                                          TiB, temporaryAvailable);
    const DiskSpaceCheck check = DiskSpaceCheck::evaluate(target, temporaryVolume, required,
                                                          temporary, localRepository, Ready);

    // QTEST compares with the named column of the current row, which is why these four columns are
    // not fetched above.
    QTEST(check.outcome, "outcome");
    QTEST(check.message, "message");
    // Without a measurement the margins have no meaning, and the zeros in that row are only
    // placeholders.
    if (check.outcome != DiskSpaceCheck::Unmeasured) {
        QTEST(check.required, "requiredWithMargin");
        QTEST(check.temporary, "temporaryWithMargin");
    }
}

// Takes the refusal through a real installer, from a repository on disk to the exit code.
void tst_ReadyForInstallationPage::installerRefusesAHugeComponent()
{
    // Target and temporary files share the volume of TMPDIR.
    const QString folder = QDir::tempPath() + QLatin1String("/huge");
    const WexUpdater::VolumeInfo volume = WexUpdater::VolumeInfo::fromPath(QDir::tempPath());
    // An unmeasured volume skips the space check, so the page would accept even this component and
    // the test could not hold.
    if (volume.size() == 0 && volume.availableSize() == 0)
        QSKIP("The volume of the temporary folder cannot be measured here.");

    const QString repository = folder + QLatin1String("/repository");
    // The component is selected by default because the script only presses Next on the selection
    // page.
    QCOMPARE(RepositoryFixtures::writeRepository(repository, RepositoryFixtures::packages(
                 { "huge 1.0 2016-06-01 Default=true UncompressedSize=1000000000000000000" }),
                 RepositoryFixtures::ForAnyApplication),
             QString());
    InstallerFixtures::Image image;
    image.config = InstallerFixtures::basicConfig(folder + QLatin1String("/target"),
            RepositoryFixtures::repositoriesConfig({ QUrl::fromLocalFile(repository).toString() }));
    const QString installer = folder + QLatin1String("/installer");
    QCOMPARE(InstallerFixtures::writeInstaller(installer, image), QString());

    const QString script = folder + QLatin1String("/control.qs");
    // The script walks to the ready page, prints the message and the button state, and then
    // rejects the wizard. Without that last step the program would wait for input until the time
    // runs out.
    QVERIFY(TestSupport::writeFile(script, WizardFixtures::controlScript({
        { "IntroductionPage", WizardFixtures::PressNext },
        { "TargetDirectoryPage", WizardFixtures::PressNext },
        { "ComponentSelectionPage", WizardFixtures::PressNext },
        { "ReadyForInstallationPage",
          "console.log('ready: ' + ReadyForInstallationPage.MessageLabel.text);\n"
          "console.log('commit enabled: ' + gui.isButtonEnabled(buttons.CommitButton));\n"
          "gui.rejectWithoutPrompt();" } })));

    // The offscreen platform lets the widgets run without a display, and -v brings the log lines
    // checked below into the output.
    const TestSupport::ChildResult result = TestSupport::runProgram(installer,
            { QLatin1String("-v"), QLatin1String("--script"), script },
            { QLatin1String("QT_QPA_PLATFORM=offscreen") }, 60000);
    QVERIFY2(result.finished, result.standardError.constData());
    // The text is cut off before the free space, which differs between machines.
    QVERIFY2(result.standardOutput.contains("ready: Not enough disk space to store temporary "
                                            "files and the installation! Available space: "),
             result.standardOutput.constData());
    QVERIFY(result.standardOutput.contains("commit enabled: false"));
    QVERIFY(result.standardOutput.contains("] Tmp and install folder are on the same volume."));
    // 10^18 bytes are 888.18 PiB; the margin of 256 MiB disappears in the rounding but makes up
    // the temporary figure.
    QVERIFY(result.standardOutput.contains("] Installation space required: 888.18 PiB "
                                           "Temporary space required: 256.00 MiB"));
    QCOMPARE(result.exitCode, 3);
}

// Covers the sum over components, where the table above covers the overflow of a single need.
void tst_ReadyForInstallationPage::sizesThatWrapAroundDoNotPass()
{
    WizardFixtures::Wizard wizard(InstallerMarker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    const WexUpdater::VolumeInfo volume = WexUpdater::VolumeInfo::fromPath(wizard.target());
    // On an unmeasured volume the page would be complete whatever the sizes, so the check below
    // would fail for the wrong reason.
    if (volume.size() == 0 && volume.availableSize() == 0)
        QSKIP("The volume of the target cannot be measured here.");
    // Together exactly 2^64 bytes: a plain sum comes to nothing.
    EngineFixtures::addComponents(wizard.core(), {
        QStringLiteral("first;checked;UncompressedSize=9223372036854775808"),
        QStringLiteral("second;checked;UncompressedSize=9223372036854775808") });
    wizard.showPage(PackageManagerCore::ReadyForInstallation);

    // A sum of zero would fit on any volume and leave the page complete.
    QVERIFY(!wizard.gui()->currentPage()->isComplete());
    QVERIFY2(wizard.find<QLabel>("MessageLabel")->text().startsWith(
                 QLatin1String("Not enough disk space to store")),
             qPrintable(wizard.find<QLabel>("MessageLabel")->text()));
}

// Component strings hold a name, then a state or "Key=value" parts, separated by semicolons. The
// expected list is the browser's text line by line, headings included.
void tst_ReadyForInstallationPage::listsWhatHappens_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("commitText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("list");

    const QString selected = QStringLiteral("Selected components without dependencies:");
    const QString removed = QStringLiteral("Components about to be removed.");

    const QStringList fresh = { "first;checked;UncompressedSize=1000",
                                "second;checked;UncompressedSize=1000" };
    // "old" is installed but not checked, so the package manager takes it as a removal.
    const QStringList maintained = fresh + QStringList { "old;installed" };
    // The updater offers its own components (see listsWhatHappens); "old" would go otherwise.
    const QStringList updates = { "old;installed" };
    const QStringList list = { selected, "first", "second" };

    QTest::newRow("installer") << InstallerMarker << fresh << false << "&Install"
        << "Ready to Install" << list;
    // Same list as the row before; the two differ only in whether the browser is visible.
    QTest::newRow("installer, verbose") << InstallerMarker << fresh << true << "&Install"
        << "Ready to Install" << list;
    // The list is grouped by reason, not by input order: "app" was given second but comes last,
    // after the "lib" it needs. "lib" is not checked and gets in as a dependency.
    QTest::newRow("installer, a dependency") << InstallerMarker
        << QStringList { "tool;checked", "app;checked;Dependencies=lib", "lib", "more;checked" }
        << true << "&Install" << "Ready to Install"
        << QStringList { selected, "tool", "more", "Components added as dependency for 'app':",
                         "lib", "Components that have resolved dependencies:", "app" };
    // Removals are listed ahead of what is installed.
    QTest::newRow("package manager") << PackageManagerMarker << maintained << true << "U&pdate"
        << "Ready to Update Packages" << (QStringList { removed, "old" } + list);
    QTest::newRow("updater") << UpdaterMarker << updates << true << "U&pdate"
        << "Ready to Update Packages" << list;
}

void tst_ReadyForInstallationPage::listsWhatHappens()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, components);
    QFETCH(bool, verbose);
    QFETCH(QString, commitText);
    QFETCH(QString, title);
    QFETCH(QStringList, list);

    WizardFixtures::Wizard wizard(marker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    EngineFixtures::addComponents(wizard.core(), components);
    // Updates are a separate set of components in the core, so they are built here and given to it
    // with appendUpdaterComponent. Each is marked as having an update and checked before it is
    // added.
    if (marker == UpdaterMarker) {
        for (const QString &name : { QStringLiteral("first"), QStringLiteral("second") }) {
            Component *update = EngineFixtures::makeComponent(wizard.core(), name,
                    { { QStringLiteral("UncompressedSize"), QStringLiteral("1000") } });
            update->setUpdateAvailable(true);
            update->setCheckState(Qt::Checked);
            wizard.core()->appendUpdaterComponent(update);
        }
    }
    // Set before the page is entered, since the visibility of the browser is expected to match it
    // from then on.
    setVerbose(verbose);
    wizard.showPage(PackageManagerCore::ReadyForInstallation);

    QWizardPage *page = wizard.gui()->currentPage();
    QVERIFY(page->isComplete());
    QCOMPARE(page->isCommitPage(), true);
    QCOMPARE(wizard.button(QWizard::CommitButton)->text(), commitText);
    QVERIFY(page->title().contains(title));

    auto *browser = wizard.find<QTextBrowser>("TaskDetailsBrowser");
    // isHidden() reports the widget's own flag, so the result does not depend on the window being
    // shown. The list is filled even while the browser is hidden, as the first row shows.
    QCOMPARE(!browser->isHidden(), verbose);
    QCOMPARE(linesOf(browser), list);
    QVERIFY(wizard.find<QLabel>("MessageLabel")->text()
                .contains(QLatin1String("Installation will use")));

    // Leaving the page must give Commit its default text back. page still points to the ready page
    // here, not to the one now shown.
    wizard.showPage(PackageManagerCore::ComponentSelection);
    QCOMPARE(page->buttonText(QWizard::CommitButton),
             wizard.gui()->defaultButtonText(QWizard::CommitButton));
}

// Verbose mode is off, yet the browser has to appear: an error must be visible without it. The
// tags in the dependency's name also show whether the error is displayed as text.
void tst_ReadyForInstallationPage::refusesUnresolvableDependencies()
{
    WizardFixtures::Wizard wizard(InstallerMarker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    EngineFixtures::addComponents(wizard.core(), {
        QStringLiteral("needy;checked;Dependencies=<b>gone</b>") });
    wizard.showPage(PackageManagerCore::ReadyForInstallation);

    auto *browser = wizard.find<QTextBrowser>("TaskDetailsBrowser");
    QVERIFY(!browser->isHidden());
    const QString error = wizard.core()->componentsToInstallError();
    // Makes sure the tags are in the error itself; otherwise the comparison with the browser would
    // prove nothing about escaping.
    QVERIFY2(error.contains(QLatin1String("<b>gone</b>")), qPrintable(error));
    QCOMPARE(linesOf(browser),
             QStringList({ QStringLiteral("Cannot resolve all dependencies."), error }));
    // The page being incomplete is what keeps Commit disabled, so no run can start from here.
    QVERIFY(!wizard.gui()->currentPage()->isComplete());
    QVERIFY(!wizard.button(QWizard::CommitButton)->isEnabled());
}

// Read as HTML, the name would lose its <b> in the plain text of the browser. It comes back whole
// only if it was escaped when the list was built.
void tst_ReadyForInstallationPage::showsNamesAsText()
{
    WizardFixtures::Wizard wizard(InstallerMarker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    EngineFixtures::addComponents(wizard.core(), { QStringLiteral("a<b>c&d;checked") });
    setVerbose(true);
    wizard.showPage(PackageManagerCore::ReadyForInstallation);

    QCOMPARE(linesOf(wizard.find<QTextBrowser>("TaskDetailsBrowser")),
             QStringList({ QStringLiteral("Selected components without dependencies:"),
                           QStringLiteral("a<b>c&d") }));
}

// An uninstallation resolves no dependencies, so an installed component with a missing one must
// not block the page as it does for the installer.
void tst_ReadyForInstallationPage::uninstallerIsReadyAtOnce()
{
    WizardFixtures::Wizard wizard(MaintenanceToolMarker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    EngineFixtures::addComponents(wizard.core(), {
        QStringLiteral("needy;installed;Dependencies=missing") });
    setVerbose(true);
    wizard.showPage(PackageManagerCore::ReadyForInstallation);

    QWizardPage *page = wizard.gui()->currentPage();
    QVERIFY(page->isComplete());
    QCOMPARE(wizard.button(QWizard::CommitButton)->text(), QStringLiteral("U&ninstall"));
    QVERIFY(page->title().contains(QLatin1String("Ready to Uninstall")));
    // Hidden in spite of verbose mode, since there is no list of components to show.
    QVERIFY(wizard.find<QTextBrowser>("TaskDetailsBrowser")->isHidden());
    const QString message = wizard.find<QLabel>("MessageLabel")->text();
    // The message names the folder to be deleted in the platform's own notation, so the target is
    // converted before comparing.
    QVERIFY2(message.contains(QDir::toNativeSeparators(wizard.target()) + " will be deleted"),
             qPrintable(message));
    // Nothing gets installed, so the sentence about disk space must be absent.
    QVERIFY(!message.contains(QLatin1String("Installation will use")));
}

PAKWRIGHT_TEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"

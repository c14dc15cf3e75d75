#include "packagemanagergui.h"

#include "binarycontent.h"
#include "lazyplaintextedit.h"
#include "packagemanagercore.h"
#include "progresscoordinator.h"
#include "utils.h"

#include "testsupport.h"
#include "wizardfixtures.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace Pakwright;

namespace {

bool isUninstall(qint64 marker)
{
    return marker == MaintenanceToolMarker;
}

const char *startSignal(qint64 marker)
{
    return isUninstall(marker) ? SIGNAL(uninstallationStarted()) : SIGNAL(installationStarted());
}

const char *finishSignal(qint64 marker)
{
    return isUninstall(marker) ? SIGNAL(uninstallationFinished()) : SIGNAL(installationFinished());
}

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startsTheRunOfItsMode_data();
    void startsTheRunOfItsMode();
    void openDetailsKeepThePage_data();
    void openDetailsKeepThePage();
};

void tst_PerformInstallationPage::init()
{
    ProgressCoordinator::instance()->reset();
}

void tst_PerformInstallationPage::cleanup()
{
    setVerbose(false);
}

void tst_PerformInstallationPage::startsTheRunOfItsMode_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("commitText");
    QTest::addColumn<QString>("title");

    QTest::newRow("installer") << InstallerMarker << "&Install" << "Installing Product";
    QTest::newRow("package manager") << PackageManagerMarker << "&Update"
                                     << "Updating components of Product";
    QTest::newRow("updater") << UpdaterMarker << "&Update" << "Updating components of Product";
    QTest::newRow("uninstaller") << MaintenanceToolMarker << "U&ninstall"
                                 << "Uninstalling Product";
}

void tst_PerformInstallationPage::startsTheRunOfItsMode()
{
    QFETCH(qint64, marker);
    QFETCH(QString, commitText);
    QFETCH(QString, title);

    WizardFixtures::Wizard wizard(marker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    wizard.core()->autoAcceptMessageBoxes();
    QSignalSpy started(wizard.core(), startSignal(marker));
    QSignalSpy finished(wizard.core(), finishSignal(marker));

    wizard.showPage(PackageManagerCore::PerformInstallation);
    QWizardPage *page = wizard.gui()->currentPage();
    QCOMPARE(wizard.button(QWizard::CommitButton)->text(), commitText);
    QVERIFY2(page->title().contains(QLatin1String(">") + title + QLatin1String("<")),
             qPrintable(page->title()));
    QVERIFY(!page->isComplete());
    QVERIFY(wizard.find<LazyPlainTextEdit>("DetailsBrowser")->isHidden());
    QCOMPARE(started.count(), 0);

    QTRY_COMPARE(started.count(), 1);
    QTRY_COMPARE(finished.count(), 1);
    // The details stayed closed: the wizard goes on by itself.
    QTRY_COMPARE(wizard.gui()->currentId(), int(PackageManagerCore::InstallationFinished));
    QCOMPARE(started.count(), 1);
}

void tst_PerformInstallationPage::openDetailsKeepThePage_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("verbose");

    QTest::newRow("installer, opened") << InstallerMarker << false;
    QTest::newRow("installer, verbose") << InstallerMarker << true;
    QTest::newRow("uninstaller, opened") << MaintenanceToolMarker << false;
    QTest::newRow("package manager, verbose") << PackageManagerMarker << true;
}

void tst_PerformInstallationPage::openDetailsKeepThePage()
{
    QFETCH(qint64, marker);
    QFETCH(bool, verbose);

    WizardFixtures::Wizard wizard(marker);
    QVERIFY2(wizard.isValid(), qPrintable(wizard.errorString()));
    wizard.core()->autoAcceptMessageBoxes();
    QSignalSpy started(wizard.core(), startSignal(marker));
    QSignalSpy finished(wizard.core(), finishSignal(marker));
    setVerbose(verbose);

    wizard.showPage(PackageManagerCore::PerformInstallation);
    auto *details = wizard.find<QPushButton>("DetailsButton");
    auto *log = wizard.find<LazyPlainTextEdit>("DetailsBrowser");
    if (!verbose) {
        QVERIFY(log->isHidden());
        details->click();
    }
    QVERIFY(log->isVisible());
    QCOMPARE(details->text(), QStringLiteral("&Hide Details"));

    QTRY_COMPARE(started.count(), 1);
    if (isUninstall(marker))
        QVERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
    QTRY_COMPARE(finished.count(), 1);
    // Give the wizard's queued switch its chance.
    QTest::qWait(50);

    QWizardPage *page = wizard.gui()->currentPage();
    QCOMPARE(wizard.gui()->currentId(), int(PackageManagerCore::PerformInstallation));
    QVERIFY(page->isComplete());
    QVERIFY(!details->isEnabled());
    QVERIFY(!log->toPlainText().isEmpty());
    QCOMPARE(wizard.button(QWizard::CommitButton)->text(),
             wizard.gui()->defaultButtonText(QWizard::NextButton));
    if (isUninstall(marker))
        QVERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());

    emit wizard.core()->titleMessageChanged(QStringLiteral("Run over"));
    QVERIFY(page->title().contains(QLatin1String(">Run over<")));

    wizard.button(QWizard::CommitButton)->click();
    QCOMPARE(wizard.gui()->currentId(), int(PackageManagerCore::InstallationFinished));
    QCOMPARE(page->buttonText(QWizard::CommitButton),
             wizard.gui()->defaultButtonText(QWizard::CommitButton));
}

PAKWRIGHT_TEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"

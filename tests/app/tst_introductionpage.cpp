#include "packagemanagergui.h"
#include "tabcontroller.h"

#include "binarycontent.h"
#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Pakwright;
using EngineFixtures::installedPackage;
using EngineFixtures::TargetedCore;
using RepositoryFixtures::packages;
using RepositoryFixtures::repositoriesConfig;

namespace {

const char NoRepositoryError[] = "<font color=\"red\">At least one valid and enabled repository "
                                 "required for this action to succeed.</font>";

QString radioName(qint64 marker)
{
    switch (marker) {
    case PackageManagerMarker:
        return QLatin1String("PackageManagerRadioButton");
    case UpdaterMarker:
        return QLatin1String("UpdaterRadioButton");
    case MaintenanceToolMarker:
        return QLatin1String("UninstallerRadioButton");
    default:
        return QString();
    }
}

} // namespace

class tst_IntroductionPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_repositories;
    QTemporaryDir m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;
    int m_counter = 0;
    std::unique_ptr<TargetedCore> m_fixture;
    std::unique_ptr<PackageManagerGui> m_gui;

    // A repository in a fresh folder, as the URL of that folder.
    QString repository(const QStringList &descriptions)
    {
        return RepositoryFixtures::writeLocalRepository(
                m_repositories.filePath(QString::number(++m_counter)), packages(descriptions),
                RepositoryFixtures::ForAnyApplication);
    }

    // A repository on the web site, as its URL.
    QString servedRepository(const QStringList &descriptions)
    {
        const QString path = QLatin1String("/r") + QString::number(++m_counter);
        const QString failure = RepositoryFixtures::writeRepository(
                m_site.path() + QLatin1String("/www") + path, packages(descriptions),
                RepositoryFixtures::ForAnyApplication);
        if (!failure.isEmpty())
            qWarning().noquote() << failure;
        return failure.isEmpty() ? m_nginx->url(path) : QString();
    }

    // The wizard of the run, shown at its introduction page. Maintenance runs have A 1.0
    // installed.
    PackageManagerCore *start(qint64 marker, const QByteArray &config = QByteArray(),
                              const QMap<QString, QByteArray> &metaFiles = {})
    {
        m_gui.reset();
        QMap<QString, QByteArray> targetFiles;
        if (marker != InstallerMarker) {
            targetFiles.insert(QLatin1String("components.xml"),
                               EngineFixtures::packagesXml(installedPackage("A", "1.0")));
        }
        m_fixture.reset(new TargetedCore(marker, config, targetFiles, metaFiles));
        if (!m_fixture->isValid()) {
            qWarning().noquote() << m_fixture->errorString();
            return nullptr;
        }
        PackageManagerCore *core = m_fixture->core();
        if (marker == InstallerMarker)
            m_gui.reset(new InstallerGui(core));
        else
            m_gui.reset(new MaintenanceGui(core));
        m_gui->show();
        return QTest::qWaitForWindowExposed(m_gui.get()) ? core : nullptr;
    }

    IntroductionPage *page() const
    {
        return qobject_cast<IntroductionPage *>(m_gui->page(PackageManagerCore::Introduction));
    }

    QString errorText() const
    {
        return page()->findChild<QLabel *>(QLatin1String("ErrorLabel"))->text();
    }

    QString cancelText() const
    {
        return m_gui->button(QWizard::CancelButton)->text();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_repositories.isValid());
        QVERIFY(m_site.isValid());
        m_nginx.reset(new NetFixtures::NginxServer(m_site.path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
        // Installed packages without stored operations look corrupt to a maintenance tool.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QLatin1String("Corrupt_Installation_Error"), QMessageBox::Ok);
    }

    void cleanup()
    {
        m_gui.reset();
        m_fixture.reset();
    }

    void welcomesAndShowsTheCurrentRun_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::newRow("installer") << qint64(InstallerMarker);
        QTest::newRow("package manager") << qint64(PackageManagerMarker);
        QTest::newRow("updater") << qint64(UpdaterMarker);
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker);
    }

    void welcomesAndShowsTheCurrentRun()
    {
        QFETCH(qint64, marker);
        QVERIFY(start(marker));
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(page()->title().endsWith(QLatin1String(">Setup - Product</font>")));
        QCOMPARE(page()->findChild<QLabel *>(QLatin1String("MessageLabel"))->text(),
                 QString("Welcome to the Product Setup Wizard."));

        const QList<QRadioButton *> radios = page()->findChildren<QRadioButton *>();
        QCOMPARE(radios.size(), 3);
        for (const QRadioButton *radio : radios) {
            QCOMPARE(radio->isChecked(), radio->objectName() == radioName(marker));
            QCOMPARE(radio->isVisible(), marker != InstallerMarker);
        }
        QCOMPARE(cancelText(), QString("Quit"));
    }

    void uninstallerGoesToTheReadyPageWithoutFetching()
    {
        PackageManagerCore *core = start(MaintenanceToolMarker);
        QVERIFY(core);
        QSignalSpy resets(core, &PackageManagerCore::startAllComponentsReset);
        QSignalSpy updaterResets(core, &PackageManagerCore::startUpdaterComponentsReset);
        m_gui->next();
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(resets.count() + updaterResets.count(), 0);
        QCOMPARE(cancelText(), m_gui->defaultButtonText(QWizard::CancelButton));
    }

    void maintenanceRunsGoToTheSelection_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::newRow("package manager") << qint64(PackageManagerMarker);
        QTest::newRow("updater") << qint64(UpdaterMarker);
    }

    void maintenanceRunsGoToTheSelection()
    {
        QFETCH(qint64, marker);
        const QString url = repository({ "A 2.0 2016-06-01" });
        QVERIFY(start(marker, repositoriesConfig({ url })));
        m_gui->next();
        QCOMPARE(errorText(), QString());
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(cancelText(), m_gui->defaultButtonText(QWizard::CancelButton));
    }

    void failedFetchShowsWhy_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("complete");

        QTest::newRow("installer without repository") << qint64(InstallerMarker) << QStringList()
                << false << NoRepositoryError << false;
        QTest::newRow("updater without repository") << qint64(UpdaterMarker) << QStringList()
                << false << NoRepositoryError << false;
        QTest::newRow("updater without updates") << qint64(UpdaterMarker)
                << QStringList{ "A 1.0 2016-06-01" } << false << "<b>No updates available.</b>"
                << false;
        QTest::newRow("package manager, broken repository") << qint64(PackageManagerMarker)
                << QStringList() << true << " Only local package management available.</font>"
                << true;
        QTest::newRow("package manager, essential update") << qint64(PackageManagerMarker)
                << QStringList{ "A 1.1 2016-06-01 Essential=true" } << false
                << "There is an important update available, please run the updater first."
                << false;
    }

    void failedFetchShowsWhy()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, remote);
        QFETCH(bool, broken);
        QFETCH(QString, error);
        QFETCH(bool, complete);

        QByteArray config;
        if (broken) {
            config = repositoriesConfig({ QUrl::fromLocalFile(m_repositories.filePath("none"))
                                          .toString() });
        } else if (!remote.isEmpty()) {
            config = repositoriesConfig({ repository(remote) });
        }
        PackageManagerCore *core = start(marker, config);
        QVERIFY(core);

        // A complete page lets the wizard go on; the local tree still serves the selection.
        m_gui->next();
        QCOMPARE(m_gui->currentId(), int(complete ? PackageManagerCore::ComponentSelection
                                                  : PackageManagerCore::Introduction));
        if (broken) {
            QVERIFY2(errorText().startsWith(QLatin1String("<font color=\"red\">")),
                     qPrintable(errorText()));
            QVERIFY2(errorText().endsWith(error), qPrintable(errorText()));
            QVERIFY(errorText().size() > 60);
        } else {
            QCOMPARE(errorText(), error);
        }
        QCOMPARE(page()->isComplete(), complete);
        if (!complete)
            QVERIFY(!m_gui->button(QWizard::NextButton)->isEnabled());
        const QColor shown = page()->findChild<QLabel *>(QLatin1String("ErrorLabel"))->palette()
                .color(QPalette::WindowText);
        QCOMPARE(shown == QColor(Qt::red), core->status() == PackageManagerCore::Failure);
    }

    void offlineOnlyInstallerFetchesWithoutRepositories()
    {
        PackageManagerCore *core = start(InstallerMarker, QByteArray(),
                { { QLatin1String("config/config-internal.ini"),
                    "[General]\nofflineOnly=true\n" } });
        QVERIFY(core);
        QVERIFY(core->isOfflineOnly());
        QVERIFY(page()->validRepositoriesAvailable());
        QVERIFY(!page()->settingsButtonRequested());
        m_gui->next();
        QVERIFY(errorText() != QLatin1String(NoRepositoryError));
    }

    void secondNextFetchesOnlyAfterNetworkChanges()
    {
        const QString url = servedRepository({ "A 1.0 2016-06-01 Default=true",
                                                "B 1.0 2016-06-01" });
        PackageManagerCore *core = start(InstallerMarker, repositoriesConfig({ url }));
        QVERIFY(core);
        QVERIFY(page()->settingsButtonRequested());
        QSignalSpy resets(core, &PackageManagerCore::startAllComponentsReset);
        QList<bool> settingsEnabled;
        connect(core, &PackageManagerCore::startAllComponentsReset, this, [&] {
            settingsEnabled.append(m_gui->button(QWizard::CustomButton1)->isEnabled());
        });

        m_gui->next();
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 1);
        QVERIFY(m_nginx->accessLog().contains("GET " + QUrl(url).path().toUtf8()
                                              + "/Updates.xml"));
        Component *b = core->componentByName(QLatin1String("B"));
        QVERIFY(b);
        b->setCheckState(Qt::Checked);

        m_gui->back();
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::Introduction));
        m_gui->next();
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(core->componentByName(QLatin1String("B")), b);
        QCOMPARE(b->checkState(), Qt::Checked);

        emit core->coreNetworkSettingsChanged();
        m_gui->back();
        m_gui->next();
        QCOMPARE(m_gui->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 2);
        QCOMPARE(settingsEnabled, QList<bool>({ false, false }));
        QVERIFY(m_gui->button(QWizard::CustomButton1)->isEnabled());
    }

    void switchingTheRunTellsThePageSet()
    {
        PackageManagerCore *core = start(PackageManagerMarker);
        QVERIFY(core);
        QSignalSpy switched(page(), &IntroductionPage::packageManagerCoreTypeChanged);

        page()->findChild<QRadioButton *>(QLatin1String("UpdaterRadioButton"))->click();
        QVERIFY(core->isUpdater());
        QCOMPARE(switched.count(), 1);
        QVERIFY(m_gui->testOption(QWizard::HaveCustomButton1));

        page()->findChild<QRadioButton *>(QLatin1String("UninstallerRadioButton"))->click();
        QVERIFY(core->isUninstaller());
        QCOMPARE(switched.count(), 2);
        QVERIFY(!m_gui->testOption(QWizard::HaveCustomButton1));
        QCOMPARE(cancelText(), QString("Quit"));

        page()->findChild<QRadioButton *>(QLatin1String("PackageManagerRadioButton"))->click();
        QVERIFY(core->isPackageManager());
        QCOMPARE(switched.count(), 3);
        QVERIFY(m_gui->testOption(QWizard::HaveCustomButton1));
    }
};

PAKWRIGHT_TEST_MAIN(tst_IntroductionPage)

#include "tst_introductionpage.moc"

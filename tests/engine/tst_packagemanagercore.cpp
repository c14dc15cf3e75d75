#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization_x11.h"
#include "binarycontent.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "metadatajob.h"
#include "remoteclient.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "packagemanagerproxyfactory.h"
#include "wexupdaterfiledownloader.h"
#include "wexupdaterfiledownloaderfactory.h"
#include "wexupdaterupdateoperationfactory.h"

#include "configfixtures.h"
#include "enginefixtures.h"
#include "testsupport.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

QString describeProxy(const QNetworkProxy &proxy)
{
    return QString::fromLatin1("%1:%2:%3:%4").arg(proxy.hostName()).arg(proxy.port())
            .arg(proxy.user(), proxy.password());
}

QString describeRepositories(const QSet<Repository> &repositories)
{
    QStringList lines;
    for (const Repository &repository : repositories) {
        lines.append(QString::fromLatin1("%1|%2|%3|%4|%5").arg(repository.url().toString(),
                repository.username(), repository.password(), repository.displayname(),
                QLatin1String(repository.isEnabled() ? "on" : "off")));
    }
    lines.sort();
    return lines.join(QLatin1Char(' '));
}

QString describeNetwork(const Settings &settings)
{
    return QString::fromLatin1("type=%1 ftp=%2 http=%3 repos=%4").arg(settings.proxyType())
            .arg(describeProxy(settings.ftpProxy()), describeProxy(settings.httpProxy()),
                 describeRepositories(settings.userRepositories()));
}

QString createdBoxLine(const QString &identifier, const QString &title, const QString &text)
{
    return QString::fromLatin1("created critical message box %1: '%2', %3")
            .arg(identifier, title, text);
}

} // namespace

PAKWRIGHT_CHILD_MODE(destroyEngine)
{
    // marker, target folder, "cancel" or "-", log file name or "-", optionally the current folder
    if (arguments.size() > 4 && !QDir::setCurrent(arguments.at(4)))
        return 3;
    const auto resource = mountConfig(configWithTarget(arguments.at(1)));
    if (!resource->isRegistered())
        return 2;
    auto core = makeCore(arguments.at(0).toLongLong(nullptr, 16));
    core->setValue(QLatin1String("TargetDir"), arguments.at(1));
    if (arguments.at(3) != QLatin1String("-"))
        core->setValue(QLatin1String("LogFileName"), arguments.at(3));
    if (arguments.at(2) == QLatin1String("cancel"))
        core->setCanceled();
    core.reset();
    return 0;
}

// An unprivileged widget run whose sudo never gets the password; prints what the engine said.
PAKWRIGHT_WIDGET_CHILD_MODE(failedElevation)
{
    Q_UNUSED(arguments)
    if (AdminAuthorization::hasAdminRights())
        return 2;
    MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("AuthorizationError"),
                                                      QMessageBox::Abort);
    // Answers sudo's password dialog wrongly until sudo gives up, and closes the plain
    // box with sudo's complaint. (A rejected dialog leaves sudo waiting on its terminal.)
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto input = qobject_cast<QInputDialog *>(modal)) {
            input->setTextValue(QLatin1String("not the password"));
            input->accept();
        } else if (auto dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        } else if (modal) {
            modal->close();
        }
    });
    closer.start(50);

    const auto resource = mountConfig(configWithTarget(QDir::tempPath()));
    const auto core = std::make_unique<PackageManagerCore>(InstallerMarker,
            QList<OperationBlob>(), QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces), Protocol::Production);
    std::printf("error: %s\n", qPrintable(TestSupport::errorOf([&core] {
        core->gainAdminRights();
    })));
    std::printf("active: %s\n", RemoteClient::instance().isActive() ? "yes" : "no");
    // A script asking for elevation gets the failure as its own error, not a crash.
    const QJSValue caught = core->controlScriptEngine()->evaluate(QLatin1String(
            "var said; try { installer.gainAdminRights(); said = 'nothing'; }"
            " catch (e) { said = 'caught: ' + e.message; } said + ', then ' + (1 + 1)"));
    std::printf("script: %s\n", qPrintable(caught.toString()));
    return 0;
}

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<QTemporaryDir> m_target;

    void mount(const QByteArray &children, const QMap<QString, QByteArray> &more = {})
    {
        m_resource.reset();
        m_resource = mountConfig(children, more);
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
    }

    QString target() const { return m_target->path(); }

    void placeIniFileBelowAFile()
    {
        const QMap<QString, QByteArray> files = unwritableIniTargetFiles();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(TestSupport::writeFile(target() + QLatin1Char('/') + it.key(), it.value()));
        mount(configWithTarget(target(), unwritableIniConfig()));
    }

    QString unwritableIniMessage() const
    {
        return EngineFixtures::unwritableIniMessage(target());
    }

private slots:
    void initTestCase()
    {
        // A stray log file of a destroyed engine lands here, not in the checkout.
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        // Boxes are logged, never left waiting for a click.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void init()
    {
        m_target.reset(new QTemporaryDir);
        QVERIFY(m_target->isValid());
        mount(configWithTarget(target()));
    }

    void cleanup()
    {
        m_resource.reset();
        m_target.reset();
    }

    void markerChoosesTheMode_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QList<bool>>("modes");
        QTest::newRow("installer") << qint64(0x12023233) << QList<bool>{ true, false, false, false };
        QTest::newRow("uninstaller") << qint64(0x12023234) << QList<bool>{ false, true, false, false };
        QTest::newRow("updater") << qint64(0x12023235) << QList<bool>{ false, false, true, false };
        QTest::newRow("package manager") << qint64(0x12023236)
                                         << QList<bool>{ false, false, false, true };
        QTest::newRow("unknown") << qint64(0x12345678) << QList<bool>{ false, false, false, false };
    }

    void markerChoosesTheMode()
    {
        QFETCH(qint64, marker);
        QFETCH(QList<bool>, modes);
        TestSupport::LogCapture quiet;
        const auto core = makeCore(marker);
        const QList<bool> actual = { core->isInstaller(), core->isUninstaller(),
                                     core->isUpdater(), core->isPackageManager() };
        QCOMPARE(actual, modes);
    }

    void runWithAnUnknownMarkerDoesNothing()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(0x12345678);
        const int status = core->status();
        QSignalSpy statusSpy(core.get(), &PackageManagerCore::statusChanged);
        QVERIFY(!core->run());
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(core->status(), status);
    }

    void modeSetterChangesOnlyTheMode()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        const QString targetDir = core->value(QLatin1String("TargetDir"));
        QSignalSpy statusSpy(core.get(), &PackageManagerCore::statusChanged);
        QSignalSpy valueSpy(core.get(), &PackageManagerCore::valueChanged);

        core->setUpdater();
        QVERIFY(!core->isInstaller());
        QVERIFY(core->isUpdater());
        QVERIFY(!core->isUninstaller());
        QVERIFY(!core->isPackageManager());
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(core->value(QLatin1String("TargetDir")), targetDir);
        QCOMPARE(statusSpy.count() + valueSpy.count(), 0);

        core->setPackageManager();
        QVERIFY(core->isPackageManager());
        core->setUninstaller();
        QVERIFY(core->isUninstaller());
    }

    void storedOperationsAreRestored()
    {
        TestSupport::LogCapture log;
        const OperationBlob good = operationBlob(QLatin1String("Mkdir"), QLatin1String("A"));
        const auto core = makeCore(InstallerMarker,
                { { QLatin1String("NoSuchOp"), QLatin1String("<operation/>") },
                  { QLatin1String("Mkdir"), QLatin1String("<operation><arguments") },
                  good });

        QVERIFY(log.contains(QLatin1String("Failed to load unknown operation NoSuchOp")));
        QVERIFY(log.contains(QLatin1String("Failed to load XML for operation: Mkdir")));

        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        QCOMPARE(d->m_performedOperationsOld.count(), 1);
        const WexUpdater::UpdateOperation *operation = d->m_performedOperationsOld.first();
        QCOMPARE(operation->name(), QLatin1String("Mkdir"));
        QCOMPARE(operation->arguments(), QStringList{ QLatin1String("/nonexistent/folder") });
        QCOMPARE(operation->value(QLatin1String("component")).toString(), QLatin1String("A"));
        QCOMPARE(operation->value(QLatin1String("installer")).value<PackageManagerCore *>(),
                 core.get());
    }

    void installationCheckReportsMismatches_data()
    {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<QString>("operationsOf");
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("matching") << QByteArray("A") << QString("A") << false;
        QTest::newRow("mismatch") << QByteArray("A") << QString("B") << true;
    }

    void installationCheckReportsMismatches()
    {
        QFETCH(QByteArray, installed);
        QFETCH(QString, operationsOf);
        QFETCH(bool, corrupt);
        QVERIFY(TestSupport::writeFile(target() + QLatin1String("/components.xml"), componentsXml(installed)));
        TestSupport::LogCapture log;
        const auto core = makeCore(MaintenanceToolMarker,
                                   { operationBlob(QLatin1String("Mkdir"), operationsOf) });
        const QString box = createdBoxLine(QLatin1String("Corrupt_Installation_Error"),
                QLatin1String("Corrupt installation"),
                QLatin1String("Your installation seems to be corrupted. Please consider "
                              "re-installing from scratch."));
        QCOMPARE(log.contains(QLatin1String("Operations sanity check succeeded.")), !corrupt);
        QCOMPARE(log.containsPart(box), corrupt);
        QCOMPARE(log.containsPart(QLatin1String(
                "Operations missing for installed packages (\"A\") Orphaned operations (\"B\")")),
                 corrupt);
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
    }

    void installerPassesTheInstallationCheck()
    {
        TestSupport::LogCapture log;
        const auto core = makeCore(InstallerMarker);
        QVERIFY(log.contains(QLatin1String("Operations sanity check succeeded.")));
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(core->error(), QString());
    }

    void cancelingSetsTheStatusOnce()
    {
        TestSupport::LogCapture quiet;
        // A maintenance tool without an installed-packages file starts as a failure with text.
        const auto core = makeCore(MaintenanceToolMarker);
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(core->error(), QString::fromLatin1("Failure to read packages from: %1.")
                 .arg(target() + QLatin1String("/components.xml")));

        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        core->setCanceled();
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<PackageManagerCore::Status>(),
                 PackageManagerCore::Canceled);
        QCOMPARE(core->error(), QString());

        core->setCanceled();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
    }

    void cancelingStopsTheMetadataJobOnlyBeforeTheFetch()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->m_repoFetched = true;
        core->setCanceled();
        QCOMPARE(d->m_metadataJob.error(), int(WexJob::NoError));

        d->m_repoFetched = false;
        core->setCanceled();
        QCOMPARE(d->m_metadataJob.error(), int(WexJob::Canceled));
        QCOMPARE(d->m_metadataJob.errorString(), QLatin1String("Meta data download canceled."));
    }

    void interruptCancelsAndTellsOnce()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        QSignalSpy interrupted(core.get(), &PackageManagerCore::installationInterrupted);
        QSignalSpy status(core.get(), &PackageManagerCore::statusChanged);
        core->interrupt();
        QCOMPARE(interrupted.count(), 1);
        QCOMPARE(status.count(), 1);
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
    }

    void resetRestoresUnfinishedSilently()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(MaintenanceToolMarker);
        const QString error = core->error();
        QVERIFY(!error.isEmpty());
        core->setNeedsHardRestart(true);
        core->setValue(QLatin1String("Custom"), QLatin1String("gone"));
        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);

        core->reset({ { QLatin1String("Param"), QLatin1String("given") } });
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(core->error(), error);
        QVERIFY(core->isUninstaller());
        QVERIFY(!core->needsHardRestart());
        QCOMPARE(core->value(QLatin1String("Param")), QLatin1String("given"));
        QCOMPARE(core->value(QLatin1String("Custom")), QString());
    }

    void finishedWithSuccessCountsAPendingMaintenanceTool_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("success");
        QTest::newRow("success") << int(PackageManagerCore::Success) << false << true;
        QTest::newRow("failure") << int(PackageManagerCore::Failure) << false << false;
        QTest::newRow("failure, tool pending") << int(PackageManagerCore::Failure) << true << true;
        QTest::newRow("canceled, tool pending") << int(PackageManagerCore::Canceled) << true << true;
    }

    void finishedWithSuccessCountsAPendingMaintenanceTool()
    {
        QFETCH(int, status);
        QFETCH(bool, pending);
        QFETCH(bool, success);
        TestSupport::LogCapture quiet;
        const auto core = makeCore(PackageManagerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->setStatus(status);
        d->m_needToWriteMaintenanceTool = pending;
        QCOMPARE(core->finishedWithSuccess(), success);
    }

    void virtualComponentsFontIsProcessWide()
    {
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
        QFont italic;
        italic.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(italic);
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), italic);
        {
            TestSupport::LogCapture quiet;
            makeCore(InstallerMarker);
        }
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
    }

    void gainAdminRightsAsRootNeedsNoServer()
    {
        if (!AdminAuthorization::hasAdminRights())
            QSKIP("Needs a root run.");
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker, {}, Protocol::Production);
        QVERIFY(core->gainAdminRights());
        QVERIFY(!RemoteClient::instance().isActive());
        core->dropAdminRights();
        QVERIFY(!RemoteClient::instance().isActive());
    }

    void gainAdminRightsThrowsWhenElevationFails()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const TestSupport::ChildResult result = TestSupport::runChildAsTestUser(
                QLatin1String("failedElevation"), {}, 120000);
        const QByteArray output = result.standardOutput + result.standardError;
        QVERIFY2(result.finished, output.constData());
        QVERIFY2(result.exitCode == 0, output.constData());
        QVERIFY2(result.standardOutput.contains(
                "error: Error while elevating access rights.\nactive: no\n"
                "script: caught: Error while elevating access rights., then 2\n"), output.constData());
    }

    void destructionPointsTheLogAtTheTarget_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("logFileName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installer") << qint64(InstallerMarker) << false << QString("-")
                                   << QString("InstallationLog.txt");
        QTest::newRow("installer, own name") << qint64(InstallerMarker) << false
                                             << QString("setup.log") << QString("setup.log");
        QTest::newRow("canceled installer") << qint64(InstallerMarker) << true << QString("-")
                                            << QString();
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << false << QString("-")
                                     << QString();
        QTest::newRow("canceled package manager") << qint64(PackageManagerMarker) << true
                                                  << QString("-")
                                                  << QString("InstallationLog.txt");
        QTest::newRow("canceled updater") << qint64(UpdaterMarker) << true << QString("-")
                                          << QString("InstallationLog.txt");
    }

    void destructionPointsTheLogAtTheTarget()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, cancel);
        QFETCH(QString, logFileName);
        QFETCH(QString, expected);
        const TestSupport::ChildResult result = TestSupport::runChild(
                QLatin1String("destroyEngine"),
                { QString::number(marker, 16), target(),
                  QLatin1String(cancel ? "cancel" : "-"), logFileName });
        QVERIFY2(result.finished, result.standardError.constData());
        QCOMPARE(result.exitCode, 0);

        const QStringList written = QDir(target()).entryList(QDir::Files);
        if (expected.isEmpty()) {
            QCOMPARE(written, QStringList());
        } else {
            QCOMPARE(written, QStringList{ expected });
            QVERIFY(TestSupport::readFile(target() + QLatin1Char('/') + expected)
                    .startsWith("************************************* Invoked: "));
        }
    }

    void destructionWithoutTargetWritesNoLog_data()
    {
        QTest::addColumn<bool>("withTarget");
        QTest::newRow("empty TargetDir") << false;
        QTest::newRow("TargetDir set") << true;
    }

    void destructionWithoutTargetWritesNoLog()
    {
        QFETCH(bool, withTarget);
        QTemporaryDir current;
        const TestSupport::ChildResult result = TestSupport::runChild(
                QLatin1String("destroyEngine"),
                { QString::number(qint64(InstallerMarker), 16), withTarget ? target() : QString(),
                  QLatin1String("-"), QLatin1String("-"), current.path() });
        QVERIFY2(result.finished, result.standardError.constData());
        QCOMPARE(result.exitCode, 0);

        QCOMPARE(QDir(current.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(target()).entryList(QDir::Files),
                 withTarget ? QStringList{ QLatin1String("InstallationLog.txt") } : QStringList());
    }

    void offlineOnlyIsReadFromTheMetaResources_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("offline");
        QTest::newRow("installer, payload") << qint64(InstallerMarker) << QString("/metadata/config")
                                            << true;
        QTest::newRow("installer, own resource") << qint64(InstallerMarker) << QString("/config")
                                                 << true;
        QTest::newRow("installer, none") << qint64(InstallerMarker) << QString() << false;
        QTest::newRow("updater, payload") << qint64(UpdaterMarker) << QString("/metadata/config")
                                          << false;
    }

    void offlineOnlyIsReadFromTheMetaResources()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, root);
        QFETCH(bool, offline);
        std::unique_ptr<TestSupport::MetaResource> internal;
        if (!root.isEmpty()) {
            internal.reset(new TestSupport::MetaResource(
                    { { QLatin1String("config-internal.ini"), "[General]\nofflineOnly=true\n" } },
                    root));
            QVERIFY2(internal->isRegistered(), qPrintable(internal->errorString()));
        }
        TestSupport::LogCapture quiet;
        const auto core = makeCore(marker);
        QCOMPARE(core->isOfflineOnly(), offline);
    }

    void maintenanceFilesRoundTripWithoutPasswords()
    {
        mount(configWithTarget(target(),
                "<RunProgramDescription>Run it</RunProgramDescription>"
                "<RemoteRepositories><Repository>"
                "<Url>http://user:urlsecret@example.org/repo</Url><Enabled>1</Enabled>"
                "<Username>user</Username><Password>repsecret</Password>"
                "<DisplayName>Main</DisplayName>"
                "</Repository></RemoteRepositories>"));
        TestSupport::LogCapture quiet;
        const auto writer = makeCore(InstallerMarker);
        writer->setValue(QLatin1String("RunProgram"), QLatin1String("program"));
        writer->setValue(QLatin1String("RunProgramArguments"), QLatin1String("--go"));
        writer->setValue(QLatin1String("Custom"), QLatin1String("kept"));
        Settings &settings = writer->settings();
        settings.setProxyType(Settings::ManualProxy);
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("ftp.proxy"),
                                           2121, QLatin1String("fu"), QLatin1String("ftpsecret")));
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("web.proxy"),
                                            3128, QLatin1String("hu"), QLatin1String("httpsecret")));
        Repository user(QUrl(QLatin1String("http://u:urlusersecret@mirror.example.org/r")), false);
        user.setUsername(QLatin1String("u"));
        user.setPassword(QLatin1String("usersecret"));
        user.setEnabled(false);
        settings.addUserRepositories({ user });

        writer->writeMaintenanceConfigFiles();

        const QString iniPath = target() + QLatin1Char('/') + settings.maintenanceToolIniFile();
        const QByteArray ini = TestSupport::readFile(iniPath);
        const QByteArray network = TestSupport::readFile(target() + QLatin1String("/network.xml"));
        QVERIFY(!ini.isEmpty());
        QVERIFY2(!ini.contains("secret"), ini.constData());
        QVERIFY2(!network.contains("secret"), network.constData());
        QCOMPARE(network, QByteArray(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<Network>\n"
                "    <ProxyType>2</ProxyType>\n"
                "    <Ftp>\n"
                "        <Host>ftp.proxy</Host>\n"
                "        <Port>2121</Port>\n"
                "        <Username>fu</Username>\n"
                "    </Ftp>\n"
                "    <Http>\n"
                "        <Host>web.proxy</Host>\n"
                "        <Port>3128</Port>\n"
                "        <Username>hu</Username>\n"
                "    </Http>\n"
                "    <Repositories>\n"
                "        <Repository>\n"
                "            <Host>http://u@mirror.example.org/r</Host>\n"
                "            <Username>u</Username>\n"
                "            <Enabled>0</Enabled>\n"
                "        </Repository>\n"
                "    </Repositories>\n"
                "</Network>\n"));

        const QVariantHash variables = QSettings(iniPath, QSettings::IniFormat)
                .value(QLatin1String("Variables")).toHash();
        QCOMPARE(variables.value(QLatin1String("Custom")).toString(), QLatin1String("kept"));
        QCOMPARE(variables.value(QLatin1String("TargetDir")).toString(), target());
        for (const char *name : { "RunProgram", "RunProgramArguments", "RunProgramDescription" })
            QVERIFY2(!variables.contains(QLatin1String(name)), name);

        mount(configWithTarget(QLatin1String("/elsewhere")));
        const auto reader = makeCore(InstallerMarker);
        PackageManagerCorePrivate::get(reader.get())->readMaintenanceConfigFiles(target());
        QCOMPARE(reader->value(QLatin1String("Custom")), QLatin1String("kept"));
        QCOMPARE(reader->value(QLatin1String("TargetDir")), target());
        QCOMPARE(describeRepositories(reader->settings().defaultRepositories()),
                 QLatin1String("http://user@example.org/repo|user||Main|on"));
        QCOMPARE(describeNetwork(reader->settings()),
                 QLatin1String("type=2 ftp=ftp.proxy:2121:fu: http=web.proxy:3128:hu: "
                               "repos=http://u@mirror.example.org/r|u||http://u@mirror.example.org/r|off"));
    }

    void networkFileIsReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");
        QTest::newRow("enabled 2 and x") << QByteArray(
                "<Network><Repositories>"
                "<Repository><Host>http://a</Host><Enabled>2</Enabled></Repository>"
                "<Repository><Host>http://b</Host><Enabled>x</Enabled></Repository>"
                "<Other>skipped</Other>"
                "</Repositories></Network>")
                << QString("type=0 ftp=:0:: http=:0:: repos=http://a|||http://a|on "
                           "http://b|||http://b|off");
        QTest::newRow("port not a number") << QByteArray(
                "<Network><Ftp><Host>f</Host><Port>abc</Port><Username>u</Username></Ftp>"
                "</Network>")
                << QString("type=0 ftp=f:0:u: http=:0:: repos=");
        QTest::newRow("stored passwords") << QByteArray(
                "<Network><Http><Host>h</Host><Port>80</Port><Password>p</Password><Extra/></Http>"
                "<Repositories><Repository><Host>http://a</Host><Username>u</Username>"
                "<Password>rp</Password><DisplayName>Shown</DisplayName><Enabled>1</Enabled>"
                "</Repository></Repositories><Unknown><Deep/></Unknown><ProxyType>1</ProxyType>"
                "</Network>")
                << QString("type=1 ftp=:0:: http=h:80::p repos=http://a|u|rp|Shown|on");
        QTest::newRow("equal repositories collapse") << QByteArray(
                "<Network><Repositories>"
                "<Repository><Host>http://a</Host><Enabled>1</Enabled></Repository>"
                "<Repository><Host>http://a</Host><Enabled>1</Enabled></Repository>"
                "</Repositories></Network>")
                << QString("type=0 ftp=:0:: http=:0:: repos=http://a|||http://a|on");
        QTest::newRow("broken") << QByteArray(
                "<Network><ProxyType>2</ProxyType><Http><Host>h</Host></Http>"
                "<Repositories><Repository><Host>http://a</Host></Repository></Repo")
                << QString("type=2 ftp=:0:: http=h:0:: repos=");
    }

    void networkFileIsReadLeniently()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);
        QVERIFY(TestSupport::writeFile(target() + QLatin1String("/network.xml"), document));
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        PackageManagerCorePrivate::get(core.get())->readMaintenanceConfigFiles(target());
        QCOMPARE(describeNetwork(core->settings()), expected);
    }

    void storedDefaultRepositoriesReplaceOnlyWhenPresent_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list") << false << QString("http://config.example.org|||Config|on");
        QTest::newRow("stored with password") << true
                << QString("http://stored.example.org|su|sp|http://stored.example.org|on");
    }

    void storedDefaultRepositoriesReplaceOnlyWhenPresent()
    {
        QFETCH(bool, stored);
        QFETCH(QString, expected);
        mount(configWithTarget(target(), "<RemoteRepositories><Repository>"
                "<Url>http://config.example.org</Url><Enabled>1</Enabled>"
                "<DisplayName>Config</DisplayName></Repository></RemoteRepositories>"));
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        {
            QVariantList repositories;
            if (stored) {
                Repository repository(QUrl(QLatin1String("http://stored.example.org")), true);
                repository.setUsername(QLatin1String("su"));
                repository.setPassword(QLatin1String("sp"));
                repositories.append(QVariant::fromValue(repository));
            }
            QSettings ini(target() + QLatin1Char('/') + core->settings().maintenanceToolIniFile(),
                          QSettings::IniFormat);
            ini.setValue(QLatin1String("DefaultRepositories"), repositories);
        }
        PackageManagerCorePrivate::get(core.get())->readMaintenanceConfigFiles(target());
        QCOMPARE(describeRepositories(core->settings().defaultRepositories()), expected);
    }

    void unwritableIniFileStopsTheWrite()
    {
        placeIniFileBelowAFile();
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        QString message;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Error &error) {
            message = error.message();
        }
        QCOMPARE(message, unwritableIniMessage());
        QVERIFY(!QFile::exists(target() + QLatin1String("/network.xml")));
    }

    void networkSettingsChangedReportsAWriteError()
    {
        placeIniFileBelowAFile();
        TestSupport::LogCapture log;
        const auto core = makeCore(PackageManagerMarker);
        QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        core->networkSettingsChanged();
        QCOMPARE(changed.count(), 1);
        QVERIFY(log.containsPart(createdBoxLine(QLatin1String("WriteError"),
                QLatin1String("Error writing Maintenance Tool"), unwritableIniMessage())));
        QVERIFY(!QFile::exists(target() + QLatin1String("/network.xml")));
    }

    void networkSettingsChangedRewritesForMaintenanceRuns_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("written");
        QTest::newRow("installer") << qint64(InstallerMarker) << false;
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << false;
        QTest::newRow("updater") << qint64(UpdaterMarker) << true;
        QTest::newRow("package manager") << qint64(PackageManagerMarker) << true;
    }

    void networkSettingsChangedRewritesForMaintenanceRuns()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, written);
        TestSupport::LogCapture quiet;
        const auto core = makeCore(marker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->m_updates = d->m_repoFetched = d->m_updateSourcesAdded = true;
        QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);

        core->networkSettingsChanged();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!d->m_updates && !d->m_repoFetched && !d->m_updateSourcesAdded);
        QCOMPARE(d->m_metadataJob.error(), int(WexJob::Canceled));
        QCOMPARE(QFile::exists(target() + QLatin1String("/network.xml")), written);
        QCOMPARE(QFile::exists(target() + QLatin1Char('/')
                               + core->settings().maintenanceToolIniFile()), written);
    }

    void downloadersFollowTheEngineProxySettings()
    {
        const auto proxyOfNewDownloader = [] {
            const std::unique_ptr<WexUpdater::FileDownloader> downloader(
                    WexUpdater::FileDownloaderFactory::instance().create(QLatin1String("http")));
            QNetworkProxyFactory *factory = downloader->proxyFactory();
            if (!factory)
                return QString::fromLatin1("none");
            return describeProxy(factory->queryProxy(
                    QNetworkProxyQuery(QUrl(QLatin1String("http://example.org/")))).value(0));
        };

        TestSupport::LogCapture quiet;
        auto core = makeCore(PackageManagerMarker);
        core->settings().setProxyType(Settings::ManualProxy);
        core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                                    QLatin1String("web.proxy"), 3128));
        QCOMPARE(proxyOfNewDownloader(), QLatin1String("web.proxy:3128::"));

        core->networkSettingsChanged();
        QCOMPARE(proxyOfNewDownloader(), QLatin1String("web.proxy:3128::"));

        auto factory = new PackageManagerProxyFactory(core.get());
        factory->setProxyCredentials(core->settings().httpProxy(), QLatin1String("user"),
                                     QLatin1String("secret"));
        core->setProxyFactory(factory);
        QCOMPARE(proxyOfNewDownloader(), QLatin1String("web.proxy:3128:user:secret"));
        const std::unique_ptr<PackageManagerProxyFactory> copy(core->proxyFactory());
        QVERIFY(copy.get() != factory);
        QCOMPARE(describeProxy(copy->queryProxy(QNetworkProxyQuery(
                QUrl(QLatin1String("http://example.org/")))).value(0)),
                 QLatin1String("web.proxy:3128:user:secret"));

        core.reset();
        QCOMPARE(proxyOfNewDownloader(), QLatin1String("none"));
    }

    void metadataJobReportsReachTheEngineOnce()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        core->reset({});
        MetadataJob &job = PackageManagerCorePrivate::get(core.get())->m_metadataJob;
        QSignalSpy progress(core.get(), &PackageManagerCore::metaJobProgress);
        QSignalSpy message(core.get(), &PackageManagerCore::metaJobInfoMessage);

        emit job.progress(&job, Q_UINT64_C(0x100000005), 100);
        emit job.infoMessage(&job, QLatin1String("Fetching"));
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().first().toInt(), 5);
        QCOMPARE(message.count(), 1);
        QCOMPARE(message.first().first().toString(), QLatin1String("Fetching"));
    }

    void metadataJobKeepsItsOwnFinishHandlingAfterAReset()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(MaintenanceToolMarker);
        core->reset({});
        MetadataJob &job = PackageManagerCorePrivate::get(core.get())->m_metadataJob;
        // A time-out still running after the finish would cancel the finished job.
        job.setTimeout(100);
        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), int(WexJob::NoError));
        QTest::qWait(300);
        QCOMPARE(job.error(), int(WexJob::NoError));
    }

    void privateSignalsAreRelayed()
    {
        TestSupport::LogCapture quiet;
        const auto core = makeCore(InstallerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
        QSignalSpy uninstallStarted(core.get(), &PackageManagerCore::uninstallationStarted);
        QSignalSpy uninstallFinished(core.get(), &PackageManagerCore::uninstallationFinished);
        emit d->installationStarted();
        emit d->installationFinished();
        emit d->uninstallationStarted();
        emit d->uninstallationFinished();
        const QList<int> counts = { started.count(), finished.count(), uninstallStarted.count(),
                                    uninstallFinished.count() };
        QCOMPARE(counts, QList<int>({ 1, 1, 1, 1 }));
    }

    void dummyConfigurationKeepsNothing()
    {
        DummyConfigurationInterface config;
        TestSupport::LogCapture log;
        config.setValue(QLatin1String("FilesForDelayedDeletion"), QStringList{ "a" });
        QVERIFY(!config.value(QLatin1String("FilesForDelayedDeletion")).isValid());
        QVERIFY(!config.value(QLatin1String("other")).isValid());
        QVERIFY(log.texts().isEmpty());
        config.setValue(QLatin1String("key"), QVariant());
        QVERIFY(log.containsPart(QLatin1String("DummyConfigurationInterface called with key: \"key\"")));
    }
};

PAKWRIGHT_TEST_MAIN(tst_PackageManagerCore)

#include "tst_packagemanagercore.moc"

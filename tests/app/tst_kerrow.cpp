#include "installerfixtures.h"
#include "kerrow_p.h"
#include "netfixtures.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTranslator>

#include <memory>

#include <signal.h>

namespace {

// An installer in a fresh folder below the test root, installing into its "target" folder.
QString makeInstaller(const QString &name, const QByteArray &moreConfig = QByteArray())
{
    const QString folder = TestSupport::testRoot() + QLatin1Char('/') + name;
    InstallerFixtures::Image image;
    image.config = InstallerFixtures::basicConfig(folder + QLatin1String("/target"), moreConfig);
    const QString path = folder + QLatin1String("/installer");
    const QString failure = InstallerFixtures::writeInstaller(path, image);
    if (!failure.isEmpty())
        qWarning().noquote() << failure;
    return failure.isEmpty() ? path : QString();
}

// The translation files the start-up installs for the UI languages of LANGUAGE.
PAKWRIGHT_CHILD_MODE(translators)
{
    Q_UNUSED(arguments)
    KerrowPrivate::installTranslators(QCoreApplication::instance(), QStringList());
    const QList<QTranslator *> translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    for (const QTranslator *translator : translators)
        std::printf("%s\n", qPrintable(QFileInfo(translator->filePath()).fileName()));
    return 0;
}

} // namespace

class tst_Kerrow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<NetFixtures::XvfbServer> m_xvfb;

    QStringList displayVariables() const
    {
        return { QLatin1String("DISPLAY=") + m_xvfb->display(),
                 QLatin1String("QT_QPA_PLATFORM=xcb") };
    }

    QByteArray xdotool(const QStringList &arguments) const
    {
        return TestSupport::runProgram(QLatin1String("xdotool"), arguments, displayVariables(), 10000)
                .standardOutput.trimmed();
    }

    // The first visible window that the search finds within 30 s, or an empty text.
    QByteArray waitForWindow(const QStringList &search) const
    {
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const QByteArray windows = xdotool(QStringList { QLatin1String("search"),
                                                             QLatin1String("--onlyvisible") } + search);
            if (!windows.isEmpty())
                return windows.split('\n').first();
            QThread::msleep(200);
        }
        return QByteArray();
    }

    void pressKey(const QByteArray &window, const QString &key) const
    {
        xdotool({ QLatin1String("windowfocus"), QLatin1String("--sync"), QString::fromLatin1(window) });
        xdotool({ QLatin1String("key"), key });
    }

    void startOnDisplay(QProcess *process, const QString &program) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String("DISPLAY"), m_xvfb->display());
        environment.insert(QLatin1String("QT_QPA_PLATFORM"), QLatin1String("xcb"));
        process->setProcessEnvironment(environment);
        process->start(program, QStringList());
    }

    // Escape on the wizard of the running program ends it as canceled.
    void cancelWizard(QProcess *process) const
    {
        const QByteArray wizard = waitForWindow({ QLatin1String("--pid"),
                                                  QString::number(process->processId()) });
        QVERIFY(!wizard.isEmpty());
        pressKey(wizard, QLatin1String("Escape"));
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 3);
    }

private slots:
    void startUpErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("error");

        QTest::newRow("script") << QStringList { "--script", "/nonexistent/control.qs" }
                                << QByteArray("Script file does not exist.");
        QTest::newRow("updater") << QStringList { "--updater" }
                                 << QByteArray("Cannot start installer binary as updater.");
        QTest::newRow("package manager") << QStringList { "--manage-packages" }
                                         << QByteArray("Cannot start installer binary as package manager.");
        QTest::newRow("addRepository") << QStringList { "--addRepository", ",,," }
                                       << QByteArray("Empty repository list for option 'addRepository'.");
        QTest::newRow("addTempRepository") << QStringList { "--addTempRepository", "," }
                                           << QByteArray("Empty repository list for option 'addTempRepository'.");
        QTest::newRow("setTempRepository") << QStringList { "--setTempRepository", ",," }
                                           << QByteArray("Empty repository list for option 'setTempRepository'.");
    }

    void startUpErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, error);

        const QString installer = makeInstaller(QLatin1String("errors-") + QTest::currentDataTag());
        QVERIFY(!installer.isEmpty());
        const TestSupport::ChildResult result = TestSupport::runProgram(installer, arguments);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError, error + '\n');
    }

    void maintenanceToolWithoutDataFile()
    {
        const QString folder = TestSupport::testRoot() + QLatin1String("/nodat");
        InstallerFixtures::Image image;
        image.config = InstallerFixtures::basicConfig(folder);
        const QString tool = folder + QLatin1String("/maintenancetool");
        QCOMPARE(InstallerFixtures::writeMaintenanceTool(tool, image), QString());
        QVERIFY(QFile::remove(folder + QLatin1String("/maintenancetool.dat")));

        const TestSupport::ChildResult result = TestSupport::runProgram(tool);
        QCOMPARE(result.exitCode, 1);
        const QByteArray expected = "Cannot open file " + folder.toLocal8Bit()
                + "/maintenancetool.dat for reading: ";
        QVERIFY2(result.standardError.startsWith(expected) && result.standardError.endsWith("\n")
                 && result.standardError.size() > expected.size() + 1,
                 result.standardError.constData());
    }

    void verboseLoggingRulesReplaceTheDefault()
    {
        const QString installer = makeInstaller(QLatin1String("rules"));
        QVERIFY(!installer.isEmpty());
        const TestSupport::ChildResult result = TestSupport::runProgram(installer,
                { QLatin1String("-v"), QLatin1String("--logging-rules"),
                  QLatin1String("pakwright.*=false,pakwright.resources=true"), QLatin1String("--updater") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardOutput.contains("] Resource tree:\n"), result.standardOutput.constData());
        QVERIFY(result.standardOutput.contains("]     :/metadata/installer-config/config.xml\n"));
        QVERIFY(!result.standardOutput.contains("Language:"));
        QVERIFY(result.standardOutput.startsWith("Pakwright Version: \""));
    }

    void logFileKeepsKeysAndPasswordsOut()
    {
        const QString installer = makeInstaller(QLatin1String("logfile"));
        QVERIFY(!installer.isEmpty());
        // The log goes into an existing target folder only.
        QVERIFY(QDir().mkpath(QFileInfo(installer).absolutePath() + QLatin1String("/target")));
        // The last option stops the start-up after the repositories were added.
        const TestSupport::ChildResult result = TestSupport::runProgram(installer,
                { QLatin1String("--startclient"), QLatin1String("probe_socket,secretkey4711"),
                  QLatin1String("--addRepository"), QLatin1String("http://u:pw4711@127.0.0.1/r"),
                  QLatin1String("--setTempRepository"), QLatin1String(",") });
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError, QByteArray("Empty repository list for option 'setTempRepository'.\n"));

        const QByteArray log = TestSupport::readFile(QFileInfo(installer).absolutePath()
                                                     + QLatin1String("/target/InstallationLog.txt"));
        QVERIFY2(log.contains("] Arguments: " + installer.toLocal8Bit() + ", --startclient, probe_socket, "
                              "--addRepository, http://u@127.0.0.1/r, --setTempRepository, ,\n"),
                 log.constData());
        QVERIFY(log.contains("] Adding custom repository: http://u@127.0.0.1/r\n"));
        QVERIFY(!log.contains("secretkey4711"));
        QVERIFY(!log.contains("pw4711"));
        QVERIFY(!log.contains("Resource tree:"));
        QVERIFY(!log.contains("Language:"));
    }

    void loggedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("logged");

        QTest::newRow("separate value") << QStringList { "kerrow", "--startclient", "s,k" } << "kerrow, --startclient, s";
        QTest::newRow("joined value") << QStringList { "kerrow", "--startclient=s,k" } << "kerrow, --startclient=s";
        QTest::newRow("no key") << QStringList { "kerrow", "--startclient", "s" } << "kerrow, --startclient, s";
        QTest::newRow("url password") << QStringList { "kerrow", "--addTempRepository", "ftp://a:b@h/r,https://c:d@h:8/s" }
                                      << "kerrow, --addTempRepository, ftp://a@h/r,https://c@h:8/s";
        QTest::newRow("url without password") << QStringList { "kerrow", "http://a@h/r", "Key=x:y@z" }
                                              << "kerrow, http://a@h/r, Key=x:y@z";
    }

    void loggedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, logged);
        QCOMPARE(KerrowPrivate::loggedArguments(arguments), logged);
    }

    void translators_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QString>("files");

        QTest::newRow("German") << "de" << "qt_de.qm,de.qm";
        QTest::newRow("English first") << "en:de" << "en.qm";
        QTest::newRow("no files, then French") << "eo:fr" << "qt_fr.qm,fr.qm";
        QTest::newRow("Chinese") << "zh_CN" << "qt_zh_CN.qm,zh_CN.qm";
    }

    void translators()
    {
        QFETCH(QString, languages);
        QFETCH(QString, files);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String("LANGUAGE"), languages);
        const TestSupport::ChildResult result = TestSupport::runChild(QLatin1String("translators"),
                                                                      QStringList(), environment);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                 .join(QLatin1Char(',')), files);
    }

    void graphicalRuns()
    {
        m_xvfb.reset(new NetFixtures::XvfbServer(TestSupport::testRoot() + QLatin1String("/xvfb")));
        QDir().mkpath(m_xvfb->folder());
        QVERIFY2(m_xvfb->start(), qPrintable(m_xvfb->errorString()));
    }

    void secondStartShowsAlreadyRunning()
    {
        const QString installer = makeInstaller(QLatin1String("twice"));
        QVERIFY(!installer.isEmpty());
        QProcess first;
        startOnDisplay(&first, installer);
        QVERIFY(!waitForWindow({ QLatin1String("--pid"), QString::number(first.processId()) }).isEmpty());

        QProcess second;
        startOnDisplay(&second, installer);
        const QByteArray box = waitForWindow({ QLatin1String("--name"), QLatin1String("^Waiting for installer$") });
        QVERIFY(!box.isEmpty());
        pressKey(box, QLatin1String("Escape"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);

        cancelWizard(&first);
    }

    void staleLockDoesNotBlock()
    {
        const QString installer = makeInstaller(QLatin1String("stale"));
        QVERIFY(!installer.isEmpty());
        QProcess killed;
        startOnDisplay(&killed, installer);
        QVERIFY(!waitForWindow({ QLatin1String("--pid"), QString::number(killed.processId()) }).isEmpty());
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(30000));
        QVERIFY(QFile::exists(QFileInfo(installer).absolutePath() + QLatin1String("/lockmyApp1234865.lock")));

        QProcess next;
        startOnDisplay(&next, installer);
        const QByteArray window = waitForWindow({ QLatin1String("--pid"), QString::number(next.processId()) });
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool({ QLatin1String("getwindowname"), QString::fromLatin1(window) }) != "Waiting for installer");
        cancelWizard(&next);
    }

    void cleanupTestCase()
    {
        m_xvfb.reset();
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Kerrow)

#include "tst_kerrow.moc"

/*
 * Runs the script run-built-example under bash, hands it the folder that holds
 * PAKWRIGHT_KERROW_PATH, and judges the whole round of installing, listing and uninstalling by its
 * exit code and its merged output.
 */
#include "testsupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

// The README's run command, its last part against this build, without a display.
class tst_RunExample : public QObject
{
    Q_OBJECT

private slots:
    void installsListsAndUninstallsWithoutDisplay()
    {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A developer's desktop session may set both variables; left in place, they would let the
        // script run with a display.
        environment.remove(QLatin1String("DISPLAY"));
        environment.remove(QLatin1String("QT_QPA_PLATFORM"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QLatin1String("bash"),
                  { QLatin1String(PAKWRIGHT_SOURCE_DIR "/scripts/run-built-example"),
                    QFileInfo(QLatin1String(PAKWRIGHT_KERROW_PATH)).absolutePath() });
        // Waits up to 240000 ms, four minutes, where QProcess would by default give up after 30
        // seconds.
        QVERIFY(run.waitForFinished(240000));
        const QByteArray output = run.readAll();
        // The exit code means something only after a normal exit, so the status is tested first.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());

        QVERIFY2(output.contains("Installed into "), output.constData());
        for (const char *line : { "-rwxr-xr-x bin/example\n", "-rw-r--r-- share/example/VERSION\n",
                                  "lrwxrwxrwx bin/tool\n", "-rwxr-xr-x ExampleMaintenanceTool\n",
                                  "  org.pakwright.example.core\n",
                                  "  org.pakwright.example.runtime\n",
                                  "  org.pakwright.example.tools\n" }) {
            // A failure prints the missing line instead of the output.
            QVERIFY2(output.contains(line), line);
        }
        QVERIFY(!output.contains("org.pakwright.example.docs"));
        QVERIFY(output.contains("Uninstalled again: "));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_RunExample)

#include "tst_runexample.moc"

// Start-up benchmark: an offline installer carrying a 50 MB archive (incompressible, fixed
// seed) and the same installer without it, each run offscreen with a control script that
// presses Cancel on the introduction page, "cancelInstallation" answered Yes. Times start to
// exit, alternating, median of five after a warm-up of each. --smoke carries 1 MB, one run.

#include "productfolder.h"
#include "testsupport.h"

#include "../common/timedchild.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Bench;

namespace {

int g_payloadBytes = 50 * 1000 * 1000;
int g_runs = 5;

// The general rejection comes first, so that no other message box waits for a user in an offscreen
// run. The answer for cancelInstallation then makes the exception that lets the cancelling go
// through.
const char CancelScript[] =
        "function Controller()\n"
        "{\n"
        "    installer.autoRejectMessageBoxes();\n"
        "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function()\n"
        "{\n"
        "    gui.clickButton(buttons.CancelButton);\n"
        "}\n";

// Builds the product in memory instead of reading a product folder. payload is a folder whose
// entries are packed into data.7z; an empty text leaves the package out.
QString writeInstaller(const QString &path, const QString &payload)
{
    Assembler::Product product;
    product.configFiles.insert(QLatin1String("config.xml"), Assembler::configXml(
            "<Name>Pakwright Bench</Name><Version>1.0.0</Version>"));
    product.updatesRoot = "<ApplicationName>{AnyApplication}</ApplicationName>"
                          "<ApplicationVersion>1.0.0</ApplicationVersion>";
    // Without a package the image gets no Updates.xml either, since writeData adds it only when
    // packages are carried. The two installers therefore differ by the package's description as
    // well as by its archive.
    if (!payload.isEmpty()) {
        Assembler::Package package;
        package.name = QLatin1String("org.pakwright.bench.payload");
        package.version = QLatin1String("1.0.0");
        package.more = "<DisplayName>Payload</DisplayName><Default>true</Default>"
                   "<ReleaseDate>2026-12-01</ReleaseDate>";
        package.archives.insert(QLatin1String("data.7z"), payload);
        product.packages.append(package);
    }
    // Passing true for offline puts the package inside the installer; otherwise the payload would
    // not be in the file at all.
    return Assembler::writeInstaller(QLatin1String(PAKWRIGHT_KERROW_PATH), path,
                                     Assembler::installerImage(product, true));
}

// Runs one installer until it exits. An exit code of 0 counts as a failure, because the run then
// took another path than the cancelling that is to be timed.
ChildRun cancel(const QString &installer, const QString &script)
{
    const ChildRun run = runTimed({ installer, QLatin1String("--script"), script },
                                  { QLatin1String("QT_QPA_PLATFORM=offscreen") });
    // A cancelled installation does not exit with 0.
    if (run.seconds < 0 || run.exitCode == 0) {
        fprintf(stderr, "%s: exit code %d\n", qPrintable(installer), run.exitCode);
        return ChildRun();
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--smoke"))) {
        g_payloadBytes = 1000 * 1000;
        g_runs = 1;
    }

    QTemporaryDir root;
    const QString script = root.filePath(QLatin1String("cancel.qs"));
    const QString payload = root.filePath(QLatin1String("payload"));
    QByteArray data(g_payloadBytes, Qt::Uninitialized);
    // The fixed seed gives the same payload on each invocation, which keeps results comparable.
    QRandomGenerator random(41);
    // fillRange works in 32-bit words. Both payload sizes are divisible by four, 50,000,000 bytes
    // making 12,500,000 words, so the whole buffer is filled; another size would leave up to three
    // bytes at the end unset.
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const QString with = root.filePath(QLatin1String("WithPayload"));
    const QString without = root.filePath(QLatin1String("WithoutPayload"));
    // Each step below runs only while this is empty, so the first failure is the one reported.
    QString failure;
    if (!TestSupport::writeFile(script, CancelScript)
            || !TestSupport::writeFile(payload + QLatin1String("/payload.bin"), data)) {
        failure = QLatin1String("Cannot write the inputs");
    }
    if (failure.isEmpty())
        failure = writeInstaller(with, payload);
    if (failure.isEmpty())
        failure = writeInstaller(without, QString());
    if (!failure.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    // Decimal megabytes, as the payload size is counted: 52,300,000 bytes print as 52.3 MB.
    printf("startup.installers: %.1f MB and %.1f MB\n", QFileInfo(with).size() / 1e6,
           QFileInfo(without).size() / 1e6);

    QVector<double> withTimes, withoutTimes;
    // Run -1 is the warm-up. With g_runs at 5 the loop makes six pairs of runs, of which five are
    // recorded.
    for (int run = -1; run < g_runs; ++run) {
        const ChildRun w = cancel(with, script);
        const ChildRun o = cancel(without, script);
        // Checked before the warm-up is skipped, so an installer that fails there stops the
        // benchmark at once.
        if (w.seconds < 0 || o.seconds < 0)
            return 1;
        if (run < 0)
            continue;
        withTimes.append(w.seconds);
        withoutTimes.append(o.seconds);
    }
    const double w = median(withTimes), o = median(withoutTimes);
    printf("startup.payload_50MB: %.3f s (goal <= 0.300)\n", w);
    printf("startup.no_payload: %.3f s\n", o);
    printf("startup.payload_50MB/no_payload: %.2f ratio\n", w / o);
    fflush(stdout);
    return 0;
}

// Install benchmark: 20,000 small files (fixed seed), stored by `7z a -mx=0` so that the figure
// is the cost per file, as the one component of an offline installer written by the assembler,
// run unattended offscreen with the example's control script. Times start to exit against
// `tar -xf` of an uncompressed tar of the same tree, and the maintenance tool's uninstall
// against `rm -rf` of that tree, alternating, median of five after a warm-up of each. --smoke
// uses 200 files and one run.

#include "archivefixtures.h"
#include "e2efixtures.h"
#include "productfolder.h"
#include "testsupport.h"

#include "../common/timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Bench;

namespace {

// Times installing and uninstalling one component of many files against tar and rm on the same
// tree. main writes the tree, tars it, packs it and builds the installer once. Each round then
// runs install, untar, uninstall and remove, an order that gives the uninstall an installed target
// and rm an unpacked folder. In these helpers a negative time marks a failed step, and main ends
// at the first one. g_files and g_runs must be settled before the tree is written, as installed()
// derives the last file's path from g_files.
int g_files = 20000;
int g_runs = 5;

const char PackageName[] = "org.pakwright.bench.files";

// Files of 100 to 4,000 bytes of text, 200 to a folder.
bool writeTree(const QString &folder)
{
    // The fixed seed gives the same sizes and contents each time, so figures of separate runs can
    // be compared.
    QRandomGenerator random(41);
    for (int i = 0; i < g_files; ++i) {
        // The file number runs on across the folders: file 399 is d001/f00399.txt.
        const QString path = QString::fromLatin1("%1/d%2/f%3.txt").arg(folder)
                .arg(i / 200, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        // Left uninitialized because the loop below sets each byte. The upper bound is excluded,
        // so the largest file has 3999 bytes.
        QByteArray data(int(random.bounded(100, 4000)), Qt::Uninitialized);
        for (char &c : data)
            c = char('a' + random.bounded(26));
        if (!TestSupport::writeFile(path, data))
            return false;
    }
    return true;
}

QStringList installerVariables()
{
    return { QLatin1String("QT_QPA_PLATFORM=offscreen") };
}

// Removes what an earlier round left before the clock starts, so that the installer meets no
// existing target.
ChildRun install(const QString &installer, const QString &target)
{
    QDir(target).removeRecursively();
    return expectExit(runTimed({ installer, QLatin1String("--script"),
                                 E2eFixtures::controlScript(), QLatin1String("TargetDir=") + target },
                               installerVariables()), 0, "installer");
}

// Runs the maintenance tool that the installer put into the target, so it needs a successful
// install() before it.
ChildRun uninstall(const QString &target)
{
    // The file name has to match MaintenanceToolName in the config.xml that main writes.
    const ChildRun run = expectExit(runTimed({ target + QLatin1String("/BenchMaintenanceTool"),
                                               QLatin1String("--script"),
                                               E2eFixtures::controlScript() },
                                             installerVariables()), 0, "maintenance tool");
    // Exit code 0 alone does not show that files went away, so the first folder is looked for as
    // well. It exists with --smoke too, where the 200 files fill just d000.
    if (run.seconds >= 0 && QFileInfo::exists(target + QLatin1String("/d000"))) {
        fprintf(stderr, "The uninstall left the files behind\n");
        return ChildRun();
    }
    return run;
}

// tar -C needs an existing folder, so an empty one is made before the clock starts.
ChildRun untar(const QString &tar, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return expectExit(runTimed({ QLatin1String("tar"), QLatin1String("-xf"), tar,
                                 QLatin1String("-C"), folder }), 0, "tar");
}

// rm -f also succeeds on a missing folder, so the time means something only after untar() has
// filled it.
ChildRun remove(const QString &folder)
{
    return expectExit(runTimed({ QLatin1String("rm"), QLatin1String("-rf"), folder }), 0, "rm");
}

// Looks for the last file written: d099/f19999.txt for 20,000 files, d000/f00199.txt for 200.
bool installed(const QString &target)
{
    return QFileInfo::exists(target + QString::fromLatin1("/d%1/f%2.txt")
            .arg((g_files - 1) / 200, 3, 10, QLatin1Char('0'))
            .arg(g_files - 1, 5, 10, QLatin1Char('0')));
}

} // namespace

int main(int argc, char *argv[])
{
    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--smoke"))) {
        g_files = 200;
        g_runs = 1;
    }

    QTemporaryDir root;
    const QString tree = root.filePath(QLatin1String("tree"));
    const QString tar = root.filePath(QLatin1String("tree.tar"));
    // Packing "." from inside the tree puts d000 and its siblings at the top of the tar, the
    // layout that installed() expects of the target too.
    if (!writeTree(tree) || runTimed({ QLatin1String("tar"), QLatin1String("-cf"), tar,
                                       QLatin1String("-C"), tree, QLatin1String(".") }).exitCode != 0) {
        fprintf(stderr, "Cannot write the tree\n");
        return 1;
    }
    const QString archive = root.filePath(QLatin1String("data.7z"));
    // The folders are named relative to the tree, so the archive has no level above them either.
    // An empty text means success.
    const QString packed = ArchiveFixtures::create7z(archive,
            QDir(tree).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), tree,
            { QLatin1String("-mx=0") });
    if (!packed.isEmpty()) {
        fprintf(stderr, "Cannot pack the tree: %s\n", qPrintable(packed));
        return 1;
    }

    Assembler::Product product;
    product.configFiles.insert(QLatin1String("config.xml"), Assembler::configXml(
            "<Name>Pakwright Bench</Name><Version>1.0.0</Version>"
            "<MaintenanceToolName>BenchMaintenanceTool</MaintenanceToolName>"));
    product.updatesRoot = "<ApplicationName>{AnyApplication}</ApplicationName>"
                          "<ApplicationVersion>1.0.0</ApplicationVersion>";
    Assembler::Package package;
    package.name = QLatin1String(PackageName);
    package.version = QLatin1String("1.0.0");
    package.more = "<DisplayName>Files</DisplayName><Default>true</Default>"
                   "<ReleaseDate>2026-12-01</ReleaseDate>";
    package.archives.insert(QLatin1String("data.7z"), archive);
    product.packages.append(package);
    // Made from kerrow without its debugging sections, as an installer ships: the maintenance
    // tool's copy of the program is no per-file cost.
    const QString kerrow = root.filePath(QLatin1String("kerrow"));
    // runTimed serves here only to run the command; a child that could not start has exit code -1
    // and is caught by the same test.
    if (runTimed({ QLatin1String("objcopy"), QLatin1String("--strip-debug"),
                   QLatin1String(PAKWRIGHT_KERROW_PATH), kerrow }).exitCode != 0) {
        fprintf(stderr, "Cannot copy kerrow without its debugging sections\n");
        return 1;
    }
    const QString installer = root.filePath(QLatin1String("BenchInstaller"));
    const QString failure = Assembler::writeInstaller(kerrow, installer,
                                                      Assembler::installerImage(product, true));
    if (!failure.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    printf("install.files: %d (installer %.1f MB)\n", g_files,
           QFileInfo(installer).size() / 1e6);

    const QString target = root.filePath(QLatin1String("target"));
    const QString untarred = root.filePath(QLatin1String("untarred"));
    QVector<double> installs, untars, uninstalls, removals;
    // Round -1 is the warm-up: it must succeed like the others, but its times are dropped.
    for (int run = -1; run < g_runs; ++run) {
        const ChildRun i = install(installer, target);
        if (i.seconds < 0 || !installed(target)) {
            fprintf(stderr, "The installer failed\n");
            return 1;
        }
        const ChildRun t = untar(tar, untarred);
        const ChildRun u = uninstall(target);
        const ChildRun r = remove(untarred);
        // The helpers have already printed the reason, so nothing is added here.
        if (t.seconds < 0 || u.seconds < 0 || r.seconds < 0)
            return 1;
        if (run < 0)
            continue;
        installs.append(i.seconds);
        untars.append(t.seconds);
        uninstalls.append(u.seconds);
        removals.append(r.seconds);
    }
    // Each median is taken on its own, so the two sides of a ratio may come from different rounds.
    // An installer at 3 s and tar at 2 s print 1.50; a missed goal still ends with exit code 0.
    const double i = median(installs), t = median(untars);
    const double u = median(uninstalls), r = median(removals);
    printf("install.installer: %.3f s\n", i);
    printf("install.tar_xf: %.3f s\n", t);
    printf("install.installer/tar_xf: %.2f ratio (goal <= 1.5)\n", i / t);
    printf("install.uninstall: %.3f s\n", u);
    printf("install.rm_rf: %.3f s\n", r);
    printf("install.uninstall/rm_rf: %.2f ratio (goal <= 2)\n", u / r);
    fflush(stdout);
    return 0;
}

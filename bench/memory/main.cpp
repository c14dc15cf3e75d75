// Memory benchmark: a 1 GB payload of incompressible bytes (fixed seed; eight folders, each one
// large file and 32 small ones) packed by `7z a -mx=1` as one archive and as eight (one per
// folder, all of one component), each published with checksums on nginx at 127.0.0.1. An online
// installer written by the assembler installs the component unattended offscreen with the
// example's control script; its peak RSS (ru_maxrss) is measured against the larger peak RSS of
// `curl -o` and `7z x` fetching and unpacking the same archives, alternating, median of five
// after a warm-up of each. --smoke uses 8 MB and one run.

#include "archivefixtures.h"
#include "e2efixtures.h"
#include "netfixtures.h"
#include "productfolder.h"
#include "testsupport.h"

#include "../common/timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace Bench;

namespace {

// Compares the peak memory of an online install with that of curl and 7z handling the same
// archives. main writes the payload and packs it in two ways; assemble() publishes each Case and
// builds an installer that points at it. Each round calls install() and fetchAndUnpack() on the
// same Case, and both pass their result through checked(), which compares the files with the
// Payload and clears the folder. A negative time marks a failure and ends the program. The setup
// order matters: the archives are packed before the tree goes, and nginx runs before assemble()
// asks it for URLs.
const int Parts = 8;
const int SmallFiles = 32;
// Printed beside the result and not enforced.
const double GoalMB = 150;
const char PackageName[] = "org.pakwright.bench.payload";

// The bytes of one part: 8 * 125,000,000 make the 1 GB. It must stay well above 64 * 1024, or
// writePayload has no valid range for the small sizes.
qint64 g_partBytes = 125000000;
int g_runs = 5;

// Relative path -> size of every payload file.
using Payload = QMap<QString, qint64>;

QString partName(int part)
{
    return QLatin1String("part") + QString::number(part);
}

// Makes the missing folders, then writes the file piece by piece, so that memory use does not grow
// with the file size.
bool writeRandomFile(const QString &path, qint64 size, QRandomGenerator *random)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // 256 * 1024 words of 4 bytes make a buffer of 1 MiB.
    std::vector<quint32> words(256 * 1024);
    while (size > 0) {
        // The whole buffer is refilled even for a short remainder, so a 1 KiB file advances the
        // generator as far as a 1 MiB one.
        random->fillRange(words.data(), qsizetype(words.size()));
        const qint64 chunk = qMin<qint64>(size, qint64(words.size() * sizeof(quint32)));
        if (file.write(reinterpret_cast<const char *>(words.data()), chunk) != chunk)
            return false;
        size -= chunk;
    }
    return true;
}

// Each part folder holds small/fNN.bin of 1 KiB to 64 KiB and big.bin with the rest.
bool writePayload(const QString &folder, Payload *payload)
{
    QRandomGenerator random(41);
    for (int part = 0; part < Parts; ++part) {
        // Small files are taken off this and big.bin gets the remainder, so each part has exactly
        // g_partBytes.
        qint64 left = g_partBytes;
        for (int i = 0; i < SmallFiles; ++i) {
            const QString path = partName(part) + QString::fromLatin1("/small/f%1.bin")
                    .arg(i, 2, 10, QLatin1Char('0'));
            // The cap of 1/64 of the part keeps 32 small files below half of it, so big.bin cannot
            // run out. With --smoke it is 1,000,000 / 64 = 15,625 bytes; in the full run the 64
            // KiB limit applies.
            const qint64 size = random.bounded(1024, int(qMin<qint64>(65536, g_partBytes / 64)));
            payload->insert(path, size);
            left -= size;
        }
        payload->insert(partName(part) + QLatin1String("/big.bin"), left);
    }
    // Contents come from the same generator after all sizes are drawn. The map iterates in key
    // order, so the files get the same bytes each time.
    for (auto it = payload->cbegin(); it != payload->cend(); ++it) {
        if (!writeRandomFile(folder + QLatin1Char('/') + it.key(), it.value(), &random))
            return false;
    }
    return true;
}

// Packs the parts of tree into archive with `7z a -mx=1`; an empty text on success.
QString pack(const QString &archive, const QString &tree, const QStringList &parts)
{
    return ArchiveFixtures::create7z(archive, parts, tree,
                                     { QLatin1String("-mx=1"), QLatin1String("-bso0") });
}

// The run when folder holds the payload's files in their sizes, else a failed run with the
// first difference printed; removes the folder it is below either way.
ChildRun checked(const ChildRun &run, const Payload &payload, const QString &folder,
                 const QString &removed)
{
    QString difference;
    // A run that has already failed skips the comparison and is returned as it is, after the
    // folder is removed.
    for (auto it = payload.cbegin(); run.seconds >= 0 && it != payload.cend(); ++it) {
        const QFileInfo info(folder + QLatin1Char('/') + it.key());
        // Only presence and size are compared, not the contents.
        if (!info.isFile() || info.size() != it.value()) {
            difference = it.key() + QLatin1String(" is missing or of another size in ") + folder;
            break;
        }
    }
    QDir(removed).removeRecursively();
    if (difference.isEmpty())
        return run;
    fprintf(stderr, "%s\n", qPrintable(difference));
    return ChildRun();
}

// One way of packing the payload. main sets the name and the archives; assemble() adds the
// installer and the URLs.
struct Case
{
    // Also the folder below www, part of the installer's file name and the prefix of the printed
    // figures.
    QString name;
    // Archive name in the repository -> the 7z tool's archive.
    QMap<QString, QString> archives;
    QString installer;
    QStringList urls;
};

// Publishes the archives as a repository under www and writes an installer for it. Returns an
// empty text on success, else the reason.
QString assemble(Case *bench, const QString &root, const NetFixtures::NginxServer &nginx)
{
    const QString path = QLatin1String("/") + bench->name;
    Assembler::Package package;
    package.name = QLatin1String(PackageName);
    package.version = QLatin1String("1.0.0");
    package.more = "<DisplayName>Payload</DisplayName><Default>true</Default>"
                   "<ReleaseDate>2026-12-01</ReleaseDate>";
    package.archives = bench->archives;
    QString failure = Assembler::writeRepository(root + QLatin1String("/www") + path, { package },
            "<ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>true</Checksum>");
    if (!failure.isEmpty())
        return failure;
    for (const QString &archive : bench->archives.keys()) {
        // The version stands directly before the archive name, as in
        // /one_archive/org.pakwright.bench.payload/1.0.0data.7z.
        bench->urls.append(nginx.url(path + QLatin1Char('/') + QLatin1String(PackageName)
                                     + QLatin1String("/1.0.0") + archive));
    }

    Assembler::Product product;
    // The installer's only configured repository is this case's own, so the two cases do not see
    // each other's archives.
    product.configFiles.insert(QLatin1String("config.xml"), Assembler::configXml(
            "<Name>Pakwright Bench</Name><Version>1.0.0</Version>"
            "<MaintenanceToolName>BenchMaintenanceTool</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>" + nginx.url(path).toUtf8()
            + "</Url></Repository></RemoteRepositories>"));
    bench->installer = root + QLatin1String("/Installer-") + bench->name;
    return Assembler::writeInstaller(QLatin1String(PAKWRIGHT_KERROW_PATH), bench->installer,
                                     Assembler::installerImage(product, false));
}

ChildRun install(const Case &bench, const QString &target, const Payload &payload)
{
    QDir(target).removeRecursively();
    const ChildRun run = expectExit(runTimed(
            { bench.installer, QLatin1String("--script"), E2eFixtures::controlScript(),
              QLatin1String("TargetDir=") + target,
              QLatin1String("SelectComponents=") + QLatin1String(PackageName) },
            { QLatin1String("QT_QPA_PLATFORM=offscreen") }), 0, "installer");
    // The target is both checked and removed, so the payload is off the disk before the other side
    // unpacks its own.
    return checked(run, payload, target, target);
}

// curl fetching and 7z unpacking each archive in turn: the time of all, the largest peak RSS.
ChildRun fetchAndUnpack(const Case &bench, const QString &folder, const Payload &payload)
{
    QDir(folder).removeRecursively();
    const QString unpacked = folder + QLatin1String("/unpacked");
    // This also makes the folder above, into which curl writes the archive.
    QDir().mkpath(unpacked);
    ChildRun all;
    // A default ChildRun means failure with -1 seconds, so the sum has to start from an explicit
    // success.
    all.seconds = 0;
    all.exitCode = 0;
    for (int i = 0; i < bench.urls.size(); ++i) {
        const QString archive = folder + QString::fromLatin1("/%1.7z").arg(i);
        // -f turns an HTTP error into a nonzero exit code; without it an error page would be saved
        // as the archive.
        const ChildRun curl = expectExit(runTimed({ QLatin1String("curl"), QLatin1String("-sf"),
                                                    QLatin1String("-o"), archive, bench.urls.at(i) }),
                                         0, "curl");
        // The archives share one output folder. Each of the eight holds a different part, so they
        // do not overwrite each other.
        const ChildRun sevenZip = expectExit(runTimed(
                { QLatin1String("7z"), QLatin1String("x"), QLatin1String("-y"), QLatin1String("-bd"),
                  QLatin1String("-bso0"), QLatin1String("-o") + unpacked, archive }), 0, "7z x");
        QFile::remove(archive);
        if (curl.seconds < 0 || sevenZip.seconds < 0)
            return ChildRun();
        all.seconds += curl.seconds + sevenZip.seconds;
        // The commands run one after the other, so their peaks are not added: 10 MB for curl and
        // 60 MB for 7z give 60.
        all.peakRssKb = std::max({ all.peakRssKb, curl.peakRssKb, sevenZip.peakRssKb });
    }
    return checked(all, payload, unpacked, folder);
}

} // namespace

int main(int argc, char *argv[])
{
    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--smoke"))) {
        g_partBytes = 1000000;
        g_runs = 1;
    }
    QElapsedTimer total;
    total.start();

    QTemporaryDir root;
    const QString tree = root.filePath(QLatin1String("tree"));
    Payload payload;
    if (!writePayload(tree, &payload)) {
        fprintf(stderr, "Cannot write the payload\n");
        return 1;
    }

    Case one;
    // The printout of the payload spells this name out in a path, so the two must agree.
    one.name = QLatin1String("one_archive");
    Case eight;
    eight.name = QLatin1String("eight_archives");
    QStringList parts;
    for (int part = 0; part < Parts; ++part)
        parts.append(partName(part));
    const QString oneArchive = root.filePath(QLatin1String("one.7z"));
    QString packFailure = pack(oneArchive, tree, parts);
    one.archives.insert(QLatin1String("data.7z"), oneArchive);
    qint64 eightBytes = 0;
    // Stops at the first failure and keeps its text, which is reported once the tree is removed.
    for (int part = 0; packFailure.isEmpty() && part < Parts; ++part) {
        const QString archive = root.filePath(QString::fromLatin1("eight/data%1.7z").arg(part));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        packFailure = pack(archive, tree, { partName(part) });
        eight.archives.insert(QString::fromLatin1("data%1.7z").arg(part), archive);
        // Summed now because the packed files are gone when the sizes are printed.
        eightBytes += QFileInfo(archive).size();
    }
    // From here on the payload is known only by its archives and the sizes in the map, which is
    // all that checked() needs.
    QDir(tree).removeRecursively();
    if (!packFailure.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(packFailure));
        return 1;
    }

    // Declared after root, so it is destroyed before the temporary folder it serves from is
    // deleted.
    NetFixtures::NginxServer nginx(root.path());
    if (!NetFixtures::startStaticSite(&nginx)) {
        fprintf(stderr, "nginx did not start: %s\n", qPrintable(nginx.errorString()));
        return 1;
    }
    for (Case *bench : { &one, &eight }) {
        const QString failure = assemble(bench, root.path(), nginx);
        if (!failure.isEmpty()) {
            fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
        // The runs download the published files under www, so the packed ones are no longer
        // needed.
        for (const QString &archive : qAsConst(bench->archives))
            QFile::remove(archive);
    }
    qint64 bytes = 0;
    for (qint64 size : qAsConst(payload))
        bytes += size;
    printf("memory.payload: %.1f MB in %d files (7z a -mx=1: one archive %.1f MB, eight %.1f MB;"
           " prepared in %.0f s)\n", bytes / 1e6, payload.size(),
           QFileInfo(nginx.folder() + QLatin1String("/www/one_archive/") + QLatin1String(PackageName)
                     + QLatin1String("/1.0.0data.7z")).size() / 1e6,
           eightBytes / 1e6, total.elapsed() / 1000.0);
    fflush(stdout);

    const QString target = root.filePath(QLatin1String("target"));
    const QString anchor = root.filePath(QLatin1String("anchor"));
    for (const Case *bench : { &one, &eight }) {
        QVector<double> installer, tools, seconds;
        for (int run = -1; run < g_runs; ++run) {
            // The two sides take turns within a round, so that a slow change in the machine's
            // state affects both.
            const ChildRun i = install(*bench, target, payload);
            const ChildRun t = fetchAndUnpack(*bench, anchor, payload);
            if (i.seconds < 0 || t.seconds < 0)
                return 1;
            if (run < 0)
                continue;
            // ru_maxrss is in KiB on Linux, so this gives units of 1024 KiB.
            installer.append(i.peakRssKb / 1024.0);
            tools.append(t.peakRssKb / 1024.0);
            seconds.append(i.seconds);
        }
        const QString prefix = QLatin1String("memory.") + bench->name + QLatin1Char('.');
        const double i = median(installer), t = median(tools);
        printf("%sinstaller: %.1f MB (installed in %.1f s)\n", qPrintable(prefix), i,
               median(seconds));
        printf("%scurl_7z_x: %.1f MB\n", qPrintable(prefix), t);
        // With the installer at 120 MB and the tools at 80 MB this prints a ratio of 1.50 and 0.80
        // of the goal.
        printf("%sinstaller/curl_7z_x: %.2f ratio (goal: installer <= %.0f MB, %.2f of it)\n",
               qPrintable(prefix), i / t, GoalMB, i / GoalMB);
        fflush(stdout);
    }
    printf("memory.run_time: %.0f s\n", total.elapsed() / 1000.0);
    fflush(stdout);
    return 0;
}

// Metadata benchmark: a repository of 500 packages (Updates.xml and one small meta archive
// each, made by the 7z tool) on nginx at 127.0.0.1. Times an installer engine's metadata job
// from start() to finished against `xargs -P8 curl -s -o` fetching the same 501 files into an
// empty folder, alternating, median of five after a warm-up of each. --smoke uses 20 packages
// and one run.

#include "binarycontent.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"

#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include "../common/timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace Pakwright;

namespace {

// Both globals are set before anything reads them. timeCurl also uses g_packages to know how many
// files must arrive.
int g_packages = 500;
int g_runs = 5;

// Seconds from start() to finished; negative when the job failed.
double timeJob(PackageManagerCore *core)
{
    MetadataJob job;
    // The job lives on the stack, so it must not delete itself once finished.
    job.setAutoDelete(false);
    job.setPackageManagerCore(core);
    ::sync();
    // The sync() before this point keeps the write-back of earlier files out of the measured time.
    QElapsedTimer timer;
    timer.start();
    job.start();
    job.waitForFinished();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // main configures a single repository, so one metadata entry is expected. A job that ends
    // without an error but delivers nothing must not count as a fast run.
    if (job.error() != 0 || job.metadata().size() != 1) {
        fprintf(stderr, "The job failed: %d %s\n", job.error(), qPrintable(job.errorString()));
        return -1;
    }
    return seconds;
}

// Seconds curl needs for the listed files ("<output> <url>" lines); negative on failure.
double timeCurl(const QByteArray &list, const QString &folder)
{
    // Clearing the folder before the timer starts keeps the deletion out of the result, and files
    // of the previous run cannot satisfy the count below.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QProcess xargs;
    xargs.setWorkingDirectory(folder);
    xargs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    // With -n2, xargs takes one output name and one URL per curl process, up to eight processes at
    // a time. Every file thus costs a process and a connection of its own.
    xargs.start(QLatin1String("xargs"), { QLatin1String("-P8"), QLatin1String("-n2"),
                                          QLatin1String("curl"), QLatin1String("-s"),
                                          QLatin1String("-o") });
    xargs.write(list);
    // xargs reads until the end of its input. Without this it would wait for more lines until the
    // timeout of 300 seconds.
    xargs.closeWriteChannel();
    if (!xargs.waitForFinished(300000) || xargs.exitCode() != 0) {
        fprintf(stderr, "curl failed: %s\n", qPrintable(xargs.errorString()));
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // One archive per package plus Updates.xml: 501 files by default, 21 with --smoke.
    if (QDir(folder).entryList(QDir::Files).size() != g_packages + 1) {
        fprintf(stderr, "curl did not fetch every file\n");
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--smoke"))) {
        g_packages = 20;
        g_runs = 1;
    }

    // Declared before nginx and so destroyed after it: the folder stays in place as long as the
    // server object exists.
    QTemporaryDir root;
    NetFixtures::NginxServer nginx(root.path());
    if (!NetFixtures::startStaticSite(&nginx)) {
        fprintf(stderr, "nginx did not start: %s\n", qPrintable(nginx.errorString()));
        return 1;
    }

    QList<RepositoryFixtures::Package> packages;
    // The number is padded to three digits, giving package000 to package499.
    for (int i = 0; i < g_packages; ++i)
        packages.append({ QString::fromLatin1("package%1").arg(i, 3, 10, QLatin1Char('0')),
                          QLatin1String("1.0"), {} });
    QElapsedTimer packing;
    packing.start();
    const QString failure = RepositoryFixtures::writeRepository(root.path()
            + QLatin1String("/www/repo"), packages);
    if (!failure.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    printf("metadata.packages: %d (written in %.1f s)\n", g_packages, packing.elapsed() / 1000.0);

    const QString repository = nginx.url(QLatin1String("/repo"));
    // Each remote archive has the same file name, 1.0meta.7z, so the local name comes from the
    // package: "package007.7z <repository>/package007/1.0meta.7z". Otherwise the downloads would
    // overwrite each other.
    QByteArray list = "Updates.xml " + repository.toUtf8() + "/Updates.xml\n";
    for (const RepositoryFixtures::Package &package : qAsConst(packages)) {
        list += package.name.toUtf8() + ".7z " + repository.toUtf8() + '/'
                + package.name.toUtf8() + "/1.0meta.7z\n";
    }

    QTemporaryDir target;
    const auto config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(
            target.path()));
    const auto core = EngineFixtures::makeCore(InstallerMarker);
    core->settings().setDefaultRepositories({ Repository(QUrl(repository), true) });

    const QString curlFolder = root.path() + QLatin1String("/curl");
    // The warm-up results are dropped, but a failure here already ends the benchmark.
    if (timeJob(core.get()) < 0 || timeCurl(list, curlFolder) < 0)
        return 1;
    QVector<double> job;
    QVector<double> curl;
    // Taking turns spreads any drift in the machine's speed over both series.
    for (int run = 0; run < g_runs; ++run) {
        job.append(timeJob(core.get()));
        curl.append(timeCurl(list, curlFolder));
        if (job.last() < 0 || curl.last() < 0)
            return 1;
    }
    const double j = Bench::median(job);
    const double c = Bench::median(curl);
    printf("metadata.job: %.3f s\n", j);
    printf("metadata.xargs_P8_curl: %.3f s\n", c);
    // The goal is only printed. For example, 0.60 s against 0.50 s gives 1.20, and a ratio above
    // 1.3 still exits with 0.
    printf("metadata.job/xargs_P8_curl: %.2f ratio (goal <= 1.3)\n", j / c);
    fflush(stdout);
    return 0;
}

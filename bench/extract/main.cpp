// Extraction benchmark: packs a 200 MB tree with the 7z tool (default settings and -mmt=4)
// and times the facade's extractArchive against `7z x` and `bsdtar -xf` on the same archive
// into the same disk, median of five runs, with the facade's peak resident memory.

#include "lib7z_facade.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const int kSmallFiles = 20000;
const int kFilesPerFolder = 100;
const int kLargeFiles = 4;
const qint64 kLargeFileSize = 25 * 1024 * 1024;
const int kRuns = 5;

// Lines drawn from a fixed pool read like text or source code; the large files mix them with
// random bytes, as binaries do. Both keep the 7z tool's packing time to about a minute.
class DataSource
{
public:
    DataSource()
        : m_random(20150601)
    {
        QVector<QByteArray> words;
        for (int i = 0; i < 4000; ++i) {
            QByteArray word;
            const int length = 2 + int(m_random.bounded(10));
            for (int j = 0; j < length; ++j)
                word += char('a' + m_random.bounded(26));
            words.append(word);
        }
        for (int i = 0; i < 3000; ++i) {
            QByteArray line;
            const int count = 3 + int(m_random.bounded(10));
            for (int j = 0; j < count; ++j)
                line += words.at(int(m_random.bounded(words.size()))) + ' ';
            line[line.size() - 1] = '\n';
            m_lines.append(line);
        }
    }

    QByteArray text(qint64 size)
    {
        QByteArray result;
        result.reserve(int(size) + 128);
        while (result.size() < size)
            result += m_lines.at(int(m_random.bounded(m_lines.size())));
        result.truncate(int(size));
        return result;
    }

    QByteArray binary(qint64 size)
    {
        QByteArray result = text(size);
        // Every other 64 KiB block is noise.
        for (qint64 block = 0; block < size; block += 128 * 1024) {
            const qint64 end = qMin(size, block + 64 * 1024);
            for (qint64 i = block; i + 4 <= end; i += 4) {
                const quint32 value = m_random.generate();
                memcpy(result.data() + i, &value, 4);
            }
        }
        return result;
    }

private:
    QRandomGenerator m_random;
    QVector<QByteArray> m_lines;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

qint64 buildTree(const QString &root)
{
    DataSource source;
    QRandomGenerator sizes(42);
    qint64 total = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = QStringLiteral("%1/tree/part%2/sub%3").arg(root).arg(i / 2000).arg(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            QDir().mkpath(folder);
        const QByteArray data = source.text(512 + qint64(sizes.bounded(9 * 1024)));
        if (!writeFile(QStringLiteral("%1/file%2.txt").arg(folder).arg(i), data))
            return -1;
        total += data.size();
    }
    QDir().mkpath(root + QStringLiteral("/tree/large"));
    for (int i = 0; i < kLargeFiles; ++i) {
        const QByteArray data = source.binary(kLargeFileSize);
        if (!writeFile(QStringLiteral("%1/tree/large/blob%2.dat").arg(root).arg(i), data))
            return -1;
        total += data.size();
    }
    return total;
}

struct Tree
{
    int files = 0;
    qint64 bytes = 0;
};

Tree measureTree(const QString &path)
{
    Tree tree;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++tree.files;
        tree.bytes += it.fileInfo().size();
    }
    return tree;
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    QByteArray output;
};

Run runCommand(const QString &program, const QStringList &arguments)
{
    Run run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(-1);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.output = process.readAll();
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Child run: extract with the facade, then print the peak resident memory in KiB.
int facadeExtract(const QString &archive, const QString &target)
{
    QFile device(archive);
    if (!device.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "Cannot open %s\n", qPrintable(archive));
        return 1;
    }
    try {
        Lib7z::extractArchive(&device, target);
    } catch (const Lib7z::SevenZipException &e) {
        fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    printf("%lld\n", peakResidentKiB());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--facade-extract"))
        return facadeExtract(arguments.at(2), arguments.at(3));

    QTemporaryDir work;
    if (!work.isValid()) {
        fprintf(stderr, "Cannot create a temporary folder\n");
        return 1;
    }
    const QString root = work.path();
    printf("Working in %s\n", qPrintable(root));
    const qint64 treeBytes = buildTree(root);
    if (treeBytes < 0) {
        fprintf(stderr, "Cannot write the tree\n");
        return 1;
    }
    const Tree source = measureTree(root + QStringLiteral("/tree"));
    printf("Tree: %d files, %.1f MB\n", source.files, treeBytes / 1e6);
    fflush(stdout);

    const QVector<QPair<QString, QStringList>> archives = {
        { QStringLiteral("default"), QStringList() },
        { QStringLiteral("mmt4"), QStringList{ QStringLiteral("-mmt=4") } },
    };
    const QString self = QCoreApplication::applicationFilePath();
    int failures = 0;
    for (const auto &archiveSpec : archives) {
        const QString archive = QStringLiteral("%1/%2.7z").arg(root, archiveSpec.first);
        const Run pack = runCommand(QStringLiteral("7z"), QStringList{ QStringLiteral("a"), QStringLiteral("-bd") }
                                            << archiveSpec.second << archive << root + QStringLiteral("/tree"));
        if (!pack.ok) {
            fprintf(stderr, "7z a failed: %s\n", pack.output.constData());
            return 1;
        }
        printf("\nArchive %s (7z a %s): %.1f MB, packed in %.1f s\n", qPrintable(archiveSpec.first),
               qPrintable(archiveSpec.second.join(QLatin1Char(' '))), QFileInfo(archive).size() / 1e6,
               pack.seconds);
        fflush(stdout);

        QVector<double> facade, sevenZip, bsdtar;
        qint64 peakKiB = 0;
        for (int run = 0; run < kRuns; ++run) {
            for (int tool = 0; tool < 3; ++tool) {
                const QString target = QStringLiteral("%1/out-%2-%3").arg(root).arg(run).arg(tool);
                QDir().mkpath(target);
                Run result;
                if (tool == 0) {
                    result = runCommand(self, { QStringLiteral("--facade-extract"), archive, target });
                    peakKiB = qMax(peakKiB, result.output.trimmed().toLongLong());
                    facade.append(result.seconds);
                } else if (tool == 1) {
                    result = runCommand(QStringLiteral("7z"), { QStringLiteral("x"), QStringLiteral("-bd"),
                                                                QStringLiteral("-y"), QStringLiteral("-o") + target,
                                                                archive });
                    sevenZip.append(result.seconds);
                } else {
                    result = runCommand(QStringLiteral("bsdtar"), { QStringLiteral("-xf"), archive,
                                                                    QStringLiteral("-C"), target });
                    bsdtar.append(result.seconds);
                }
                if (!result.ok) {
                    fprintf(stderr, "Run %d of tool %d failed: %s\n", run, tool, result.output.constData());
                    ++failures;
                }
                if (run == 0 && tool == 0) {
                    const Tree extracted = measureTree(target);
                    if (extracted.files != source.files || extracted.bytes != source.bytes) {
                        fprintf(stderr, "The facade extracted %d files, %lld bytes; expected %d, %lld\n",
                                extracted.files, extracted.bytes, source.files, source.bytes);
                        ++failures;
                    }
                }
                QDir(target).removeRecursively();
            }
        }
        const double f = median(facade), s = median(sevenZip), b = median(bsdtar);
        printf("  median of %d: facade %.2f s, 7z x %.2f s, bsdtar -xf %.2f s\n", kRuns, f, s, b);
        printf("  facade / bsdtar -xf = %.2f, facade / 7z x = %.2f\n", f / b, f / s);
        printf("  facade peak RSS: %.1f MB\n", peakKiB / 1024.0);
        fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

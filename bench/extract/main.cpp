// Extraction benchmark: packs a tree of 20,000 small text files and four 25 MB binaries with
// the 7z tool, once with its defaults (one solid block) and once with -ms=25m (several), and
// times the facade's extractArchive against `7z x` (and `7zz x` where installed) on the same
// archive into the same disk, with `bsdtar -xf` and the decode floor `bsdtar -xOf` beside them.
// The tools take turns, every run after a sync, median of five after a warm-up; peak memory
// is each child's ru_maxrss. --smoke uses a tiny tree and one run.

#include "lib7z_facade.h"

#include "../common/timedchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Packs one generated tree in two ways and times each extractor as a separate process on each
// archive. The program is also one of the contestants: started with --facade-extract it only calls
// the library, so the facade's time and memory cover a whole process as the other tools' do.
// runCommand measures a child, main collects the counted runs in the Tool entries, and medians and
// ratios are printed per archive. A failed extraction is counted and the benchmark goes on, ending
// with exit code 1; a failure to write or pack the tree ends it at once.
extern char **environ;

namespace {

// The scale of a benchmark run. kFull and kSmoke fill it by position, so the order of the fields
// matters.
struct Sizes
{
    int smallFiles;
    int largeFiles;
    // DataSource casts this to int, so it has to stay below 2 GiB.
    qint64 largeFileSize;
    int runs;
    bool warmUp;
};

const Sizes kFull = { 20000, 4, 25 * 1024 * 1024, 5, true };
const Sizes kSmoke = { 300, 1, 1024 * 1024, 1, false };
// Must divide the 2000 files of a part folder. buildTree makes a folder only for the first file of
// each group, and with 300, say, file 2000 would start part1/sub6 without the folder having been
// made.
const int kFilesPerFolder = 100;

// Lines drawn from a fixed pool read like text or source code; the large files mix them with
// random bytes, as binaries do. Both keep the 7z tool's packing time to about a minute.
class DataSource
{
public:
    // Builds the pool of lines once: 4000 words of 2 to 11 letters, then 3000 lines of 3 to 12 of
    // these words. The fixed seed gives the same pool each time.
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
            // Each word was added with a space after it, so the last character is a spare space
            // that can become the line end. A line has at least three words, so it is not empty
            // here.
            line[line.size() - 1] = '\n';
            m_lines.append(line);
        }
    }

    // Appends whole lines until size is reached, then cuts, so the last line may end in the middle
    // of a word. A size of 0 gives an empty array.
    QByteArray text(qint64 size)
    {
        QByteArray result;
        // Only a hint: the last line may run past size before the cut, and the longest line is 12
        // * (11 + 1) = 144 bytes, so at worst the array grows once more.
        result.reserve(int(size) + 128);
        while (result.size() < size)
            result += m_lines.at(int(m_random.bounded(m_lines.size())));
        result.truncate(int(size));
        return result;
    }

    // Starts from text and overwrites the first half of each 128 KiB. A file of 1 MiB gets 8
    // blocks of noise, 512 KiB in all.
    QByteArray binary(qint64 size)
    {
        QByteArray result = text(size);
        // Every other 64 KiB block is noise.
        for (qint64 block = 0; block < size; block += 128 * 1024) {
            const qint64 end = qMin(size, block + 64 * 1024);
            // Four bytes are written per step, so the bound keeps the copy inside the block and
            // the array; up to three bytes at the end of an odd size remain text.
            for (qint64 i = block; i + 4 <= end; i += 4) {
                const quint32 value = m_random.generate();
                memcpy(result.data() + i, &value, 4);
            }
        }
        return result;
    }

private:
    // Shared by the constructor, text() and binary(), so a file's content depends on what was
    // drawn before it. Changing the order of the calls changes the tree.
    QRandomGenerator m_random;
    QVector<QByteArray> m_lines;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Stops at the first file that cannot be written and leaves the partial tree to the caller's
// temporary folder.
bool buildTree(const QString &root, const Sizes &sizes)
{
    DataSource source;
    // A generator of its own keeps the file sizes the same when the way DataSource draws content
    // changes.
    QRandomGenerator lengths(42);
    for (int i = 0; i < sizes.smallFiles; ++i) {
        // The sub and file numbers run on across the parts: file 2150 is
        // tree/part1/sub21/file2150.txt.
        const QString folder = QStringLiteral("%1/tree/part%2/sub%3").arg(root).arg(i / 2000).arg(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            QDir().mkpath(folder);
        // Sizes run from 512 to 9727 bytes, as bounded() excludes its limit.
        if (!writeFile(QStringLiteral("%1/file%2.txt").arg(folder).arg(i),
                       source.text(512 + qint64(lengths.bounded(9 * 1024))))) {
            return false;
        }
    }
    QDir().mkpath(root + QStringLiteral("/tree/large"));
    for (int i = 0; i < sizes.largeFiles; ++i) {
        if (!writeFile(QStringLiteral("%1/tree/large/blob%2.dat").arg(root).arg(i),
                       source.binary(sizes.largeFileSize))) {
            return false;
        }
    }
    return true;
}

struct Tree
{
    int files = 0;
    qint64 bytes = 0;
};

// Counts files and their bytes at any depth, but not folders. The source and the extracted tree
// can thus be compared although the latter lies one level deeper in the target; contents are not
// compared.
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

// The default is a failed run. A child that ran but exited with an error has ok false and still
// carries its time and memory.
struct Run
{
    bool ok = false;
    double seconds = 0;
    qint64 peakKiB = 0;
};

// Runs a command with its output thrown away; the child's own peak memory comes from wait4.
Run runCommand(const QStringList &command)
{
    // Owns the bytes that argv points into, so it must live unchanged until the child has been
    // spawned.
    QVector<QByteArray> storage;
    for (const QString &part : command)
        storage.append(QFile::encodeName(part));
    QVector<char *> argv;
    for (QByteArray &part : storage)
        argv.append(part.data());
    argv.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is dropped; the tools' error messages still reach the terminal. For
    // bsdtar -xOf this is where the decoded files go, which leaves out the cost of writing them to
    // disk.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    Run run;
    timespec start;
    timespec end;
    // The clock starts before the spawn, so loading the program counts for each tool alike. The
    // monotonic clock is not moved by changes of the system time.
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    // A name without a slash is looked up in PATH. The result is the error number itself, so errno
    // is not consulted below.
    const int spawned = posix_spawnp(&pid, argv.at(0), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fprintf(stderr, "Cannot start %s: %s\n", argv.at(0), strerror(spawned));
        return run;
    }
    int status = 0;
    rusage usage;
    memset(&usage, 0, sizeof(usage));
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s is 2 + (-0.8) =
    // 1.2 s.
    run.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    // Death by a signal fails the run as a nonzero exit code does.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Child run: extract with the facade.
int facadeExtract(const QString &archive, const QString &target)
{
    QFile device(archive);
    if (!device.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "Cannot open %s\n", qPrintable(archive));
        return 1;
    }
    // This runs in the child, so the exception has to become a message and an exit code that
    // runCommand can see.
    try {
        Lib7z::extractArchive(&device, target);
    } catch (const Lib7z::SevenZipException &e) {
        fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

// One contestant: a command template, and results that main clears before each archive.
struct Tool
{
    QString name;
    // %a is the archive, %t the target folder.
    QStringList command;
    QVector<double> seconds;
    qint64 peakKiB = 0;
};

// The goal is only printed; missing it does not change the exit code.
void printRatio(const QString &name, double value, const char *goal)
{
    printf("%s: %.2f ratio (goal %s)\n", qPrintable(name), value, goal);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Checked first, so that the child extracts without building a tree of its own.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--facade-extract"))
        return facadeExtract(arguments.at(2), arguments.at(3));
    const Sizes sizes = arguments.contains(QLatin1String("--smoke")) ? kSmoke : kFull;

    QTemporaryDir work;
    if (!work.isValid()) {
        fprintf(stderr, "Cannot create a temporary folder\n");
        return 1;
    }
    const QString root = work.path();
    if (!buildTree(root, sizes)) {
        fprintf(stderr, "Cannot write the tree\n");
        return 1;
    }
    const Tree source = measureTree(root + QStringLiteral("/tree"));
    printf("extract.tree: %d files, %.1f MB\n", source.files, source.bytes / 1e6);
    fflush(stdout);

    // The facade has to stay first, because its peak memory is read with tools.first() below. The
    // order is also the order of the turns.
    QVector<Tool> tools = {
        { QStringLiteral("facade"), { QCoreApplication::applicationFilePath(), QStringLiteral("--facade-extract"),
                                      QStringLiteral("%a"), QStringLiteral("%t") }, {}, 0 },
        { QStringLiteral("7z_x"), { QStringLiteral("7z"), QStringLiteral("x"), QStringLiteral("-bd"),
                                    QStringLiteral("-y"), QStringLiteral("-o%t"), QStringLiteral("%a") }, {}, 0 },
        { QStringLiteral("bsdtar_xf"), { QStringLiteral("bsdtar"), QStringLiteral("-xf"), QStringLiteral("%a"),
                                         QStringLiteral("-C"), QStringLiteral("%t") }, {}, 0 },
        { QStringLiteral("bsdtar_xOf"), { QStringLiteral("bsdtar"), QStringLiteral("-xOf"), QStringLiteral("%a") }, {}, 0 },
    };
    const bool has7zz = !QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty();
    if (has7zz) {
        tools.insert(2, { QStringLiteral("7zz_x"), { QStringLiteral("7zz"), QStringLiteral("x"), QStringLiteral("-bd"),
                                                     QStringLiteral("-y"), QStringLiteral("-o%t"), QStringLiteral("%a") }, {}, 0 });
    }

    const QVector<QPair<QString, QStringList>> archives = {
        { QStringLiteral("default"), QStringList() },
        { QStringLiteral("multi"), QStringList{ QStringLiteral("-ms=25m") } },
    };
    int failures = 0;
    for (const auto &archiveSpec : archives) {
        const QString archive = QStringLiteral("%1/%2.7z").arg(root, archiveSpec.first);
        const Run pack = runCommand(QStringList{ QStringLiteral("7z"), QStringLiteral("a"), QStringLiteral("-bd") }
                                    << archiveSpec.second << archive << root + QStringLiteral("/tree"));
        if (!pack.ok) {
            fprintf(stderr, "7z a failed\n");
            return 1;
        }
        const QString prefix = QStringLiteral("extract.") + archiveSpec.first + QLatin1Char('.');
        printf("%sarchive: %.1f MB (7z a%s)\n", qPrintable(prefix), QFileInfo(archive).size() / 1e6,
               qPrintable((QStringList{ QString() } + archiveSpec.second).join(QLatin1Char(' '))));
        fflush(stdout);

        for (Tool &tool : tools) {
            tool.seconds.clear();
            tool.peakKiB = 0;
        }
        const QString target = root + QStringLiteral("/out");
        // A full benchmark goes from -1 to 4, six passes of which five count; --smoke has only
        // pass 0.
        for (int run = sizes.warmUp ? -1 : 0; run < sizes.runs; ++run) {
            for (Tool &tool : tools) {
                // Emptying the target lies outside the timed span, and the sync after it keeps
                // that disk work from being charged to the next tool.
                QDir(target).removeRecursively();
                QDir().mkpath(target);
                ::sync();
                // replaceInStrings changes the list it is called on, so it works on a copy and the
                // template keeps its %a and %t.
                const Run result = runCommand(QStringList(tool.command).replaceInStrings(QStringLiteral("%a"), archive)
                                              .replaceInStrings(QStringLiteral("%t"), target));
                if (!result.ok) {
                    fprintf(stderr, "%s failed on %s\n", qPrintable(tool.name), qPrintable(archive));
                    ++failures;
                }
                // Checked once per archive, in the first pass, and before the next tool's turn
                // empties the target.
                if (tool.name == QLatin1String("facade") && run == (sizes.warmUp ? -1 : 0)) {
                    const Tree extracted = measureTree(target);
                    if (extracted.files != source.files || extracted.bytes != source.bytes) {
                        fprintf(stderr, "The facade extracted %d files, %lld bytes; expected %d, %lld\n",
                                extracted.files, extracted.bytes, source.files, source.bytes);
                        ++failures;
                    }
                }
                if (run >= 0) {
                    tool.seconds.append(result.seconds);
                    tool.peakKiB = qMax(tool.peakKiB, result.peakKiB);
                }
            }
        }
        QDir(target).removeRecursively();

        QMap<QString, double> medians;
        for (const Tool &tool : qAsConst(tools)) {
            medians.insert(tool.name, Bench::median(tool.seconds));
            printf("%s%s: %.3f s\n", qPrintable(prefix), qPrintable(tool.name), medians.value(tool.name));
        }
        printf("%sfacade_peak_rss: %.1f MB\n", qPrintable(prefix), tools.first().peakKiB / 1024.0);
        const double facade = medians.value(QStringLiteral("facade"));
        const bool multi = archiveSpec.first == QLatin1String("multi");
        for (const QString &anchor : { QStringLiteral("7z_x"), QStringLiteral("7zz_x") }) {
            if (!medians.contains(anchor))
                continue;
            // The ratio is turned round for the second archive, where the goal is a speed-up. With
            // the facade at 2 s and 7z at 3 s it prints 1.50 there, but 0.67 for the default
            // archive.
            if (multi)
                printRatio(prefix + anchor + QStringLiteral("/facade"), medians.value(anchor) / facade, ">= 1.5");
            else
                printRatio(prefix + QStringLiteral("facade/") + anchor, facade / medians.value(anchor), "<= 1.0");
        }
        if (!has7zz)
            printf("%s7zz_x: not installed\n", qPrintable(prefix));
        printRatio(prefix + QStringLiteral("facade/bsdtar_xf"), facade / medians.value(QStringLiteral("bsdtar_xf")), "none");
        printRatio(prefix + QStringLiteral("facade/bsdtar_xOf"), facade / medians.value(QStringLiteral("bsdtar_xOf")), "none");
        fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

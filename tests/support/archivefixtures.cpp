/*
 * Makes, lists, checks and damages 7z archives for tests, and handles the file times and links
 * that go into them. Most functions run an external program through runTool, which waits for it
 * and gathers its output and exit code; the callers turn that into a text, a list or a yes or no.
 * write7z uses libarchive instead, and the link functions call the system directly.
 */
#include "archivefixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

namespace ArchiveFixtures {

// A program that does not start, crashes or runs out of time gives finished false and exit code
// -1, so callers must check finished along with the code. One that is still running is killed when
// the QProcess goes out of scope.
ToolRun runTool(const QString &program, const QStringList &arguments,
                const QString &workingDirectory)
{
    ToolRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    run.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}

QString create7z(const QString &archive, const QStringList &sources,
                 const QString &workingDirectory, const QStringList &options)
{
    const ToolRun run = runTool(QStringLiteral("7z"),
                                QStringList{ QStringLiteral("a"), QStringLiteral("-bd") } << options
                                        << archive << sources,
                                workingDirectory);
    // Any other exit code is a failure, including the 1 that 7z uses for warnings.
    if (run.finished && run.exitCode == 0)
        return QString();
    // The output is filled in last, so that a percent sign and digit within it are not taken for a
    // place marker.
    return QStringLiteral("7z a failed (%1): %2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.output));
}

QVector<QMap<QString, QString>> list7z(const QString &archive)
{
    const ToolRun run = runTool(QStringLiteral("7z"),
                                { QStringLiteral("l"), QStringLiteral("-slt"), archive });
    QVector<QMap<QString, QString>> entries;
    const QStringList lines = QString::fromUtf8(run.output).split(QLatin1Char('\n'));
    // Entries follow the line of dashes; each starts with its Path.
    const int start = lines.indexOf(QStringLiteral("----------"));
    // Without the line of dashes, start is -1 and the list stays empty, as happens when the tool
    // fails. The properties before that line describe the archive itself and are skipped.
    for (int i = start + 1; start >= 0 && i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // The first " = " separates key and value, so a value may contain the same characters.
        // "Path = a.txt" splits at 4, and the value starts at 7.
        const int equals = line.indexOf(QLatin1String(" = "));
        // Trimming takes the last space from a property without a value, so "Modified = " arrives
        // as "Modified =". Cutting two characters leaves the key, which is stored with an empty
        // value.
        if (equals < 0) {
            if (line.endsWith(QLatin1String(" =")) && !entries.isEmpty())
                entries.last().insert(line.left(line.size() - 2), QString());
            continue;
        }
        const QString key = line.left(equals);
        if (key == QLatin1String("Path"))
            entries.append(QMap<QString, QString>());
        if (!entries.isEmpty())
            entries.last().insert(key, line.mid(equals + 3));
    }
    return entries;
}

// Stops at the first entry that fails, but still closes and frees the writer. Only ARCHIVE_OK
// counts as success, so a libarchive warning gives false too.
bool write7z(const QString &archive, const QVector<Entry> &entries)
{
    struct archive *writer = archive_write_new();
    bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK
            && archive_write_open_filename(writer, QFile::encodeName(archive).constData()) == ARCHIVE_OK;
    for (const Entry &entry : entries) {
        if (!ok)
            break;
        archive_entry *header = archive_entry_new();
        archive_entry_set_pathname(header, entry.path.toUtf8().constData());
        // A fixed time keeps the archive independent of the clock.
        archive_entry_set_mtime(header, 1433160000, 0);
        if (entry.type == Entry::File) {
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_perm(header, 0644);
            // The size belongs to the header and must be set before that is written; the data that
            // follows has to match it.
            archive_entry_set_size(header, entry.data.size());
        } else if (entry.type == Entry::Folder) {
            archive_entry_set_filetype(header, AE_IFDIR);
            archive_entry_set_perm(header, 0755);
        } else {
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_perm(header, 0777);
            // A link's target is part of the header, so no data is written for it.
            archive_entry_set_symlink(header, entry.data.constData());
        }
        ok = archive_write_header(writer, header) == ARCHIVE_OK;
        if (ok && entry.type == Entry::File)
            ok = archive_write_data(writer, entry.data.constData(), size_t(entry.data.size())) == entry.data.size();
        archive_entry_free(header);
    }
    // Closing stands on the left so that it runs even when ok is already false. It also writes the
    // end of the archive, so its result counts.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

bool test7z(const QString &archive)
{
    const ToolRun run = runTool(QStringLiteral("7z"), { QStringLiteral("t"), archive });
    return run.finished && run.exitCode == 0;
}

bool writeDamagedCopy(const QString &archive, const QByteArray &stored, const QString &copy)
{
    QByteArray bytes = TestSupport::readFile(archive);
    const int offset = bytes.indexOf(stored);
    // indexOf finds an empty array at 0, so that case needs its own check.
    if (stored.isEmpty() || offset < 0)
        return false;
    // For six bytes found at 100, the byte at 103 is changed. Its lowest bit flips and the length
    // of the archive stays the same.
    const int middle = offset + stored.size() / 2;
    bytes[middle] = char(bytes.at(middle) ^ 0x01);
    return writeFile(copy, bytes);
}

bool setModificationTime(const QString &path, const QDateTime &time)
{
    // With -h, touch changes a link and not its target. The "@" introduces seconds since the
    // epoch, so no time zone matters, and fractions of a second are dropped.
    const ToolRun run = runTool(QStringLiteral("touch"),
                                { QStringLiteral("-h"), QStringLiteral("-d"),
                                  QLatin1Char('@') + QString::number(time.toSecsSinceEpoch()), path });
    return run.finished && run.exitCode == 0;
}

// The target need not exist, and the call fails when something is already at the link's path.
bool makeLink(const QString &target, const QString &link)
{
    return QDir().mkpath(QFileInfo(link).absolutePath())
            && ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QString readLink(const QString &path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    // readlink does not end the text with a zero byte, so the length it returns has to be used.
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(size)));
}

} // namespace ArchiveFixtures

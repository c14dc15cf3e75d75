#include "archivefixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace ArchiveFixtures {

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
    if (run.finished && run.exitCode == 0)
        return QString();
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
    for (int i = start + 1; start >= 0 && i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const int equals = line.indexOf(QLatin1String(" = "));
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

bool test7z(const QString &archive)
{
    const ToolRun run = runTool(QStringLiteral("7z"), { QStringLiteral("t"), archive });
    return run.finished && run.exitCode == 0;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool setModificationTime(const QString &path, const QDateTime &time)
{
    const ToolRun run = runTool(QStringLiteral("touch"),
                                { QStringLiteral("-h"), QStringLiteral("-d"),
                                  QLatin1Char('@') + QString::number(time.toSecsSinceEpoch()), path });
    return run.finished && run.exitCode == 0;
}

bool makeLink(const QString &target, const QString &link)
{
    return QDir().mkpath(QFileInfo(link).absolutePath())
            && ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace ArchiveFixtures

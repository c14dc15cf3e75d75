/*
 * Lays out and reads back folder trees for tests, and drives one update operation through named
 * steps in a child process. The child registers the operations, creates one by name, limits its
 * own file size and runs the steps on that single object, so state set by one step is there for
 * the next. The result goes to standard output as JSON, which the parent turns back into an object
 * with parseSteps. The size limit lasts for the rest of the process, which is why these steps
 * belong in a child.
 */
#include "operationfixtures.h"

#include "init.h"
#include "wexupdaterupdateoperationfactory.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtConcurrent>

#include <cstdio>
#include <memory>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace OperationFixtures {

// Parent folders are made for every file, so a tree may name "a/b.txt" without an entry "a/". A
// write that fails ends the test program through qFatal.
void writeTree(const QString &root, const Tree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            qFatal("Could not write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    }
}

Tree readTree(const QString &root)
{
    // "final.bin.a1B2c3" becomes "final.bin.XXXXXX", so random suffixes compare equal. The
    // character before the dot must not be a slash, which leaves a hidden name such as
    // "sub/.bashrc" alone. A normal six-character extension matches too, and two backups of one
    // file share a key.
    static const QRegularExpression backupName(QLatin1String("^(.*[^/])\\.[A-Za-z0-9]{6}$"));
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString path = QDir(root).relativeFilePath(it.filePath());
        const QRegularExpressionMatch match = backupName.match(path);
        if (match.hasMatch())
            path = match.captured(1) + QLatin1String(".XXXXXX");
        if (it.fileInfo().isDir())
            tree.insert(path + QLatin1Char('/'), QByteArray());
        else
            tree.insert(path, readFile(it.filePath()));
    }
    return tree;
}

QStringList emittedTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.append(arguments.value(0).toString());
    return texts;
}

QString placed(QString text, const QString &dir)
{
    return text.replace(QLatin1String("@D@"), dir);
}

QStringList placed(QStringList texts, const QString &dir)
{
    for (QString &text : texts)
        text = placed(text, dir);
    return texts;
}

mode_t modeOf(const QString &path)
{
    // stat follows links, so a link answers with its target's mode. The mask keeps setuid, setgid
    // and sticky bits as well.
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

void registerTextOperations()
{
    Pakwright::registerOperations();
}

bool runOnPool(const std::function<bool()> &step)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so the end of a very short step cannot be missed.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(step));
    loop.exec();
    return watcher.result();
}

bool limitFileSize(const QString &limit)
{
    if (limit == QLatin1String("-"))
        return true;
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = limit.toULongLong();
    // Soft and hard limit are both lowered, so an unprivileged process cannot raise its limit
    // again.
    const rlimit fileSize = { bytes, bytes };
    return ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
}

int runOperationSteps(const QStringList &arguments)
{
    registerTextOperations();
    const QStringList steps = arguments.value(0).split(QLatin1Char(','));
    std::unique_ptr<WexUpdater::UpdateOperation> operation(
            WexUpdater::UpdateOperationFactory::instance().create(arguments.value(2)));
    if (!operation)
        return 3;
    operation->setArguments(arguments.mid(3));

    // Set just before the steps, so creating the operation is not subject to it. A pipe on
    // standard output is not affected by the limit.
    if (!limitFileSize(arguments.value(1)))
        return 4;

    QJsonObject result;
    for (const QString &step : steps) {
        // Clears what the previous step left, so each entry reports its own error.
        operation->setError(0, QLatin1String(""));
        bool ok = true;
        if (step == QLatin1String("backup"))
            operation->backup();
        else if (step == QLatin1String("perform"))
            ok = operation->performOperation();
        else if (step == QLatin1String("undo"))
            ok = operation->undoOperation();
        // Keyed by step name: a step given twice keeps its last outcome. backup() has no result,
        // so its "ok" stays true.
        result.insert(step, QJsonObject{ { QLatin1String("ok"), ok },
                                         { QLatin1String("error"), operation->error() },
                                         { QLatin1String("errorString"), operation->errorString() } });
    }
    // The stored form names every value the operation holds.
    QJsonObject values;
    const QDomElement stored = operation->toXml().documentElement().firstChildElement(QLatin1String("values"));
    for (QDomElement element = stored.firstChildElement(QLatin1String("value")); !element.isNull();
         element = element.nextSiblingElement(QLatin1String("value"))) {
        const QString name = element.attribute(QLatin1String("name"));
        const QVariant value = operation->value(name);
        values.insert(name, QJsonValue::fromVariant(value));
        if (!name.startsWith(QLatin1String("backupOf")))
            continue;
        // Looked up while the operation still exists, so nothing its destructor might do shows
        // here.
        const QString path = value.toString();
        result.insert(name, QJsonObject{ { QLatin1String("path"), path },
                                         { QLatin1String("exists"), QFileInfo::exists(path) } });
    }
    result.insert(QLatin1String("values"), values);
    std::fputs(QJsonDocument(result).toJson().constData(), stdout);
    return 0;
}

QJsonObject parseSteps(const QByteArray &output)
{
    return QJsonDocument::fromJson(output).object();
}

} // namespace OperationFixtures

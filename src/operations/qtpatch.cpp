/*
 * Asks qmake for its properties and replaces paths inside binary and text files. qmakeValues runs
 * the program and has readQmakeOutput turn its output into names and values. The binary patch
 * works in place and keeps the file's size: the overload taking a name opens the file through
 * openFileForPatching and passes it to the one taking a device. The text patch rewrites the whole
 * file, so lengths may change there. The timeout and the pause are shared by all callers.
 */
#include "qtpatch.h"
#include "qtpatch_p.h"

#include "fileutils.h"
#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>

namespace QtPatch {

namespace {

// Both are in milliseconds, and atomic so that one thread can set them while another is waiting.
std::atomic<int> qmakeTimeout(10000);
std::atomic<int> retryPause(500);

// With the default times, three runs that time out take about 31.5 seconds, 3 x (10 + 0.5), and a
// file that cannot be opened is given up after 60 pauses, 30 seconds.
const int maximumQmakeRuns = 3;
const int maximumOpenPauses = 60;

} // namespace

void setQmakeTimeout(int milliseconds)
{
    qmakeTimeout = milliseconds;
}

void setRetryPause(int milliseconds)
{
    retryPause = milliseconds;
}

// An empty result means failure. A missing or non-executable file or a crash ends the attempt at
// once, while a timeout or output without a usable line is tried again. qmakeOutput must not be
// null: it collects the output of each finished run, or why the file could not be run.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *qmakeOutput)
{
    QHash<QString, QByteArray> values;
    int runs = 0;
    while (values.isEmpty() && runs < maximumQmakeRuns) {
        const QFileInfo qmake(qmakePath);
        if (!qmake.exists()) {
            qmakeOutput->append(QString::fromLatin1("%1 is not existing").arg(qmakePath).toUtf8());
            return values;
        }
        if (!qmake.isExecutable()) {
            qmakeOutput->append(QString::fromLatin1("%1 is not executable").arg(qmakePath).toUtf8());
            return values;
        }

        const QStringList arguments(QLatin1String("-query"));
        QProcess process;
        process.start(qmake.absoluteFilePath(), arguments, QIODevice::ReadOnly);
        if (process.waitForFinished(qmakeTimeout)) {
            const QByteArray output = process.readAllStandardOutput();
            qmakeOutput->append(output);
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning() << qmake.absoluteFilePath() << arguments << "crashed with exit code"
                           << process.exitCode() << "standard output: " << output
                           << "error output: " << process.readAllStandardError();
                return values;
            }
            values = readQmakeOutput(output);
        }
        if (values.isEmpty()) {
            ++runs;
            Pakwright::uiDetachedWait(retryPause);
        }
        // After a timeout the program may still run; it is ended and waited for before its
        // QProcess goes out of scope.
        if (process.state() != QProcess::NotRunning) {
            qDebug() << "qmake process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }
    if (values.isEmpty())
        qDebug() << "Cannot get any query output from qmake.";
    return values;
}

QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output)
{
    QHash<QString, QByteArray> values;
    const QList<QByteArray> lines = output.split('\n');
    for (QByteArray line : lines) {
        // Lines end as QTextStream::readLine ends them: one carriage return before the break,
        // or at the very end, belongs to the break.
        if (line.endsWith('\r'))
            line.chop(1);
        // Only the first colon separates, so QT_INSTALL_PREFIX:C:/Qt gives the value C:/Qt.
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray value = line.mid(colon + 1);
        if (value == "**Unknown**")
            continue;
        // Kept as printed: the old paths are searched for byte by byte.
        values.insert(QString::fromUtf8(line.left(colon)), value);
    }
    return values;
}

// Makes up to 61 attempts, the first without a pause. A file that is already open is refused,
// whatever its mode.
bool openFileForPatching(QFile *file)
{
    if (file->isOpen()) {
        qDebug().noquote() << QString::fromLatin1("qpatch: error: File '%1 is open, so it cannot be "
                                                  "opened again.").arg(file->fileName());
        return false;
    }

    // Another process may hold the file for a moment: a program of the new Qt still starting,
    // a virus scanner.
    int pauses = 0;
    while (!file->open(QIODevice::ReadWrite) && pauses < maximumOpenPauses) {
        Pakwright::uiDetachedWait(retryPause);
        ++pauses;
    }
    return file->isOpen() && file->isReadable() && file->isWritable();
}

// False does not mean an untouched device: when one place has no room or a write fails, others may
// already have been patched.
bool patchBinaryFile(QIODevice *device, const QByteArray &oldQtPath, const QByteArray &newQtPath)
{
    if (!(device->isOpen() && device->isReadable() && device->isWritable())) {
        qDebug() << "qpatch: warning: This function needs an open device for writing.";
        return false;
    }
    if (!device->seek(0))
        return false;
    // The search runs over this copy, so text already written is not searched again.
    const QByteArray content = device->readAll();
    if (!device->seek(0))
        return false;

    // A shorter path is filled with NUL bytes to the old length, so nothing behind it moves:
    // /opt/qt (7 bytes) over /home/qt (8) gets one.
    QByteArray replacement = newQtPath;
    if (replacement.size() < oldQtPath.size())
        replacement.append(QByteArray(oldQtPath.size() - replacement.size(), '\0'));

    // A longer replacement runs on into what follows the old text; that may only be the NUL
    // bytes that fill the rest of a record, and the record must still end in one.
    const auto fits = [&content, &oldQtPath, &replacement](int position) {
        // For an old path of 4 bytes at position 10 and a new one of 6, end is 16 and the bytes at
        // 14, 15 and 16 must be NUL. The one at 16 is not overwritten and ends the string, so it
        // has to lie within the content.
        const int end = position + replacement.size();
        if (end >= content.size())
            return false;
        for (int i = position + oldQtPath.size(); i <= end; ++i) {
            if (content.at(i) != '\0')
                return false;
        }
        return true;
    };

    bool patched = true;
    int position = content.indexOf(oldQtPath);
    while (position >= 0) {
        if (replacement.size() > oldQtPath.size() && !fits(position)) {
            patched = false;
        } else if (!device->seek(position) || device->write(replacement) != replacement.size()) {
            device->seek(0);
            return false;
        }
        position = content.indexOf(oldQtPath, position + replacement.size());
    }
    // Also writes out what the device still buffers.
    return device->seek(0) && patched;
}

bool patchBinaryFile(const QString &fileName, const QByteArray &oldQtPath, const QByteArray &newQtPath)
{
    QFile file(fileName);
    if (!file.exists()) {
        qWarning() << "qpatch: warning: file" << fileName << "not found";
        return false;
    }
    openFileForPatching(&file);
    if (!file.isOpen()) {
        qWarning() << "qpatch: warning: file" << fileName << "cannot open." << file.errorString();
        return false;
    }
    const bool patched = patchBinaryFile(&file, oldQtPath, newQtPath);
    file.close();
    return patched;
}

bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &searchReplacePairs)
{
    QFile file(fileName);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    // Rewriting what a failed read left would cut the file short.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        qWarning().noquote() << QString::fromLatin1("qpatch: warning: Open the file '%1' stopped: %2")
                                .arg(fileName, file.errorString());
        return false;
    }
    file.close();

    // Each pair works on the result of the one before, and a hash has no set order, so the outcome
    // is fixed only if no replacement creates text another pair looks for.
    for (auto it = searchReplacePairs.cbegin(); it != searchReplacePairs.cend(); ++it)
        content.replace(it.key(), it.value());

    // Written beside the file and renamed over it, so a failed write leaves it as it was.
    QString errorString;
    switch (Pakwright::rewriteFile(fileName, content, &errorString)) {
    case Pakwright::RewriteResult::Rewritten:
        return true;
    case Pakwright::RewriteResult::NotOpened:
        qWarning().noquote() << QString::fromLatin1("qpatch: error: file '%1' not writable").arg(fileName);
        return false;
    case Pakwright::RewriteResult::NotWritten:
        qWarning().noquote() << QString::fromLatin1("qpatch: error: file '%1' could not be written: %2")
                                .arg(fileName, errorString);
        return false;
    }
    return false;
}

} // namespace QtPatch

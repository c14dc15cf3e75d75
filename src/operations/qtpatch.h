#ifndef PAKWRIGHT_QTPATCH_H
#define PAKWRIGHT_QTPATCH_H

#include <QByteArray>
#include <QHash>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

// Relocating an extracted Qt installation: learning its build-time paths from its qmake and
// rewriting them in its binaries and text files.
namespace QtPatch {

// Runs "<qmake> -query" (up to three times while it gives nothing usable); output collects
// what every finished run printed, or why none could start.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *qmakeOutput);
// "KEY:value" lines into a table; the values stay the bytes qmake printed.
QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output);

// Opens the file read-write, waiting up to 30 seconds for another process to let go of it.
bool openFileForPatching(QFile *file);
// Replaces every occurrence in place without changing the size of the device.
bool patchBinaryFile(QIODevice *device, const QByteArray &oldQtPath, const QByteArray &newQtPath);
bool patchBinaryFile(const QString &fileName, const QByteArray &oldQtPath, const QByteArray &newQtPath);
bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &searchReplacePairs);

} // namespace QtPatch

#endif // PAKWRIGHT_QTPATCH_H

#ifndef PAKWRIGHT_ARCHIVEFIXTURES_H
#define PAKWRIGHT_ARCHIVEFIXTURES_H

#include "testsupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Archives made and checked with the 7z tool, and the small files they are made of.
namespace ArchiveFixtures {

struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output and standard error together
};

// Runs a program to its end (at most two minutes).
ToolRun runTool(const QString &program, const QStringList &arguments,
                const QString &workingDirectory = QString());

// Packs the sources (as the tool sees them from workingDirectory) with `7z a -bd` and the
// given options, e.g. "-spf", "-mtr=off", "-mtm=off", "-m0=Copy". Returns an empty text on
// success, else what the tool said.
QString create7z(const QString &archive, const QStringList &sources,
                 const QString &workingDirectory, const QStringList &options = QStringList());

// The entries as `7z l -slt` shows them, one property map ("Path", "Modified", ...) each.
QVector<QMap<QString, QString>> list7z(const QString &archive);

// One entry for write7z: a file with its data, a folder, or a link with its target as data.
struct Entry
{
    enum Type { File, Folder, Link };
    Type type;
    QString path;
    QByteArray data;
};

// Writes a 7z archive entry by entry (with libarchive), for names and orders the 7z tool
// does not produce, such as one path used twice.
bool write7z(const QString &archive, const QVector<Entry> &entries);

// Whether `7z t` finds the archive sound.
bool test7z(const QString &archive);

// Writes a copy of the archive with one bit flipped in the middle of the first place that holds
// the given bytes (an entry stored as it is, with -m0=Copy); false when they are not found.
bool writeDamagedCopy(const QString &archive, const QByteArray &stored, const QString &copy);

// Writes a file, making its folders; false on any failure.
using TestSupport::writeFile;

// Sets the modification time of a file or of a link itself.
bool setModificationTime(const QString &path, const QDateTime &time);

// Makes a symbolic link holding exactly the given target text.
bool makeLink(const QString &target, const QString &link);
// What the link stores, as written; empty when path is no link.
QString readLink(const QString &path);

} // namespace ArchiveFixtures

#endif // PAKWRIGHT_ARCHIVEFIXTURES_H

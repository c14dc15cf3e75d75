#ifndef WEXUPDATER_FILEDOWNLOADER_P_H
#define WEXUPDATER_FILEDOWNLOADER_P_H

#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryFile>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

// What the local, resource and HTTP downloaders share; no part of the downloaders' interface.
namespace WexUpdater {

const qint64 LocalSliceSize = 32768;

// The share of total that done is; 0 while the total is unknown.
double fraction(qint64 done, qint64 total);

// Writes all of data; false when a write fails or the device takes nothing, whose error text
// then tells why.
bool writeAll(QIODevice *device, const char *data, qint64 length);

// The file a local or network download writes: the name asked for (after success, the file
// actually written), the open file while a download runs, and whether one completed.
class DownloadTarget
{
public:
    // Opens the named file truncated, or a new temporary one when no name was given.
    bool open(QObject *parent)
    {
        if (fileName.isEmpty()) {
            auto temporary = new QTemporaryFile(parent);
            temporary->open();
            file = temporary;
        } else {
            file = new QFile(fileName, parent);
            file->open(QIODevice::ReadWrite | QIODevice::Truncate);
        }
        return file->isOpen();
    }

    // A temporary file outlives the downloader from now on.
    void succeed()
    {
        downloaded = true;
        fileName = file->fileName();
        if (auto temporary = qobject_cast<QTemporaryFile *>(file))
            temporary->setAutoRemove(false);
        delete file;
        file = nullptr;
    }

    // A temporary file vanishes; a named one keeps what was written.
    void fail()
    {
        downloaded = false;
        fileName.clear();
        delete file;
        file = nullptr;
    }

    void removeFileIf(bool autoRemove) const
    {
        if (autoRemove && !fileName.isEmpty())
            QFile::remove(fileName);
    }

    QFile *file = nullptr;
    QString fileName;
    bool downloaded = false;
};

} // namespace WexUpdater

#endif // WEXUPDATER_FILEDOWNLOADER_P_H

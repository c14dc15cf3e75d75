#ifndef PAKWRIGHT_FILEUTILS_H
#define PAKWRIGHT_FILEUTILS_H

#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QTextStream;
QT_END_NAMESPACE

namespace Pakwright {

// Deletes the folders it holds when it is destroyed, unless they were released first.
class TempDirDeleter
{
public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    TempDirDeleter(const TempDirDeleter &) = delete;
    TempDirDeleter &operator=(const TempDirDeleter &) = delete;

    QStringList paths() const;

    void add(const QString &path);
    void add(const QStringList &paths);

    void release(const QString &path);
    void passAndRelease(TempDirDeleter &other, const QString &path);

    void releaseAll();
    void passAndReleaseAll(TempDirDeleter &other);

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> pathSet;
};

void mkdir(const QString &path);
void mkpath(const QString &path);

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);

QString generateTemporaryFileName(const QString &templ = QString());

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

qint64 fileSize(const QFileInfo &info);
QString errnoToQString(int error);
// Flushes the stream into the file and closes it; false, with the file's error text, when any
// write on the way failed (close() alone would forget an earlier failed write).
bool closeAfterWriting(QTextStream *stream, QFileDevice *file, QString *errorString);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);

// Writes contents to <fileName>.new and renames that over fileName only once every byte was
// written, so a failed write never leaves a truncated file. The rename goes through the file
// engine that Qt picks for the name, so it works through the privileged server as well.
bool replaceFileContents(const QString &fileName, const QByteArray &contents,
                         QString *errorString);

} // namespace Pakwright

#endif // PAKWRIGHT_FILEUTILS_H

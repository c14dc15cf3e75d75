#ifndef PAKWRIGHT_REMOTEFILEENGINE_H
#define PAKWRIGHT_REMOTEFILEENGINE_H

#include "remoteobject.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

namespace Pakwright {

// Hands plain file names to the privileged server while administrator rights are held.
// Constructing it registers it with Qt; destroying it removes it.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override;

    // Runs on whichever thread makes a file object, under Qt's handler lock: nothing on its
    // way may make a Qt file object.
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// A file engine whose calls the privileged server carries out on an engine of its own; while
// it is not connected, a local engine that always knows the file name serves them.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint permissions) override;
    QByteArray id() const override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    bool setFileTime(const QDateTime &newDate, FileTime time) override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &file) override;
    // The server's descriptor means nothing here, so a connected engine has none to give.
    int handle() const override;
    bool cloneTo(QAbstractFileEngine *target) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
                   ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // The server engine's state; Qt's file classes see the base class's, which stays unset.
    bool atEnd() const;
    QFile::FileError error() const;
    QString errorString() const;

private:
    bool isRemote() const;
    bool connectAndName() const;
    qint64 readPart(const char *command, char *data, qint64 maxlen) const;

    QFSFileEngine m_fileEngine;
};

// Walks a listing that the engine fetched from the server in one request.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
                             const QStringList &files);
    ~RemoteFileEngineIterator() override;

    QString next() override;
    bool hasNext() const override;
    QString currentFileName() const override;

private:
    int m_index = -1;
    QStringList m_entries;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTEFILEENGINE_H

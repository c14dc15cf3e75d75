/*
 * Routes Qt's file operations to an engine on the privileged server, or to a local QFSFileEngine
 * while there is no connection. The handler's create() makes an engine, and naming that engine is
 * what opens its connection; if this fails, the name goes back to Qt. Later operations ask
 * isRemote(), which may connect again, and then either exchange requests and replies with the
 * server or call the local engine. The open file and its position live in whichever engine serves
 * the call, while the local one also keeps the name for a new connection. A remote listing arrives
 * whole, and RemoteFileEngineIterator walks it without further requests.
 */
#include "remotefileengine.h"

#include "protocol.h"
#include "remoteclient.h"

#include <QPair>
#include <QRegularExpression>

#include <cstring>
#include <memory>

namespace Pakwright {

namespace {

// Names with a scheme of lower-case letters and digits belong to other engines (installer://,
// file:///). Built once and only read afterwards, so threads can match it at the same time.
const QRegularExpression &schemePattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression expression(QRegularExpression::anchoredPattern(QLatin1String("[a-z0-9]*://.*")),
                                      QRegularExpression::DotMatchesEverythingOption);
        // Compiles the pattern now, inside the static's thread-safe initialization, instead of
        // during a first match.
        expression.optimize();
        return expression;
    }();
    return pattern;
}

QString command(const char *name)
{
    return QLatin1String(name);
}

// A packet carries at most one chunk: longer transfers go in parts, and the total counts,
// unless the first part fails. A short part ends the transfer.
template <typename Part>
qint64 inParts(qint64 length, const Part &part)
{
    // The loop body runs at least once, so a length of 0 still makes one request and can report
    // its failure. With a length of two and a half chunks the parts are one chunk, one chunk and
    // half a chunk. If the second fails, the result is one chunk, not -1.
    qint64 done = 0;
    do {
        const qint64 size = qMin<qint64>(length - done, Protocol::MaxDataChunk);
        const qint64 count = part(done, size);
        if (count < 0)
            return done > 0 ? done : -1;
        done += count;
        if (count < size)
            break;
    } while (done < length);
    return done;
}

} // namespace

RemoteFileEngineHandler::~RemoteFileEngineHandler() = default;

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (!RemoteClient::instance().isActive())
        return nullptr;
    if (schemePattern().match(fileName).hasMatch())
        return nullptr;
    // A leading colon marks a Qt resource, which is built into this process and has to be found
    // here. An empty name gives the server nothing to open.
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':')))
        return nullptr;

    std::unique_ptr<RemoteFileEngine> engine(new RemoteFileEngine);
    // This call makes the connection, so the check after it tells whether the server can serve the
    // name. On nullptr Qt goes on to its other engines, and the unique_ptr deletes this one; on
    // success Qt takes ownership.
    engine->setFileName(fileName);
    if (!engine->isConnectedToServer())
        return nullptr;
    return engine.release();
}

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QLatin1String(Protocol::QAbstractFileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine() = default;

// Every call decides anew. A new connection's server engine starts without a name, so it gets
// the one the local engine holds; a file that the old one had open stays closed.
bool RemoteFileEngine::isRemote() const
{
    // The name is sent only when a connection is made, not on a call that finds one. While remote
    // execution is off, connectToServer() returns false at once; otherwise this may wait for the
    // server to accept.
    return isConnectedToServer() || connectAndName();
}

bool RemoteFileEngine::connectAndName() const
{
    if (!connectToServer())
        return false;
    // Has to follow the creation of the server's engine and precede other commands to it. The name
    // is taken straight from m_fileEngine: fileName() would now ask the server's engine, which has
    // none yet.
    callRemoteMethod(command(Protocol::QAbstractFileEngineSetFileName), m_fileEngine.fileName(DefaultName));
    return true;
}

bool RemoteFileEngine::open(QIODevice::OpenMode mode)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineOpen), qint32(mode));
    return m_fileEngine.open(mode);
}

bool RemoteFileEngine::close()
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineClose));
    return m_fileEngine.close();
}

bool RemoteFileEngine::flush()
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineFlush));
    return m_fileEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSyncToDisk));
    return m_fileEngine.syncToDisk();
}

qint64 RemoteFileEngine::size() const
{
    // The stream puts no type tag before a number, so the width read here must be the width the
    // server writes.
    if (isRemote())
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEngineSize));
    return m_fileEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    if (isRemote())
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEnginePos));
    return m_fileEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSeek), offset);
    return m_fileEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineIsSequential));
    return m_fileEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRemove));
    return m_fileEngine.remove();
}

bool RemoteFileEngine::copy(const QString &newName)
{
    // Just the new name crosses the connection, not the file's contents; the server does the
    // copying.
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineCopy), newName);
    return m_fileEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRename), newName);
    return m_fileEngine.rename(newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRenameOverwrite), newName);
    return m_fileEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineLink), newName);
    return m_fileEngine.link(newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    if (isRemote()) {
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineMkdir), dirName,
                                      createParentDirectories);
    }
    return m_fileEngine.mkdir(dirName, createParentDirectories);
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    if (isRemote()) {
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRmdir), dirName,
                                      recurseParentDirectories);
    }
    return m_fileEngine.rmdir(dirName, recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSetSize), size);
    return m_fileEngine.setSize(size);
}

bool RemoteFileEngine::caseSensitive() const
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineCaseSensitive));
    return m_fileEngine.caseSensitive();
}

bool RemoteFileEngine::isRelativePath() const
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineIsRelativePath));
    return m_fileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    if (isRemote()) {
        return callRemoteMethod<QStringList>(command(Protocol::QAbstractFileEngineEntryList),
                                             qint32(filters), filterNames);
    }
    return m_fileEngine.entryList(filters, filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    if (isRemote()) {
        // The flags travel as a 32-bit number both ways, and QFlag turns the received number back
        // into the flag type.
        return FileFlags(QFlag(callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineFileFlags),
                                                        qint32(type))));
    }
    return m_fileEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint permissions)
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSetPermissions), qint32(permissions));
    return m_fileEngine.setPermissions(permissions);
}

// An identity of the server's file would be compared with local ones.
QByteArray RemoteFileEngine::id() const
{
    if (isRemote())
        return QByteArray();
    return m_fileEngine.id();
}

QString RemoteFileEngine::fileName(FileName file) const
{
    if (isRemote())
        return callRemoteMethod<QString>(command(Protocol::QAbstractFileEngineFileName), qint32(file));
    return m_fileEngine.fileName(file);
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    if (isRemote())
        return uint(callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineOwnerId), qint32(owner)));
    return m_fileEngine.ownerId(owner);
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    if (isRemote())
        return callRemoteMethod<QString>(command(Protocol::QAbstractFileEngineOwner), qint32(owner));
    return m_fileEngine.owner(owner);
}

bool RemoteFileEngine::setFileTime(const QDateTime &newDate, FileTime time)
{
    if (isRemote()) {
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSetFileTime), newDate,
                                      qint32(time));
    }
    return m_fileEngine.setFileTime(newDate, time);
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    if (isRemote())
        return callRemoteMethod<QDateTime>(command(Protocol::QAbstractFileEngineFileTime), qint32(time));
    return m_fileEngine.fileTime(time);
}

void RemoteFileEngine::setFileName(const QString &file)
{
    // The local engine gets the name first because connectAndName() reads it from there.
    // isRemote() is not used below, since on a new connection it would send the name and this
    // method would then send it again.
    m_fileEngine.setFileName(file);
    if (isConnectedToServer())
        callRemoteMethod(command(Protocol::QAbstractFileEngineSetFileName), file);
    else
        connectAndName();
}

int RemoteFileEngine::handle() const
{
    if (isRemote())
        return -1;
    return m_fileEngine.handle();
}

// The server's file cannot be cloned into a local one; Qt copies the bytes instead.
bool RemoteFileEngine::cloneTo(QAbstractFileEngine *target)
{
    if (isRemote())
        return false;
    return m_fileEngine.cloneTo(target);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
                                                                const QStringList &filterNames)
{
    if (!isRemote())
        return m_fileEngine.beginEntryList(filters, filterNames);
    QStringList entries = entryList(filters, filterNames);
    // QString() equals any empty string, so this drops entries without a name. The iterator gives
    // an empty name when it stands on no entry.
    entries.removeAll(QString());
    // The caller owns the iterator. It holds a snapshot, so later changes in the folder do not
    // show.
    return new RemoteFileEngineIterator(filters, filterNames, entries);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    if (isRemote())
        return nullptr;
    return m_fileEngine.endEntryList();
}

// The reply comes from outside this process: a count beyond what was asked for or what came
// along copies nothing.
qint64 RemoteFileEngine::readPart(const char *name, char *data, qint64 maxlen) const
{
    const auto reply = callRemoteMethod<QPair<qint64, QByteArray>>(command(name), maxlen);
    const qint64 count = reply.first;
    // With maxlen 100, a reply of 40 and 40 bytes is copied; 40 with 10 bytes, or 120 with any
    // number, gives -1. The check must come before the copy, as it keeps the copy within both
    // buffers.
    if (count < 0 || count > maxlen || count > reply.second.size())
        return -1;
    if (count > 0)
        std::memcpy(data, reply.second.constData(), size_t(count));
    return count;
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    if (!isRemote())
        return m_fileEngine.read(data, maxlen);
    // The offset moves only the target pointer. The server's engine advances its own position with
    // each part, so the parts join up without a seek.
    return inParts(maxlen, [this, data](qint64 offset, qint64 size) {
        return readPart(Protocol::QAbstractFileEngineRead, data + offset, size);
    });
}

// A line longer than a packet comes in several calls, as a caller with a short buffer gets it.
qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    if (!isRemote())
        return m_fileEngine.readLine(data, maxlen);
    // inParts() would be wrong here: a line that exactly fills a chunk looks like a full part, and
    // the next request would append the following line.
    return readPart(Protocol::QAbstractFileEngineReadLine, data, qMin<qint64>(maxlen, Protocol::MaxDataChunk));
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    if (!isRemote())
        return m_fileEngine.write(data, len);
    // Stops a negative length before it becomes the size of a byte array.
    if (len < 0)
        return -1;
    return inParts(len, [this, data](qint64 offset, qint64 size) {
        // fromRawData() does not copy, but the request is serialized before the call returns, so
        // the caller's buffer need not outlive it.
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEngineWrite),
                                        QByteArray::fromRawData(data + offset, int(size)));
    });
}

// Connected, Qt neither maps the server's file nor reads lines past this engine.
bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
                                 ExtensionReturn *output)
{
    if (isRemote())
        return false;
    return m_fileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    if (isRemote())
        return false;
    return m_fileEngine.supportsExtension(extension);
}

bool RemoteFileEngine::atEnd() const
{
    if (isRemote())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineAtEnd));
    return m_fileEngine.atEnd();
}

QFile::FileError RemoteFileEngine::error() const
{
    if (isRemote())
        return QFile::FileError(callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineError)));
    return m_fileEngine.error();
}

QString RemoteFileEngine::errorString() const
{
    if (isRemote())
        return callRemoteMethod<QString>(command(Protocol::QAbstractFileEngineErrorString));
    return m_fileEngine.errorString();
}

RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
                                                   const QStringList &files)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(files)
{
}

RemoteFileEngineIterator::~RemoteFileEngineIterator() = default;

bool RemoteFileEngineIterator::hasNext() const
{
    // The index starts at -1, before the first entry. An empty list compares -1 with -1 and has no
    // next; with two entries, next() moves to 0 and 1, and then 1 < 1 ends the walk.
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    // Past the end the index stays on the last entry, so the current name remains valid.
    if (!hasNext())
        return QString();
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    // value() returns an empty string for the starting index of -1, where at() would be out of
    // range.
    return m_entries.value(m_index);
}

} // namespace Pakwright

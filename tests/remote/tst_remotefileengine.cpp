/*
 * Tests file access that a server process carries out while the RemoteClient singleton is active,
 * and that Qt's local engines carry out while it is not. One RemoteFileEngineHandler stays
 * registered for the run, so QFile, QDir and QAbstractFileEngine::create all pass through it, and
 * setActive decides which side serves the next engine. A typical test names a socket and key,
 * works through Qt's classes, then checks the disk with the client inactive or with system calls.
 * Other tests send packets themselves or use a recorder with prepared answers. Work that needs
 * another user or a fresh process runs in child modes.
 */
#include "fileutils.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remotefileengine.h"

#include "operationfixtures.h"
#include "remoteclientfixtures.h"
#include "remotefixtures.h"
#include "testsupport.h"

#include <QAbstractSocket>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Pakwright;
using RemoteClientFixtures::RecordingServer;
using RemoteFixtures::DebugServer;
using RemoteFixtures::PacketClient;
using RemoteFixtures::ServerProcess;
using RemoteFixtures::packet;
using RemoteFixtures::payload;

namespace {

const QLatin1String recorderKey("key");

// Leaves the client active, so Qt file calls after this go to the server. A test that wants to see
// the local disk through Qt must call setActive(false) first.
void useServer(const QString &socket, const QString &key)
{
    RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
    RemoteClient::instance().setActive(true);
}

bool connectAuthorized(PacketClient *client, const QString &socket, const QString &key)
{
    bool granted = false;
    // A packet from authorize only means that an answer came; whether the key was accepted is in
    // granted, which is read last because authorize fills it.
    return client->connectTo(socket) && client->authorize(key, &granted) == PacketClient::Packet && granted;
}

// A null engine also gives false, which is why tests that expect a local engine check the pointer
// separately.
bool isRemote(QAbstractFileEngine *engine)
{
    return dynamic_cast<RemoteFileEngine *>(engine) != nullptr;
}

// Counted without Qt's file classes, which go through the server while the client is active.
int threadCount(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from position 0 matches only at the start of the line. The label is 8 characters
        // long, so "Threads:\t5" leaves "\t5", and stoi skips the tab.
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    // Reached when the status file cannot be read, for example because the process has ended, so
    // -1 never passes for a real count.
    return -1;
}

// Each entry in the process's fd folder is one open descriptor; "." and ".." are left out by their
// leading dot. The result is -1 if the folder cannot be opened.
int descriptorCount(qint64 pid)
{
    DIR *folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count;
}

// Both counts go into one string, so a single comparison covers them and a failure prints both.
QString resourcesOf(qint64 pid)
{
    return QString::fromLatin1("%1 threads, %2 descriptors").arg(threadCount(pid)).arg(descriptorCount(pid));
}

// Once the connections that came before (a probe of the socket) have ended.
QString settledResourcesOf(qint64 pid)
{
    QString settled = resourcesOf(pid);
    QElapsedTimer elapsed;
    elapsed.start();
    // Ten equal samples in a row, 100 ms apart, count as settled: about one second without change.
    // After 15 seconds the last sample is returned even if the numbers still move.
    for (int same = 0; same < 10 && !elapsed.hasExpired(15000); ++same) {
        QThread::msleep(100);
        const QString now = resourcesOf(pid);
        // The loop's increment turns -1 into 0, so any change starts the count of equal samples
        // again.
        if (now != settled)
            same = -1;
        settled = now;
    }
    return settled;
}

// lstat asks the kernel directly and does not follow a link, so the owner is that of the entry
// itself. A failure gives uid_t(-1), which cannot equal the root owner the tests expect.
uid_t ownerOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// What a file-system step gives without and then with the client active.
QString inactiveThenActive(const std::function<QString()> &step)
{
    // The step runs twice on the same paths, so its inactive run must not use up what the active
    // run needs. The first result is stored before the switch, which fixes the order, and the
    // client is left active.
    RemoteClient::instance().setActive(false);
    const QString inactive = step();
    RemoteClient::instance().setActive(true);
    return inactive + QLatin1Char(' ') + step();
}

// Turns success into 1 and failure into 0: a step that is refused locally but done by the server
// reads "0 1".
QString inactiveThenActive(const std::function<bool()> &step)
{
    return inactiveThenActive(std::function<QString()>([&step] { return QString::number(int(step())); }));
}

bool writeWithQFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    // QFile buffers, so write can count every byte before any reaches the file. Closing flushes
    // the rest, and only then does the error tell whether it arrived.
    file.close();
    return file.error() == QFile::NoError;
}

bool replace(const QString &path, const QByteArray &contents)
{
    QString errorString;
    return replaceFileContents(path, contents, &errorString);
}

} // namespace

// The file work of an installation in root's folders, as the test user. arguments: socket, key,
// root's 0755 folder, root's 0700 folder inside it
PAKWRIGHT_CHILD_MODE(fileWorkAsUser)
{
    // Handlers are registered per process, so the child needs its own. The client is only
    // initialised here, since inactiveThenActive switches it on and off for each step.
    const RemoteFileEngineHandler handler;
    RemoteClient::instance().init(arguments.value(0), arguments.value(1), Protocol::Debug, Protocol::User);
    const QDir folder(arguments.value(2));
    const QDir privateFolder(arguments.value(3));
    // A braced list is evaluated from left to right, so the steps run in the order in which their
    // lines are printed. The parent compares that text exactly, so a new or moved step needs the
    // same change there.
    const QStringList steps = {
        QLatin1String("write ") + inactiveThenActive([&] {
            return writeWithQFile(folder.filePath(QLatin1String("written")), "written");
        }),
        QLatin1String("copy ") + inactiveThenActive([&] {
            return QFile::copy(folder.filePath(QLatin1String("source")), folder.filePath(QLatin1String("copied")));
        }),
        QLatin1String("copy onto dangling link ") + inactiveThenActive([&] {
            return QFile::copy(folder.filePath(QLatin1String("source")), folder.filePath(QLatin1String("dangling")));
        }),
        QLatin1String("replace ") + inactiveThenActive([&] {
            return replace(folder.filePath(QLatin1String("replaced")), "new");
        }),
        QLatin1String("replace in private folder ") + inactiveThenActive([&] {
            return replace(privateFolder.filePath(QLatin1String("replaced")), "new");
        }),
        QLatin1String("replace over planted link ") + inactiveThenActive([&] {
            return replace(folder.filePath(QLatin1String("planted")), "new");
        }),
        QLatin1String("mkpath ") + inactiveThenActive([&] {
            return QDir().mkpath(folder.filePath(QLatin1String("made/deep")));
        }),
        QLatin1String("rename ") + inactiveThenActive([&] {
            return QFile::rename(folder.filePath(QLatin1String("old name")), folder.filePath(QLatin1String("new name")));
        }),
        QLatin1String("remove ") + inactiveThenActive([&] {
            return QFile::remove(folder.filePath(QLatin1String("removed")));
        }),
        QLatin1String("list private folder ") + inactiveThenActive(std::function<QString()>([&] {
            // The brackets keep an empty listing visible: "[]" when nothing could be listed,
            // "[replaced]" when the file was seen.
            return QLatin1Char('[') + privateFolder.entryList(QDir::Files).join(QLatin1Char(',')) + QLatin1Char(']');
        })),
    };
    RemoteClient::instance().setActive(false);
    std::cout << qPrintable(steps.join(QLatin1Char('\n'))) << std::endl;
    return 0;
}

// The process's first log message, while the client is active on a server that drops every
// connection at the key: Qt finds its logging settings through the file engines then.
// arguments: socket, key
PAKWRIGHT_CHILD_MODE(firstMessageWhileKeyIsDropped)
{
    // The handler and the active client must both be in place before anything is logged, because
    // an earlier message would already have made Qt look for its settings.
    const RemoteFileEngineHandler handler;
    useServer(arguments.value(0), arguments.value(1));
    qDebug() << "first message";
    RemoteClient::instance().setActive(false);
    return 0;
}

// One server and one handler are shared by most tests. Tests that kill, trace or count the
// resources of a server, or need it to accept the test user, start their own so that the shared
// one stays usable.
class tst_RemoteFileEngine : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last: the handler is already unregistered when the folder
    // removes its contents.
    QTemporaryDir m_folder;
    std::unique_ptr<DebugServer> m_server;
    std::unique_ptr<RemoteFileEngineHandler> m_handler;

    QString recorderSocket() const { return m_folder.filePath(QLatin1String("recorder")); }

    // A file made while the client is inactive.
    QString makeFile(const QString &name, const QByteArray &contents)
    {
        // A failed write gives an empty path, which the handler does not serve, so a caller's
        // isRemote check fails instead of the test going on with a missing file.
        const QString path = m_folder.filePath(name);
        return TestSupport::writeFile(path, contents) ? path : QString();
    }

private slots:
    // The metatype registration is needed by serverReleasesEveryEngine, which destroys engines
    // from another thread: Qt can queue a signal argument only if its type is registered.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_server.reset(new DebugServer);
        QVERIFY(m_server->isListening());
        m_handler.reset(new RemoteFileEngineHandler);
        // Sockets deleted off their thread queue a state change to it.
        qRegisterMetaType<QAbstractSocket::SocketState>();
    }

    // Also runs after each data row and after a test that stopped at a failed check with the
    // client still active, so the singleton's state does not carry over into the next test.
    void cleanup()
    {
        RemoteClient::instance().shutdown();
    }

    // Placing a bare socket name asks Qt's file classes, and so the handler, which reads the
    // client: the client's lock is not held meanwhile.
    void initPlacesBareSocketName()
    {
        RemoteClient::instance().init(QLatin1String("bare-name"), recorderKey, Protocol::Debug, Protocol::User);
        // Nothing listens at this name and the client is never activated: init alone turns it into
        // a path, such as /tmp/bare-name when the temporary folder is /tmp.
        QCOMPARE(RemoteClient::instance().socketName(), QDir::tempPath() + QLatin1String("/bare-name"));
    }

    void servesPlainNamesOnly_data()
    {
        QTest::addColumn<QString>("name");
        // The expected result while the client is active; while it is inactive, no row may give a
        // remote engine.
        QTest::addColumn<bool>("remote");
        QTest::newRow("absolute path") << "/a/x" << true;
        QTest::newRow("relative path") << "rel/x" << true;
        // Upper-case letters before "://" do not count as a scheme here, so this is an ordinary
        // relative path: a folder "HTTP:" with an entry x.
        QTest::newRow("upper-case scheme") << "HTTP://x" << true;
        QTest::newRow("appended data") << "installer://c/r" << false;
        QTest::newRow("file URL") << "file:///a/x" << false;
        QTest::newRow("empty scheme") << "://x" << false;
        QTest::newRow("empty name") << "" << false;
        // Resources are compiled into or loaded by the process itself, so asking the server for
        // them would look in the wrong process.
        QTest::newRow("resource") << ":/metadata/Updates.xml" << false;
    }

    void servesPlainNamesOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, remote);
        RemoteClient::instance().init(m_server->socket(), m_server->key(), Protocol::Debug, Protocol::User);
        std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(name));
        // Naming a server is not enough to make engines remote; the same name is tried again once
        // the client is active.
        QVERIFY(!isRemote(engine.get()));

        RemoteClient::instance().setActive(true);
        engine.reset(QAbstractFileEngine::create(name));
        QCOMPARE(isRemote(engine.get()), remote);
        // A remote engine must already have its connection when create returns, not only after its
        // first file operation.
        if (remote)
            QVERIFY(static_cast<RemoteFileEngine *>(engine.get())->isConnectedToServer());
    }

    void refusedKeyLeavesFilesLocal()
    {
        const QString path = m_folder.filePath(QLatin1String("after refusal"));
        useServer(m_server->socket(), QLatin1String("not the key"));
        std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(path));
        // Without this check a null engine would pass the next line as "not remote".
        QVERIFY(engine);
        QVERIFY(!isRemote(engine.get()));
        QVERIFY(writeWithQFile(path, "local"));
        // With the client off, the read below can only see the local disk, which shows where the
        // bytes were written.
        RemoteClient::instance().setActive(false);
        QCOMPARE(TestSupport::readFile(path), QByteArray("local"));
    }

    // Engines are made inside Qt's own file calls, which must not see an exception: a server
    // that goes away before it answers the key leaves the file local.
    void keyDroppedLeavesFilesLocal()
    {
        RecordingServer recorder(recorderSocket(), recorderKey);
        QVERIFY(recorder.isListening());
        // Set before the client is activated, so that the very first connection already ends at
        // the key.
        recorder.setDroppedCommand(Protocol::Authorize);
        const QString path = m_folder.filePath(QLatin1String("after drop"));
        useServer(recorderSocket(), recorderKey);
        std::unique_ptr<QAbstractFileEngine> engine;
        QCOMPARE(TestSupport::errorOf([&] { engine.reset(QAbstractFileEngine::create(path)); }),
                 QLatin1String("<no error>"));
        QVERIFY(engine);
        QVERIFY(!isRemote(engine.get()));
        QVERIFY(writeWithQFile(path, "local"));
        RemoteClient::instance().setActive(false);
        QCOMPARE(TestSupport::readFile(path), QByteArray("local"));
        // Shows that the client did connect and send its key; otherwise the test would also pass
        // if it had never tried the server.
        QVERIFY(recorder.commands().contains(Protocol::Authorize));

        // A new process is needed because only a process's first message triggers the search for
        // logging settings.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("firstMessageWhileKeyIsDropped"), { recorderSocket(), recorderKey });
        QVERIFY2(child.finished && child.exitCode == 0, child.standardError.constData());
        QVERIFY(child.standardError.contains("first message"));
    }

    // The reply always carries the full length asked for; only what was read lands in the
    // caller's buffer.
    void readCopiesOnlyWhatWasRead()
    {
        const QString path = makeFile(QLatin1String("forty"), QByteArray(40, 'a'));
        useServer(m_server->socket(), m_server->key());
        std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(path));
        QVERIFY(isRemote(engine.get()));
        QVERIFY(engine->open(QIODevice::ReadOnly | QIODevice::Unbuffered));

        // The dashes mark untouched bytes: of the 100 asked for, 40 are read and the last 60 must
        // keep their dashes.
        QByteArray buffer(100, '-');
        QCOMPARE(engine->read(buffer.data(), 100), qint64(40));
        QCOMPARE(buffer, QByteArray(40, 'a') + QByteArray(60, '-'));
        // Restores the marks so that the read at the end of the file, which gives 0 and not -1,
        // can be seen to copy nothing.
        buffer.fill('-');
        QCOMPARE(engine->read(buffer.data(), 100), qint64(0));
        QCOMPARE(buffer, QByteArray(100, '-'));

        QVERIFY(engine->close());
        // Opened only for writing, so a read is an error and gives -1. The buffer still holds the
        // dashes from the fill above.
        QVERIFY(engine->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
        QCOMPARE(engine->read(buffer.data(), 100), qint64(-1));
        QCOMPARE(buffer, QByteArray(100, '-'));
    }

    void forgedRepliesCopyNothing()
    {
        RecordingServer recorder(recorderSocket(), recorderKey);
        QVERIFY(recorder.isListening());
        // The forged reply claims 200 bytes, twice what the read below asks for.
        recorder.setRawAnswer("QAbstractFileEngine::read", packet("Reply", payload(qint64(200), QByteArray(200, 'z'))));
        // The empty and the null name must both be dropped from the listing, leaving "a" and "b".
        recorder.setRawAnswer("QAbstractFileEngine::entryList",
                              packet("Reply", payload(QStringList{ "a", "", "b", QString() })));
        useServer(recorderSocket(), recorderKey);
        std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(QLatin1String("/listed")));
        QVERIFY(isRemote(engine.get()));

        // The read gets the middle 100 of 300 bytes. If the 200 forged bytes were copied, they
        // would run through the upper guard area, bytes 200 to 299, so the whole array is
        // compared.
        QByteArray guarded(300, '-');
        QCOMPARE(engine->read(guarded.data() + 100, 100), qint64(-1));
        QCOMPARE(guarded, QByteArray(300, '-'));

        std::unique_ptr<QAbstractFileEngineIterator> it(engine->beginEntryList(QDir::AllEntries, QStringList()));
        QVERIFY(it);
        QStringList names;
        while (it->hasNext()) {
            it->next();
            names.append(it->currentFileName());
        }
        QCOMPARE(names, QStringList() << "a" << "b");
        // Stepping past the end gives an empty name and must not run off the list.
        QCOMPARE(it->next(), QString());

        // Replaces the earlier answer, so the next iterator starts on an empty list and next is
        // called without any entry.
        recorder.setRawAnswer("QAbstractFileEngine::entryList", packet("Reply", payload(QStringList())));
        it.reset(engine->beginEntryList(QDir::AllEntries, QStringList()));
        QVERIFY(it);
        QVERIFY(!it->hasNext());
        QCOMPARE(it->next(), QString());
        // Two iterators cost two requests, however often they are stepped.
        QCOMPARE(recorder.commands().count("QAbstractFileEngine::entryList"), 2);
        // The refused read reply did not make the client create a second engine on the server.
        QCOMPARE(recorder.commands().count("Create"), 1);
    }

    // Larger than a packet may be: written and read in one call each.
    void largeFileRoundTrips()
    {
        QByteArray contents(80 * 1024 * 1024, Qt::Uninitialized);
        // The first term repeats every 256 bytes and the second changes every 64 KiB, so the whole
        // pattern repeats only after 16 MiB. Byte 0 is 0 while byte 65536 is 1, so lost or swapped
        // chunks show up in the comparison.
        for (int i = 0; i < contents.size(); ++i)
            contents[i] = char((i * 7) ^ (i >> 16));
        const QString path = m_folder.filePath(QLatin1String("large"));
        useServer(m_server->socket(), m_server->key());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(contents), qint64(contents.size()));
            file.close();
            QCOMPARE(file.error(), QFile::NoError);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A second QFile does the reading, so the contents come back through a new engine and not
        // from the writer's buffer.
        const QByteArray read = file.readAll();
        QCOMPARE(read.size(), contents.size());
        // Compared with QVERIFY after the sizes, which give the more useful message when data is
        // missing.
        QVERIFY(read == contents);
    }

    void connectedEngineKeepsLocalMeansToItself()
    {
        const QString path = makeFile(QLatin1String("timed"), "contents");
        useServer(m_server->socket(), m_server->key());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is open in the server process, so this process has no descriptor of its own to
        // map or to hand out. The file time, in contrast, can be set through the server.
        QVERIFY(!file.map(0, 4));
        QCOMPARE(file.handle(), -1);
        // A fixed time in the past, which a file made a moment ago cannot have by chance.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        file.close();
        // Asked of the kernel directly, because QFileInfo would go through the still active
        // client.
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(qint64(status.st_mtime), qint64(1500000000));
    }

    // Sends the packets by hand, which allows lengths that would not come from a normal read, and
    // shows the raw reply.
    void serverEngineClampsReads()
    {
        const QString path = makeFile(QLatin1String("short"), "0123456789");
        PacketClient client;
        QVERIFY(connectAuthorized(&client, m_server->socket(), m_server->key()));
        // Create and the file name get no reply, so the first packet received below belongs to the
        // open call. A reply to either would shift all later comparisons by one.
        client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
        client.send(Protocol::QAbstractFileEngineSetFileName, payload(path));
        client.send(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
        QByteArray command;
        QByteArray data;
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        QCOMPARE(data, payload(true));

        // A negative length is answered with -1 and no bytes instead of being used as a size.
        client.send(Protocol::QAbstractFileEngineRead, payload(qint64(-5)));
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        QCOMPARE(data, payload(qint64(-1), QByteArray()));

        // More than a reply may carry: what fits, which is all there is.
        client.send(Protocol::QAbstractFileEngineRead, payload(qint64(100) * 1024 * 1024));
        QCOMPARE(client.receive(&command, &data), PacketClient::Packet);
        // A read reply holds the count and then a byte array. The array has the full clamped
        // length, so only the count tells that 10 of its bytes are file contents.
        QDataStream stream(data);
        stream.setVersion(Protocol::DataStreamVersion);
        qint64 count = 0;
        QByteArray bytes;
        stream >> count >> bytes;
        QCOMPARE(count, qint64(10));
        QCOMPARE(bytes.size(), Protocol::MaxDataChunk);
        QCOMPARE(bytes.left(10), QByteArray("0123456789"));
        client.close();
    }

    // The client may not be able to open the folder; the server syncs it once it has renamed.
    void serverSyncsFolderAfterRenaming()
    {
        const QString strace = QStandardPaths::findExecutable(QLatin1String("strace"));
        if (strace.isEmpty())
            QSKIP("strace is not installed.");
        // strace prints the resolved path of a descriptor, so a temporary folder reached through a
        // link would never match the pattern below.
        const QString folder = QFileInfo(m_folder.path()).canonicalFilePath() + QLatin1String("/synced");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QLatin1String("/components.xml");
        QVERIFY(TestSupport::writeFile(file, "old"));
        const QString socket = m_folder.filePath(QLatin1String("traced"));
        const QString key = QLatin1String("traced-key");
        const QString log = m_folder.filePath(QLatin1String("trace"));
        // The server runs under strace: -f follows its threads and child processes, and -y prints
        // the path behind each descriptor, which is how the folder's fsync is told from a file's.
        ServerProcess server({ strace, QLatin1String("-f"), QLatin1String("-y"), QLatin1String("-o"), log,
                               QLatin1String("-e"), QLatin1String("trace=fsync,rename,renameat,renameat2") },
                             QString::fromLatin1("DEBUG,%1,%2").arg(socket, key));
        QVERIFY(server.waitForSocket(socket));

        useServer(socket, key);
        QString errorString;
        QVERIFY2(replaceFileContents(file, "new", &errorString), qPrintable(errorString));
        RemoteClient::instance().setActive(false);
        PacketClient client;
        QVERIFY(connectAuthorized(&client, socket, key));
        // The server has to end before the log is read, so that the log is complete. The client is
        // already inactive here, so the request goes over a connection of its own.
        client.send(Protocol::Shutdown);
        QVERIFY(server.waitForFinished(10000));

        const QByteArray trace = TestSupport::readFile(log);
        // An empty log means that tracing itself did not work, for example where it is not
        // permitted, and says nothing about the server.
        if (trace.isEmpty())
            QSKIP(qPrintable(QLatin1String("strace cannot trace here: ") + QString::fromLocal8Bit(server.standardError())));
        QCOMPARE(TestSupport::readFile(file), QByteArray("new"));
        const QString escapedFile = QRegularExpression::escape(file);
        // Matches any of the three rename calls from components.xml.new to components.xml, and
        // only with the result 0, so failed attempts do not count.
        const QRegularExpression rename(QLatin1String("rename(at2?)?\\(.*\"") + escapedFile
                                        + QLatin1String("\\.new\".*\"") + escapedFile + QLatin1String("\".*\\)\\s+= 0"));
        const QRegularExpression syncFolder(QLatin1String("fsync\\(\\d+<") + QRegularExpression::escape(folder)
                                            + QLatin1String(">\\)\\s+= 0"));
        int renamedAt = -1;
        int syncedAt = -1;
        const QStringList lines = TestSupport::tracedCalls(trace);
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            // Only the first matching rename is taken, and the folder's fsync is looked for only
            // after it: a sync before the rename would not make the new name durable.
            if (renamedAt < 0 && rename.match(line).hasMatch())
                renamedAt = i;
            else if (renamedAt >= 0 && syncFolder.match(line).hasMatch())
                syncedAt = i;
        }
        QVERIFY2(renamedAt >= 0 && syncedAt > renamedAt, trace.constData());
    }

    void testUserWorksInRootFoldersThroughServer()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        DebugServer server(DebugServer::TestUser);
        QVERIFY(server.isListening());
        const QDir folder(TestSupport::makeSharedFolder(QLatin1String("root-files")));
        const QString privateFolder = folder.filePath(QLatin1String("private"));
        QVERIFY(QDir().mkdir(privateFolder));
        // With mode 0700 the test user can neither list the folder nor reach anything inside it,
        // so success there can only come from the server.
        QVERIFY(QFile::setPermissions(privateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto inFolder = [&folder](const char *name) { return folder.filePath(QLatin1String(name)); };

        QVERIFY(TestSupport::writeFile(inFolder("source"), "source"));
        // Mode 0604 lets the test user read the source as "other", so the local copy fails at the
        // destination and not at the source. The unusual mode also shows whether the copy keeps
        // it.
        QVERIFY(QFile::setPermissions(inFolder("source"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::link(inFolder("nowhere"), inFolder("dangling")));
        QVERIFY(TestSupport::writeFile(inFolder("replaced"), "old"));
        // Mode 0640 differs from common defaults, so the check below shows that replacing the
        // contents kept the old file's mode.
        QVERIFY(QFile::setPermissions(inFolder("replaced"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(TestSupport::writeFile(privateFolder + QLatin1String("/replaced"), "old"));
        QVERIFY(TestSupport::writeFile(inFolder("planted"), "old"));
        QVERIFY(TestSupport::writeFile(inFolder("victim"), "victim"));
        // The replacement is written under the name with ".new" added. A link waiting there must
        // not be followed, or root's server would overwrite the victim.
        QVERIFY(QFile::link(inFolder("victim"), inFolder("planted.new")));
        QVERIFY(TestSupport::writeFile(inFolder("old name"), "renamed"));
        QVERIFY(TestSupport::writeFile(inFolder("removed"), "removed"));

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("fileWorkAsUser"), { server.socket(), server.key(), folder.path(), privateFolder });
        QVERIFY2(child.finished && child.exitCode == 0, child.standardError.constData());
        // The first result on each line is the test user's own attempt, the second the one through
        // the server. Writing through a dangling link must fail both ways.
        QCOMPARE(QString::fromUtf8(child.standardOutput), QLatin1String(
                     "write 0 1\n"
                     "copy 0 1\n"
                     "copy onto dangling link 0 0\n"
                     "replace 0 1\n"
                     "replace in private folder 0 1\n"
                     "replace over planted link 0 1\n"
                     "mkpath 0 1\n"
                     "rename 0 1\n"
                     "remove 0 1\n"
                     "list private folder [] [replaced]\n"));

        // The parent never activates its own client, so these checks look at the disk directly.
        QCOMPARE(TestSupport::readFile(inFolder("written")), QByteArray("written"));
        QCOMPARE(TestSupport::readFile(inFolder("copied")), QByteArray("source"));
        QCOMPARE(OperationFixtures::modeOf(inFolder("copied")), mode_t(0604));
        // The refused copy left the link as it was and did not create its target.
        QVERIFY(QFileInfo(inFolder("dangling")).isSymLink());
        QVERIFY(!QFileInfo::exists(inFolder("nowhere")));
        QCOMPARE(TestSupport::readFile(inFolder("replaced")), QByteArray("new"));
        QCOMPARE(OperationFixtures::modeOf(inFolder("replaced")), mode_t(0640));
        QCOMPARE(TestSupport::readFile(privateFolder + QLatin1String("/replaced")), QByteArray("new"));
        QCOMPARE(TestSupport::readFile(inFolder("planted")), QByteArray("new"));
        QVERIFY(!QFileInfo(inFolder("planted")).isSymLink());
        QCOMPARE(TestSupport::readFile(inFolder("victim")), QByteArray("victim"));
        QVERIFY(QFileInfo(inFolder("made/deep")).isDir());
        QCOMPARE(TestSupport::readFile(inFolder("new name")), QByteArray("renamed"));
        QVERIFY(!QFileInfo::exists(inFolder("old name")));
        QVERIFY(!QFileInfo::exists(inFolder("removed")));
        // Root as owner shows that the server made these entries, since files made by the test
        // user would belong to that user.
        for (const char *name : { "written", "copied", "replaced", "planted", "made", "made/deep" })
            QCOMPARE(ownerOf(inFolder(name)), uid_t(0));
        QCOMPARE(ownerOf(privateFolder + QLatin1String("/replaced")), uid_t(0));
        // No temporary file may stay behind, neither from a replacement nor from QFile::copy,
        // which uses the qt_temp names. QDir::System is needed to list broken links too.
        QCOMPARE(QDir(folder).entryList(QStringList() << "*.new" << "qt_temp.*", QDir::AllEntries | QDir::System),
                 QStringList());
    }

    // A file opened through the server is open only there; after a new connection the server's
    // engine knows the name again, but not the open file.
    void engineAfterDropAndRestart()
    {
        const QString path = makeFile(QLatin1String("restart"), QByteArray(40, 'r'));
        const QString socket = m_folder.filePath(QLatin1String("restarting"));
        // Used for both servers, so the second one takes the same socket and key and the client
        // needs no new init.
        const QString value = QString::fromLatin1("DEBUG,%1,restart-key").arg(socket);
        std::unique_ptr<ServerProcess> server(new ServerProcess(value));
        QVERIFY(server->waitForSocket(socket));
        useServer(socket, QLatin1String("restart-key"));
        std::unique_ptr<QAbstractFileEngine> opened(QAbstractFileEngine::create(path));
        // Two engines for one path tell the cases apart: one has its file open on the server, the
        // other only knows its name.
        std::unique_ptr<QAbstractFileEngine> named(QAbstractFileEngine::create(path));
        QVERIFY(isRemote(opened.get()));
        QVERIFY(isRemote(named.get()));
        QVERIFY(opened->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        char buffer[10];
        QCOMPARE(opened->read(buffer, sizeof buffer), qint64(10));

        RemoteClient::instance().setActive(false);
        // The open file existed only on the server, so the engine reports an error instead of
        // continuing on the local file.
        QCOMPARE(opened->read(buffer, sizeof buffer), qint64(-1));

        QCOMPARE(::kill(pid_t(server->processId()), SIGKILL), 0);
        QVERIFY(server->waitForFinished(10000));
        // A killed server cannot remove its socket file. It is deleted here so that waitForSocket
        // finds the new server's socket and not the old one.
        QCOMPARE(::unlink(QFile::encodeName(socket).constData()), 0);
        server.reset(new ServerProcess(value));
        QVERIFY(server->waitForSocket(socket));
        RemoteClient::instance().setActive(true);

        auto *namedEngine = static_cast<RemoteFileEngine *>(named.get());
        // The socket learns of the lost connection through the event loop, so the state is polled
        // while events are processed.
        QTRY_VERIFY(!namedEngine->isConnectedToServer());
        // Asking for the size makes the engine connect again and tell the new server its file
        // name; 40 is the size of the file made above.
        QCOMPARE(named->size(), qint64(40));
        QVERIFY(namedEngine->isConnectedToServer());
        QCOMPARE(opened->read(buffer, sizeof buffer), qint64(-1));
    }

    void serverDeathDuringReadThrows()
    {
        DebugServer server;
        QVERIFY(server.isListening());
        const QString fifo = m_folder.filePath(QLatin1String("fifo"));
        // A FIFO without data keeps the server inside its read, so the kill reliably falls between
        // the request and its reply.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Held open, so that the server's read waits for data instead of ending.
        const int held = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        useServer(server.socket(), server.key());
        std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(fifo));
        QVERIFY(isRemote(engine.get()));
        QVERIFY(engine->open(QIODevice::ReadOnly | QIODevice::Unbuffered));

        const pid_t pid = pid_t(server.process().processId());
        // The read below blocks this thread, so the kill must come from another one. The 300 ms
        // give the request time to reach the server.
        std::thread killer([pid] {
            QThread::msleep(300);
            ::kill(pid, SIGKILL);
        });
        char buffer[16];
        const QString error = TestSupport::errorOf([&] { engine->read(buffer, sizeof buffer); });
        // Joined before the check, because a failed QVERIFY2 returns at once and destroying a
        // joinable std::thread ends the whole process.
        killer.join();
        ::close(held);
        // Unlike a server lost while an engine is being made, one lost during a read does raise an
        // error, which names the command.
        QVERIFY2(error.startsWith(QLatin1String("Could not read all data after sending command: "
                                                "QAbstractFileEngine::read.")), qPrintable(error));
    }

    void serverReleasesEveryEngine()
    {
        DebugServer server;
        QVERIFY(server.isListening());
        const QString path = makeFile(QLatin1String("counted"), "counted");
        const qint64 pid = server.process().processId();
        // The baseline must be free of connections that are still ending, or the final comparison
        // would wait for a count that never returns.
        const QString before = settledResourcesOf(pid);
        useServer(server.socket(), server.key());

        // These engines live and die on one thread, the ordinary case in which a leak of even one
        // descriptor per file would add up to 1000.
        for (int i = 0; i < 1000; ++i) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            file.close();
        }
        // Opened on a thread of their own and destroyed here while it still runs: they cannot
        // say "Destroy", and the server sees their sockets close with the files still open.
        std::vector<std::unique_ptr<QAbstractFileEngine>> engines;
        bool opened = true;
        QSemaphore openedAll;
        // Keeps the worker alive until the engines are gone; their sockets belong to a thread that
        // is still running when they are destroyed.
        QSemaphore destroyedAll;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; i < 50; ++i) {
                engines.emplace_back(QAbstractFileEngine::create(path));
                // The earlier result comes last in the condition, so a failure is remembered while
                // every later file is still opened.
                opened = isRemote(engines.back().get())
                        && engines.back()->open(QIODevice::ReadOnly | QIODevice::Unbuffered) && opened;
            }
            openedAll.release();
            destroyedAll.acquire();
        }));
        worker->start();
        // The semaphore also hands over the vector: the worker no longer touches it after the
        // release, so it can be cleared here without a lock.
        QVERIFY(openedAll.tryAcquire(1, 60000));
        engines.clear();
        destroyedAll.release();
        QVERIFY(worker->wait(10000));
        QVERIFY(opened);

        // The server notices closed sockets in its own time, so its counts are polled for up to 20
        // seconds. They must return exactly to the baseline; one engine left behind would keep its
        // file's descriptor open.
        QTRY_COMPARE_WITH_TIMEOUT(resourcesOf(pid), before, 20000);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_RemoteFileEngine)

#include "tst_remotefileengine.moc"

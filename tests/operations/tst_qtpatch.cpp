/*
 * Tests how Qt's built-in paths are moved to a new folder, from the single routines up to the
 * whole operation. The lower tests feed bytes, small files and shell scripts posing as qmake
 * straight to the QtPatch functions. The upper ones build a small Qt tree, run QtPatchOperation on
 * it and read the files back, with the old paths coming either from a qmake in the tree or from
 * output that ConsumeOutputOperation stored in the engine beforehand. Cases that change
 * process-wide state, such as the locale codec or the file size limit, run in a child process that
 * answers on standard output.
 */
#include "qtpatch.h"
#include "qtpatch_p.h"
#include "qtpatchoperation.h"

#include "consumeoutputoperation.h"
#include "packagemanagercore.h"

#include "authorizationfixtures.h"
#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QResource>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

using OperationFixtures::Tree;
using OperationFixtures::modeOf;
using Pakwright::PackageManagerCore;
using Pakwright::QtPatchOperation;

using QmakeValues = QHash<QString, QByteArray>;
using Replacements = QHash<QByteArray, QByteArray>;

// Lets a QTest column hold this hash. The macro takes one argument, so the comma in the hash type
// has to hide behind the alias, and it specialises a Qt template, so it must stand outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(QmakeValues)

namespace {

// Qt keeps each path record in a fixed-size block: the text, then NULs.
const int recordSize = 268;

// The text has to be shorter than recordSize, or no NUL is left to end it.
QByteArray record(const QByteArray &text)
{
    // For "qt_prfxpath=/build/qt", 21 bytes long, this adds 247 NULs.
    return text + QByteArray(recordSize - text.size(), '\0');
}

// A stand-in for a Qt library: the records between other bytes.
QByteArray libraryWith(const QList<QByteArray> &records)
{
    // The literal is split because E is a hex digit: in one piece the escape would run on into
    // "ELF".
    QByteArray bytes = QByteArray("\x7f" "ELF") + QByteArray(60, '\x01');
    for (const QByteArray &text : records)
        bytes += record(text) + QByteArray(8, '\xff');
    // The size depends only on the number of records: 64 bytes in front, then 268 + 8 for each.
    // The eight 0xff bytes bound the NULs a longer path may grow into.
    return bytes;
}

// The record that starts with name, up to its first NUL.
QByteArray recordText(const QByteArray &bytes, const QByteArray &name)
{
    // Takes the first occurrence, so a caller after a later one has to cut the bytes first.
    const int start = bytes.indexOf(name);
    // A name that is not found gives an empty result, which then fails the comparison in the
    // calling test.
    return start < 0 ? QByteArray() : bytes.mid(start, bytes.indexOf('\0', start) - start);
}

// A qmake stand-in with the given shell body that notes each run in "runs" beside it.
QString writeQmake(const QString &folder, const QByteArray &body)
{
    // The tests put the script at bin/qmake below the Qt folder because the operation looks for it
    // there when it is given no stored output.
    const QString path = folder + QLatin1String("/bin/qmake");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Encoded as a file name, since the path goes into the script as raw bytes and the shell has
    // to reach the same folder that Qt made. The single quotes in the script keep spaces in the
    // path together.
    const QByteArray runs = QFile::encodeName(QFileInfo(path).absolutePath() + QLatin1String("/runs"));
    // The run is noted before the body starts, so a body that crashes or hangs is still counted,
    // and one can read its own run number from the file. An empty result means that the script
    // could not be written.
    return AuthorizationFixtures::writeScript(path, "echo run >> '" + runs + "'\n" + body) ? path : QString();
}

// Builds a script body that prints the output as it stands. The quoted delimiter turns off shell
// expansion, and as the closing word needs a line of its own, the printed text gains a newline:
// "garbage" comes out as "garbage\n".
QByteArray printing(const QByteArray &output)
{
    return "cat <<'QMAKE_END'\n" + output + "\nQMAKE_END";
}

// Counts the lines the script has appended. A qmake that never ran has left no such file, which
// the tests expect to read as 0.
int runsOf(const QString &qmake)
{
    return TestSupport::readFile(QFileInfo(qmake).absolutePath() + QLatin1String("/runs")).count('\n');
}

// Gets the error text by making the same open fail here, so that expected messages need not spell
// out wording that depends on the system. The mode has to match the one used by the code under
// test, as the reason for the failure can depend on it.
QString openErrorOf(const QString &fileName, QIODevice::OpenMode mode)
{
    // Keeps what Qt logs about the failing open out of the calling test's output.
    TestSupport::LogCapture quiet;
    QFile file(fileName);
    file.open(mode);
    return file.errorString();
}

// An engine over a plain installer configuration.
struct Engine
{
    // Members are built in this order and destroyed in reverse, so the configuration is mounted
    // before the core is made and outlives it. Swapping the two would break that.
    std::unique_ptr<TestSupport::MetaResource> config = EngineFixtures::mountConfig(
            EngineFixtures::configWithTarget(TestSupport::testRoot() + QLatin1String("/target")));
    // Made after the configuration above, which has to be in place by then.
    std::unique_ptr<PackageManagerCore> core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
};

// Runs an operation with the given arguments and returns its outcome; error() and errorString()
// can be read from it afterwards. A null core is allowed and means that the operation gets no
// "installer" value at all.
bool perform(WexUpdater::UpdateOperation *operation, PackageManagerCore *core, const QStringList &arguments)
{
    operation->setArguments(arguments);
    if (core)
        operation->setValue(QLatin1String("installer"), QVariant::fromValue(core));
    // The lambda holds only the pointer, so the operation has to live until runOnPool hands back
    // the result.
    return OperationFixtures::runOnPool([operation] { return operation->performOperation(); });
}

// A built Qt whose qmake reports /build/q€, patched through ConsumeOutput's value with that
// qmake removed. Gives the outcome and the patched record and build file.
QJsonObject patchThroughStoredOutput(const QString &target)
{
    // The euro sign is three bytes in UTF-8 and has no place in ISO-8859-1, so a detour through
    // that locale's codec would lose it and the old path would no longer match.
    const QByteArray oldPrefix("/build/q\xe2\x82\xac");
    OperationFixtures::writeTree(target, Tree({
        { "lib/libQt5Core.so", libraryWith({ "qt_prfxpath=" + oldPrefix }) },
        { "lib/pkgconfig/Qt5Core.pc", "prefix=" + oldPrefix + "\n" } }));
    // The result is not checked here: if the script could not be written, the consume step fails
    // and "consumed" tells the caller.
    const QString qmake = writeQmake(target, printing("QT_INSTALL_PREFIX:" + oldPrefix));

    TestSupport::LogCapture quiet;
    const Engine engine;
    PackageManagerCore *const core = engine.core.get();
    Pakwright::ConsumeOutputOperation consume;
    // Has to come before the removal below, as it is the step that runs qmake and stores its
    // output under QMAKE_OUT.
    const bool consumed = perform(&consume, core, { QLatin1String("QMAKE_OUT"), qmake, QLatin1String("-query") });
    // With qmake gone, the patch can take the old prefix only from the stored value.
    QFile::remove(qmake);
    QtPatchOperation patch;
    // The key argument is in lower case and stands between the type and the folder here; other
    // tests write it differently and put it first or last, so neither its case nor its position
    // may matter.
    const bool patched = perform(&patch, core, { QLatin1String("linux"),
            QLatin1String("qmakeoutputinstallerkey=QMAKE_OUT"), target, QLatin1String("qt5") });
    // Both files are read before the tree is removed below.
    const QByteArray library = TestSupport::readFile(target + QLatin1String("/lib/libQt5Core.so"));
    const QByteArray buildFile = TestSupport::readFile(target + QLatin1String("/lib/pkgconfig/Qt5Core.pc"));
    // Named in this locale's encoding, the tree can be removed only from here.
    QDir(target).removeRecursively();
    // JSON strings hold Unicode text, not free bytes, so the file contents travel as hex and the
    // caller can compare them byte for byte in either locale.
    return QJsonObject({
        { "consumed", consumed },
        { "patched", patched },
        { "errorString", patch.errorString() },
        { "record", QString::fromLatin1(recordText(library, "qt_prfxpath=").toHex()) },
        { "size", library.size() },
        { "pc", QString::fromLatin1(buildFile.toHex()) } });
}

// Keeps the cases with failing qmakes quick. The values hold for the whole process, so a test that
// changes them has to call this again, and a child process has to call it for itself.
void shortenWaits()
{
    QtPatch::setQmakeTimeout(5000);
    QtPatch::setRetryPause(1);
}

} // namespace

// Builds the tree below arguments[0] + "/nü" after making ISO-8859-1 the locale's codec.
PAKWRIGHT_CHILD_MODE(patchInLatin1Locale)
{
    // The child does not go through initTestCase, so it sets the waits itself.
    shortenWaits();
    // Must come before any path is used: Qt encodes file names with this codec, so from here on
    // the ü of the folder reaches the disk as the single byte FC instead of C3 BC.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const QJsonObject result = patchThroughStoredOutput(arguments.value(0) + QString::fromUtf8("/n\xc3\xbc"));
    // The parent parses the whole of standard output as one JSON document, so nothing else may be
    // printed there.
    std::fputs(QJsonDocument(result).toJson().constData(), stdout);
    return 0;
}

// Arguments: "binary" or "text", the file size limit, the file, the search and the
// replacement bytes. Prints the routine's answer.
PAKWRIGHT_CHILD_MODE(patchUnderLimit)
{
    // A code other than 0 tells the parent that the limit could not be set, which keeps a failed
    // setup apart from a patch that was refused.
    if (!OperationFixtures::limitFileSize(arguments.value(1)))
        return 4;
    const QString file = arguments.value(2);
    const QByteArray search = arguments.value(3).toUtf8();
    const QByteArray replacement = arguments.value(4).toUtf8();
    TestSupport::LogCapture quiet;
    // The binary routine takes one pair, the text routine a table, so the same pair is wrapped in
    // a table of one entry.
    const bool patched = arguments.value(0) == QLatin1String("binary")
            ? QtPatch::patchBinaryFile(file, search, replacement)
            : QtPatch::patchTextFile(file, Replacements({ { search, replacement } }));
    // The answer goes to standard output and the exit code is 0 for both outcomes, so "false"
    // cannot be mistaken for a child that broke down.
    std::fputs(patched ? "true" : "false", stdout);
    return 0;
}

// QTest calls each private slot as a test, after initTestCase. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row; QFETCH finds a column by its
// name and type, so both must agree in the two slots.
class tst_QtPatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        shortenWaits();
    }

    // Rows hold whole lists, byte for byte, so the order of the lines and the last newline count
    // too. In the tree tests, files named above the %% line have their path records patched, while
    // the patterns below it pick the files whose text is replaced.
    void fileListsAreCompiledInAsTheyStand_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("linux") << "linux" << QByteArray(
                "bin/qmake\nbin/lrelease\nlib/libQtCore.so\n%%\n*.la\n*.prl\n*.pc\n*.pri\n"
                "mkspecs/default-host/qmake.conf\n");
        QTest::newRow("linux-qt5") << "linux-qt5" << QByteArray(
                "bin/qmake\nbin/lrelease\nbin/qdoc\nlib/libQt5Core.so\n%%\n*.la\n*.prl\n*.pc\n*.pri\n"
                "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake\nmkspecs/default-host/qmake.conf\n");
        // Two lists share this content, so a change to one of them needs a row of its own.
        const QByteArray embedded("bin/qmake\nbin/lrelease\nbin/qdoc\nhost-bin/qmake\nhost-bin/lrelease\n"
                                  "host-bin/qdoc\n%%\n*.la\n*.prl\n*.pc\n*.pri\n*.cmake\n");
        QTest::newRow("linux-emb-arm") << "linux-emb-arm" << embedded;
        QTest::newRow("linux-emb-arm-qt5") << "linux-emb-arm-qt5" << embedded;
        QTest::newRow("windows-qt5") << "windows-qt5" << QByteArray(
                "bin/qmake.exe\nbin/lrelease.exe\nbin/qdoc.exe\nbin/Qt5Core.dll\nbin/Qt5Cored.dll\n"
                "lib/Qt5Core.dll\nlib/Qt5Cored.dll\n%%\n*.la\n*.prl\n*.pc\n*.pri\nmkspecs/default/qmake.conf\n"
                "mkspecs/default-host/qmake.conf\n.qmake.cache\nlib/prl.txt\n"
                "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake\n");
        QTest::newRow("macx-emb-arm-qt5") << "macx-emb-arm-qt5" << QByteArray(
                "bin/qmake\nbin/lrelease\nbin/qdoc\n%%\n*.la\n*.prl\n*.pc\n*.pri\n*.cmake\n");
    }

    // This program never calls init(): the lists are there from the start.
    void fileListsAreCompiledInAsTheyStand()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);

        const QString path = QLatin1String(":/files-to-patch-") + name;
        // Compares what a reader gets through the resource path, where Qt would unpack a
        // compressed entry unnoticed.
        QCOMPARE(TestSupport::readFile(path), content);
        // Has to be checked separately for that reason: the comparison above would pass for a
        // compressed entry as well.
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }

    void theOtherFileListsExist()
    {
        // These lists are checked only for their start and for the run of patterns they share. The
        // prefix "bin/qmake" also matches "bin/qmake.exe", so one condition serves the Windows
        // lists too.
        for (const char *name : { "windows", "windows-emb-arm", "windows-emb-arm-qt5", "macx", "macx-qt5" }) {
            const QByteArray content = TestSupport::readFile(QLatin1String(":/files-to-patch-") + QLatin1String(name));
            QVERIFY2(content.startsWith("bin/qmake") && content.contains("\n%%\n*.la\n*.prl\n*.pc\n*.pri\n"), name);
        }
        const QByteArray macx = TestSupport::readFile(QLatin1String(":/files-to-patch-macx"));
        // The newlines on both sides make each of these a whole line, so a longer name that merely
        // contains the text does not count.
        QVERIFY(macx.contains("\nbin/qdoc3\n"));
        QVERIFY(macx.contains("\nbin/qttracereplay.app/Contents/MacOS/qttracereplay\n"));
        QVERIFY(macx.contains("\nlib/QtCore.framework/QtCore_debug\n"));
    }

    void readsQmakeOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QmakeValues>("values");

        // A value of **Unknown** drops the key altogether, so a lookup finds nothing instead of a
        // false path.
        QTest::newRow("unknown skipped") << QByteArray("QT_INSTALL_PREFIX:/build/qt\nQT_INSTALL_DEMOS:**Unknown**\n")
                                         << QmakeValues({ { "QT_INSTALL_PREFIX", "/build/qt" } });
        // Splits at the first colon only, which keeps values that contain colons whole: "a:b:c"
        // gives key "a" and value "b:c".
        QTest::newRow("first colon") << QByteArray("a:b:c") << QmakeValues({ { "a", "b:c" } });
        QTest::newRow("key with slash") << QByteArray("QT_HOST_PREFIX/get:/x")
                                        << QmakeValues({ { "QT_HOST_PREFIX/get", "/x" } });
        QTest::newRow("no trimming") << QByteArray(" KEY : /x \n") << QmakeValues({ { " KEY ", " /x " } });
        QTest::newRow("later wins") << QByteArray("K:/one\nK:/two\n") << QmakeValues({ { "K", "/two" } });
        // A line without a colon and an empty line yield no entry, but a key with nothing behind
        // the colon is kept with an empty value.
        QTest::newRow("no colon, empty value") << QByteArray("garbage\n\nQT_SYSROOT:\n")
                                               << QmakeValues({ { "QT_SYSROOT", "" } });
        // A carriage return is dropped only at the end of a line. "\r\n" loses both bytes and the
        // last "/c\r" becomes "/c" even without a newline, while the one inside "/b\rc" stays.
        QTest::newRow("line ends") << QByteArray("A:/a\r\nB:/b\rc\nC:/c\r")
                                   << QmakeValues({ { "A", "/a" }, { "B", "/b\rc" }, { "C", "/c" } });
        // Values stay bytes: the lone 0xfc is not valid UTF-8 and would not survive a conversion
        // to text and back.
        QTest::newRow("bytes kept") << QByteArray("P:/build/q\xe2\x82\xac\nL:/opt/\xfc\n")
                                    << QmakeValues({ { "P", "/build/q\xe2\x82\xac" }, { "L", "/opt/\xfc" } });
    }

    void readsQmakeOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(QmakeValues, values);
        // Hashes compare without regard to order, so the rows settle the entries and not their
        // sequence.
        QCOMPARE(QtPatch::readQmakeOutput(output), values);
    }

    // The content must keep its length in every row, since other data in a library lies at fixed
    // offsets. A shorter replacement is filled up with NULs; a longer one may use only NULs that
    // directly follow the match, and one of them has to remain as the terminator.
    void patchesBinaryInPlace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("search");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<QByteArray>("patched");
        QTest::addColumn<bool>("result");

        const QByteArray nul(1, '\0');
        // The search is 16 bytes long and the replacement 14, so two NULs make up the difference
        // and " yy" stays where it was.
        QTest::newRow("shorter, padded") << QByteArray("xx qt_prfxpath=/a/b yy") << QByteArray("qt_prfxpath=/a/b")
                                         << QByteArray("qt_prfxpath=/c")
                                         << QByteArray("xx qt_prfxpath=/c") + nul + nul + " yy" << true;
        QTest::newRow("twice") << QByteArray("/a/b|/a/b") << QByteArray("/a/b") << QByteArray("/c")
                               << "/c" + nul + nul + "|/c" + nul + nul << true;
        // Finding nothing counts as success, so a result of true does not prove that something was
        // replaced.
        QTest::newRow("no match") << QByteArray("abc") << QByteArray("/x") << QByteArray("/y")
                                  << QByteArray("abc") << true;
        // The replacement needs two bytes more. Three NULs follow the match, so it fits and one
        // NUL is left in front of the X.
        QTest::newRow("longer, into NULs") << "p=/a" + QByteArray(3, '\0') + "X" << QByteArray("p=/a")
                                           << QByteArray("p=/abc") << "p=/abc" + nul + "X" << true;
        // Here the two extra bytes would use up both NULs and leave none to end the text, so the
        // match stays as it is and the result is false.
        QTest::newRow("longer, at the end") << "p=/a" + nul + nul << QByteArray("p=/a") << QByteArray("p=/abc")
                                            << "p=/a" + nul + nul << false;
        // Only the one NUL next to the match counts. The two behind the X belong to other data and
        // do not help.
        QTest::newRow("longer, before data") << "p=/a" + nul + "X" + nul + nul << QByteArray("p=/a")
                                             << QByteArray("p=/abc") << "p=/a" + nul + "X" + nul + nul << false;
        // The first match has three NULs behind it and is patched, the second has one and is not.
        // So a result of false does not mean that the content is unchanged.
        QTest::newRow("longer, one of two fits") << "p=/a" + QByteArray(3, '\0') + "|p=/a" + nul
                                                 << QByteArray("p=/a") << QByteArray("p=/abc")
                                                 << "p=/abc" + nul + "|p=/a" + nul << false;
    }

    void patchesBinaryInPlace()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, search);
        QFETCH(QByteArray, replacement);
        QFETCH(QByteArray, patched);
        QFETCH(bool, result);

        QBuffer buffer(&content);
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        // Starts away from the beginning on purpose of the check: in the row "twice" the first
        // match lies at offset 0 and would be missed by a search from the current position.
        QVERIFY(buffer.seek(2));
        QCOMPARE(QtPatch::patchBinaryFile(&buffer, search, replacement), result);
        // The device is handed back at its start, whether or not the patch succeeded.
        QCOMPARE(buffer.pos(), qint64(0));
        QCOMPARE(buffer.data(), patched);
    }

    void patchesOnlyWritableDevices()
    {
        QByteArray content("qt_prfxpath=/a/b");
        QBuffer buffer(&content);
        // Open, but not for writing: the routine has to refuse with a warning and leave the bytes
        // alone.
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        TestSupport::LogCapture log;
        QVERIFY(!QtPatch::patchBinaryFile(&buffer, "qt_prfxpath=/a/b", "qt_prfxpath=/c"));
        QVERIFY(log.contains(QLatin1String("qpatch: warning: This function needs an open device for writing.")));
        QCOMPARE(content, QByteArray("qt_prfxpath=/a/b"));
    }

    void patchesBinaryFileByName()
    {
        QTemporaryDir directory;
        const QString file = directory.filePath(QLatin1String("libQt5Core.so"));
        const QByteArray library = libraryWith({ "qt_prfxpath=/build/qt" });
        QVERIFY(TestSupport::writeFile(file, library));

        // The new text is 20 bytes long and the old one 21, so the record gains one NUL and the
        // size of the file stays the same, as checked below.
        QVERIFY(QtPatch::patchBinaryFile(file, "qt_prfxpath=/build/qt", "qt_prfxpath=/opt/qt5"));
        const QByteArray patched = TestSupport::readFile(file);
        QCOMPARE(patched.size(), library.size());
        QCOMPARE(recordText(patched, "qt_prfxpath="), QByteArray("qt_prfxpath=/opt/qt5"));

        TestSupport::LogCapture log;
        // A file that does not exist gives false and a log entry rather than being created.
        QVERIFY(!QtPatch::patchBinaryFile(directory.filePath(QLatin1String("missing")), "a", "b"));
        QVERIFY(log.containsPart(QLatin1String("not found")));
    }

    void opensForPatchingOnlyAClosedFile()
    {
        QTemporaryDir directory;
        const QString path = directory.filePath(QLatin1String("file"));
        QVERIFY(TestSupport::writeFile(path, "x"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));

        TestSupport::LogCapture log;
        // An open file is refused and keeps the mode it had; it is not quietly closed and opened
        // again.
        QVERIFY(!QtPatch::openFileForPatching(&file));
        QCOMPARE(file.openMode(), QIODevice::OpenMode(QIODevice::ReadOnly));
        QVERIFY(log.contains(QString::fromLatin1("qpatch: error: File '%1 is open, so it cannot be opened again.")
                             .arg(path)));

        file.close();
        // Once closed, the same QFile is opened for both reading and writing, as patching has to
        // search the content before it changes it.
        QVERIFY(QtPatch::openFileForPatching(&file));
        QCOMPARE(file.openMode(), QIODevice::OpenMode(QIODevice::ReadWrite));
    }

    void patchesTextFile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("plain") << "plain";
        QTest::newRow("link") << "link";
    }

    void patchesTextFile()
    {
        QFETCH(QString, setup);

        QTemporaryDir directory;
        const QString file = directory.filePath(QLatin1String("Qt5Core.pc"));
        QVERIFY(TestSupport::writeFile(file, "prefix=/build/qt\nwin=\\build\\qt\\lib\n"));
        // A mode that a newly created file is unlikely to have by default, so the check below
        // shows that the mode was carried over.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        QString patchedName = file;
        if (setup == QLatin1String("link")) {
            patchedName = directory.filePath(QLatin1String("link.pc"));
            QVERIFY(QFile::link(file, patchedName));
        }

        // The old path is listed in both spellings because build files may hold either. Only the
        // matched part changes: "\build\qt\lib" becomes "/opt/qt\lib", with the last backslash
        // kept.
        const Replacements table({ { "/build/qt", "/opt/qt" }, { "\\build\\qt", "/opt/qt" } });
        QVERIFY(QtPatch::patchTextFile(patchedName, table));
        // Read through the real name even when the patch went through the link, so the change must
        // have reached the file behind it.
        QCOMPARE(TestSupport::readFile(file), QByteArray("prefix=/opt/qt\nwin=/opt/qt\\lib\n"));
        QCOMPARE(modeOf(file), mode_t(0640));
        // The link has to remain a link; replacing it with a regular file would leave two copies
        // that can drift apart.
        QCOMPARE(QFileInfo(patchedName).isSymLink(), setup == QLatin1String("link"));

        TestSupport::LogCapture log;
        const QString missing = directory.filePath(QLatin1String("missing.pc"));
        QVERIFY(!QtPatch::patchTextFile(missing, table));
        QVERIFY(log.contains(QString::fromLatin1("qpatch: warning: Open the file '%1' stopped: %2")
                             .arg(missing, openErrorOf(missing, QIODevice::ReadOnly))));
        // The failed call must not leave an empty file behind.
        QVERIFY(!QFileInfo::exists(missing));
    }

    void keepsFileWhenTheWriteFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("limit");

        // The text grows past the limit; the binary's record lies beyond it.
        QTest::newRow("text") << "text" << QByteArray("qt_prfxpath=/q\n") + QByteArray(100, 'x') << "150";
        // The text starts at 115 bytes and would grow by 79 to 194, past the limit of 150. The
        // binary keeps its 468 bytes, but its record begins at offset 200, beyond the limit of
        // 100. The new text of 93 bytes would fit the record, so it is the write that fails and
        // not the check for room.
        QTest::newRow("binary") << "binary" << QByteArray(200, '\x01') + record("qt_prfxpath=/q") << "100";
    }

    void keepsFileWhenTheWriteFails()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, limit);

        QTemporaryDir directory;
        const QString file = directory.filePath(QLatin1String("target"));
        QVERIFY(TestSupport::writeFile(file, content));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        // 81 characters, so that the new text is 79 bytes longer than "qt_prfxpath=/q".
        const QString longer = QLatin1String("/") + QString(80, QLatin1Char('n'));

        // Runs in a child so that the file size limit does not apply to the remaining tests.
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("patchUnderLimit"),
                { kind, limit, file, QLatin1String("qt_prfxpath=/q"), QLatin1String("qt_prfxpath=") + longer });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput, QByteArray("false"));
        // Compares the whole folder, not just the file: the old content must be intact and no
        // temporary file may be left beside it.
        QCOMPARE(OperationFixtures::readTree(directory.path()), Tree({ { "target", content } }));
        QCOMPARE(modeOf(file), mode_t(0640));
    }

    // Describes what the script does and what has to come of it: the values, the number of runs,
    // the output gathered over all runs and the expected log texts. Output without a usable line
    // is tried up to three times.
    void runsQmakeQuery_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QmakeValues>("values");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("logged");

        const QString nothing = QLatin1String("Cannot get any query output from qmake.");
        const QString killed = QLatin1String("qmake process is still running, need to kill it.");
        // The script prints only if its sole argument is -query, so this row also checks the
        // command line.
        QTest::newRow("answers") << QByteArray("[ \"$*\" = -query ] && echo QT_INSTALL_PREFIX:/build/qt") << 5000
                                 << QmakeValues({ { "QT_INSTALL_PREFIX", "/build/qt" } }) << 1
                                 << QByteArray("QT_INSTALL_PREFIX:/build/qt\n") << QStringList();
        // The script counts the lines in its own runs file. The first run sees one line and prints
        // nothing, the second sees two and answers, so the retry stops there.
        QTest::newRow("answers late") << QByteArray("[ $(wc -l < \"$(dirname \"$0\")/runs\") -ge 2 ] && echo K:/v")
                                      << 5000 << QmakeValues({ { "K", "/v" } }) << 2 << QByteArray("K:/v\n")
                                      << QStringList();
        // Output from all three runs is gathered, which is why the line appears three times.
        QTest::newRow("unusable") << QByteArray("echo garbage") << 5000 << QmakeValues() << 3
                                  << QByteArray("garbage\ngarbage\ngarbage\n") << QStringList({ nothing });
        // The line printed before the crash could be parsed, yet no value is taken from it and
        // there is no second run. The output is still passed on, and ulimit keeps the crash from
        // leaving a core file.
        QTest::newRow("crash") << QByteArray("echo QT_INSTALL_PREFIX:/x; ulimit -c 0; kill -SEGV $$") << 5000
                               << QmakeValues() << 1 << QByteArray("QT_INSTALL_PREFIX:/x\n")
                               << QStringList({ QLatin1String("crashed with exit code") });
        // With exec, sleep takes the place of the shell, so killing the process ends the sleep
        // itself and leaves no child behind. Each of the three runs is killed before the final
        // message is logged.
        QTest::newRow("hang") << QByteArray("exec sleep 30") << 300 << QmakeValues() << 3 << QByteArray()
                              << QStringList({ killed, killed, killed, nothing });
    }

    void runsQmakeQuery()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, timeout);
        QFETCH(QmakeValues, values);
        QFETCH(int, runs);
        QFETCH(QByteArray, output);
        QFETCH(QStringList, logged);

        QtPatch::setQmakeTimeout(timeout);
        // QCOMPARE and QVERIFY return from the function when they fail, so the guard is what puts
        // the usual timeout back on that path too.
        const auto restore = qScopeGuard([] { shortenWaits(); });
        QTemporaryDir directory;
        const QString qmake = writeQmake(directory.path(), body);
        QVERIFY(!qmake.isEmpty());
        TestSupport::LogCapture log;
        QByteArray collected;
        QCOMPARE(QtPatch::qmakeValues(qmake, &collected), values);
        QCOMPARE(runsOf(qmake), runs);
        QCOMPARE(collected, output);
        for (const char *part : { "Cannot get any query output", "need to kill it", "crashed with exit code" }) {
            const QStringList texts = log.texts();
            // Compares how often each text was logged. A row without expected texts therefore
            // demands that none of the three appears.
            QCOMPARE(texts.filter(QLatin1String(part)).count(), logged.filter(QLatin1String(part)).count());
        }
    }

    void startsNoQmakeThatCannotRun_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << "missing" << "%1 is not existing";
        QTest::newRow("mode 0644") << "0644" << "%1 is not executable";
    }

    void startsNoQmakeThatCannotRun()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);

        QTemporaryDir directory;
        // This script would answer properly, so the empty result below can come only from the
        // missing file or the missing permission.
        const QString qmake = writeQmake(directory.path(), "echo K:/v");
        QVERIFY(!qmake.isEmpty());
        if (setup == QLatin1String("missing"))
            QVERIFY(QFile::remove(qmake));
        else
            QCOMPARE(::chmod(QFile::encodeName(qmake).constData(), 0644), 0);

        // Starts with some text to show that the explanation is appended and does not replace what
        // the caller already has.
        QByteArray output("before ");
        QVERIFY(QtPatch::qmakeValues(qmake, &output).isEmpty());
        QCOMPARE(output, "before " + text.arg(qmake).toUtf8());
        // The file was never started, not even for a retry.
        QCOMPARE(runsOf(qmake), 0);
    }

    void patchesABuiltQtTree_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("libexec");

        // The variant is written "Qt5" here and "qt5" two rows below, so its case must not matter.
        // The last column is the folder expected in the library executables record: /libexec, but
        // /bin for windows.
        QTest::newRow("linux qt5") << "linux" << "Qt5" << "lib/libQt5Core.so" << QByteArray("/libexec");
        // An empty variant selects the list without the Qt 5 names, so another library name is
        // patched and the cmake file is left alone.
        QTest::newRow("linux") << "linux" << "" << "lib/libQtCore.so" << QByteArray("/libexec");
        QTest::newRow("windows qt5") << "windows" << "qt5" << "lib/Qt5Core.dll" << QByteArray("/bin");
    }

    void patchesABuiltQtTree()
    {
        QFETCH(QString, type);
        QFETCH(QString, variant);
        QFETCH(QString, library);
        QFETCH(QByteArray, libexec);

        QTemporaryDir directory;
        const QString target = directory.filePath(QLatin1String("Qt/5.15"));
        // Four records with the same old prefix, of which the qmake below reports only the first
        // three.
        const QByteArray libraryBytes = libraryWith({ "qt_prfxpath=/build/qt", "qt_datapath=/build/qt",
                "qt_lbexpath=/build/qt/libexec", "qt_docspath=/build/qt/doc" });
        const QByteArray cmake("set(_qt5_prefix \"/build/qt\")\n");
        OperationFixtures::writeTree(target, Tree({
            { library, libraryBytes },
            { "lib/pkgconfig/Qt5Core.pc", "prefix=/build/qt\nlibdir=/build/qt/lib\n" },
            { "mkspecs/modules/qt_lib_core.pri", "QT.core.libs = /build/qt/lib\n" },
            { "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake", cmake },
            { "lib/cmake/Qt5Core/Qt5CoreConfig.cmake", cmake },
            { "README", "/build/qt\n" } }));
        // Reports no documentation path and marks the demos as unknown, so the operation has no
        // old value for either.
        QVERIFY(!writeQmake(target, printing("QT_INSTALL_PREFIX:/build/qt\nQT_INSTALL_DATA:/build/qt\n"
                                             "QT_INSTALL_LIBEXECS:/build/qt/libexec\n"
                                             "QT_INSTALL_DEMOS:**Unknown**")).isEmpty());
        // A link is no file of the tree, even where it matches a pattern.
        const QString outside = directory.filePath(QLatin1String("outside.pc"));
        QVERIFY(TestSupport::writeFile(outside, "prefix=/build/qt\n"));
        QVERIFY(QFile::link(outside, target + QLatin1String("/lib/pkgconfig/outside.pc")));

        QtPatchOperation operation;
        TestSupport::LogCapture log;
        // No engine and no key argument, so the old paths have to come from running bin/qmake
        // inside the tree, for the windows row as well.
        QVERIFY2(perform(&operation, nullptr, QStringList({ type, target, variant })),
                 qPrintable(operation.errorString()));

        const QByteArray newPath = target.toUtf8();
        const QByteArray patched = TestSupport::readFile(target + QLatin1Char('/') + library);
        // A change in size would have moved everything behind the first patched record.
        QCOMPARE(patched.size(), libraryBytes.size());
        QCOMPARE(recordText(patched, "qt_prfxpath="), "qt_prfxpath=" + newPath);
        // The data path is written with a slash at its end, unlike the prefix above.
        QCOMPARE(recordText(patched, "qt_datapath="), "qt_datapath=" + newPath + '/');
        QCOMPARE(recordText(patched, "qt_lbexpath="), "qt_lbexpath=" + newPath + libexec);
        // Still the old path, since qmake did not report one for it and a record is patched only
        // if its old value is known.
        QCOMPARE(recordText(patched, "qt_docspath="), QByteArray("qt_docspath=/build/qt/doc"));
        QVERIFY(!log.containsPart(QLatin1String("could not patched")));

        // The tree as the operation left it. It serves the checks below and is compared once more
        // after the undo.
        Tree expected = OperationFixtures::readTree(target);
        QCOMPARE(expected.value(QLatin1String("lib/pkgconfig/Qt5Core.pc")),
                 "prefix=" + newPath + "\nlibdir=" + newPath + "/lib\n");
        QCOMPARE(expected.value(QLatin1String("mkspecs/modules/qt_lib_core.pri")),
                 "QT.core.libs = " + newPath + "/lib\n");
        const QByteArray linguist = expected.value(QLatin1String("lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake"));
        const QByteArray core = expected.value(QLatin1String("lib/cmake/Qt5Core/Qt5CoreConfig.cmake"));
        // This file is named in the linux-qt5 and windows-qt5 lists but not in the plain linux
        // one, so it changes only when a variant is given.
        QCOMPARE(linguist, variant.isEmpty() ? cmake : "set(_qt5_prefix \"" + newPath + "\")\n");
        // Cmake files are not covered by a pattern in these lists, so this one keeps the old path
        // although it contains it.
        QCOMPARE(core, cmake);
        QCOMPARE(expected.value(QLatin1String("README")), QByteArray("/build/qt\n"));
        QCOMPARE(TestSupport::readFile(outside), QByteArray("prefix=/build/qt\n"));
        // The lists name bin/lrelease, which this tree lacks. A missing binary is passed over
        // without an error and is not created.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/bin/lrelease")));
        QVERIFY(log.contains(QString::fromLatin1("QtPatchOperation::getDirContent match: '%1'")
                             .arg(target + QLatin1String("/lib/pkgconfig/Qt5Core.pc"))));

        // Undo reports success and changes nothing: the new paths stay in the files.
        QVERIFY(operation.undoOperation());
        QCOMPARE(OperationFixtures::readTree(target), expected);
    }

    void patchesACopyOfTheSystemQt()
    {
        const QString systemLibrary = QLibraryInfo::location(QLibraryInfo::LibrariesPath)
                + QLatin1String("/libQt5Core.so.5");
        const QString systemQmake = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QLatin1String("/qmake");
        const QByteArray original = TestSupport::readFile(systemLibrary);
        QVERIFY2(!original.isEmpty(), qPrintable(systemLibrary));
        // The offset is kept because the checks at the end compare the bytes before and after this
        // record separately.
        const int offset = original.indexOf("qt_prfxpath=/usr");
        QVERIFY(offset >= 0);
        // "qt_prfxpath=/usr" is 16 bytes long. The four NULs behind it show that the record has
        // room to grow, which the longer temporary path needs.
        QCOMPARE(original.mid(offset, 16 + 4), QByteArray("qt_prfxpath=/usr") + QByteArray(4, '\0'));

        QTemporaryDir directory;
        const QString target = directory.filePath(QLatin1String("relocated"));
        // The tree holds nothing but the library, so there is no qmake in it to ask and the old
        // prefix has to come from the engine.
        OperationFixtures::writeTree(target, Tree({ { "lib/libQt5Core.so", original } }));

        TestSupport::LogCapture quiet;
        const Engine engine;
        PackageManagerCore *const core = engine.core.get();
        Pakwright::ConsumeOutputOperation consume;
        // Runs the installed qmake, whose reported prefix belongs to the library that was copied.
        QVERIFY2(perform(&consume, core, { QLatin1String("QMAKE_OUT"), systemQmake, QLatin1String("-query") }),
                 qPrintable(consume.errorString()));
        QVERIFY(core->value(QLatin1String("QMAKE_OUT")).contains(QLatin1String("QT_INSTALL_PREFIX:/usr\n")));
        QtPatchOperation operation;
        QVERIFY2(perform(&operation, core, { QLatin1String("linux"), target, QLatin1String("qt5"),
                                             QLatin1String("QmakeOutputInstallerKey=QMAKE_OUT") }),
                 qPrintable(operation.errorString()));

        const QByteArray patched = TestSupport::readFile(target + QLatin1String("/lib/libQt5Core.so"));
        QCOMPARE(patched.size(), original.size());
        const QByteArray expected = "qt_prfxpath=" + target.toUtf8();
        // Searched from the known offset, so an earlier occurrence of the name cannot be taken for
        // the record.
        QCOMPARE(recordText(patched.mid(offset), "qt_prfxpath="), expected);
        QCOMPARE(patched.left(offset), original.left(offset));
        // Together with the line above this covers all bytes outside the new text. It also shows
        // that the text grew over NULs and pushed nothing along.
        QCOMPARE(patched.mid(offset + expected.size()), original.mid(offset + expected.size()));
    }

    void patchesFromTheStoredOutput_data()
    {
        QTest::addColumn<bool>("latin1");
        QTest::newRow("UTF-8 locale") << false;
        QTest::newRow("ISO-8859-1 locale") << true;
    }

    void patchesFromTheStoredOutput()
    {
        QFETCH(bool, latin1);

        QTemporaryDir directory;
        QJsonObject result;
        if (latin1) {
            // The codec is set for the whole process, so the ISO-8859-1 case runs in a child and
            // the other tests keep theirs.
            const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("patchInLatin1Locale"),
                                                                         { directory.path() });
            QCOMPARE(child.exitCode, 0);
            // If the output cannot be parsed the object is empty, and the check of "consumed"
            // below fails.
            result = QJsonDocument::fromJson(child.standardOutput).object();
        } else {
            result = patchThroughStoredOutput(directory.path() + QString::fromUtf8("/n\xc3\xbc"));
        }
        // Expected in UTF-8 for both rows: the locale decides how the folder is named on disk, not
        // which bytes go into the patched files.
        const QByteArray target = directory.path().toUtf8() + "/n\xc3\xbc";
        // Compared first, so that a failure shows the operation's own message instead of a bare
        // false.
        QCOMPARE(result.value(QLatin1String("errorString")).toString(), QString());
        QVERIFY(result.value(QLatin1String("consumed")).toBool());
        QVERIFY(result.value(QLatin1String("patched")).toBool());
        QCOMPARE(QByteArray::fromHex(result.value(QLatin1String("record")).toString().toLatin1()),
                 "qt_prfxpath=" + target);
        // Any library with one record has this size, 4 + 60 + 268 + 8 = 340 bytes, whatever its
        // text.
        QCOMPARE(result.value(QLatin1String("size")).toInt(), libraryWith({ "" }).size());
        QCOMPARE(QByteArray::fromHex(result.value(QLatin1String("pc")).toString().toLatin1()),
                 "prefix=" + target + "\n");
    }

    // @dir@ stands for the target folder and is filled in by the test. A null qmakeOutput means
    // that no qmake is written, a folderLength of 0 that the folder keeps its short name, and an
    // error of 0 that the operation succeeds. The last column gives both path records afterwards,
    // which shows how far the patching got.
    void refusesWhatItCannotPatch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("qmakeOutput");
        QTest::addColumn<int>("folderLength");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QByteArray>("records");

        const QByteArray prefix("QT_INSTALL_PREFIX:/build/qt\nQT_INSTALL_DATA:/build/qt");
        const QByteArray unpatched("qt_prfxpath=/build/qt|qt_datapath=/build/qt");
        const QString counted = QLatin1String("Invalid arguments in QtPatch: %1 arguments given, 3 or 4 expected.");
        const QString notOpened = QLatin1String("Qt patch error: Can not open %1.(%2)");
        const QString bugTracker = QLatin1String(PAKWRIGHT_BUG_TRACKER_URL);

        QTest::newRow("five arguments") << QStringList({ "linux", "@dir@", "qt5", "a", "b" }) << prefix << 0 << false
                                        << 1 << counted.arg(5) << unpatched;
        QTest::newRow("one argument") << QStringList({ "linux" }) << prefix << 0 << false << 1 << counted.arg(1)
                                      << unpatched;
        // The key does not count as the folder: with it set aside only the type is left, which is
        // too little. The number in the message includes it all the same.
        QTest::newRow("only the key beside the type")
                << QStringList({ "linux", "QmakeOutputInstallerKey=QMAKE_OUT" }) << prefix << 0 << true
                << 1 << counted.arg(2) << unpatched;
        // Written in capitals here, the key is still recognised; it is the engine that is missing.
        QTest::newRow("key without engine") << QStringList({ "linux", "@dir@", "QMAKEOUTPUTINSTALLERKEY=QMAKE_OUT" })
                                            << prefix << 0 << false << 128
                                            << "Needed installer object in \"QtPatch\" operation is empty."
                                            << unpatched;
        // The engine is there, but nothing was stored under QMAKE_OUT. With the key in front, the
        // type and folder still have to be found behind it.
        QTest::newRow("key without value") << QStringList({ "QmakeOutputInstallerKey=QMAKE_OUT", "linux", "@dir@" })
                                           << prefix << 0 << true << 128
                                           << "Could not find the needed QmakeOutputInstallerKey(QMAKE_OUT) value on "
                                              "the installer object. The ConsumeOutput operation on the valid qmake "
                                              "needs to be called first." << unpatched;
        // Two arguments are enough to get past the count, so it is the type that is refused here.
        QTest::newRow("solaris") << QStringList({ "solaris", "@dir@" }) << prefix << 0 << false << 1
                                 << "First argument should be 'linux', 'mac' or 'windows'. No other type is "
                                    "supported at this time." << unpatched;
        // The capital letter passes the check of the type but leads to no list, so the message
        // carries an empty file name.
        QTest::newRow("Linux") << QStringList({ "Linux", "@dir@", "qt5" }) << prefix << 0 << false << 128
                               << notOpened.arg(QString(), openErrorOf(QString(), QIODevice::ReadOnly)) << unpatched;
        const QString macList = QLatin1String(":/files-to-patch-macx-emb-arm");
        // The type "mac" becomes "macx" in the name of the list, and no list is compiled in for
        // this variant without qt5.
        QTest::newRow("mac emb-arm") << QStringList({ "mac", "@dir@", "emb-arm" }) << prefix << 0 << false << 128
                                     << notOpened.arg(macList, openErrorOf(macList, QIODevice::ReadOnly))
                                     << unpatched;
        // The longest folder accepted. "qt_prfxpath=" takes 12 bytes, and 12 + 255 = 267 leaves
        // one NUL in the 268-byte record. The data path has a slash more, which would fill the
        // record completely, so it keeps its old text while the operation still succeeds.
        QTest::newRow("255 bytes") << QStringList({ "linux", "@dir@", "qt5" }) << prefix << 255 << false << 0
                                   << QString() << QByteArray("qt_prfxpath=@dir@|qt_datapath=/build/qt");
        // One byte more would leave no NUL after the prefix, and the folder is refused before
        // either record is touched.
        QTest::newRow("256 bytes") << QStringList({ "linux", "@dir@", "qt5" }) << prefix << 256 << false << 128
                                   << "Qt patch error: new Qt dir(@dir@)\nneeds to be less than 255 characters."
                                   << unpatched;
        // The null array keeps the test from writing a qmake, which is not the same as one that
        // prints nothing.
        QTest::newRow("no qmake") << QStringList({ "linux", "@dir@", "qt5" }) << QByteArray() << 0 << false << 128
                                  << "QMake from the current Qt version \n(@dir@/bin/qmake)is not existing. Please "
                                     "file a bugreport with this dialog at " + bugTracker + "." << unpatched;
        // The message quotes the output of all three tries.
        QTest::newRow("unparsable output") << QStringList({ "linux", "@dir@", "qt5" }) << QByteArray("garbage") << 0
                                           << false << 128
                                           << "The output of \n@dir@/bin/qmake -query\nis not parseable. Please file "
                                              "a bugreport with this dialog " + bugTracker
                                              + ".\noutput: \"garbage\ngarbage\ngarbage\n\"" << unpatched;
        // Only the data path is known, so its record is patched before the operation fails over
        // the missing prefix. An error therefore does not mean that the tree is untouched.
        QTest::newRow("unknown prefix") << QStringList({ "linux", "@dir@", "qt5" })
                                        << QByteArray("QT_INSTALL_DATA:/build/qt") << 0 << false << 128
                                        << "The installer was not able to get the unpatched path from \n@dir@/bin/"
                                           "qmake.(maybe it is broken or removed)\nIt tried to patch the Qt binaries, "
                                           "but all other files in Qt are unpatched.\nThis could result in a broken "
                                           "Qt version.\nSometimes it helps to restart the installer with a switched "
                                           "off antivirus software."
                                        << QByteArray("qt_prfxpath=/build/qt|qt_datapath=@dir@/");
    }

    void refusesWhatItCannotPatch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, qmakeOutput);
        QFETCH(int, folderLength);
        QFETCH(bool, withEngine);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        QFETCH(QByteArray, records);

        QTemporaryDir directory;
        QString target = directory.filePath(QLatin1String("qt"));
        // Fills the folder's name out to the length asked for, in names a file system takes.
        for (int left = folderLength - target.size(); folderLength > 0 && left > 0;) {
            // Each name takes a slash as well, hence the minus one. With 230 characters left, the
            // first round adds a slash and 100 letters, the second a slash and 128, which comes to
            // 230 exactly. No name gets longer than 149 letters.
            const int part = left > 150 ? 100 : left - 1;
            target += QLatin1Char('/') + QString(part, QLatin1Char('q'));
            left -= part + 1;
        }
        // The loop counts characters while the limit is in bytes, so this confirms that the two
        // agree for the actual temporary path.
        if (folderLength > 0)
            QCOMPARE(target.toUtf8().size(), folderLength);
        OperationFixtures::writeTree(target, Tree({
            { "lib/libQt5Core.so", libraryWith({ "qt_prfxpath=/build/qt", "qt_datapath=/build/qt" }) },
            { "lib/Qt5Core.pc", "prefix=/build/qt\n" } }));
        // Tests for null rather than empty, as only the null array stands for a missing qmake.
        if (!qmakeOutput.isNull())
            QVERIFY(!writeQmake(target, printing(qmakeOutput)).isEmpty());
        // The placeholders are filled in only now because the folder's name is not known when the
        // rows are made.
        arguments.replaceInStrings(QLatin1String("@dir@"), target);
        errorString.replace(QLatin1String("@dir@"), target);
        records.replace("@dir@", target.toUtf8());

        TestSupport::LogCapture quiet;
        const Engine engine;
        PackageManagerCore *const core = engine.core.get();
        QtPatchOperation operation;
        // The engine is always built, but the operation gets to see it only in the rows that ask
        // for it.
        QCOMPARE(perform(&operation, withEngine ? core : nullptr, arguments), error == 0);
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString);
        const QByteArray library = TestSupport::readFile(target + QLatin1String("/lib/libQt5Core.so"));
        // Joins both records with a bar, in the form of the expected column, so a record patched
        // by mistake shows up as well.
        QCOMPARE(recordText(library, "qt_prfxpath=") + '|' + recordText(library, "qt_datapath="), records);
    }

    void reportsABinaryItCannotOpen()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath(QLatin1String("qt"));
        const QString library = target + QLatin1String("/lib/libQt5Core.so");
        // Makes a folder where the library should be. It exists, so it is not passed over like a
        // missing file, but it cannot be opened for writing.
        QVERIFY(QDir().mkpath(library));
        // A working qmake is needed to get as far as opening the library.
        QVERIFY(!writeQmake(target, printing("QT_INSTALL_PREFIX:/build/qt")).isEmpty());

        QtPatchOperation operation;
        QVERIFY(!perform(&operation, nullptr, { QLatin1String("linux"), target, QLatin1String("qt5") }));
        QCOMPARE(operation.error(), 128);
        // The expected reason comes from opening the same folder for reading and writing, the mode
        // in which binaries are opened for patching.
        QCOMPARE(operation.errorString(), QString::fromLatin1("Qt patch error: Can not open %1.(%2)")
                 .arg(library, openErrorOf(library, QIODevice::ReadWrite)));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_QtPatch)

#include "tst_qtpatch.moc"

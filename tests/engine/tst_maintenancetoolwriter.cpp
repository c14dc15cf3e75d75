/*
 * Exercises the engine's maintenance tool writer on files in temporary folders and reads the
 * results back. A test in this process usually builds an Installation, queues Probe operations in
 * the engine's current session, calls the writer and decodes the data file, comparing bytes,
 * stored operations, log lines and leftover files. Two child modes run the same writer in a
 * process of their own: one acts as an installer with data appended to its executable, the other
 * can be run under strace. The Probe operation has to be registered in each process before an
 * operation is made. Failure cases check that the old files and the operations of the current
 * session survive.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"
#include "init.h"
#include "wexselfrestarter.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdateoperation.h"

#include "binaryfixtures.h"
#include "enginefixtures.h"
#include "operationfixtures.h"
#include "runfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace Pakwright;
using BinaryFixtures::StoredData;

namespace {

const char Tool[] = "maintenancetool";
const QByteArray FirstMeta = "first meta resource";
const QByteArray SecondMeta = "second meta resource";

// A failed stat yields 0, so two unreadable paths would compare as one device. The caller
// therefore checks that its folder exists before it compares.
dev_t deviceOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

// A Probe operation as a run leaves it: with the engine as its value "installer".
WexUpdater::UpdateOperation *performed(PackageManagerCore *core, const QString &argument)
{
    // The caller owns the returned pointer and normally passes it on by appending it to the
    // current session's list.
    WexUpdater::UpdateOperation *const operation = RunFixtures::probe(argument, QString(),
                                                                      QString());
    // The value is a pointer of this process and means nothing in a file. The tests rely on it to
    // show that the writer leaves "installer" out of the stored XML.
    operation->setValue(QLatin1String("installer"), QVariant::fromValue(core));
    return operation;
}

// AllEntries lists folders as well as files, which failedWriteKeepsTheOldTool needs: there a
// folder named like the new data file has to show up. Hidden adds names that begin with a dot.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({ QLatin1String("*.new"), QLatin1String("testjsf*") },
                                  QDir::AllEntries | QDir::Hidden);
}

// Writes the maintenance tool of an installer, whose data this executable carries, into the
// target (argument 0) with the further config.xml children (argument 1), storing one operation.
PAKWRIGHT_CHILD_MODE(writeAsInstaller)
{
    // A child mode registers the operations itself, since it makes them in a separate process that
    // shares nothing with initTestCase.
    registerOperations();
    RunFixtures::registerProbeOperation();
    // The mounted configuration is held in a local declared before the core. Locals go in reverse
    // order, so the core is destroyed while the configuration is still there.
    const auto resource = EngineFixtures::mountConfig(
            EngineFixtures::configWithTarget(arguments.value(0), arguments.value(1).toUtf8()));
    const auto core = EngineFixtures::makeCore(InstallerMarker);
    PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core.get());
    d->m_performedOperationsCurrentSession.append(performed(core.get(), QLatin1String("one")));
    try {
        // The writer reports failure by throwing. The text goes to standard error and the exit
        // code becomes 1, so the parent can show the reason when its check of the child fails.
        d->writeMaintenanceTool(d->m_performedOperationsCurrentSession);
    } catch (const Error &error) {
        fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}

// A maintenance tool in a fresh target, with its data file unless told otherwise, and an
// engine of the given mode over it.
struct Installation
{
    // The marker picks the engine's mode, such as package manager or updater. Without the data
    // file the tool has its stub but nothing beside it, which makes the writer rebuild the tool.
    explicit Installation(qint64 marker, bool withDataFile = true)
        : engine(marker)
        , image(BinaryFixtures::patternBytes(3000, 5))
    {
        tool = engine.target() + QLatin1Char('/') + QLatin1String(Tool);
        data = tool + QLatin1String(".dat");
        BinaryFixtures::writeFile(tool, image + BinaryFixtures::maintenanceToolStub());
        if (withDataFile) {
            // The block holds two meta resources and one Probe operation with the argument "old".
            // The engine is built before this file exists and its list of old operations stays
            // empty, so "old" disappears from the data file after a successful write.
            BinaryFixtures::writeFile(data, BinaryFixtures::dataBlock(
                    { FirstMeta, SecondMeta }, { { QLatin1String("Probe"), oldXml() } },
                    MaintenanceToolMarker, DataFileCookie));
        }
    }

    PackageManagerCore *core() const { return engine.core(); }
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(core()); }

    // Writes with one operation of this run; the error text, or nothing.
    QString write()
    {
        // Each call queues one more operation, and a failed write leaves it in the current
        // session. A test that calls this twice has to count both.
        d()->m_performedOperationsCurrentSession.append(performed(core(),
                                                                  QLatin1String("new")));
        // Success is the literal text "<no error>", not an empty string. Earlier operations come
        // first and this run's follow, and the combined list is built after the append above, so
        // it includes the new operation.
        return TestSupport::errorOf([this] {
            d()->writeMaintenanceTool(d()->m_performedOperationsOld
                                      + d()->m_performedOperationsCurrentSession);
        });
    }

    static QString oldXml()
    {
        // This operation goes to no engine list, so the unique_ptr deletes it once its stored form
        // has been taken.
        std::unique_ptr<WexUpdater::UpdateOperation> operation(
                RunFixtures::probe(QLatin1String("old"), QString(), QString()));
        return RunFixtures::blobOf(operation.get()).xml;
    }

    // Has to stay the first member: members are initialised in the order of declaration, and the
    // constructor body takes the target folder from the engine to build both paths.
    EngineFixtures::TargetedCore engine;
    QByteArray image;
    QString tool;
    QString data;
};

// Writes the pending maintenance tool of a package manager; prints the target.
PAKWRIGHT_CHILD_MODE(writeAsPackageManager)
{
    Q_UNUSED(arguments)
    RunFixtures::registerProbeOperation();
    Installation installation(PackageManagerMarker);
    // The target has to be the first line of standard output, because
    // syncsTheDataFileBeforeTheRename takes that line to build the paths it looks for in the
    // trace.
    printf("%s\n", qPrintable(installation.engine.target()));
    const QString error = installation.write();
    fprintf(stderr, "%s\n", qPrintable(error));
    // The text is printed on success too, so the exit code, not an empty standard error, tells the
    // parent how the write went.
    return error == QLatin1String("<no error>") ? 0 : 1;
}

} // namespace

class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        RunFixtures::registerProbeOperation();
    }

    void installerWritesToolAndDataFile_data()
    {
        QTest::addColumn<bool>("oldDataFile");
        QTest::addColumn<QString>("toolName");
        QTest::newRow("fresh target") << false << Tool;
        QTest::newRow("old data file in the target") << true << Tool;
        // Here the tool's folder is target/bin, which does not exist yet. The writer has to make
        // it and record a Mkdir operation for it.
        QTest::newRow("tool in a folder still to make") << false << "bin/tool";
        // The start-up reader takes the name up to its first dot for the data file.
        QTest::newRow("dotted tool name") << false << "tool-1.2";
    }

    // Runs a copy of this test executable as an installer and checks the tool, the data file
    // beside it, their permissions and the stored operations. The name in the configuration
    // decides both paths.
    void installerWritesToolAndDataFile()
    {
        QFETCH(bool, oldDataFile);
        QFETCH(QString, toolName);

        QTemporaryDir folder;
        const QString target = folder.filePath(QLatin1String("target"));
        const QString tool = target + QLatin1Char('/') + toolName;
        const QString toolFolder = QFileInfo(tool).absolutePath();
        // The stale file lies where the writer will put the new one, so this row covers both the
        // replacement and the log message about an unused data file.
        if (oldDataFile)
            BinaryFixtures::writeFile(tool + QLatin1String(".dat"), "stale data");
        QVERIFY(QDir().mkpath(target));

        const QByteArray image = TestSupport::readFile(QCoreApplication::applicationFilePath());
        // This is what an installer carries at its end: meta resources, no operations and one
        // component archive. It closes with the cookie for appended data, unlike a separate data
        // file, which ends with DataFileCookie.
        const QByteArray appended = BinaryFixtures::dataBlock({ FirstMeta, SecondMeta }, {},
                InstallerMarker, AppendedDataCookie,
                { { "component", { { "archive.7z", "archived bytes" } } } });
        const TestSupport::ChildResult result = TestSupport::runCopyAt(
                folder.filePath(QLatin1String("installer")), TestSupport::CopyApplication::Console,
                QLatin1String("writeAsInstaller"),
                { target, QString::fromLatin1("<MaintenanceToolName>%1</MaintenanceToolName>")
                                  .arg(toolName) }, {}, 60000, appended);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());

        // The tool is the plain executable followed by the stub. The installer's appended data
        // must not be copied along, so the comparison is with the image from before the append.
        QCOMPARE(TestSupport::readFile(tool), image + BinaryFixtures::maintenanceToolStub());
        QCOMPARE(OperationFixtures::modeOf(tool), mode_t(0755));
        // baseName stops at the first dot, as the start-up reader does: "tool-1.2" gives
        // "tool-1.dat", while "maintenancetool" gives "maintenancetool.dat".
        const QString dataPath = toolFolder + QLatin1Char('/') + QFileInfo(tool).baseName()
                + QLatin1String(".dat");
        QCOMPARE(OperationFixtures::modeOf(dataPath), mode_t(0644));

        const StoredData stored = BinaryFixtures::readDataBlock(dataPath, DataFileCookie);
        QCOMPARE(stored.errorString, QString());
        QCOMPARE(stored.marker, MaintenanceToolMarker);
        QCOMPARE(stored.metaResources, QList<QByteArray>({ FirstMeta, SecondMeta }));
        // The archives' collection stays behind.
        QCOMPARE(stored.collections, QStringList(QLatin1String("QResources")));
        // With "bin/tool" the tool's folder is target/bin and differs from the target, so two
        // operations are expected: the Probe first and the Mkdir last. The other rows expect the
        // Probe alone.
        const bool madeFolder = toolFolder != target;
        QCOMPARE(stored.operations.count(), madeFolder ? 2 : 1);
        QCOMPARE(stored.operations.first().name, QLatin1String("Probe"));
        QVERIFY(stored.operations.first().xml.contains(QLatin1String("one")));
        QVERIFY(!stored.operations.first().xml.contains(QLatin1String("installer")));
        // The folder it made is undone with the installation.
        if (madeFolder) {
            QCOMPARE(stored.operations.last().name, QLatin1String("Mkdir"));
            QVERIFY(stored.operations.last().xml.contains(toolFolder));
        }

        // The block ends the file: the start-up reader finds it through the tool's stub.
        QList<OperationBlob> operations;
        QFile dataFile;
        QCOMPARE(TestSupport::errorOf([&] {
            BinaryContent::readExecutableContent(tool, &dataFile, &operations, nullptr, nullptr);
        }), QLatin1String("<no error>"));
        QCOMPARE(operations.count(), stored.operations.count());

        // Comparing with oldDataFile tests both directions: the message has to appear when a data
        // file was there before, and must not appear in the fresh rows.
        QCOMPARE(result.standardError.contains(QString::fromLatin1("Found binary data file '%1' "
                 "but deliberately not used. Running as installer requires to read the resources "
                 "from the application binary.").arg(dataPath).toUtf8()), oldDataFile);
        QCOMPARE(leftovers(toolFolder), QStringList());
        QCOMPARE(leftovers(target), QStringList());
    }

    // With a data file present and no new base binary there is no reason to touch the tool. Equal
    // bytes and the absence of the restart message together show that the writer did not rebuild
    // it.
    void packageManagerRewritesOnlyTheDataFile()
    {
        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        const QByteArray toolBytes = TestSupport::readFile(installation.tool);

        const TestSupport::LogCapture log;
        QCOMPARE(installation.write(), QLatin1String("<no error>"));

        QCOMPARE(TestSupport::readFile(installation.tool), toolBytes);
        QCOMPARE(leftovers(installation.engine.target()), QStringList());
        QVERIFY(!log.containsPart(QLatin1String("Maintenance tool restart:")));

        const StoredData stored = BinaryFixtures::readDataBlock(installation.data,
                                                                DataFileCookie);
        QCOMPARE(stored.errorString, QString());
        // The meta resources come over from the old data file, whereas the operations are replaced
        // by the list given to the writer. That is why "new" is the single operation left.
        QCOMPARE(stored.metaResources, QList<QByteArray>({ FirstMeta, SecondMeta }));
        QCOMPARE(stored.operations.count(), 1);
        QVERIFY(stored.operations.first().xml.contains(QLatin1String("new")));
        QCOMPARE(installation.core()->value(QLatin1String("installedOperationAreSorted")),
                 QLatin1String("true"));

        QVERIFY(!stored.operations.first().xml.contains(QLatin1String("installer")));

        // This run's operations join the earlier ones. The engine stays out of the stored form
        // only: a later run of this session (after a wizard restart) undoes them, and a
        // FakeStopProcessForUpdate cannot check its processes without it.
        PackageManagerCorePrivate *const d = installation.d();
        // After a successful write the operations move from the current list to the old one, here
        // from 1 and 0 to 0 and 1. Left in both lists, they would be stored twice by the next
        // write.
        QCOMPARE(d->m_performedOperationsCurrentSession.count(), 0);
        QCOMPARE(d->m_performedOperationsOld.count(), 1);
        QCOMPARE(d->m_performedOperationsOld.first()->value(QLatin1String("installer"))
                 .value<PackageManagerCore *>(), installation.core());
    }

    // The stored form of an operation is QDom's, whatever its values hold; long ones too.
    void storesOperationsAsQDomWritesThem_data()
    {
        QTest::addColumn<QString>("text");
        // At 5000 characters the prefix is beyond the 4096 that the limit rows mark, so each
        // suffix below is tried inside a long value. The short rows try similar characters below
        // that length.
        const QString plain(5000, QLatin1Char('p'));
        QTest::newRow("empty") << QString();
        QTest::newRow("markup") << QStringLiteral("&<>\"' a&amp;b");
        // The literal is split after \x01 because a hex escape takes every hex digit that follows:
        // "\x01e" would be one character instead of a control character and an "e".
        QTest::newRow("control characters") << QStringLiteral("a\tb\rc\nd\x01""e\x7f");
        // The last character lies outside the basic plane and takes two UTF-16 units in a QString,
        // so it also checks that surrogate pairs are stored whole.
        QTest::newRow("non-ASCII") << QStringLiteral("gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600");
        QTest::newRow("CDATA end") << QStringLiteral("a]]>b");
        QTest::newRow("long plain") << plain;
        QTest::newRow("long, at the limit") << QString(4096, QLatin1Char('l'));
        QTest::newRow("long, below the limit") << QString(4095, QLatin1Char('l'));
        QTest::newRow("long, spaces") << QString(4096, QLatin1Char(' '));
        QTest::newRow("long, apostrophe") << plain + QLatin1Char('\'');
        QTest::newRow("long, ampersand") << plain + QLatin1Char('&');
        QTest::newRow("long, less-than") << plain + QLatin1Char('<');
        QTest::newRow("long, greater-than") << plain + QLatin1Char('>');
        QTest::newRow("long, quote") << plain + QLatin1Char('"');
        QTest::newRow("long, CDATA end") << plain + QStringLiteral("]]>");
        QTest::newRow("long, line ends and tab") << plain + QStringLiteral("\r\n\t");
        QTest::newRow("long, non-ASCII") << plain + QChar(0xe9);
        QTest::newRow("long, control character") << plain + QChar(0x01);
        // The split ends the hex escape before the "0", giving three characters: control
        // character, zero, control character. The row places them after a long text, the next one
        // uses them alone.
        QTest::newRow("long, like a stand-in") << plain + QStringLiteral("\x01""0\x01");
        QTest::newRow("stand-in alone") << QStringLiteral("\x01""0\x01");
    }

    // Takes the XML that QDom produces for an operation as the expected text and requires the
    // stored form to equal it exactly, so differences in escaping, line ends or indentation fail
    // the test.
    void storesOperationsAsQDomWritesThem()
    {
        QFETCH(QString, text);

        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        WexUpdater::UpdateOperation *const operation = performed(installation.core(), text);
        operation->setValue(QLatin1String("text"), text);
        // A string list is a value type of its own. It holds the row's text and a 3000-character
        // item, so a short and a long entry can meet in one list.
        operation->setValue(QLatin1String("files"), QStringList({ text, QString(3000, QLatin1Char('f')) }));
        operation->setValue(QLatin1String("long"), QString(6000, QLatin1Char('x')));
        // The row's characters go into a value's name too, which has to be escaped like the value
        // itself. Markup rows keep all their characters there, while long rows contribute just
        // their first 40, so their suffix stays out of the name.
        operation->setValue(text.left(40) + QLatin1String("name"), QString(4500, QLatin1Char('y')));
        const QVariant engine = operation->value(QLatin1String("installer"));
        // The expected text has to be made without the engine pointer, since the stored form has
        // none. The value is put back afterwards, so the writer meets the operation as a run
        // leaves it and has to drop the pointer itself.
        operation->clearValue(QLatin1String("installer"));
        const QString expected = operation->toXml().toString(1);
        operation->setValue(QLatin1String("installer"), engine);

        PackageManagerCorePrivate *const d = installation.d();
        d->m_performedOperationsCurrentSession.append(operation);
        QCOMPARE(TestSupport::errorOf([d] {
            d->writeMaintenanceTool(d->m_performedOperationsCurrentSession);
        }), QLatin1String("<no error>"));

        const StoredData stored = BinaryFixtures::readDataBlock(installation.data,
                                                                DataFileCookie);
        QCOMPARE(stored.errorString, QString());
        QCOMPARE(stored.operations.count(), 1);
        QCOMPARE(stored.operations.first().xml, expected);
    }

    // Without a data file the tool is rebuilt even though no new base binary was given: the
    // present tool supplies the image and the stub is put after it. There is no old block to copy
    // meta resources from, so the new one has none.
    void missingDataFileRebuildsTheTool()
    {
        Installation installation(PackageManagerMarker, false);
        QVERIFY(installation.engine.isValid());

        const TestSupport::LogCapture log;
        QCOMPARE(installation.write(), QLatin1String("<no error>"));

        const QByteArray tool = TestSupport::readFile(installation.tool);
        QVERIFY(tool.startsWith(installation.image));
        QVERIFY(tool.endsWith(BinaryFixtures::maintenanceToolStub()));
        QVERIFY(log.containsPart(QLatin1String("Maintenance tool restart: false.")));
        const StoredData stored = BinaryFixtures::readDataBlock(installation.data,
                                                                DataFileCookie);
        QCOMPARE(stored.errorString, QString());
        QCOMPARE(stored.metaResources, QList<QByteArray>());
        QCOMPARE(stored.operations.count(), 1);
        QCOMPARE(leftovers(installation.engine.target()), QStringList());
    }

    void replacesTheDefaultResource_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("readable file") << "file" << true;
        QTest::newRow("missing file") << "missing" << false;
        // Root reads any file: a folder is what cannot be read here.
        QTest::newRow("folder") << "folder" << false;
    }

    // The value DefaultResourceReplacement names a file whose content takes the place of the first
    // meta resource. A path that cannot be read leads to a warning, not to a failed write.
    void replacesTheDefaultResource()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);

        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        QTemporaryDir folder;
        const QString replacement = folder.filePath(QLatin1String("replacement"));
        // Writing a file below the path turns the path itself into a folder, which exists but
        // cannot be opened as a file. For "missing" nothing is created.
        if (kind == QLatin1String("file"))
            BinaryFixtures::writeFile(replacement, "replacing meta resource");
        else if (kind == QLatin1String("folder"))
            BinaryFixtures::writeFile(replacement + QLatin1String("/inside"), "x");
        const QLatin1String key("DefaultResourceReplacement");
        installation.core()->setValue(key, replacement);

        const TestSupport::LogCapture log;
        QCOMPARE(installation.write(), QLatin1String("<no error>"));

        const StoredData stored = BinaryFixtures::readDataBlock(installation.data,
                                                                DataFileCookie);
        QCOMPARE(stored.errorString, QString());
        const QString warning = QString::fromLatin1("Could not replace default resource with "
                                                    "'%1'.").arg(replacement);
        // A used replacement is deleted and its value cleared, so a later write has nothing to
        // replace again. An unusable one leaves the value and both stored resources as they were.
        if (replaced) {
            QCOMPARE(stored.metaResources,
                     QList<QByteArray>({ "replacing meta resource", SecondMeta }));
            QVERIFY(!QFileInfo::exists(replacement));
            QCOMPARE(installation.core()->value(key), QString());
            QVERIFY(!log.contains(warning));
        } else {
            QCOMPARE(stored.metaResources, QList<QByteArray>({ FirstMeta, SecondMeta }));
            QCOMPARE(installation.core()->value(key), replacement);
            QVERIFY(log.contains(warning));
        }
    }

    // The first row meets all four conditions, and each later row breaks exactly one of them.
    // Failed and canceled runs are separate rows because both differ from Success.
    void armsTheRestartOnlyForAnUpdatedEssentialTool_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("replacement");
        QTest::addColumn<bool>("hardRestart");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("restart");

        // Test data has to match its column's type exactly, and the column is int, so the enum
        // values are converted before they are streamed.
        const int success = PackageManagerCore::Success;
        QTest::newRow("all four") << true << true << true << success << true;
        QTest::newRow("package manager") << false << true << true << success << false;
        QTest::newRow("no replacement") << true << false << true << success << false;
        QTest::newRow("no hard restart") << true << true << false << success << false;
        QTest::newRow("failed run") << true << true << true << int(PackageManagerCore::Failure)
                                    << false;
        QTest::newRow("canceled run") << true << true << true << int(PackageManagerCore::Canceled)
                                      << false;
    }

    // Separates two effects of a write: a new base binary replaces the tool whatever the status or
    // the mode, while the restart is armed when all four conditions hold together.
    void armsTheRestartOnlyForAnUpdatedEssentialTool()
    {
        QFETCH(bool, updater);
        QFETCH(bool, replacement);
        QFETCH(bool, hardRestart);
        QFETCH(int, status);
        QFETCH(bool, restart);

        Installation installation(updater ? UpdaterMarker : PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        QTemporaryDir folder;
        const QString binary = folder.filePath(QLatin1String("new-base-binary"));
        // Length and pattern both differ from the image in Installation (3000 and 5), so the final
        // comparison can tell the new tool from the old one.
        const QByteArray newImage = BinaryFixtures::patternBytes(2000, 9);
        if (replacement) {
            BinaryFixtures::writeFile(binary, newImage);
            installation.core()->setKerrowBinary(binary);
        }
        // The restart flag and the status have to be set before the write, because the writer
        // decides about the restart while it runs.
        installation.core()->setNeedsHardRestart(hardRestart);
        installation.d()->setStatus(status);
        // Disarmed again before it is gone: it would start the program.
        char program[] = "/bin/true";
        char *argv[] = { program, nullptr };
        WexSelfRestarter restarter(1, argv);
        // Declared after the restarter, so it runs before the restarter's destructor, also when a
        // failed check leaves the function early.
        const auto disarm = qScopeGuard([] { WexSelfRestarter::setRestartOnQuit(false); });
        // Armed by an earlier step of the run: the write decides anew.
        WexSelfRestarter::setRestartOnQuit(true);

        const TestSupport::LogCapture log;
        QCOMPARE(installation.write(), QLatin1String("<no error>"));
        QCOMPARE(WexSelfRestarter::restartOnQuit(), restart);
        // The restart message is logged when the tool is rebuilt, so its presence depends on the
        // replacement and its "true" or "false" on the other conditions.
        if (replacement) {
            QVERIFY(log.containsPart(QLatin1String(restart ? "Maintenance tool restart: true."
                                                           : "Maintenance tool restart: false.")));
            QCOMPARE(TestSupport::readFile(installation.tool),
                     newImage + BinaryFixtures::maintenanceToolStub());
            QCOMPARE(OperationFixtures::modeOf(installation.tool), mode_t(0755));
            // The new base binary is used up by the write, and no backup path may remain
            // afterwards, or later steps would refer to a file for a replacement that is already
            // complete.
            QVERIFY(!QFileInfo::exists(binary));
            QVERIFY(installation.d()->m_kerrowBinaryBackup.isEmpty());
        } else {
            QVERIFY(!log.containsPart(QLatin1String("Maintenance tool restart:")));
        }
    }

    void failedWriteKeepsTheOldTool_data()
    {
        // The messages contain the target's path and the system's reason, which are known only at
        // run time. @TOOL@ and @REASON@ mark their places.
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("error");

        QTest::newRow("data file's new name is a folder") << ".dat.new"
                << "Could not remove data file '@TOOL@.dat.new': @REASON@";
        QTest::newRow("data file is a folder") << ".dat"
                << "Could not write maintenance tool binary data to @TOOL@.dat: @REASON@";
    }

    // Puts a folder where the writer needs a file, then checks the error text and what is left on
    // disk. The tool has to stay byte for byte the same whichever of the two steps fails.
    void failedWriteKeepsTheOldTool()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, error);

        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        const QString folder = installation.tool + blocked;
        // For ".dat" the data file has to go before a folder can take its name. For ".dat.new"
        // there is nothing to remove and the call merely returns false.
        QFile::remove(folder);
        // The file inside matters: a folder with content can be neither removed as a file nor
        // replaced by a rename.
        BinaryFixtures::writeFile(folder + QLatin1String("/inside"), "kept");
        const QByteArray toolBytes = TestSupport::readFile(installation.tool);
        // Used in the ".dat.new" row alone, since in the other row this path is a folder.
        const QByteArray dataBytes = TestSupport::readFile(installation.data);

        const QString message = installation.write();
        const QString expected = error.replace(QLatin1String("@TOOL@"), installation.tool);
        // Everything before the marker must match exactly, and the message has to be longer than
        // that, which shows that a reason follows without tying the test to the system's wording.
        const int reasonAt = expected.indexOf(QLatin1String("@REASON@"));
        QVERIFY2(message.startsWith(expected.left(reasonAt)), qPrintable(message));
        QVERIFY(message.size() > reasonAt);

        // The status is set by the writer itself, as write() calls the private method and merely
        // collects the error.
        QCOMPARE(installation.core()->status(), int(PackageManagerCore::Failure));
        QCOMPARE(TestSupport::readFile(installation.tool), toolBytes);
        QCOMPARE(TestSupport::readFile(folder + QLatin1String("/inside")), QByteArray("kept"));
        // Here the old data file was never touched, so the tool must still start with it: the
        // reader finds one operation, the "old" one, and not the "new" one that failed to be
        // stored.
        if (blocked == QLatin1String(".dat.new")) {
            QCOMPARE(TestSupport::readFile(installation.data), dataBytes);
            QList<OperationBlob> operations;
            QFile dataFile;
            QCOMPARE(TestSupport::errorOf([&] {
                BinaryContent::readExecutableContent(installation.tool, &dataFile, &operations,
                                                     nullptr, nullptr);
            }), QLatin1String("<no error>"));
            QCOMPARE(operations.count(), 1);
            QVERIFY(operations.first().xml.contains(QLatin1String("old")));
        }
        // In the first row the blocking folder matches "*.new" itself and is the one entry
        // expected. In the second the writer must have removed its own new data file after the
        // failure.
        QCOMPARE(leftovers(installation.engine.target()),
                 blocked == QLatin1String(".dat.new")
                 ? QStringList(QLatin1String(Tool) + blocked) : QStringList());
        // The operations of this run stay with it, for a rollback.
        QCOMPARE(installation.d()->m_performedOperationsCurrentSession.count(), 1);
    }

    // The public method catches the error and shows it in a message box instead of throwing. It
    // acts only when a write is pending, which the two calls with the flag off and on demonstrate.
    void publicWriteShowsTheError()
    {
        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        BinaryFixtures::writeFile(installation.tool + QLatin1String(".dat.new/inside"), "kept");
        PackageManagerCorePrivate *const d = installation.d();

        const TestSupport::LogCapture log;
        installation.core()->writeMaintenanceTool();
        // The blocking folder is already in place, so an attempt to write would have failed. No
        // error means that the call did nothing.
        QVERIFY(!log.containsPart(QLatin1String("WriteError")));

        d->m_needToWriteMaintenanceTool = true;
        installation.core()->writeMaintenanceTool();
        QVERIFY(log.containsPart(QString::fromLatin1("created critical message box WriteError: "
                "'Error writing Maintenance Tool', Could not remove data file '%1.dat.new': ")
                .arg(installation.tool)));
        // The flag is cleared although the write failed, so another call would not try again or
        // show the message a second time.
        QVERIFY(!d->m_needToWriteMaintenanceTool);
        QCOMPARE(installation.core()->status(), int(PackageManagerCore::Failure));
    }

    // One public call writes both the data file and the list of installed packages, and gathers
    // the operations from the engine's lists without being given any.
    void publicWriteWritesTheInstalledPackages()
    {
        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        PackageManagerCorePrivate *const d = installation.d();
        d->m_performedOperationsCurrentSession.append(performed(installation.core(),
                                                                QLatin1String("pending")));
        d->m_needToWriteMaintenanceTool = true;
        // This changes the package list in memory; the file at componentsXmlPath() is written by
        // the call below.
        d->m_updaterApplication.packagesInfo()->installPackage(QLatin1String("comp"),
                QLatin1String("1.0"), QLatin1String("Comp"), QString(), {}, false, false, 0,
                QString());

        installation.core()->writeMaintenanceTool();
        QVERIFY(!d->m_needToWriteMaintenanceTool);
        QVERIFY(QFileInfo::exists(d->componentsXmlPath()));
        const StoredData stored = BinaryFixtures::readDataBlock(installation.data,
                                                                DataFileCookie);
        QCOMPARE(stored.operations.count(), 1);
        QVERIFY(stored.operations.first().xml.contains(QLatin1String("pending")));
    }

    // An error in writing the package list has to end the same way as one in the data file: a
    // WriteError box, the status Failure and a run that does not count as successful.
    void publicWriteReportsAFailedPackagesFile()
    {
        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        PackageManagerCorePrivate *const d = installation.d();
        d->m_needToWriteMaintenanceTool = true;
        d->m_updaterApplication.packagesInfo()->installPackage(QLatin1String("comp"),
                QLatin1String("1.0"), QLatin1String("Comp"), QString(), {}, false, false, 0,
                QString());
        // A folder with content where the file goes: the rename over it fails.
        BinaryFixtures::writeFile(d->componentsXmlPath() + QLatin1String("/inside"), "kept");

        const TestSupport::LogCapture log;
        installation.core()->writeMaintenanceTool();
        QVERIFY2(log.containsPart(QString::fromLatin1("created critical message box WriteError: "
                "'Error writing Maintenance Tool', Could not write the installed packages to "
                "%1: ").arg(d->componentsXmlPath())),
                 qPrintable(log.texts().join(QLatin1Char('\n'))));
        QCOMPARE(installation.core()->status(), int(PackageManagerCore::Failure));
        QVERIFY(!installation.core()->finishedWithSuccess());
    }

    // The new data file reaches the disk before it is renamed over the old one.
    void syncsTheDataFileBeforeTheRename()
    {
        const QString strace = QStandardPaths::findExecutable(QLatin1String("strace"));
        if (strace.isEmpty())
            QSKIP("strace is not installed.");
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QLatin1String("trace"));
        // -f follows threads and child processes. -y prints the path behind a descriptor, without
        // which an fsync line would show just a number. -o keeps the trace apart from the child's
        // standard error.
        const TestSupport::ChildResult result = TestSupport::runChildUnder(
                { strace, QLatin1String("-f"), QLatin1String("-y"), QLatin1String("-o"), log,
                  QLatin1String("-e"),
                  QLatin1String("trace=fsync,fdatasync,rename,renameat,renameat2") },
                QLatin1String("writeAsPackageManager"));
        const QByteArray trace = TestSupport::readFile(log);
        // Has to come before the check of the exit code: where tracing is not permitted strace
        // itself fails, and that should skip the test instead of failing it.
        if (trace.isEmpty()) {
            QSKIP(qPrintable(QLatin1String("strace cannot trace here: ")
                             + QString::fromLocal8Bit(result.standardError)));
        }
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());

        const QString target = QString::fromLocal8Bit(result.standardOutput.split('\n').first());
        // The path is escaped because it becomes part of a pattern, where the dot in ".dat" would
        // otherwise match any character.
        const QString data = QRegularExpression::escape(
                target + QLatin1Char('/') + QLatin1String(Tool)
                + QLatin1String(".dat"));
        // Matches a line such as fsync(7</tmp/x/maintenancetool.dat.new>) = 0. The result has to
        // be 0, so a failed sync does not count.
        const QRegularExpression synced(QLatin1String("f(data)?sync\\(\\d+<") + data
                                        + QLatin1String("\\.new>\\)\\s+= 0"));
        // Covers rename, renameat and renameat2, with the ".dat.new" path as the source and the
        // ".dat" path as the destination, in that order. The text between the paths is left open
        // because the variants take different arguments.
        const QRegularExpression renamed(QLatin1String("rename(at2?)?\\(.*\"") + data
                                         + QLatin1String("\\.new\".*\"") + data
                                         + QLatin1String("\".*\\)\\s+= 0"));
        // -1 stands for not found. The loop keeps the first match of each kind, so the comparison
        // below is between the first sync and the first rename.
        int syncedAt = -1;
        int renamedAt = -1;
        const QList<QByteArray> lines = trace.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = QString::fromLocal8Bit(lines.at(i));
            if (syncedAt < 0 && synced.match(line).hasMatch())
                syncedAt = i;
            else if (renamedAt < 0 && renamed.match(line).hasMatch())
                renamedAt = i;
        }
        QVERIFY2(renamedAt >= 0, trace.constData());
        QVERIFY2(syncedAt >= 0 && syncedAt < renamedAt, trace.constData());
    }

    // A rename fails between file systems, so a new file made in the temporary folder could not be
    // moved to the target. The test puts that folder on another device to provoke this.
    void writesAcrossFileSystems()
    {
        // The data file is written beside the target, whatever the temporary folder is.
        const QString shm = QLatin1String("/dev/shm");
        Installation installation(PackageManagerMarker);
        QVERIFY(installation.engine.isValid());
        if (!QFileInfo(shm).isDir() || deviceOf(shm) == deviceOf(installation.engine.target()))
            QSKIP("No temporary folder on another file system than the target.");
        QTemporaryDir temporary(shm + QLatin1String("/writer-XXXXXX"));
        QVERIFY(temporary.isValid());
        // Set after the Installation is made, so the target stays on its own file system and only
        // the write sees the new temporary folder. Qt reads TMPDIR for QDir::tempPath() on Unix.
        const TestSupport::EnvironmentValue tmpdir("TMPDIR", temporary.path().toUtf8());
        QCOMPARE(QDir::tempPath(), temporary.path());

        // Removing the data file forces the tool to be rebuilt as well, so both files are written
        // under these conditions.
        QFile::remove(installation.data);
        QCOMPARE(installation.write(), QLatin1String("<no error>"));
        QCOMPARE(BinaryFixtures::readDataBlock(installation.data, DataFileCookie).errorString,
                 QString());
        QVERIFY(TestSupport::readFile(installation.tool).endsWith(
                BinaryFixtures::maintenanceToolStub()));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_MaintenanceToolWriter)

#include "tst_maintenancetoolwriter.moc"

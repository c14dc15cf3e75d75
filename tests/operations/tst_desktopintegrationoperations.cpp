/*
 * Tests the desktop entry and icon installation operations against real files in temporary
 * folders, comparing whole directory trees before and after each step. Most tests point
 * XDG_DATA_DIRS into such a folder, build an operation, run backup, perform and undo on it, and
 * check its stored values and error texts. Cases that need a file size limit, another user or an
 * environment without XDG settings run in a child process, which enters through one of the child
 * modes. Those started through the shared step runner report each step as JSON on standard output,
 * and the parent parses that and inspects the files left on disk.
 */
#include "createdesktopentryoperation.h"
#include "installiconsoperation.h"

#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using OperationFixtures::Tree;
using OperationFixtures::placed;
using Pakwright::CreateDesktopEntryOperation;
using Pakwright::InstallIconsOperation;
using TestSupport::EnvironmentValue;

namespace {

// The blank line in the middle and the newline at the end are deliberate: both must survive into
// the written file.
const QString entryLines = QLatin1String("Name=X\n\nExec=/opt/x\n");
// Split at its newlines, entryLines gives "Name=X", "", "Exec=/opt/x" and "". The expected body is
// those four pieces, each followed by a newline, hence the empty line at the end.
const QByteArray entryFile = "[Desktop Entry]\nName=X\n\nExec=/opt/x\n\n";

// Callers pass a comma-separated list of steps, a file size limit or "-", the operation's name,
// and then that operation's own arguments. The result becomes the child's exit code, which the
// tests expect to be 0 even when a step fails, because step failures are reported in the JSON.
PAKWRIGHT_CHILD_MODE(runOperation)
{
    return OperationFixtures::runOperationSteps(arguments);
}

// As a desktop session without XDG settings would start it.
PAKWRIGHT_CHILD_MODE(runOperationWithoutXdg)
{
    // Both variables must be gone before the operation runs, as it picks its folder from them.
    // Doing this in the child leaves the environment of the test process alone.
    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_DATA_HOME");
    return OperationFixtures::runOperationSteps(arguments);
}

// Arguments: a file with an InstallIcons operation's XML form and a file size limit. Undoes it
// under that limit.
PAKWRIGHT_CHILD_MODE(undoIconsUnderLimit)
{
    // The operation has nothing but the XML to go by, as in an uninstallation that runs in a later
    // process. Exit codes 3, 4 and 5 tell unreadable XML, a limit that could not be set and a
    // failed undo apart.
    InstallIconsOperation operation;
    if (!operation.fromXml(QString::fromUtf8(TestSupport::readFile(arguments.value(0)))))
        return 3;
    if (!OperationFixtures::limitFileSize(arguments.value(1)))
        return 4;
    TestSupport::LogCapture quiet;
    return operation.undoOperation() ? 0 : 5;
}

// Keeps the permission bits together with setuid, setgid and sticky, so a comparison with 0755
// also fails if one of those is set. A path that cannot be examined gives 0.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Changing a file's owner takes root rights, so callers wrap this in QVERIFY. It handles a single
// path and does not descend, so each folder and file has to be named separately.
bool handToTestUser(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), TestSupport::testUserId(), TestSupport::testGroupId()) == 0;
}

// A step that is absent from the report gives an empty object, whose fields read as false, 0 or an
// empty string. A check for ok being false therefore needs a second check beside it to prove that
// the step ran.
QJsonObject stepOf(const QJsonObject &steps, const char *step)
{
    return steps.value(QLatin1String(step)).toObject();
}

// Reads from the report's "values" object, where the child lists what the operation has stored. An
// unknown name gives an empty string, which the callers' endsWith checks reject.
QString storedValue(const QJsonObject &steps, const char *name)
{
    return steps.value(QLatin1String("values")).toObject().value(QLatin1String(name)).toString();
}

} // namespace

// Each test builds its own temporary folder and operation, so the tests do not depend on their
// order. Only the configuration mounted in initTestCase is shared.
class tst_DesktopIntegrationOperations : public QObject
{
    Q_OBJECT

private:
    // Held as a member because the configuration must outlive initTestCase and stay there for the
    // tests that follow.
    std::unique_ptr<TestSupport::MetaResource> m_config;

    // Only sets the arguments. Each test calls backup, perform and undo itself, because the state
    // between those steps is what it checks.
    std::unique_ptr<CreateDesktopEntryOperation> desktopEntry(const QStringList &arguments)
    {
        auto operation = std::make_unique<CreateDesktopEntryOperation>();
        operation->setArguments(arguments);
        return operation;
    }

    std::unique_ptr<InstallIconsOperation> installIcons(const QStringList &arguments)
    {
        auto operation = std::make_unique<InstallIconsOperation>();
        operation->setArguments(arguments);
        return operation;
    }

private slots:
    // Qt Test runs this once before the first test. The target folder is removed again when the
    // function returns; only its path goes into the configuration.
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        QTemporaryDir target;
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(target.path()));
    }

    void writesEntryIntoFirstWritableDataFolder()
    {
        QTemporaryDir dir;
        // With "blocker" a regular file, the search path has three items: a folder that cannot be
        // created, an empty one from the double colon, and the usable "share". The first two must
        // be passed over.
        OperationFixtures::writeTree(dir.path(), Tree{ { "blocker", "file" } });
        // A folder below a file cannot be made; the next candidate wins over /usr/share.
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("blocker/share"))
                                                                           + QLatin1String("::") + dir.filePath(QLatin1String("share"))));
        const auto operation = desktopEntry({ QLatin1String("x.desktop"), entryLines });

        // The folder is chosen during backup, not during perform, so "directory" and the absolute
        // file name can be checked before anything is written.
        operation->backup();
        const QString folder = dir.filePath(QLatin1String("share/applications"));
        QCOMPARE(operation->value(QLatin1String("directory")).toString(), folder);
        QCOMPARE(operation->absoluteFileName(), folder + QLatin1String("/x.desktop"));
        // No entry of that name existed, so there is nothing to save and the value must not be set
        // at all.
        QVERIFY(!operation->hasValue(QLatin1String("backupOfExistingDesktopEntry")));
        // The probe left nothing behind.
        QCOMPARE(OperationFixtures::readTree(folder), Tree());

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "x.desktop", entryFile } }));
        // The mode must match exactly: the entry is executable for everyone and writable only by
        // its owner.
        QCOMPARE(modeOf(folder + QLatin1String("/x.desktop")), mode_t(0755));

        // A later run with other XDG values still undoes the file that was written.
        const QString xml = operation->toXml().toString();
        const EnvironmentValue otherDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("other"))));
        const EnvironmentValue otherHome("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QLatin1String("home"))));
        // A fresh operation knows only what the XML carries. Had it searched again, it would have
        // looked under "other" or "home" and left x.desktop in place.
        CreateDesktopEntryOperation later;
        QVERIFY(later.fromXml(xml));
        QVERIFY(later.undoOperation());
        // Undo removes the entry but leaves the folders that were made for it. Neither "other" nor
        // "home" appears, so loading and undoing created nothing under the new settings.
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "blocker", "file" }, { "share/", "" },
                                                                 { "share/applications/", "" } }));
    }

    void savesReplacesAndRestoresExistingEntry()
    {
        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), Tree{ { "share/applications/x.desktop", "old entry" } });
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const QString entry = dir.filePath(QLatin1String("share/applications/x.desktop"));
        const auto operation = desktopEntry({ QLatin1String("x.desktop"), entryLines });

        // Backup copies rather than moves: afterwards the old text is in both the original and a
        // sibling named x.desktop.tmp. plus a suffix. The entry thus stays usable until perform
        // replaces it.
        operation->backup();
        QCOMPARE(operation->errorString(), QString());
        const QString backup = operation->value(QLatin1String("backupOfExistingDesktopEntry")).toString();
        QVERIFY(backup.startsWith(entry + QLatin1String(".tmp.")));
        QCOMPARE(TestSupport::readFile(backup), QByteArray("old entry"));
        QCOMPARE(TestSupport::readFile(entry), QByteArray("old entry"));

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(entry), entryFile);

        QVERIFY(operation->undoOperation());
        // The exact tree also shows that the backup copy is gone, since a leftover .tmp. file
        // would be an additional key.
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "share/", "" }, { "share/applications/", "" },
                                                                 { "share/applications/x.desktop", "old entry" } }));
    }

    // The marker @D@ stands for the temporary folder, whose path is known only when the test runs;
    // placed() fills it in for both the arguments and the message. Error 1 goes with a wrong
    // argument count, 128 with a file that could not be written.
    void refusesWithoutWritingOrSearching_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("one argument") << QStringList{ "x.desktop" } << 1
                << "Invalid arguments in CreateDesktopEntry: 1 arguments given, exactly 2 expected.";
        QTest::newRow("three arguments") << QStringList{ "x.desktop", "Name=X", "more" } << 1
                << "Invalid arguments in CreateDesktopEntry: 3 arguments given, exactly 2 expected.";
        QTest::newRow("folder of an absolute path missing") << QStringList{ "@D@/missing/x.desktop", "Name=X" } << 128
                << "Could not write Desktop Entry at @D@/missing/x.desktop";
    }

    void refusesWithoutWritingOrSearching()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const EnvironmentValue dataHome("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QLatin1String("home"))));
        const auto operation = desktopEntry(placed(arguments, dir.path()));

        // Backup is called with the bad arguments too, because it comes before perform in a normal
        // run. It must neither create a folder nor keep perform from reporting its own error.
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), placed(errorString, dir.path()));
        // Undoing an operation that did nothing counts as success. The absent "directory" value
        // shows that no data folder was looked for, neither for a wrong count nor for an absolute
        // path.
        QVERIFY(operation->undoOperation());
        QVERIFY(!operation->hasValue(QLatin1String("directory")));
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
    }

    // Run as root with a file size limit: a failed copy keeps the entry, a failed write is reported.
    void reportsFailedCopyAndWrite_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("performError");

        // The limit is 1024 bytes. Copying the 4096-byte entry exceeds it, so perform refuses to
        // overwrite what could not be saved. In the second row there is nothing to copy, and the
        // 2048 characters of new text exceed the limit instead.
        QTest::newRow("backup copy fails") << QByteArray(4096, 'e') << "Failed to overwrite @D@/x.desktop";
        QTest::newRow("entry write fails") << QByteArray() << "Could not write Desktop Entry at @D@/x.desktop";
    }

    void reportsFailedCopyAndWrite()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, performError);

        QTemporaryDir dir;
        const QString entry = dir.filePath(QLatin1String("x.desktop"));
        // A null array means that no entry exists beforehand, which is different from an existing
        // empty file. The same test selects the expectations further down.
        if (!existing.isNull())
            QVERIFY(TestSupport::writeFile(entry, existing));

        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("runOperation"),
                { "backup,perform,undo", "1024", "CreateDesktopEntry", entry, QString(2048, QLatin1Char('x')) });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        // Compares the whole object, so the step must report these three fields and no others.
        QCOMPARE(stepOf(steps, "perform"), QJsonObject({ { "ok", false }, { "error", 128 },
                                                         { "errorString", placed(performError, dir.path()) } }));
        QCOMPARE(stepOf(steps, "undo").value(QLatin1String("ok")).toBool(), true);
        if (existing.isNull()) {
            // Up to 1024 bytes may have reached the disk before the write failed; after undo no
            // part of the entry may remain.
            QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
            return;
        }
        // Only the start of the message is compared, as the reason after the colon comes from the
        // failed copy.
        QVERIFY2(stepOf(steps, "backup").value(QLatin1String("errorString")).toString()
                         .startsWith(QString::fromLatin1("Could not backup file %1: ").arg(entry)),
                 child.standardOutput.constData());
        QCOMPARE(steps.value(QLatin1String("backupOfExistingDesktopEntry")).toObject()
                         .value(QLatin1String("exists")).toBool(), false);
        // The original keeps all its 4096 bytes, and no partly written copy stays beside it.
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "x.desktop", existing } }));
    }

    void ordinaryUserWithoutXdgGetsHomeApplications()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperationWithoutXdg"),
                { "backup,perform", "-", "CreateDesktopEntry", "x.desktop", entryLines });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        QVERIFY2(stepOf(steps, "perform").value(QLatin1String("ok")).toBool(), child.standardOutput.constData());
        // The folder depends on the child's home, so it is taken from the report. The two checks
        // below require the fallback .local/share/applications in a home inside the test root.
        const QString folder = storedValue(steps, "directory");
        QVERIFY2(folder.endsWith(QLatin1String("/home/.local/share/applications")), qPrintable(folder));
        QVERIFY(folder.startsWith(TestSupport::testRoot()));
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "x.desktop", entryFile } }));
    }

    // In a Tree, a key ending in a slash is a folder with empty content. A prefix replaces the
    // name up to the dash, so xyz-app.png becomes myvendor-app.png. Without a dash it replaces
    // everything before the dot: logo.png becomes myvendor.png, and README becomes "myvendor."
    // with a bare dot. An empty or absent prefix leaves names alone. Created folders are listed
    // deepest first, an order in which each is empty by the time it is removed.
    void movesIconsBelowTheIconFolder_data()
    {
        QTest::addColumn<Tree>("source");
        QTest::addColumn<QStringList>("prefix");
        QTest::addColumn<Tree>("installed");
        QTest::addColumn<QStringList>("createdDirectories");

        QTest::newRow("theme folders") << Tree{ { "hicolor/", "" }, { "hicolor/48x48/", "" }, { "hicolor/48x48/apps/", "" },
                                                { "hicolor/48x48/apps/xyz-app.png", "png" } }
                << QStringList{ "myvendor" }
                << Tree{ { "hicolor/", "" }, { "hicolor/48x48/", "" }, { "hicolor/48x48/apps/", "" },
                         { "hicolor/48x48/apps/myvendor-app.png", "png" } }
                << QStringList{ "hicolor/48x48/apps", "hicolor/48x48", "hicolor" };
        QTest::newRow("no dash") << Tree{ { "logo.png", "png" } } << QStringList{ "myvendor" }
                << Tree{ { "myvendor.png", "png" } } << QStringList();
        QTest::newRow("no dot") << Tree{ { "README", "text" } } << QStringList{ "myvendor" }
                << Tree{ { "myvendor.", "text" } } << QStringList();
        QTest::newRow("empty prefix") << Tree{ { "apps/", "" }, { "apps/xyz-app.png", "png" } } << QStringList{ "" }
                << Tree{ { "apps/", "" }, { "apps/xyz-app.png", "png" } } << QStringList{ "apps" };
        QTest::newRow("no prefix, hidden file") << Tree{ { ".hidden.png", "png" } } << QStringList()
                << Tree{ { ".hidden.png", "png" } } << QStringList();
    }

    void movesIconsBelowTheIconFolder()
    {
        QFETCH(Tree, source);
        QFETCH(QStringList, prefix);
        QFETCH(Tree, installed);
        QFETCH(QStringList, createdDirectories);

        QTemporaryDir dir;
        const QString sourceFolder = dir.filePath(QLatin1String("source"));
        OperationFixtures::writeTree(sourceFolder, source);
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const QString icons = dir.filePath(QLatin1String("share/icons"));
        // An empty prefix list gives one argument, while a list holding an empty string gives two.
        // Both forms have to keep the file names.
        const auto operation = installIcons(QStringList{ sourceFolder } + prefix);
        // The spy has to exist before perform, as it counts only signals sent after its
        // construction.
        QSignalSpy output(operation.get(), &InstallIconsOperation::outputTextChanged);

        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(operation->value(QLatin1String("directory")).toString(), icons);
        QCOMPARE(OperationFixtures::readTree(icons), installed);
        QVERIFY(!QFileInfo::exists(sourceFolder));
        // One line per folder and file.
        QCOMPARE(output.count(), source.count());
        // The rows hold relative names because the temporary folder is not known there. The
        // operation stores absolute paths.
        for (QString &folder : createdDirectories)
            folder = icons + QLatin1Char('/') + folder;
        QCOMPARE(operation->value(QLatin1String("createddirectories")).toStringList(), createdDirectories);

        // Undo has to recreate the source folder, which perform removed, give the files their old
        // names back and take away the folders it made below the icon folder.
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(sourceFolder), source);
        QCOMPARE(OperationFixtures::readTree(icons), Tree());
    }

    // Undo gives every source its own bytes back and the target what stood there before.
    void undoRestoresSourcesAndTargets_data()
    {
        QTest::addColumn<Tree>("source");
        QTest::addColumn<Tree>("existing");

        QTest::newRow("existing icon") << Tree{ { "myvendor.png", "new" } } << Tree{ { "myvendor.png", "old" } };
        // With the prefix myvendor, a.png and b.png both become myvendor.png, so the second move
        // meets the icon that the first one has just installed.
        QTest::newRow("two sources, one target") << Tree{ { "a.png", "A" }, { "b.png", "B" } } << Tree();
        QTest::newRow("two sources over an existing icon") << Tree{ { "a.png", "A" }, { "b.png", "B" } }
                                                           << Tree{ { "myvendor.png", "old" } };
    }

    void undoRestoresSourcesAndTargets()
    {
        QFETCH(Tree, source);
        QFETCH(Tree, existing);

        QTemporaryDir dir;
        const QString sourceFolder = dir.filePath(QLatin1String("source"));
        const QString icons = dir.filePath(QLatin1String("share/icons"));
        OperationFixtures::writeTree(sourceFolder, source);
        OperationFixtures::writeTree(icons, existing);
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const auto operation = installIcons({ sourceFolder, QLatin1String("myvendor") });

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QStringList backups = operation->value(QLatin1String("backupfiles")).toStringList();
        // Each file that was in the way adds two strings to the list. All but one of the files
        // that claim myvendor.png get displaced: 1 + 1 - 1 gives one pair, 2 + 0 - 1 also one, and
        // 2 + 1 - 1 gives two pairs, or four strings.
        QCOMPARE(backups.count(), 2 * (source.count() + existing.count() - 1));
        // Which source ends up installed depends on the order of the walk, so either content is
        // accepted. An icon that was there before is displaced first, which puts its saved copy
        // second in the first pair, at index 1.
        if (existing.isEmpty())
            QVERIFY(source.values().contains(TestSupport::readFile(icons + QLatin1String("/myvendor.png"))));
        else
            QCOMPARE(TestSupport::readFile(backups.at(1)), QByteArray("old"));

        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(sourceFolder), source);
        QCOMPARE(OperationFixtures::readTree(icons), existing);

        // The engine's rollback after a perform that undid itself runs undo once more.
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(sourceFolder), source);
        QCOMPARE(OperationFixtures::readTree(icons), existing);
    }

    // The disk fills up before the uninstallation: the saved icon that cannot be put back stays.
    void keepsTheSavedIconItCannotRestore()
    {
        QTemporaryDir dir;
        const QString sourceFolder = dir.filePath(QLatin1String("source"));
        const QString icons = dir.filePath(QLatin1String("share/icons"));
        OperationFixtures::writeTree(sourceFolder, Tree{ { "logo.png", "new" } });
        // The old icon is larger than the child's limit of 1024 bytes, so writing it back must
        // fail, while the three bytes of the new icon pose no problem.
        OperationFixtures::writeTree(icons, Tree{ { "logo.png", QByteArray(4096, 'o') } });
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const auto operation = installIcons({ sourceFolder });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The XML lies beside the source and share folders, so it does not show up in the trees
        // compared below.
        const QString xml = dir.filePath(QLatin1String("operation.xml"));
        QVERIFY(TestSupport::writeFile(xml, operation->toXml().toByteArray()));

        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("undoIconsUnderLimit"),
                                                                     { xml, QLatin1String("1024") });
        // Exit code 0 means that undo reported success although the old icon could not be put
        // back.
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(OperationFixtures::readTree(sourceFolder), Tree({ { "logo.png", "new" } }));
        // Compares contents without names, since the icon survives under its backup name. Exactly
        // one value also means that no cut-off logo.png was left next to it.
        QCOMPARE(OperationFixtures::readTree(icons).values(), QList<QByteArray>({ QByteArray(4096, 'o') }));
    }

    void stopsWhenTheRunIsCanceled()
    {
        QTemporaryDir dir;
        const Tree source{ { "apps/", "" }, { "apps/a.png", "A" } };
        const QString sourceFolder = dir.filePath(QLatin1String("source"));
        OperationFixtures::writeTree(sourceFolder, source);
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        // The operation receives a plain pointer to the core. Declared first, the core is
        // destroyed after the operation and stays valid for as long as the operation exists.
        const std::unique_ptr<Pakwright::PackageManagerCore> core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
        core->setCanceled();
        const auto operation = installIcons({ sourceFolder });
        operation->setValue(QLatin1String("installer"), QVariant::fromValue(core.get()));

        // Cancelling is not an error: perform returns true with error 0, and the walk stops before
        // it moves a single icon.
        QVERIFY(operation->performOperation());
        QCOMPARE(operation->error(), 0);
        QCOMPARE(OperationFixtures::readTree(sourceFolder), source);
        QCOMPARE(OperationFixtures::readTree(dir.filePath(QLatin1String("share/icons"))), Tree());
    }

    void refusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("three arguments") << QStringList{ "source", "myvendor", "more" }
                << "Invalid arguments in InstallIcons: 3 arguments given, 1 or 2 expected (Sourcepath, [Vendorprefix]).";
        QTest::newRow("none") << QStringList()
                << "Invalid arguments in InstallIcons: 0 arguments given, 1 or 2 expected (Sourcepath, [Vendorprefix]).";
        // One argument passes the count check, so the empty path has to be caught by a check of
        // its own. It gives the same error code, 1, with a different message.
        QTest::newRow("empty source") << QStringList{ "" } << "Invalid Argument: source folder must not be empty.";
    }

    void refusesBadArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const EnvironmentValue dataDirs("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QLatin1String("share"))));
        const auto operation = installIcons(arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), errorString);
        // The arguments are refused before the icon folder is set up, so not even "share" has been
        // created.
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
    }

    void ordinaryUserWithoutXdgGetsHomeIcons()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString shared = TestSupport::makeSharedFolder(QLatin1String("icons"));
        const QString sourceFolder = shared + QLatin1String("/source");
        OperationFixtures::writeTree(sourceFolder, Tree{ { "logo.png", "png" } });
        // The parent made these files, so they belong to its user. Moving an icon out takes write
        // permission on the folder that holds it, hence the change of owner.
        QVERIFY(handToTestUser(sourceFolder) && handToTestUser(sourceFolder + QLatin1String("/logo.png")));

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperationWithoutXdg"), { "perform", "-", "InstallIcons", sourceFolder });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        QVERIFY2(stepOf(steps, "perform").value(QLatin1String("ok")).toBool(), child.standardOutput.constData());
        const QString folder = storedValue(steps, "directory");
        QVERIFY2(folder.endsWith(QLatin1String("/home/.local/share/icons")), qPrintable(folder));
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "logo.png", "png" } }));
        QCOMPARE(OperationFixtures::readTree(sourceFolder), Tree());
    }

    // An icon in a folder the user may not write to: not even a backup name can be had there.
    void failedBackupNameEndsTheWalk()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString shared = TestSupport::makeSharedFolder(QLatin1String("locked"));
        const QString data = shared + QLatin1String("/share");
        const QString sourceFolder = shared + QLatin1String("/source");
        OperationFixtures::writeTree(data, Tree{ { "icons/locked/logo.png", "old" } });
        OperationFixtures::writeTree(sourceFolder, Tree{ { "locked/logo.png", "new" } });
        // The list leaves out icons/locked on purpose. The test user can write to the icon folder
        // and to the whole source, but cannot create a file beside the old logo.png.
        for (const QString &path : { data, data + QLatin1String("/icons"), sourceFolder,
                                     sourceFolder + QLatin1String("/locked"),
                                     sourceFolder + QLatin1String("/locked/logo.png") }) {
            QVERIFY(handToTestUser(path));
        }

        // This uses the mode that keeps XDG settings, since the child has to find the prepared
        // icon folder through the variable passed here.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperation"), { "perform,undo", "-", "InstallIcons", sourceFolder },
                60000, { QLatin1String("XDG_DATA_DIRS=") + data });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        const QJsonObject perform = stepOf(steps, "perform");
        QCOMPARE(perform.value(QLatin1String("ok")).toBool(), false);
        // A step that never ran would also read as not ok; only the error code proves that perform
        // ran and failed.
        QCOMPARE(perform.value(QLatin1String("error")).toInt(), 128);
        const QString target = data + QLatin1String("/icons/locked/logo.png");
        QVERIFY2(perform.value(QLatin1String("errorString")).toString().startsWith(
                         QString::fromLatin1("Could not backup file %1: Could not open temporary file").arg(target)),
                 child.standardOutput.constData());
        // Undo has to cope with a walk that broke off halfway. Afterwards both trees are as they
        // were, with the old icon untouched and the new one still in its source folder.
        QCOMPARE(stepOf(steps, "undo").value(QLatin1String("ok")).toBool(), true);
        QCOMPARE(OperationFixtures::readTree(data + QLatin1String("/icons")),
                 Tree({ { "locked/", "" }, { "locked/logo.png", "old" } }));
        QCOMPARE(OperationFixtures::readTree(sourceFolder), Tree({ { "locked/", "" }, { "locked/logo.png", "new" } }));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included here, after the definition.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_DesktopIntegrationOperations)

#include "tst_desktopintegrationoperations.moc"

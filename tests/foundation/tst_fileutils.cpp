/*
 * Exercises the file system helpers on real trees in temporary folders: removing, copying, moving,
 * naming, saving and probing, with links as the recurring hard case. Two child modes let a test
 * run a helper in a separate process, either as an unprivileged user, so that permissions take
 * effect, or under strace, so that system calls can be watched or made to fail. A child hands its
 * error text back on standard output and signals failure with exit code 2, which the calling test
 * compares. Tests that need the test user or strace depend on the machine offering them.
 */
#include "errors.h"
#include "fileutils.h"

#include "testsupport.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Pakwright;

namespace {

// Lists a tree as sorted relative paths, so that a whole tree can be compared with one list.
// QDir::System brings in dangling links and FIFOs, which would otherwise be missing. Links to
// folders are listed but not entered, as the FollowSymlinks flag is not given.
QStringList treeEntries(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order.
    entries.sort();
    return entries;
}

} // namespace

// Removes a tree as the test user; prints a thrown message on standard output.
PAKWRIGHT_CHILD_MODE(removeTree)
{
    try {
        // QStringList::value returns an empty string for an absent argument, so a child started
        // with the path alone runs in the mode that throws.
        removeDirectory(arguments.value(0), arguments.value(1) == QLatin1String("ignore"));
    } catch (const Error &error) {
        fprintf(stdout, "%s", qPrintable(error.message()));
        return 2;
    }
    return 0;
}

// Saves the second argument's bytes as the file named first, through the function named third.
PAKWRIGHT_CHILD_MODE(saveFile)
{
    QString errorString;
    const QString fileName = arguments.value(0);
    const QByteArray contents = arguments.value(1).toUtf8();
    // The two functions report success differently, one by an enum and the other by a bool; both
    // are reduced to one flag here. A name other than rewriteFile selects replaceFileContents.
    const bool saved = arguments.value(2) == QLatin1String("rewriteFile")
            ? rewriteFile(fileName, contents, &errorString) == RewriteResult::Rewritten
            : replaceFileContents(fileName, contents, &errorString);
    if (!saved) {
        fprintf(stdout, "%s", qPrintable(errorString));
        return 2;
    }
    return 0;
}

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    // Fills the tree with the entries a simple recursive removal trips over: hidden files and
    // folders, a link to a folder outside, a dangling link and a FIFO. One entry left behind would
    // keep its parent folder from being removed, so checking that the root is gone covers them
    // together.
    void removesTreeButNotLinkTargets()
    {
        QTemporaryDir dir;
        const QString tree = dir.filePath(QLatin1String("tree"));
        const QString outside = dir.filePath(QLatin1String("outside"));
        QVERIFY(TestSupport::writeFile(outside + QLatin1String("/keep.txt"), "data"));
        QVERIFY(TestSupport::writeFile(tree + QLatin1String("/.hidden"), "data"));
        QVERIFY(TestSupport::writeFile(tree + QLatin1String("/.hiddenfolder/file"), "data"));
        QVERIFY(TestSupport::writeFile(tree + QLatin1String("/a/b/c/deep.txt"), "data"));
        QVERIFY(QFile::link(outside, tree + QLatin1String("/a/outside-link")));
        // QFileInfo::exists follows links and answers false for this one, so a removal that asked
        // it first would leave the link in place.
        QVERIFY(QFile::link(dir.filePath(QLatin1String("gone")), tree + QLatin1String("/a/b/dangling")));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + QLatin1String("/a/fifo")).constData(), 0600), 0);

        removeDirectory(tree);

        QVERIFY(!QFileInfo::exists(tree));
        // Going through the link a/outside-link would have emptied this folder.
        QCOMPARE(treeEntries(outside), QStringList() << QLatin1String("keep.txt"));
    }

    // An empty path and a missing folder are accepted, the latter with and without the ignore
    // flag. There is no catch block because an exception leaving the function already fails the
    // test.
    void removingNothingIsNoError()
    {
        QTemporaryDir dir;
        removeDirectory(QString());
        removeDirectory(dir.filePath(QLatin1String("missing")));
        removeDirectory(dir.filePath(QLatin1String("missing")), true);
    }

    void reportsWhatTheUserCannotRemove()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        // A tree the test user owns, holding a folder that only root may change.
        const QString base = TestSupport::makeSharedFolder(QLatin1String("remove"));
        const QString tree = base + QLatin1String("/tree");
        const QString locked = tree + QLatin1String("/locked");
        const QString file = locked + QLatin1String("/file.txt");
        QVERIFY(TestSupport::writeFile(file, "data"));
        // Only the top folder changes hands. Deleting an entry takes write permission on the
        // folder that holds it, so the test user may delete inside tree but not inside locked,
        // which stays with the user running the test.
        QCOMPARE(::chown(QFile::encodeName(tree).constData(), TestSupport::testUserId(),
                         TestSupport::testGroupId()), 0);
        QFile::setPermissions(tree, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                              | QFile::ReadOther | QFile::ExeOther);

        // With the flag set, removal goes on after a failure and turns errors into warnings on
        // standard error. Two are expected: file.txt cannot be deleted, and locked cannot be
        // removed because it still holds the file.
        const TestSupport::ChildResult ignoring =
                TestSupport::runChildAsTestUser(QLatin1String("removeTree"), { tree, QLatin1String("ignore") });
        QCOMPARE(ignoring.exitCode, 0);
        const QString warnings = QString::fromLocal8Bit(ignoring.standardError);
        QVERIFY2(warnings.contains(QString::fromLatin1("Could not remove file %1: ").arg(file)), qPrintable(warnings));
        QVERIFY2(warnings.contains(QString::fromLatin1("Could not remove folder %1: ").arg(locked)), qPrintable(warnings));
        QVERIFY(QFileInfo::exists(file));

        // Without the flag the first failure ends the removal. Contents go before their folder, so
        // the message names the file and not the folder locked.
        const TestSupport::ChildResult failing =
                TestSupport::runChildAsTestUser(QLatin1String("removeTree"), { tree });
        QCOMPARE(failing.exitCode, 2);
        QVERIFY2(QString::fromLocal8Bit(failing.standardOutput)
                         .startsWith(QString::fromLatin1("Could not remove file %1: ").arg(file)),
                 failing.standardOutput.constData());
        QVERIFY(QFileInfo::exists(file));
    }

    // The removal runs on another thread, yet its exception has to reach the caller, and the
    // caller's events have to be handled while it waits.
    void threadedRemovalRethrowsOnCaller()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String("not-a-folder"));
        QVERIFY(TestSupport::writeFile(file, "data"));
        bool eventsProcessed = false;
        // A queued call runs only when this thread's event loop turns. Nothing else in the test
        // turns it before the check, so the flag can only be set from inside
        // removeDirectoryThreaded.
        QMetaObject::invokeMethod(this, [&eventsProcessed] { eventsProcessed = true; }, Qt::QueuedConnection);
        try {
            removeDirectoryThreaded(file);
            QFAIL("Removing a file as a folder must fail.");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QString::fromLatin1("Could not remove folder %1: ").arg(file)),
                     qPrintable(error.message()));
        }
        QVERIFY(eventsProcessed);

        // The same call on a real folder has to return normally, with the tree already gone by
        // then.
        const QString tree = dir.filePath(QLatin1String("tree"));
        QVERIFY(TestSupport::writeFile(tree + QLatin1String("/x/y.txt"), "data"));
        removeDirectoryThreaded(tree);
        QVERIFY(!QFileInfo::exists(tree));
    }

    // Pins what a copy takes along: hidden entries are left out, links to folders are followed and
    // arrive as real folders, and missing parents of the target are created.
    void copiesVisibleContents()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("source"));
        const QString outside = dir.filePath(QLatin1String("outside"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/top.txt"), "top"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/.hidden"), "data"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/sub/inner.txt"), "inner"));
        QVERIFY(TestSupport::writeFile(outside + QLatin1String("/linked.txt"), "linked"));
        QVERIFY(QFile::link(outside, source + QLatin1String("/through-link")));

        const QString target = dir.filePath(QLatin1String("target/new"));
        copyDirectoryContents(source, target);
        // The list has no .hidden, and linked.txt appears below through-link because the content
        // behind the link was copied.
        QCOMPARE(treeEntries(target), (QStringList{ "sub", "sub/inner.txt", "through-link",
                                                    "through-link/linked.txt", "top.txt" }));
        QVERIFY(!QFileInfo(target + QLatin1String("/through-link")).isSymLink());

        // A second copy meets its own files and must not overwrite them. The message is compared
        // in parts, as the test does not fix which file is met first.
        try {
            copyDirectoryContents(source, target);
            QFAIL("Copying over existing files must fail.");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Could not copy file from ")), qPrintable(error.message()));
            QVERIFY(error.message().contains(QLatin1String(" to ") + target + QLatin1Char('/')));
        }
    }

    void stopsAtLinkBackToParent()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("source"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/sub/file.txt"), "data"));
        // The link leads from source/sub back to source, so a copy that followed it blindly would
        // nest sub/loop/sub/loop and so on.
        QVERIFY(QFile::link(source, source + QLatin1String("/sub/loop")));

        try {
            copyDirectoryContents(source, dir.filePath(QLatin1String("target")));
            QFAIL("A link cycle must end the copy.");
        } catch (const Error &error) {
            // The error names the path through which the cycle was entered, not the folder the
            // link points to.
            QCOMPARE(error.message(), QString::fromLatin1("Could not copy folder %1: it leads back into a "
                                                          "folder that is already being copied.")
                                              .arg(source + QLatin1String("/sub/loop")));
        }
    }

    void movesContentsAndLinksAsLinks()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("source"));
        const QString outside = dir.filePath(QLatin1String("outside"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/a.txt"), "data"));
        QVERIFY(TestSupport::writeFile(source + QLatin1String("/sub/b.txt"), "data"));
        QVERIFY(TestSupport::writeFile(outside + QLatin1String("/stays.txt"), "data"));
        QVERIFY(QFile::link(outside, source + QLatin1String("/folder-link")));
        // The target lies inside the source, so the move has to leave it out; otherwise it would
        // try to move the folder into itself.
        const QString target = source + QLatin1String("/target");
        QVERIFY(QDir().mkpath(target));

        moveDirectoryContents(source, target);

        // No entry called target appears here, which shows that the folder was not carried into
        // itself.
        QCOMPARE(treeEntries(target), (QStringList{ "a.txt", "folder-link", "sub", "sub/b.txt" }));
        // Unlike copyDirectoryContents, the move keeps a link as a link and leaves the files
        // behind it where they are.
        QVERIFY(QFileInfo(target + QLatin1String("/folder-link")).isSymLink());
        QCOMPARE(treeEntries(outside), QStringList() << QLatin1String("stays.txt"));
        // Folders are recreated in the target while the source keeps its own, so sub exists on
        // both sides afterwards.
        QVERIFY(QFileInfo(source + QLatin1String("/sub")).isDir());
    }

    void namesTemporaryFiles()
    {
        QTemporaryDir dir;
        const QString templ = dir.filePath(QLatin1String("x"));
        // The folder path is escaped because characters such as a dot have a meaning in the
        // pattern. A matching name looks like x.tmp.aB3dE.1234: the template, five letters or
        // digits, then a number.
        const QRegularExpression pattern(QLatin1String("^") + QRegularExpression::escape(templ)
                                         + QLatin1String("\\.tmp\\.[A-Za-z0-9]{5}\\.([0-9]+)$"));
        QSet<QString> names;
        for (int i = 0; i < 20; ++i) {
            const QString name = generateTemporaryFileName(templ);
            QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
            QVERIFY(!QFileInfo::exists(name));
            names.insert(name);
        }
        // Asks only for more than one distinct name among the 20, as a repeated random name is
        // possible and no error.
        QVERIFY(names.size() > 1);
        // The function returns just a name. A placeholder file left behind by any of the 20 calls
        // would show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        const QString plain = generateTemporaryFileName();
        QVERIFY(!plain.isEmpty());
        QVERIFY(!QFileInfo::exists(plain));

        // The folder of the template has to exist, because finding a name involves opening a
        // temporary file there.
        const QString missing = dir.filePath(QLatin1String("missing/x"));
        try {
            generateTemporaryFileName(missing);
            QFAIL("A template in a missing folder must fail.");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                             QString::fromLatin1("Could not open temporary file for template %1: ").arg(missing)),
                     qPrintable(error.message()));
        }
    }

    void reportsFoldersItCannotCreate()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String("file"));
        QVERIFY(TestSupport::writeFile(file, "data"));
        // Missing parents are created along the way; all three levels are new here.
        mkpath(dir.filePath(QLatin1String("a/b/c")));
        QVERIFY(QFileInfo(dir.filePath(QLatin1String("a/b/c"))).isDir());
        try {
            // A regular file stands where a parent folder would have to be, which the system
            // reports as ENOTDIR. The message names the full path asked for, not the part that
            // blocks it.
            mkdir(file + QLatin1String("/sub/deeper"));
            QFAIL("mkdir below a file must fail.");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QString::fromLatin1("Could not create folder %1: %2")
                                              .arg(file + QLatin1String("/sub/deeper"), errnoToQString(ENOTDIR)));
        }
    }

    void mapsUrlsToPaths_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("path");
        QTest::newRow("file url") << QUrl(QLatin1String("file:///opt/a")) << true << "/opt/a";
        // QUrl turns the scheme into lower case while parsing, so capitals make no difference.
        QTest::newRow("file scheme in capitals") << QUrl(QLatin1String("FILE:///opt/a")) << true << "/opt/a";
        // For resource URLs only the word "resource" is dropped. The colon and what follows stay,
        // giving a path in the form Qt uses for embedded resources. They do not count as local.
        QTest::newRow("resource url") << QUrl(QLatin1String("resource://metadata/x")) << false << "://metadata/x";
        QTest::newRow("resource path") << QUrl(QLatin1String("resource:/a/b")) << false << ":/a/b";
        // A scheme that is neither file nor resource comes back as the whole URL.
        QTest::newRow("ftp url") << QUrl(QLatin1String("ftp://server/x")) << false << "ftp://server/x";
    }

    void mapsUrlsToPaths()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, local);
        QFETCH(QString, path);
        QCOMPARE(isLocalUrl(url), local);
        QCOMPARE(pathFromUrl(url), path);
    }

    void sizesLinksByThemselves()
    {
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath(QLatin1String("big")), QByteArray(5000, 'x')));
        QVERIFY(QFile::link(QLatin1String("big"), dir.filePath(QLatin1String("link"))));
        QCOMPARE(fileSize(QFileInfo(dir.filePath(QLatin1String("big")))), qint64(5000));
        // A symbolic link's own size is the length of the target text it stores: "big" has 3
        // characters, whereas following the link would give 5000.
        QCOMPARE(fileSize(QFileInfo(dir.filePath(QLatin1String("link")))), qint64(3));
    }

    void savesDurably_data()
    {
        // The column newName is a regular expression for what each function appends to the file
        // name while writing the new contents. The test uses it to find that file in the trace.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("newName");
        QTest::newRow("replaceFileContents") << "replaceFileContents" << "\\.new";
        QTest::newRow("rewriteFile") << "rewriteFile" << "\\.tmp\\.[A-Za-z0-9]{5}\\.[0-9]+";
    }

    // A power cut must not leave the name on an empty file: the new file reaches the disk
    // before the rename, the rename before the save returns.
    void savesDurably()
    {
        QFETCH(QString, function);
        QFETCH(QString, newName);
        const QString strace = QStandardPaths::findExecutable(QLatin1String("strace"));
        if (strace.isEmpty())
            QSKIP("strace is not installed.");

        QTemporaryDir dir;
        // strace prints the resolved path of a descriptor. If the temporary folder were reached
        // through a link, the unresolved path would not match the trace.
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const QString file = folder + QLatin1String("/components.xml");
        QVERIFY(TestSupport::writeFile(file, "old"));
        // The log gets a folder of its own, so that the listing below finds nothing but the saved
        // file.
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QLatin1String("trace"));
        // The option -f follows threads and child processes, and -y prints the path behind each
        // descriptor, which is what lets the patterns tell the file's sync from the folder's. The
        // filter keeps the log to sync and rename calls.
        const TestSupport::ChildResult result = TestSupport::runChildUnder(
                { strace, QLatin1String("-f"), QLatin1String("-y"), QLatin1String("-o"), log,
                  QLatin1String("-e"), QLatin1String("trace=fsync,fdatasync,rename,renameat,renameat2") },
                QLatin1String("saveFile"), { file, QLatin1String("new"), function });
        const QByteArray trace = TestSupport::readFile(log);
        // A working strace logs at least the end of the process, so an empty log means that
        // tracing did not start, for example because ptrace is forbidden. This has to be checked
        // before the exit code, which would be a failure in that case.
        if (trace.isEmpty()) {
            QSKIP(qPrintable(QLatin1String("strace cannot trace here: ")
                             + QString::fromLocal8Bit(result.standardError)));
        }
        QVERIFY2(result.finished && result.exitCode == 0,
                 (result.standardOutput + result.standardError).constData());
        QCOMPARE(TestSupport::readFile(file), QByteArray("new"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{ QLatin1String("components.xml") });

        const QString escapedFile = QRegularExpression::escape(file);
        // Matches a line such as fdatasync(5</tmp/d/components.xml.new>) = 0. Requiring the result
        // 0 keeps a failed sync from counting.
        const QRegularExpression syncNew(QLatin1String("fdatasync\\(\\d+<") + escapedFile + newName
                                         + QLatin1String(">\\)\\s+= 0"));
        // The optional suffix covers rename, renameat and renameat2, and the gaps allow for the
        // folder descriptors and flags that the latter two take.
        const QRegularExpression rename(QLatin1String("rename(at2?)?\\(.*\"") + escapedFile + newName
                                        + QLatin1String("\".*\"") + escapedFile
                                        + QLatin1String("\".*\\)\\s+= 0"));
        const QRegularExpression syncFolder(QLatin1String("fsync\\(\\d+<")
                                            + QRegularExpression::escape(folder)
                                            + QLatin1String(">\\)\\s+= 0"));
        // -1 stands for not found; otherwise each variable keeps the first matching line.
        int syncedAt = -1;
        int renamedAt = -1;
        int folderSyncedAt = -1;
        const QList<QByteArray> lines = trace.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = QString::fromLocal8Bit(lines.at(i));
            if (syncedAt < 0 && syncNew.match(line).hasMatch())
                syncedAt = i;
            else if (renamedAt < 0 && rename.match(line).hasMatch())
                renamedAt = i;
            else if (folderSyncedAt < 0 && syncFolder.match(line).hasMatch())
                folderSyncedAt = i;
        }
        // Checking only the first index against 0 is enough. With a missing rename the comparison
        // becomes, say, 4 < -1 and fails, and a missing folder sync fails in the same way.
        QVERIFY2(syncedAt >= 0 && syncedAt < renamedAt && renamedAt < folderSyncedAt,
                 trace.constData());
    }

    void savesWhereFoldersCannotBeSynced_data()
    {
        QTest::addColumn<QString>("error");
        // An empty text means that the save has to succeed; otherwise it is the error text that
        // the child has to print.
        QTest::addColumn<QString>("reported");
        // Some file systems (FUSE, CIFS, 9p, procfs) offer no folder sync at all.
        QTest::newRow("not supported (EINVAL)") << "EINVAL" << QString();
        QTest::newRow("not supported (EOPNOTSUPP)") << "EOPNOTSUPP" << QString();
        QTest::newRow("failed (EIO)") << "EIO" << "Input/output error";
    }

    // A folder sync the file system does not offer is no failure; a failed one still is.
    void savesWhereFoldersCannotBeSynced()
    {
        QFETCH(QString, error);
        QFETCH(QString, reported);
        const QString strace = QStandardPaths::findExecutable(QLatin1String("strace"));
        if (strace.isEmpty())
            QSKIP("strace is not installed.");

        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String("components.xml"));
        QVERIFY(TestSupport::writeFile(file, "old"));
        // Makes fsync fail with the chosen error. The sync of the new file goes through fdatasync
        // and is not affected, so the failure hits the folder alone. With -qq strace leaves out
        // its own notices, so its name on standard error points to a problem with strace itself.
        const TestSupport::ChildResult result = TestSupport::runChildUnder(
                { strace, QLatin1String("-f"), QLatin1String("-qq"), QLatin1String("-e"), QLatin1String("trace=fsync"),
                  QLatin1String("-e"), QLatin1String("inject=fsync:error=") + error,
                  QLatin1String("-o"), QLatin1String("/dev/null") },
                QLatin1String("saveFile"), { file, QLatin1String("new"), QLatin1String("replaceFileContents") });
        if (!result.finished || result.standardError.contains("strace"))
            QSKIP(qPrintable(QLatin1String("strace cannot inject here: ") + QString::fromLocal8Bit(result.standardError)));
        QCOMPARE(QString::fromLocal8Bit(result.standardOutput), reported);
        QCOMPARE(result.exitCode, reported.isEmpty() ? 0 : 2);
        // Holds for EIO as well: the folder is synced after the rename, so the new contents are
        // already in place when the failure is reported. That row ends with exit code 2 and the
        // file reading "new".
        QCOMPARE(TestSupport::readFile(file), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{ QLatin1String("components.xml") });
    }

    void probesWithoutFollowingLinks_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("dangling link") << true;
        QTest::newRow("link to a file") << false;
    }

    // The probe name may be a link: the probe neither makes what it points to nor removes it.
    void probesWithoutFollowingLinks()
    {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QLatin1String("applications"));
        const QString fallback = dir.filePath(QLatin1String("fallback"));
        const QString pointedAt = dir.filePath(QLatin1String("elsewhere/entry.desktop"));
        const QString link = folder + QLatin1String("/entry.desktop");
        QVERIFY(QDir().mkpath(folder));
        // The folder of the link's target exists even in the dangling case. Otherwise a probe that
        // followed the link could not create the file, and the test would not notice it.
        QVERIFY(QDir().mkpath(QFileInfo(pointedAt).path()));
        if (!dangling)
            QVERIFY(TestSupport::writeFile(pointedAt, "kept"));
        QVERIFY(QFile::link(pointedAt, link));

        // A dangling link makes the probe pass over the folder and take the next one; a link to an
        // existing writable file lets the folder be chosen.
        QCOMPARE(firstWritableFolder({ folder, fallback }, QLatin1String("entry.desktop")),
                 dangling ? fallback : folder);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFile::symLinkTarget(link), pointedAt);
        QCOMPARE(QFileInfo::exists(pointedAt), !dangling);
        if (!dangling)
            QCOMPARE(TestSupport::readFile(pointedAt), QByteArray("kept"));
        // The slash in the filter leaves the folder fallback itself out of account, so only a
        // probe file left inside it would fail the check.
        QCOMPARE(treeEntries(dir.path()).filter(QLatin1String("fallback/")), QStringList());
    }

    // Follows three folders through the deleter's operations: a changes owner and is deleted by
    // the new one, b is released and survives, and c is dropped from its list by the hand-over.
    void deletesHeldFoldersOnly()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QLatin1String("a"));
        const QString b = dir.filePath(QLatin1String("b"));
        const QString c = dir.filePath(QLatin1String("c"));
        for (const QString &path : { a, b, c })
            QVERIFY(TestSupport::writeFile(path + QLatin1String("/file"), "data"));
        {
            TempDirDeleter other(c);
            {
                TempDirDeleter deleter(QStringList{ a, b });
                deleter.release(b);
                // Handing over replaces the receiver's list instead of extending it: other held c
                // before and holds only a afterwards, so c is not deleted at the end of the block.
                deleter.passAndReleaseAll(other);
                QVERIFY(deleter.paths().isEmpty());
            }
            // The first deleter is already destroyed here. As it had given up both paths, a is
            // still on disk until other goes out of scope.
            QVERIFY(QFileInfo::exists(a));
            QCOMPARE(other.paths(), QStringList() << a);
        }
        QVERIFY(!QFileInfo::exists(a));
        QVERIFY(QFileInfo::exists(b));
        QVERIFY(QFileInfo::exists(c));

        TempDirDeleter deleter(b);
        // The path c is not held by this deleter, so the call must leave the folder alone. In
        // contrast, releaseAndDeleteAll removes b at once, without waiting for the destructor.
        deleter.releaseAndDelete(c);
        QVERIFY(QFileInfo::exists(c));
        deleter.releaseAndDeleteAll();
        QVERIFY(!QFileInfo::exists(b));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileUtils)

#include "tst_fileutils.moc"

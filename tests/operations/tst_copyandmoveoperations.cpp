/*
 * Checks that two file operations, a folder copy and a single-file move, do their work, report it
 * and can take it back. Tests lay out small trees in a temporary folder, run performOperation(),
 * compare the resulting tree, then run undoOperation() on the same object, because undo works from
 * what perform recorded there. Paths are written with @D@, which placed() turns into the temporary
 * folder, known only at run time. For the copy, the "files" value carries the record from perform
 * to undo, so its content and order are checked as well as the files on disk.
 */
#include "copydirectoryoperation.h"
#include "simplemovefileoperation.h"

#include "archivefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using OperationFixtures::Tree;
using OperationFixtures::makeOperation;
using OperationFixtures::placed;
using Pakwright::CopyDirectoryOperation;
using Pakwright::SimpleMoveFileOperation;

namespace {

// Takes the list by value, so the caller keeps its own order for the later check that copies are
// listed newest first. Sorting is needed because the expected paths come from a map and the
// recorded ones from the order of copying.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// A key ending in a slash is a folder without content; other keys are files, whose parent folders
// need no entry. The hidden file and the nested one catch a copy that takes only visible entries
// or only the top level.
const Tree sourceTree{ { "a/src/x.txt", "x" }, { "a/src/.hidden", "h" }, { "a/src/sub/y.txt", "y" },
                       { "b/dst/", "" } };

} // namespace

// QtTest keeps data columns as metatypes, so Tree has to be declared before addColumn<Tree>() uses
// it. The macro specializes a template and has to stand at global scope, outside the unnamed
// namespace above.
Q_DECLARE_METATYPE(Tree)

class tst_CopyAndMoveOperations : public QObject
{
    Q_OBJECT

private slots:
    void copiesBelowTheBaseDirectories_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<Tree>("copied");

        // What follows the last slash goes along with the copy. The base of a/src is a/ and that
        // of b/dst is b/, so a/src/x.txt lands in b/src/x.txt, beside dst, which stays empty.
        QTest::newRow("both without slash") << "@D@/a/src" << "@D@/b/dst"
                << Tree({ { "dst/", "" }, { "src/", "" }, { "src/x.txt", "x" }, { "src/.hidden", "h" },
                          { "src/sub/", "" }, { "src/sub/y.txt", "y" } });
        // The target base is now b/dst/ while the source base is still a/, so src itself appears
        // below dst: a/src/x.txt becomes b/dst/src/x.txt.
        QTest::newRow("target with slash") << "@D@/a/src" << "@D@/b/dst/"
                << Tree({ { "dst/", "" }, { "dst/src/", "" }, { "dst/src/x.txt", "x" },
                          { "dst/src/.hidden", "h" }, { "dst/src/sub/", "" }, { "dst/src/sub/y.txt", "y" } });
        // Both bases are the folders themselves, so the contents arrive without a src level:
        // a/src/sub/y.txt becomes b/dst/sub/y.txt.
        QTest::newRow("both with slash") << "@D@/a/src/" << "@D@/b/dst/"
                << Tree({ { "dst/", "" }, { "dst/x.txt", "x" }, { "dst/.hidden", "h" }, { "dst/sub/", "" },
                          { "dst/sub/y.txt", "y" } });
    }

    // Undo takes away the copies and the folders made for them, but nothing from the base on.
    void copiesBelowTheBaseDirectories()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(Tree, copied);

        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), sourceTree);
        const auto operation = makeOperation<CopyDirectoryOperation>(placed({ source, target }, dir.path()));
        // The spy has to be connected before the operation runs, or the paths reported during the
        // copy would be missed.
        QSignalSpy output(operation.get(), &CopyDirectoryOperation::outputTextChanged);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Reads from b rather than b/dst, so that a copy landing beside dst shows up too.
        QCOMPARE(OperationFixtures::readTree(dir.filePath(QLatin1String("b"))), copied);

        QStringList expectedFiles;
        // The operation records files but not the folders it makes, so keys ending in a slash are
        // skipped.
        for (auto it = copied.cbegin(); it != copied.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/')))
                expectedFiles.append(dir.filePath(QLatin1String("b/") + it.key()));
        }
        const QStringList files = operation->value(QLatin1String("files")).toStringList();
        QCOMPARE(sorted(files), sorted(expectedFiles));
        // Most recent first.
        QStringList reversed = OperationFixtures::emittedTexts(output);
        // A copy is reported as it is made, so the texts run oldest first. If x.txt is copied
        // before sub/y.txt, the texts are x, y and the recorded list has to be y, x. The order
        // itself is not fixed by the test, which is why the two are compared with each other.
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(files, reversed);

        // Drops the texts of the copy, so that the next comparison sees those of the undo alone.
        output.clear();
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // Undo walks the recorded list from its front, so the newest copy goes first.
        QCOMPARE(OperationFixtures::emittedTexts(output), files);
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList());
        // dst was there before the copy and stays although it is empty; folders made by the copy,
        // such as src and sub, are gone.
        QCOMPARE(OperationFixtures::readTree(dir.filePath(QLatin1String("b"))), Tree({ { "dst/", "" } }));
    }

    void copiesAnEmptySource()
    {
        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), { { "a/src/", "" }, { "b/dst/", "" } });
        const auto operation = makeOperation<CopyDirectoryOperation>(placed({ "@D@/a/src/", "@D@/b/dst/" }, dir.path()));
        QVERIFY(operation->performOperation());
        // An invalid QVariant would also convert to an empty list, so the presence of the value is
        // checked apart from its content.
        QVERIFY(operation->hasValue(QLatin1String("files")));
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList());
    }

    void refusesArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorString");

        const QString remark = QLatin1String(" (<source> <target> [forceOverwrite]).");
        QTest::newRow("one argument") << QStringList{ "@D@/a/src/" }
                << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 expected" + remark;
        QTest::newRow("four arguments") << QStringList{ "@D@/a/src/", "@D@/b/dst/", "forceOverwrite", "x" }
                << "Invalid arguments in CopyDirectory: 4 arguments given, 2 or 3 expected" + remark;
        // The keyword is compared with case, and a near miss is refused rather than ignored.
        QTest::newRow("lower-case forceoverwrite") << QStringList{ "@D@/a/src/", "@D@/b/dst/", "forceoverwrite" }
                << "Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, if specified";
        // The target folder has to exist beforehand; the operation does not create it. The message
        // names both folders, whichever of them is at fault.
        QTest::newRow("missing target") << QStringList{ "@D@/a/src/", "@D@/b/none/" }
                << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/a/src/ @D@/b/none/";
        QTest::newRow("source is a file") << QStringList{ "@D@/a/src/x.txt", "@D@/b/dst/" }
                << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/a/src/x.txt @D@/b/dst/";
    }

    void refusesArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), sourceTree);
        // Read back rather than taken from sourceTree, since reading also lists folders such as
        // a/src/, which sourceTree leaves implied. The whole temporary folder is covered, so a
        // change to the source would show as well.
        const Tree before = OperationFixtures::readTree(dir.path());
        const auto operation = makeOperation<CopyDirectoryOperation>(placed(arguments, dir.path()));
        QVERIFY(!operation->performOperation());
        // Refused arguments give 1, while a copy that fails once under way gives 128, as the next
        // test expects.
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), placed(errorString, dir.path()));
        QCOMPARE(OperationFixtures::readTree(dir.path()), before);
    }

    // Earlier copies are listed, so that the undo after the failure leaves the target as it was.
    void failsOnAnExistingFileWithoutForceOverwrite()
    {
        QTemporaryDir dir;
        // Only 2.txt meets an existing file. How many of the others are copied before it depends
        // on the order of the directory listing, so the test fixes neither their number nor their
        // names.
        const Tree initial{ { "a/src/1.txt", "1" }, { "a/src/2.txt", "2" }, { "a/src/3.txt", "3" },
                            { "a/src/sub/4.txt", "4" }, { "b/dst/2.txt", "old" } };
        OperationFixtures::writeTree(dir.path(), initial);
        const Tree before = OperationFixtures::readTree(dir.path());
        const auto operation = makeOperation<CopyDirectoryOperation>(placed({ "@D@/a/src/", "@D@/b/dst/" }, dir.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), placed(QLatin1String("Could not copy @D@/a/src/2.txt to "
                "@D@/b/dst/2.txt, error was: Destination file exists"), dir.path()));
        // Depending on that order, the list holds from none to three paths. 2.txt must not be
        // among them: undo deletes what is listed, and would take the old file that the operation
        // did not write.
        const QStringList files = operation->value(QLatin1String("files")).toStringList();
        for (const QString &file : files)
            QVERIFY2(QFileInfo::exists(file) && !file.endsWith(QLatin1String("/2.txt")), qPrintable(file));

        // Perform leaves its partial copy in place when it fails; undo is what clears it, from the
        // partial list.
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), before);
    }

    // The old file is replaced and does not come back.
    void forceOverwriteReplacesExistingFiles()
    {
        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), { { "a/src/2.txt", "2" }, { "b/dst/2.txt", "old" } });
        const auto operation = makeOperation<CopyDirectoryOperation>(
                placed({ "@D@/a/src/", "@D@/b/dst/", "forceOverwrite" }, dir.path()));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(dir.filePath(QLatin1String("b/dst/2.txt"))), QByteArray("2"));
        QVERIFY(operation->undoOperation());
        // An overwritten file is recorded like a fresh copy, so undo deletes it and dst ends up
        // empty.
        QCOMPARE(OperationFixtures::readTree(dir.filePath(QLatin1String("b"))), Tree({ { "dst/", "" } }));
    }

    // The copy column names the folder where the links turn up. The target is b/dst/ in both rows,
    // so the slash on the source alone decides between b/dst/src and b/dst.
    void recreatesLinks_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("copy");

        QTest::newRow("source without slash") << "@D@/a/src" << "@D@/b/dst/src";
        QTest::newRow("source with slash") << "@D@/a/src/" << "@D@/b/dst";
    }

    // Links into the copied tree follow the copy; a link into the source's parent, into a
    // sibling whose name starts like the source's, or elsewhere keeps its target.
    void recreatesLinks()
    {
        QFETCH(QString, source);
        QFETCH(QString, copy);

        QTemporaryDir dir;
        const QString d = dir.path();
        // a/src2 begins with the same characters as a/src, so a bare prefix comparison would
        // wrongly count it as inside the source. a/lib lies under a/, the base when the source has
        // no slash; mapping by the base would turn it into b/dst/lib.
        OperationFixtures::writeTree(d, { { "a/src/sub/y.txt", "y" }, { "a/lib/", "" }, { "a/src2/x", "x" },
                                          { "elsewhere.txt", "e" }, { "b/dst/", "" } });
        const QList<QPair<QString, QString>> links = {
            { "inner", "@D@/a/src/sub/y.txt" }, { "innerfolder", "@D@/a/src/sub" },
            { "relative", "sub/y.txt" }, { "parent", "@D@/a/lib" }, { "sibling", "@D@/a/src2/x" },
            { "far", "@D@/elsewhere.txt" }
        };
        // The first argument is what the link points to, the second where it is made. The target
        // sub/y.txt holds no @D@ and so stays relative to the link's folder.
        for (const auto &link : links)
            QVERIFY(ArchiveFixtures::makeLink(placed(link.second, d), d + QLatin1String("/a/src/") + link.first));

        const auto operation = makeOperation<CopyDirectoryOperation>({ placed(source, d), d + QLatin1String("/b/dst/") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString c = placed(copy, d);
        // Links into the source have to lead into the copy: a/src/sub/y.txt becomes
        // b/dst/src/sub/y.txt in the first row and b/dst/sub/y.txt in the second. Without this the
        // copy would still depend on the source.
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/inner")), c + QLatin1String("/sub/y.txt"));
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/innerfolder")), c + QLatin1String("/sub"));
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/relative")), c + QLatin1String("/sub/y.txt"));
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/parent")), d + QLatin1String("/a/lib"));
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/sibling")), d + QLatin1String("/a/src2/x"));
        QCOMPARE(ArchiveFixtures::readLink(c + QLatin1String("/far")), d + QLatin1String("/elsewhere.txt"));
        // A linked folder is not descended into: its file is copied once.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList().count(), links.count() + 1);

        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(d + QLatin1String("/b")), Tree({ { "dst/", "" } }));
    }

    // A link that cannot be made where a file stands does not make that file the operation's.
    void fileWhereALinkGoesSurvivesUndo()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        OperationFixtures::writeTree(d, { { "a/src/x.txt", "x" }, { "b/dst/link", "mine" } });
        // The link points inside the source, so its copy should lead to b/dst/x.txt, but the name
        // b/dst/link is already taken by a file.
        QVERIFY(ArchiveFixtures::makeLink(d + QLatin1String("/a/src/x.txt"), d + QLatin1String("/a/src/link")));
        const auto operation = makeOperation<CopyDirectoryOperation>(placed({ "@D@/a/src/", "@D@/b/dst/" }, d));

        // A link that cannot be made is logged and does not fail the operation, so the log is
        // where it can be seen. The capture has to exist before perform runs.
        TestSupport::LogCapture log;
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(log.containsPart(placed(QLatin1String("Could not create link @D@/b/dst/link to @D@/b/dst/x.txt: "), d)));
        // The blocked link is absent from the record, and this is what keeps undo from deleting
        // the file that was there before.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList({ d + QLatin1String("/b/dst/x.txt") }));
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(d + QLatin1String("/b")), Tree({ { "dst/", "" }, { "dst/link", "mine" } }));
    }

    // A copy removed by hand, or by an undo that stopped halfway, counts as removed.
    void undoGoesOnPastRemovedCopies()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        OperationFixtures::writeTree(d, sourceTree);
        OperationFixtures::writeTree(d, { { "elsewhere.txt", "e" } });
        // far points outside the source, so its copy keeps that target and dangles once
        // elsewhere.txt is removed below.
        QVERIFY(ArchiveFixtures::makeLink(d + QLatin1String("/elsewhere.txt"), d + QLatin1String("/a/src/far")));
        const auto operation = makeOperation<CopyDirectoryOperation>(placed({ "@D@/a/src/", "@D@/b/dst/" }, d));
        QVERIFY(operation->performOperation());
        QVERIFY(QFile::remove(d + QLatin1String("/b/dst/sub/y.txt")));
        // A copied link whose target went is still the operation's to remove.
        QVERIFY(QFile::remove(d + QLatin1String("/elsewhere.txt")));
        // In the way of the undo: a folder with a file in it where a copy was.
        QVERIFY(QFile::remove(d + QLatin1String("/b/dst/x.txt")));
        OperationFixtures::writeTree(d, { { "b/dst/x.txt/keep", "k" } });
        const QStringList files = operation->value(QLatin1String("files")).toStringList();

        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), QLatin1String("Could not remove ") + d + QLatin1String("/b/dst/x.txt"));
        // A failed undo keeps the list whole, including paths it may have removed before it
        // stopped. The retry therefore meets paths that are gone and has to step over them.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), files);

        QVERIFY(QDir(d + QLatin1String("/b/dst/x.txt")).removeRecursively());
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(d + QLatin1String("/b")), Tree({ { "dst/", "" } }));
    }

    // An errorString ending in a colon and a space is a beginning to match, not the whole text;
    // refusesMove() tells the two apart by that ending.
    void refusesMove_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("one argument") << QStringList{ "@D@/s" } << 1
                << "Invalid arguments in SimpleMoveFile: 1 arguments given, exactly 2 expected.";
        QTest::newRow("empty source") << QStringList{ "", "b" } << 128
                << "None of the arguments can be empty: source '', target 'b'.";
        // The folder holds a file, so it cannot be cleared out of the way as a plain target file
        // can.
        QTest::newRow("target a folder with files") << QStringList{ "@D@/s", "@D@/folder" } << 128
                << "Cannot move source '@D@/s' to target '@D@/folder', because target exists and is not removable.";
        // The target has to survive a move that has nothing to put in its place.
        QTest::newRow("missing source onto a target") << QStringList{ "@D@/none", "@D@/t" } << 128
                << "Cannot move source '@D@/none' to target '@D@/t': ";
    }

    // Nothing moves, and the file at the target keeps its bytes.
    void refusesMove()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const Tree initial{ { "s", "source" }, { "t", "target" }, { "folder/f", "f" } };
        OperationFixtures::writeTree(dir.path(), initial);
        const Tree before = OperationFixtures::readTree(dir.path());
        const auto operation = makeOperation<SimpleMoveFileOperation>(placed(arguments, dir.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        if (errorString.endsWith(QLatin1String(": ")))
            QVERIFY2(operation->errorString().startsWith(placed(errorString, dir.path())), qPrintable(operation->errorString()));
        else
            QCOMPARE(operation->errorString(), placed(errorString, dir.path()));
        // Names and contents are both compared, so a target emptied or replaced before the failure
        // would show.
        QCOMPARE(OperationFixtures::readTree(dir.path()), before);
    }

    // Undo brings the file back to its old name; what stood at the target stays lost.
    void movesOverTheTargetAndBack()
    {
        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), { { "s", "source" }, { "t", "target" } });
        const QStringList arguments = placed({ "@D@/s", "@D@/t" }, dir.path());
        const auto operation = makeOperation<SimpleMoveFileOperation>(arguments);
        // One spy spans perform and undo, so the texts come as a pair: the move forward, then the
        // same move with source and target swapped.
        QSignalSpy output(operation.get(), &SimpleMoveFileOperation::outputTextChanged);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "t", "source" } }));
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "s", "source" } }));
        // arg() with two strings fills both markers in one pass, so a percent sign in the first
        // path is not taken for a marker.
        QCOMPARE(OperationFixtures::emittedTexts(output), QStringList({ QString::fromLatin1("Move '%1' to '%2'.").arg(arguments.at(0), arguments.at(1)),
                                              QString::fromLatin1("Move '%1' to '%2'.").arg(arguments.at(1), arguments.at(0)) }));
    }

    void undoSucceedsWhenTheTargetVanished()
    {
        QTemporaryDir dir;
        OperationFixtures::writeTree(dir.path(), { { "s", "source" } });
        const QStringList arguments = placed({ "@D@/s", "@D@/t" }, dir.path());
        const auto operation = makeOperation<SimpleMoveFileOperation>(arguments);
        QVERIFY(operation->performOperation());
        // With the moved file gone there is nothing to bring back. Undo counts that as done, still
        // announces the move, and s does not reappear.
        QVERIFY(QFile::remove(arguments.at(1)));
        // Connected after perform, so it holds the text of the undo alone.
        QSignalSpy output(operation.get(), &SimpleMoveFileOperation::outputTextChanged);
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::emittedTexts(output), QStringList(QString::fromLatin1("Move '%1' to '%2'.").arg(arguments.at(1), arguments.at(0))));
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class definition.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_CopyAndMoveOperations)
#include "tst_copyandmoveoperations.moc"

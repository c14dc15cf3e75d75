/*
 * Runs the file and folder operations made by UpdateOperationFactory on real temporary folders and
 * compares error code, message and resulting files with expected values. The main table drives
 * backup, performOperation and undoOperation in that order, and undoes once with the same object
 * and once with a new one loaded from XML, because some backups do not outlive the object that
 * made them. Expected paths carry @D@ for the test folder and .XXXXXX for the random backup
 * suffix, so the tables do not depend on the run. Cases that need another user or a failing write
 * run the steps in a child process, whose JSON report the parent checks.
 */
#include "wexupdaterupdateoperationfactory.h"
#include "wexupdaterupdateoperations.h"

#include "operationfixtures.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using OperationFixtures::Tree;
using OperationFixtures::placed;
using WexUpdater::UpdateOperation;
using WexUpdater::UpdateOperationFactory;

namespace {

// What one perform or undo should leave behind. Qt's meta-type system needs a default constructor
// to carry it in a table column, and the member defaults make that default a success without
// files.
struct Outcome
{
    bool ok = true;
    int error = 0;
    // May contain @D@; verifyOutcome puts the real folder in before comparing, so rows can be
    // written before any folder exists.
    QString errorString;
    // The whole content of the test folder, not just the changed files: a leftover backup or a
    // lost bystander makes the comparison fail. Names ending in a slash are folders.
    Tree tree;
};

Outcome success(const Tree &tree)
{
    return Outcome{ true, 0, QString(), tree };
}

// Rows for a failed perform or undo share the code 128. Wrong argument counts give
// InvalidArgumentsError instead and are tested in refusesWrongArgumentCount.
Outcome failure(const QString &errorString, const Tree &tree)
{
    return Outcome{ false, 128, errorString, tree };
}

// "name=text" of every stored value, in stored order, with the folder and backup suffixes
// written the way the table writes them.
QStringList storedValues(const QString &xml, const QString &dir)
{
    // Reads the XML directly rather than through fromXml, so the check does not depend on the
    // loading code that the later run uses. XML that cannot be parsed gives an empty list.
    QDomDocument doc;
    doc.setContent(xml);
    QStringList result;
    const QDomElement values = doc.documentElement().firstChildElement(QLatin1String("values"));
    for (QDomElement value = values.firstChildElement(); !value.isNull(); value = value.nextSiblingElement()) {
        QString text = value.text();
        text.replace(dir, QLatin1String("@D@"));
        // The anchor and the length of six keep ordinary extensions intact. With the folder
        // /tmp/t, "/tmp/t/f.txt.aB3dE9" first becomes "@D@/f.txt.aB3dE9" and then
        // "@D@/f.txt.XXXXXX", while "@D@/a" stays as it is.
        text.replace(QRegularExpression(QLatin1String("\\.[A-Za-z0-9]{6}$")), QLatin1String(".XXXXXX"));
        result.append(value.attribute(QLatin1String("name")) + QLatin1Char('=') + text);
    }
    return result;
}

// A failing QCOMPARE returns from this helper only, not from the test that called it, so a caller
// that must not go on has to ask QTest::currentTestFailed(). The message is compared first because
// it tells most about an unexpected failure.
void verifyOutcome(bool ok, const UpdateOperation &operation, const QString &dir, const Outcome &expected)
{
    QCOMPARE(operation.errorString(), placed(expected.errorString, dir));
    QCOMPARE(operation.error(), expected.error);
    QCOMPARE(ok, expected.ok);
    QCOMPARE(OperationFixtures::readTree(dir), expected.tree);
}

// Creates f.txt in the folder for the tests that run as a different user, and returns its path.
// The file belongs to the calling process until a test changes the owner.
QString sharedFile(const QString &folder, const QByteArray &content)
{
    const QString path = folder + QLatin1String("/f.txt");
    OperationFixtures::writeTree(folder, Tree{ { "f.txt", content } });
    // Sets mode 0644 explicitly, so that the umask of the test run cannot take away the read
    // access the test user needs.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

} // namespace

// Lets QFETCH and addColumn handle Outcome as a column type. The macro specializes a Qt template,
// so it has to stand outside the unnamed namespace and ahead of the first use in the class.
Q_DECLARE_METATYPE(Outcome)

PAKWRIGHT_CHILD_MODE(runOperation)
{
    // The child tests below pass the comma-separated steps, then "-" or a number, then the
    // operation name and its own arguments. The exit code and the JSON on standard output are all
    // the parent gets back.
    return OperationFixtures::runOperationSteps(arguments);
}

// Qt Test calls the private slots by name. A slot ending in _data fills the table for the slot
// named without that ending, which then runs once per row. The class keeps no members, so each
// test builds its own folder and operations.
class tst_FileOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot before all others, so the text operations are in the factory
        // before a test asks for one by name.
        OperationFixtures::registerTextOperations();
    }

    // Each row must stream its values in the order of the columns, with matching types. The two
    // undo columns show which operations can restore from stored values alone and which need the
    // object that performed them.
    void performsAndUndoesInThisAndALaterRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        // Set on the operation before backup and perform. They also turn up in the stored values,
        // as forceremoval=true does below.
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<Tree>("initial");
        QTest::addColumn<Outcome>("perform");
        // An empty list is a real expectation: it says that the operation stores no value at all,
        // and so no backup path for a later run.
        QTest::addColumn<QStringList>("stored");
        // Files written after perform and before undo, standing for changes made in the meantime.
        // An empty tree leaves the folder as perform left it.
        QTest::addColumn<Tree>("between");
        QTest::addColumn<Outcome>("undo");
        QTest::addColumn<Outcome>("laterUndo");

        const Tree source{ { "src.txt", "data" } };
        QTest::newRow("Copy into a folder")
                << "Copy" << QStringList{ "@D@/src.txt", "@D@/dest" } << QVariantMap()
                << Tree{ { "src.txt", "data" }, { "dest/", "" } }
                << success({ { "src.txt", "data" }, { "dest/", "" }, { "dest/src.txt", "data" } })
                << QStringList() << Tree()
                << success({ { "src.txt", "data" }, { "dest/", "" } })
                << success({ { "src.txt", "data" }, { "dest/", "" } });
        // The backup lives as long as the operation: a later run only takes the copy away.
        QTest::newRow("Copy over a file")
                << "Copy" << QStringList{ "@D@/src.txt", "@D@/dest.txt" } << QVariantMap()
                << Tree{ { "src.txt", "new" }, { "dest.txt", "old" } }
                << success({ { "src.txt", "new" }, { "dest.txt", "new" }, { "dest.txt.XXXXXX", "old" } })
                << QStringList() << Tree()
                << success({ { "src.txt", "new" }, { "dest.txt", "old" } })
                << success({ { "src.txt", "new" } });
        // The backup has already renamed dest.txt when the copy fails, so the old file exists only
        // under its backup name. Undo by the same object renames it back; in a later run the
        // backup has gone with the first object and the folder ends up empty.
        QTest::newRow("Copy of a missing source")
                << "Copy" << QStringList{ "@D@/missing.txt", "@D@/dest.txt" } << QVariantMap()
                << Tree{ { "dest.txt", "old" } }
                << failure("Could not copy a non-existent file: @D@/missing.txt", { { "dest.txt.XXXXXX", "old" } })
                << QStringList() << Tree()
                << success({ { "dest.txt", "old" } })
                << success({});
        // A later run can still bring src.txt back from dest.txt, because both paths are
        // arguments. The overwritten "old" is lost by then, as it was only in the backup.
        QTest::newRow("Move over a file")
                << "Move" << QStringList{ "@D@/src.txt", "@D@/dest.txt" } << QVariantMap()
                << Tree{ { "src.txt", "data" }, { "dest.txt", "old" } }
                << success({ { "dest.txt", "data" }, { "dest.txt.XXXXXX", "old" } })
                << QStringList() << Tree()
                << success({ { "src.txt", "data" }, { "dest.txt", "old" } })
                << success(source);
        // Undo refuses to overwrite a source that exists again. Both files survive with their own
        // content, and the result is the same in both runs because no backup is involved.
        const Tree sourceCameBack{ { "src.txt", "other" }, { "moved.txt", "data" } };
        QTest::newRow("Move undone after the source came back")
                << "Move" << QStringList{ "@D@/src.txt", "@D@/moved.txt" } << QVariantMap()
                << source << success({ { "moved.txt", "data" } })
                << QStringList() << Tree{ { "src.txt", "other" } }
                << failure("Cannot copy @D@/moved.txt to @D@/src.txt: Destination file exists", sourceCameBack)
                << failure("Cannot copy @D@/moved.txt to @D@/src.txt: Destination file exists", sourceCameBack);
        // Perform renames the file to its backup instead of erasing it, which is why undo can
        // return the data. Once the object is gone so is the backup, and the later undo succeeds
        // without restoring anything.
        QTest::newRow("Delete of a file")
                << "Delete" << QStringList{ "@D@/f.txt" } << QVariantMap()
                << Tree{ { "f.txt", "data" } } << success({ { "f.txt.XXXXXX", "data" } })
                << QStringList() << Tree()
                << success({ { "f.txt", "data" } })
                << success({});
        // A file that is already absent counts as deleted, and undo must not invent one.
        QTest::newRow("Delete of a missing file")
                << "Delete" << QStringList{ "@D@/f.txt" } << QVariantMap()
                << Tree() << success({}) << QStringList() << Tree() << success({}) << success({});

        // The folder tree needs an entry for each level, since readTree lists folders as well as
        // files.
        const Tree madeTree{ { "a/", "" }, { "a/b/", "" }, { "a/b/c/", "" } };
        const Tree fileInTree{ { "a/", "" }, { "a/b/", "" }, { "a/b/file.txt", "x" } };
        // The stored createddir is the topmost folder that had to be made: for a/b/c in an empty
        // folder that is a, not c. Undo removes from there down, in a later run too, since the
        // value is in the XML.
        QTest::newRow("Mkdir of a missing tree")
                << "Mkdir" << QStringList{ "@D@/a/b/c" } << QVariantMap()
                << Tree() << success(madeTree)
                << QStringList{ "createddir=@D@/a" } << Tree()
                << success({}) << success({});
        // Undo still removes the empty a/b/c but keeps a/b, which holds the file, and its parent
        // a. The error names a, the folder where removal started.
        QTest::newRow("Mkdir undone with a file inside")
                << "Mkdir" << QStringList{ "@D@/a/b/c" } << QVariantMap()
                << Tree() << success(madeTree)
                << QStringList{ "createddir=@D@/a" } << Tree{ { "a/b/file.txt", "x" } }
                << failure("Cannot remove directory @D@/a: Directory not empty", fileInTree)
                << failure("Cannot remove directory @D@/a: Directory not empty", fileInTree);
        // With forceremoval the same foreign file goes together with the folders, so undo succeeds
        // where the row above fails.
        QTest::newRow("Mkdir with forceremoval")
                << "Mkdir" << QStringList{ "@D@/a/b/c" } << QVariantMap{ { "forceremoval", true } }
                << Tree() << success(madeTree)
                << QStringList{ "createddir=@D@/a", "forceremoval=true" } << Tree{ { "a/b/file.txt", "x" } }
                << success({}) << success({});
        // Here undo takes away a/b/c alone and leaves its parents, although the stored createddir
        // is still a.
        QTest::newRow("Mkdir with uninstall-only")
                << "Mkdir" << QStringList{ "@D@/a/b/c" } << QVariantMap{ { "uninstall-only", true } }
                << Tree() << success(madeTree)
                << QStringList{ "createddir=@D@/a", "uninstall-only=true" } << Tree()
                << success({ { "a/", "" }, { "a/b/", "" } })
                << success({ { "a/", "" }, { "a/b/", "" } });
        // Nothing was created, so the stored value is "/" rather than the folder, and undo leaves
        // the existing folder alone.
        QTest::newRow("Mkdir of an existing folder")
                << "Mkdir" << QStringList{ "@D@/a" } << QVariantMap()
                << Tree{ { "a/", "" } } << success({ { "a/", "" } })
                << QStringList{ "createddir=/" } << Tree()
                << success({ { "a/", "" } }) << success({ { "a/", "" } });

        // The stored flag is enough to recreate an empty folder, so no backup is needed and both
        // undos give the same tree.
        QTest::newRow("Rmdir of an empty folder")
                << "Rmdir" << QStringList{ "@D@/empty" } << QVariantMap()
                << Tree{ { "empty/", "" } } << success({})
                << QStringList{ "removed=true" } << Tree()
                << success({ { "empty/", "" } }) << success({ { "empty/", "" } });
        // With removed=false undo has nothing to put back and reports success, even though perform
        // failed.
        const Tree fullFolder{ { "full/", "" }, { "full/f.txt", "x" } };
        QTest::newRow("Rmdir of a full folder")
                << "Rmdir" << QStringList{ "@D@/full" } << QVariantMap()
                << fullFolder << failure("Could not remove folder @D@/full: Directory not empty", fullFolder)
                << QStringList{ "removed=false" } << Tree()
                << success(fullFolder) << success(fullFolder);

        // No file existed, so no backup is made or stored. Undo takes the missing backup to mean
        // that the operation created the file, and removes it.
        QTest::newRow("AppendFile to a new file")
                << "AppendFile" << QStringList{ "@D@/new.txt", "text" } << QVariantMap()
                << Tree() << success({ { "new.txt", "text" } })
                << QStringList() << Tree() << success({}) << success({});
        // Unlike Copy and Delete, this operation stores its backup path. The backup outlives the
        // object, so a later run restores "old" and uses the backup up.
        QTest::newRow("AppendFile to an existing file")
                << "AppendFile" << QStringList{ "@D@/f.txt", "+new" } << QVariantMap()
                << Tree{ { "f.txt", "old" } } << success({ { "f.txt", "old+new" }, { "f.txt.XXXXXX", "old" } })
                << QStringList{ "backupOfFile=@D@/f.txt.XXXXXX" } << Tree()
                << success({ { "f.txt", "old" } }) << success({ { "f.txt", "old" } });
        // The length is given because the data starts with a NUL byte; without it QByteArray would
        // stop there and be empty. The eight bytes are the NUL, three bytes that are not valid
        // UTF-8, and "tail".
        const QByteArray binary("\0\xff\xfe\x80tail\0", 8);
        // The new text must go in as UTF-8 while the existing bytes stay untouched. Decoding the
        // old content to a QString and encoding it again would replace the invalid bytes.
        QTest::newRow("PrependFile before NUL and invalid UTF-8")
                << "PrependFile" << QStringList{ "@D@/bin.dat", QString::fromUtf8("Kopf \xc3\xbc ") } << QVariantMap()
                << Tree{ { "bin.dat", binary } }
                << success({ { "bin.dat", QByteArray("Kopf \xc3\xbc ") + binary }, { "bin.dat.XXXXXX", binary } })
                << QStringList{ "backupOfFile=@D@/bin.dat.XXXXXX" } << Tree()
                << success({ { "bin.dat", binary } }) << success({ { "bin.dat", binary } });
    }

    void performsAndUndoesInThisAndALaterRun()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(Tree, initial);
        QFETCH(Outcome, perform);
        QFETCH(QStringList, stored);
        QFETCH(Tree, between);
        QFETCH(Outcome, undo);
        QFETCH(Outcome, laterUndo);

        // Both passes start from a fresh folder and perform again, because the undo of the first
        // pass has already used up its files and backups.
        for (const bool laterRun : { false, true }) {
            QTemporaryDir temporary;
            const QString dir = temporary.path();
            OperationFixtures::writeTree(dir, initial);

            std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(name));
            operation->setArguments(placed(arguments, dir));
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                operation->setValue(it.key(), it.value());

            // Has to come before performOperation: it moves or copies away what perform is about
            // to overwrite, and undo relies on it.
            operation->backup();
            const bool performed = operation->performOperation();
            verifyOutcome(performed, *operation, dir, perform);
            // Without this return the test would go on to undo a state that is already wrong. It
            // also ends the second pass when the undo of the first one failed.
            if (QTest::currentTestFailed())
                return;

            // Taken while the operation is still alive, after perform, so that values set during
            // perform are included. The later run has nothing else to start from.
            const QString xml = operation->toXml().toString(1);
            QCOMPARE(storedValues(xml, dir), stored);
            if (laterRun) {
                // Replacing the pointer destroys the first operation, and with it the backups that
                // live only as long as the object. This is what makes laterUndo differ from undo
                // for Copy, Move and Delete.
                operation.reset(UpdateOperationFactory::instance().create(name));
                QVERIFY(operation->fromXml(xml));
            }

            OperationFixtures::writeTree(dir, between);
            // Only what undo itself reports counts here.
            operation->setError(UpdateOperation::NoError, QLatin1String(""));
            const bool undone = operation->undoOperation();
            verifyOutcome(undone, *operation, dir, laterRun ? laterUndo : undo);
        }
    }

    void refusesWrongArgumentCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorString");

        // The texts come in two forms, and the expected one depends on the operation: AppendFile,
        // Replace and LineReplace put their name in the message, the others do not. PrependFile
        // belongs to the second group.
        const QString one = QLatin1String("Invalid arguments: %1 arguments given, 1 expected.");
        const QString two = QLatin1String("Invalid arguments: %1 arguments given, 2 expected.");
        const QString named = QLatin1String("Invalid arguments in %1: %2 arguments given, exactly %3 expected.");
        QTest::newRow("Delete without arguments") << "Delete" << QStringList() << one.arg(0);
        QTest::newRow("Delete of two files") << "Delete" << QStringList{ "@D@/f.txt", "@D@/g.txt" } << one.arg(2);
        QTest::newRow("Mkdir of two folders") << "Mkdir" << QStringList{ "@D@/x", "@D@/y" } << one.arg(2);
        QTest::newRow("Rmdir of two folders") << "Rmdir" << QStringList{ "@D@/d", "@D@/e" } << one.arg(2);
        QTest::newRow("Copy with one argument") << "Copy" << QStringList{ "@D@/f.txt" } << two.arg(1);
        QTest::newRow("Move with three arguments")
                << "Move" << QStringList{ "@D@/f.txt", "@D@/m.txt", "@D@/g.txt" } << two.arg(3);
        QTest::newRow("PrependFile with one argument") << "PrependFile" << QStringList{ "@D@/f.txt" } << two.arg(1);
        // Each arg() fills the lowest placeholder left, so name, given count and expected count
        // must follow in this order: "Invalid arguments in AppendFile: 3 arguments given, exactly
        // 2 expected."
        QTest::newRow("AppendFile with three arguments")
                << "AppendFile" << QStringList{ "@D@/f.txt", "a", "b" } << named.arg("AppendFile").arg(3).arg(2);
        QTest::newRow("Replace with two arguments")
                << "Replace" << QStringList{ "@D@/f.txt", "data" } << named.arg("Replace").arg(2).arg(3);
        QTest::newRow("LineReplace with four arguments")
                << "LineReplace" << QStringList{ "@D@/f.txt", "data", "x", "y" } << named.arg("LineReplace").arg(4).arg(3);
    }

    void refusesWrongArgumentCount()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorString);

        QTemporaryDir temporary;
        // Holds the files and folders that most rows name, so an operation that ran in spite of
        // the wrong count would change something the last comparison can see.
        const Tree initial{ { "f.txt", "data" }, { "g.txt", "data" }, { "d/", "" }, { "e/", "" } };
        OperationFixtures::writeTree(temporary.path(), initial);
        std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(name));
        operation->setArguments(placed(arguments, temporary.path()));

        // Called as in a normal run, although the arguments are wrong: backup must leave the files
        // in place as well, which the comparison with the initial tree checks.
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArgumentsError));
        QCOMPARE(operation->errorString(), errorString);
        QCOMPARE(OperationFixtures::readTree(temporary.path()), initial);
    }

    // Undo must not take a file it could not back up for one it created.
    void keepsAppendedFileWhoseBackupFailed()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString folder = TestSupport::makeSharedFolder(QLatin1String("readonly"));
        const QString file = sharedFile(folder, "old");
        // Owning the file lets the test user append to it, while creating a backup beside it needs
        // write access to the folder. That is how backup can fail and perform still succeed.
        QCOMPARE(::chown(QFile::encodeName(file).constData(), TestSupport::testUserId(), TestSupport::testGroupId()), 0);

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperation"), { "backup,perform,undo", "-", "AppendFile", file, "+new" });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);

        const QJsonObject backup = steps.value(QLatin1String("backup")).toObject();
        QCOMPARE(backup.value(QLatin1String("error")).toInt(), 128);
        QVERIFY2(backup.value(QLatin1String("errorString")).toString().startsWith(
                         QString::fromLatin1("Cannot backup file %1: ").arg(file)), child.standardOutput.constData());
        // The intended backup path stays recorded although no such file was made. It is what lets
        // undo tell this case from a file that AppendFile created.
        QCOMPARE(steps.value(QLatin1String("backupOfFile")).toObject().value(QLatin1String("path")).toString(),
                 file + QLatin1String(".XXXXXX"));
        QCOMPARE(steps.value(QLatin1String("perform")).toObject().value(QLatin1String("ok")).toBool(), true);
        QCOMPARE(steps.value(QLatin1String("undo")).toObject(),
                 QJsonObject({ { "ok", false }, { "error", 128 },
                               { "errorString", QString::fromLatin1("Cannot find backup file for %1.").arg(file) } }));
        // The appended text stays: with no backup to restore from, undo keeps the file and reports
        // the error instead of deleting the user's data.
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "f.txt", "old+new" } }));
    }

    // A file the user may read but not remove: perform fails with a code the engine undoes,
    // and undo does not try to copy back over the file that is still there.
    void undoesFailedRemovalOfKeptFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("Delete") << "Delete" << QStringList{ "@D@/f.txt" };
        QTest::newRow("Move") << "Move" << QStringList{ "@D@/f.txt", "@D@/moved.txt" };
    }

    void undoesFailedRemovalOfKeptFile()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);

        PAKWRIGHT_REQUIRE_TEST_USER();
        // Sticky and writable for all: the test user may add files, but not remove root's.
        const QString folder = TestSupport::makeSharedFolder(QLatin1String("sticky"));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        const QString file = sharedFile(folder, "data");

        // The arguments are placed into the folder here because the child passes them on to the
        // operation as they are.
        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperation"), QStringList{ "backup,perform,undo", "-", name } + placed(arguments, folder));
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        const QJsonObject perform = steps.value(QLatin1String("perform")).toObject();
        QCOMPARE(perform.value(QLatin1String("ok")).toBool(), false);
        QCOMPARE(perform.value(QLatin1String("error")).toInt(), 128);
        // Delete and Move give the same message, since both first rename f.txt to a name with a
        // random suffix. The path is escaped because its dots would otherwise match any character.
        const QString pattern = QString::fromLatin1("^Renaming %1 into .*/f\\.txt\\.[A-Za-z0-9]{6} failed with "
                                                    "Cannot remove source file\\.$").arg(QRegularExpression::escape(file));
        QVERIFY2(QRegularExpression(pattern).match(perform.value(QLatin1String("errorString")).toString()).hasMatch(),
                 child.standardOutput.constData());

        QCOMPARE(steps.value(QLatin1String("undo")).toObject(),
                 QJsonObject({ { "ok", true }, { "error", 0 }, { "errorString", "" } }));
        // Undo itself took Delete's backup away, before the operation was destroyed.
        QCOMPARE(steps.value(QLatin1String("backupOfExistingFile")).toObject().value(QLatin1String("exists")).toBool(),
                 false);
        // For Move this also shows that no moved.txt or partial copy is left behind.
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "f.txt", "data" } }));
    }

    // A write that fails after the file was emptied is reported, so the engine restores it.
    void reportsFailedWriteOfPrependedFile()
    {
        // No second user is needed here, so the child runs under the same account and an ordinary
        // temporary folder will do.
        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("f.txt"));
        OperationFixtures::writeTree(temporary.path(), Tree{ { "f.txt", "hello" } });

        // The complete result would be 45 bytes: 40 times x in front of the 5 bytes of "hello".
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("runOperation"),
                { "backup,perform,undo", "20", "PrependFile", file, QString(40, QLatin1Char('x')) });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        const QJsonObject perform = steps.value(QLatin1String("perform")).toObject();
        QCOMPARE(perform.value(QLatin1String("ok")).toBool(), false);
        QCOMPARE(perform.value(QLatin1String("error")).toInt(), 128);
        QVERIFY2(perform.value(QLatin1String("errorString")).toString()
                         .startsWith(QString::fromLatin1("Could not write file %1: ").arg(file)),
                 child.standardOutput.constData());
        QCOMPARE(steps.value(QLatin1String("undo")).toObject().value(QLatin1String("ok")).toBool(), true);
        // The prepended text and the backup are both gone, and the content is whole again although
        // the failed write had already emptied the file.
        QCOMPARE(OperationFixtures::readTree(temporary.path()), Tree({ { "f.txt", "hello" } }));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileOperations)

#include "tst_fileoperations.moc"

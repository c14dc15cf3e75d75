/*
 * Checks how the Replace and LineReplace operations rewrite a text file, judged by the files,
 * modes and error texts they leave behind. Operations are created by name from
 * UpdateOperationFactory, so initTestCase has to register them before a test runs. The _data
 * functions supply the rows; the matching test lays out files, performs the operation and compares
 * the resulting tree. Cases that need a file size limit or another user run the operation in a
 * child process through the runOperation mode, which reports its steps on standard output.
 */
#include "wexupdaterupdateoperationfactory.h"

#include "operationfixtures.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

using OperationFixtures::Tree;
using OperationFixtures::modeOf;
using WexUpdater::UpdateOperation;
using WexUpdater::UpdateOperationFactory;

// The mode's name is the string handed to runChild and runChildAsTestUser below, so they have to
// change together. Those calls pass the step, the size limit or "-", the operation's name and then
// its own arguments.
PAKWRIGHT_CHILD_MODE(runOperation)
{
    return OperationFixtures::runOperationSteps(arguments);
}

// Qt Test runs a slot once for each row that the slot of the same name plus _data adds. QFETCH
// looks columns up by name, so a column's name and type must agree in both slots.
class tst_ReplaceOperations : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The factory is a shared instance that is asked for operations by
    // name, so the registration serves all later create() calls in this process.
    void initTestCase()
    {
        OperationFixtures::registerTextOperations();
    }

    void editsTheFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QByteArray>("expected");

        // The scan takes the first two letters of "aaa", writes "b" and goes on behind them, where
        // one "a" is left: "ba". A scan from the right would give "ab".
        QTest::newRow("Replace scans once, left to right") << "Replace" << QByteArray("aaa") << "aa" << "b" << QByteArray("ba");
        // Both letters become "aa" and the scan moves past them. Searching the inserted text again
        // would find "a" without end.
        QTest::newRow("Replace never searches inserted text")
                << "Replace" << QByteArray("a-a") << "a" << "aa" << QByteArray("aa-aa");
        // The two bytes c3 a4 are one letter in UTF-8. Comparing bytes shows that a run without a
        // match alters neither the encoding nor the CRLF.
        QTest::newRow("Replace of absent text") << "Replace" << QByteArray("k\xc3\xa4se\r\nend")
                                                << "x" << "y" << QByteArray("k\xc3\xa4se\r\nend");
        QTest::newRow("Replace is case-sensitive")
                << "Replace" << QByteArray("@TargetDir@ @targetdir@") << "@TargetDir@" << "/opt/\xc3\xa4"
                << QByteArray("/opt/\xc3\xa4 @targetdir@");
        // The whole line gives way, not just the text found: "b=2" becomes "b=3", not "b=32". The
        // line that does not match loses its carriage return as well.
        QTest::newRow("LineReplace turns CRLF into LF")
                << "LineReplace" << QByteArray("a=1\r\nb=2\r\n") << "b=" << "b=3" << QByteArray("a=1\nb=3\n");
        // The text is found behind four spaces, and the replacement stands for the complete line,
        // so the spaces go too.
        QTest::newRow("LineReplace drops the indentation")
                << "LineReplace" << QByteArray("[x]\n    path=/old\nother\n") << "path=" << "path=/new"
                << QByteArray("[x]\npath=/new\nother\n");
        // Nothing matches, yet the file changes: "two" gains a line feed. An unmatched search
        // therefore does not mean an untouched file.
        QTest::newRow("LineReplace ends the last line")
                << "LineReplace" << QByteArray("one\ntwo") << "none" << "x" << QByteArray("one\ntwo\n");
        QTest::newRow("LineReplace replaces every matching line")
                << "LineReplace" << QByteArray("v1\nkeep\nv2\n") << "v" << "v=0" << QByteArray("v=0\nkeep\nv=0\n");
    }

    void editsTheFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QByteArray, expected);

        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("config.ini"));
        OperationFixtures::writeTree(temporary.path(), Tree{ { "config.ini", content } });
        std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(name));
        operation->setArguments({ file, search, replacement });

        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(file), expected);
        // Nothing to take back: the edited text stays.
        QVERIFY(operation->undoOperation());
        // Looking at the whole tree, not just the file, also catches a helper file left in the
        // folder.
        QCOMPARE(OperationFixtures::readTree(temporary.path()), Tree({ { "config.ini", expected } }));
        // Without a values element the stored form holds no old text, so a later run could not
        // restore any either.
        QVERIFY(operation->toXml().documentElement().firstChildElement(QLatin1String("values")).isNull());
    }

    void failsOnMissingFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errorString");

        // The two operations word the message differently, in quotes and full stop. The %1 stays
        // open because the path is known only once the test has its temporary folder.
        QTest::newRow("Replace") << "Replace" << "Failed to open %1 for reading";
        QTest::newRow("LineReplace") << "LineReplace" << "Failed to open '%1' for reading.";
    }

    void failsOnMissingFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, errorString);

        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("missing.ini"));
        std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(name));
        operation->setArguments({ file, QLatin1String("a"), QLatin1String("b") });

        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailedError));
        QCOMPARE(operation->errorString(), errorString.arg(file));
        // Failing to read must not create the file as a side effect.
        QVERIFY(OperationFixtures::readTree(temporary.path()).isEmpty());
    }

    // A failed write must neither pass for success nor leave the file cut short.
    void reportsFailedWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QByteArray>("content");

        // 50,000 bytes that grow to 87,500, beyond a limit that the old file stays below.
        QByteArray lines;
        for (int i = 0; i < 12500; ++i)
            lines += "a=1\n";
        for (const char *name : { "Replace", "LineReplace" }) {
            const QString errorString = QLatin1String(qstrcmp(name, "Replace") == 0
                                                      ? "Failed to write %1: File too large"
                                                      : "Failed to write '%1': File too large");
            // A limit of 0 rules out even the few bytes of a tiny file. The larger rows pass
            // 65536, which lies between the old and the new size, so the old content could be
            // written but the new cannot.
            QTest::newRow(qPrintable(QLatin1String(name) + QLatin1String(", nothing may grow")))
                    << name << errorString << "0" << QByteArray("a=1\n");
            QTest::newRow(qPrintable(QLatin1String(name) + QLatin1String(", limit below the new size")))
                    << name << errorString << "65536" << lines;
        }
    }

    void reportsFailedWrite()
    {
        QFETCH(QString, name);
        QFETCH(QString, errorString);
        QFETCH(QString, limit);
        QFETCH(QByteArray, content);

        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("config.ini"));
        OperationFixtures::writeTree(temporary.path(), Tree{ { "config.ini", content } });
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);

        // The limit is handed to a child process so that it does not hamper the files this process
        // writes itself.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("runOperation"), { "perform", limit, name, file, "a=1", "a=1111" });
        // The child exits with 0 although the operation fails: the failure is part of its report,
        // and another code would mean that the run itself broke down.
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(OperationFixtures::parseSteps(child.standardOutput).value(QLatin1String("perform")).toObject(),
                 QJsonObject({ { "ok", false }, { "error", 128 }, { "errorString", errorString.arg(file) } }));
        QCOMPARE(OperationFixtures::readTree(temporary.path()), Tree({ { "config.ini", content } }));
        QCOMPARE(modeOf(file), mode_t(0640));
    }

    void rewritesBesideTheFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("setup");
        for (const char *name : { "Replace", "LineReplace" }) {
            for (const char *setup : { "mode", "link", "shipped .new" }) {
                QTest::newRow(qPrintable(QString::fromLatin1("%1, %2").arg(QLatin1String(name),
                                                                             QLatin1String(setup))))
                        << name << setup;
            }
        }
    }

    void rewritesBesideTheFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, setup);

        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("config.ini"));
        QString edited = file;
        // Stands as it is for the "mode" setup; the link and "shipped .new" branches adapt it.
        // Folders appear in a tree with a trailing slash and empty content.
        Tree expected{ { "config.ini", "a=2\n" } };
        if (setup == QLatin1String("link")) {
            edited = temporary.filePath(QLatin1String("real/target.ini"));
            OperationFixtures::writeTree(temporary.path(), Tree{ { "real/target.ini", "a=1\n" } });
            // The target is relative to the folder of the link. The tree shows the edited text
            // under both names because the link is read through.
            QVERIFY(QFile::link(QLatin1String("real/target.ini"), file));
            expected = Tree{ { "config.ini", "a=2\n" }, { "real/", "" }, { "real/target.ini", "a=2\n" } };
        } else if (setup == QLatin1String("shipped .new")) {
            OperationFixtures::writeTree(temporary.path(), Tree{ { "config.ini", "a=1\n" },
                                                                 { "config.ini.new", "shipped" } });
            expected.insert(QLatin1String("config.ini.new"), "shipped");
        } else {
            OperationFixtures::writeTree(temporary.path(), Tree{ { "config.ini", "a=1\n" } });
        }
        // An unusual mode on purpose: a file created afresh with common defaults such as 0644
        // would not match 0741 by chance.
        QCOMPARE(::chmod(QFile::encodeName(edited).constData(), 0741), 0);

        std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(name));
        operation->setArguments({ file, QLatin1String("a=1"), QLatin1String("a=2") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // In the "shipped .new" setup this proves that the neighbour config.ini.new was not used
        // as scratch space and lost.
        QCOMPARE(OperationFixtures::readTree(temporary.path()), expected);
        QCOMPARE(modeOf(edited), mode_t(0741));
        // Equal content alone would also pass if the link had been replaced by a plain file.
        // symLinkTarget() gives an absolute path, hence absoluteFilePath() on the other side.
        if (setup == QLatin1String("link"))
            QCOMPARE(QFileInfo(file).symLinkTarget(), QFileInfo(edited).absoluteFilePath());
    }

    // Without a right to make files in the folder, or to replace someone else's file in a
    // sticky one, the file itself is written.
    void editsInPlaceWhereTheFolderIsClosed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sticky");
        QTest::newRow("Replace") << "Replace" << false;
        QTest::newRow("LineReplace") << "LineReplace" << false;
        QTest::newRow("Replace, sticky folder") << "Replace" << true;
        QTest::newRow("LineReplace, sticky folder") << "LineReplace" << true;
    }

    void editsInPlaceWhereTheFolderIsClosed()
    {
        QFETCH(QString, name);
        QFETCH(bool, sticky);
        PAKWRIGHT_REQUIRE_TEST_USER();

        const QString folder = TestSupport::makeSharedFolder(QLatin1String("closed"));
        // With 01777 anyone may create files here, but only the owner of a file or of the folder,
        // or root, may rename over or delete it. The child can thus make a new file yet not put it
        // in place.
        if (sticky)
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        const QString file = folder + QLatin1String("/config.ini");
        QVERIFY(TestSupport::writeFile(file, "a=1\n"));
        // Everybody may write the file itself, so the child, running as another user, is stopped
        // only by the folder.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperation"), { "perform", "-", name, file, "a=1", "a=2" });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(OperationFixtures::parseSteps(child.standardOutput).value(QLatin1String("perform")).toObject(),
                 QJsonObject({ { "ok", true }, { "error", 0 }, { "errorString", "" } }));
        QCOMPARE(OperationFixtures::readTree(folder), Tree({ { "config.ini", "a=2\n" } }));
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        // A new file renamed over the old one would bring its own inode; the same number shows
        // that the existing file was written.
        QCOMPARE(after.st_ino, before.st_ino);
    }
};

// The class with Q_OBJECT lives in this .cpp, so the generated moc code has to be included below,
// after the class definition.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_ReplaceOperations)

#include "tst_replaceoperations.moc"

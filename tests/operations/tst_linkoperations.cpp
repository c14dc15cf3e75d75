/*
 * Checks the shortcut and link operations by comparing a temporary folder before and after backup,
 * perform and undo. The shortcut operation only prepares the folders that would hold the shortcut,
 * and undo removes those it made as long as they are empty. The link operation creates a real
 * symbolic link to an absolute target and removes only a link that points there. Expected paths
 * carry the mark "@D@", which placed() replaces with the folder of the running test.
 */
#include "createlinkoperation.h"
#include "createshortcutoperation.h"

#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using OperationFixtures::Tree;
using OperationFixtures::placed;
using Pakwright::CreateLinkOperation;
using Pakwright::CreateShortcutOperation;

namespace {

// Builds the operation class directly instead of asking the factory, so these tests need no
// registration and no engine. Calling backup() is left to the test.
template <typename T>
std::unique_ptr<T> makeOperation(const QStringList &arguments)
{
    auto operation = std::make_unique<T>();
    operation->setArguments(arguments);
    return operation;
}

// Restores the current folder when it goes.
class CurrentFolder
{
public:
    // The member is initialised before the body runs, so m_saved holds the folder that was current
    // before the change.
    explicit CurrentFolder(const QString &path) : m_saved(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

} // namespace

class tst_LinkOperations : public QObject
{
    Q_OBJECT

private slots:
    // Gives relative paths a known starting folder; a test that needs another one switches through
    // CurrentFolder.
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
    }

    // Options have the form name=value and may stand anywhere among the arguments. All rows must
    // lead to the same folders, whatever the position of the options.
    void preparesTheShortcutFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");

        const QStringList options{ "iconId=2", "workingDirectory=/opt", "iconPath=/opt/x.png" };
        QTest::newRow("no options") << QStringList{ "/opt/x", "@D@/a/b/x.lnk" };
        QTest::newRow("options first") << options + QStringList{ "/opt/x", "@D@/a/b/x.lnk", "--run" };
        QTest::newRow("options last") << QStringList{ "/opt/x", "@D@/a/b/x.lnk", "--run" } + options;
        // The shortcut path is the third argument here but the second positional one, so it can
        // only be found after the options are set aside.
        QTest::newRow("options between") << QStringList{ "/opt/x", "iconPath=/opt/x.png", "@D@/a/b/x.lnk",
                                                         "workingDirectory=/opt" };
    }

    void preparesTheShortcutFolder()
    {
        QFETCH(QStringList, arguments);

        QTemporaryDir dir;
        const auto operation = makeOperation<CreateShortcutOperation>(placed(arguments, dir.path()));
        // Backup has to come before perform: it notes which folders are missing, and after perform
        // they would all exist.
        operation->backup();
        // The deepest folder comes first. Removing in this order empties a/b before a is tried.
        QCOMPARE(operation->value(QLatin1String("createddirs")).toStringList(),
                 placed({ "@D@/a/b", "@D@/a" }, dir.path()));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "a/", "" }, { "a/b/", "" } }));
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
    }

    // Backup and perform add a, a/b and a/b/c. Once a foreign file sits in a/b, undo can remove
    // only a/b/c; it leaves a/b and a standing and still reports success.
    void undoKeepsFoldersThatGainedFiles()
    {
        QTemporaryDir dir;
        const auto operation = makeOperation<CreateShortcutOperation>(
                placed({ "/opt/x", "@D@/a/b/c/x.lnk" }, dir.path()));
        operation->backup();
        QVERIFY(operation->performOperation());
        OperationFixtures::writeTree(dir.path(), Tree{ { "a/b/x.lnk", "someone's" } });
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()),
                 Tree({ { "a/", "" }, { "a/b/", "" }, { "a/b/x.lnk", "someone's" } }));
    }

    // No shortcut file is written here: a file at its path is someone else's.
    void leavesFileAtTheShortcutPathAlone()
    {
        QTemporaryDir dir;
        const Tree existing{ { "a/", "" }, { "a/x.lnk", "data" } };
        OperationFixtures::writeTree(dir.path(), existing);
        const auto operation = makeOperation<CreateShortcutOperation>(placed({ "/opt/x", "@D@/a/x.lnk" }, dir.path()));
        operation->backup();
        // The parent folder exists already, so nothing is noted as created and undo has nothing to
        // remove.
        QCOMPARE(operation->value(QLatin1String("createddirs")).toStringList(), QStringList());
        QVERIFY(operation->performOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), existing);
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), existing);
    }

    // Error 1 stands for a wrong argument count, 128 for a failure while doing the work.
    void refusesShortcut_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        const QString remark = QLatin1String(" (optional: 'workingDirectory=...', 'iconPath=...', 'iconId=...').");
        // The number in the message covers every argument, options included: three are given here,
        // but only one is positional, which is too few.
        QTest::newRow("one positional, two options") << QStringList{ "iconId=1", "/opt/x", "iconPath=/x.png" } << 1
                << "Invalid arguments in CreateShortcut: 3 arguments given, 2 or 3 expected" + remark;
        QTest::newRow("four positional") << QStringList{ "/opt/x", "@D@/x.lnk", "a", "b" } << 1
                << "Invalid arguments in CreateShortcut: 4 arguments given, 2 or 3 expected" + remark;
        // The test creates "blocker" as a regular file, so no folder can be made below it and the
        // system's reason ends up in the message.
        QTest::newRow("folder below a file") << QStringList{ "/opt/x", "@D@/blocker/sub/x.lnk" } << 128
                << "Could not create folder @D@/blocker/sub: Not a directory.";
    }

    void refusesShortcut()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const Tree existing{ { "blocker", "file" } };
        OperationFixtures::writeTree(dir.path(), existing);
        const auto operation = makeOperation<CreateShortcutOperation>(placed(arguments, dir.path()));
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), placed(errorString, dir.path()));
        // Undo after the failed perform succeeds and must not touch the file that was in the way.
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), existing);
    }

    void linksToTheAbsoluteTarget()
    {
        QTemporaryDir dir;
        // Carries the stored operation out of the block, whose end destroys the first operation
        // and switches back to the old current folder.
        QString xml;
        {
            // The relative target "bin/app" is resolved against this folder. The block ends before
            // the undo below, which therefore runs elsewhere and depends on the stored absolute
            // path.
            const CurrentFolder current(dir.path());
            // The target may come later; the link names it from the folder the run started in.
            const auto operation = makeOperation<CreateLinkOperation>(
                    { dir.filePath(QLatin1String("links/app")), QLatin1String("bin/app") });
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            const QString target = dir.filePath(QLatin1String("bin/app"));
            // The absolute path is kept as a value as well as in the link, so it is part of the
            // XML.
            QCOMPARE(operation->value(QLatin1String("linktarget")).toString(), target);
            QCOMPARE(QFileInfo(dir.filePath(QLatin1String("links/app"))).symLinkTarget(), target);
            xml = operation->toXml().toString();
        }

        // A later run in another folder removes it; a second undo finds nothing to do.
        CreateLinkOperation later;
        QVERIFY(later.fromXml(xml));
        QVERIFY2(later.undoOperation(), qPrintable(later.errorString()));
        // The "links" folder did not exist before the operation ran. It is created for the link,
        // but undo takes away only the link and leaves the folder.
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "links/", "" } }));
        QVERIFY(later.undoOperation());
        QCOMPARE(later.error(), 0);
    }

    // What stood at the link's path before survives, unless it is the very link wanted.
    void acceptsOnlyTheWantedLink_data()
    {
        // An empty existingTarget asks for a regular file at the link's path instead of a link.
        QTest::addColumn<QString>("existingTarget");
        QTest::addColumn<bool>("performs");

        QTest::newRow("link to the same target") << "@D@/target" << true;
        QTest::newRow("link elsewhere") << "@D@/other" << false;
        QTest::newRow("regular file") << QString() << false;
    }

    void acceptsOnlyTheWantedLink()
    {
        QFETCH(QString, existingTarget);
        QFETCH(bool, performs);

        QTemporaryDir dir;
        const QString link = dir.filePath(QLatin1String("link"));
        if (existingTarget.isEmpty())
            QVERIFY(TestSupport::writeFile(link, "data"));
        else
            QVERIFY(QFile::link(placed(existingTarget, dir.path()), link));
        // Neither "target" nor "other" is ever created, so links made here dangle. The operation
        // has to judge them by the path they hold, not by whether that path exists.
        const Tree before = OperationFixtures::readTree(dir.path());

        TestSupport::LogCapture log;
        const auto operation = makeOperation<CreateLinkOperation>({ link, dir.filePath(QLatin1String("target")) });
        operation->backup();
        QCOMPARE(operation->performOperation(), performs);
        if (!performs) {
            QCOMPARE(operation->error(), 128);
            QCOMPARE(operation->errorString(), QString::fromLatin1("Could not create link from %1 to %2.")
                     .arg(link, dir.filePath(QLatin1String("target"))));
        }
        QCOMPARE(OperationFixtures::readTree(dir.path()), before);

        // Undo, also the rollback of the failure, removes only the operation's own link.
        QVERIFY(operation->undoOperation());
        // A link that already pointed to the wanted target counts as the operation's own, so undo
        // removes it even though it was there before perform.
        QCOMPARE(OperationFixtures::readTree(dir.path()), performs ? Tree() : before);
        // Asks the link itself, to make sure that it still leads to its old target and was not
        // replaced.
        if (!performs && !existingTarget.isEmpty())
            QCOMPARE(QFileInfo(link).symLinkTarget(), placed(existingTarget, dir.path()));
    }

    void refusesLinkWithoutTwoArguments()
    {
        const auto operation = makeOperation<CreateLinkOperation>({ QLatin1String("link") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(),
                 QLatin1String("Invalid arguments in CreateLink: 1 arguments given, exactly 2 expected."));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_LinkOperations)

#include "tst_linkoperations.moc"

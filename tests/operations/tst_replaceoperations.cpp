#include "wexupdaterupdateoperationfactory.h"

#include "operationfixtures.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

using OperationFixtures::Tree;
using WexUpdater::UpdateOperation;
using WexUpdater::UpdateOperationFactory;

PAKWRIGHT_CHILD_MODE(runOperation)
{
    return OperationFixtures::runOperationSteps(arguments);
}

class tst_ReplaceOperations : public QObject
{
    Q_OBJECT

private slots:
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

        QTest::newRow("Replace scans once, left to right") << "Replace" << QByteArray("aaa") << "aa" << "b" << QByteArray("ba");
        QTest::newRow("Replace never searches inserted text")
                << "Replace" << QByteArray("a-a") << "a" << "aa" << QByteArray("aa-aa");
        QTest::newRow("Replace of absent text") << "Replace" << QByteArray("k\xc3\xa4se\r\nend")
                                                << "x" << "y" << QByteArray("k\xc3\xa4se\r\nend");
        QTest::newRow("Replace is case-sensitive")
                << "Replace" << QByteArray("@TargetDir@ @targetdir@") << "@TargetDir@" << "/opt/\xc3\xa4"
                << QByteArray("/opt/\xc3\xa4 @targetdir@");
        QTest::newRow("LineReplace turns CRLF into LF")
                << "LineReplace" << QByteArray("a=1\r\nb=2\r\n") << "b=" << "b=3" << QByteArray("a=1\nb=3\n");
        QTest::newRow("LineReplace drops the indentation")
                << "LineReplace" << QByteArray("[x]\n    path=/old\nother\n") << "path=" << "path=/new"
                << QByteArray("[x]\npath=/new\nother\n");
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
        QCOMPARE(OperationFixtures::readTree(temporary.path()), Tree({ { "config.ini", expected } }));
        QVERIFY(operation->toXml().documentElement().firstChildElement(QLatin1String("values")).isNull());
    }

    void failsOnMissingFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errorString");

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
        QVERIFY(OperationFixtures::readTree(temporary.path()).isEmpty());
    }

    // The file is already emptied when the write fails: that must not pass for success.
    void reportsFailedWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("Replace") << "Replace" << "Failed to write %1: File too large";
        QTest::newRow("LineReplace") << "LineReplace" << "Failed to write '%1': File too large";
    }

    void reportsFailedWrite()
    {
        QFETCH(QString, name);
        QFETCH(QString, errorString);

        QTemporaryDir temporary;
        const QString file = temporary.filePath(QLatin1String("config.ini"));
        OperationFixtures::writeTree(temporary.path(), Tree{ { "config.ini", "a=1\n" } });

        // No file of the child may grow: the read works, every write fails.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("runOperation"), { "perform", "0", name, file, "a=", "a=2" });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(OperationFixtures::parseSteps(child.standardOutput).value(QLatin1String("perform")).toObject(),
                 QJsonObject({ { "ok", false }, { "error", 128 }, { "errorString", errorString.arg(file) } }));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ReplaceOperations)

#include "tst_replaceoperations.moc"

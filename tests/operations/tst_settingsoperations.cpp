/*
 * Checks the Settings and GlobalConfig operations, which change keys in INI-style files and undo
 * the change. Tests build an operation with makeOperation, perform it, compare the file byte for
 * byte, undo it and compare again. Some rows send the operation through toXml and fromXml in
 * between, because undo may happen in a later run that has only the stored form. The store
 * locations for organization and application come from the XDG variables in the environment, and
 * the case of a store without write permission runs in a child process as another user.
 */
#include "globalsettingsoperation.h"
#include "settingsoperation.h"

#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using OperationFixtures::Tree;
using OperationFixtures::makeOperation;
using OperationFixtures::placed;
using Pakwright::GlobalSettingsOperation;
using Pakwright::SettingsOperation;

namespace {

// The key is fixed to g/k, which QSettings writes as k in the section [g]; that is why the
// expected contents below have this shape. Callers may append further arguments to the list.
QStringList settingsArguments(const QString &path, const QString &method, const QString &value)
{
    return { QLatin1String("path=") + path, QLatin1String("method=") + method,
             QLatin1String("key=g/k"), QLatin1String("value=") + value };
}

QString configHome()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
}

// XDG_CONFIG_DIRS is a list separated by colons, and the first entry is taken: "/a:/b" gives "/a".
QString systemConfig()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS")).section(QLatin1Char(':'), 0, 0);
}

} // namespace

// Entered by name from refusesAStoreThatIsNotWritable, which needs the operation to run under
// another user.
PAKWRIGHT_CHILD_MODE(runOperation)
{
    return OperationFixtures::runOperationSteps(arguments);
}

class tst_SettingsOperations : public QObject
{
    Q_OBJECT

private slots:
    void checksSettingsArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // A null string marks arguments that must be accepted; any other text is the exact error
        // expected.
        QTest::addColumn<QString>("errorString");

        QTest::newRow("lone path") << QStringList{ "path=/x.ini" }
                << "Missing argument(s) 'method; key; value' calling 'Settings' with arguments 'path=/x.ini'.";
        // Only a removal of the whole key can do without a value; the next row shows that removing
        // one array value cannot.
        QTest::newRow("remove without value") << QStringList{ "path=/x.ini", "method=remove", "key=k" } << QString();
        QTest::newRow("remove_array_value without value")
                << QStringList{ "path=/x.ini", "method=remove_array_value", "key=k" }
                << "Missing argument(s) 'value' calling 'Settings' with arguments "
                   "'path=/x.ini; method=remove_array_value; key=k'.";
        // An argument that is there but has nothing behind the equals sign counts as missing.
        QTest::newRow("empty value") << QStringList{ "path=/x.ini", "method=set", "key=k", "value=" }
                << "Missing argument(s) 'value' calling 'Settings' with arguments "
                   "'path=/x.ini; method=set; key=k; value='.";
        // The names before the equals sign are case-sensitive, so "Method" does not supply
        // "method".
        QTest::newRow("capital method key") << QStringList{ "path=/x.ini", "Method=set", "key=k", "value=v" }
                << "Missing argument(s) 'method' calling 'Settings' with arguments "
                   "'path=/x.ini; Method=set; key=k; value=v'.";
        // The arguments may come in any order, as they are found by name. The value of method is
        // case-sensitive too, and the message repeats the arguments in the order given.
        QTest::newRow("capital method name") << QStringList{ "value=v", "key=k", "method=Set", "path=/x.ini" }
                << "Current method argument calling 'Settings' with arguments "
                   "'value=v; key=k; method=Set; path=/x.ini' is not supported. Please use set, remove, "
                   "add_array_value or remove_array_value.";
    }

    void checksSettingsArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorString);

        const auto operation = makeOperation<SettingsOperation>(arguments);
        QCOMPARE(operation->checkArguments(), errorString.isNull());
        QCOMPARE(operation->error(), errorString.isNull() ? 0 : 1);
        QCOMPARE(operation->errorString(), errorString.isNull() ? QString() : errorString);
        // The accepted row stops here, since performing it would work on /x.ini in the root
        // folder.
        if (errorString.isNull())
            return;
        // Both calls must check the arguments themselves and report error 1, not rely on a caller
        // having used checkArguments() first.
        QVERIFY(!operation->performOperation());
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
    }

    // The first of two paths is used; the folders made for the file go with it.
    void addsAndRemovesArrayValues()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QLatin1String("x/y/s.ini"));
        const auto addA = makeOperation<SettingsOperation>(
                settingsArguments(ini, QLatin1String("add_array_value"), QLatin1String("a"))
                << QLatin1String("path=") + dir.filePath(QLatin1String("other.ini")));
        const auto addB = makeOperation<SettingsOperation>(
                settingsArguments(ini, QLatin1String("add_array_value"), QLatin1String("b")));

        // The capture has to exist before performOperation(), which logs the warning about the
        // second path.
        TestSupport::LogCapture log;
        QVERIFY2(addA->performOperation(), qPrintable(addA->errorString()));
        QVERIFY(log.containsPart(QLatin1String("There are multiple keys in the arguments calling 'Settings'.")));
        // The topmost folder that was created is recorded: x and x/y are both new, so x is stored,
        // and undo can take away the whole branch.
        QCOMPARE(addA->value(QLatin1String("createddir")).toString(), dir.filePath(QLatin1String("x")));
        QVERIFY2(addB->performOperation(), qPrintable(addB->errorString()));
        // The folders exist by now, so the second operation made none. The root path is what it
        // stores in that case, and its undo must leave the folders alone.
        QCOMPARE(addB->value(QLatin1String("createddir")).toString(), QDir::rootPath());
        QCOMPARE(OperationFixtures::readTree(dir.path()),
                 Tree({ { "x/", "" }, { "x/y/", "" }, { "x/y/s.ini", "[g]\nk=a, b\n" } }));

        // Undone in reverse order: "a, b" goes back to "a" first, then the last value goes, and
        // with it the file and the folders x and x/y.
        QVERIFY(addB->undoOperation());
        QCOMPARE(TestSupport::readFile(ini), QByteArray("[g]\nk=a\n"));
        QVERIFY(addA->undoOperation());
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree());
    }

    void editsAndUndoes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("value");
        // False means that the file is already in its changed state and the operation only undoes,
        // without having recorded an old value.
        QTest::addColumn<bool>("performs");
        // True sends the operation through its XML form into a new object before the undo.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QByteArray>("afterPerform");
        QTest::addColumn<QByteArray>("afterUndo");

        // Qt writes the empty list as an invalid value; the key stays.
        QTest::newRow("remove_array_value of the last value") << QByteArray("[g]\nk=a\n")
                << "remove_array_value" << "a" << true << false
                << QByteArray("[g]\nk=@Invalid()\n") << QByteArray("[g]\nk=@Invalid()\n");
        QTest::newRow("remove_array_value") << QByteArray("[g]\nk=a, b\n") << "remove_array_value" << "a"
                << true << false << QByteArray("[g]\nk=b\n") << QByteArray("[g]\nk=b\n");
        // The other key keeps the file alive, and undo does not bring k back: the content is the
        // same after both steps.
        QTest::newRow("remove") << QByteArray("[g]\nk=a\nother=1\n") << "remove" << "a" << true << false
                << QByteArray("[g]\nother=1\n") << QByteArray("[g]\nother=1\n");
        QTest::newRow("set over an old value") << QByteArray("[g]\nk=old\nother=1\n") << "set" << "new"
                << true << false << QByteArray("[g]\nk=new\nother=1\n") << QByteArray("[g]\nk=old\nother=1\n");
        // A later run undoes from the stored form, old value included.
        QTest::newRow("set over an old value, stored and read back") << QByteArray("[g]\nk=old\n") << "set"
                << "new" << true << true << QByteArray("[g]\nk=new\n") << QByteArray("[g]\nk=old\n");
        QTest::newRow("set of a new key beside others") << QByteArray("[g]\nother=1\n") << "set" << "new"
                << true << false << QByteArray("[g]\nk=new\nother=1\n") << QByteArray("[g]\nother=1\n");
        // The null QByteArray makes the test create no file at all, so the operation starts from
        // nothing and undo ends there again.
        QTest::newRow("set of the only key") << QByteArray() << "set" << "new" << true << false
                << QByteArray("[g]\nk=new\n") << QByteArray();
        // Stored before the old value was kept: undo still removes the key.
        QTest::newRow("set stored without an old value") << QByteArray("[g]\nk=new\nother=1\n") << "set"
                << "new" << false << false << QByteArray("[g]\nk=new\nother=1\n") << QByteArray("[g]\nother=1\n");
    }

    // Undo of a removal changes nothing; a file left without keys goes.
    void editsAndUndoes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, method);
        QFETCH(QString, value);
        QFETCH(bool, performs);
        QFETCH(bool, stored);
        QFETCH(QByteArray, afterPerform);
        QFETCH(QByteArray, afterUndo);

        QTemporaryDir dir;
        const QString ini = dir.filePath(QLatin1String("s.ini"));
        if (!before.isNull())
            QVERIFY(TestSupport::writeFile(ini, before));
        // Not const, because the stored rows replace the object below.
        auto operation = makeOperation<SettingsOperation>(settingsArguments(ini, method, value));
        if (performs)
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(ini), afterPerform);
        if (stored) {
            const QString xml = operation->toXml().toString();
            // The first object is destroyed here, so the undo can rely only on what the XML
            // carried over.
            operation = std::make_unique<SettingsOperation>();
            QVERIFY(operation->fromXml(xml));
        }
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(ini), afterUndo);
    }

    void failsWhenTheIniCannotBeWritten()
    {
        QTemporaryDir dir;
        // A folder in the place of the file makes writing fail whatever rights the user running
        // the test has; permission bits would not stop root.
        const QString folder = dir.filePath(QLatin1String("folder.ini"));
        QVERIFY(QDir().mkpath(folder));
        const auto operation = makeOperation<SettingsOperation>(
                settingsArguments(folder, QLatin1String("set"), QLatin1String("v")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QLatin1String("Failed to write settings"));
        // Undo would have to write to the same place, so it has to report the failure as well.
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(OperationFixtures::readTree(dir.path()), Tree({ { "folder.ini/", "" } }));
    }

    void writesTheNamedStore_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");

        // The number of arguments decides their meaning: three are file, key and value, four are
        // organization, application, key and value, and five put a scope in front. The markers
        // @D@, @H@ and @S@ stand for folders known only when the test runs.
        QTest::newRow("file") << QStringList{ "@D@/g.conf", "g/k", "v" } << "@D@/g.conf";
        QTest::newRow("organization and application") << QStringList{ "Org4", "App", "g/k", "v" }
                                                      << "@H@/Org4/App.conf";
        QTest::newRow("system scope") << QStringList{ "SystemScope", "Org5", "App", "g/k", "v" }
                                      << "@S@/Org5/App.conf";
        // The scope name is case-sensitive: "systemscope" is not taken for the system scope and
        // the value lands in the user's folder. The organizations differ from row to row, so no
        // row finds a key left by another.
        QTest::newRow("system scope in lower case") << QStringList{ "systemscope", "Org6", "App", "g/k", "v" }
                                                    << "@H@/Org6/App.conf";
        QTest::newRow("user scope") << QStringList{ "UserScope", "Org7", "App", "g/k", "v" }
                                    << "@H@/Org7/App.conf";
    }

    // The key was absent, so undo removes it again.
    void writesTheNamedStore()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);

        QTemporaryDir dir;
        const QString path = placed(file, dir.path()).replace(QLatin1String("@H@"), configHome())
                .replace(QLatin1String("@S@"), systemConfig());
        const auto operation = makeOperation<GlobalSettingsOperation>(placed(arguments, dir.path()));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(TestSupport::readFile(path), QByteArray("[g]\nk=v\n"));
        // The value is recorded but null. That tells undo that the key was absent, so it has to
        // remove the key and not write an old value back.
        QVERIFY(operation->hasValue(QLatin1String("oldvalue")));
        QVERIFY(operation->value(QLatin1String("oldvalue")).isNull());

        QVERIFY(operation->undoOperation());
        QCOMPARE(TestSupport::readFile(path), QByteArray());
        // The emptied file is still there after undo. It may lie in the configuration folders
        // outside the temporary one, so the test removes it itself.
        QVERIFY(QFile::remove(path));
    }

    void refusesGlobalConfigArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Two and six are the counts just outside the accepted range of three to five.
        QTest::newRow("2") << QStringList{ "a", "b" };
        QTest::newRow("6") << QStringList{ "a", "b", "c", "d", "e", "f" };
    }

    void refusesGlobalConfigArguments()
    {
        QFETCH(QStringList, arguments);

        const auto operation = makeOperation<GlobalSettingsOperation>(arguments);
        const QString text = QString::fromLatin1("Invalid arguments in GlobalConfig: %1 arguments given, "
                                                 "3, 4 or 5 expected.").arg(arguments.count());
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), text);
        // Clears the error from the failed perform, so that the checks below prove that undo sets
        // code and text itself.
        operation->setError(0, QString());
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), text);
    }

    void undoesGlobalConfig_data()
    {
        QTest::addColumn<QByteArray>("before");
        // Null means that nobody touched the file between perform and undo.
        QTest::addColumn<QByteArray>("changedTo");
        QTest::addColumn<QByteArray>("afterUndo");

        QTest::newRow("restores the old value") << QByteArray("[g]\nk=old\n") << QByteArray()
                                                << QByteArray("[g]\nk=old\n");
        // The operation wrote "new", but undo finds "theirs". Putting "old" back would destroy a
        // change made by somebody else, so the value stays.
        QTest::newRow("leaves a value changed since") << QByteArray("[g]\nk=old\n")
                << QByteArray("[g]\nk=theirs\n") << QByteArray("[g]\nk=theirs\n");
        QTest::newRow("removes a key that was absent") << QByteArray("[g]\nother=1\n") << QByteArray()
                                                       << QByteArray("[g]\nother=1\n");
    }

    // Undo in a later run works from the stored form.
    void undoesGlobalConfig()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, changedTo);
        QFETCH(QByteArray, afterUndo);

        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String("g.conf"));
        QVERIFY(TestSupport::writeFile(file, before));
        const auto performed = makeOperation<GlobalSettingsOperation>({ file, QLatin1String("g/k"), QLatin1String("new") });
        QVERIFY(performed->performOperation());
        // Only the line is looked for, since one row has a second key in the section.
        QVERIFY(TestSupport::readFile(file).contains("k=new\n"));
        if (!changedTo.isNull())
            QVERIFY(TestSupport::writeFile(file, changedTo));

        GlobalSettingsOperation restored;
        QVERIFY(restored.fromXml(performed->toXml().toString()));
        // Undo returns success even when it leaves a changed value alone; that is no error.
        QVERIFY(restored.undoOperation());
        QCOMPARE(TestSupport::readFile(file), afterUndo);
    }

    void refusesAStoreThatIsNotWritable()
    {
        PAKWRIGHT_REQUIRE_TEST_USER();
        const QString folder = TestSupport::makeSharedFolder(QLatin1String("globalconfig"));
        const QString file = folder + QLatin1String("/g.conf");
        QVERIFY(TestSupport::writeFile(file, "[g]\nk=old\n"));
        // Only the owner, the user running this test, may write the file. The child runs as
        // another user and can just read it.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                      | QFile::ReadOther));

        const TestSupport::ChildResult child = TestSupport::runChildAsTestUser(
                QLatin1String("runOperation"), { "perform", "-", "GlobalConfig", file, "g/k", "new" });
        QCOMPARE(child.exitCode, 0);
        const QJsonObject steps = OperationFixtures::parseSteps(child.standardOutput);
        QCOMPARE(steps.value(QLatin1String("perform")).toObject(),
                 QJsonObject({ { "ok", false }, { "error", 128 }, { "errorString", "Settings are not writable" } }));
        // No old value may be recorded when nothing was written; otherwise a later undo would have
        // something to restore for a change that never happened.
        QVERIFY(!steps.value(QLatin1String("values")).toObject().contains(QLatin1String("oldvalue")));
        QCOMPARE(TestSupport::readFile(file), QByteArray("[g]\nk=old\n"));
    }
};

// As the test class is defined in this .cpp, its moc code is included after it.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_SettingsOperations)
#include "tst_settingsoperations.moc"

/*
 * Drives the script engine end to end: small scripts are written to a temporary directory, loaded
 * or evaluated against one shared core object, and checked by their return values, error texts,
 * log messages and effects on widgets. Most tests build their own script engine on the stack, so
 * script globals do not leak between them, but the core and the directory live for the whole run.
 * A test that registers a wizard or component with the core must therefore take it away again.
 * Helper objects published to scripts let script code call back into C++ while a script method is
 * still running.
 */
#include "scriptengine.h"

#include "component.h"
#include "errors.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"

#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "testsupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJSEngine>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using TestSupport::errorOf;

namespace {

// A wizard with just two pages, whose object names carry a prefix so that a test can tell which of
// two wizards a script lookup reached. Constructing it also makes it the core's current wizard,
// and destroying it clears that pointer again, which lets later tests start without one.
class TestGui : public PackageManagerGui
{
public:
    explicit TestGui(PackageManagerCore *core, const QString &prefix = QString())
        : PackageManagerGui(core, nullptr)
    {
        addNamedPage(PackageManagerCore::Introduction, prefix + QLatin1String("IntroductionPage"));
        addNamedPage(PackageManagerCore::TargetDirectory, prefix + QLatin1String("TargetPage"));
    }
    ~TestGui() override = default;

private:
    void addNamedPage(int id, const QString &name)
    {
        // The page is created without a parent; setPage() hands it to the wizard, which deletes it
        // along with itself.
        auto *page = new PackageManagerPage(packageManagerCore());
        page->setObjectName(name);
        setPage(id, page);
    }
};

// Lets a script method call back into the script engine, as a component's hook does.
class Reentrant : public QObject
{
    Q_OBJECT

public:
    explicit Reentrant(ScriptEngine *engine)
        : m_engine(engine)
    {
        // addToGlobalObject() publishes an object under its object name, so scripts reach this one
        // as the global "helper".
        setObjectName(QLatin1String("helper"));
    }

    // Filled in only after loadInContext() returns, because the helper has to be published before
    // the object it calls exists. Tests declare the helper after the script engine, so this value
    // is released while that engine is still alive.
    QJSValue m_scriptObject;

    // Q_INVOKABLE makes the method callable from script. It passes no arguments on and returns the
    // engine's answer unchanged, so a script can see the difference between undefined and null.
    Q_INVOKABLE QJSValue call(const QString &method)
    {
        return m_engine->callScriptMethod(m_scriptObject, method);
    }

private:
    ScriptEngine *m_engine;
};

// Collects the URLs handed to it. The URL handler finds open() by its name through the
// meta-object, so it has to stay a slot of a Q_OBJECT class.
class UrlReceiver : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> m_urls;

public Q_SLOTS:
    void open(const QUrl &url) { m_urls.append(url); }
};

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase() first and
// cleanupTestCase() last. A slot ending in _data fills the table for the slot of the same name,
// which then runs once per row.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private:
    // The declaration order matters: members are destroyed in reverse, so the core goes before the
    // mounted resource, and the directory is removed last.
    QTemporaryDir m_dir;
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<PackageManagerCore> m_core;

    // Returns the absolute path of the written script, or an empty string if writing failed.
    // Reusing a name replaces the earlier script, as the data-driven tests do for their rows.
    QString writeScript(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(name);
        if (!TestSupport::writeFile(path, text))
            return QString();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The configuration is mounted before the core is made and stays mounted for as long as
        // the core exists. Its target directory lies inside the temporary directory, so it is
        // removed with it.
        m_resource = mountConfig(configWithTarget(m_dir.filePath(QLatin1String("target"))));
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
        m_core = makeCore(InstallerMarker);
        // Makes the temporary directory the current one, so that tests can load scripts by bare
        // file name, such as "broken.qs", while the expected messages contain the absolute path.
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    void cleanupTestCase()
    {
        m_core.reset();
    }

    void refusesUnreadableScript()
    {
        const QString path = QLatin1String("scripts/missing.qs");
        QFile missing(path);
        // Opening the same missing file here yields the system's own error text for the expected
        // message, so the test does not depend on its wording. This path stays relative in the
        // message, unlike the one of a script that was opened and then failed.
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        ScriptEngine engine(m_core.get());
        QCOMPARE(errorOf([&] { engine.loadInContext(QLatin1String("Component"), path); }),
                 QString::fromLatin1("Could not open the requested script file at %1: %2.")
                         .arg(path, missing.errorString()));
    }

    void reportsLoadErrors_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("detail");

        QTest::newRow("syntax error") << QByteArray("function Component() {\n  var = 1;\n}\n")
                                      << QString::fromLatin1("SyntaxError: Expected token `identifier'");
        QTest::newRow("constructor throws")
                << QByteArray("function Component() { throw new Error(\"ctor\"); }\n")
                << QString::fromLatin1("Error: ctor");
        QTest::newRow("top level throws")
                << QByteArray("throw new TypeError(\"top\");\nfunction Component() {}\n")
                << QString::fromLatin1("TypeError: top");
        // With an empty name and no message the error converts to an empty string, so the fallback
        // text has to take its place; otherwise the parentheses in the message would be empty.
        QTest::newRow("error without text")
                << QByteArray("function Component() {\n"
                              "    var e = new Error(); e.name = \"\"; throw e;\n}\n")
                << QString::fromLatin1("Unknown error.");
    }

    // The rows fail at three different stages, while parsing, while running the top-level code and
    // while running the constructor, yet all must give the same outer message with only the detail
    // differing.
    void reportsLoadErrors()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, detail);
        QVERIFY(!writeScript(QLatin1String("broken.qs"), script).isEmpty());

        ScriptEngine engine(m_core.get());
        QCOMPARE(errorOf([&] { engine.loadInContext(QLatin1String("Component"),
                                                    QLatin1String("broken.qs")); }),
                 QString::fromLatin1("Exception while loading the component script '%1'. (%2)")
                         .arg(m_dir.filePath(QLatin1String("broken.qs")), detail));
    }

    void loadsScriptObject_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("injection");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");

        // The script ends inside a line comment with no newline. Anything the loader appended
        // directly to that line would become part of the comment, and the constructor would not be
        // reached.
        QTest::newRow("last line comment")
                << QString::fromLatin1("Component") << QString()
                << QByteArray("function Component() { this.value = \"loaded\"; }\n// end")
                << QString::fromLatin1("loaded");
        // Injected code must not shift the line numbers reported for the script. The top-level
        // code runs before the constructor: the failing call on the third line stores 3 in "line",
        // then the constructor joins it with the injected 1 to "3/1". An injection followed by a
        // line break would give "4/1".
        QTest::newRow("line numbers behind the injection")
                << QString::fromLatin1("Component")
                << QString::fromLatin1("var injected = 1; var more = 2;")
                << QByteArray("var line;\n"
                              "function Component() { this.value = line + \"/\" + injected; }\n"
                              "try { undefinedFunction(); } catch (e) { line = e.lineNumber; }\n")
                << QString::fromLatin1("3/1");
        QTest::newRow("control script")
                << QString::fromLatin1("Controller") << QString()
                << QByteArray("function Controller() { this.value = \"controller\"; }\n")
                << QString::fromLatin1("controller");
        QTest::newRow("text after a NUL byte is ignored")
                << QString::fromLatin1("Component") << QString()
                << QByteArray("function Component() { this.value = \"nul\"; }\n\0garbage(", 57)
                << QString::fromLatin1("nul");
    }

    void loadsScriptObject()
    {
        QFETCH(QString, context);
        QFETCH(QString, injection);
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        QVERIFY(!writeScript(QLatin1String("script.qs"), script).isEmpty());

        ScriptEngine engine(m_core.get());
        const QJSValue object = engine.loadInContext(context, QLatin1String("script.qs"),
                                                     injection);
        QVERIFY(object.isObject());
        QCOMPARE(object.property(QLatin1String("value")).toString(), expected);
        const QString uuid = object.property(QLatin1String("Uuid")).toString();
        // A UUID in its braced text form has 32 hex digits, 4 hyphens and 2 braces, which makes 38
        // characters. The parse in the next check rejects a string that merely has the right
        // length.
        QCOMPARE(uuid.size(), 38);
        QVERIFY(!QUuid(uuid).isNull());
    }

    void loadsScriptWithoutConstructorWithWarning()
    {
        const QString path = writeScript(QLatin1String("noconstructor.qs"), "var x = 1;\n");
        ScriptEngine engine(m_core.get());
        // The capture has to exist before the script is loaded, since the warning is issued during
        // loading.
        TestSupport::LogCapture log;
        const QJSValue object = engine.loadInContext(QLatin1String("Component"),
                                                     QLatin1String("noconstructor.qs"));
        // A missing constructor is not an error: the load succeeds and returns the message as a
        // plain string. Callers that need a script object must therefore check isObject() rather
        // than rely on an exception.
        QVERIFY(object.isString());
        QCOMPARE(object.toString(),
                 QLatin1String("Missing Component constructor. Please check your script."));
        QVERIFY(object.property(QLatin1String("Uuid")).isUndefined());
        // Calls on such a result do nothing and give undefined. The "toString" case matters
        // because a string does have that method, so the call must be turned down for the value
        // not being an object, not for the method being absent.
        QVERIFY(engine.callScriptMethod(object, QLatin1String("createOperations")).isUndefined());
        QVERIFY(engine.callScriptMethod(object, QLatin1String("toString")).isUndefined());

        bool warned = false;
        for (const TestSupport::LogCapture::Message &message : log.messages())
            warned |= message.type == QtWarningMsg && message.text.contains(path);
        QVERIFY2(warned, qPrintable(log.texts().join(QLatin1Char('\n'))));
    }

    void refusesNestedCalls_data()
    {
        QTest::addColumn<QString>("outer");
        QTest::addColumn<QString>("nested");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("nestedResult");
        QTest::addColumn<QString>("outerResult");

        // Columns are the method called from C++, the method it calls back, what the outer one
        // returns, and the two expected results as text. An undefined nested result means the call
        // was refused.
        QTest::newRow("same method")
                << "createOperations" << "createOperations" << "42" << "undefined" << "42";
        // A method that ran but returned nothing gives null, whereas a call that did not run gives
        // undefined. Here the outer result is null and the refused nested one undefined, so both
        // meanings appear in one row.
        QTest::newRow("same method, outer returns nothing")
                << "createOperations" << "createOperations" << "undefined" << "undefined"
                << "null";
        // The check goes by prefix, not by equality: while createOperationsForArchive runs, a call
        // to createOperations is refused too, although the names differ.
        QTest::newRow("nested name is a prefix of the running one")
                << "createOperationsForArchive" << "createOperations" << "42" << "undefined"
                << "42";
        // The prefix rule works in one direction only. While createOperations runs,
        // createOperationsForArchive is allowed; "outer" has been cleared by then, so run()
        // returns its fallback, 8.
        QTest::newRow("running name is a prefix of the nested one")
                << "createOperations" << "createOperationsForArchive" << "42" << "8" << "42";
        QTest::newRow("another method")
                << "createOperationsForArchive" << "isDefault" << "42" << "true" << "42";
    }

    void refusesNestedCalls()
    {
        QFETCH(QString, outer);
        QFETCH(QString, nested);
        QFETCH(QString, answer);
        QFETCH(QString, nestedResult);
        QFETCH(QString, outerResult);

        // run() does the nesting only in the method named by the global "outer", and clears that
        // name before calling the helper. Should a nested call to the same method get through, it
        // would return the fallback 7 instead of recursing without end, and the comparison with
        // "undefined" would show it.
        QVERIFY(!writeScript(QLatin1String("nested.qs"),
                "function Component() {}\n"
                "function run(name, fallback) {\n"
                "    if (outer != name)\n"
                "        return fallback;\n"
                "    outer = \"\";\n"
                "    nestedResult = String(helper.call(nested));\n"
                "    return answer;\n"
                "}\n"
                "Component.prototype.createOperations = function() {\n"
                "    return run(\"createOperations\", 7); };\n"
                "Component.prototype.createOperationsForArchive = function() {\n"
                "    return run(\"createOperationsForArchive\", 8); };\n"
                "Component.prototype.isDefault = function() { return true; };\n").isEmpty());

        ScriptEngine engine(m_core.get());
        Reentrant helper(&engine);
        engine.addToGlobalObject(&helper);
        helper.m_scriptObject = engine.loadInContext(QLatin1String("Component"),
                                                     QLatin1String("nested.qs"));
        // The answer is inserted without quotes, so 42 becomes a number and undefined the actual
        // undefined value, while the two method names become strings.
        engine.evaluate(QString::fromLatin1("outer = \"%1\"; nested = \"%2\"; answer = %3;")
                        .arg(outer, nested, answer));

        const QJSValue result = engine.callScriptMethod(helper.m_scriptObject, outer);
        // Null is spelled out by hand so that the table can hold it as text next to "42".
        QCOMPARE(result.isNull() ? QString::fromLatin1("null") : result.toString(), outerResult);
        QCOMPARE(engine.evaluate(QLatin1String("nestedResult")).toString(), nestedResult);

        // The outermost call left nothing behind: the same call runs again.
        engine.evaluate(QString::fromLatin1("outer = \"%1\"; nested = \"\";").arg(outer));
        // run() cleared "outer", so it had to be set again above; otherwise the method would
        // return its fallback instead of the answer. If the first call had left its name marked as
        // running, this one would be refused and give undefined.
        QCOMPARE(engine.callScriptMethod(helper.m_scriptObject, outer).toString(),
                 answer == QLatin1String("42") ? QString::fromLatin1("42")
                                               : QString::fromLatin1("null"));
    }

    void reportsMethodErrorsAndRunsAgain()
    {
        // The counter is raised before the throw, so it shows how often the method body was
        // entered, apart from how often an error came back.
        QVERIFY(!writeScript(QLatin1String("failing.qs"),
                "var failures = 0;\n"
                "function Component() {}\n"
                "Component.prototype.fail = function() { ++failures; throw new Error(\"boom\"); };\n"
                "Component.prototype.quiet = function() {\n"
                "    var e = new Error(); e.name = \"\"; throw e; };\n"
                "Component.prototype.count = function() { return failures; };\n"
                "Component.prototype.nothing = function() {};\n").isEmpty());
        ScriptEngine engine(m_core.get());
        const QJSValue object = engine.loadInContext(QLatin1String("Component"),
                                                     QLatin1String("failing.qs"));

        // Two rounds show that a throwing method is not left marked as running. If it were, the
        // second call would be refused without an error and the counter would stop at 1.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(errorOf([&] { engine.callScriptMethod(object, QLatin1String("fail")); }),
                     QLatin1String("Error: boom"));
        }
        QCOMPARE(engine.callScriptMethod(object, QLatin1String("count")).toInt(), 2);
        QCOMPARE(errorOf([&] { engine.callScriptMethod(object, QLatin1String("quiet")); }),
                 QLatin1String("Unknown error."));
        // The method exists and returns nothing, hence null; the next check asks for a method that
        // does not exist yet, hence undefined.
        QVERIFY(engine.callScriptMethod(object, QLatin1String("nothing")).isNull());

        QVERIFY(engine.callScriptMethod(object, QLatin1String("later")).isUndefined());
        // Copies of a QJSValue refer to the same script object, so a property set through this
        // non-const copy also shows up in "object". The call that follows finds the method
        // although the same name was missing a moment ago, so a failed lookup must not be
        // remembered. With 2 and 3 as arguments it gives 5.
        QJSValue scriptObject = object;
        scriptObject.setProperty(QLatin1String("later"),
                engine.evaluate(QLatin1String("(function(a, b) { return a + b; })")));
        QCOMPARE(engine.callScriptMethod(object, QLatin1String("later"),
                                         { QJSValue(2), QJSValue(3) }).toInt(), 5);
    }

    // A failing method called back from script code must reach that script as its own
    // exception: a C++ exception unwinding through the JavaScript engine breaks it.
    void handsNestedErrorsToTheCallingScript_data()
    {
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("error") << QByteArray("throw new Error(\"inner\")") << "Error: inner";
        QTest::newRow("type error") << QByteArray("null.x") << "TypeError: Cannot read "
                                                               "property 'x' of null";
        // An error without text gets the fallback message and reaches the calling script as an
        // ordinary Error, so the prefix "Error: " comes in front. The other rows keep their own
        // type and text and gain no second prefix.
        QTest::newRow("error without text")
                << QByteArray("var e = new Error(); e.name = \"\"; throw e")
                << "Error: Unknown error.";
    }

    void handsNestedErrorsToTheCallingScript()
    {
        QFETCH(QByteArray, failure);
        QFETCH(QString, error);
        // "after" counts what runs once the nested call is over. In outer() the exception has to
        // skip both the counted() call and the increment; in catching() the handler itself calls
        // the engine again, which must work while the outer method is still active.
        QVERIFY(!writeScript(QLatin1String("nestedfailure.qs"),
                "after = 0;\n"
                "function Component() {}\n"
                "Component.prototype.outer = function() {\n"
                "    helper.call(\"inner\"); helper.call(\"counted\"); ++after; };\n"
                "Component.prototype.catching = function() {\n"
                "    try { helper.call(\"inner\"); } catch (e) {\n"
                "        helper.call(\"counted\"); return \"caught \" + e; }\n"
                "    return \"not caught\"; };\n"
                "Component.prototype.counted = function() { ++after; };\n"
                "Component.prototype.inner = function() { " + failure + "; };\n").isEmpty());

        ScriptEngine engine(m_core.get());
        Reentrant helper(&engine);
        engine.addToGlobalObject(&helper);
        helper.m_scriptObject = engine.loadInContext(QLatin1String("Component"),
                                                     QLatin1String("nestedfailure.qs"));

        // The error passes through two levels of script calls here, and both have to be unmarked
        // on the way out, or the second round would be refused instead of reporting the same
        // error.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(errorOf([&] {
                engine.callScriptMethod(helper.m_scriptObject, QLatin1String("outer"));
            }), error);
        }
        // Still 0 after two failed rounds: the script stopped at the throwing call each time. The
        // catch handler then raises it to 1, and the direct call below to 2.
        QCOMPARE(engine.evaluate(QLatin1String("after")).toInt(), 0);
        QCOMPARE(engine.callScriptMethod(helper.m_scriptObject, QLatin1String("catching"))
                 .toString(), QLatin1String("caught ") + error);
        QCOMPARE(engine.evaluate(QLatin1String("after")).toInt(), 1);
        QVERIFY(engine.callScriptMethod(helper.m_scriptObject, QLatin1String("counted"))
                .isNull());
        QCOMPARE(engine.evaluate(QLatin1String("after")).toInt(), 2);
    }

    void publishesValues_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("Ok") << "QMessageBox.Ok" << "1024";
        QTest::newRow("NoButton") << "QMessageBox.NoButton" << "0";
        // The enumeration has two names for this value, 0x8000 or 32768. The row makes sure that
        // the real name is published and not only the alias.
        QTest::newRow("YesToAll, not its alias") << "QMessageBox.YesToAll" << "32768";
        QTest::newRow("RestoreDefaults") << "QMessageBox.RestoreDefaults" << "134217728";
        // Names that only mark a range or repeat another button are not published, so typeof gives
        // "undefined" rather than "number".
        QTest::newRow("no FirstButton") << "typeof QMessageBox.FirstButton" << "undefined";
        QTest::newRow("no Default") << "typeof QMessageBox.Default" << "undefined";
        QTest::newRow("handler methods") << "typeof QMessageBox.question" << "function";
        QTest::newRow("CustomButton1") << "buttons.CustomButton1" << "6";
        QTest::newRow("BackButton") << "buttons.BackButton" << "0";
        QTest::newRow("LicenseCheck") << "Pakwright.LicenseCheck" << "16384";
        QTest::newRow("End") << "Pakwright.End" << "65535";
        QTest::newRow("ForceUpdate") << "Pakwright.ForceUpdate" << "5";
        QTest::newRow("GenericConfigLocation") << "QDesktopServices.GenericConfigLocation"
                                               << "16";
        // DataLocation is the older name for the value 9, shared with AppLocalDataLocation.
        // AppDataLocation is a separate value and, as the next row shows, is not available to
        // scripts.
        QTest::newRow("DataLocation") << "QDesktopServices.DataLocation" << "9";
        QTest::newRow("no AppDataLocation") << "typeof QDesktopServices.AppDataLocation"
                                            << "undefined";
        QTest::newRow("kernelType") << "systemInfo.kernelType" << "linux";
        QTest::newRow("qsTr") << "qsTr(\"text\")" << "text";
        QTest::newRow("installer is the engine") << "installer.isInstaller()" << "true";
        QTest::newRow("installer status") << "installer.status == Pakwright.Unfinished"
                                          << "true";
    }

    void publishesValues()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        ScriptEngine engine(m_core.get());
        // Values are compared as text, so numbers, booleans and typeof results can share one
        // table: 1024 is expected as "1024".
        QCOMPARE(engine.evaluate(expression).toString(), expected);
    }

    void wrapsObjectTrees()
    {
        ScriptEngine engine(m_core.get());
        QObject root;
        root.setObjectName(QLatin1String("root"));
        // Two branches under one root: a named chain, a then b, and an unnamed child that holds
        // "deep". The root owns all of them and is destroyed before the script engine.
        auto *a = new QObject(&root);
        a->setObjectName(QLatin1String("a"));
        (new QObject(a))->setObjectName(QLatin1String("b"));
        auto *unnamed = new QObject(&root);
        (new QObject(unnamed))->setObjectName(QLatin1String("deep"));

        QVERIFY(engine.newQObject(nullptr).isNull());
        engine.addToGlobalObject(&root);
        // Named children become properties of their parent's wrapper, so a path of names can be
        // followed. An unnamed child cannot be reached this way, and what lies below it is not
        // lifted up to the root; findChild() searches the whole tree and still finds it.
        QCOMPARE(engine.evaluate(QLatin1String("root.a.b.objectName")).toString(),
                 QLatin1String("b"));
        QCOMPARE(engine.evaluate(QLatin1String("typeof root.deep")).toString(),
                 QLatin1String("undefined"));
        QCOMPARE(engine.evaluate(QLatin1String("root.findChild(\"deep\").objectName")).toString(),
                 QLatin1String("deep"));
        QCOMPARE(engine.evaluate(QLatin1String("root.a.findChild(\"b\").objectName")).toString(),
                 QLatin1String("b"));
        QCOMPARE(engine.evaluate(QLatin1String("root.findChild(\"none\")")).isNull(), true);
        QCOMPARE(engine.evaluate(QLatin1String("root.findChildren(\"deep\").length")).toInt(), 1);
        QCOMPARE(engine.evaluate(QLatin1String("root.findChildren(\"none\").length")).toInt(), 0);

        const QString countGlobals = QLatin1String("Object.getOwnPropertyNames(this).length");
        // Counting the globals catches an entry under whatever name, including an empty one. An
        // object without a name adds nothing, and removing an object that was not published
        // removes nothing.
        const int published = engine.evaluate(countGlobals).toInt();
        engine.addToGlobalObject(unnamed);
        QCOMPARE(engine.evaluate(countGlobals).toInt(), published);
        QObject notPublished;
        notPublished.setObjectName(QLatin1String("notPublished"));
        engine.removeFromGlobalObject(&notPublished);
        QCOMPARE(engine.evaluate(countGlobals).toInt(), published);
        engine.removeFromGlobalObject(&root);
        QCOMPARE(engine.evaluate(QLatin1String("typeof root")).toString(),
                 QLatin1String("undefined"));
    }

    void guiWithoutWizard()
    {
        // Relies on earlier tests having left no wizard registered with the core.
        QVERIFY(!m_core->guiObject());
        ScriptEngine engine(m_core.get());
        // Tries the published page ids and button ids in turn and collects the names of those that
        // answer as if a wizard existed. Joining an empty array gives an empty string, so a
        // failure prints the offending names.
        QCOMPARE(engine.evaluate(QLatin1String(
                "var found = [];"
                "for (var name in Pakwright) {"
                "    if (typeof gui.pageById(Pakwright[name]) != \"undefined\") found.push(name);"
                "}"
                "for (var name in buttons) {"
                "    if (gui.isButtonEnabled(buttons[name])) found.push(name);"
                "}"
                "found.join()")).toString(), QString());
        QCOMPARE(engine.evaluate(QLatin1String("typeof gui.pageByObjectName(\"x\") + typeof "
                                               "gui.currentPageWidget() + typeof "
                                               "gui.pageWidgetByObjectName(\"x\")")).toString(),
                 QLatin1String("undefinedundefinedundefined"));
        QCOMPARE(engine.evaluate(QLatin1String("gui.defaultButtonText(1)")).toString(),
                 QString());
        // Nothing is compared here: the point is that both calls return without an exception or a
        // crash when there is no wizard to act on.
        engine.evaluate(QLatin1String("gui.clickButton(buttons.NextButton); gui.reject();"));
    }

    void followsTheEnginesWizard()
    {
        ScriptEngine engine(m_core.get());
        // The script connects once, before any wizard exists, to signals of the "gui" object. That
        // object has to stay the same while wizards come and go, because the connections belong to
        // it and not to a wizard.
        engine.evaluate(QLatin1String(
                "var counts = {};"
                "[\"interrupted\", \"languageChanged\", \"finishButtonClicked\", \"gotRestarted\","
                " \"settingsButtonClicked\"].forEach(function(name) {"
                "    counts[name] = 0;"
                "    gui[name].connect(function() { ++counts[name]; });"
                "});"));
        const QString countsText = QLatin1String(
                "[counts.interrupted, counts.languageChanged, counts.finishButtonClicked,"
                " counts.gotRestarted, counts.settingsButtonClicked].join()");
        const auto emitAll = [](PackageManagerGui &gui) {
            emit gui.interrupted();
            emit gui.languageChanged();
            emit gui.finishButtonClicked();
            emit gui.gotRestarted();
            emit gui.settingsButtonClicked();
        };

        TestGui first(m_core.get(), QLatin1String("First"));
        emitAll(first);
        QCOMPARE(engine.evaluate(countsText).toString(), QLatin1String("1,1,1,1,1"));

        // The second wizard replaces the first, which is still alive. Signals from both are then
        // emitted, but only the second may be forwarded, so the counts go from 1 to 2; a
        // connection left on the first wizard would make them 3.
        TestGui second(m_core.get(), QLatin1String("Second"));
        QCOMPARE(m_core->guiObject(), &second);
        emitAll(first);
        emitAll(second);
        QCOMPARE(engine.evaluate(countsText).toString(), QLatin1String("2,2,2,2,2"));

        // A script engine made later starts with the wizard the engine has.
        ScriptEngine later(m_core.get());
        QCOMPARE(later.evaluate(QLatin1String("gui.pageById(Pakwright.Introduction).objectName"))
                 .toString(), QLatin1String("SecondIntroductionPage"));
        QCOMPARE(later.evaluate(QLatin1String("gui.pageByObjectName(\"SecondTargetPage\")"
                                              ".objectName")).toString(),
                 QLatin1String("SecondTargetPage"));
        // With a wizard present, an id without a page gives null. Without a wizard the same lookup
        // gives undefined, so scripts can tell the two cases apart.
        QVERIFY(later.evaluate(QLatin1String("gui.pageById(Pakwright.LicenseCheck)")).isNull());
        QCOMPARE(later.evaluate(QLatin1String("gui.defaultButtonText(buttons.CancelButton)"))
                 .toString(), second.buttonText(QWizard::CancelButton));

        QSignalSpy changes(m_core.get(), &PackageManagerCore::guiObjectChanged);
        // Setting the wizard that is already current must not announce a change, so listeners do
        // not reconnect for nothing.
        m_core->setGuiObject(&second);
        QCOMPARE(changes.count(), 0);
    }

    void clicksButtonOnLaterTurn()
    {
        ScriptEngine engine(m_core.get());
        TestGui gui(m_core.get());
        // restart() moves to the start page, by default the one with the lowest id; until then the
        // wizard has no current page and there would be no button to click.
        gui.restart();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(engine.evaluate(QLatin1String("gui.isButtonEnabled(buttons.NextButton)"))
                .toBool());
        QCOMPARE(engine.evaluate(QLatin1String("gui.currentPageWidget().objectName")).toString(),
                 QLatin1String("IntroductionPage"));

        engine.evaluate(QLatin1String("gui.clickButton(buttons.NextButton)"));
        // The click is only queued, so the page is unchanged when the script returns and a script
        // cannot have the wizard switch pages underneath it. QTRY_COMPARE then spins the event
        // loop until the click takes effect.
        QCOMPARE(gui.currentId(), int(PackageManagerCore::Introduction));
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::TargetDirectory));
    }

    void scriptEnginesOfTheEngine()
    {
        ScriptEngine *component = m_core->componentScriptEngine();
        QVERIFY(component);
        // Asking again returns the same object. The core is its parent and deletes it, so callers
        // must not.
        QCOMPARE(m_core->componentScriptEngine(), component);
        QCOMPARE(component->parent(), m_core.get());
        ScriptEngine *control = m_core->controlScriptEngine();
        QVERIFY(control && control != component);
        QCOMPARE(m_core->controlScriptEngine(), control);
        QCOMPARE(control->parent(), m_core.get());

        // Both publish the same engine object, each with its own lookups.
        for (ScriptEngine *engine : { component, control }) {
            QCOMPARE(engine->evaluate(QLatin1String("[installer.isInstaller(),"
                    " installer.components().length].join()")).toString(),
                     QLatin1String("true,0"));
        }
    }

    void installerComponentLookups()
    {
        ScriptEngine engine(m_core.get());
        QVERIFY(engine.evaluate(QLatin1String("installer.componentByName(\"nope\") === null"))
                .toBool());
        QCOMPARE(engine.evaluate(QLatin1String("installer.components().length")).toInt(), 0);

        Component component(m_core.get());
        component.setObjectName(QLatin1String("root component"));
        auto *d = PackageManagerCorePrivate::get(m_core.get());
        // The component sits on the stack and is only listed in the core, not handed over. The
        // guard is declared after it and therefore runs first, also when a check returns early, so
        // the core is not left with a pointer to a dead object. Clearing the whole list is enough
        // because it was empty before, as the length of 0 above shows.
        d->m_rootComponents.append(&component);
        const auto removeComponent = qScopeGuard([d] { d->m_rootComponents.clear(); });
        QCOMPARE(engine.evaluate(QLatin1String("installer.components()[0].objectName"))
                 .toString(), QLatin1String("root component"));
        QCOMPARE(engine.evaluate(QLatin1String("InstallerProxy.components().length")).toInt(), 1);
    }

    void withoutEngineObject()
    {
        // Without a core the published objects still exist: components() gives an empty array that
        // scripts can loop over, and single lookups give undefined. With a core, an unknown
        // component name gives null instead.
        ScriptEngine engine(nullptr);
        QCOMPARE(engine.evaluate(QLatin1String(
                "[Array.isArray(installer.components()), installer.components().length,"
                " typeof installer.componentByName(\"x\"), typeof gui.currentPageWidget()].join()"))
                .toString(), QLatin1String("true,0,undefined,undefined"));
    }

    void proxiesSurviveGarbageCollection()
    {
        ScriptEngine engine(m_core.get());
        QObject probe;
        // Wrapping the probe ties it to the JavaScript engine inside, which qjsEngine() can then
        // return, so that a collection can be forced.
        engine.newQObject(&probe);
        // Drops the script's own references to the two proxies. From here on they survive only if
        // something other than these globals keeps them alive.
        engine.evaluate(QLatin1String("InstallerProxy = null; console = null;"));
        qjsEngine(&probe)->collectGarbage();
        // The collector disposes of QObjects through deleteLater(), and no event loop runs here.
        // Sending these events by hand makes a wrongly collected proxy disappear now, before the
        // checks below use it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        TestSupport::LogCapture log;
        engine.evaluate(QLatin1String("print(\"survived\")"));
        QCOMPARE(log.count(QLatin1String("\"survived\"")), 1);
        QVERIFY(engine.evaluate(QLatin1String("Array.isArray(installer.components())")).toBool());
    }

    void printAndConsoleLogAlike()
    {
        ScriptEngine engine(m_core.get());
        TestSupport::LogCapture log;
        engine.evaluate(QLatin1String("print(\"x\"); console.log(\"x\");"));
        const QList<TestSupport::LogCapture::Message> messages = log.messages();
        QCOMPARE(messages.size(), 2);
        for (const TestSupport::LogCapture::Message &message : messages) {
            QCOMPARE(message.type, QtDebugMsg);
            // The text arrives with quotes around it, as QDebug writes a QString, so both
            // functions must log through the same kind of stream.
            QCOMPARE(message.text, QLatin1String("\"x\""));
        }
    }

    void opensUrlsWithBackslashes_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QUrl>("expected");

        QTest::newRow("single backslashes") << QString::fromLatin1("'\\\\opt\\\\d\\\\f'")
                                            << QUrl(QLatin1String("file:///opt/d/f"));
        // The script's string starts with two backslashes, \\srv\x. They must end up as a single
        // slash, so that "srv" remains part of the path and does not turn into the host of the
        // URL.
        QTest::newRow("leading pair") << QString::fromLatin1("'\\\\\\\\srv\\\\x'")
                                      << QUrl(QLatin1String("file:///srv/x"));
        QTest::newRow("slashes") << QString::fromLatin1("'/opt/e'")
                                 << QUrl(QLatin1String("file:///opt/e"));
    }

    void opensUrlsWithBackslashes()
    {
        QFETCH(QString, argument);
        QFETCH(QUrl, expected);
        UrlReceiver receiver;
        QDesktopServices::setUrlHandler(QLatin1String("file"), &receiver, "open");
        // The guard is declared after the receiver and so runs before it is destroyed, also when a
        // check returns early. A handler left registered would point to a dead object in later
        // tests.
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QLatin1String("file"));
        });
        ScriptEngine engine(m_core.get());
        QVERIFY(engine.evaluate(QLatin1String("QDesktopServices.openUrl(") + argument
                                + QLatin1Char(')')).toBool());
        QCOMPARE(receiver.m_urls, QList<QUrl>() << expected);
    }

    void asksForFilesAndFolders_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("expected");

        QTest::newRow("folder") << "QFileDialog.getExistingDirectory(\"Pick\", dir)" << true
                                << "folder";
        QTest::newRow("file") << "QFileDialog.getOpenFileName(\"Pick\", dir, \"Text (*.txt)\")"
                              << true << "folder/file.txt";
        QTest::newRow("canceled") << "QFileDialog.getExistingDirectory(\"Pick\", dir)" << false
                                  << "";
    }

    void asksForFilesAndFolders()
    {
        QFETCH(QString, call);
        QFETCH(bool, accept);
        QFETCH(QString, expected);
        const QString folder = m_dir.filePath(QLatin1String("folder"));
        QVERIFY(TestSupport::writeFile(folder + QLatin1String("/file.txt"), "text"));

        ScriptEngine engine(m_core.get());
        engine.evaluate(QString::fromLatin1("dir = \"%1\";").arg(folder));
        QString title;
        // The dialog is modal and blocks evaluate() until it is closed, so the answerer has to be
        // in place before the call. The first function picks out the file dialog, the second fills
        // it in and closes it.
        DownloadFixtures::ModalAnswerer answerer(
                [](QWidget *widget) { return qobject_cast<QFileDialog *>(widget) != nullptr; },
                [&](QWidget *widget) {
                    auto *dialog = static_cast<QFileDialog *>(widget);
                    title = dialog->windowTitle();
                    if (!accept) {
                        dialog->reject();
                    } else if (dialog->fileMode() == QFileDialog::ExistingFile) {
                        // selectFile() loses the race with the dialog's folder model.
                        dialog->findChild<QLineEdit *>(QLatin1String("fileNameEdit"))
                                ->setText(QLatin1String("file.txt"));
                        // accept() is protected in QFileDialog but public in QDialog, hence the
                        // cast. It is virtual, so the file dialog's own version still runs and
                        // checks the selection.
                        static_cast<QDialog *>(dialog)->accept();
                    } else {
                        static_cast<QDialog *>(dialog)->accept();
                    }
                });
        const QString result = engine.evaluate(call).toString();
        // The title is set only inside the answering function, so this also proves that a dialog
        // came up. Without it, the canceled row could pass with an empty result and no dialog at
        // all.
        QCOMPARE(title, QLatin1String("Pick"));
        QCOMPARE(result, expected.isEmpty() ? QString() : m_dir.filePath(expected));
    }

    void destroyedScriptEngineLeavesItsObjects()
    {
        // The QPointers turn null when their object is deleted, so the checks after the engine's
        // end can tell survival from a dangling pointer.
        QPointer<TestGui> gui = new TestGui(m_core.get());
        // The widget has no parent. A JavaScript engine may take ownership of such an object once
        // it is wrapped, so it is the one most at risk of being deleted with the script engine.
        QPointer<QWidget> widget = new QWidget;
        widget->setObjectName(QLatin1String("widget"));
        QPointer<QObject> page = gui->page(PackageManagerCore::Introduction);

        QPointer<ScriptEngine> engine = new ScriptEngine(m_core.get());
        engine->addToGlobalObject(widget);
        engine->evaluate(QLatin1String("var page = gui.pageById(Pakwright.Introduction);"
                                       "var children = gui.findChildren(widget, \"\");"));
        QVERIFY(engine->evaluate(QLatin1String("page.objectName")).toString()
                == QLatin1String("IntroductionPage"));
        delete engine;
        // Deletions that the engine only scheduled would otherwise happen after the checks and go
        // unnoticed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(gui);
        QVERIFY(page);
        QVERIFY(widget);
        QCOMPARE(m_core->guiObject(), gui.data());
        // A second script engine on the same core must still find working objects, which shows
        // that the first one did not take the core's or the wizard's objects down with it.
        ScriptEngine another(m_core.get());
        QCOMPARE(another.evaluate(QLatin1String("typeof installer.value + \" \" + "
                "gui.pageById(Pakwright.Introduction).objectName")).toString(),
                 QLatin1String("function IntroductionPage"));
        // Both are still owned by the test. Deleting the wizard also resets the core's pointer to
        // it, and the second script engine, still alive at this point, has to cope with losing it.
        delete widget;
        delete gui;
        QVERIFY(!m_core->guiObject());
    }
};

PAKWRIGHT_TEST_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"

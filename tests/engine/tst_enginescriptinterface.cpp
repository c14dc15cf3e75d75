/*
 * Pins down the engine's interface to scripts in two ways: by comparing the moc meta-objects with
 * hand-written tables, and by running script code against a live core. The tables and the
 * meta-objects are both turned into lines of text by matching format strings, so a mismatch in
 * name, type, order, access or default argument shows up as a differing line. The behaviour tests
 * send program text through evaluate() or json() to the core's control script engine, then look at
 * the returned value, the signals emitted, the settings or the log. A fresh core is built before
 * each test and destroyed after it, while the message box handler is shared by all of them and has
 * its default action put back.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "messageboxhandler.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QJSValue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

// Asks the engine, by the signal that operations use, to run one of its methods.
class Requester : public QObject
{
    Q_OBJECT

public:
    // Q_INVOKABLE puts this in the meta-object, so it can be called by the name "ping" alone,
    // which is all the request signal carries.
    Q_INVOKABLE void ping() { ++pings; }

    // Counts completed calls, so a test can tell a request that was carried out from one that was
    // ignored.
    int pings = 0;

Q_SIGNALS:
    // The parameter list has to match the QString slot of the engine's private object, since the
    // two are connected by signature text at run time.
    void requestBlockingExecution(const QString &method);
};


// One expected meta-object entry. The fields mirror what QMetaMethod reports, and a table is
// compared in order, so the position of a row matters as much as its content.
struct MethodRow
{
    // Also serves as an index into the kinds array of expectedMethods().
    QMetaMethod::MethodType kind;
    const char *returnType;
    // Written in Qt's normalized form: no spaces, no argument names, and const references reduced
    // to the plain type, as in "valueChanged(QString,QString)".
    const char *signature;
    // Names joined by commas, with an unnamed parameter leaving an empty place. An empty string
    // therefore stands for no parameters or for one without a name, as with statusChanged().
    const char *argumentNames;
    // True for the extra entries moc adds for default arguments. execute() with two defaults gives
    // three rows: the full signature first, then the forms with two and one arguments marked as
    // cloned.
    bool cloned;
};

// Besides shortening the rows, Signal is compared with row.kind in expectedMethods() to decide the
// expected access.
const QMetaMethod::MethodType Signal = QMetaMethod::Signal;
const QMetaMethod::MethodType Slot = QMetaMethod::Slot;
const QMetaMethod::MethodType Method = QMetaMethod::Method;

// The engine's published methods, in the order scripts and the wizard rely on.
const MethodRow engineMethods[] = {
    { Signal, "void", "aboutCalculateComponentsToInstall()", "", false },
    { Signal, "void", "finishedCalculateComponentsToInstall()", "", false },
    { Signal, "void", "aboutCalculateComponentsToUninstall()", "", false },
    { Signal, "void", "finishedCalculateComponentsToUninstall()", "", false },
    { Signal, "void", "componentAdded(Pakwright::Component*)", "comp", false },
    { Signal, "void", "rootComponentsAdded(QList<Pakwright::Component*>)", "components", false },
    { Signal, "void", "updaterComponentsAdded(QList<Pakwright::Component*>)", "components",
      false },
    { Signal, "void", "valueChanged(QString,QString)", "key,value", false },
    { Signal, "void", "statusChanged(Pakwright::PackageManagerCore::Status)", "", false },
    { Signal, "void", "currentPageChanged(int)", "page", false },
    { Signal, "void", "finishButtonClicked()", "", false },
    { Signal, "void", "metaJobProgress(int)", "progress", false },
    { Signal, "void", "metaJobInfoMessage(QString)", "message", false },
    { Signal, "void", "startAllComponentsReset()", "", false },
    { Signal, "void", "finishAllComponentsReset(QList<Pakwright::Component*>)",
      "rootComponents", false },
    { Signal, "void", "startUpdaterComponentsReset()", "", false },
    { Signal, "void", "finishUpdaterComponentsReset(QList<Pakwright::Component*>)",
      "componentsWithUpdates", false },
    { Signal, "void", "installationStarted()", "", false },
    { Signal, "void", "installationInterrupted()", "", false },
    { Signal, "void", "installationFinished()", "", false },
    { Signal, "void", "updateFinished()", "", false },
    { Signal, "void", "uninstallationStarted()", "", false },
    { Signal, "void", "uninstallationFinished()", "", false },
    { Signal, "void", "titleMessageChanged(QString)", "title", false },
    { Signal, "void",
      "wizardPageInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)",
      "widget,page", false },
    { Signal, "void", "wizardPageRemovalRequested(QWidget*)", "widget", false },
    { Signal, "void",
      "wizardWidgetInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)",
      "widget,page", false },
    { Signal, "void", "wizardWidgetRemovalRequested(QWidget*)", "widget", false },
    { Signal, "void", "wizardPageVisibilityChangeRequested(bool,int)", "visible,page", false },
    { Signal, "void", "setValidatorForCustomPageRequested(Pakwright::Component*,QString,QString)",
      "component,name,callbackName", false },
    { Signal, "void", "setAutomatedPageSwitchEnabled(bool)", "request", false },
    { Signal, "void", "coreNetworkSettingsChanged()", "", false },
    { Signal, "void", "guiObjectChanged(QObject*)", "gui", false },

    { Slot, "bool", "runInstaller()", "", false },
    { Slot, "bool", "runUninstaller()", "", false },
    { Slot, "bool", "runPackageUpdater()", "", false },
    { Slot, "void", "interrupt()", "", false },
    { Slot, "void", "setCanceled()", "", false },
    { Slot, "void", "languageChanged()", "", false },
    { Slot, "void", "setCompleteUninstallation(bool)", "complete", false },
    { Slot, "void", "cancelMetaInfoJob()", "", false },
    { Slot, "void", "componentsToInstallNeedsRecalculation()", "", false },

    { Method, "void", "setDependsOnLocalInstallerBinary()", "", false },
    { Method, "bool", "localInstallerBinaryUsed()", "", false },
    { Method, "QVariantList", "execute(QString,QStringList,QString)", "program,arguments,stdIn",
      false },
    { Method, "QVariantList", "execute(QString,QStringList)", "program,arguments", true },
    { Method, "QVariantList", "execute(QString)", "program", true },
    { Method, "bool", "executeDetached(QString,QStringList,QString)",
      "program,arguments,workingDirectory", false },
    { Method, "bool", "executeDetached(QString,QStringList)", "program,arguments", true },
    { Method, "bool", "executeDetached(QString)", "program", true },
    { Method, "QString", "environmentVariable(QString)", "name", false },
    { Method, "bool", "operationExists(QString)", "name", false },
    { Method, "bool", "performOperation(QString,QStringList)", "name,arguments", false },
    { Method, "bool", "versionMatches(QString,QString)", "version,requirement", false },
    { Method, "QString", "findLibrary(QString,QStringList)", "name,paths", false },
    { Method, "QString", "findLibrary(QString)", "name", true },
    { Method, "QString", "findPath(QString,QStringList)", "name,paths", false },
    { Method, "QString", "findPath(QString)", "name", true },
    { Method, "void", "setKerrowBinary(QString)", "path", false },
    { Method, "bool", "containsValue(QString)", "key", false },
    { Method, "void", "setValue(QString,QString)", "key,value", false },
    { Method, "QString", "value(QString,QString)", "key,defaultValue", false },
    { Method, "QString", "value(QString)", "key", true },
    { Method, "QStringList", "values(QString,QStringList)", "key,defaultValue", false },
    { Method, "QStringList", "values(QString)", "key", true },
    { Method, "bool", "sharedFlag(QString)", "key", false },
    { Method, "void", "setSharedFlag(QString,bool)", "key,value", false },
    { Method, "void", "setSharedFlag(QString)", "key", true },
    { Method, "void", "addUserRepositories(QStringList)", "repositories", false },
    { Method, "void", "setTemporaryRepositories(QStringList,bool)", "repositories,replace",
      false },
    { Method, "void", "setTemporaryRepositories(QStringList)", "repositories", true },
    { Method, "void", "autoAcceptMessageBoxes()", "", false },
    { Method, "void", "autoRejectMessageBoxes()", "", false },
    { Method, "void", "setMessageBoxAutomaticAnswer(QString,int)", "identifier,button", false },
    { Method, "bool", "isFileExtensionRegistered(QString)", "extension", false },
    { Method, "bool", "fileExists(QString)", "filePath", false },
    { Method, "bool", "calculateComponentsToInstall()", "", false },
    { Method, "bool", "calculateComponentsToUninstall()", "", false },
    { Method, "bool", "isInstaller()", "", false },
    { Method, "bool", "isOfflineOnly()", "", false },
    { Method, "void", "setUninstaller()", "", false },
    { Method, "bool", "isUninstaller()", "", false },
    { Method, "void", "setUpdater()", "", false },
    { Method, "bool", "isUpdater()", "", false },
    { Method, "void", "setPackageManager()", "", false },
    { Method, "bool", "isPackageManager()", "", false },
    { Method, "bool", "gainAdminRights()", "", false },
    { Method, "void", "dropAdminRights()", "", false },
    { Method, "qulonglong", "requiredDiskSpace()", "", false },
    { Method, "qulonglong", "requiredTemporaryDiskSpace()", "", false },
    { Method, "bool", "isProcessRunning(QString)", "name", false },
    { Method, "bool", "killProcess(QString)", "absoluteFilePath", false },
    { Method, "bool", "addWizardPage(Pakwright::Component*,QString,int)", "component,name,page",
      false },
    { Method, "bool", "removeWizardPage(Pakwright::Component*,QString)", "component,name",
      false },
    { Method, "bool", "addWizardPageItem(Pakwright::Component*,QString,int)",
      "component,name,page", false },
    { Method, "bool", "removeWizardPageItem(Pakwright::Component*,QString)", "component,name",
      false },
    { Method, "bool", "setDefaultPageVisible(int,bool)", "page,visible", false },
    { Method, "void", "setValidatorForCustomPage(Pakwright::Component*,QString,QString)",
      "component,name,callbackName", false },
};

// Stray commas in the names are deliberate: ",progress," means three parameters of which the
// middle one is named. Signals here are still expected to be public, while the slots are expected
// not to be.
const MethodRow privateMethods[] = {
    { Signal, "void", "installationStarted()", "", false },
    { Signal, "void", "installationFinished()", "", false },
    { Signal, "void", "uninstallationStarted()", "", false },
    { Signal, "void", "uninstallationFinished()", "", false },
    { Slot, "void", "infoMessage(WexJob*,QString)", ",message", false },
    { Slot, "void", "infoProgress(WexJob*,qulonglong,qulonglong)", ",progress,", false },
    { Slot, "void", "handleMethodInvocationRequest(QString)", "invokableMethodName", false },
};

// Turns a real meta-method into one comparable line, for example "slot void
// infoMessage(WexJob*,QString) private [,message]". A method that is not public, protected ones
// included, is labelled private.
QString describe(const QMetaMethod &method)
{
    // The order follows the values of QMetaMethod::MethodType: Method is 0, Signal 1, Slot 2 and
    // Constructor 3.
    static const char *const kinds[] = { "method", "signal", "slot", "constructor" };
    QStringList names;
    const QList<QByteArray> parameterNames = method.parameterNames();
    for (const QByteArray &name : parameterNames)
        names.append(QString::fromLatin1(name));
    // All six strings go into a single arg() call, which substitutes them in one pass, so a
    // percent sign inside one argument cannot be taken for a later placeholder.
    return QString::fromLatin1("%1 %2 %3 %4 [%5]%6").arg(QLatin1String(kinds[method.methodType()]),
            QLatin1String(method.typeName()), QString::fromLatin1(method.methodSignature()),
            QLatin1String(method.access() == QMetaMethod::Public ? "public" : "private"),
            names.join(QLatin1Char(',')),
            QLatin1String(method.attributes() & QMetaMethod::Cloned ? " cloned" : ""));
}

// Taking the array by reference lets N be deduced from the table, so rows can be added or removed
// without keeping a count. The lines come out in table order.
template <size_t N>
QStringList expectedMethods(const MethodRow (&rows)[N], bool publicAccess)
{
    QStringList lines;
    static const char *const kinds[] = { "method", "signal", "slot", "constructor" };
    for (const MethodRow &row : rows) {
        // Q_SIGNALS expands to public, so a signal is public even in a class whose slots are
        // private. With publicAccess false, a Slot row gives "private" and a Signal row gives
        // "public".
        const bool isPublic = publicAccess || row.kind == Signal;
        // This format has to stay identical to the one in describe(). A change to one alone would
        // make every row differ.
        lines.append(QString::fromLatin1("%1 %2 %3 %4 [%5]%6").arg(QLatin1String(kinds[row.kind]),
                QLatin1String(row.returnType), QLatin1String(row.signature),
                QLatin1String(isPublic ? "public" : "private"), QLatin1String(row.argumentNames),
                QLatin1String(row.cloned ? " cloned" : "")));
    }
    return lines;
}

// Lists what the class itself declares. Starting at methodOffset() leaves out inherited entries
// such as QObject's destroyed() and deleteLater(), which would otherwise come first.
QStringList publishedMethods(const QMetaObject &metaObject)
{
    QStringList lines;
    for (int i = metaObject.methodOffset(); i < metaObject.methodCount(); ++i)
        lines.append(describe(metaObject.method(i)));
    return lines;
}

} // namespace

// Qt Test runs the private slots in declaration order, except for the specially named ones:
// initTestCase() runs once at the start, init() and cleanup() surround each test function or data
// row, and a slot ending in _data supplies the rows for its namesake.
class tst_EngineScriptInterface : public QObject
{
    Q_OBJECT

private:
    // Owns the core and its target directory for the length of one test.
    std::unique_ptr<TargetedCore> m_fixture;
    // Borrowed from m_fixture, so it may be used only between init() and cleanup().
    PackageManagerCore *m_core = nullptr;

    QString dir() const { return m_fixture->target(); }

    // Runs the program in the control script engine, whose globals last from one call to the next
    // within a test. A script error does not fail the test here: it is logged, and the error
    // object is returned for the caller's comparison to reject.
    QJSValue evaluate(const QString &program)
    {
        const QJSValue result = m_core->controlScriptEngine()->evaluate(program);
        if (result.isError())
            qWarning().noquote() << result.toString();
        return result;
    }

    // Compares script values as text without losing their types: a list of a string and a number
    // appears as ["a",0], where the number has no quotes. The expression becomes a function
    // argument, so it must not be a statement or end in a semicolon.
    QString json(const QString &expression)
    {
        return evaluate(QLatin1String("JSON.stringify(") + expression + QLatin1Char(')'))
                .toString();
    }

private slots:
    void initTestCase()
    {
        // Relative paths used by the tests resolve below the test root from here on. If this
        // fails, Qt Test skips the test functions.
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        // Keeps a question from waiting for a user who is not there.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void init()
    {
        // The extra settings give the core one default repository, which
        // temporaryRepositoriesFromAScriptKeepTheOthers() expects to find again.
        m_fixture.reset(new TargetedCore(InstallerMarker, "<RemoteRepositories><Repository>"
                "<Url>http://default.example/repo</Url></Repository></RemoteRepositories>"));
        // Checked before core() is used. A failure in init() makes Qt Test skip the test function,
        // so no test runs with an unset m_core.
        QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
        m_core = m_fixture->core();
    }

    void cleanup()
    {
        // The handler is a single instance that outlives the core, so a default action changed by
        // a script would otherwise carry over into the next test.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        // Destroys the old core now. Leaving it to the reset() in init() would build the new core
        // first and have two alive at once.
        m_fixture.reset();
    }

    // A failure here means that something scripts can see has changed, be it only the order of
    // declarations or the name of an argument.
    void engineMetaObjectIsTheScriptInterface()
    {
        const QMetaObject &metaObject = PackageManagerCore::staticMetaObject;
        QCOMPARE(metaObject.className(), "Pakwright::PackageManagerCore");
        // Counts in a meta-object include the base classes, so subtracting the offset leaves what
        // this class adds. The same subtraction is used below for properties and enumerations.
        QCOMPARE(metaObject.classInfoCount() - metaObject.classInfoOffset(), 0);
        QCOMPARE(metaObject.constructorCount(), 0);
        QCOMPARE(publishedMethods(metaObject), expectedMethods(engineMethods, true));

        QCOMPARE(metaObject.propertyCount() - metaObject.propertyOffset(), 1);
        const QMetaProperty status = metaObject.property(metaObject.propertyOffset());
        QCOMPARE(status.name(), "status");
        QCOMPARE(status.typeName(), "int");
        QVERIFY(status.isReadable());
        QVERIFY(!status.isWritable());
        QVERIFY(status.hasNotifySignal());
        // The notify index is absolute. Made relative, it is the zero-based row in engineMethods,
        // and row 8 is statusChanged(), so a signal inserted above it breaks this check too.
        QCOMPARE(status.notifySignalIndex() - metaObject.methodOffset(), 8);

        QCOMPARE(metaObject.enumeratorCount() - metaObject.enumeratorOffset(), 2);
        // Renders an enumeration as "Name: Key=value ...", with the values in hexadecimal and the
        // keys in declaration order. The index counts from the first enumeration of this class.
        const auto enumerator = [&metaObject](int index) {
            const QMetaEnum metaEnum = metaObject.enumerator(metaObject.enumeratorOffset() + index);
            QStringList values;
            for (int i = 0; i < metaEnum.keyCount(); ++i) {
                values.append(QString::fromLatin1("%1=%2").arg(QLatin1String(metaEnum.key(i)))
                              .arg(metaEnum.value(i), 0, 16));
            }
            return QString::fromLatin1("%1%2: %3").arg(QLatin1String(metaEnum.name()),
                    QLatin1String(metaEnum.isFlag() ? " (flags)" : ""),
                    values.join(QLatin1Char(' ')));
        };
        QCOMPARE(enumerator(0), QLatin1String("Status: Success=0 Failure=1 Running=2 "
                                              "Canceled=3 Unfinished=4 ForceUpdate=5"));
        // The numbers are hexadecimal: Introduction=1000 is 4096 in decimal, and End=ffff is
        // 65535.
        QCOMPARE(enumerator(1), QLatin1String("WizardPage: Introduction=1000 "
                "TargetDirectory=2000 ComponentSelection=3000 LicenseCheck=4000 "
                "StartMenuSelection=5000 ReadyForInstallation=6000 PerformInstallation=7000 "
                "InstallationFinished=8000 End=ffff"));
    }

    // Uses the same comparison with publicAccess false, so making one of the private slots public
    // fails the test as surely as adding a new one.
    void privateMetaObjectIsSmall()
    {
        const QMetaObject &metaObject = PackageManagerCorePrivate::staticMetaObject;
        QCOMPARE(metaObject.className(), "Pakwright::PackageManagerCorePrivate");
        QCOMPARE(publishedMethods(metaObject), expectedMethods(privateMethods, false));
        QCOMPARE(metaObject.propertyCount() - metaObject.propertyOffset(), 0);
        QCOMPARE(metaObject.enumeratorCount() - metaObject.enumeratorOffset(), 0);
    }

    // The first column is script source and the second the JSON text of what it returns: a list of
    // output and exit code. Backslashes are read first by C++ and then by the script engine, hence
    // the doubled ones.
    void executeFromAScript_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("result");

        // The argument with a space reaches echo as one word. The list ends with exit code 0.
        QTest::newRow("arguments stay a list") << "installer.execute(\"/bin/echo\", [\"a b\"])"
                                               << "[\"a b\\n\",0]";
        // The shell writes "e" to standard error alone and exits with 3, so the output is empty
        // while the code still arrives.
        QTest::newRow("standard error is not read")
                << "installer.execute(\"/bin/sh\", [\"-c\", \"echo e >&2; exit 3\"])"
                << "[\"\",3]";
        // cat returns the bytes it was given, so writing in one encoding and reading in another
        // would turn the accented letter into something else.
        QTest::newRow("Latin-1 both ways")
                << "installer.execute(\"/bin/cat\", [], \"h\\u00e9\")" << "[\"h\u00e9\",0]";
        // cat ends when its input is closed. If an empty string left the channel open, this row
        // would hang instead of failing.
        QTest::newRow("empty input closes the channel")
                << "installer.execute(\"/bin/cat\", [], \"\")" << "[\"\",0]";
        // After both levels of unescaping, printf receives a\0b and writes three bytes: "a", NUL
        // and "b". Only the part before the NUL is expected back.
        QTest::newRow("output up to the first NUL")
                << "installer.execute(\"/usr/bin/printf\", [\"a\\\\0b\"])" << "[\"a\",0]";
        // The placeholder is replaced in the arguments before the program runs, as echo itself
        // knows nothing of it.
        QTest::newRow("variables replaced")
                << "installer.execute(\"/bin/echo\", [\"@ProductName@\"])"
                << "[\"Product\\n\",0]";
        // A program that reads its input must not wait for one that never comes.
        QTest::newRow("program alone, no input") << "installer.execute(\"/bin/cat\")"
                                                << "[\"\",0]";
        // A program that cannot be started gives an empty list, not a list with an error code, so
        // a script can tell the two apart by length.
        QTest::newRow("not started") << "installer.execute(\"/nonexistent\")" << "[]";
    }

    // Runs once per row, each time with a new core from init().
    void executeFromAScript()
    {
        QFETCH(QString, call);
        QFETCH(QString, result);
        QCOMPARE(json(call), result);
    }

    void valuesFromAScript()
    {
        // An unknown key gives an empty string or an empty list, not undefined, unless the caller
        // passes a default.
        QCOMPARE(json(QLatin1String("installer.value(\"nope\")")), QLatin1String("\"\""));
        QCOMPARE(json(QLatin1String("installer.values(\"nope\")")), QLatin1String("[]"));
        QCOMPARE(json(QLatin1String("installer.value(\"nope\", \"d\")")), QLatin1String("\"d\""));
        QCOMPARE(json(QLatin1String("installer.values(\"nope\", [\"a\", \"b\"])")),
                 QLatin1String("[\"a\",\"b\"]"));
        QVERIFY(evaluate(QLatin1String("installer.containsValue(\"TargetDir\")")).toBool());
        QVERIFY(!evaluate(QLatin1String("installer.containsValue(\"nope\")")).toBool());

        // The spy records from its construction onwards, so it has to exist before the first
        // setValue().
        QSignalSpy changed(m_core, &PackageManagerCore::valueChanged);
        evaluate(QLatin1String("installer.setValue(\"A\", \"@TargetDir@/x\")"));
        // Setting the same value again must stay silent: two calls, but one signal in the count
        // below.
        evaluate(QLatin1String("installer.setValue(\"A\", \"@TargetDir@/x\")"));
        const QString expected = dir() + QLatin1String("/x");
        QCOMPARE(m_core->value(QLatin1String("A")), expected);
        QCOMPARE(changed.count(), 1);
        // The signal carries the text with @TargetDir@ already replaced, the same as value()
        // returns.
        QCOMPARE(changed.first(), QVariantList({ QLatin1String("A"), expected }));
    }

    void sharedFlagFromAScript()
    {
        // Must be in place before the first call, because the messages are counted at the end.
        TestSupport::LogCapture log;
        // Called through the cloned one-argument form, whose default sets the flag to true.
        evaluate(QLatin1String("installer.setSharedFlag(\"k\")"));
        QVERIFY(evaluate(QLatin1String("installer.sharedFlag(\"k\")")).toBool());
        QVERIFY(!evaluate(QLatin1String("installer.sharedFlag(\"other\")")).toBool());
        // One write and two reads come to three messages, so the warning is repeated and not
        // limited to the first use.
        QCOMPARE(log.count(QLatin1String("sharedFlag is deprecated")), 3);
    }

    // Leaving out the second argument means adding, not replacing: the default repository stays
    // beside the temporary one.
    void temporaryRepositoriesFromAScriptKeepTheOthers()
    {
        evaluate(QLatin1String("installer.setTemporaryRepositories([\"http://t\"])"));
        const Settings &settings = m_core->settings();
        QVERIFY(!settings.hasReplacementRepos());
        QStringList urls;
        const QSet<Repository> repositories = settings.repositories();
        for (const Repository &repository : repositories)
            urls.append(repository.url().toString());
        // A QSet has no fixed order, so the addresses are sorted before they are compared with a
        // list.
        urls.sort();
        QCOMPARE(urls, QStringList({ "http://default.example/repo", "http://t" }));

        evaluate(QLatin1String("installer.addUserRepositories([\"http://u\"])"));
        // Reads through the reference taken before the call, which therefore has to show the
        // change made by the script.
        QCOMPARE(settings.userRepositories().size(), 1);
    }

    void messageBoxesAnsweredFromAScript()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // Asks the same question under a chosen identifier, the key by which a scripted answer is
        // matched.
        const auto ask = [handler](const QString &identifier) {
            return handler->question(nullptr, identifier, QLatin1String("Title"),
                                     QLatin1String("Text"), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
        };
        TestSupport::LogCapture quiet;
        // QMessageBox.Yes is resolved by the script engine, so this also checks that the button
        // names are available to scripts.
        evaluate(QLatin1String("installer.setMessageBoxAutomaticAnswer(\"scriptAnswered\", "
                               "QMessageBox.Yes)"));
        QCOMPARE(ask(QLatin1String("scriptAnswered")), QMessageBox::Yes);
        // No answer was set for this identifier, so the default action from initTestCase()
        // decides, and rejecting gives No.
        QCOMPARE(ask(QLatin1String("scriptUnanswered")), QMessageBox::No);

        evaluate(QLatin1String("installer.autoAcceptMessageBoxes()"));
        // The identifier that was just answered with No now gives Yes, so the earlier result was
        // not remembered and the new default applies at once.
        QCOMPARE(ask(QLatin1String("scriptUnanswered")), QMessageBox::Yes);
        evaluate(QLatin1String("installer.autoRejectMessageBoxes()"));
        QCOMPARE(ask(QLatin1String("scriptUnanswered")), QMessageBox::No);
    }

    void scriptFunctionRunsOncePerInterrupt()
    {
        // The counter is a script global, which lets the later evaluate() calls read it. The
        // function is connected a single time and has to stay connected after its first run.
        evaluate(QLatin1String("var interrupts = 0; installer.installationInterrupted.connect("
                               "function() { ++interrupts; });"));
        TestSupport::LogCapture quiet;
        m_core->interrupt();
        // Read straight after interrupt() without running an event loop, so the script function
        // must have been called before interrupt() returned.
        QCOMPARE(evaluate(QLatin1String("interrupts")).toInt(), 1);
        m_core->interrupt();
        QCOMPARE(evaluate(QLatin1String("interrupts")).toInt(), 2);
    }

    // A new core reports 4, which is Unfinished in the Status enumeration. The property has type
    // int, and the second check shows that it still compares equal to the named value in a script.
    void statusIsUnfinishedAfterConstruction()
    {
        QCOMPARE(evaluate(QLatin1String("installer.status")).toInt(), 4);
        QCOMPARE(evaluate(QLatin1String("installer.status == Pakwright.Unfinished")).toBool(),
                 true);
    }

    void componentArgumentsFromAScript()
    {
        Component component(m_core);
        ScriptEngine *engine = m_core->controlScriptEngine();
        // The component has no name in the script, so it is passed to a small function. Assigning
        // to the undeclared probe creates a global, which the next evaluate() can use.
        engine->evaluate(QLatin1String("(function(c) { probe = c; })")).call(
                { engine->newQObject(&component) });
        QSignalSpy spy(m_core, &PackageManagerCore::setValidatorForCustomPageRequested);
        evaluate(QLatin1String("installer.setValidatorForCustomPage(probe, \"Page\", \"check\")"));
        // Checked before first() is called, which is not allowed on an empty list. QCOMPARE leaves
        // the test on failure.
        QCOMPARE(spy.count(), 1);
        // Compares addresses: the pointer has to survive the way into the script and back as the
        // same object, not just as an equal one.
        QCOMPARE(spy.first().at(0).value<Component *>(), &component);
        QCOMPARE(spy.first().at(1).toString(), QLatin1String("Page"));
        QCOMPARE(spy.first().at(2).toString(), QLatin1String("check"));
    }

    // The request holds a method name but no object, so the receiver has to be found from the
    // sender of the signal. Without a sender there is nothing to call.
    void methodInvocationOnlyForASender()
    {
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(m_core);
        Requester requester;
        // The textual form finds the slot through the meta-object, which works although it is
        // private in C++. A wrong signature shows up only at run time, as a failed connection,
        // hence the QVERIFY.
        QVERIFY(connect(&requester, SIGNAL(requestBlockingExecution(QString)), d,
                        SLOT(handleMethodInvocationRequest(QString))));
        emit requester.requestBlockingExecution(QLatin1String("ping"));
        // Both objects live in the same thread, so the connection is direct and the count has
        // changed by the time emit returns.
        QCOMPARE(requester.pings, 1);

        // Invoking the slot directly succeeds, since the method exists and runs, but no signal is
        // behind it. The count therefore stays at 1.
        QVERIFY(QMetaObject::invokeMethod(d, "handleMethodInvocationRequest",
                                          Q_ARG(QString, QLatin1String("ping"))));
        QCOMPARE(requester.pings, 1);
    }
};

// The .moc include below must come after both Q_OBJECT classes, as it needs their full
// definitions. Without it their meta-object code would be missing at link time.
PAKWRIGHT_TEST_MAIN(tst_EngineScriptInterface)

#include "tst_enginescriptinterface.moc"

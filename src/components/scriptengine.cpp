/*
 * Runs scripts in a JavaScript engine and carries calls, objects and failures across the border to
 * C++. The ScriptEngine constructor fills the global object with proxies and value tables,
 * loadInContext turns a script file into an object, and callScriptMethod calls that object's
 * methods. Script text and methods run through runScript, which keeps the nesting depth of the
 * engine and the innermost engine of the thread. From the depth callScriptMethod decides whether a
 * failure becomes a C++ exception or an exception of the calling script. The gui and installer
 * proxies call back into newQObject to wrap what they return.
 */
#include "scriptengine.h"

#include "component.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "systeminfo.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QJSEngine>
#include <QMessageBox>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWizard>

#include <cstddef>

namespace Pakwright {

namespace {

struct NamedValue
{
    const char *name;
    int value;
};

// The names become properties of the global "Pakwright", so renaming one breaks the scripts that
// use it. Pages and status values share that one object, so a name must be unique across both
// groups.
const NamedValue pageAndStatusValues[] = {
    { "Introduction", PackageManagerCore::Introduction },
    { "LicenseCheck", PackageManagerCore::LicenseCheck },
    { "TargetDirectory", PackageManagerCore::TargetDirectory },
    { "ComponentSelection", PackageManagerCore::ComponentSelection },
    { "StartMenuSelection", PackageManagerCore::StartMenuSelection },
    { "ReadyForInstallation", PackageManagerCore::ReadyForInstallation },
    { "PerformInstallation", PackageManagerCore::PerformInstallation },
    { "InstallationFinished", PackageManagerCore::InstallationFinished },
    { "End", PackageManagerCore::End },
    { "Success", PackageManagerCore::Success },
    { "Failure", PackageManagerCore::Failure },
    { "Running", PackageManagerCore::Running },
    { "Canceled", PackageManagerCore::Canceled },
    { "Unfinished", PackageManagerCore::Unfinished },
    { "ForceUpdate", PackageManagerCore::ForceUpdate }
};

// Gives scripts the numbers that the gui functions take, as in
// gui.clickButton(buttons.NextButton).
const NamedValue wizardButtonValues[] = {
    { "BackButton", QWizard::BackButton },
    { "NextButton", QWizard::NextButton },
    { "CommitButton", QWizard::CommitButton },
    { "FinishButton", QWizard::FinishButton },
    { "CancelButton", QWizard::CancelButton },
    { "HelpButton", QWizard::HelpButton },
    { "CustomButton1", QWizard::CustomButton1 },
    { "CustomButton2", QWizard::CustomButton2 },
    { "CustomButton3", QWizard::CustomButton3 }
};

// Looks up "this" when it is called, so the same text serves any wrapper it is attached to. It
// relies on the global "gui", whose proxy does the search in C++.
const char findChildProgram[] = "(function() { return gui.findChild(this, arguments[0]); })";
const char findChildrenProgram[] =
        "(function() { return gui.findChildren(this, arguments[0]); })";

// Follows the script on a line of its own, so that a last line comment cannot swallow it.
const char contextTail[] =
        "\n;    if (typeof %1 != \"undefined\")        return new %1;    else        throw "
        "\"Missing Component constructor. Please check your script.\";})();";

// The lookup goes by text: a name that the meta object does not know gives index -1 and an invalid
// QMetaEnum, not a compile error.
QMetaEnum metaEnum(const QMetaObject &metaObject, const char *name)
{
    return metaObject.enumerator(metaObject.indexOfEnumerator(name));
}

// Names outside the table, "Error" among them, give GenericError. The caller therefore compares
// the name again to tell a plain Error from a script's own error type.
QJSValue::ErrorType errorTypeOf(const QString &name)
{
    static const QHash<QString, QJSValue::ErrorType> types = {
        { QLatin1String("EvalError"), QJSValue::EvalError },
        { QLatin1String("RangeError"), QJSValue::RangeError },
        { QLatin1String("ReferenceError"), QJSValue::ReferenceError },
        { QLatin1String("SyntaxError"), QJSValue::SyntaxError },
        { QLatin1String("TypeError"), QJSValue::TypeError },
        { QLatin1String("URIError"), QJSValue::URIError }
    };
    return types.value(name, QJSValue::GenericError);
}

} // namespace

class ScriptEnginePrivate;

// The engine whose script code runs innermost on this thread.
thread_local ScriptEnginePrivate *t_runningEngine = nullptr;

// Holds the JavaScript engine and the bookkeeping that ScriptEngine's methods share. The counters
// and the flag belong to this one engine, whereas t_runningEngine spans the engines of a thread.
class ScriptEnginePrivate
{
public:
    // The public engine is still being constructed here. That works because its QObject base
    // already exists and GuiProxy just stores the pointer.
    explicit ScriptEnginePrivate(ScriptEngine *engine)
        : m_guiProxy(new GuiProxy(engine, engine))
    {
    }

    // N is deduced from the table, so a new row needs no change here.
    template <std::size_t N>
    QJSValue valueArray(const NamedValue (&values)[N])
    {
        // Serves as a plain object: named properties leave its length at 0, so scripts read the
        // values by name and not by index.
        QJSValue array = m_jsEngine.newArray();
        for (const NamedValue &value : values)
            array.setProperty(QLatin1String(value.name), value.value);
        return array;
    }

    QJSValue messageBoxValues()
    {
        QJSValue array = m_jsEngine.newArray();
        // Set apart because its value is 0, which the doubling loop below cannot reach.
        array.setProperty(QLatin1String("NoButton"), QMessageBox::NoButton);
        // Names taken by value, so the first key of a value wins over its later aliases.
        const QMetaEnum buttons = metaEnum(QMessageBox::staticMetaObject, "StandardButtons");
        // The standard buttons are consecutive single bits, so doubling visits them in turn: Ok is
        // 0x400, the next step gives 0x800 for Save, and the last is RestoreDefaults.
        for (int value = QMessageBox::Ok; value <= QMessageBox::RestoreDefaults; value <<= 1)
            array.setProperty(QLatin1String(buttons.valueToKey(value)), value);
        return array;
    }

    QJSValue locationValues()
    {
        QJSValue array = m_jsEngine.newArray();
        const QMetaEnum locations = metaEnum(QStandardPaths::staticMetaObject,
                                             "StandardLocation");
        // Steps by one because these constants are consecutive. Locations numbered after
        // GenericConfigLocation, such as AppDataLocation, get no property.
        for (int value = QStandardPaths::DesktopLocation;
                value <= QStandardPaths::GenericConfigLocation; ++value) {
            array.setProperty(QLatin1String(locations.valueToKey(value)), value);
        }
        return array;
    }

    // Runs script code of this engine, counting how deeply such runs are nested.
    template <typename Run>
    QJSValue runScript(Run run)
    {
        // Depth and running engine are tracked apart because engines can nest: if a script of
        // engine A leads to a run in engine B, both have depth 1 while t_runningEngine is B, and
        // it goes back to A when B's run ends.
        ++m_scriptDepth;
        ScriptEnginePrivate *const outer = t_runningEngine;
        t_runningEngine = this;
        // A guard restores the state even if the run leaves by a C++ exception. The saved outer
        // pointer, not null, goes back, or an enclosing script would no longer count as running.
        const auto leave = qScopeGuard([this, outer] {
            t_runningEngine = outer;
            --m_scriptDepth;
            // The run that ends has caught whatever was handed to its script.
            m_failureHandedToScript = false;
        });
        return run();
    }

    // A method called back from script code of this engine failed. A C++ exception would
    // unwind through the JavaScript engine and leave it broken: the calling script gets the
    // failure as its own exception instead.
    void handToScript(const QJSValue &error)
    {
        // Rebuilds the error from its parts, as throwError takes a type and a message. A TypeError
        // with message "x" stays a TypeError with "x". An error named "MyError" has no matching
        // type, so it becomes a generic one whose message is the full text "MyError: x", which
        // keeps the name.
        const QString text = error.toString();
        const QString name = error.property(QLatin1String("name")).toString();
        const QJSValue::ErrorType type = errorTypeOf(name);
        QString message = error.property(QLatin1String("message")).toString();
        if (text.isEmpty())
            message = ScriptEngine::tr("Unknown error.");
        else if (type == QJSValue::GenericError && name != QLatin1String("Error"))
            message = text;
        handToScript(type, message);
    }

    void handToScript(QJSValue::ErrorType type, const QString &message)
    {
        // This leaves the exception pending in the engine and returns normally, so the calling C++
        // code carries on and has to return to the script soon. The flag lets later calls notice
        // the pending failure.
        m_jsEngine.throwError(type, message);
        m_failureHandedToScript = true;
    }

    // Whether a failure handed to a script has not reached it yet: the native code between
    // must then run no more script code. One that the script caught is forgotten.
    bool failureOnItsWayOut()
    {
        // Spares the ordinary case, with nothing handed over, the evaluation below.
        if (!m_failureHandedToScript)
            return false;
        // Evaluating takes a pending exception as its result.
        const QJSValue pending = m_jsEngine.evaluate(QString());
        // Cleared first, because handToScript sets it again if the failure is still pending. Say
        // native code calls script methods a and b in turn and a fails: the call of b finds the
        // error here, puts it back and runs nothing.
        m_failureHandedToScript = false;
        if (!pending.isError())
            return false;
        handToScript(pending);
        return true;
    }

    // Destroyed before the proxies, which are QObject children of ScriptEngine and go later, in
    // its base destructor.
    QJSEngine m_jsEngine;
    // Maps the "Uuid" of a script object to the names of its methods now running, innermost last.
    // A key stays after the calls end, with an empty list.
    QHash<QString, QStringList> m_callStacks;
    // Owned by the ScriptEngine as its QObject parent, so it is not deleted here.
    GuiProxy *m_guiProxy;
    int m_scriptDepth = 0;
    bool m_failureHandedToScript = false;
};

// Every proxy is a child of the script engine: the JavaScript engine deletes an object it owns
// only when the object has no parent, and functions such as "print" do not keep their object's
// wrapper alive.
ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , d_ptr(new ScriptEnginePrivate(this))
{
    Q_D(ScriptEngine);
    QJSEngine &jsEngine = d->m_jsEngine;
    QJSValue global = jsEngine.globalObject();

    global.setProperty(QLatin1String("console"), jsEngine.newQObject(new ConsoleProxy(this)));
    global.setProperty(QLatin1String("QFileDialog"),
                       jsEngine.newQObject(new QFileDialogProxy(this)));
    // Kept in a local value because two of its functions are copied onto "installer" at the end.
    const QJSValue installerProxy = jsEngine.newQObject(new InstallerProxy(this, core, this));
    global.setProperty(QLatin1String("InstallerProxy"), installerProxy);
    // Takes just the log function from a second ConsoleProxy, so scripts can call print(text)
    // without an object.
    global.setProperty(QLatin1String("print"),
                       jsEngine.newQObject(new ConsoleProxy(this)).property(QLatin1String("log")));
    jsEngine.installExtensions(QJSEngine::TranslationExtension);
    global.setProperty(QLatin1String("systemInfo"), jsEngine.newQObject(new SystemInfo(this)));
    global.setProperty(QLatin1String("Pakwright"), d->valueArray(pageAndStatusValues));
    global.setProperty(QLatin1String("buttons"), d->valueArray(wizardButtonValues));

    MessageBoxHandler *messageBoxHandler = MessageBoxHandler::instance();
    // The handler comes from instance() and gets no parent here, so without this the garbage
    // collector could delete an object that C++ still uses.
    QQmlEngine::setObjectOwnership(messageBoxHandler, QQmlEngine::CppOwnership);
    QJSValue messageBox = jsEngine.newQObject(messageBoxHandler);
    // With the table as prototype, a name such as QMessageBox.Ok is found there, next to the
    // functions of the handler itself.
    messageBox.setPrototype(d->messageBoxValues());
    global.setProperty(QLatin1String("QMessageBox"), messageBox);

    QJSValue desktopServices = jsEngine.newQObject(new QDesktopServicesProxy(this));
    desktopServices.setPrototype(d->locationValues());
    global.setProperty(QLatin1String("QDesktopServices"), desktopServices);

    QJSValue installer;
    if (core) {
        // Takes over a wizard that already exists; the connection below covers later ones. The
        // signal alone would miss a wizard set before this engine was built.
        setGuiQObject(core->guiObject());
        // The core is the parent of this engine and may have no parent itself, so the garbage
        // collector must not own it.
        QQmlEngine::setObjectOwnership(core, QQmlEngine::CppOwnership);
        installer = jsEngine.newQObject(core);
        connect(core, &PackageManagerCore::guiObjectChanged, this, &ScriptEngine::setGuiQObject);
    } else {
        // Without a core a bare QObject takes the place, so the assignments below still have a
        // target. InstallerProxy then answers with an empty array or undefined.
        installer = jsEngine.newQObject(new QObject(this));
    }
    global.setProperty(QLatin1String("installer"), installer);
    global.setProperty(QLatin1String("gui"), jsEngine.newQObject(d->m_guiProxy));

    // The copied functions still run on InstallerProxy, so a script gets components wrapped by
    // ScriptEngine::newQObject.
    installer.setProperty(QLatin1String("components"),
                          installerProxy.property(QLatin1String("components")));
    installer.setProperty(QLatin1String("componentByName"),
                          installerProxy.property(QLatin1String("componentByName")));
}

// Defined here because unique_ptr needs the complete ScriptEnginePrivate to delete it.
ScriptEngine::~ScriptEngine() = default;

// A script exception comes back as an error value that the caller has to test with isError();
// callScriptMethod, in contrast, can throw. While an earlier failure is on its way to a script,
// the program is not run and the result is undefined.
QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    Q_D(ScriptEngine);
    if (d->failureOnItsWayOut())
        return QJSValue();
    return d->runScript([&] { return d->m_jsEngine.evaluate(program, fileName, lineNumber); });
}

QJSValue ScriptEngine::newArray(uint length)
{
    Q_D(ScriptEngine);
    return d->m_jsEngine.newArray(length);
}

// Wraps an object and, by recursion, its named children as properties: a page with a child "box"
// that has a child "edit" can be used as page.box.edit. An unnamed child ends that path, and what
// lies below it is reached through findChild. Of siblings with the same name, the last one wins.
QJSValue ScriptEngine::newQObject(QObject *object)
{
    Q_D(ScriptEngine);
    QJSValue wrapper = d->m_jsEngine.newQObject(object);
    // A null object gives a value that is no QObject wrapper. Returning it as it is lets callers
    // pass a lookup result without testing it first.
    if (!wrapper.isQObject())
        return wrapper;
    // The JavaScript engine may take ownership of an object without a parent. This takes it back,
    // so dropping the last script reference does not delete a C++ object.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);

    wrapper.setProperty(QLatin1String("findChild"),
                        d->m_jsEngine.evaluate(QLatin1String(findChildProgram)));
    wrapper.setProperty(QLatin1String("findChildren"),
                        d->m_jsEngine.evaluate(QLatin1String(findChildrenProgram)));

    const QObjectList children = object->children();
    for (QObject *child : children) {
        if (!child->objectName().isEmpty())
            wrapper.setProperty(child->objectName(), newQObject(child));
    }
    return wrapper;
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    Q_D(ScriptEngine);
    // The object name becomes the global name, so an unnamed object cannot be registered.
    if (!object || object->objectName().isEmpty())
        return;
    d->m_jsEngine.globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    Q_D(ScriptEngine);
    if (!object)
        return;
    // Goes by the current object name: an object renamed since it was added stays reachable under
    // its old name.
    d->m_jsEngine.globalObject().deleteProperty(object->objectName());
}

// Builds one program from prefix, injection, file and tail, and runs it at once. With context
// "Component" the tail returns new Component, and that object is the result. The enclosing
// function keeps the script's own variables local, so several scripts can each define a Component
// in the same engine.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
                                     const QString &scriptInjection)
{
    Q_D(ScriptEngine);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Could not open the requested script file at %1: %2.")
                    .arg(fileName, file.errorString()));
    }
    const QByteArray script = file.readAll();

    // No line break follows the prefix, so reported line numbers match the file as long as the
    // injection has none. The context is filled into the tail alone, which leaves a "%1" in the
    // script untouched.
    const QString program = QLatin1String("(function() {") + scriptInjection
            + QString::fromUtf8(script.constData())
            + QString::fromLatin1(contextTail).replace(QLatin1String("%1"), context);

    QJSValue scriptContext = d->runScript([&] {
        return d->m_jsEngine.evaluate(program, fileName, 1);
    });
    // Gives the object its own key for m_callStacks. Without one, the key would be the text
    // "undefined", and unrelated objects would block each other's calls.
    scriptContext.setProperty(QLatin1String("Uuid"), QUuid::createUuid().toString());
    if (scriptContext.isError()) {
        const QString text = scriptContext.toString();
        throw Error(tr("Exception while loading the component script '%1'. (%2)")
                    .arg(QFileInfo(file).absoluteFilePath(),
                         text.isEmpty() ? tr("Unknown error.") : text));
    }
    // What the script threw instead of an error object, usually the missing constructor.
    if (!scriptContext.isObject()) {
        qWarning().noquote() << "Loading the script" << QFileInfo(file).absoluteFilePath()
                             << "gave no" << context << "object:" << scriptContext.toString();
    }
    // Even a value that is no object is returned; callScriptMethod then finds no callable property
    // on it and gives undefined.
    return scriptContext;
}

// Undefined means that nothing was run, because the call was refused as nested or the object has
// no such function. Null stands for a method that returned nothing, or for a failure that is on
// its way to the calling script.
QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptObject, const QString &methodName,
                                        const QJSValueList &arguments)
{
    Q_D(ScriptEngine);
    if (d->failureOnItsWayOut())
        return QJSValue(QJSValue::NullValue);

    const QString key = scriptObject.property(QLatin1String("Uuid")).toString();
    const QStringList stack = d->m_callStacks.value(key);
    // Compares with the innermost method of this object alone. While "loaded" runs, a nested call
    // of "loaded" is refused, but if "loaded" calls "other", that one may call "loaded" again. As
    // the test is for a prefix, a running "loadedLate" also refuses "loaded".
    if (d->m_callStacks.contains(key) && !stack.isEmpty() && stack.last().startsWith(methodName))
        return QJSValue();

    d->m_callStacks.insert(key, stack + QStringList(methodName));
    // Puts back the list from before the call on each way out, exceptions included. It refers to
    // key and stack, which must be declared before it to outlive it.
    const auto restoreStack = qScopeGuard([d, &key, &stack] { d->m_callStacks.insert(key, stack); });

    QJSValue method = scriptObject.property(methodName);
    // Scripts may leave methods out, so a missing one is no error.
    if (!method.isCallable())
        return QJSValue();

    const QJSValue result = d->runScript([&] { return method.call(arguments); });
    if (result.isError()) {
        // The run above has ended, so the depth counts just the enclosing runs of this engine. At
        // 0 no script of this engine is waiting and a C++ exception can be thrown. At 1 or more it
        // would cross JavaScript frames, so the script gets the error. This must follow runScript,
        // whose guard clears the failure flag.
        if (d->m_scriptDepth > 0) {
            d->handToScript(result);
            return QJSValue(QJSValue::NullValue);
        }
        const QString text = result.toString();
        throw Error(text.isEmpty() ? tr("Unknown error.") : text);
    }
    return result.isUndefined() ? QJSValue(QJSValue::NullValue) : result;
}

bool ScriptEngine::handToRunningScript(const QString &message)
{
    // False means that no script runs on this thread and the caller has to report the failure in
    // another way. After true it should return without starting more script work.
    if (!t_runningEngine)
        return false;
    t_runningEngine->handToScript(QJSValue::GenericError, message);
    return true;
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    Q_D(ScriptEngine);
    // The cast gives null for a null pointer or another type, which detaches the proxy from its
    // wizard.
    d->m_guiProxy->setPackageManagerGui(qobject_cast<PackageManagerGui *>(guiQObject));
}

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_gui(nullptr)
{
}

// Forwards the wizard's signals as its own, so scripts can stay connected to "gui" while the
// wizard behind it changes. The pointer is a plain one, so it has to be replaced or cleared while
// the old wizard still lives.
void GuiProxy::setPackageManagerGui(PackageManagerGui *gui)
{
    // Disconnecting first also keeps a wizard that is set twice from having its signals forwarded
    // twice.
    if (m_gui) {
        disconnect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        disconnect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        disconnect(m_gui, &PackageManagerGui::finishButtonClicked,
                   this, &GuiProxy::finishButtonClicked);
        disconnect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        disconnect(m_gui, &PackageManagerGui::settingsButtonClicked,
                   this, &GuiProxy::settingsButtonClicked);
    }
    m_gui = gui;
    if (m_gui) {
        connect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        connect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        connect(m_gui, &PackageManagerGui::finishButtonClicked,
                this, &GuiProxy::finishButtonClicked);
        connect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        connect(m_gui, &PackageManagerGui::settingsButtonClicked,
                this, &GuiProxy::settingsButtonClicked);
    }
}

// Gives undefined without a wizard. The page lookups below work the same way.
QJSValue GuiProxy::pageById(int id) const
{
    return m_gui ? m_engine->newQObject(m_gui->pageById(id)) : QJSValue();
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    return m_gui ? m_engine->newQObject(m_gui->pageByObjectName(name)) : QJSValue();
}

QJSValue GuiProxy::currentPageWidget() const
{
    return m_gui ? m_engine->newQObject(m_gui->currentPageWidget()) : QJSValue();
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    return m_gui ? m_engine->newQObject(m_gui->pageWidgetByObjectName(name)) : QJSValue();
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    return m_gui ? m_gui->defaultButtonText(wizardButton) : QString();
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (m_gui)
        m_gui->clickButton(wizardButton, delayInMs);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    return m_gui && m_gui->isButtonEnabled(wizardButton);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (m_gui)
        m_gui->showSettingsButton(show);
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (m_gui)
        m_gui->setSettingsButtonEnabled(enable);
}

// Reached from the function that newQObject attaches to its wrappers, with the wrapped object as
// parent. The search covers all descendants, named path or not.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    // An empty array, not null, so a script can loop over the result without a test.
    if (!parent)
        return m_engine->newArray();
    const QList<QObject *> children = parent->findChildren<QObject *>(objectName);
    QJSValue result = m_engine->newArray(uint(children.size()));
    for (int i = 0; i < children.size(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(children.at(i)));
    return result;
}

void GuiProxy::cancelButtonClicked()
{
    if (m_gui)
        m_gui->cancelButtonClicked();
}

void GuiProxy::reject()
{
    if (m_gui)
        m_gui->reject();
}

void GuiProxy::rejectWithoutPrompt()
{
    if (m_gui)
        m_gui->rejectWithoutPrompt();
}

void GuiProxy::showFinishedPage()
{
    if (m_gui)
        m_gui->showFinishedPage();
}

void GuiProxy::setModified(bool value)
{
    if (m_gui)
        m_gui->setModified(value);
}

InstallerProxy::InstallerProxy(ScriptEngine *engine, PackageManagerCore *core, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_core(core)
{
}

// Wraps the whole list anew on each call, so a script that loops over it does better to keep the
// result than to call this for each index.
QJSValue InstallerProxy::components() const
{
    if (!m_core)
        return m_engine->newArray();
    const QList<Component *> all = m_core->components(PackageManagerCore::Root
            | PackageManagerCore::Descendants | PackageManagerCore::Dependencies
            | PackageManagerCore::Replacements);
    QJSValue result = m_engine->newArray(uint(all.size()));
    for (int i = 0; i < all.size(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    return result;
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    if (!m_core)
        return QJSValue();
    return m_engine->newQObject(m_core->componentByName(componentName));
}

ConsoleProxy::ConsoleProxy(QObject *parent)
    : QObject(parent)
{
}

void ConsoleProxy::log(const QString &log)
{
    qDebug() << log;
}

QFileDialogProxy::QFileDialogProxy(QObject *parent)
    : QObject(parent)
{
}

QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir)
{
    // With no parent widget the dialog stands on its own. Cancelling it gives an empty string.
    return QFileDialog::getExistingDirectory(nullptr, caption, dir, QFileDialog::ShowDirsOnly);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir,
                                          const QString &filter)
{
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
}

QDesktopServicesProxy::QDesktopServicesProxy(QObject *parent)
    : QObject(parent)
{
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    QString path = url;
    // Double backslashes must go first: a path a\\b becomes a/b, whereas replacing single ones
    // first would give a//b. fromUserInput then accepts a local path as well as a web address.
    path.replace(QLatin1String("\\\\"), QLatin1String("/"));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDesktopServices::openUrl(QUrl::fromUserInput(path));
}

QString QDesktopServicesProxy::displayName(int location) const
{
    // Expects a number from the table set as this object's prototype, as in
    // QDesktopServices.displayName(QDesktopServices.HomeLocation).
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

} // namespace Pakwright

#ifndef PAKWRIGHT_SCRIPTENGINE_H
#define PAKWRIGHT_SCRIPTENGINE_H

#include <QJSValue>
#include <QObject>
#include <QString>

#include <memory>

namespace Pakwright {

class PackageManagerCore;
class PackageManagerGui;
class ScriptEnginePrivate;

// Hosts the control script or the component scripts of one engine, with the global objects
// they see. Nested calls of a script method that is already running are refused.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue evaluate(const QString &program, const QString &fileName = QString(),
                      int lineNumber = 1);
    QJSValue newArray(uint length = 0);
    QJSValue newQObject(QObject *object);

    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    QJSValue loadInContext(const QString &context, const QString &fileName,
                           const QString &scriptInjection = QString());
    QJSValue callScriptMethod(const QJSValue &scriptObject, const QString &methodName,
                              const QJSValueList &arguments = QJSValueList());

    // Native code that a script called and that failed: while script code runs on this
    // thread, its innermost engine gets the failure as the script's error (true); an exception
    // would unwind through the JavaScript engine and break it.
    static bool handToRunningScript(const QString &message);

public Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    Q_DECLARE_PRIVATE(ScriptEngine)
    const std::unique_ptr<ScriptEnginePrivate> d_ptr;
};

// The global "gui": the engine's wizard, while there is one.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    void setPackageManagerGui(PackageManagerGui *gui);

    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;

    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);

    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);

    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

private:
    ScriptEngine *m_engine;
    PackageManagerGui *m_gui;
};

// Source of the component lookups that the script engine copies onto "installer".
class InstallerProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerProxy)

public:
    InstallerProxy(ScriptEngine *engine, PackageManagerCore *core, QObject *parent);

public Q_SLOTS:
    QJSValue components() const;
    QJSValue componentByName(const QString &componentName);

private:
    ScriptEngine *m_engine;
    PackageManagerCore *m_core;
};

// The global "console"; its log function is also the global "print".
class ConsoleProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConsoleProxy)

public:
    explicit ConsoleProxy(QObject *parent);

public Q_SLOTS:
    void log(const QString &log);
};

// The global "QFileDialog".
class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QFileDialogProxy)

public:
    explicit QFileDialogProxy(QObject *parent);

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir);
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter);
};

// The global "QDesktopServices".
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QDesktopServicesProxy)

public:
    explicit QDesktopServicesProxy(QObject *parent);

public Q_SLOTS:
    bool openUrl(const QString &url) const;
    QString displayName(int location) const;
    QString storageLocation(int location) const;
};

} // namespace Pakwright

#endif // PAKWRIGHT_SCRIPTENGINE_H

#include "packagemanagergui.h"

#include "binarycontent.h"
#include "component.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "scriptengine.h"
#include "settings.h"
#include "tabcontroller.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

// A page that writes its hooks and signals into the log as "hook: ..." lines.
class RecordingPage : public PackageManagerPage
{
public:
    RecordingPage(PackageManagerCore *core, const QString &name)
        : PackageManagerPage(core)
    {
        setObjectName(name);
        new QVBoxLayout(this);
        connect(this, &PackageManagerPage::entered, this, [this] { record("entered"); });
        connect(this, &PackageManagerPage::left, this, [this] { record("left"); });
    }

protected:
    void entering() override { record("entering"); }
    void leaving() override { record("leaving"); }

private:
    void record(const char *what) const
    {
        qDebug().noquote() << "hook:" << what << objectName();
    }
};

// A wizard with recording pages under the given ids, named "Page<id in hex>" unless a name
// is given.
class TestGui : public PackageManagerGui
{
public:
    TestGui(PackageManagerCore *core, const QList<int> &ids, const QStringList &names = {})
        : PackageManagerGui(core, nullptr)
    {
        for (int i = 0; i < ids.count(); ++i) {
            const QString name = i < names.count() ? names.at(i)
                                                   : QLatin1String("Page") + QString::number(ids.at(i), 16);
            setPage(ids.at(i), new RecordingPage(core, name));
        }
    }
    ~TestGui() override = default;
};

QStringList hookLines(const TestSupport::LogCapture &log)
{
    QStringList result;
    const QStringList texts = log.texts();
    for (QString text : texts) {
        text.remove(QLatin1Char('"'));
        if (text.startsWith(QLatin1String("hook: ")))
            result.append(text.mid(6));
    }
    return result;
}

QString questionLine(const QString &text)
{
    return QString::fromLatin1("created question message box cancelInstallation: 'Question', %1")
            .arg(text);
}

QWidget *namedForm(const QString &name, const QString &title = QString())
{
    auto *form = new QWidget;
    form->setObjectName(name);
    form->setWindowTitle(title);
    auto *edit = new QLineEdit(form);
    edit->setObjectName(QLatin1String("Edit"));
    return form;
}

} // namespace

class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TargetedCore> m_target;

    PackageManagerCore *makeTarget(qint64 marker, const QByteArray &config = QByteArray())
    {
        m_target.reset();
        m_target.reset(new TargetedCore(marker, "<Title>Foo</Title>" + config));
        if (!m_target->isValid())
            qWarning() << m_target->errorString();
        return m_target->core();
    }

    PackageManagerCore *core() const { return m_target->core(); }

    // The page set of the engine's run.
    std::unique_ptr<PackageManagerGui> makeWizard(qint64 marker) const
    {
        if (marker == InstallerMarker)
            return std::make_unique<InstallerGui>(core());
        return std::make_unique<MaintenanceGui>(core());
    }

    QString evaluate(ScriptEngine *engine, const char *program) const
    {
        return engine->evaluate(QLatin1String(program)).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
    }

    void init()
    {
        QVERIFY(makeTarget(InstallerMarker));
    }

    void cleanup()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("cancelInstallation"),
                                                          QMessageBox::NoButton);
        m_target.reset();
    }

    void buildsEachWizard_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<int>>("pages");
        const QList<int> installer = { 0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000 };
        const QList<int> maintenance = { 0x1000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000, 0x8001 };
        QTest::newRow("installer") << qint64(InstallerMarker) << "Foo Setup" << installer;
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << "Maintain Foo"
                                     << maintenance.mid(0, 6);
        QTest::newRow("updater") << qint64(UpdaterMarker) << "Maintain Foo" << maintenance;
        QTest::newRow("package manager") << qint64(PackageManagerMarker) << "Maintain Foo"
                                         << maintenance;
    }

    void buildsEachWizard()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, title);
        QFETCH(QList<int>, pages);
        QVERIFY(makeTarget(marker));

        TestSupport::LogCapture log;
        const std::unique_ptr<PackageManagerGui> gui = makeWizard(marker);
        QVERIFY(!log.containsPart(QLatin1String("No such signal")));
        QVERIFY(!log.containsPart(QLatin1String("No such slot")));

        QCOMPARE(gui->windowTitle(), title);
        QVERIFY(!(gui->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(gui->wizardStyle(), QWizard::ModernStyle);
        QCOMPARE(gui->pageIds(), pages);
        QCOMPARE(core()->guiObject(), gui.get());

        // Every page is a global object of both script engines, under its object name.
        for (const int id : qAsConst(pages)) {
            const QString name = gui->page(id)->objectName();
            const QString program = QLatin1String("typeof ") + name;
            QCOMPARE(core()->controlScriptEngine()->evaluate(program).toString(),
                     QLatin1String("object"));
            QCOMPARE(core()->componentScriptEngine()->evaluate(program).toString(),
                     QLatin1String("object"));
        }
    }

    void mapsStyleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("style");
        QTest::newRow("Classic") << "Classic" << 0;
        QTest::newRow("Modern") << "Modern" << 1;
        QTest::newRow("Mac") << "Mac" << 2;
        QTest::newRow("Aero") << "Aero" << 3;
        QTest::newRow("classic") << "classic" << 1;
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("Fancy") << "Fancy" << 1;
    }

    void mapsStyleNames()
    {
        QFETCH(QString, name);
        QFETCH(int, style);
        QCOMPARE(int(PackageManagerGui::getStyle(name)), style);
    }

    void takesStyleFromConfiguration()
    {
        QVERIFY(makeTarget(InstallerMarker, "<WizardStyle>Classic</WizardStyle>"));
        InstallerGui gui(core());
        QCOMPARE(gui.wizardStyle(), QWizard::ClassicStyle);
    }

    void destroyedWizardLeavesANewerGuiObject()
    {
        auto *first = new TestGui(core(), { 0x1000 });
        TestGui second(core(), { 0x1000 });
        QCOMPARE(core()->guiObject(), &second);
        delete first;
        QCOMPARE(core()->guiObject(), &second);
    }

    void cancels_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("interrupts");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const int running = PackageManagerCore::Running;
        const int unfinished = PackageManagerCore::Unfinished;
        const QString cancelInstallation =
                QLatin1String("Do you want to cancel the installation process?");
        const QString quitInstaller = QLatin1String("Do you want to quit the installer application?");
        const QString quitMaintenance =
                QLatin1String("Do you want to quit the maintenance application?");

        QTest::newRow("installer introduction") << qint64(InstallerMarker) << 0x1000 << unfinished
                << yes << QString() << true << false;
        QTest::newRow("updater finished") << qint64(UpdaterMarker) << 0x8000 << unfinished
                << no << QString() << true << false;
        QTest::newRow("installer perform running") << qint64(InstallerMarker) << 0x7000
                << running << yes << cancelInstallation << false << true;
        QTest::newRow("uninstaller perform running") << qint64(MaintenanceToolMarker) << 0x7000
                << running << yes
                << QString::fromLatin1("Do you want to cancel the uninstallation process?")
                << false << true;
        QTest::newRow("updater perform running") << qint64(UpdaterMarker) << 0x7000 << running
                << yes << cancelInstallation << false << true;
        QTest::newRow("installer perform failed") << qint64(InstallerMarker) << 0x7000
                << int(PackageManagerCore::Failure) << yes << quitInstaller << true << false;
        QTest::newRow("installer perform canceled") << qint64(InstallerMarker) << 0x7000
                << int(PackageManagerCore::Canceled) << yes << quitInstaller << true << false;
        QTest::newRow("installer target") << qint64(InstallerMarker) << 0x2000 << unfinished
                << yes << quitInstaller << true << false;
        QTest::newRow("uninstaller ready") << qint64(MaintenanceToolMarker) << 0x6000 << unfinished
                << yes << QString::fromLatin1("Do you want to quit the uninstaller application?")
                << true << false;
        QTest::newRow("package manager ready") << qint64(PackageManagerMarker) << 0x6000
                << unfinished << yes << quitMaintenance << true << false;
        QTest::newRow("updater components") << qint64(UpdaterMarker) << 0x3000 << unfinished
                << yes << quitMaintenance << true << false;
        QTest::newRow("installer perform running, no") << qint64(InstallerMarker) << 0x7000
                << running << no << cancelInstallation << false << false;
        QTest::newRow("installer ready, no") << qint64(InstallerMarker) << 0x6000 << unfinished
                << no << quitInstaller << false << false;
    }

    void cancels()
    {
        QFETCH(qint64, marker);
        QFETCH(int, page);
        QFETCH(int, status);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, closes);
        QFETCH(bool, interrupts);
        QVERIFY(makeTarget(marker));

        const std::unique_ptr<PackageManagerGui> gui = makeWizard(marker);
        gui->setStartId(page);
        gui->restart();
        gui->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
        PackageManagerCorePrivate::get(core())->setStatus(status);
        core()->setNeedsHardRestart(true);
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("cancelInstallation"),
                QMessageBox::StandardButton(answer));

        QSignalSpy rejected(gui.get(), &QDialog::rejected);
        QSignalSpy interrupted(gui.get(), &PackageManagerGui::interrupted);
        TestSupport::LogCapture log;
        gui->button(QWizard::CancelButton)->click();

        if (question.isEmpty())
            QVERIFY(!log.containsPart(QLatin1String("cancelInstallation")));
        else
            QVERIFY2(log.containsPart(questionLine(question)), qPrintable(log.texts().join('\n')));
        QCOMPARE(rejected.count(), closes ? 1 : 0);
        QCOMPARE(gui->isVisible(), !closes);
        QCOMPARE(interrupted.count(), interrupts ? 1 : 0);
        QCOMPARE(core()->needsHardRestart(), !question.isEmpty());
        // Closing the maintenance tool's finished page ends its run; it cancels nothing.
        const bool endsRun = page == PackageManagerCore::InstallationFinished
                && (marker == UpdaterMarker || marker == PackageManagerMarker);
        if (closes)
            QCOMPARE(core()->status(), endsRun ? status : int(PackageManagerCore::Canceled));
        else if (!interrupts)
            QCOMPARE(core()->status(), status);
        if (!closes)
            QCOMPARE(gui->currentId(), page);
    }

    void rejectsWithoutPrompt()
    {
        InstallerGui gui(core());
        gui.setStartId(0x6000);
        gui.restart();
        gui.show();
        QSignalSpy rejected(&gui, &QDialog::rejected);
        TestSupport::LogCapture log;
        core()->controlScriptEngine()->evaluate(QLatin1String("gui.rejectWithoutPrompt()"));
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!log.containsPart(QLatin1String("cancelInstallation")));
        QCOMPARE(core()->status(), int(PackageManagerCore::Canceled));
    }

    void showsSettingsButtonAtTheLeft()
    {
        TestGui gui(core(), { 0x1000, 0x2000, 0x3000 });
        gui.restart();
        gui.next();
        gui.resize(640, 480);
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));

        QAbstractButton *settings = gui.button(QWizard::CustomButton1);
        QAbstractButton *back = gui.button(QWizard::BackButton);
        QAbstractButton *next = gui.button(QWizard::NextButton);
        QAbstractButton *cancel = gui.button(QWizard::CancelButton);
        gui.showSettingsButton(true);
        QApplication::processEvents();
        QCOMPARE(settings->text(), QLatin1String("Settings"));
        QVERIFY(settings->isVisible());
        // Settings at the left edge, a stretch, then Back, Next and Cancel.
        QVERIFY(settings->geometry().right() + 100 < back->geometry().left());
        QVERIFY(back->geometry().right() <= next->geometry().left());
        QVERIFY(next->geometry().right() <= cancel->geometry().left());
        QVERIFY(settings->geometry().left() < gui.width() / 4);

        // A second request rebuilds nothing: the row set here stays.
        gui.setButtonLayout({ QWizard::Stretch, QWizard::NextButton, QWizard::CancelButton });
        gui.showSettingsButton(true);
        QApplication::processEvents();
        QVERIFY(!settings->isVisible());

        QSignalSpy clicked(&gui, &PackageManagerGui::settingsButtonClicked);
        settings->click();
        QCOMPARE(clicked.count(), 1);

        gui.showSettingsButton(false);
        QApplication::processEvents();
        QVERIFY(!settings->isVisible());
        QVERIFY(back->isVisible());
        settings->click();
        QCOMPARE(clicked.count(), 1);

        core()->controlScriptEngine()->evaluate(QLatin1String(
                "gui.showSettingsButton(true); gui.setSettingsButtonEnabled(false)"));
        QApplication::processEvents();
        QVERIFY(settings->isVisible());
        QVERIFY(!settings->isEnabled());
    }

    void showsFinishedPage_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("uninstallation");
        QTest::newRow("automated switching") << true << false;
        QTest::newRow("automated switching, uninstallation") << true << true;
        QTest::newRow("no automated switching") << false << false;
    }

    void showsFinishedPage()
    {
        QFETCH(bool, automatic);
        QFETCH(bool, uninstallation);
        InstallerGui gui(core());
        gui.setStartId(0x7000);
        gui.restart();
        emit core()->setAutomatedPageSwitchEnabled(automatic);

        TestSupport::LogCapture log;
        if (uninstallation)
            emit core()->uninstallationFinished();
        else
            emit core()->installationFinished();
        QCOMPARE(gui.currentId(), 0x7000);
        QTRY_VERIFY(log.contains(QLatin1String("SHOW FINISHED PAGE")));
        QCOMPARE(gui.currentId(), automatic ? 0x8000 : 0x7000);
        // The perform page itself disables Cancel once an uninstallation is over.
        QCOMPARE(gui.button(QWizard::CancelButton)->isEnabled(), automatic && !uninstallation);
    }

    void runsHooksInOrder()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QLatin1String("control.qs"));
        QVERIFY(TestSupport::writeFile(script,
                "function Controller() { console.log(\"hook: constructed\"); }\n"
                "Controller.prototype.Page1000Callback = function() {"
                "    console.log(\"hook: callback Page1000\"); };\n"
                "Controller.prototype.Page2000Callback = function() {"
                "    console.log(\"hook: callback Page2000\"); throw new Error(\"boom\"); };\n"
                "Controller.prototype.Page3000Callback = function() { };\n"));

        TestGui gui(core(), { 0x1000, 0x2000, 0x3000, 0x5000 });
        connect(core(), &PackageManagerCore::currentPageChanged, this, [](int page) {
            qDebug().noquote() << "hook: engine"
                               << (page < 0 ? QString::number(page) : QString::number(page, 16));
        });
        TestSupport::LogCapture log;
        gui.loadControlScript(script);
        QVERIFY(log.containsPart(QLatin1String("Loaded control script")));

        gui.restart();
        gui.next();
        gui.next();
        gui.next();
        gui.restart();
        QCOMPARE(hookLines(log).join(QLatin1String(", ")), QStringList({
                QLatin1String("constructed"),
                QLatin1String("entering Page1000"), QLatin1String("entered Page1000"),
                QLatin1String("callback Page1000"), QLatin1String("engine 1000"),
                QLatin1String("leaving Page1000"), QLatin1String("left Page1000"),
                QLatin1String("entering Page2000"), QLatin1String("entered Page2000"),
                QLatin1String("callback Page2000"), QLatin1String("engine 2000"),
                QLatin1String("leaving Page2000"), QLatin1String("left Page2000"),
                QLatin1String("entering Page3000"), QLatin1String("entered Page3000"),
                QLatin1String("engine 3000"),
                QLatin1String("leaving Page3000"), QLatin1String("left Page3000"),
                QLatin1String("entering Page5000"), QLatin1String("entered Page5000"),
                QLatin1String("engine 5000"),
                // The restart first leaves the page (scripts see -1 too), then starts over.
                QLatin1String("leaving Page5000"), QLatin1String("left Page5000"),
                QLatin1String("engine -1"),
                QLatin1String("entering Page1000"), QLatin1String("entered Page1000"),
                QLatin1String("callback Page1000"), QLatin1String("engine 1000") })
                 .join(QLatin1String(", ")));

        // The throwing callback is logged and its page change completed; the one returning
        // nothing is quiet; only the missing one is reported.
        bool critical = false;
        for (const TestSupport::LogCapture::Message &message : log.messages()) {
            if (message.type == QtCriticalMsg && message.text.contains(QLatin1String("boom")))
                critical = true;
        }
        QVERIFY(critical);
        QVERIFY(!log.containsPart(QLatin1String("Page3000Callback")));
        QVERIFY(log.containsPart(QLatin1String("Page5000Callback")));
        QVERIFY(log.containsPart(QLatin1String("does not exist.")));
        QCOMPARE(log.count(QLatin1String("Control script callback \"Page5000Callback\" does not exist.")), 1);
    }

    void leavesRejectedPage()
    {
        TestGui gui(core(), { 0x1000, 0x2000 });
        gui.restart();
        gui.next();
        TestSupport::LogCapture log;
        gui.rejectWithoutPrompt();
        QCOMPARE(hookLines(log), QStringList({ QLatin1String("leaving Page2000"),
                                               QLatin1String("left Page2000") }));
    }

    void withoutControlScriptCallsNothing()
    {
        TestGui gui(core(), { 0x1000, 0x2000 });
        TestSupport::LogCapture log;
        gui.restart();
        gui.next();
        QVERIFY(!log.containsPart(QLatin1String("Control script")));
        QVERIFY(!log.containsPart(QLatin1String("Callback")));
    }

    void refusesBrokenControlScripts_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("syntax error") << QByteArray("function Controller( {") << "SyntaxError";
        QTest::newRow("no Controller") << QByteArray("function Other() {}")
                << "Missing Component constructor. Please check your script.";
    }

    void refusesBrokenControlScripts()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("control.qs"));
        QVERIFY(TestSupport::writeFile(path, script));
        TestGui gui(core(), { 0x1000, 0x2000 });
        TestSupport::LogCapture log;
        QVERIFY(TestSupport::errorOf([&] { gui.loadControlScript(path); }).contains(message));
        gui.restart();
        QVERIFY(!log.containsPart(QLatin1String("Control script callback")));
    }

    void insertsAndRemovesDynamicPages()
    {
        TestGui gui(core(), { 0x1000, 0x2000, 0x3000 });
        QPointer<QWidget> first = namedForm(QLatin1String("First"), QLatin1String("One"));
        QPointer<QWidget> second = namedForm(QLatin1String("Second"));
        emit core()->wizardPageInsertionRequested(first, PackageManagerCore::ComponentSelection);
        emit core()->wizardPageInsertionRequested(second, PackageManagerCore::ComponentSelection);
        QCOMPARE(gui.pageIds(), QList<int>({ 0x1000, 0x2000, 0x2FFE, 0x2FFF, 0x3000 }));
        QCOMPARE(gui.page(0x2FFF)->objectName(), QLatin1String("DynamicFirst"));
        QCOMPARE(gui.page(0x2FFE)->objectName(), QLatin1String("DynamicSecond"));
        QVERIFY(gui.page(0x2FFF)->title().endsWith(QLatin1String(">One</font>")));

        gui.restart();
        gui.next();
        gui.next();
        QCOMPARE(gui.currentId(), 0x2FFE);

        QCOMPARE(gui.pageWidgetByObjectName(QLatin1String("DynamicFirst")), first.data());
        QCOMPARE(gui.pageWidgetByObjectName(QLatin1String("Page1000")), gui.page(0x1000));
        QCOMPARE(gui.pageByObjectName(QLatin1String("DynamicFirst")), gui.page(0x2FFF));
        TestSupport::LogCapture log;
        QVERIFY(!gui.pageWidgetByObjectName(QLatin1String("Nothing")));
        QVERIFY(log.containsPart(QLatin1String("No page found for object name")));

        ScriptEngine *engines[] = { core()->controlScriptEngine(), core()->componentScriptEngine() };
        for (ScriptEngine *engine : engines) {
            QCOMPARE(evaluate(engine, "typeof DynamicFirst + typeof First"),
                     QLatin1String("objectobject"));
        }

        // Inserting the form again moves its page.
        QPointer<QWizardPage> old = gui.page(0x2FFF);
        emit core()->wizardPageInsertionRequested(first, PackageManagerCore::TargetDirectory);
        QCOMPARE(gui.pageIds(), QList<int>({ 0x1000, 0x1FFF, 0x2000, 0x2FFE, 0x3000 }));
        QVERIFY(old);

        emit core()->wizardPageRemovalRequested(first);
        QCOMPARE(gui.pageIds(), QList<int>({ 0x1000, 0x2000, 0x2FFE, 0x3000 }));
        for (ScriptEngine *engine : engines) {
            QCOMPARE(evaluate(engine, "typeof DynamicFirst + typeof First"),
                     QLatin1String("undefinedobject"));
        }
        // Taken out, not deleted.
        QVERIFY(old);
        QVERIFY(first);
    }

    void hidesAndShowsDefaultPages()
    {
        InstallerGui gui(core());
        QWizardPage *target = gui.page(PackageManagerCore::TargetDirectory);
        QVERIFY(core()->setDefaultPageVisible(PackageManagerCore::TargetDirectory, false));
        QVERIFY(gui.page(PackageManagerCore::TargetDirectory));
        QTRY_VERIFY(!gui.page(PackageManagerCore::TargetDirectory));

        core()->setDefaultPageVisible(PackageManagerCore::TargetDirectory, true);
        QTRY_COMPARE(gui.page(PackageManagerCore::TargetDirectory), target);

        const QList<int> ids = gui.pageIds();
        core()->setDefaultPageVisible(PackageManagerCore::StartMenuSelection, true);
        core()->setDefaultPageVisible(PackageManagerCore::TargetDirectory, true);
        QTest::qWait(20);
        QCOMPARE(gui.pageIds(), ids);
    }

    void insertsAndRemovesWidgets()
    {
        InstallerGui gui(core());
        auto *widget = new QLineEdit;
        widget->setObjectName(QLatin1String("ExtraEdit"));
        emit core()->wizardWidgetInsertionRequested(widget, PackageManagerCore::Introduction);
        QCOMPARE(widget->parentWidget(), gui.page(PackageManagerCore::Introduction));
        QCOMPARE(evaluate(core()->componentScriptEngine(), "typeof IntroductionPage.ExtraEdit"),
                 QLatin1String("object"));

        emit core()->wizardWidgetInsertionRequested(new QLabel, PackageManagerCore::End);

        emit core()->wizardWidgetRemovalRequested(widget);
        QVERIFY(!widget->parentWidget());
        delete widget;
    }

    void clicksButtons_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("updater") << qint64(UpdaterMarker) << true;
        QTest::newRow("package manager") << qint64(PackageManagerMarker) << true;
        QTest::newRow("installer") << qint64(InstallerMarker) << false;
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker) << false;
    }

    void clicksButtons()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, cancels);
        QVERIFY(makeTarget(marker));
        const std::unique_ptr<PackageManagerGui> gui = makeWizard(marker);
        gui->setStartId(PackageManagerCore::InstallationFinished);
        gui->restart();
        gui->show();

        QSignalSpy finished(gui.get(), &PackageManagerGui::finishButtonClicked);
        QSignalSpy engineFinished(core(), &PackageManagerCore::finishButtonClicked);
        QSignalSpy rejected(gui.get(), &QDialog::rejected);
        gui->button(QWizard::CancelButton)->setEnabled(false);
        QCOMPARE(gui->isButtonEnabled(QWizard::FinishButton), !cancels);
        gui->button(QWizard::CancelButton)->setEnabled(true);
        gui->clickButton(QWizard::FinishButton);
        QCOMPARE(finished.count() + rejected.count(), 0);
        // The maintenance tool's Cancel carries the Finish text there and acts as Finish too.
        QTRY_COMPARE(finished.count() + rejected.count(), cancels ? 2 : 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(rejected.count(), cancels ? 1 : 0);
        QCOMPARE(engineFinished.count(), 1);
    }

    void warnsOfUnknownButtons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        QTest::newRow("stretch") << 9 << "QWizard::Stretch";
        QTest::newRow("42") << 42 << "unknown button";
        QTest::newRow("no button") << -1 << "unknown button";
    }

    void warnsOfUnknownButtons()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        TestGui gui(core(), { 0x1000 });
        TestSupport::LogCapture log;
        gui.clickButton(button);
        QVERIFY(!gui.isButtonEnabled(button));
        QCOMPARE(log.count(QString::fromLatin1("Button with type:  \"%1\" not found!").arg(name)),
                 2);
    }

    void delayedClickAfterWizardIsGoneDoesNothing()
    {
        QSignalSpy changes(core(), &PackageManagerCore::currentPageChanged);
        auto *gui = new TestGui(core(), { 0x1000, 0x2000 });
        gui->restart();
        core()->controlScriptEngine()->evaluate(QLatin1String(
                "gui.clickButton(buttons.NextButton, 30)"));
        const int before = changes.count();
        delete gui;
        QTest::qWait(100);
        QCOMPARE(changes.count(), before);
    }

    void colorsTitles_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("TitleColor") << QByteArray("<TitleColor>#123456</TitleColor>");
        QTest::newRow("palette") << QByteArray();
    }

    void colorsTitles()
    {
        QFETCH(QByteArray, config);
        QVERIFY(makeTarget(InstallerMarker, config));
        PackageManagerPage page(core());
        page.setColoredTitle(QLatin1String("Title"));
        page.setColoredSubTitle(QLatin1String("Sub"));
        const QString color = config.isEmpty()
                ? page.style()->standardPalette().text().color().name()
                : QString::fromLatin1("#123456");
        QVERIFY(QRegularExpression(QLatin1String("^#[0-9a-f]{6}$")).match(color).hasMatch());
        QCOMPARE(page.title(), QString::fromLatin1("<font color=\"%1\">Title</font>").arg(color));
        QCOMPARE(page.subTitle(), QString::fromLatin1("<font color=\"%1\">Sub</font>").arg(color));
    }

    void skipsLicensePage_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("next");
        const QList<int> pages = { 0x3000, 0x4000, 0x6000 };
        QTest::newRow("installer without licences") << qint64(InstallerMarker)
                << QStringList({ "A;checked" }) << pages << 0x6000;
        QTest::newRow("installer with a licence") << qint64(InstallerMarker)
                << QStringList({ "A;checked", "L;checked" }) << pages << 0x4000;
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker)
                << QStringList({ "L;checked" }) << pages << 0x6000;
        QTest::newRow("package manager, installed") << qint64(PackageManagerMarker)
                << QStringList({ "L;installed;checked" }) << pages << 0x6000;
        QTest::newRow("package manager, new") << qint64(PackageManagerMarker)
                << QStringList({ "L;checked" }) << pages << 0x4000;
        QTest::newRow("updater, installed") << qint64(UpdaterMarker)
                << QStringList({ "L;installed;checked;update" }) << pages << 0x6000;
        QTest::newRow("licence page last") << qint64(InstallerMarker)
                << QStringList({ "A;checked" }) << QList<int>({ 0x3000, 0x4000 }) << -1;
    }

    void skipsLicensePage()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        QFETCH(QList<int>, pages);
        QFETCH(int, next);
        QVERIFY(makeTarget(marker));
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath(QLatin1String("license.txt")), "Terms"));
        const QHash<QString, Component *> made = addComponents(core(), components);
        if (Component *licensed = made.value(QLatin1String("L"))) {
            licensed->loadLicenses(dir.path() + QLatin1Char('/'),
                                   { { QLatin1String("Terms"), QLatin1String("license.txt") } });
        }

        TestGui gui(core(), pages);
        gui.restart();
        QCOMPARE(gui.currentPage()->nextId(), next);
        gui.next();
        QCOMPARE(gui.currentId(), next == -1 ? 0x3000 : next);
    }

    void scriptsDriveDynamicPages()
    {
        TestGui gui(core(), { 0x1000, 0x3000 });
        QWidget *form = namedForm(QLatin1String("Form"));
        emit core()->wizardPageInsertionRequested(form, PackageManagerCore::ComponentSelection);
        gui.restart();
        gui.next();
        QCOMPARE(gui.currentId(), 0x2FFF);
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());

        auto *page = qobject_cast<DynamicInstallerPage *>(gui.page(0x2FFF));
        QSignalSpy completeChanged(page, &QWizardPage::completeChanged);
        ScriptEngine *engine = core()->componentScriptEngine();
        engine->evaluate(QLatin1String("Form.complete = true"));
        QCOMPARE(completeChanged.count(), 0);
        engine->evaluate(QLatin1String("Form.complete = false"));
        QCOMPARE(completeChanged.count(), 1);
        QVERIFY(!gui.button(QWizard::NextButton)->isEnabled());
        QCOMPARE(evaluate(engine, "DynamicForm.complete"), QLatin1String("false"));

        // The form's own code does it through its dynamic property; any property re-queries.
        form->setProperty("complete", true);
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
        form->setProperty("unrelated", 1);
        QCOMPARE(completeChanged.count(), 3);

        core()->controlScriptEngine()->evaluate(QLatin1String("Form.commit = true"));
        QVERIFY(page->isCommitPage());
        engine->evaluate(QLatin1String("DynamicForm.final = true"));
        QVERIFY(page->isFinalPage());

        form->setWindowTitle(QLatin1String("Later"));
        QVERIFY(page->title().endsWith(QLatin1String(">Later</font>")));
    }

    void incompletePageTakesFocusFromCancel()
    {
        // Connected before the wizard's own handler, which disables Next right after.
        auto *page = new RecordingPage(core(), QLatin1String("First"));
        TestGui gui(core(), { 0x2000 });
        bool nextFocusedFirst = false;
        connect(page, &QWizardPage::completeChanged, this, [&] {
            nextFocusedFirst = gui.button(QWizard::NextButton)->hasFocus();
        });
        gui.setPage(0x1000, page);
        gui.restart();
        gui.show();
        QApplication::setActiveWindow(&gui);
        QVERIFY(QTest::qWaitForWindowActive(&gui));
        QAbstractButton *cancel = gui.button(QWizard::CancelButton);
        cancel->setFocus();
        QVERIFY(cancel->hasFocus());

        page->setComplete(false);
        QVERIFY(nextFocusedFirst);
        QVERIFY(!gui.button(QWizard::NextButton)->isEnabled());
    }

    void validatorKeepsThePage()
    {
        TestGui gui(core(), { 0x1000, 0x3000 });
        QTemporaryDir dir;
        RootComponent component(core(), QLatin1String("A"));
        component.loadScript(dir.path(), "function Component() {}\n"
                             "Component.prototype.refuse = function() { return false; };\n"
                             "Component.prototype.allow = function() { return true; };\n");
        emit core()->wizardPageInsertionRequested(namedForm(QLatin1String("Form")),
                                                  PackageManagerCore::ComponentSelection);
        core()->setValidatorForCustomPage(component.get(), QLatin1String("Form"),
                                          QLatin1String("refuse"));
        gui.restart();
        gui.next();
        QCOMPARE(gui.currentId(), 0x2FFF);
        gui.next();
        QCOMPARE(gui.currentId(), 0x2FFF);
        core()->setValidatorForCustomPage(component.get(), QLatin1String("Form"),
                                          QLatin1String("allow"));
        gui.next();
        QCOMPARE(gui.currentId(), 0x3000);

        // A name without a page still sets the callback name.
        core()->setValidatorForCustomPage(component.get(), QLatin1String("Nothing"),
                                          QLatin1String("refuse"));
        QVERIFY(!component->validatePage());
    }

    void definesAccessorsOnlyForIdentifiers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accessors");
        QTest::newRow("plain") << "Form_1$" << true;
        QTest::newRow("umlaut") << QString::fromUtf8("Ünter") << true;
        QTest::newRow("injection") << "[this.hit=1]" << false;
        QTest::newRow("dash") << "my-form" << false;
        QTest::newRow("leading digit") << "1form" << false;
    }

    void definesAccessorsOnlyForIdentifiers()
    {
        QFETCH(QString, name);
        QFETCH(bool, accessors);
        TestGui gui(core(), { 0x1000, 0x3000 });
        TestSupport::LogCapture log;
        emit core()->wizardPageInsertionRequested(namedForm(name),
                                                  PackageManagerCore::ComponentSelection);
        QCOMPARE(gui.page(0x2FFF)->objectName(), QLatin1String("Dynamic") + name);
        QCOMPARE(log.containsPart(QLatin1String("is no script identifier")), !accessors);

        ScriptEngine *engines[] = { core()->controlScriptEngine(), core()->componentScriptEngine() };
        for (ScriptEngine *engine : engines) {
            QCOMPARE(engine->evaluate(QLatin1String("typeof hit")).toString(),
                     QLatin1String("undefined"));
            const QString form = QString::fromLatin1("this[\"%1\"]").arg(name);
            QCOMPARE(engine->evaluate(QLatin1String("typeof ") + form).toString(),
                     QLatin1String("object"));
            QCOMPARE(engine->evaluate(QLatin1String("typeof ") + form
                                      + QLatin1String(".complete")).toString(),
                     QLatin1String(accessors ? "boolean" : "undefined"));
        }
    }

    void keepsLaidOutSizeUnlessConfigured_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("wider");
        QTest::addColumn<bool>("higher");
        QTest::newRow("unset") << QByteArray() << false << false;
        QTest::newRow("small") << QByteArray("<WizardDefaultWidth>10</WizardDefaultWidth>"
                                             "<WizardDefaultHeight>10</WizardDefaultHeight>")
                               << false << false;
        QTest::newRow("large") << QByteArray("<WizardDefaultWidth>1500</WizardDefaultWidth>"
                                             "<WizardDefaultHeight>1100</WizardDefaultHeight>")
                               << true << true;
    }

    void keepsLaidOutSizeUnlessConfigured()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, wider);
        QFETCH(bool, higher);
        QVERIFY(makeTarget(InstallerMarker, config));
        InstallerGui gui(core());
        gui.restart();
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QCOMPARE(gui.minimumSize().isEmpty(), false);
        QCOMPARE(gui.width() == 1500, wider);
        QCOMPARE(gui.height() == 1100, higher);
        QVERIFY(gui.width() >= gui.minimumWidth());
        QCOMPARE(gui.page(PackageManagerCore::ReadyForInstallation)->subTitle(),
                 QLatin1String(" "));
    }

    void localInstallerNeedsNoBox()
    {
        QVERIFY(makeTarget(InstallerMarker,
                           "<DependsOnLocalInstallerBinary>true</DependsOnLocalInstallerBinary>"));
        QVERIFY(core()->settings().dependsOnLocalInstallerBinary());
        InstallerGui gui(core());
        gui.restart();
        QSignalSpy rejected(&gui, &QDialog::rejected);
        TestSupport::LogCapture log;
        gui.show();
        QTest::qWait(50);
        QVERIFY(!log.containsPart(QLatin1String("Installer_Needs_To_Be_Local_Error")));
        QCOMPARE(rejected.count(), 0);
        QVERIFY(gui.isVisible());
    }

    void recordsButtonTextsAgainOnLanguageChange()
    {
        TestGui gui(core(), { 0x1000 });
        const QString original = gui.buttonText(QWizard::CancelButton);
        QSignalSpy changed(&gui, &PackageManagerGui::languageChanged);
        QCOMPARE(gui.defaultButtonText(QWizard::CancelButton), original);
        QCOMPARE(gui.defaultButtonText(QWizard::CustomButton1), QString());

        gui.setButtonText(QWizard::CancelButton, QLatin1String("Stop"));
        QEvent event(QEvent::LanguageChange);
        QApplication::sendEvent(&gui, &event);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(gui.defaultButtonText(QWizard::CancelButton), original);
        QTRY_COMPARE(gui.defaultButtonText(QWizard::CancelButton), QLatin1String("Stop"));
    }
};

PAKWRIGHT_TEST_MAIN(tst_PackageManagerGui)

#include "tst_packagemanagergui.moc"

/*
 * Builds the setup wizard's window and pages and connects them to a PackageManagerCore, which does
 * the actual work. On a page change the window calls leaving() on the old page, entering() on the
 * new one and then the control script's callback, so per-visit set-up belongs in those hooks
 * rather than in constructors. Pages pass results on through core values such as TargetDir and
 * through the core's component models, and they ask the core for its run mode, since the same
 * pages serve installation, maintenance and removal. Core signals come back as page switches,
 * texts and button states. Forms supplied from outside are wrapped in DynamicInstallerPage, which
 * exposes them to both script engines and turns their property changes into wizard state.
 */
#include "packagemanagergui.h"

#include "component.h"
#include "componentmodel.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "performinstallationform.h"
#include "progresscoordinator.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "utils.h"
#include "wexsysinfo.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QVector>

#include <algorithm>
#include <limits>

namespace Pakwright {

// ---------------------------------------------------------------------------------------------
// PackageManagerGui

class PackageManagerGui::Private
{
public:
    // Id of the page that currentPageChanged() entered last. QWizard::currentId() already names
    // the new page when the change signal arrives, so the old one has to be remembered here. It is
    // -1 before the first page; page(-1) yields null, and no leaving() is called then.
    int m_currentId = -1;
    bool m_modified = false;
    // Whether showFinishedPage() moves on by itself. PerformInstallationPage sends the value
    // through the core: false while its details are open, so that the user can go on reading them
    // after the run.
    bool m_autoSwitchPage = true;
    // Last state given to showSettingsButton(). It saves a layout rebuild when nothing changes and
    // decides whether a click on CustomButton1 is passed on as a settings request.
    bool m_showSettingsButton = false;
    // Pages that a visibility request took out of the wizard, keyed by the id they return to.
    // QWizard::removePage() does not delete a page, so the pointers stay usable while they wait
    // here.
    QMap<int, QWizardPage *> m_defaultPages;
    // Texts of the standard buttons before a page relabels them, keyed by button id. Pages read
    // them back through defaultButtonText() to undo their own labels or to lend one button the
    // text of another.
    QMap<int, QString> m_defaultButtonText;
    // Object made by the control script. It is undefined until loadControlScript() succeeds, and
    // callControlScriptMethod() takes that as the sign that there is no script to call.
    QJSValue m_controlScriptContext;
    const QMap<int, QString> m_wizardButtonTypes = {
        { QWizard::BackButton, QLatin1String("QWizard::BackButton") },
        { QWizard::NextButton, QLatin1String("QWizard::NextButton") },
        { QWizard::CommitButton, QLatin1String("QWizard::CommitButton") },
        { QWizard::FinishButton, QLatin1String("QWizard::FinishButton") },
        { QWizard::CancelButton, QLatin1String("QWizard::CancelButton") },
        { QWizard::HelpButton, QLatin1String("QWizard::HelpButton") },
        { QWizard::CustomButton1, QLatin1String("QWizard::CustomButton1") },
        { QWizard::CustomButton2, QLatin1String("QWizard::CustomButton2") },
        { QWizard::CustomButton3, QLatin1String("QWizard::CustomButton3") },
        { QWizard::Stretch, QLatin1String("QWizard::Stretch") }
    };
};

// The core must outlive the wizard, because the destructor still calls into it. The pages are not
// created here; this sets the window up, wires it to the core in both directions and registers it
// as the core's GUI object once the wiring is done.
PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private)
    , m_core(core)
{
    if (m_core->isInstaller())
        setWindowTitle(tr("%1 Setup").arg(m_core->value(QLatin1String("Title"))));
    else
        setWindowTitle(tr("Maintain %1").arg(m_core->value(QLatin1String("Title"))));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const Settings &settings = m_core->settings();
    setWindowIcon(QIcon(settings.installerWindowIcon()));
    // Modern is the starting style. An empty setting leaves it in place, and getStyle() falls back
    // to it for a name it does not know.
    setWizardStyle(QWizard::ModernStyle);
    setSizeGripEnabled(true);
    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(getStyle(settings.wizardStyle()));

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);

    // Closing the wizard counts as a cancellation as long as this link exists.
    // PerformInstallationPage cuts it after a successful run and FinishedPage cuts it in
    // maintenance runs, where closing is the normal end; FinishedPage::cleanupChangedConnects()
    // puts it back before a restart. Changing the signal or slot here means changing it in those
    // places too.
    connect(this, SIGNAL(rejected()), m_core, SLOT(setCanceled()));
    connect(this, SIGNAL(interrupted()), m_core, SLOT(interrupt()));

    // Queued, so that next() runs from the event loop and not inside the core's own emit, while
    // the core is still winding up its run.
    connect(m_core, SIGNAL(installationFinished()), this, SLOT(showFinishedPage()),
            Qt::QueuedConnection);
    connect(m_core, SIGNAL(uninstallationFinished()), this, SLOT(showFinishedPage()),
            Qt::QueuedConnection);

    // Slots run in the order of connection, so leaving(), entering() and the script callback are
    // done before the core passes the page change on to its own listeners.
    connect(this, SIGNAL(currentIdChanged(int)), this, SLOT(currentPageChanged(int)));
    connect(this, SIGNAL(currentIdChanged(int)), m_core, SIGNAL(currentPageChanged(int)));
    connect(button(QWizard::FinishButton), SIGNAL(clicked()), this, SIGNAL(finishButtonClicked()));
    connect(button(QWizard::FinishButton), SIGNAL(clicked()), m_core,
            SIGNAL(finishButtonClicked()));

    // Queued because event() emits languageChanged() before it hands the event to QWizard. The
    // default button texts are then recorded again after the change has been handled, not in the
    // middle of it.
    connect(this, SIGNAL(languageChanged()), m_core, SLOT(languageChanged()),
            Qt::QueuedConnection);
    connect(this, SIGNAL(languageChanged()), this, SLOT(onLanguageChanged()),
            Qt::QueuedConnection);

    connect(m_core,
            SIGNAL(wizardPageInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)),
            this,
            SLOT(wizardPageInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)));
    connect(m_core, SIGNAL(wizardPageRemovalRequested(QWidget*)), this,
            SLOT(wizardPageRemovalRequested(QWidget*)));
    connect(m_core,
            SIGNAL(wizardWidgetInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)),
            this,
            SLOT(wizardWidgetInsertionRequested(QWidget*,Pakwright::PackageManagerCore::WizardPage)));
    connect(m_core, SIGNAL(wizardWidgetRemovalRequested(QWidget*)), this,
            SLOT(wizardWidgetRemovalRequested(QWidget*)));
    // Unlike the insertion and removal requests above, this one is queued. The page set changes
    // when control returns to the event loop, so the requester does not see the effect straight
    // after asking.
    connect(m_core, SIGNAL(wizardPageVisibilityChangeRequested(bool,int)), this,
            SLOT(wizardPageVisibilityChangeRequested(bool,int)), Qt::QueuedConnection);
    connect(m_core,
            SIGNAL(setValidatorForCustomPageRequested(Pakwright::Component*,QString,QString)),
            this,
            SLOT(setValidatorForCustomPageRequested(Pakwright::Component*,QString,QString)));
    connect(m_core, SIGNAL(setAutomatedPageSwitchEnabled(bool)), this,
            SLOT(setAutomatedPageSwitchEnabled(bool)));

    connect(this, SIGNAL(customButtonClicked(int)), this, SLOT(customButtonClicked(int)));

    recordDefaultButtonTexts();

    m_core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    // A newer wizard may have taken over as the engine's GUI object; leave that one alone.
    if (m_core->guiObject() == this)
        m_core->setGuiObject(nullptr);
}

// Turns the style name from the settings into a wizard style. The comparison is exact and
// case-sensitive: "Classic" gives the classic style, while "classic" falls through to Modern like
// an unknown name.
QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Modern"))
        return QWizard::ModernStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    return QWizard::ModernStyle;
}

// Relies on the enum order of QWizard, where Back, Next, Commit, Finish, Cancel and Help follow
// one another. Custom buttons lie outside that range, so defaultButtonText() returns an empty
// string for them. It runs in the constructor and again after a language change, and clears the
// map first so that no text of the earlier language stays behind.
void PackageManagerGui::recordDefaultButtonTexts()
{
    d->m_defaultButtonText.clear();
    for (int id = QWizard::BackButton; id <= QWizard::HelpButton; ++id)
        d->m_defaultButtonText.insert(id, buttonText(QWizard::WizardButton(id)));
}

// Loads the script and keeps the object that its Controller yields. The member is assigned last:
// when loading throws, the context from before, undefined on the first load, stays in force.
void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    const QJSValue controller = m_core->controlScriptEngine()->loadInContext(
            QLatin1String("Controller"), scriptPath, QString());
    // Without a Controller constructor the script's tail hands back its complaint as a text.
    if (!controller.isObject())
        throw Error(controller.toString());
    d->m_controlScriptContext = controller;
    qDebug() << "Loaded control script" << scriptPath;
}

// Does nothing as long as no control script is loaded. An Error raised by the script is logged and
// goes no further, so a broken callback does not cut short the page change that called it.
void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->m_controlScriptContext.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(
                d->m_controlScriptContext, methodName);
        if (result.isUndefined())
            qDebug() << "Control script callback" << methodName << "does not exist.";
    } catch (const Error &error) {
        qCritical() << error.message();
    }
}

// The method name is the page's object name plus "Callback": the page named IntroductionPage calls
// IntroductionPageCallback, and a wrapped form named Options calls DynamicOptionsCallback.
// Renaming a page therefore changes the script interface.
void PackageManagerGui::executeControlScript(int pageId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(pageId)))
        callControlScriptMethod(page->objectName() + QLatin1String("Callback"));
}

// The old page is looked up by the remembered id. If it has been taken out of the wizard in the
// meantime, page() gives null and its leaving() and left() are skipped.
void PackageManagerGui::currentPageChanged(int newId)
{
    if (auto *oldPage = qobject_cast<PackageManagerPage *>(page(d->m_currentId))) {
        oldPage->leaving();
        emit oldPage->left();
    }

    // Set before entering() runs, so that a page change started from inside entering() would leave
    // the right page.
    d->m_currentId = newId;

    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        newPage->entering();
        emit newPage->entered();
    }

    // Comes last, so that the script finds the page as entering() prepared it and its own texts
    // and settings are not overwritten by that step.
    executeControlScript(newId);
}

// Puts the form on a page of its own ahead of the given page. QWizard walks through its pages by
// ascending id, so the search starts one below and goes down to the first free id. If the given
// page had id 50 and 49 were taken, the form would get 48 and be shown before the page with id 49.
void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget,
                                                     PackageManagerCore::WizardPage page)
{
    // A form asked for twice moves instead of ending up on two pages: its earlier page, shown or
    // hidden, goes first.
    wizardPageRemovalRequested(widget);

    int pageId = int(page) - 1;
    while (QWizard::page(pageId))
        --pageId;
    setPage(pageId, new DynamicInstallerPage(widget, m_core));
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    QList<DynamicInstallerPage *> removed;
    // pageIds() returns a copy, so removePage() can change the wizard's page map while the loop
    // runs.
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page(id));
        if (dynamicPage && dynamicPage->widget() == widget) {
            removePage(id);
            removed.append(dynamicPage);
        }
    }
    // A hidden page must go too: shown again later, it would bring back a form its component
    // has deleted.
    for (auto it = d->m_defaultPages.begin(); it != d->m_defaultPages.end();) {
        auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(it.value());
        if (dynamicPage && dynamicPage->widget() == widget) {
            removed.append(dynamicPage);
            it = d->m_defaultPages.erase(it);
        } else {
            ++it;
        }
    }
    // Counterpart of DynamicInstallerPage::addPageAndProperties(), which registered the page in
    // both engines. Left in place, the global would go on naming a page that is out of the wizard.
    for (DynamicInstallerPage *dynamicPage : qAsConst(removed)) {
        m_core->controlScriptEngine()->removeFromGlobalObject(dynamicPage);
        m_core->componentScriptEngine()->removeFromGlobalObject(dynamicPage);
    }
}

// Adds the widget at the end of the page's layout, which also makes the page its parent. A page
// that is not in the wizard at that moment, a hidden one included, is not found and the request is
// dropped without a message.
void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
                                                       PackageManagerCore::WizardPage page)
{
    QWizardPage *wizardPage = QWizard::page(page);
    if (!wizardPage)
        return;
    if (QLayout *layout = wizardPage->layout())
        layout->addWidget(widget);
    // The page's script object gets a property per named child only when it is made anew.
    m_core->controlScriptEngine()->addToGlobalObject(wizardPage);
    m_core->componentScriptEngine()->addToGlobalObject(wizardPage);
}

// Clearing the parent takes the widget out of the page and its layout but does not delete it. From
// then on no parent frees it, so its lifetime is up to the code that asked for the removal.
void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

// Hiding moves the page from the wizard into m_defaultPages; showing puts it back under the same
// id, and so in the same place of the page order. The map entry stays after a page has returned,
// which means the map can hold pages that are currently shown; the next hide overwrites the entry.
// Requests that change nothing, or that name an unknown id, are ignored.
void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int page)
{
    if (visible) {
        if (QWizard::page(page))
            return;
        if (QWizardPage *hidden = d->m_defaultPages.value(page))
            setPage(page, hidden);
        return;
    }

    QWizardPage *shown = QWizard::page(page);
    if (!shown)
        return;
    d->m_defaultPages.insert(page, shown);
    removePage(page);
}

// Wrapped forms are found by the name DynamicInstallerPage gives them: for the form name Options
// the page sought is DynamicOptions. Once the component is set, PackageManagerPage::validatePage()
// asks it before the wizard moves on. The callback name is stored in the component even if no page
// matches.
void PackageManagerGui::setValidatorForCustomPageRequested(Component *component,
                                                           const QString &name,
                                                           const QString &callbackName)
{
    component->setValidatorCallbackName(callbackName);

    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *wizardPage = qobject_cast<PackageManagerPage *>(page(id));
        if (wizardPage && wizardPage->objectName() == pageName) {
            wizardPage->setValidatePageComponent(component);
            return;
        }
    }
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->m_autoSwitchPage = request;
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

// Searches the pages now in the wizard. A page hidden through a visibility request is not among
// them and gives the warning and null, so callers have to expect null.
QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *wizardPage = qobject_cast<PackageManagerPage *>(page(id));
        if (wizardPage && wizardPage->objectName() == name)
            return wizardPage;
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

// For a wrapped form this returns the form itself instead of the page around it, so that callers
// reach the form's own children. For a built-in page it is the page, and for an unknown name null.
QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    if (auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(widget))
        return dynamicPage->widget();
    return widget;
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->m_defaultButtonText.value(wizardButton);
}

QAbstractButton *PackageManagerGui::mappedButton(int wizardButton) const
{
    // On the finished page of a maintenance run the Cancel button carries the Finish role.
    if (wizardButton == QWizard::FinishButton
            && currentId() == PackageManagerCore::InstallationFinished
            && !m_core->isInstaller() && !m_core->isUninstaller()) {
        wizardButton = QWizard::CancelButton;
    }
    QAbstractButton *wizardButtonWidget = nullptr;
    // The range check keeps values such as Stretch or NoButton, which name no button, away from
    // button(). They end in the warning below and a null result, which clickButton() and
    // isButtonEnabled() both handle.
    if (wizardButton >= QWizard::BackButton && wizardButton <= QWizard::CustomButton3)
        wizardButtonWidget = button(QWizard::WizardButton(wizardButton));
    if (!wizardButtonWidget) {
        qWarning() << "Button with type: "
                   << d->m_wizardButtonTypes.value(wizardButton, QLatin1String("unknown button"))
                   << "not found!";
    }
    return wizardButtonWidget;
}

// The button is looked up at the time of the call, not when the delay is over. A page change in
// between does not alter which button gets clicked, even where the Finish role has moved to
// another button.
void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    // Always from the event loop, and never once the wizard and its buttons are gone.
    if (QAbstractButton *wizardButtonWidget = mappedButton(wizardButton))
        QTimer::singleShot(delayInMs, wizardButtonWidget, &QAbstractButton::click);
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    QAbstractButton *wizardButtonWidget = mappedButton(wizardButton);
    return wizardButtonWidget && wizardButtonWidget->isEnabled();
}

// Fills twelve fixed slots from the left: 0 help, 1 to 4 custom buttons and stretch, 5 cancel, 6
// to 9 back, next, commit and finish, 10 cancel, 11 help. Help and cancel take the left or right
// slot by their options, and slots left at NoButton are skipped. Once a layout is set, QWizard
// places buttons by it instead of by the options, so this must be called again after one of those
// options changes.
void PackageManagerGui::updateButtonLayout()
{
    QVector<QWizard::WizardButton> buttons(12, QWizard::NoButton);
    if (options() & QWizard::HaveHelpButton)
        buttons[(options() & QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;

    // The stretch moves from slot 1 to slot 2 when CustomButton1 takes slot 1. That keeps the
    // button on the left of the row and pushes the navigation buttons to the right.
    buttons[1] = QWizard::Stretch;
    if (options() & QWizard::HaveCustomButton1) {
        buttons[1] = QWizard::CustomButton1;
        buttons[2] = QWizard::Stretch;
    }
    if (options() & QWizard::HaveCustomButton2)
        buttons[3] = QWizard::CustomButton2;
    if (options() & QWizard::HaveCustomButton3)
        buttons[4] = QWizard::CustomButton3;

    if (!(options() & QWizard::NoCancelButton))
        buttons[(options() & QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;

    buttons[6] = QWizard::BackButton;
    buttons[7] = QWizard::NextButton;
    buttons[8] = QWizard::CommitButton;
    buttons[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);

    setButtonLayout(buttons.toList());
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->m_showSettingsButton == show)
        return;
    // The option has to be set before updateButtonLayout(), which reads it to decide whether
    // CustomButton1 gets a slot. The flag starts as false, so a first call with false returns
    // early and leaves the layout alone.
    d->m_showSettingsButton = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *settingsButton = button(QWizard::CustomButton1))
        settingsButton->setEnabled(enable);
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->m_showSettingsButton)
        emit settingsButtonClicked();
}

// Decides how the user gets out. On the introduction and the finished page the wizard closes
// without asking. Elsewhere a question comes first, and a Yes either interrupts the running work
// or closes the window. After an interruption the window stays open, so that the core can wind up
// its run.
void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    if (id == PackageManagerCore::Introduction || id == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    QString question;
    const auto *wizardPage = qobject_cast<const PackageManagerPage *>(currentPage());
    const int status = m_core->status();
    // A run that is already cancelled or has failed leaves nothing to interrupt. The question then
    // is whether to quit, and a Yes closes the wizard.
    const bool interrupt = wizardPage && wizardPage->isInterruptible()
            && status != PackageManagerCore::Canceled && status != PackageManagerCore::Failure;
    if (interrupt) {
        question = m_core->isUninstaller()
                ? tr("Do you want to cancel the uninstallation process?")
                : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isInstaller()) {
        question = tr("Do you want to quit the installer application?");
    } else {
        question = tr("Do you want to quit the maintenance application?");
    }

    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
            MessageBoxHandler::currentBestSuitParent(), QLatin1String("cancelInstallation"),
            tr("Question"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Whatever is not a clear Yes, such as No or a closed message box, keeps the wizard open.
    if (answer != QMessageBox::Yes)
        return;
    if (interrupt)
        emit interrupted();
    else
        QDialog::reject();
}

// QDialog brings the Escape key and the window's close button here, and QWizard its Cancel button,
// so they get the same question. The base reject() must not be called directly from here, or the
// question would be bypassed.
void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    // The base class is named on purpose: the overridden reject() would ask the user first.
    QDialog::reject();
}

// Without the automatic switch the wizard stays on the current page so that the details can be
// read. The run is over by then, so Cancel is switched off and the user goes on with the button
// the page offers.
void PackageManagerGui::showFinishedPage()
{
    qDebug() << "SHOW FINISHED PAGE";
    if (d->m_autoSwitchPage)
        next();
    else if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::setModified(bool value)
{
    d->m_modified = value;
}

void PackageManagerGui::onLanguageChanged()
{
    recordDefaultButtonTexts();
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (!m_core->settings().dependsOnLocalInstallerBinary() || m_core->localInstallerBinaryUsed())
        return;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Installer_Needs_To_Be_Local_Error"), tr("Error"),
            tr("It is not possible to install from network location.\n"
               "Please copy the installer to a local drive"),
            QMessageBox::Ok, QMessageBox::NoButton);
    rejectWithoutPrompt();
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Sizes and subtitles are set up when the program itself shows the window, so a size
    // the user chose later is kept.
    if (!event->spontaneous()) {
        const QList<int> ids = pageIds();
        for (const int id : ids) {
            QWizardPage *wizardPage = page(id);
            // Keeps the header of these styles from collapsing on pages without a subtitle.
            if (wizardPage->subTitle().isEmpty()
                    && (wizardStyle() == QWizard::ClassicStyle
                        || wizardStyle() == QWizard::ModernStyle)) {
                wizardPage->setSubTitle(QLatin1String(" "));
            }
        }

        // The size worked out for the first show becomes the lower limit, and the configured
        // defaults can only enlarge the window. Shown at 500 by 400 with defaults of 600 by 350,
        // it gets a width of 600 and keeps its height of 400.
        setMinimumSize(size());
        const Settings &settings = m_core->settings();
        if (minimumWidth() < settings.wizardDefaultWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (minimumHeight() < settings.wizardDefaultHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QDialog::showEvent(event);
    // Queued, so that the check and its message box run once the window is up and not inside the
    // show event. The slot is found by its name at run time: after a rename this call would still
    // compile but no longer reach it.
    QMetaObject::invokeMethod(this, "dependsOnLocalInstallerBinary", Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// PackageManagerPage

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : m_complete(true)
    , m_needsSettingsButton(false)
    , m_core(core)
    , m_validatePageComponent(nullptr)
{
    // The colour ends up in the font tag that setColoredTitle() writes. Without a configured
    // colour the text colour of the style's standard palette stands in, as a name of the form
    // "#000000".
    m_titleColor = m_core->settings().titleColor();
    if (m_titleColor.isEmpty())
        m_titleColor = style()->standardPalette().text().color().name();

    // The calls name this class because a derived page does not exist yet while its base is being
    // constructed, so an override could not be reached. Pages that want no watermark replace it
    // with an empty pixmap in their own constructor.
    setPixmap(QWizard::WatermarkPixmap, PackageManagerPage::watermarkPixmap());
    setPixmap(QWizard::BannerPixmap, PackageManagerPage::bannerPixmap());
    setPixmap(QWizard::LogoPixmap, PackageManagerPage::logoPixmap());
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(m_core->value(QLatin1String("LogoPixmap")));
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QLatin1String("ProductName"));
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(m_core->value(QLatin1String("WatermarkPixmap")));
}

QPixmap PackageManagerPage::bannerPixmap() const
{
    return QPixmap(m_core->value(QLatin1String("BannerPixmap")));
}

// Default for pages with no work in progress. PackageManagerGui::cancelButtonClicked() uses the
// answer to choose between interrupting a run and quitting; PerformInstallationPage overrides it
// while its run lasts.
bool PackageManagerPage::isInterruptible() const
{
    return false;
}

// Places the widget relative to a named sibling: offset 0 puts it in front, offset 1 right behind.
// With the sibling at index 2, offset 1 inserts at index 3. If the sibling is not found, or its
// parent is not laid out by a box layout, nothing is inserted and no message is given.
void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    auto *layout = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    if (layout)
        layout->insertWidget(layout->indexOf(sibling) + offset, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

// Called by PackageManagerGui::currentPageChanged() each time the page becomes current, before
// entered() is emitted and the control script runs. A page can be entered many times in one
// session, so overrides must reset whatever an earlier visit left behind.
void PackageManagerPage::entering()
{
}

void PackageManagerPage::leaving()
{
}

PackageManagerCore *PackageManagerPage::packageManagerCore() const
{
    return m_core;
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    // Title and colour are filled in by one arg() call, so a percent sign in the title is not
    // taken for a placeholder. The result is rich text: markup characters in the title are
    // interpreted.
    setTitle(QString::fromLatin1("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QString::fromLatin1("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

// The focus goes from Cancel to Next so that a key press meant to continue does not cancel.
// wizard() is null until the page has been added, which is why a call from a constructor skips
// that step. The signal makes QWizard ask isComplete() again and must come after the member is
// set.
void PackageManagerPage::setComplete(bool complete)
{
    m_complete = complete;
    if (QWizard *owner = wizard()) {
        QAbstractButton *cancel = owner->button(QWizard::CancelButton);
        if (cancel && cancel->hasFocus()) {
            if (QAbstractButton *next = owner->button(QWizard::NextButton))
                next->setFocus();
        }
    }
    emit completeChanged();
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

// Without a component set by setValidatePageComponent() the page is accepted as it is. With one,
// the component's check decides whether the wizard may move on.
bool PackageManagerPage::validatePage()
{
    return m_validatePageComponent ? m_validatePageComponent->validatePage() : true;
}

// Takes the usual next page unless that is the licence page, which is shown just when there is
// something to accept. Otherwise the wizard goes to the page that follows it by id, or ends with
// -1 if none does. QWizard also calls nextId() to work out its button states, so the calculation
// below can run more often than the page changes.
int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    const QList<int> ids = wizard()->pageIds();
    const int index = ids.indexOf(PackageManagerCore::LicenseCheck);
    const int afterLicense = index + 1 < ids.count() ? ids.at(index + 1) : -1;
    if (m_core->isUninstaller())
        return afterLicense;

    // Has to come before the ordered list is read, so that the answer fits the current selection.
    // An installer counts a component with licences in any case; a maintenance run skips those
    // already installed.
    m_core->calculateComponentsToInstall();
    const QList<Component *> components = m_core->orderedComponentsToInstall();
    for (const Component *component : components) {
        if ((m_core->isInstaller() || !component->isInstalled())
                && !component->licenses().isEmpty()) {
            return PackageManagerCore::LicenseCheck;
        }
    }
    return afterLicense;
}

bool PackageManagerPage::settingsButtonRequested() const
{
    return m_needsSettingsButton;
}

void PackageManagerPage::setSettingsButtonRequested(bool request)
{
    m_needsSettingsButton = request;
}

// ---------------------------------------------------------------------------------------------
// PackageManagerPageFactory

PackageManagerPageFactory &PackageManagerPageFactory::instance()
{
    // Created on the first call and shared by the whole process. C++11 makes the initialisation of
    // a local static safe against concurrent first calls.
    static PackageManagerPageFactory factory;
    return factory;
}

// ---------------------------------------------------------------------------------------------
// IntroductionPage

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QLatin1String("IntroductionPage"));
    setColoredTitle(tr("Setup - %1").arg(productName()));

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QLatin1String("MessageLabel"));
    m_msgLabel->setText(tr("Welcome to the %1 Setup Wizard.").arg(productName()));

    // The radio buttons share this parent alone, so they exclude one another.
    QWidget *widget = new QWidget(this);
    QVBoxLayout *boxLayout = new QVBoxLayout(widget);

    m_packageManager = new QRadioButton(tr("Add or remove components"), widget);
    m_packageManager->setObjectName(QLatin1String("PackageManagerRadioButton"));
    boxLayout->addWidget(m_packageManager);

    m_updateComponents = new QRadioButton(tr("Update components"), widget);
    m_updateComponents->setObjectName(QLatin1String("UpdaterRadioButton"));
    boxLayout->addWidget(m_updateComponents);

    m_removeAllComponents = new QRadioButton(tr("Remove all components"), widget);
    m_removeAllComponents->setObjectName(QLatin1String("UninstallerRadioButton"));
    boxLayout->addWidget(m_removeAllComponents);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_label = new QLabel(widget);
    m_label->setWordWrap(true);
    m_label->setObjectName(QLatin1String("InformationLabel"));
    m_label->setText(tr("Retrieving information from remote installation sources..."));
    boxLayout->addWidget(m_label);

    m_progressBar = new QProgressBar(widget);
    // A range of 0 to 0 makes the bar show a busy animation. It stays like that until
    // onProgressChanged() gets a first percentage and sets a real range.
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QLatin1String("InformationProgressBar"));
    boxLayout->addWidget(m_progressBar);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_errorLabel = new QLabel(widget);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setObjectName(QLatin1String("ErrorLabel"));
    boxLayout->addWidget(m_errorLabel);

    QVBoxLayout *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(widget);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Checked before the connections: the mode slots need the wizard, which is not there yet.
    m_packageManager->setChecked(core->isPackageManager());
    m_updateComponents->setChecked(core->isUpdater());
    m_removeAllComponents->setChecked(core->isUninstaller());

    connect(m_packageManager, SIGNAL(toggled(bool)), this, SLOT(setPackageManager(bool)));
    connect(m_updateComponents, SIGNAL(toggled(bool)), this, SLOT(setUpdater(bool)));
    connect(m_removeAllComponents, SIGNAL(toggled(bool)), this, SLOT(setUninstaller(bool)));
    connect(m_removeAllComponents, SIGNAL(toggled(bool)), core,
            SLOT(setCompleteUninstallation(bool)));

    connect(core, SIGNAL(metaJobProgress(int)), this, SLOT(onProgressChanged(int)));
    connect(core, SIGNAL(metaJobInfoMessage(QString)), this, SLOT(setMessage(QString)));
    connect(core, SIGNAL(coreNetworkSettingsChanged()), this,
            SLOT(onCoreNetworkSettingsChanged()));

    // The radio button was checked before its signal was connected, so the core has not yet heard
    // of the initial state and is told directly.
    core->setCompleteUninstallation(core->isUninstaller());
}

void IntroductionPage::setText(const QString &text)
{
    m_msgLabel->setText(text);
}

// Base of the page's three looks: choices and progress together while a maintenance run fetches,
// progress alone while an installer fetches, and the choices alone when a maintenance run is at
// rest.
void IntroductionPage::setWidgetsVisible(bool visible)
{
    m_label->setVisible(visible);
    m_progressBar->setVisible(visible);
    m_packageManager->setVisible(visible);
    m_updateComponents->setVisible(visible);
    m_removeAllComponents->setVisible(visible);
}

void IntroductionPage::showAll()
{
    setWidgetsVisible(true);
}

void IntroductionPage::hideAll()
{
    setWidgetsVisible(false);
}

void IntroductionPage::showMetaInfoUpdate()
{
    hideAll();
    m_label->setVisible(true);
    m_progressBar->setVisible(true);
}

void IntroductionPage::showMaintenanceTools()
{
    showAll();
    m_label->setVisible(false);
    m_progressBar->setVisible(false);
}

void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    m_packageManager->setEnabled(enable);
    m_updateComponents->setEnabled(enable);
    m_removeAllComponents->setEnabled(enable);
}

// An offline installer and an uninstaller need no repository and pass at once. Otherwise one
// repository that is both enabled and valid is enough; with an empty set the answer is false and
// validatePage() refuses to go on.
bool IntroductionPage::validRepositoriesAvailable() const
{
    const PackageManagerCore *const core = packageManagerCore();
    if ((core->isInstaller() && core->isOfflineOnly()) || core->isUninstaller())
        return true;

    const QSet<Repository> repositories = core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_label->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    // Set with every report, because entering() and leaving() put the bar back to its busy range
    // of 0 to 0.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(progress);
}

void IntroductionPage::setErrorMessage(const QString &error)
{
    // Starts from a fresh palette with each message, so that the red of an earlier failure does
    // not carry over to a later, harmless text.
    QPalette palette;
    if (packageManagerCore()->status() == PackageManagerCore::Failure)
        palette.setColor(QPalette::WindowText, Qt::red);
    else
        palette.setColor(QPalette::WindowText, palette.color(QPalette::WindowText));

    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);
}

// Other network settings can lead to other packages. Dropping both flags makes the next
// validatePage() fetch again instead of relying on what was loaded before.
void IntroductionPage::onCoreNetworkSettingsChanged()
{
    m_updatesFetched = false;
    m_allPackagesFetched = false;
}

// Common path of the three mode switches. The page must already belong to a PackageManagerGui, as
// the cast is used without a check; this is why the constructor sets the radio buttons before
// connecting them. The signal goes out last, so listeners find the core in its new mode.
void IntroductionPage::switchRun(bool showSettings, void (PackageManagerCore::*setMode)())
{
    entering();
    qobject_cast<PackageManagerGui *>(wizard())->showSettingsButton(showSettings);
    (packageManagerCore()->*setMode)();
    emit packageManagerCoreTypeChanged();
}

void IntroductionPage::setUpdater(bool value)
{
    // toggled() is also emitted by the button that loses its mark, with false. Reacting to true
    // alone makes one click switch the mode once.
    if (value)
        switchRun(true, &PackageManagerCore::setUpdater);
}

void IntroductionPage::setUninstaller(bool value)
{
    if (value)
        switchRun(false, &PackageManagerCore::setUninstaller);
}

void IntroductionPage::setPackageManager(bool value)
{
    if (value)
        switchRun(true, &PackageManagerCore::setPackageManager);
}

// Does the fetching when the user presses Next, and the result decides whether the wizard may
// leave the page. A successful fetch is remembered, so coming back to this page does not load the
// same data again. An uninstaller needs no package data and passes straight away.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *const core = packageManagerCore();
    if (core->isUninstaller())
        return true;

    // The page counts as incomplete until a branch below proves otherwise, and a path that ends in
    // an error simply leaves it so. It also keeps Next disabled while the fetch runs its event
    // loops.
    setComplete(false);
    if (!validRepositoriesAvailable()) {
        setErrorMessage(QLatin1String("<font color=\"red\">")
                        + tr("At least one valid and enabled repository required for this "
                             "action to succeed.")
                        + QLatin1String("</font>"));
        return isComplete();
    }

    PackageManagerGui *const gui = qobject_cast<PackageManagerGui *>(wizard());
    // Switched off for the length of the fetch and on again at the end of the method. A return
    // added in between would leave the button disabled and the page in its fetching look.
    gui->setSettingsButtonEnabled(false);
    const bool maintenance = core->isUpdater() || core->isPackageManager();
    if (maintenance) {
        showAll();
        setMaintenanceToolsEnabled(false);
    } else {
        showMetaInfoUpdate();
    }

    // The fetches run local event loops, so the slots above may run while they wait.
    if (core->isUpdater()) {
        if (!m_updatesFetched) {
            m_updatesFetched = core->fetchRemotePackagesTree();
            if (!m_updatesFetched)
                setErrorMessage(core->error());
        }
        if (m_updatesFetched) {
            // A fetch can succeed and still find nothing to update. The page then stays incomplete
            // and shows a message instead of leading to an empty selection.
            if (core->components(PackageManagerCore::Root).isEmpty())
                setErrorMessage(QString::fromLatin1("<b>%1</b>").arg(tr("No updates available.")));
            else
                setComplete(true);
        }
    } else if (m_allPackagesFetched) {
        setComplete(true);
    } else {
        m_allPackagesFetched = core->fetchRemotePackagesTree();
        if (m_allPackagesFetched) {
            setComplete(true);
        } else {
            QString error = core->error();
            // When the remote fetch fails, a package manager can still work with the local
            // packages, unless the core's status is ForceUpdate. The page then becomes complete
            // but shows the error with a note. m_allPackagesFetched stays false, so the next
            // attempt tries the remote sources again.
            if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate
                    && core->fetchLocalPackagesTree()) {
                error = QLatin1String("<font color=\"red\">") + error
                        + tr(" Only local package management available.")
                        + QLatin1String("</font>");
                setComplete(true);
            }
            setErrorMessage(error);
        }
    }

    if (maintenance) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    } else {
        hideAll();
    }
    gui->setSettingsButtonEnabled(true);
    return isComplete();
}

// An uninstaller skips straight to the confirmation, and the maintenance modes go to the component
// selection. An installer takes the normal page order, including the base class's decision on the
// licence page.
int IntroductionPage::nextId() const
{
    const PackageManagerCore *const core = packageManagerCore();
    if (core->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    if (core->isUpdater() || core->isPackageManager())
        return PackageManagerCore::ComponentSelection;
    return PackageManagerPage::nextId();
}

// Brings the page back to its resting state. Apart from the normal page change, switchRun() calls
// it when the user picks another mode, which clears the error of the previous attempt and makes
// Next available again.
void IntroductionPage::entering()
{
    setComplete(true);
    hideAll();
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("Quit"));

    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);

    const PackageManagerCore *const core = packageManagerCore();
    if (core->isUninstaller() || core->isUpdater() || core->isPackageManager()) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    setSettingsButtonRequested(!core->isOfflineOnly() && !core->isUninstaller());
}

void IntroductionPage::leaving()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    const PackageManagerGui *const gui = qobject_cast<PackageManagerGui *>(wizard());
    setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

// ---------------------------------------------------------------------------------------------
// LicenseAgreementPage

// Makes a label act as the text of its radio button.
class LicenseAgreementPage::ClickForwarder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClickForwarder)

public:
    // The button becomes the parent of the filter and deletes it, so the constructor below can
    // pass a new filter to the label without keeping a pointer.
    explicit ClickForwarder(QAbstractButton *button)
        : QObject(button)
        , m_abstractButton(button)
    {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Reacts to the release, as a button does. Returning true ends the event here, so the
        // label does not handle the same click as well.
        if (event->type() == QEvent::MouseButtonRelease) {
            m_abstractButton->click();
            return true;
        }
        return QObject::eventFilter(object, event);
    }

private:
    QAbstractButton *m_abstractButton;
};

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QLatin1String("LicenseListWidget"));
    m_licenseListWidget->setSizePolicy(QSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding));
    connect(m_licenseListWidget, SIGNAL(currentItemChanged(QListWidgetItem*,QListWidgetItem*)),
            this, SLOT(currentItemChanged(QListWidgetItem*)));

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setReadOnly(true);
    // With this off the browser follows no link by itself, external ones included. It emits
    // anchorClicked() instead, and openLicenseUrl() decides what is opened.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setObjectName(QLatin1String("LicenseTextBrowser"));
    m_textBrowser->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding));
    connect(m_textBrowser, SIGNAL(anchorClicked(QUrl)), this, SLOT(openLicenseUrl(QUrl)));

    QHBoxLayout *licenseBoxLayout = new QHBoxLayout();
    licenseBoxLayout->addWidget(m_licenseListWidget);
    licenseBoxLayout->addWidget(m_textBrowser);

    QVBoxLayout *layout = new QVBoxLayout(this);
    layout->addLayout(licenseBoxLayout);

    m_acceptRadioButton = new QRadioButton(this);
    m_acceptRadioButton->setShortcut(QKeySequence(tr("Alt+A", "agree license")));
    m_acceptRadioButton->setObjectName(QLatin1String("AcceptLicenseRadioButton"));
    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptRadioButton));
    m_acceptLabel->setObjectName(QLatin1String("AcceptLicenseLabel"));
    m_acceptLabel->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum));

    m_rejectRadioButton = new QRadioButton(this);
    m_rejectRadioButton->setShortcut(QKeySequence(tr("Alt+D", "do not agree license")));
    m_rejectRadioButton->setObjectName(QLatin1String("RejectLicenseRadioButton"));
    // Rejection is the initial choice, so isComplete() is false until the user accepts. The two
    // buttons exclude each other because they share the page as parent.
    m_rejectRadioButton->setChecked(true);
    m_rejectLabel = new QLabel(this);
    m_rejectLabel->setWordWrap(true);
    m_rejectLabel->installEventFilter(new ClickForwarder(m_rejectRadioButton));
    m_rejectLabel->setObjectName(QLatin1String("RejectLicenseLabel"));
    m_rejectLabel->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum));

    QGridLayout *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(m_acceptRadioButton, 0, 0);
    gridLayout->addWidget(m_acceptLabel, 0, 1);
    gridLayout->addWidget(m_rejectRadioButton, 1, 0);
    gridLayout->addWidget(m_rejectLabel, 1, 1);
    layout->addLayout(gridLayout);

    connect(m_acceptRadioButton, SIGNAL(toggled(bool)), this, SIGNAL(completeChanged()));
    connect(m_rejectRadioButton, SIGNAL(toggled(bool)), this, SIGNAL(completeChanged()));
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptRadioButton->isChecked();
}

// Rebuilds the list from the components that are to be installed now, since the selection may have
// changed since the last visit. A component adds one row per licence, without a check for equal
// names, so a licence shared by two components appears twice.
void LicenseAgreementPage::entering()
{
    m_licenseListWidget->clear();
    m_textBrowser->setText(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *const core = packageManagerCore();
    core->calculateComponentsToInstall();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components)
        addLicenseItem(component->licenses());

    // An acceptance covers the licences it was given for, not those a changed selection brings.
    QList<QPair<QString, QString>> shown;
    for (int row = 0; row < m_licenseListWidget->count(); ++row) {
        const QListWidgetItem *item = m_licenseListWidget->item(row);
        shown.append(qMakePair(item->text(), item->data(Qt::UserRole).toString()));
    }
    // The rows come from hashes, whose order is not fixed. Sorted, two visits with the same
    // licences compare as equal and the user's acceptance is kept. If a first visit showed licence
    // A and a changed selection brings A and B, the lists differ and the choice goes back to
    // rejection.
    std::sort(shown.begin(), shown.end());
    if (shown != m_shownLicenses) {
        m_shownLicenses = shown;
        m_rejectRadioButton->setChecked(true);
    }

    const int licenseCount = m_licenseListWidget->count();
    if (licenseCount > 0) {
        // A single licence needs no list beside its text. Making the first row current triggers
        // currentItemChanged(), which is what fills the text browser.
        m_licenseListWidget->setVisible(licenseCount > 1);
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }
    updateUi();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    // Licence texts come from repositories: only web and mail links go to the desktop.
    static const QStringList openedSchemes = { QLatin1String("http"), QLatin1String("https"),
                                               QLatin1String("mailto") };
    if (!openedSchemes.contains(url.scheme(), Qt::CaseInsensitive)) {
        qWarning().noquote() << "Not opening the license link" << url.toString()
                             << "- only http, https and mailto links are opened.";
        return;
    }
    QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // The current item is null when the list is emptied. The old text then stays, which is why
    // entering() clears the browser itself.
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

void LicenseAgreementPage::addLicenseItem(const QHash<QString, QPair<QString, QString>> &hash)
{
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it) {
        QListWidgetItem *item = new QListWidgetItem(it.key(), m_licenseListWidget);
        // The second half of the pair is the licence text. It is kept in the item for
        // currentItemChanged() to display and for entering() to compare with the last visit.
        item->setData(Qt::UserRole, it.value().second);
    }
}

void LicenseAgreementPage::updateUi()
{
    if (m_licenseListWidget->count() == 1) {
        setColoredSubTitle(tr("Please read the following license agreement. You must accept the "
                              "terms contained in this agreement before continuing with the "
                              "installation."));
        m_acceptLabel->setText(tr("I accept the license."));
        m_rejectLabel->setText(tr("I do not accept the license."));
    } else {
        setColoredSubTitle(tr("Please read the following license agreements. You must accept "
                              "the terms contained in these agreements before continuing with "
                              "the installation."));
        m_acceptLabel->setText(tr("I accept the licenses."));
        m_rejectLabel->setText(tr("I do not accept the licenses."));
    }
}

// ---------------------------------------------------------------------------------------------
// ComponentSelectionPage

class ComponentSelectionPage::Private : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Private)

public:
    Private(ComponentSelectionPage *page, PackageManagerCore *core);

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void selectDefault();
    void onModelStateChanged(Pakwright::ComponentModel::ModelState state);

public:
    ComponentSelectionPage *const q;
    PackageManagerCore *const m_core;
    QTreeView *const m_treeView;
    ComponentModel *const m_allModel;
    ComponentModel *const m_updaterModel;
    // One of the two models above, chosen by entering() according to the run mode. The selection
    // methods and isComplete() work on this one, so they are meaningful for the current mode only
    // after the page has been entered.
    ComponentModel *m_currentModel;
    QLabel *m_descriptionLabel;
    QLabel *m_sizeLabel;
    QPushButton *m_checkDefault;
    QPushButton *m_checkAll;
    QPushButton *m_uncheckAll;
};

ComponentSelectionPage::Private::Private(ComponentSelectionPage *page, PackageManagerCore *core)
    : q(page)
    , m_core(core)
    , m_treeView(new QTreeView(page))
    , m_allModel(core->defaultComponentModel())
    , m_updaterModel(core->updaterComponentModel())
    , m_currentModel(m_allModel)
{
    m_treeView->setObjectName(QLatin1String("ComponentsTreeView"));

    connect(m_allModel, SIGNAL(checkStateChanged(Pakwright::ComponentModel::ModelState)), this,
            SLOT(onModelStateChanged(Pakwright::ComponentModel::ModelState)));
    connect(m_updaterModel, SIGNAL(checkStateChanged(Pakwright::ComponentModel::ModelState)),
            this, SLOT(onModelStateChanged(Pakwright::ComponentModel::ModelState)));

    m_descriptionLabel = new QLabel(page);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setObjectName(QLatin1String("ComponentDescriptionLabel"));

    m_sizeLabel = new QLabel(page);
    m_sizeLabel->setWordWrap(true);
    m_sizeLabel->setObjectName(QLatin1String("ComponentSizeLabel"));

    QVBoxLayout *labelLayout = new QVBoxLayout;
    labelLayout->addWidget(m_descriptionLabel);
    labelLayout->addWidget(m_sizeLabel);
    labelLayout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding,
                                               QSizePolicy::Expanding));

    QHBoxLayout *treeRow = new QHBoxLayout;
    treeRow->addWidget(m_treeView, 3);
    treeRow->addLayout(labelLayout, 2);

    m_checkDefault = new QPushButton(page);
    connect(m_checkDefault, SIGNAL(clicked()), this, SLOT(selectDefault()));
    // The same button serves as Default in an installer and as Reset in other runs, with its own
    // object name in each, so scripts have to look for the name that fits the mode. Reset starts
    // disabled because nothing differs from the installed state yet; onModelStateChanged() enables
    // it later.
    if (core->isInstaller()) {
        m_checkDefault->setObjectName(QLatin1String("SelectDefaultComponentsButton"));
        // tr() is called on the page's class because Private has a translation context of its own,
        // in which these texts would not be found.
        m_checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+A",
            "select default components")));
        m_checkDefault->setText(ComponentSelectionPage::tr("Def&ault"));
    } else {
        m_checkDefault->setEnabled(false);
        m_checkDefault->setObjectName(QLatin1String("ResetComponentsButton"));
        m_checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+R",
            "reset to already installed components")));
        m_checkDefault->setText(ComponentSelectionPage::tr("&Reset"));
    }

    m_checkAll = new QPushButton(page);
    connect(m_checkAll, SIGNAL(clicked()), this, SLOT(selectAll()));
    m_checkAll->setObjectName(QLatin1String("SelectAllComponentsButton"));
    m_checkAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+S",
        "select all components")));
    m_checkAll->setText(ComponentSelectionPage::tr("&Select All"));

    m_uncheckAll = new QPushButton(page);
    connect(m_uncheckAll, SIGNAL(clicked()), this, SLOT(deselectAll()));
    m_uncheckAll->setObjectName(QLatin1String("DeselectAllComponentsButton"));
    m_uncheckAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+D",
        "deselect all components")));
    m_uncheckAll->setText(ComponentSelectionPage::tr("&Deselect All"));

    QHBoxLayout *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_checkDefault);
    buttonRow->addWidget(m_checkAll);
    buttonRow->addWidget(m_uncheckAll);
    buttonRow->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding,
                                             QSizePolicy::Expanding));

    QVBoxLayout *layout = new QVBoxLayout(page);
    layout->addLayout(treeRow, 1);
    layout->addLayout(buttonRow, 0);
}

void ComponentSelectionPage::Private::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;

    // Cleared before the checks below, so that the size of the component shown before does not
    // stay when one of them returns early.
    m_sizeLabel->setText(QString());
    // The description is read from column 0 of the row, whichever column was made current.
    m_descriptionLabel->setText(m_currentModel->data(m_currentModel->index(current.row(), 0,
        current.parent()), Qt::ToolTipRole).toString());

    const Component *component = m_currentModel->componentFromIndex(current);
    if (m_core->isUninstaller() || !component || !component->isSelected())
        return;

    // Text that is not a number converts to 0, and with 0 or less no size is shown.
    const qint64 size = component->value(QLatin1String("UncompressedSizeSum")).toLongLong();
    if (size > 0) {
        m_sizeLabel->setText(ComponentSelectionPage::tr("This component will occupy "
            "approximately %1 on your hard disk drive.").arg(humanReadableSize(size, 2)));
    }
}

void ComponentSelectionPage::Private::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPage::Private::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

void ComponentSelectionPage::Private::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

// Keeps the page and its three buttons in step with the check marks. A selection equal to the
// default counts as unmodified. A button is enabled when pressing it would change something: with
// everything checked, Select All is disabled.
void ComponentSelectionPage::Private::onModelStateChanged(ComponentModel::ModelState state)
{
    q->setModified(!state.testFlag(ComponentModel::DefaultChecked));

    // With only forced components checked nothing is left that the user could uncheck.
    if (!PackageManagerCore::noForceInstallation()
            && m_currentModel->checked() == m_currentModel->uncheckable()) {
        // Example: two forced components are checked and nothing else. The checked set then equals
        // the uncheckable one, the state is treated as all unchecked, and Deselect All is
        // disabled.
        state |= ComponentModel::AllUnchecked;
    }
    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));

    // The size line depends on whether the component is selected, so it is worked out again for
    // the current row after a change of marks. The selection model is null until the view has been
    // given a model.
    if (const QItemSelectionModel *selection = m_treeView->selectionModel())
        currentSelectedChanged(selection->currentIndex());
}

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new Private(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage()
{
    // Private is created without a QObject parent, so it has to be deleted here. The widgets it
    // made are children of the page and are deleted with it.
    delete d;
}

// An installer or updater can go on with at least one checked component. The other modes need a
// selection that differs from the default state: with nothing changed there is nothing to do.
bool ComponentSelectionPage::isComplete() const
{
    const PackageManagerCore *const core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater())
        return !d->m_currentModel->checked().isEmpty();
    return !d->m_currentModel->checkedState().testFlag(ComponentModel::DefaultChecked);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// Has no effect outside an installer. The Reset button of a maintenance run is connected to the
// private slot and does not pass through this check.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

// A name the model does not know gives an invalid index and is ignored. Otherwise the mark is set
// through the model's setData(), as an edit of the check box in the tree would do it.
void ComponentSelectionPage::selectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Checked, Qt::CheckStateRole);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Unchecked, Qt::CheckStateRole);
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // Show events sent by the window system, such as the return from a minimised state, do not
    // start a new visit, so the check state is not restored over the user's choices then.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::setModified(bool modified)
{
    // isComplete() is overridden here and looks at the model, so the stored flag does not decide.
    // The call matters for its signal, which makes the wizard ask again.
    setComplete(modified);
}

void ComponentSelectionPage::entering()
{
    const PackageManagerCore *const core = packageManagerCore();
    if (core->isPackageManager()) {
        setColoredSubTitle(tr("Select the components to install. Deselect installed components "
                              "to uninstall them."));
    } else if (core->isUninstaller()) {
        setColoredSubTitle(tr("Please select the components you want to uninstall."));
    } else if (core->isInstaller()) {
        setColoredSubTitle(tr("Please select the components you want to install."));
    } else {
        setColoredSubTitle(tr("Please select the components you want to update."));
    }
    d->m_checkDefault->setVisible(core->isInstaller() || core->isPackageManager());

    QTreeView *const view = d->m_treeView;
    // Changing the view's model replaces the selection model, while setting the same model again
    // keeps it. Without this disconnect a second visit with the same model would connect the slot
    // twice and handle each change twice.
    if (const QItemSelectionModel *selection = view->selectionModel()) {
        disconnect(selection, SIGNAL(currentChanged(QModelIndex,QModelIndex)), d,
                   SLOT(currentSelectedChanged(QModelIndex)));
    }

    ComponentModel *const model = core->isUpdater() ? d->m_updaterModel : d->m_allModel;
    d->m_currentModel = model;
    view->setModel(model);
    view->setExpanded(model->index(0, 0), true);

    view->hideColumn(1); // the planned action
    if (core->isInstaller()) {
        view->header()->setVisible(false);
        // Column 1 is hidden already, so an installer is left with column 0 alone and has no need
        // for the header.
        for (int column = 2; column < model->columnCount(); ++column)
            view->hideColumn(column);
    } else {
        view->header()->setStretchLastSection(true);
        for (int column = 0; column < model->columnCount(); ++column)
            view->resizeColumnToContents(column);
    }

    bool hasChildren = false;
    // Stops at the first top-level row that has children. In a flat list the expand marks are left
    // out, as they would only indent the rows.
    for (int row = 0; row < model->rowCount() && !hasChildren; ++row)
        hasChildren = model->hasChildren(model->index(row, 0));
    view->setRootIsDecorated(hasChildren);

    // Connected before the first row is made current, so that this change already fills in the
    // description.
    connect(view->selectionModel(), SIGNAL(currentChanged(QModelIndex,QModelIndex)), d,
            SLOT(currentSelectedChanged(QModelIndex)));
    view->setCurrentIndex(model->index(0, 0));

    setModified(isComplete());
}

// ---------------------------------------------------------------------------------------------
// TargetDirectoryPage

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("TargetDirectoryPage"));
    setColoredTitle(tr("Installation Folder"));

    QVBoxLayout *layout = new QVBoxLayout(this);

    QLabel *msgLabel = new QLabel(this);
    msgLabel->setWordWrap(true);
    msgLabel->setObjectName(QLatin1String("MessageLabel"));
    msgLabel->setText(tr("Please specify the folder where %1 will be installed.")
                      .arg(productName()));
    layout->addWidget(msgLabel);

    QHBoxLayout *row = new QHBoxLayout;
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QLatin1String("TargetDirectoryLineEdit"));
    // Typing makes the wizard call isComplete(), which works out the warning again. The message
    // below the field follows the text in this way without a slot of its own.
    connect(m_lineEdit, SIGNAL(textChanged(QString)), this, SIGNAL(completeChanged()));
    row->addWidget(m_lineEdit);

    QPushButton *browseButton = new QPushButton(this);
    browseButton->setObjectName(QLatin1String("BrowseDirectoryButton"));
    connect(browseButton, SIGNAL(clicked()), this, SLOT(dirRequested()));
    browseButton->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    browseButton->setText(tr("B&rowse..."));
    row->addWidget(browseButton);
    layout->addLayout(row);

    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel = new QLabel(this);
    m_warningLabel->setPalette(palette);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setObjectName(QLatin1String("WarningLabel"));
    layout->addWidget(m_warningLabel);
}

QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &path)
{
    m_lineEdit->setText(path);
}

// Starts from the value TargetDir, or else from the home folder plus the product name. Where
// blanks are not allowed they are dropped from the product name, and a home folder containing one
// is replaced by the root: with the home "/home/a b" and the product "My App" the proposal is
// "/MyApp", with "/home/ab" it is "/home/ab/MyApp".
void TargetDirectoryPage::initializePage()
{
    PackageManagerCore *const core = packageManagerCore();
    QString targetDir = core->value(QLatin1String("TargetDir"));
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QDir::separator();
        if (core->settings().allowSpaceInPath()) {
            targetDir += productName();
        } else {
            if (QDir::homePath().contains(QLatin1Char(' ')))
                targetDir = QDir::rootPath();
            targetDir += productName().remove(QLatin1Char(' '));
        }
    }
    // Makes a relative preset absolute, as targetDirWarning() refuses relative paths, and shows it
    // with the platform's separators.
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));
    PackageManagerPage::initializePage();
}

// Asks about the folder's present content when the user moves on; isComplete() has by then dealt
// with the path itself. A missing or empty folder passes. One with a maintenance tool in it is
// refused, another non-empty one needs the user's consent, and a file is refused.
bool TargetDirectoryPage::validatePage()
{
    if (!isVisible())
        return true;

    PackageManagerCore *const core = packageManagerCore();
    // When the folder is not going to be removed on uninstallation, its content does not matter
    // here. As a text, an empty value, "0" and "false" count as false and other values as true.
    if (!QVariant(core->value(QLatin1String("RemoveTargetDir"))).toBool())
        return true;

    const QString path = targetDir();
    const QDir folder(path);
    // Hidden and system entries count: the whole folder goes when the program is uninstalled.
    if (folder.exists()
            && folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                              | QDir::System)) {
        return true;
    }

    const QFileInfo info(path);
    if (info.isDir()) {
        const QString tool = path + QDir::separator() + core->settings().maintenanceToolName();
        if (QFileInfo::exists(tool)) {
            return failWithError(QLatin1String("TargetDirectoryInUse"), tr("The folder you "
                "selected already exists and contains an installation. Choose a different "
                "target for installation."));
        }
        return askQuestion(QLatin1String("OverwriteTargetDirectory"), tr("You have selected an "
            "existing, non-empty folder for installation.\nNote that it will be completely wiped "
            "on uninstallation of this application.\nIt is not advisable to install into this "
            "folder as installation might fail.\nDo you want to continue?"));
    }
    // Both tests follow links, so a link to a folder was handled above. isSymLink() is needed for
    // a link whose target does not exist, for which isDir() and isFile() are both false.
    if (info.isFile() || info.isSymLink()) {
        return failWithError(QLatin1String("WrongTargetDirectory"), tr("You have selected an "
            "existing file or symlink, please choose a different target for installation."));
    }
    return true;
}

// Although const, this also updates the warning label. The label's text is the result: the page is
// complete when there is nothing to warn about.
bool TargetDirectoryPage::isComplete() const
{
    m_warningLabel->setText(targetDirWarning());
    return m_warningLabel->text().isEmpty();
}

// Returns the first objection it finds, or an empty string if there is none. The tests for an
// empty and a relative path come first, because the later ones work on an absolute path.
QString TargetDirectoryPage::targetDirWarning() const
{
    const QString path = targetDir();
    if (path.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid folder.");

    const QDir target(path);
    if (target.isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const Settings &settings = packageManagerCore()->settings();
    const QString nativePath = QDir::toNativeSeparators(target.absolutePath());
    if (!settings.allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            // Compares UTF-16 code units, so characters from 128 on are refused. The whole
            // absolute path is looked at, parent folders included.
            if (character.unicode() >= 128) {
                return tr("The path or installation directory contains non ASCII characters. "
                          "This is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    // The folder as the system resolves it and as Qt's folder functions, which drop ".."
    // without looking at links, will treat it when it is wiped. A folder that is not there yet
    // has no canonical path; its own path stands for it, not the working folder that an empty
    // path would mean.
    const QString cleaned = QDir::cleanPath(target.absolutePath());
    QString cleanedResolved = QDir(cleaned).canonicalPath();
    if (cleanedResolved.isEmpty())
        cleanedResolved = cleaned;
    // The two readings differ when ".." follows a link. If /data/link points to /home/u/sub, then
    // /data/link/.. is /home/u for the system but /data after cleaning. Both are tested, so a path
    // that reaches the home or root folder in either way is refused.
    QStringList resolved = { target.canonicalPath(), cleanedResolved };
    resolved.removeAll(QString());
    for (const QString &folder : qAsConst(resolved)) {
        if (QDir(folder) == QDir::root() || QDir(folder) == QDir::home()) {
            return tr("As the install directory is completely deleted, installing in %1 is "
                      "forbidden.").arg(QDir::toNativeSeparators(folder));
        }
    }

    // Built on the first check: the blank setting of that moment holds for the whole run.
    static const QRegularExpression forbidden = [&settings] {
        QString characters = QLatin1String("[~<>|?*!@#$%^&:,; \\\\]");
        if (settings.allowSpaceInPath())
            characters.remove(QLatin1Char(' '));
        return QRegularExpression(characters, QRegularExpression::CaseInsensitiveOption);
    }();
    // The message names the first character that matches. Where blanks are not allowed, "/opt/my
    // app" is refused with the blank between the quotes.
    const QRegularExpressionMatch match = forbidden.match(nativePath);
    if (match.hasMatch()) {
        return tr("The installation path must not contain '%1', please specify a valid folder.")
                .arg(match.captured());
    }
    return QString();
}

bool TargetDirectoryPage::askQuestion(const QString &identifier, const QString &message)
{
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
        MessageBoxHandler::currentBestSuitParent(), identifier, tr("Warning"), message,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    return answer == QMessageBox::Yes;
}

// The result is false in every case, so that validatePage() can report the error and refuse the
// page in one return statement.
bool TargetDirectoryPage::failWithError(const QString &identifier, const QString &message)
{
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier,
                                tr("Error"), message, QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}

void TargetDirectoryPage::dirRequested()
{
    const QString newDirName = QFileDialog::getExistingDirectory(this,
        tr("Select Installation Folder"), targetDir(), QFileDialog::ShowDirsOnly);
    // The dialog returns an empty string when it is cancelled; the path typed so far is then kept.
    if (newDirName.isEmpty() || newDirName == targetDir())
        return;
    m_lineEdit->setText(QDir::toNativeSeparators(newDirName));
}

void TargetDirectoryPage::entering()
{
    // Makes Enter move on to the next page. The Browse button could otherwise take the key as the
    // dialog's automatic default.
    if (QPushButton *next = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
        next->setDefault(true);
}

void TargetDirectoryPage::leaving()
{
    // Runs on Back as well as on Next, and Back does not validate. The stored value can therefore
    // be a path that the page would not have accepted.
    packageManagerCore()->setValue(QLatin1String("TargetDir"), targetDir());
}

// ---------------------------------------------------------------------------------------------
// StartMenuDirectoryPage

namespace {

// The sub-folders of a start menu; none where the menu has no path.
QStringList startMenuFolders(const QString &path)
{
    // An empty path would make QDir list the working folder, whose sub-folders have nothing to do
    // with a start menu.
    if (path.isEmpty())
        return QStringList();
    return QDir(path).entryList(QDir::AllDirs | QDir::NoDotAndDotDot);
}

} // namespace

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("StartMenuDirectoryPage"));
    setColoredTitle(tr("Start Menu shortcuts"));
    setColoredSubTitle(tr("Select the Start Menu in which you would like to create the "
                          "program's shortcuts. You can also enter a name to create a new "
                          "folder."));

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QLatin1String("StartMenuPathLineEdit"));
    const QString startMenuDir = core->value(QLatin1String("StartMenuDir"));
    m_lineEdit->setText(startMenuDir.isEmpty() ? productName() : startMenuDir);

    // Both menus' folders are offered when AllUsers is "true", but m_startMenuPath then holds the
    // path for all users, which is where leaving() places the chosen folder. A name found in both
    // menus is listed once.
    m_startMenuPath = core->value(QLatin1String("UserStartMenuProgramsPath"));
    QStringList folders = startMenuFolders(m_startMenuPath);
    if (core->value(QLatin1String("AllUsers")) == QLatin1String("true")) {
        m_startMenuPath = core->value(QLatin1String("AllUsersStartMenuProgramsPath"));
        folders += startMenuFolders(m_startMenuPath);
    }
    folders.removeDuplicates();

    m_listWidget = new QListWidget(this);
    for (const QString &folder : qAsConst(folders))
        new QListWidgetItem(folder, m_listWidget);

    QVBoxLayout *layout = new QVBoxLayout(this);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_listWidget);

    connect(m_listWidget, SIGNAL(currentItemChanged(QListWidgetItem*,QListWidgetItem*)), this,
            SLOT(currentItemChanged(QListWidgetItem*)));
}

QString StartMenuDirectoryPage::startMenuDir() const
{
    return m_lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &name)
{
    m_lineEdit->setText(name.trimmed());
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    if (current)
        setStartMenuDir(current->text());
}

void StartMenuDirectoryPage::leaving()
{
    // The field holds a folder name, while the stored value is the full path below the menu. With
    // an empty name the value is the menu's own path with a separator at the end.
    packageManagerCore()->setValue(QLatin1String("StartMenuDir"),
                                   m_startMenuPath + QDir::separator() + startMenuDir());
}

// ---------------------------------------------------------------------------------------------
// ReadyForInstallationPage

namespace {

// Flat reserve for large installations in DiskSpaceCheck::evaluate(); below this size a tenth of
// the size is added instead.
const quint64 LargeSizeMargin = 268435456; // 256 MiB
// Below this remainder a successful check still adds a note. On large volumes the 1% rule speaks
// up earlier, so this limit matters on small ones.
const quint64 LowSpaceLeft = 104857600; // 100 MiB

// The test avoids the overflow it looks for by subtracting instead of adding. With b = 10 and a
// five below the maximum, a is greater than the maximum minus 10, so the result is the maximum and
// not the small number a wrapped sum would give.
quint64 saturatedSum(quint64 a, quint64 b)
{
    // Declared sizes come from repositories: a sum that wraps around must not pass the check.
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max()
                                                       : a + b;
}

quint64 withTenthMore(quint64 size)
{
    // Calculated in floating point, where the sum cannot wrap. Converting a double beyond the
    // integer's range would be undefined, hence the comparison before the cast. 100 becomes 110.
    const double grown = double(size) + double(size) / 10.0;
    return grown >= double(std::numeric_limits<quint64>::max())
            ? std::numeric_limits<quint64>::max() : quint64(grown);
}

QString sizeText(quint64 size)
{
    // The size is cut to the signed maximum first. A saturated unsigned value would otherwise turn
    // negative in the conversion.
    return humanReadableSize(qint64(qMin(size, quint64(std::numeric_limits<qint64>::max()))));
}

QString readyPageText(const char *text)
{
    // These functions belong to no QObject class, so the page's translation context is named by
    // hand. The name has to match the class, or the texts stay untranslated.
    return QCoreApplication::translate("Pakwright::ReadyForInstallationPage", text);
}

} // namespace

// Works on the figures it is given and touches no widget; checkDiskSpace() applies the result. The
// message passed in is replaced when space is short and extended when there is enough.
DiskSpaceCheck DiskSpaceCheck::evaluate(const WexUpdater::VolumeInfo &target,
                                        const WexUpdater::VolumeInfo &temporaryVolume,
                                        quint64 required, quint64 temporary,
                                        quint64 localRepositorySize, const QString &message)
{
    DiskSpaceCheck check;
    check.message = message;
    // Two zeros mean that the volume could not be read. The message goes back unchanged, with the
    // outcome and sizes of a newly constructed check.
    if (target.size() == 0 && target.availableSize() == 0)
        return check;

    // The installation size alone picks the rule, which then applies to the temporary size too.
    // Needs of 300 MiB and 10 MiB become 556 and 266 MiB; needs of 100 MiB and 10 MiB become 110
    // and 11 MiB. Both ways end in sums that stop at the maximum.
    if (required > LargeSizeMargin - 1) {
        check.required = saturatedSum(required, LargeSizeMargin);
        check.temporary = saturatedSum(temporary, LargeSizeMargin);
    } else {
        check.required = withTenthMore(required);
        check.temporary = withTenthMore(temporary);
    }
    // Added after the reserve because this size is known exactly.
    check.required = saturatedSum(check.required, localRepositorySize);

    // Shortage is assumed first, so the three early returns below need not set the outcome.
    check.outcome = TooLittle;
    const quint64 available = target.availableSize();
    const quint64 both = saturatedSum(check.required, check.temporary);
    // On one volume both needs share the same free space. An exact fit counts as too little here,
    // whereas the separate tests below let an exact fit pass.
    if (target == temporaryVolume && available <= both) {
        check.message = readyPageText("Not enough disk space to store temporary files and the "
                                      "installation! Available space: %1, at least required %2.")
                .arg(sizeText(available), sizeText(both));
        return check;
    }
    if (check.required > available) {
        check.message = readyPageText("Not enough disk space to store all selected components! "
                                      "Available space: %1, at least required: %2.")
                .arg(sizeText(available), sizeText(check.required));
        return check;
    }
    if (check.temporary > temporaryVolume.availableSize()) {
        check.message = readyPageText("Not enough disk space to store temporary files! "
                                      "Available space: %1, at least required: %2.")
                .arg(sizeText(temporaryVolume.availableSize()), sizeText(check.temporary));
        return check;
    }

    check.outcome = Enough;
    // Cannot wrap below zero: a need greater than the available space has already returned above.
    const quint64 remainder = available - check.required;
    // Example: on a 100 GiB volume with 500 MiB left the 1% note appears, since 1% is 1 GiB. On a
    // 5 GiB volume with 80 MiB left it does not, as 1% is about 51 MiB, but the note about 100 MB
    // does.
    if (double(target.size()) * 0.01 > double(remainder)) {
        check.message = readyPageText("The volume you selected for installation seems to have "
                                      "sufficient space for installation, but there will be less "
                                      "than 1% of the volume's space available afterwards. %1")
                .arg(check.message);
    } else if (remainder < LowSpaceLeft) {
        check.message = readyPageText("The volume you selected for installation seems to have "
                                      "sufficient space for installation, but there will be less "
                                      "than 100 MB available afterwards. %1").arg(check.message);
    }
    // The size named to the user is the plain need, without the reserve or the local repository
    // that the tests above included.
    check.message = QString::fromLatin1("%1 %2").arg(check.message,
            readyPageText("Installation will use %1 of disk space.").arg(sizeText(required)));
    return check;
}

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_msgLabel(new QLabel(this))
    , m_taskDetailsBrowser(new QTextBrowser(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("ReadyForInstallationPage"));

    auto *baseLayout = new QVBoxLayout(this);
    baseLayout->setObjectName(QLatin1String("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QLatin1String("TopLayout"));
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QLatin1String("MessageLabel"));
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    topLayout->addWidget(m_msgLabel);
    baseLayout->addLayout(topLayout);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QLatin1String("BottomLayout"));
    bottomLayout->addStretch();
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setObjectName(QLatin1String("TaskDetailsBrowser"));
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskDetailsBrowser->setVisible(false);
    bottomLayout->addWidget(m_taskDetailsBrowser);
    // Index 1 is the text browser, after the stretch at index 0. The factor gives it the room once
    // it is visible.
    bottomLayout->setStretch(1, 10);
    baseLayout->addLayout(bottomLayout);

    // A commit page shows the Commit button in place of Next, and QWizard does not let the user go
    // back past it afterwards.
    setCommitPage(true);
}

void ReadyForInstallationPage::entering()
{
    // Kept incomplete until the checks below have passed. The uninstaller branch sets it to
    // complete itself and returns, as it has neither dependencies nor disk space to check.
    setComplete(false);
    PackageManagerCore *core = packageManagerCore();

    if (core->isUninstaller()) {
        m_taskDetailsBrowser->setVisible(false);
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Ready to Uninstall"));
        // The label shows markup, so the path is escaped before it goes in. Both values are
        // inserted by one arg() call, so a "%1" inside the product name is not replaced by the
        // path.
        const QString target = QDir::toNativeSeparators(
                QDir(core->value(QLatin1String("TargetDir"))).absolutePath());
        m_msgLabel->setText(tr("Setup is now ready to begin removing %1 from your computer.<br>"
                               "<font color=\"red\">The program directory %2 will be deleted "
                               "completely</font>, including all content in that directory!")
                            .arg(productName(), target.toHtmlEscaped()));
        setComplete(true);
        return;
    }

    if (core->isPackageManager() || core->isUpdater()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setColoredTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Ready to Install"));
        m_msgLabel->setText(tr("Setup is now ready to begin installing %1 on your computer.")
                            .arg(productName()));
    }

    QString htmlOutput;
    const bool componentsOk = calculateComponents(&htmlOutput);
    m_taskDetailsBrowser->setHtml(htmlOutput);
    // The details appear when the dependencies cannot be resolved, where they carry the error, and
    // otherwise just in verbose runs.
    m_taskDetailsBrowser->setVisible(!componentsOk || isVerbose());
    setComplete(componentsOk);

    // Comes last for two reasons: it builds on the label text set above, and it may take back the
    // completeness granted by the dependency check.
    checkDiskSpace();
}

void ReadyForInstallationPage::leaving()
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

bool ReadyForInstallationPage::calculateComponents(QString *summary)
{
    // Names, reasons and errors come from repository data: shown as text, never as markup.
    PackageManagerCore *core = packageManagerCore();
    QString html;
    // The removal is calculated first, and if it fails the installation is not calculated at all.
    // The lists below are read only after both have succeeded.
    const bool ok = core->calculateComponentsToUninstall() && core->calculateComponentsToInstall();
    if (!ok) {
        html = QString::fromLatin1("<h2><font color=\"red\">%1</font></h2><ul>")
                .arg(tr("Cannot resolve all dependencies."));
        const QString error = core->componentsToInstallError();
        if (!error.isEmpty())
            html += QString::fromLatin1("<li> %1 </li>").arg(error.toHtmlEscaped());
        html += QLatin1String("</ul>");
    } else {
        const QList<Component *> toUninstall = core->componentsToUninstall();
        if (!core->isUpdater() && !toUninstall.isEmpty()) {
            html += QString::fromLatin1("<h3>%1</h3><ul>")
                    .arg(tr("Components about to be removed."));
            for (Component *component : toUninstall)
                html += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
            html += QLatin1String("</ul>");
        }

        QString lastReason;
        bool groupOpen = false;
        const QList<Component *> toInstall = core->orderedComponentsToInstall();
        for (Component *component : toInstall) {
            const QString reason = core->installReason(component);
            // Starts a new list when the reason changes from one component to the next: reasons A,
            // A, B give a heading A with two entries and a heading B with one. The components keep
            // their order, so a reason that returns later gets a second heading. groupOpen is
            // needed because a first reason that is empty would equal the initial lastReason and
            // get no heading.
            if (!groupOpen || reason != lastReason) {
                if (groupOpen)
                    html += QLatin1String("</ul>");
                html += QString::fromLatin1("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
                lastReason = reason;
                groupOpen = true;
            }
            html += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
        }
        if (groupOpen)
            html += QLatin1String("</ul>");
    }

    if (summary)
        *summary = html;
    return ok;
}

void ReadyForInstallationPage::checkDiskSpace()
{
    PackageManagerCore *core = packageManagerCore();
    const WexUpdater::VolumeInfo temporaryVolume = WexUpdater::VolumeInfo::fromPath(QDir::tempPath());
    const WexUpdater::VolumeInfo target =
            WexUpdater::VolumeInfo::fromPath(core->value(QLatin1String("TargetDir")));

    // An unreadable volume does not block the installation: the page keeps the state that
    // entering() gave it.
    if (target.size() == 0 && target.availableSize() == 0) {
        qDebug().noquote() << QString::fromLatin1("Could not determine available space on device. "
                                                  "Volume descriptor: %1, Mount path: %2. "
                                                  "Continue silently.")
                              .arg(target.volumeDescriptor(), target.mountPath());
        return;
    }

    if (target == temporaryVolume) {
        qDebug().noquote() << "Tmp and install folder are on the same volume. Volume mount point:"
                           << target.mountPath() << "Free space available:"
                           << sizeText(target.availableSize());
    } else {
        qDebug().noquote() << "Tmp is on a different volume than the install folder. Tmp volume "
                              "mount point:" << temporaryVolume.mountPath()
                           << "Free space available:" << sizeText(temporaryVolume.availableSize())
                           << "Install volume mount point:" << target.mountPath()
                           << "Free space available:" << sizeText(target.availableSize());
    }

    quint64 repositorySize = 0;
    // An installer that builds a local repository from its own binary needs room for that as well;
    // the size of the running executable is counted for it.
    if (PackageManagerCore::createLocalRepositoryFromBinary() && core->isInstaller())
        repositorySize = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());

    const DiskSpaceCheck check = DiskSpaceCheck::evaluate(target, temporaryVolume,
            core->requiredDiskSpace(), core->requiredTemporaryDiskSpace(), repositorySize,
            m_msgLabel->text());

    qDebug().noquote() << "Installation space required:" << sizeText(check.required)
                       << "Temporary space required:" << sizeText(check.temporary)
                       << "Local repository size:" << sizeText(repositorySize);

    m_msgLabel->setText(check.message);
    // Can withdraw completeness but does not grant it, so a failed dependency check still holds
    // the page when there is plenty of space.
    if (check.outcome == DiskSpaceCheck::TooLittle)
        setComplete(false);
}

// ---------------------------------------------------------------------------------------------
// PerformInstallationPage

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String("PerformInstallationPage"));

    m_performInstallationForm->setupUi(this);

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, SIGNAL(detailTextChanged(QString)), m_performInstallationForm,
            SLOT(appendProgressDetails(QString)));
    connect(coordinator, SIGNAL(detailTextResetNeeded()), m_performInstallationForm,
            SLOT(clearDetailsBrowser()));
    connect(m_performInstallationForm, SIGNAL(showDetailsChanged()), this,
            SLOT(toggleDetailsWereChanged()));

    connect(core, SIGNAL(installationStarted()), this, SLOT(installationStarted()));
    connect(core, SIGNAL(installationFinished()), this, SLOT(installationFinished()));
    connect(core, SIGNAL(uninstallationStarted()), this, SLOT(uninstallationStarted()));
    connect(core, SIGNAL(uninstallationFinished()), this, SLOT(uninstallationFinished()));
    connect(core, SIGNAL(titleMessageChanged(QString)), this, SLOT(setTitleMessage(QString)));
    // The value takes two steps: this signal makes the core emit its own, and that one is
    // connected to the slot in PackageManagerGui which sets m_autoSwitchPage.
    connect(this, SIGNAL(setAutomatedPageSwitchEnabled(bool)), core,
            SIGNAL(setAutomatedPageSwitchEnabled(bool)));

    m_performInstallationForm->setDetailsWidgetVisible(true);

    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    delete m_performInstallationForm;
}

bool PerformInstallationPage::isAutoSwitching() const
{
    // Open details mean that the user is reading, so the wizard should not turn the page by itself
    // when the run ends.
    return !m_performInstallationForm->isShowingDetails();
}

bool PerformInstallationPage::isInterruptible() const
{
    return !m_runOver;
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

// Prepares the page for the current mode and schedules the matching run in the core. m_runOver is
// reset here because the same page object is used again after a restart.
void PerformInstallationPage::entering()
{
    setComplete(false);
    m_runOver = false;
    PackageManagerCore *core = packageManagerCore();

    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        // The short delay lets entering(), the control script's callback and the first paint
        // finish before the work begins. Called directly, the run would start in the middle of the
        // page change.
        QTimer::singleShot(30, core, SLOT(runUninstaller()));
    } else if (core->isPackageManager() || core->isUpdater()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        QTimer::singleShot(30, core, SLOT(runPackageUpdater()));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        QTimer::singleShot(30, core, SLOT(runInstaller()));
    }

    m_performInstallationForm->enableDetails();
    // Clears a value left by an earlier visit. It comes before the verbose toggle, so that a
    // change of the details can still set the value to match what is shown.
    emit setAutomatedPageSwitchEnabled(true);

    if (isVerbose())
        m_performInstallationForm->toggleDetails();
}

void PerformInstallationPage::leaving()
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startUpdateProgress();
}

// Also serves as the end of an uninstallation. With the details closed it stops after the
// clean-up, because showFinishedPage() turns the page. With them open the page becomes complete
// and waits for the user, and Commit gets the text of Next since it now merely leads on.
void PerformInstallationPage::installationFinished()
{
    m_performInstallationForm->stopUpdateProgress();
    // Nothing is left to interrupt, and closing the wizard after a success is no cancellation.
    m_runOver = true;
    PackageManagerCore *core = packageManagerCore();
    if (core->status() == PackageManagerCore::Success && wizard())
        disconnect(wizard(), SIGNAL(rejected()), core, SLOT(setCanceled()));
    if (isAutoSwitching())
        return;

    m_performInstallationForm->scrollDetailsToTheEnd();
    m_performInstallationForm->setDetailsButtonEnabled(false);
    setComplete(true);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::NextButton));
}

void PerformInstallationPage::uninstallationStarted()
{
    m_performInstallationForm->startUpdateProgress();
    // An uninstallation offers no cancelling from its start to its end, which is why
    // uninstallationFinished() disables the button once more after the shared clean-up.
    disableCancelButton();
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    disableCancelButton();
}

void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(isAutoSwitching());
}

void PerformInstallationPage::disableCancelButton()
{
    if (QWizard *gui = wizard()) {
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

// ---------------------------------------------------------------------------------------------
// FinishedPage

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_msgLabel(new QLabel(this))
    , m_runItCheckBox(new QCheckBox(this))
{
    setObjectName(QLatin1String("FinishedPage"));
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));

    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QLatin1String("MessageLabel"));
    m_msgLabel->setText(tr("Click Finish to exit the %1 Wizard.").arg(productName()));

    m_runItCheckBox->setObjectName(QLatin1String("RunItCheckBox"));
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_runItCheckBox);

    setCommitPage(true);
}

PackageManagerGui *FinishedPage::gui() const
{
    return qobject_cast<PackageManagerGui *>(wizard());
}

// Hands the closing role to the button that fits the mode. In maintenance runs Cancel becomes
// Finish and Commit becomes Restart. In an installer the Finish button does it. An uninstaller has
// none, so no program is started there. The rest resets the texts and decides whether the offer to
// run the program is shown.
void FinishedPage::entering()
{
    // The previous visit may have used another button, as a restart can change the mode. Its click
    // handler goes first, so that it does not stay behind on a button with a different role.
    if (m_commitButton) {
        disconnect(m_commitButton, SIGNAL(clicked()), this, SLOT(handleFinishClicked()));
        m_commitButton = nullptr;
    }

    PackageManagerCore *core = packageManagerCore();
    PackageManagerGui *wizardGui = gui();
    if (!wizardGui)
        return;

    if (core->isUpdater() || core->isPackageManager()) {
        if (QAbstractButton *cancel = wizardGui->button(QWizard::CancelButton)) {
            m_commitButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            // Unique: a run that ended here before, without Restart, left these in place.
            connect(cancel, SIGNAL(clicked()), wizardGui, SIGNAL(finishButtonClicked()),
                    Qt::UniqueConnection);
            connect(cancel, SIGNAL(clicked()), core, SIGNAL(finishButtonClicked()),
                    Qt::UniqueConnection);
            // Closing the wizard from here ends a successful run; it is no cancellation.
            disconnect(wizardGui, SIGNAL(rejected()), core, SLOT(setCanceled()));
            // Commit is labelled Restart here. Its click has to undo the changed role of Cancel
            // before the wizard starts over.
            connect(wizardGui->button(QWizard::CommitButton), SIGNAL(clicked()), this,
                    SLOT(cleanupChangedConnects()), Qt::UniqueConnection);
        }
        setButtonText(QWizard::CommitButton, tr("Restart"));
        setButtonText(QWizard::CancelButton,
                      wizardGui->defaultButtonText(QWizard::FinishButton));
    } else {
        if (core->isInstaller()) {
            m_commitButton = wizardGui->button(QWizard::FinishButton);
            if (auto *finish = qobject_cast<QPushButton *>(m_commitButton))
                finish->setDefault(true);
        }
        // The option must be set before updateButtonLayout() below, which leaves the slot of
        // Cancel empty because of it.
        wizardGui->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = wizardGui->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }

    wizardGui->updateButtonLayout();

    if (m_commitButton) {
        // Disconnected before it is connected, so that one click cannot start the program twice.
        disconnect(m_commitButton, SIGNAL(clicked()), this, SLOT(handleFinishClicked()));
        connect(m_commitButton, SIGNAL(clicked()), this, SLOT(handleFinishClicked()));
    }

    // The wizard reuses its pages after a restart: an earlier failure must not linger.
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));
    m_msgLabel->setText(tr("Click Finish to exit the %1 Wizard.").arg(productName()));

    if (core->status() != PackageManagerCore::Success) {
        setColoredTitle(tr("The %1 Wizard failed.").arg(productName()));
    } else {
        const QString finishedText = core->value(QLatin1String("FinishedText"));
        if (!finishedText.isEmpty())
            m_msgLabel->setText(finishedText);

        // The offer appears after a successful run with a configured program and not in an
        // uninstaller. Returning here keeps the box visible and skips the lines below that hide
        // and clear it.
        if (!core->isUninstaller() && !core->value(QLatin1String("RunProgram")).isEmpty()) {
            m_runItCheckBox->show();
            m_runItCheckBox->setText(core->value(QLatin1String("RunProgramDescription"),
                                                 tr("Run %1 now.")).arg(productName()));
            return;
        }
    }

    m_runItCheckBox->hide();
    // handleFinishClicked() looks at the check mark and not at visibility, so hiding the box alone
    // would still start the program.
    m_runItCheckBox->setChecked(false);
}

void FinishedPage::leaving()
{
    PackageManagerGui *wizardGui = gui();
    if (!wizardGui)
        return;
    if (QAbstractButton *cancel = wizardGui->button(QWizard::CancelButton))
        cancel->setVisible(false);
    wizardGui->updateButtonLayout();
    setButtonText(QWizard::CommitButton, wizardGui->defaultButtonText(QWizard::CommitButton));
    setButtonText(QWizard::CancelButton, wizardGui->defaultButtonText(QWizard::CancelButton));
}

// Starts the configured program as a process of its own, which goes on running after the wizard
// has closed. Variables are replaced in both the program and its arguments at this point, with the
// values that hold at the end of the run. A failed start is logged and does not keep the wizard
// open.
void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *core = packageManagerCore();
    const QString program = core->replaceVariables(core->value(QLatin1String("RunProgram")));
    const QStringList arguments =
            core->replaceVariables(core->values(QLatin1String("RunProgramArguments")));
    if (!m_runItCheckBox->isChecked() || program.isEmpty())
        return;

    qDebug() << "starting" << program << arguments;
    if (!QProcess::startDetached(program, arguments))
        qWarning().noquote() << "Could not start" << program;
}

// Reverses the connections entering() made for a maintenance run: Cancel no longer announces a
// finish, and closing the wizard counts as a cancellation again. It then removes its own link, so
// that later clicks on Commit do not run it. A connection added to the maintenance branch of
// entering() needs its counterpart here.
void FinishedPage::cleanupChangedConnects()
{
    PackageManagerGui *wizardGui = gui();
    if (!wizardGui)
        return;
    if (QAbstractButton *cancel = wizardGui->button(QWizard::CancelButton)) {
        PackageManagerCore *core = packageManagerCore();
        disconnect(cancel, SIGNAL(clicked()), wizardGui, SIGNAL(finishButtonClicked()));
        disconnect(cancel, SIGNAL(clicked()), core, SIGNAL(finishButtonClicked()));
        connect(wizardGui, SIGNAL(rejected()), core, SLOT(setCanceled()), Qt::UniqueConnection);
        disconnect(wizardGui->button(QWizard::CommitButton), SIGNAL(clicked()), this,
                   SLOT(cleanupChangedConnects()));
        // Cancel cancels again: it must not start the program on the pages that follow.
        if (m_commitButton == cancel) {
            disconnect(cancel, SIGNAL(clicked()), this, SLOT(handleFinishClicked()));
            m_commitButton = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// RestartPage

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QLatin1String("RestartPage"));
    setColoredTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    // The page leads back to the introduction through nextId(), so the wizard must not treat it as
    // its end.
    setFinalPage(false);
}

int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

// A needed hard restart closes the wizard with accept(), which emits no rejected() and so is not
// taken for a cancellation. Otherwise the wizard starts over within the same process.
void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (QWizard *gui = wizard())
            gui->accept();
        return;
    }
    if (QWizard *gui = wizard()) {
        if (QAbstractButton *finish = gui->button(QWizard::FinishButton))
            finish->setVisible(false);
    }
    // Queued, so that the change to this page is complete before the wizard begins again from the
    // start. The method is found by name at run time.
    QMetaObject::invokeMethod(this, "restart", Qt::QueuedConnection);
}

void RestartPage::leaving()
{
}

// ---------------------------------------------------------------------------------------------

} // namespace Pakwright

// ---------------------------------------------------------------------------------------------
// DynamicInstallerPage

using namespace Pakwright;

namespace {

// Letters of any script, digits, "_" and "$", not starting with a digit: a name that can stand
// as it is in the script text that defines the form's accessors.
bool isScriptIdentifier(const QString &name)
{
    // Works on whole code points, so a letter outside the basic plane is tested as one character
    // and not as two surrogate halves. "Form_1" passes; "1Form", "my-form" and an empty name do
    // not.
    const QVector<uint> characters = name.toUcs4();
    if (characters.isEmpty() || QChar::isDigit(characters.first()))
        return false;
    for (const uint character : characters) {
        if (!QChar::isLetterOrNumber(character) && character != '_' && character != '$')
            return false;
    }
    return true;
}

} // namespace

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    // Three things depend on this name: the script global of the page, its control script callback
    // and the search in setValidatorForCustomPageRequested(). It is taken once, so renaming the
    // form later does not change it.
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    // The wizard's showEvent() gives a blank subtitle to the pages present at that time. A page
    // inserted later gets its own here, so that its header keeps its height.
    setColoredSubTitle(QLatin1String(" "));
    setColoredTitle(widget->windowTitle());

    // The page's state lives in dynamic properties of the form, not in members, so that a change
    // made on the form and one made through the page end in the same place. The defaults are set
    // before the event filter is installed and so cause no reaction.
    m_widget->setProperty("complete", true);
    m_widget->setProperty("final", false);
    m_widget->setProperty("commit", false);
    m_widget->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    // The layout makes the form a child of this page, so the form is deleted with the page unless
    // it is removed or deleted earlier.
    layout->addWidget(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    addPageAndProperties(core->controlScriptEngine());
    addPageAndProperties(core->componentScriptEngine());
}

QWidget *DynamicInstallerPage::widget() const
{
    return m_widget;
}

// Links the two script objects of a form. For a form named Options, the line "Options.complete =
// false" runs a setter that assigns DynamicOptions.complete; that reaches setComplete() and the
// form's property, and the event filter then tells the wizard. Both objects must be registered
// first, because the script text below refers to them by name.
void DynamicInstallerPage::addPageAndProperties(ScriptEngine *engine)
{
    engine->addToGlobalObject(this);
    engine->addToGlobalObject(m_widget);

    const QString name = m_widget->objectName();
    // The name goes into the script text without quotes. One that is no identifier would make the
    // text invalid, so the accessors are left out, while the page and the form remain registered.
    if (!isScriptIdentifier(name)) {
        qWarning().noquote() << "The form name" << name
                             << "is no script identifier; its page properties stay unreachable"
                                " from the form.";
        return;
    }
    static const char *const properties[] = { "final", "commit", "complete" };
    for (const char *property : properties) {
        engine->evaluate(QString::fromLatin1("Object.defineProperty(%1, \"%2\", {get : function() "
                "{ return Dynamic%1.%2; },set: function(val) { Dynamic%1.%2 = val; }});")
                .arg(name, QLatin1String(property)), QString(), 1);
    }
}

bool DynamicInstallerPage::isFinal() const
{
    return m_widget->property("final").toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    setWidgetProperty("final", final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget->property("commit").toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    setWidgetProperty("commit", commit);
}

bool DynamicInstallerPage::isComplete() const
{
    return m_widget->property("complete").toBool();
}

void DynamicInstallerPage::setComplete(bool complete)
{
    setWidgetProperty("complete", complete);
}

void DynamicInstallerPage::setWidgetProperty(const char *name, bool value)
{
    // An unchanged value must not reach the form: every property change re-queries the page.
    if (m_widget->property(name).toBool() != value)
        m_widget->setProperty(name, value);
}

// Turns changes on the form into wizard state: a new window title becomes the page title, and a
// changed property makes the wizard ask for completeness again.
bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_widget) {
        switch (event->type()) {
        case QEvent::WindowTitleChange:
            setColoredTitle(m_widget->windowTitle());
            break;
        case QEvent::DynamicPropertyChange:
            emit completeChanged();
            // Passed on when it differs from what the page reports, so that a change of some other
            // property, such as "complete", does not set the page type again.
            if (m_widget->property("final").toBool() != isFinalPage())
                setFinalPage(m_widget->property("final").toBool());
            if (m_widget->property("commit").toBool() != isCommitPage())
                setCommitPage(m_widget->property("commit").toBool());
            break;
        default:
            break;
        }
    }
    // The event goes on to the base class and then to the form: this filter watches but does not
    // consume.
    return PackageManagerPage::eventFilter(object, event);
}

#include "packagemanagergui.moc"

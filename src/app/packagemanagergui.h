/*
 * Declares the installer's wizard window and the pages it leads through. Each page takes the
 * engine, PackageManagerCore, in its constructor, so wizard and pages act on one run through a
 * shared object. On a page change the wizard calls the leaving() and entering() hooks, and the
 * entered() and left() signals follow. In between, Qt asks a page through isComplete(),
 * validatePage() and nextId() whether the user may go on, and where to.
 */
#ifndef PAKWRIGHT_PACKAGEMANAGERGUI_H
#define PAKWRIGHT_PACKAGEMANAGERGUI_H

#include "packagemanagercore.h"
#include "wexgenericfactory.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QWizard>
#include <QWizardPage>

#include <memory>

// The types declared here appear below only as pointers or references, so their names are enough;
// a source file that uses their members includes the full headers itself. The macros put the names
// into Qt's namespace when Qt is built with one.
QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QRadioButton;
class QShowEvent;
class QTextBrowser;
class QUrl;
QT_END_NAMESPACE

namespace WexUpdater {
class VolumeInfo;
}

namespace Pakwright {

class Component;
class PackageManagerCore;
class PackageManagerPage;
class ScriptEngine;

// ---------------------------------------------------------------------------------------------
// PackageManagerGui

// The wizard window of every graphical run; the page sets derive from it. While it exists it
// is the engine's GUI object, which scripts reach as the global "gui".
class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerGui)

public:
    PackageManagerGui(PackageManagerCore *core, QWidget *parent);
    // Pure, so only derived wizards can be created, yet it still needs a body because every
    // derived destructor calls it. That body belongs where Private is a complete type, as the
    // unique_ptr deletes it there.
    ~PackageManagerGui() override = 0;

    static QWizard::WizardStyle getStyle(const QString &name);

    void loadControlScript(const QString &scriptPath);
    // Neither this nor executeControlScript() takes a script, so both depend on
    // loadControlScript() having run before them.
    void callControlScriptMethod(const QString &methodName);
    void executeControlScript(int pageId);

    // The lookups return plain QWidget pointers; a caller that needs the page interface has to
    // cast the result and check it.
    QWidget *pageById(int id) const;
    QWidget *pageByObjectName(const QString &name) const;
    QWidget *currentPageWidget() const;
    QWidget *pageWidgetByObjectName(const QString &name) const;

    QString defaultButtonText(int wizardButton) const;
    // Buttons are passed as int, holding a QWizard::WizardButton value, so that scripts can name
    // them by number.
    void clickButton(int wizardButton, int delayInMs = 0);
    bool isButtonEnabled(int wizardButton);

    void updateButtonLayout();
    void showSettingsButton(bool show);
    void setSettingsButtonEnabled(bool enable);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    // Qt routes the Cancel button, the Escape key and closing the window through reject(), so
    // whatever must happen before the wizard goes away has to hold for all three.
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

protected Q_SLOTS:
    // String-based connections compare argument types as text. The enum and Component therefore
    // keep their full Pakwright:: qualification in these slots; a shortened name would still
    // compile but would not match a signal that spells it out.
    void wizardPageInsertionRequested(QWidget *widget,
                                      Pakwright::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
                                        Pakwright::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Pakwright::Component *component, const QString &name,
                                            const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

private Q_SLOTS:
    void onLanguageChanged();
    // Hides the QWizard signal of the same name. A pointer-to-member connect must write
    // &QWizard::customButtonClicked to mean the signal, as &PackageManagerGui::customButtonClicked
    // is this slot.
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    // QWizard's page change signal carries just the new id, -1 when there is no current page. The
    // page being left has to be remembered from the previous change for its leaving() to be
    // called.
    void currentPageChanged(int newId);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    PackageManagerCore *packageManagerCore() const { return m_core; }

private:
    class Private;
    // Members are initialised in declaration order, so d is built before m_core is set; the
    // constructor of Private cannot read the engine through packageManagerCore().
    const std::unique_ptr<Private> d;
    PackageManagerCore *const m_core;

    // The button a script or caller names, as the wizard shows it right now.
    QAbstractButton *mappedButton(int wizardButton) const;
    // Button texts are translated, so a recorded set holds for one language and goes stale when
    // the language changes.
    void recordDefaultButtonTexts();
};

// ---------------------------------------------------------------------------------------------
// PackageManagerPage

// What every page of the wizard shares: the engine, pictures and coloured titles from the
// configuration, an explicit completeness flag, the hooks the wizard calls on a page change,
// validation by a component script and the rule that skips the licence page.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);

    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    virtual QPixmap bannerPixmap() const;
    virtual bool isInterruptible() const;
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset);
    virtual QWidget *findWidget(const QString &objectName) const;

    PackageManagerCore *packageManagerCore() const;

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    // Qt enables Next or Finish by this answer, but asks again only after completeChanged(). An
    // override whose result depends on other state must emit that signal when the state changes.
    bool isComplete() const override;
    void setComplete(bool complete);

    void setValidatePageComponent(Component *component);
    // Qt calls this when the user clicks Next or Finish; returning false keeps the wizard on this
    // page.
    bool validatePage() override;
    // Qt also calls this merely to decide which buttons to show, possibly many times per page, so
    // it must have no side effects. A result of -1 marks the page as the last one.
    int nextId() const override;

    bool settingsButtonRequested() const;
    void setSettingsButtonRequested(bool request);

Q_SIGNALS:
    void entered();
    void left();

protected:
    // Called by the wizard on a page change, before it emits entered() or left().
    virtual void entering();
    virtual void leaving();

private:
    // Lets the wizard call the protected hooks. Access is checked against the static type, so a
    // call through a PackageManagerPage pointer also reaches overrides that are protected in the
    // derived page.
    friend class PackageManagerGui;

    bool m_complete;
    QString m_titleColor;
    bool m_needsSettingsButton;
    PackageManagerCore *m_core;
    Component *m_validatePageComponent;
};

// ---------------------------------------------------------------------------------------------
// PackageManagerPageFactory

// Page creators by page id, each taking the engine. Nothing registers one by default.
class PackageManagerPageFactory
        : public WexGenericFactory<PackageManagerPage, int, PackageManagerCore *>
{
public:
    static PackageManagerPageFactory &instance();

private:
    // Private, so callers register and look up creators through the one object that instance()
    // returns.
    PackageManagerPageFactory() = default;
};

// ---------------------------------------------------------------------------------------------
// IntroductionPage

// The first page of every wizard: the welcome, the choice of maintenance run, and the place
// where Next fetches the package metadata.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);

    void setText(const QString &text);

    void showAll();
    void hideAll();
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);

    bool validRepositoriesAvailable() const;

    // Runs inside the click on Next: the wizard stays here until this returns, and moves on only
    // if the result is true.
    bool validatePage() override;
    int nextId() const override;

Q_SIGNALS:
    void packageManagerCoreTypeChanged();

public Q_SLOTS:
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setErrorMessage(const QString &error);
    void onCoreNetworkSettingsChanged();

private Q_SLOTS:
    // Choosing another radio button makes Qt report two toggles, false from the old button and
    // true from the new one. The bool tells them apart, so that one choice does not switch the run
    // twice.
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

protected:
    void entering() override;
    void leaving() override;

private:
    // Runs entering(), shows the Settings button for the new run, then switches the engine.
    void switchRun(bool showSettings, void (PackageManagerCore::*setMode)());
    void setWidgetsVisible(bool visible);

    bool m_updatesFetched = false;
    bool m_allPackagesFetched = false;

    QLabel *m_label;
    QLabel *m_msgLabel;
    QLabel *m_errorLabel;
    QProgressBar *m_progressBar;
    QRadioButton *m_packageManager;
    QRadioButton *m_updateComponents;
    QRadioButton *m_removeAllComponents;
};

// ---------------------------------------------------------------------------------------------
// LicenseAgreementPage

// The licences of the components about to be installed, to be accepted before going on.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)
    class ClickForwarder;

public:
    explicit LicenseAgreementPage(PackageManagerCore *core);

    bool isComplete() const override;

protected:
    void entering() override;

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    // Qt passes null when the list loses its current item, for example when it is cleared.
    void currentItemChanged(QListWidgetItem *current);

private:
    // A QHash has no defined iteration order, while m_shownLicenses is a list compared by
    // position: [A, B] and [B, A] count as different. Rows need an order of their own if an
    // unchanged set is to be recognised.
    void addLicenseItem(const QHash<QString, QPair<QString, QString>> &hash);
    void updateUi();

    QTextBrowser *m_textBrowser;
    QListWidget *m_licenseListWidget;
    QRadioButton *m_acceptRadioButton;
    QRadioButton *m_rejectRadioButton;
    QLabel *m_acceptLabel;
    QLabel *m_rejectLabel;
    // The licences the page showed last, as name and text, to notice when they change.
    QList<QPair<QString, QString>> m_shownLicenses;
};

// ---------------------------------------------------------------------------------------------
// ComponentSelectionPage

class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool isComplete() const override;

    // Q_INVOKABLE puts these methods into the meta-object, which is how scripts find them; without
    // it they could be called from C++ only.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

protected:
    void showEvent(QShowEvent *event) override;
    void entering() override;

private Q_SLOTS:
    void setModified(bool modified);

private:

    class Private;
    friend class Private;
    // Private is incomplete in this header, so code that creates, deletes or dereferences d has to
    // stay in the source file that defines it.
    Private *const d;
};

// ---------------------------------------------------------------------------------------------
// TargetDirectoryPage

class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);

    QString targetDir() const;
    void setTargetDir(const QString &path);

    // Qt calls this when the page is reached through Next, not when Back returns to it. Work
    // needed on every visit belongs in entering() instead.
    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

    QString targetDirWarning() const;
    bool askQuestion(const QString &identifier, const QString &message);
    bool failWithError(const QString &identifier, const QString &message);

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void dirRequested();

private:

    QLineEdit *m_lineEdit;
    QLabel *m_warningLabel;
};

// ---------------------------------------------------------------------------------------------
// StartMenuDirectoryPage

class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    QString startMenuDir() const;
    void setStartMenuDir(const QString &name);

protected:
    void leaving() override;

private Q_SLOTS:
    // As in the licence list, current is null when nothing is current any more.
    void currentItemChanged(QListWidgetItem *current);

private:

    QString m_startMenuPath;
    QLineEdit *m_lineEdit;
    QListWidget *m_listWidget;
};

// ---------------------------------------------------------------------------------------------
// ReadyForInstallationPage

// The ready page's verdict on the space a run needs, worked out from the volumes and the
// engine's sizes alone.
struct DiskSpaceCheck
{
    // A fresh DiskSpaceCheck is Unmeasured with both sizes zero, so read outcome first: a zero
    // size alone does not mean that no space is needed.
    enum Outcome {
        Unmeasured,
        TooLittle,
        Enough
    };

    Outcome outcome = Unmeasured;
    // With margin; required includes the local repository.
    quint64 required = 0;
    quint64 temporary = 0;
    // The message label's new text.
    QString message;

    // Static and free of widgets, so it can run without a page. The three sizes are all quint64,
    // so the compiler will not notice swapped arguments. Being unsigned, they also wrap on
    // subtraction: 3 - 5 gives 18446744073709551614, so compare before taking a difference.
    static DiskSpaceCheck evaluate(const WexUpdater::VolumeInfo &target,
                                   const WexUpdater::VolumeInfo &temporaryVolume,
                                   quint64 required, quint64 temporary,
                                   quint64 localRepositorySize, const QString &message);
};

class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);

protected:
    void entering() override;
    void leaving() override;

private:
    // Success is the return value, and the text for the user comes back through summary.
    bool calculateComponents(QString *summary);
    void checkDiskSpace();

    QLabel *m_msgLabel;
    QTextBrowser *m_taskDetailsBrowser;
};

// ---------------------------------------------------------------------------------------------
// PerformInstallationPage

class PerformInstallationForm;

class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    bool isAutoSwitching() const;
    bool isInterruptible() const override;

Q_SIGNALS:
    // Has the same signature as the wizard's slot of this name, so the two can be connected
    // directly.
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();

private:
    void disableCancelButton();

    PerformInstallationForm *m_performInstallationForm;
    // False from construction on, so a new page starts with its run not yet over.
    bool m_runOver = false;
};

// ---------------------------------------------------------------------------------------------
// FinishedPage

class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

public Q_SLOTS:
    // Qt calls a slot once per connection, so connecting a button twice would finish twice on one
    // click. m_commitButton records the connected button, which may differ between visits, so that
    // the right one can be disconnected.
    void handleFinishClicked();
    void cleanupChangedConnects();

protected:
    void entering() override;
    void leaving() override;

private:
    PackageManagerGui *gui() const;

    QLabel *m_msgLabel;
    QCheckBox *m_runItCheckBox;
    // The wizard button whose clicked() runs handleFinishClicked() right now.
    QAbstractButton *m_commitButton = nullptr;
};

// ---------------------------------------------------------------------------------------------
// RestartPage

class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);

    int nextId() const override;

Q_SIGNALS:
    void restart();

protected:
    void entering() override;
    void leaving() override;
};

// ---------------------------------------------------------------------------------------------

} // namespace Pakwright

// ---------------------------------------------------------------------------------------------
// DynamicInstallerPage

// The page around a form that a component supplies; scripts drive its completeness and its
// final and commit flags through properties of the form.
class DynamicInstallerPage : public Pakwright::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)

    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    DynamicInstallerPage(QWidget *widget, Pakwright::PackageManagerCore *core);

    QWidget *widget() const;
    void addPageAndProperties(Pakwright::ScriptEngine *engine);

    bool isFinal() const;
    void setFinal(bool final);
    // In Qt a commit page is one whose effects Back cannot undo: its Next button becomes Commit,
    // and Back is disabled on the page after it.
    bool isCommit() const;
    void setCommit(bool commit);
    bool isComplete() const override;
    // Hides the base method, which is not virtual. A call through a PackageManagerPage pointer
    // runs the base version instead of this one.
    void setComplete(bool complete);

protected:
    // Qt sends a dynamic property change event after the value has changed, and the event carries
    // only the property's name, so the value must be read from the form. Returning true would keep
    // the event from the form itself.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // Changing a dynamic property of the form sends such an event in turn, which reaches
    // eventFilter() again if the page filters the form. Writing the value it already has sends
    // none, so the exchange ends there.
    void setWidgetProperty(const char *name, bool value);

    // The pointer is const, so a page keeps the same form for its whole life.
    QWidget *const m_widget;
};

#endif // PAKWRIGHT_PACKAGEMANAGERGUI_H

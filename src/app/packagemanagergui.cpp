#include "packagemanagergui.h"

#include "packagemanagercore.h"

#include <QAbstractButton>
#include <QDebug>
#include <QMap>
#include <QTimer>

namespace Pakwright {

class PackageManagerGui::Private
{
public:
    bool m_modified = false;
    bool m_showSettingsButton = false;
    QMap<int, QString> m_defaultButtonText;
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

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private)
    , m_core(core)
{
    connect(this, SIGNAL(rejected()), m_core, SLOT(setCanceled()));

    for (int id = QWizard::BackButton; id <= QWizard::HelpButton; ++id)
        d->m_defaultButtonText.insert(id, buttonText(QWizard::WizardButton(id)));

    m_core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    m_core->setGuiObject(nullptr);
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        if (page(id)->objectName() == name)
            return page(id);
    }
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    if (!widget)
        qWarning() << "No page found for object name" << name;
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
    QAbstractButton *wizardButtonWidget = button(QWizard::WizardButton(wizardButton));
    if (!wizardButtonWidget) {
        qWarning() << "Button with type: "
                   << d->m_wizardButtonTypes.value(wizardButton, QLatin1String("unknown button"))
                   << "not found!";
    }
    return wizardButtonWidget;
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    if (QAbstractButton *wizardButtonWidget = mappedButton(wizardButton))
        QTimer::singleShot(delayInMs, wizardButtonWidget, &QAbstractButton::click);
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    QAbstractButton *wizardButtonWidget = mappedButton(wizardButton);
    return wizardButtonWidget && wizardButtonWidget->isEnabled();
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->m_showSettingsButton == show)
        return;
    d->m_showSettingsButton = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    button(QWizard::CustomButton1)->setEnabled(enable);
}

void PackageManagerGui::cancelButtonClicked()
{
    QDialog::reject();
}

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage()
{
    qDebug() << "SHOW FINISHED PAGE";
    next();
}

void PackageManagerGui::setModified(bool value)
{
    d->m_modified = value;
}

} // namespace Pakwright

#include "packagemanagergui.h"

#include "packagemanagercore.h"
#include "utils.h"
#include "wexsysinfo.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QMap>
#include <QTimer>

#include <limits>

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

namespace {

const quint64 LargeSizeMargin = 268435456; // 256 MiB
const quint64 LowSpaceLeft = 104857600; // 100 MiB

quint64 saturatedSum(quint64 a, quint64 b)
{
    // Declared sizes come from repositories: a sum that wraps around must not pass the check.
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}

quint64 withTenthMore(quint64 size)
{
    const double grown = double(size) + double(size) / 10.0;
    return grown >= double(std::numeric_limits<quint64>::max())
        ? std::numeric_limits<quint64>::max() : quint64(grown);
}

QString readyPageText(const char *text)
{
    return QCoreApplication::translate("Pakwright::ReadyForInstallationPage", text);
}

QString sizeText(quint64 size)
{
    return humanReadableSize(qint64(qMin(size, quint64(std::numeric_limits<qint64>::max()))));
}

} // namespace

DiskSpaceCheck DiskSpaceCheck::evaluate(const WexUpdater::VolumeInfo &target,
                                        const WexUpdater::VolumeInfo &temporaryVolume,
                                        quint64 required, quint64 temporary,
                                        quint64 localRepositorySize, const QString &message)
{
    DiskSpaceCheck check;
    check.message = message;
    if (target.size() == 0 && target.availableSize() == 0)
        return check;

    if (required > LargeSizeMargin - 1) {
        check.required = saturatedSum(required, LargeSizeMargin);
        check.temporary = saturatedSum(temporary, LargeSizeMargin);
    } else {
        check.required = withTenthMore(required);
        check.temporary = withTenthMore(temporary);
    }
    check.required = saturatedSum(check.required, localRepositorySize);

    check.outcome = TooLittle;
    const quint64 available = target.availableSize();
    if (target == temporaryVolume
            && available <= saturatedSum(check.required, check.temporary)) {
        check.message = readyPageText("Not enough disk space to store temporary files and the "
                                      "installation! Available space: %1, at least required %2.")
                .arg(sizeText(available), sizeText(saturatedSum(check.required, check.temporary)));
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
    const quint64 remainder = available - check.required;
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
    check.message = QString::fromLatin1("%1 %2").arg(check.message,
        readyPageText("Installation will use %1 of disk space.").arg(sizeText(required)));
    return check;
}

} // namespace Pakwright

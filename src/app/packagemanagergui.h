#ifndef PAKWRIGHT_PACKAGEMANAGERGUI_H
#define PAKWRIGHT_PACKAGEMANAGERGUI_H

#include <QString>
#include <QWizard>

#include <memory>

namespace WexUpdater {
class VolumeInfo;
}

namespace Pakwright {

class PackageManagerCore;

// The wizard window of every graphical run; the page sets derive from it. While it exists it
// is the engine's GUI object, which scripts reach as the global "gui".
class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerGui)

public:
    PackageManagerGui(PackageManagerCore *core, QWidget *parent);
    ~PackageManagerGui() override = 0;

    QWidget *pageById(int id) const;
    QWidget *pageByObjectName(const QString &name) const;
    QWidget *currentPageWidget() const;
    QWidget *pageWidgetByObjectName(const QString &name) const;

    QString defaultButtonText(int wizardButton) const;
    void clickButton(int wizardButton, int delayInMs = 0);
    bool isButtonEnabled(int wizardButton);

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
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

private:
    class Private;
    const std::unique_ptr<Private> d;
    PackageManagerCore *m_core;

    // The button a script or caller names, as the wizard shows it right now.
    QAbstractButton *mappedButton(int wizardButton) const;
};

// The ready page's verdict on the space a run needs, worked out from the volumes and the
// engine's sizes alone.
struct DiskSpaceCheck
{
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

    static DiskSpaceCheck evaluate(const WexUpdater::VolumeInfo &target,
                                   const WexUpdater::VolumeInfo &temporaryVolume,
                                   quint64 required, quint64 temporary,
                                   quint64 localRepositorySize, const QString &message);
};

} // namespace Pakwright

#endif // PAKWRIGHT_PACKAGEMANAGERGUI_H

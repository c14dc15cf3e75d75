#ifndef PAKWRIGHT_PERFORMINSTALLATIONFORM_H
#define PAKWRIGHT_PERFORMINSTALLATIONFORM_H

#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Pakwright {

class PerformInstallationFormPrivate;

// The widgets of the perform page: overall progress, the current step, the current download
// and the log of details, which is shown on request.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent);
    ~PerformInstallationForm() override;

    void setupUi(QWidget *widget);

    void setDetailsWidgetVisible(bool visible);
    void setDetailsButtonEnabled(bool enable);
    void enableDetails();

    void startUpdateProgress();
    void stopUpdateProgress();

    bool isShowingDetails() const;
    void scrollDetailsToTheEnd();

Q_SIGNALS:
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);

private:
    Q_DECLARE_PRIVATE(PerformInstallationForm)
    const std::unique_ptr<PerformInstallationFormPrivate> d_ptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_PERFORMINSTALLATIONFORM_H

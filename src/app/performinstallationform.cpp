/*
 * Builds the progress widgets of a page and keeps them in step with the ProgressCoordinator
 * singleton. setupUi has to run before the other methods, because the widget pointers are null
 * until then. The percentage and the step text are polled by a timer that runs between
 * startUpdateProgress and stopUpdateProgress, while the download status is pushed by a signal from
 * setupUi onwards. The details log is filled from outside through appendProgressDetails, and its
 * own hidden flag is the state that the button toggles.
 */
#include "performinstallationform.h"

#include "lazyplaintextedit.h"
#include "progresscoordinator.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Pakwright {

namespace {

// Milliseconds between two polls, which gives about 33 updates a second.
const int ProgressInterval = 30;

// Shortens the text for the width the label has at the moment of the call. A label that is widened
// later keeps the shortened text until it is set again.
void setElidedText(QLabel *label, const QString &text)
{
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
}

} // namespace

// The widgets and the timer are children of the widget given to setupUi, which deletes them; these
// pointers own nothing.
class PerformInstallationFormPrivate
{
public:
    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;
    QLabel *downloadStatus = nullptr;
    QPushButton *detailsButton = nullptr;
    LazyPlainTextEdit *detailsBrowser = nullptr;
    QTimer *updateTimer = nullptr;
    // Lets the label be laid out again only when the step changes.
    QString lastLabelText;
};

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
    , d_ptr(new PerformInstallationFormPrivate)
{
}

PerformInstallationForm::~PerformInstallationForm() = default;

void PerformInstallationForm::setupUi(QWidget *widget)
{
    Q_D(PerformInstallationForm);

    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    d->progressBar = new QProgressBar(widget);
    d->progressBar->setRange(0, 100);
    d->progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(d->progressBar);

    d->progressLabel = new QLabel(widget);
    d->progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    d->progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(d->progressLabel);

    d->downloadStatus = new QLabel(widget);
    d->downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    d->downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(d->downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged,
            this, &PerformInstallationForm::onDownloadStatusChanged);

    d->detailsButton = new QPushButton(tr("&Show Details"), widget);
    d->detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    d->detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(d->detailsButton, &QAbstractButton::clicked,
            this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(d->detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();

    d->detailsBrowser = new LazyPlainTextEdit(widget);
    d->detailsBrowser->setReadOnly(true);
    d->detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    d->detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    d->detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    bottomLayout->addWidget(d->detailsBrowser);
    // Index 0 is the stretch added above, with factor 0, and index 1 is the browser. A visible log
    // therefore takes the spare height, and with the log hidden the stretch fills the space
    // instead.
    bottomLayout->setStretch(1, 10);

    d->updateTimer = new QTimer(widget);
    d->updateTimer->setInterval(ProgressInterval);
    connect(d->updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);
}

// Acts on the button alone: a log that is already open stays open when the button is hidden.
void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    Q_D(PerformInstallationForm);
    d->detailsButton->setVisible(visible);
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enable)
{
    Q_D(PerformInstallationForm);
    d->detailsButton->setEnabled(enable);
}

// Returns to the collapsed state. Text and visibility have to change together, because
// toggleDetails derives the next text from the visibility. No showDetailsChanged is emitted here,
// unlike in toggleDetails.
void PerformInstallationForm::enableDetails()
{
    Q_D(PerformInstallationForm);
    d->detailsButton->setEnabled(true);
    d->detailsButton->setText(tr("&Show Details"));
    d->detailsBrowser->setVisible(false);
}

void PerformInstallationForm::startUpdateProgress()
{
    Q_D(PerformInstallationForm);
    d->updateTimer->start();
    // The first timeout comes a full interval later, so the current values are fetched at once.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    Q_D(PerformInstallationForm);
    d->updateTimer->stop();
    // Picks up what changed after the last timeout, such as the final percentage.
    updateProgress();
}

bool PerformInstallationForm::isShowingDetails() const
{
    Q_D(const PerformInstallationForm);
    // Asked also while the page itself is not on screen yet.
    return !d->detailsBrowser->isHidden();
}

void PerformInstallationForm::scrollDetailsToTheEnd()
{
    Q_D(PerformInstallationForm);
    d->detailsBrowser->updateCursor(LazyPlainTextEdit::MoveToEnd);
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    Q_D(PerformInstallationForm);
    d->detailsBrowser->append(details);
}

void PerformInstallationForm::updateProgress()
{
    Q_D(PerformInstallationForm);
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Set before the text comparison below, since the percentage can move while the step text
    // stays the same.
    d->progressBar->setValue(coordinator->progressInPercentage());

    const QString labelText = coordinator->labelText();
    if (labelText == d->lastLabelText)
        return;
    // The full text is remembered, not the shortened one; a comparison with the label's own text
    // would differ whenever it had been elided.
    d->lastLabelText = labelText;
    setElidedText(d->progressLabel, labelText);
}

void PerformInstallationForm::toggleDetails()
{
    Q_D(PerformInstallationForm);
    // Read before the switch, as the button names the next action: an open log is about to close,
    // so the text becomes "Show Details".
    const bool showing = isShowingDetails();
    d->detailsButton->setText(showing ? tr("&Show Details") : tr("&Hide Details"));
    d->detailsBrowser->setVisible(!showing);
    // Emitted last, so that a directly connected slot asking isShowingDetails gets the new state.
    emit showDetailsChanged();
}

void PerformInstallationForm::clearDetailsBrowser()
{
    Q_D(PerformInstallationForm);
    d->detailsBrowser->clear();
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    Q_D(PerformInstallationForm);
    setElidedText(d->downloadStatus, status);
}

} // namespace Pakwright

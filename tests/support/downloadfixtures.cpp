/*
 * Lets a test follow a downloader and answer its dialogs with nobody present. SignalLog turns
 * signals into text lines as they arrive. ModalAnswerer looks through the top-level widgets on a
 * timer, and dialogNamed and answerCredentials make the functions it uses to pick a dialog and to
 * operate it.
 */
#include "downloadfixtures.h"

#include "wexupdaterfiledownloader.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace DownloadFixtures {

using WexUpdater::FileDownloader;

SignalLog::SignalLog(FileDownloader *downloader)
{
    connect(downloader, &FileDownloader::downloadStarted, this,
            [this] { lines.append(QLatin1String("started")); });
    connect(downloader, &FileDownloader::downloadCanceled, this, [this] {
        lines.append(QLatin1String("canceled"));
        ++ends;
    });
    // The signal is overloaded, hence qOverload. The line holds six significant digits, so a third
    // reads "progress 0.333333", while fractions keeps the exact value.
    connect(downloader, qOverload<double>(&FileDownloader::downloadProgress), this,
            [this](double progress) {
                fractions.append(progress);
                lines.append(QLatin1String("progress ") + QString::number(progress));
            });
    connect(downloader, &FileDownloader::downloadSpeed, this,
            [this](qint64) { lines.append(QLatin1String("speed")); });
    connect(downloader, &FileDownloader::downloadStatus, this, [this](const QString &status) {
        statuses.append(status);
        lines.append(QLatin1String("status ") + status);
    });
    connect(downloader, &FileDownloader::downloadCompleted, this, [this] {
        lines.append(QLatin1String("completed"));
        ++ends;
    });
    connect(downloader, &FileDownloader::downloadAborted, this, [this](const QString &message) {
        lines.append(QLatin1String("aborted ") + message);
        ++ends;
    });
}

bool SignalLog::hasLineStartingWith(const QString &start) const
{
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&start](const QString &line) { return line.startsWith(start); });
}

ModalAnswerer::ModalAnswerer(const Match &match, const Answer &answer)
    : m_match(match)
    , m_answer(answer)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    // A modal dialog blocks its caller but runs an event loop of its own, so the timer still fires
    // and poll can reach the dialog.
    m_timer->start(10);
}

void ModalAnswerer::poll()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->isVisible() && m_match(widget)) {
            // Counts answers, not distinct widgets: one that is still visible at a later tick is
            // counted and answered again, so the answer should close it.
            ++seen;
            m_answer(widget);
        }
    }
}

ModalAnswerer::Match dialogNamed(const QString &objectName)
{
    return [objectName](QWidget *widget) {
        return qobject_cast<QDialog *>(widget) && widget->objectName() == objectName;
    };
}

ModalAnswerer::Answer answerCredentials(const QString &userEdit, const QString &passwordEdit,
                                        const QString &user, const QString &password,
                                        CredentialSight *sight)
{
    // Captures by value, so the texts may go out of scope, but sight is a plain pointer and must
    // live as long as the answer can be called.
    return [=](QWidget *widget) {
        auto userField = widget->findChild<QLineEdit *>(userEdit);
        auto passwordField = widget->findChild<QLineEdit *>(passwordEdit);
        // Comes before any typing, so the fields are recorded as the dialog filled them.
        if (sight) {
            auto label = widget->findChild<QLabel *>(QLatin1String("siteDescription"));
            if (!label)
                label = widget->findChild<QLabel *>(QLatin1String("infotext"));
            sight->title = widget->windowTitle();
            sight->site = label ? label->text() : QString();
            sight->siteFormat = label ? label->textFormat() : Qt::AutoText;
            sight->user = userField->text();
            sight->password = passwordField->text();
        }
        auto buttons = widget->findChild<QDialogButtonBox *>(QLatin1String("buttonBox"));
        // Null differs from empty here: QString() cancels, while QString("") enters an empty name
        // and presses OK.
        if (user.isNull()) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        userField->setText(user);
        passwordField->setText(password);
        buttons->button(QDialogButtonBox::Ok)->click();
    };
}

} // namespace DownloadFixtures

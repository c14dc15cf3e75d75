#ifndef PAKWRIGHT_DOWNLOADFIXTURES_H
#define PAKWRIGHT_DOWNLOADFIXTURES_H

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace WexUpdater {
class FileDownloader;
}

namespace DownloadFixtures {

// Records the signals of a downloader, one line each in the order they come:
// "started", "canceled", "progress <fraction>", "speed", "status <text>", "completed",
// "aborted <message>". ends counts completed, aborted and canceled.
class SignalLog : public QObject
{
public:
    explicit SignalLog(WexUpdater::FileDownloader *downloader);

    bool contains(const QString &line) const { return lines.contains(line); }
    bool hasLineStartingWith(const QString &start) const;

    QStringList lines;
    QStringList statuses;
    QList<double> fractions;
    int ends = 0;
};

// Answers every top-level widget that matches once it is shown (a modal dialog or box run
// by the code under test), after recording it.
class ModalAnswerer : public QObject
{
public:
    using Match = std::function<bool(QWidget *)>;
    using Answer = std::function<void(QWidget *)>;

    ModalAnswerer(const Match &match, const Answer &answer);

    int seen = 0;

private:
    void poll();

    Match m_match;
    Answer m_answer;
    QTimer *m_timer;
};

// Matches a visible dialog by its object name.
ModalAnswerer::Match dialogNamed(const QString &objectName);

// What a credential dialog showed when it came up: its title, the text and format of its
// "siteDescription" label (or its "infotext" label when it has none) and the two fields.
struct CredentialSight
{
    QString title;
    QString site;
    Qt::TextFormat siteFormat = Qt::AutoText;
    QString user;
    QString password;
};

// Records the dialog into sight, then types user and password into the two named line edits
// and presses OK; presses Cancel instead when user is null.
ModalAnswerer::Answer answerCredentials(const QString &userEdit, const QString &passwordEdit,
                                        const QString &user, const QString &password,
                                        CredentialSight *sight = nullptr);

} // namespace DownloadFixtures

#endif // PAKWRIGHT_DOWNLOADFIXTURES_H

#ifndef PAKWRIGHT_MESSAGEBOXHANDLER_H
#define PAKWRIGHT_MESSAGEBOXHANDLER_H

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Pakwright {

class MessageBoxHandlerPrivate;

// Every question and error box goes through here under an identifier, so that a control
// script can answer it in advance. Scripts see this object as the global QMessageBox.
class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxHandler)

public:
    enum DefaultAction {
        Ask,
        AutoAccept,
        AutoReject
    };

    enum MessageType {
        CriticalMessage,
        InformationMessage,
        QuestionMessage,
        WarningMessage
    };

    ~MessageBoxHandler() override;

    static MessageBoxHandler *instance();
    static QWidget *currentBestSuitParent();

    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button);
    void setDefaultAction(DefaultAction defaultAction);
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;
    // Whether a box of that identifier gets its answer without a person: in a run without a
    // widget application, from a stored answer, or from a default action other than Ask.
    bool isAnsweredAutomatically(const QString &identifier) const;

    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent,
            const QString &identifier, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) const;
    // Shows text but logs loggedText, for boxes whose text must not reach the log.
    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent,
            const QString &identifier, const QString &title, const QString &text,
            const QString &loggedText, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton) const;

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
            const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
            const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
            const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
            const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);

    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Ok,
                             int button = QMessageBox::NoButton) const;
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
                                const QString &text, int buttons = QMessageBox::Ok,
                                int button = QMessageBox::NoButton) const;
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Yes | QMessageBox::No,
                             int button = QMessageBox::NoButton) const;
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
                            int buttons = QMessageBox::Ok,
                            int button = QMessageBox::NoButton) const;

private Q_SLOTS:
    // Hides the inherited public slot, so that scripts cannot delete the handler.
    virtual void deleteLater();

private:
    explicit MessageBoxHandler(QObject *parent);

    Q_DECLARE_PRIVATE(MessageBoxHandler)
    const std::unique_ptr<MessageBoxHandlerPrivate> d_ptr;
};

// A retry box that nobody answers by hand would retry a failing step for ever: a console run
// answers the default (Retry), automatic accepting prefers Retry to Ignore. One limit serves
// one failing step; after MaximumRetries automatic answers the next one ends the loop with the
// fallback answer (Ignore unless the step names another).
class AutomaticRetryLimit
{
public:
    enum { MaximumRetries = 3 };

    explicit AutomaticRetryLimit(const QString &identifier);

    // The answer to go on with: the given one, or the fallback once the automatic retries are
    // used up.
    QMessageBox::StandardButton limited(QMessageBox::StandardButton answer,
            QMessageBox::StandardButton fallback = QMessageBox::Ignore);
    // Whether the last answer was the fallback, not one given by a person or a script.
    bool isUsedUp() const;

private:
    QString m_identifier;
    int m_automaticAnswers;
    bool m_usedUp;
};

} // namespace Pakwright

#endif // PAKWRIGHT_MESSAGEBOXHANDLER_H

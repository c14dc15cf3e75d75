/*
 * Decides how each message box is answered and shows a real one only when nothing else settles it.
 * The static functions for C++ callers and the invokable ones for scripts all end in the longer
 * showMessageBox(), which logs the box and then tries, in this order, the default button for a run
 * without widgets, the stored answer, the default action and at last a person. These settings sit
 * in one shared handler, created on first use. AutomaticRetryLimit works beside it: a caller
 * passes it the answer of a box, and it swaps in a fallback after too many automatic ones.
 */
#include "messageboxhandler.h"

#include <QApplication>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QMetaEnum>
#include <QPushButton>

#include <algorithm>

namespace Pakwright {

namespace {

MessageBoxHandler *m_instance = nullptr;

using ButtonList = QList<QMessageBox::StandardButton>;

// Runs from the most accepting button to the most rejecting one. AutoAccept searches it forwards
// and AutoReject backwards, so moving an entry changes both.
const ButtonList &acceptingOrder()
{
    static const ButtonList order = {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll
    };
    return order;
}

// Gives an empty string for a type that is not in the table.
QString typeLogName(MessageBoxHandler::MessageType type)
{
    static const QHash<int, QString> names = {
        { MessageBoxHandler::CriticalMessage, QLatin1String("critical") },
        { MessageBoxHandler::InformationMessage, QLatin1String("information") },
        { MessageBoxHandler::QuestionMessage, QLatin1String("question") },
        { MessageBoxHandler::WarningMessage, QLatin1String("warning") }
    };
    return names.value(type);
}

// The cast also gives null when there is no application object at all.
bool isWidgetApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Builds the box by hand so that it can pick the default button while adding the buttons, then
// runs it modally.
QMessageBox::StandardButton showNewMessageBox(QWidget *parent, QMessageBox::Icon icon,
                                              const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setModal(true);
    // Each standard button is a single bit, so shifting the mask visits them one after the other
    // from the lowest to the highest.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const auto standardButton = QMessageBox::StandardButton(mask);
        if (!buttons.testFlag(standardButton))
            continue;
        QPushButton *button = box.addButton(standardButton);
        if (box.defaultButton())
            continue;
        // Without a named default the first button with the accept role is taken. Yes has a role
        // of its own, so a box with just Yes and No gets no default here and leaves the choice to
        // QMessageBox.
        if (defaultButton == QMessageBox::NoButton) {
            if (box.buttonRole(button) == QMessageBox::AcceptRole)
                box.setDefaultButton(button);
        } else if (defaultButton == standardButton) {
            box.setDefaultButton(button);
        }
    }
    // A result of -1 is reported as Cancel, even if the box did not offer that button.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace

class MessageBoxHandlerPrivate
{
public:
    MessageBoxHandler::DefaultAction defaultAction = MessageBoxHandler::Ask;
    // Empty while the default action is Ask, otherwise the order in which autoReply() tries the
    // buttons.
    ButtonList buttonOrder;
    QHash<QString, QMessageBox::StandardButton> automaticAnswers;
};

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
    , d_ptr(new MessageBoxHandlerPrivate)
{
}

MessageBoxHandler::~MessageBoxHandler()
{
    // The handler can be deleted along with its parent; clearing the pointer keeps instance() from
    // returning a dead object.
    if (m_instance == this)
        m_instance = nullptr;
}

// The application object becomes the parent and so deletes the handler at its own end.
MessageBoxHandler *MessageBoxHandler::instance()
{
    if (!m_instance)
        m_instance = new MessageBoxHandler(QCoreApplication::instance());
    return m_instance;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!isWidgetApplication())
        return nullptr;
    // An open modal dialog comes first, because it blocks the other windows and the new box has to
    // stand above it.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// A later answer for the same identifier replaces the earlier one. The button is later returned as
// stored, without a check against the buttons of the box.
void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
                                           QMessageBox::StandardButton button)
{
    Q_D(MessageBoxHandler);
    d->automaticAnswers.insert(identifier, button);
}

void MessageBoxHandler::setDefaultAction(DefaultAction defaultAction)
{
    Q_D(MessageBoxHandler);
    if (d->defaultAction == defaultAction)
        return;
    d->defaultAction = defaultAction;
    d->buttonOrder.clear();
    if (defaultAction == Ask)
        return;
    // The private copy is reversed, not the shared list, so changing between the actions always
    // starts from the same order.
    d->buttonOrder = acceptingOrder();
    if (defaultAction == AutoReject)
        std::reverse(d->buttonOrder.begin(), d->buttonOrder.end());
}

// Returns the first button of the current order that the box offers. For Retry, Ignore and Cancel
// that is Retry under AutoAccept and Cancel under AutoReject; under Ask the order is empty and the
// result is NoButton.
QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    Q_D(const MessageBoxHandler);
    for (const QMessageBox::StandardButton button : d->buttonOrder) {
        if (buttons.testFlag(button))
            return button;
    }
    return QMessageBox::NoButton;
}

// These conditions must match the early returns in showMessageBox(), since AutomaticRetryLimit
// relies on them to tell automatic answers from those of a person.
bool MessageBoxHandler::isAnsweredAutomatically(const QString &identifier) const
{
    Q_D(const MessageBoxHandler);
    return !isWidgetApplication() || d->automaticAnswers.contains(identifier)
            || d->defaultAction != Ask;
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) const
{
    return showMessageBox(type, parent, identifier, title, text, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        const QString &loggedText, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) const
{
    Q_D(const MessageBoxHandler);
    // Logged before any decision, so that a box answered automatically leaves a trace too,
    // although it never appears.
    qDebug() << QString::fromLatin1("created %1 message box %2: '%3', %4")
                .arg(typeLogName(type), identifier, title, loggedText);

    // Comes before the lookup, so stored answers and the default action have no effect without a
    // widget application. The result is NoButton if the caller named no default.
    if (!isWidgetApplication())
        return defaultButton;
    // A stored answer wins over the default action, which lets a script make exceptions for single
    // boxes.
    const auto answer = d->automaticAnswers.constFind(identifier);
    if (answer != d->automaticAnswers.constEnd())
        return answer.value();
    if (d->defaultAction != Ask)
        return autoReply(buttons);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
    case CriticalMessage:
        icon = QMessageBox::Critical;
        break;
    case InformationMessage:
        icon = QMessageBox::Information;
        break;
    case QuestionMessage:
        icon = QMessageBox::Question;
        break;
    case WarningMessage:
        icon = QMessageBox::Warning;
        break;
    // An unknown type shows no box and yields the default button.
    default:
        return defaultButton;
    }
    return showNewMessageBox(parent, icon, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(CriticalMessage, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(InformationMessage, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(QuestionMessage, parent, identifier, title, text, buttons,
                                      defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(WarningMessage, parent, identifier, title, text, buttons,
                                      defaultButton);
}

// The variants for scripts take and return buttons as plain integers, with several buttons joined
// by a bitwise or. They have no parent argument and look for a fitting window themselves.
int MessageBoxHandler::critical(const QString &identifier, const QString &title,
                                const QString &text, int buttons, int button) const
{
    return showMessageBox(CriticalMessage, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title,
                                   const QString &text, int buttons, int button) const
{
    return showMessageBox(InformationMessage, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

// Called without a button argument, this has NoButton as its default, so a run without widgets
// returns NoButton and neither Yes nor No.
int MessageBoxHandler::question(const QString &identifier, const QString &title,
                                const QString &text, int buttons, int button) const
{
    return showMessageBox(QuestionMessage, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title,
                               const QString &text, int buttons, int button) const
{
    return showMessageBox(WarningMessage, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons),
                          QMessageBox::StandardButton(button));
}

void MessageBoxHandler::deleteLater()
{
    // The class name is needed here, as a plain deleteLater() would call this function again.
    QObject::deleteLater();
}

AutomaticRetryLimit::AutomaticRetryLimit(const QString &identifier)
    : m_identifier(identifier)
    , m_automaticAnswers(0)
    , m_usedUp(false)
{
}

// Lets three automatic answers through, counting whatever button they were; the fourth call and
// later ones return the fallback. Answers from a person are passed on and not counted.
QMessageBox::StandardButton AutomaticRetryLimit::limited(QMessageBox::StandardButton answer,
                                                         QMessageBox::StandardButton fallback)
{
    // Reset on each call, so that isUsedUp() speaks of the latest answer only.
    m_usedUp = false;
    if (!MessageBoxHandler::instance()->isAnsweredAutomatically(m_identifier))
        return answer;
    if (m_automaticAnswers < MaximumRetries) {
        ++m_automaticAnswers;
        return answer;
    }
    m_usedUp = true;
    // valueToKey() turns the button into its name, such as Ignore, and works for a single button,
    // not for a combination.
    qWarning().noquote() << QString::fromLatin1("%1 was answered automatically %2 times: "
                                                "going on as if %3 was chosen.")
                            .arg(m_identifier).arg(m_automaticAnswers)
                            .arg(QLatin1String(QMetaEnum::fromType<QMessageBox::StandardButtons>()
                                               .valueToKey(fallback)));
    return fallback;
}

bool AutomaticRetryLimit::isUsedUp() const
{
    return m_usedUp;
}

} // namespace Pakwright

/*
 * Checks how a message box gets its answer: from one stored for its identifier, from the default
 * action, or from a click on a real modal box. The tests share the handler that
 * MessageBoxHandler::instance() returns, so its settings outlive a test; init() sets back the
 * default action but not the stored answers, which is why stored answers use identifiers of their
 * own. Tests that show a box arrange the click with onNextBox() first, because the call that shows
 * it blocks. The console case runs in a child process through consoleBoxes, and
 * consoleRunAnswersWithTheDefaultButton() compares what that child printed.
 */
#include "messageboxhandler.h"

#include "init.h"
#include "utils.h"

#include "testsupport.h"

#include <QJSEngine>
#include <QMetaMethod>
#include <QPushButton>
#include <QQmlEngine>
#include <QTimer>

using namespace Pakwright;

// QTest::addColumn() and QFETCH carry these types in a QVariant, which needs them declared as
// metatypes, at global scope and ahead of their first use.
Q_DECLARE_METATYPE(Pakwright::MessageBoxHandler::DefaultAction)
Q_DECLARE_METATYPE(Pakwright::MessageBoxHandler::MessageType)
Q_DECLARE_METATYPE(QList<Pakwright::MessageBoxHandler::DefaultAction>)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

using Buttons = QMessageBox::StandardButtons;

// Each box of a console run, with the button it returned.
PAKWRIGHT_CHILD_MODE(consoleBoxes)
{
    Q_UNUSED(arguments)
    Pakwright::setVerbose(true);
    // Sends the handler's log lines to the output that the parent test reads, each with a
    // bracketed number in front that the parent strips again.
    qInstallMessageHandler(messageHandler);
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // In a GUI run these two settings would decide boxes: Ok for the critical one and Ignore for
    // "answered". They are set so that the expected output can show a console run passing over
    // both.
    handler->setDefaultAction(MessageBoxHandler::AutoAccept);
    handler->setAutomaticAnswer(QLatin1String("answered"), QMessageBox::Ignore);

    // A braced list is evaluated from left to right, so the boxes are logged in just this order,
    // which the parent compares line by line.
    const QList<int> answers = {
        MessageBoxHandler::critical(nullptr, QLatin1String("installationError"),
                                    QLatin1String("Title %1"), QLatin1String("Text %1 %2"),
                                    QMessageBox::Ok, QMessageBox::NoButton),
        MessageBoxHandler::question(nullptr, QLatin1String("answered"), QLatin1String("Q"),
                                    QLatin1String("Sure?"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No),
        MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                                   QLatin1String("installationErrorWithRetry"), QLatin1String("W"),
                                   QLatin1String("Again?"),
                                   QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                                   QMessageBox::Retry),
        handler->information(QLatin1String("AlreadyRunning"), QLatin1String("I"),
                             QLatin1String("Running"))
    };
    // Hexadecimal without a prefix, so that QMessageBox::No is printed as 10000.
    QStringList texts;
    for (const int answer : answers)
        texts.append(QString::number(answer, 16));
    std::printf("answers %s\n", qPrintable(texts.join(QLatin1Char(' '))));
    // With Ask and no stored answer the same question gives false in the GUI process; here the
    // expected "yes" can only come from this being a console run.
    handler->setDefaultAction(MessageBoxHandler::Ask);
    std::printf("answered automatically: %s\n",
                handler->isAnsweredAutomatically(QLatin1String("neverAnswered")) ? "yes" : "no");
    return 0;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name without that ending.
class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private:
    // Runs code once the next modal box is shown, then closes it with closeWith.
    void onNextBox(const std::function<void(QMessageBox *)> &inspect,
                   const std::function<void(QMessageBox *)> &closeWith)
    {
        // Polls instead of waiting for a signal, since the box does not exist yet when the test
        // asks for it. The timer fires inside the event loop that the modal box runs, while the
        // test itself is blocked in the call that shows it.
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        // Both functions are captured by value because onNextBox() returns, and its parameters go
        // away, long before the box appears.
        connect(timer, &QTimer::timeout, this, [timer, inspect, closeWith] {
            // The cast gives null when there is no modal widget or it is not a message box; the
            // tick then ends and the next one tries again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopping first keeps a later tick from handling the same box twice. The deletion is
            // deferred because this lambda belongs to the timer's own connection and is still
            // running.
            timer->stop();
            timer->deleteLater();
            inspect(box);
            closeWith(box);
        });
        timer->start();
    }

    // Looks the instance up on each call; a pointer kept in the class would dangle once
    // forgetsTheInstanceWhenDestroyed() has deleted the handler.
    MessageBoxHandler *handler() { return MessageBoxHandler::instance(); }

private slots:
    // Qt Test calls this before each test function and before each data row, so an action set in
    // one row cannot decide the next one.
    void init()
    {
        handler()->setDefaultAction(MessageBoxHandler::Ask);
    }

    // Pins the interface that scripts get from the meta-object: names, argument counts and order.
    // Adding, renaming or reordering an invokable method of the handler makes this fail.
    void scriptsSeeTheInvokableFormsInOrder()
    {
        const QMetaObject *meta = handler()->metaObject();
        QStringList signatures;
        // Starting at methodOffset() leaves out what QObject itself declares, so the deleteLater()
        // found here is one that the handler's own class declares.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            signatures.append(QString::fromLatin1(meta->method(i).methodSignature()));
        QStringList expected = { QLatin1String("deleteLater()") };
        // Each name is expected with five, four and three arguments, in that order. Four names
        // with three forms, plus deleteLater(), make 13 signatures.
        for (const char *name : { "critical", "information", "question", "warning" }) {
            expected << QString::fromLatin1("%1(QString,QString,QString,int,int)").arg(QLatin1String(name))
                     << QString::fromLatin1("%1(QString,QString,QString,int)").arg(QLatin1String(name))
                     << QString::fromLatin1("%1(QString,QString,QString)").arg(QLatin1String(name));
        }
        QCOMPARE(signatures, expected);
        // The first own method is deleteLater(), and it has to be private; the row "deleteLater is
        // hidden" checks the effect from a script.
        QCOMPARE(meta->method(meta->methodOffset()).access(), QMetaMethod::Private);
        // A count equal to the offset means that the class adds no properties of its own; the next
        // line does the same for enumerators.
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
        QCOMPARE(handler()->parent(), QCoreApplication::instance());
    }

    void answersFromTheDefaultAction_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("expected");

        const Buttons retry = QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel;
        const Buttons yesNo = QMessageBox::Yes | QMessageBox::No;
        const Buttons save = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
        const Buttons abort = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        QTest::newRow("accept retry") << MessageBoxHandler::AutoAccept << retry << QMessageBox::Retry;
        QTest::newRow("reject retry") << MessageBoxHandler::AutoReject << retry << QMessageBox::Cancel;
        QTest::newRow("accept yes/no") << MessageBoxHandler::AutoAccept << yesNo << QMessageBox::Yes;
        QTest::newRow("reject yes/no") << MessageBoxHandler::AutoReject << yesNo << QMessageBox::No;
        QTest::newRow("accept save") << MessageBoxHandler::AutoAccept << save << QMessageBox::Save;
        // Rejecting does not simply mean Cancel: with Save, Discard and Cancel offered the answer
        // is Discard, whereas Retry, Ignore and Cancel give Cancel. The order of preference
        // matters as soon as several buttons could count as a refusal.
        QTest::newRow("reject save") << MessageBoxHandler::AutoReject << save << QMessageBox::Discard;
        QTest::newRow("reject abort") << MessageBoxHandler::AutoReject << abort << QMessageBox::Abort;
        // The mask sets bits 10 to 27, from Ok (0x400) to RestoreDefaults (0x8000000), which is
        // the whole range of standard buttons. With all of them on offer only the order of
        // preference decides, and YesToAll comes out first; the next row finds NoToAll for
        // rejecting.
        QTest::newRow("accept all of them") << MessageBoxHandler::AutoAccept
                                            << Buttons(0xffffc00) << QMessageBox::YesToAll;
        QTest::newRow("reject all of them") << MessageBoxHandler::AutoReject
                                            << Buttons(0xffffc00) << QMessageBox::NoToAll;
        // An automatic answer has to be one of the offered buttons, so an empty set gives NoButton
        // for either action.
        QTest::newRow("accept nothing") << MessageBoxHandler::AutoAccept << Buttons()
                                        << QMessageBox::NoButton;
        QTest::newRow("reject nothing") << MessageBoxHandler::AutoReject << Buttons()
                                        << QMessageBox::NoButton;
    }

    void answersFromTheDefaultAction()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(Buttons, buttons);
        QFETCH(QMessageBox::StandardButton, expected);

        handler()->setDefaultAction(action);
        // The given default is NoButton and no answer is stored for this identifier, so a button
        // returned here comes from the action alone.
        QCOMPARE(MessageBoxHandler::warning(nullptr, QLatin1String("defaultActionBox"),
                                            QLatin1String("t"), QLatin1String("x"), buttons,
                                            QMessageBox::NoButton), expected);
        // Asks the rule directly as well, so that the static call and autoReply() cannot drift
        // apart unnoticed.
        QCOMPARE(handler()->autoReply(buttons), expected);
    }

    // The second stored answer replaces the first. Ignore then comes back although only Yes and No
    // are offered and AutoReject alone would give No, so a stored answer is neither checked
    // against the buttons nor overruled by the action.
    void automaticAnswerWinsEvenWhenNotOffered()
    {
        handler()->setDefaultAction(MessageBoxHandler::AutoReject);
        handler()->setAutomaticAnswer(QLatin1String("answeredBox"), QMessageBox::Yes);
        handler()->setAutomaticAnswer(QLatin1String("answeredBox"), QMessageBox::Ignore);

        QCOMPARE(MessageBoxHandler::question(nullptr, QLatin1String("answeredBox"),
                                             QLatin1String("t"), QLatin1String("x"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                 QMessageBox::Ignore);
        // Another identifier does not see the stored answer and falls back to the default action,
        // which picks No.
        QCOMPARE(MessageBoxHandler::question(nullptr, QLatin1String("otherBox"), QLatin1String("t"),
                                             QLatin1String("x"), QMessageBox::Yes | QMessageBox::No,
                                             QMessageBox::No),
                 QMessageBox::No);
    }

    void answeredAutomaticallyWithoutAPerson_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("expected");
        // "plainBox" must not be given a stored answer by any test, as the shared handler would
        // keep it and this row would turn true.
        QTest::newRow("asked") << MessageBoxHandler::Ask << "plainBox" << false;
        QTest::newRow("stored answer") << MessageBoxHandler::Ask << "storedBox" << true;
        QTest::newRow("accepting") << MessageBoxHandler::AutoAccept << "plainBox" << true;
        QTest::newRow("rejecting") << MessageBoxHandler::AutoReject << "plainBox" << true;
    }

    void answeredAutomaticallyWithoutAPerson()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QString, identifier);
        QFETCH(bool, expected);
        // Stored for each row, including those that ask about "plainBox"; the "asked" row thereby
        // shows that an answer for one identifier does not count for another.
        handler()->setAutomaticAnswer(QLatin1String("storedBox"), QMessageBox::Ok);
        handler()->setDefaultAction(action);
        QCOMPARE(handler()->isAnsweredAutomatically(identifier), expected);
    }

    void automaticRetriesEndAsIgnore_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QList<int>>("expected");
        const int retry = QMessageBox::Retry;
        // Five answers go in for each row. When asking, all five stay Retry; when accepting, the
        // first three stay Retry and the fourth and fifth become Ignore, so an unattended run
        // cannot repeat a failing step for ever.
        QTest::newRow("asked: never limited") << MessageBoxHandler::Ask
                                              << QList<int>({ retry, retry, retry, retry, retry });
        QTest::newRow("accepting: three retries")
                << MessageBoxHandler::AutoAccept
                << QList<int>({ retry, retry, retry, int(QMessageBox::Ignore),
                                int(QMessageBox::Ignore) });
    }

    void automaticRetriesEndAsIgnore()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QList<int>, expected);
        handler()->setDefaultAction(action);
        // The count belongs to this object and not to the handler or the identifier, so one limit
        // has to live across all attempts at the same step.
        AutomaticRetryLimit limit(QLatin1String("retryBox"));
        TestSupport::LogCapture log;
        QList<int> answers;
        // Retry is passed in directly, so the limit is tested without creating a box.
        for (int i = 0; i < expected.size(); ++i)
            answers.append(limit.limited(QMessageBox::Retry));
        QCOMPARE(answers, expected);
        // The message is expected only in the accepting row; under Ask no limit is reached and
        // nothing may be logged about one.
        QCOMPARE(log.contains(QLatin1String("retryBox was answered automatically 3 times: "
                                            "going on as if Ignore was chosen.")),
                 action != MessageBoxHandler::Ask);
        // A fresh limit serves the next failing step.
        QCOMPARE(AutomaticRetryLimit(QLatin1String("retryBox")).limited(QMessageBox::Retry),
                 QMessageBox::Retry);
    }

    void buttonOrderFollowsTheLastAction_data()
    {
        QTest::addColumn<QList<MessageBoxHandler::DefaultAction>>("actions");
        QTest::addColumn<QMessageBox::StandardButton>("expected");

        using List = QList<MessageBoxHandler::DefaultAction>;
        // Repeating an action must not change its result. If each call merely reversed the order
        // of preference, the second AutoReject would turn the answer back to Yes.
        QTest::newRow("reject twice") << List { MessageBoxHandler::AutoReject,
                                                MessageBoxHandler::AutoReject } << QMessageBox::No;
        QTest::newRow("accept twice") << List { MessageBoxHandler::AutoAccept,
                                                MessageBoxHandler::AutoAccept } << QMessageBox::Yes;
        QTest::newRow("reject then accept") << List { MessageBoxHandler::AutoReject,
                                                      MessageBoxHandler::AutoAccept }
                                            << QMessageBox::Yes;
        QTest::newRow("accept then reject") << List { MessageBoxHandler::AutoAccept,
                                                      MessageBoxHandler::AutoReject }
                                            << QMessageBox::No;
        // Under Ask there is no automatic reply at all, and nothing of the earlier AutoReject may
        // remain.
        QTest::newRow("reject then ask") << List { MessageBoxHandler::AutoReject,
                                                   MessageBoxHandler::Ask } << QMessageBox::NoButton;
    }

    void buttonOrderFollowsTheLastAction()
    {
        QFETCH(QList<MessageBoxHandler::DefaultAction>, actions);
        QFETCH(QMessageBox::StandardButton, expected);

        for (const MessageBoxHandler::DefaultAction action : actions)
            handler()->setDefaultAction(action);
        // Only the last action counts; the loop above has replaced the others before the reply is
        // asked for.
        QCOMPARE(handler()->autoReply(QMessageBox::Yes | QMessageBox::No), expected);
    }

    void logsEveryBoxWithItsTextKeptLiteral()
    {
        handler()->setDefaultAction(MessageBoxHandler::AutoAccept);
        TestSupport::LogCapture log;
        // The markers %1 and %2 in title and text have to reach the log unchanged. Putting the
        // line together with chained arg() calls would fill them with later arguments.
        MessageBoxHandler::critical(nullptr, QLatin1String("installationError"),
                                    QLatin1String("Error %1"), QLatin1String("50% of %2 done"),
                                    QMessageBox::Ok, QMessageBox::NoButton);
        // This form takes a separate text for the log: the box would show "key 1234", while the
        // log has to contain "key hidden" in its place.
        handler()->showMessageBox(MessageBoxHandler::QuestionMessage, nullptr,
                                  QLatin1String("AuthorizationError"), QLatin1String("Auth"),
                                  QLatin1String("key 1234"), QLatin1String("key hidden"),
                                  QMessageBox::Ok, QMessageBox::NoButton);
        // A type outside the enumeration has no name, which leaves the two spaces in "created
        // message box" below. The box is still logged and answered.
        handler()->showMessageBox(MessageBoxHandler::MessageType(7), nullptr,
                                  QLatin1String("odd"), QLatin1String("t"), QLatin1String("x"),
                                  QMessageBox::Ok, QMessageBox::NoButton);
        // The outer quotes are part of the captured texts, as QDebug puts them round a QString.
        // The lines of the console run come without them.
        QCOMPARE(log.texts(), QStringList({
            QLatin1String("\"created critical message box installationError: 'Error %1', 50% of %2 done\""),
            QLatin1String("\"created question message box AuthorizationError: 'Auth', key hidden\""),
            QLatin1String("\"created  message box odd: 't', x\"") }));
    }

    void consoleRunAnswersWithTheDefaultButton()
    {
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("consoleBoxes"));
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        // MultilineOption lets ^ match at each line start; without it only the first line would
        // lose its "[number] " prefix. Skipping empty parts drops the piece after the last
        // newline.
        const QStringList lines = QString::fromLocal8Bit(child.standardOutput)
                .remove(QRegularExpression(QLatin1String("^\\[\\d+\\] "),
                                           QRegularExpression::MultilineOption))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The answers are the default buttons: 0 for the critical box, which was given NoButton,
        // 10000 (No) in spite of the stored Ignore, 80000 (Retry), and 0 for the information box,
        // which named no default.
        QCOMPARE(lines, QStringList({
            QLatin1String("created critical message box installationError: 'Title %1', Text %1 %2"),
            QLatin1String("created question message box answered: 'Q', Sure?"),
            QLatin1String("created warning message box installationErrorWithRetry: 'W', Again?"),
            QLatin1String("created information message box AlreadyRunning: 'I', Running"),
            QLatin1String("answers 0 10000 80000 0"),
            QLatin1String("answered automatically: yes") }));
    }

    void shownBoxPicksItsDefaultButton_data()
    {
        QTest::addColumn<MessageBoxHandler::MessageType>("type");
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
        QTest::addColumn<QMessageBox::StandardButton>("expectedDefault");
        QTest::addColumn<QMessageBox::Icon>("icon");

        // The single button is wrapped in Buttons because a data cell must have exactly the type
        // of its column.
        QTest::newRow("ok") << MessageBoxHandler::CriticalMessage << Buttons(QMessageBox::Ok)
                            << QMessageBox::NoButton << QMessageBox::Ok << QMessageBox::Critical;
        // Without a given default the first button with the accept role becomes the default, which
        // is Retry here and Ok in the row above.
        QTest::newRow("retry") << MessageBoxHandler::WarningMessage
                               << (QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
                               << QMessageBox::NoButton << QMessageBox::Retry << QMessageBox::Warning;
        // Yes has a role of its own in Qt, not the accept role, so no default is chosen and the
        // expected value is NoButton.
        QTest::newRow("yes/no has no accept role") << MessageBoxHandler::QuestionMessage
                                                   << (QMessageBox::Yes | QMessageBox::No)
                                                   << QMessageBox::NoButton << QMessageBox::NoButton
                                                   << QMessageBox::Question;
        QTest::newRow("given default") << MessageBoxHandler::InformationMessage
                                       << (QMessageBox::Ok | QMessageBox::Cancel)
                                       << QMessageBox::Cancel << QMessageBox::Cancel
                                       << QMessageBox::Information;
        // A given default that is not on the box leaves it without one; there is no fallback to
        // Ok, although Ok has the accept role.
        QTest::newRow("default not offered") << MessageBoxHandler::QuestionMessage
                                             << (QMessageBox::Ok | QMessageBox::Cancel)
                                             << QMessageBox::Yes << QMessageBox::NoButton
                                             << QMessageBox::Question;
    }

    void shownBoxPicksItsDefaultButton()
    {
        QFETCH(MessageBoxHandler::MessageType, type);
        QFETCH(Buttons, buttons);
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(QMessageBox::StandardButton, expectedDefault);
        QFETCH(QMessageBox::Icon, icon);

        QWidget window;
        window.show();
        QMessageBox *shown = nullptr;
        // Starts with something other than NoButton, so that the rows expecting NoButton cannot
        // pass on the initial value.
        QMessageBox::StandardButton shownDefault = QMessageBox::FirstButton;
        QWidget *bestParent = nullptr;
        Buttons shownButtons;
        QString shownText;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QWidget *shownParent = nullptr;
        // Copies what is needed while the box is up, because it may be gone once the call returns;
        // afterwards "shown" is used only as an address. Capturing by reference works since the
        // call below blocks within this function.
        onNextBox([&](QMessageBox *box) {
            shown = box;
            shownDefault = box->standardButton(box->defaultButton());
            shownButtons = box->standardButtons();
            shownText = box->windowTitle() + QLatin1Char('/') + box->text();
            shownIcon = box->icon();
            shownParent = box->parentWidget();
            // While a box is open it is itself the best parent for another one, so this has to be
            // asked before the box closes.
            bestParent = MessageBoxHandler::currentBestSuitParent();
        }, [&](QMessageBox *box) {
            // A value ANDed with its negative keeps only the lowest set bit. Yes | No is 0x4000 |
            // 0x10000 and gives 0x4000, so Yes is clicked. In the row "given default" this clicks
            // Ok although Cancel is the default, which proves that the result follows the click.
            box->button(QMessageBox::StandardButton(int(buttons) & -int(buttons)))->click();
        });

        const QMessageBox::StandardButton result = handler()->showMessageBox(type, &window,
                QLatin1String("shownBox"), QLatin1String("Title"), QLatin1String("Text"), buttons,
                defaultButton);

        QVERIFY(shown);
        QCOMPARE(shownDefault, expectedDefault);
        QCOMPARE(shownButtons, buttons);
        QCOMPARE(shownText, QLatin1String("Title/Text"));
        QCOMPARE(shownIcon, icon);
        QCOMPARE(shownParent, &window);
        QCOMPARE(bestParent, shown);
        QCOMPARE(result, QMessageBox::StandardButton(int(buttons) & -int(buttons)));
    }

    void shownBoxEndedWithoutButtonAnswersCancel()
    {
        // done(-1) ends the dialog with no button clicked. The answer is Cancel even though the
        // box offers only Ok, so callers must be ready for a button they did not offer.
        onNextBox([](QMessageBox *) {}, [](QMessageBox *box) { box->done(-1); });
        QCOMPARE(MessageBoxHandler::information(nullptr, QLatin1String("endedBox"),
                                                QLatin1String("t"), QLatin1String("x"),
                                                QMessageBox::Ok, QMessageBox::NoButton),
                 QMessageBox::Cancel);
    }

    void scriptFormsAnswerThroughTheEngine_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("expected");

        // With three arguments a question offers Yes and No on its own: rejecting gives No
        // (0x10000), accepting gives Yes (0x4000).
        QTest::newRow("question rejected") << MessageBoxHandler::AutoReject
                                           << "QMessageBox.question(\"id\", \"t\", \"x\")" << 0x10000;
        QTest::newRow("question accepted") << MessageBoxHandler::AutoAccept
                                           << "QMessageBox.question(\"id\", \"t\", \"x\")" << 0x4000;
        // Rejecting still returns Ok (0x400), as it is the only button on the box.
        QTest::newRow("critical offers ok") << MessageBoxHandler::AutoReject
                                            << "QMessageBox.critical(\"id\", \"t\", \"x\")" << 0x400;
        QTest::newRow("warning with buttons") << MessageBoxHandler::AutoReject
                                              << "QMessageBox.warning(\"id\", \"t\", \"x\", 0x400 | 0x400000)"
                                              << 0x400000;
        // The fourth argument holds the buttons and the fifth the default. Only Cancel (0x400000)
        // is offered, so accepting returns it and the default Ok (0x400) plays no part.
        QTest::newRow("information with all five") << MessageBoxHandler::AutoAccept
                                                   << "QMessageBox.information(\"id\", \"t\", \"x\", 0x400000, 0x400)"
                                                   << 0x400000;
        QTest::newRow("deleteLater is hidden") << MessageBoxHandler::AutoAccept
                                               << "typeof QMessageBox.deleteLater == 'undefined' ? 1 : 0"
                                               << 1;
    }

    void scriptFormsAnswerThroughTheEngine()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QString, script);
        QFETCH(int, expected);

        handler()->setDefaultAction(action);
        QJSEngine engine;
        // Explicit C++ ownership keeps the engine's garbage collector from deleting the handler,
        // which has to outlive this local engine.
        QQmlEngine::setObjectOwnership(handler(), QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QLatin1String("QMessageBox"), engine.newQObject(handler()));
        const QJSValue result = engine.evaluate(script);
        // Checked before the number, since converting an error to an int would only show a wrong
        // value and hide the message.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toInt(), expected);
    }

    // Deleting the handler must clear what instance() remembers, or the next call would return a
    // dangling pointer. The new one belongs to the application again and starts without an
    // automatic reply.
    void forgetsTheInstanceWhenDestroyed()
    {
        QPointer<MessageBoxHandler> first = handler();
        delete first.data();
        MessageBoxHandler *second = handler();
        QVERIFY(second);
        QCOMPARE(second->parent(), QCoreApplication::instance());
        QCOMPARE(second->autoReply(QMessageBox::Ok), QMessageBox::NoButton);
    }
};

PAKWRIGHT_TEST_MAIN(tst_MessageBoxHandler)

#include "tst_messageboxhandler.moc"

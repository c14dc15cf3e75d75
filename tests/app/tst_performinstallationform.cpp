/*
 * Exercises the installation page's form through real widgets, looking them up by object name and
 * checking what they show. Each test builds its own ShownForm, then drives the form directly, by
 * clicking its button, or through the process-wide ProgressCoordinator. Progress values and step
 * texts are stored in the coordinator and picked up when the form refreshes, while download status
 * is pushed out by a call on the coordinator. Because that singleton outlives each form, its state
 * has to be reset between tests.
 */
#include "performinstallationform.h"

#include "lazyplaintextedit.h"
#include "progresscoordinator.h"

#include "testsupport.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <memory>

using namespace Pakwright;

namespace {

const QString LongText = QStringLiteral(
    "Extracting a file whose name is far too long for the label that shows it.tar.7z");

// Keeps a page and its form together for one test. Members initialise in declaration order, so
// page must stay above form, whose initialiser takes its address.
struct ShownForm
{
    QWidget page;
    PerformInstallationForm *form = new PerformInstallationForm(&page);

    ShownForm()
    {
        form->setupUi(&page);
        page.resize(400, 300);
        // isVisible() is true only when the ancestors are shown too, so the visibility checks on
        // the log depend on this call.
        page.show();
    }

    // Searches the whole widget tree and gives null when no widget has both this type and this
    // name.
    template<typename T>
    T *child(const char *name) const { return page.findChild<T *>(QLatin1String(name)); }
};

} // namespace

class tst_PerformInstallationForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void buildsTheNamedWidgets();
    void togglesTheDetails();
    void pollsProgressOnlyWhileRunning();
    void cutsLongTextsAtTheRight_data();
    void cutsLongTextsAtTheRight();
    void passesDetailsToTheLog();
};

// Qt Test runs this before every test function and every data row. Without it, points added by an
// earlier run would still count, and the bar could not start at exactly 10 in the polling test.
void tst_PerformInstallationForm::init()
{
    ProgressCoordinator::instance()->reset();
}

void tst_PerformInstallationForm::buildsTheNamedWidgets()
{
    ShownForm shown;
    auto *base = qobject_cast<QVBoxLayout *>(shown.page.layout());
    QVERIFY(base);
    QCOMPARE(base->objectName(), QStringLiteral("BaseLayout"));
    QCOMPARE(base->itemAt(0)->layout()->objectName(), QStringLiteral("TopLayout"));
    QCOMPARE(base->itemAt(1)->layout()->objectName(), QStringLiteral("BottomLayout"));

    auto *bar = shown.child<QProgressBar>("ProgressBar");
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(shown.child<QLabel>("ProgressLabel"));
    QVERIFY(shown.child<QLabel>("DownloadStatus"));
    auto *button = shown.child<QPushButton>("DetailsButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("&Show Details"));
    auto *log = shown.child<LazyPlainTextEdit>("DetailsBrowser");
    QVERIFY(log);
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->wordWrapMode(), QTextOption::NoWrap);
}

void tst_PerformInstallationForm::togglesTheDetails()
{
    ShownForm shown;
    auto *button = shown.child<QPushButton>("DetailsButton");
    auto *log = shown.child<LazyPlainTextEdit>("DetailsBrowser");
    QSignalSpy changed(shown.form, &PerformInstallationForm::showDetailsChanged);

    // Disabling first makes the check below prove that enableDetails() turns the button on, rather
    // than finding it enabled already.
    shown.form->setDetailsButtonEnabled(false);
    shown.form->enableDetails();
    QVERIFY(button->isEnabled());
    QVERIFY(!shown.form->isShowingDetails());
    QVERIFY(!log->isVisible());

    button->click();
    QVERIFY(shown.form->isShowingDetails());
    QVERIFY(log->isVisible());
    QCOMPARE(button->text(), QStringLiteral("&Hide Details"));
    // The spy accumulates, so one click gives 1 and the direct toggle below brings it to 2: both
    // routes must emit exactly once.
    QCOMPARE(changed.count(), 1);

    shown.form->toggleDetails();
    QVERIFY(!shown.form->isShowingDetails());
    QCOMPARE(button->text(), QStringLiteral("&Show Details"));
    QCOMPARE(changed.count(), 2);

    shown.form->setDetailsWidgetVisible(false);
    // isHidden() reflects the button's own hidden state, whatever the visibility of its parents.
    QVERIFY(button->isHidden());
}

void tst_PerformInstallationForm::pollsProgressOnlyWhileRunning()
{
    ShownForm shown;
    auto *bar = shown.child<QProgressBar>("ProgressBar");
    auto *label = shown.child<QLabel>("ProgressLabel");
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();

    coordinator->setLabelText(QStringLiteral("Preparing"));
    coordinator->addManualPercentagePoints(10);
    // Waiting runs the event loop, so a timer that was already polling would get its chance to
    // fill the label.
    QTest::qWait(80);
    QVERIFY(label->text().isEmpty());

    shown.form->startUpdateProgress();
    // No event loop runs between the start and this check, so starting must refresh at once
    // instead of waiting for the first tick.
    QCOMPARE(bar->value(), 10);
    QCOMPARE(label->text(), QStringLiteral("Preparing"));

    coordinator->setLabelText(QStringLiteral("Installing"));
    coordinator->addManualPercentagePoints(30);
    // Retries while events are processed, letting the periodic poll deliver the text. The points
    // were added before the loop ran, so the bar then reads 10 + 30 = 40.
    QTRY_COMPARE(label->text(), QStringLiteral("Installing"));
    QCOMPARE(bar->value(), 40);

    coordinator->addManualPercentagePoints(60);
    coordinator->setLabelText(QStringLiteral("Done"));
    // Stopping must do a last refresh itself: the final 60 points and the text are set just
    // before, with no event loop in between, yet 100 and "Done" are expected.
    shown.form->stopUpdateProgress();
    QCOMPARE(bar->value(), 100);
    QCOMPARE(label->text(), QStringLiteral("Done"));

    coordinator->setLabelText(QStringLiteral("After the run"));
    QTest::qWait(80);
    QCOMPARE(label->text(), QStringLiteral("Done"));
}

void tst_PerformInstallationForm::cutsLongTextsAtTheRight_data()
{
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");

    QTest::newRow("step, short") << "ProgressLabel" << "Copying" << true;
    QTest::newRow("step, long") << "ProgressLabel" << LongText << false;
    QTest::newRow("download, short") << "DownloadStatus" << "1 MiB of 2 MiB" << true;
    QTest::newRow("download, long") << "DownloadStatus" << LongText << false;
}

void tst_PerformInstallationForm::cutsLongTextsAtTheRight()
{
    QFETCH(QString, labelName);
    QFETCH(QString, text);
    QFETCH(bool, fits);

    ShownForm shown;
    auto *label = shown.page.findChild<QLabel *>(labelName);
    // Fixed before any text is sent, so that the cut is made against a known 150 pixels.
    label->setFixedWidth(150);

    // The step label changes only on a refresh, which is called by hand here; the download label
    // needs no such call.
    if (labelName == QLatin1String("ProgressLabel")) {
        ProgressCoordinator::instance()->setLabelText(text);
        shown.form->updateProgress();
    } else {
        ProgressCoordinator::instance()->emitDownloadStatus(text);
    }

    if (fits) {
        QCOMPARE(label->text(), text);
        return;
    }
    const QString shownText = label->text();
    QVERIFY2(shownText.endsWith(QChar(0x2026)), qPrintable(shownText));
    // A lone ellipsis would pass the prefix check below, since chopping it leaves an empty string
    // and every text starts with that.
    QVERIFY(shownText.size() > 1);
    QVERIFY(text.startsWith(shownText.chopped(1)));
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shownText) <= 150);
}

void tst_PerformInstallationForm::passesDetailsToTheLog()
{
    ShownForm shown;
    auto *log = shown.child<LazyPlainTextEdit>("DetailsBrowser");
    shown.form->enableDetails();
    shown.form->toggleDetails();

    shown.form->appendProgressDetails(QStringLiteral("first"));
    shown.form->appendProgressDetails(QStringLiteral("second"));
    // Each append becomes its own line. The retry allows the text to reach the log after the
    // append calls have returned, whereas clearing is checked immediately.
    QTRY_COMPARE(log->toPlainText(), QStringLiteral("first\nsecond"));

    shown.form->clearDetailsBrowser();
    QVERIFY(log->toPlainText().isEmpty());
}

PAKWRIGHT_TEST_MAIN(tst_PerformInstallationForm)

#include "tst_performinstallationform.moc"

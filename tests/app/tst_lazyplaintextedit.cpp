#include "lazyplaintextedit.h"

#include "testsupport.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QStringList>
#include <QTextBlock>
#include <QtTest>

namespace {

QStringList numberedLines(int first, int count)
{
    QStringList lines;
    for (int i = first; i < first + count; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

void appendAll(LazyPlainTextEdit *view, const QStringList &lines)
{
    for (const QString &line : lines)
        view->append(line);
}

// A shown view holding lines already flushed.
void showWithLines(LazyPlainTextEdit *view, const QStringList &lines)
{
    view->resize(300, 120);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    appendAll(view, lines);
    QTRY_COMPARE(view->toPlainText(), lines.join(QLatin1Char('\n')));
}

} // namespace

class tst_LazyPlainTextEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quickAppendsArriveInOneBlock();
    void followsTheEndUnlessScrolledAway_data();
    void followsTheEndUnlessScrolledAway();
    void hiddenLinesAppearOnShow_data();
    void hiddenLinesAppearOnShow();
};

void tst_LazyPlainTextEdit::quickAppendsArriveInOneBlock()
{
    LazyPlainTextEdit view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changes(view.document(), &QTextDocument::contentsChange);

    const QStringList lines = numberedLines(0, 1000);
    appendAll(&view, lines);
    QVERIFY(view.toPlainText().isEmpty());

    QTRY_COMPARE(view.toPlainText(), lines.join(QLatin1Char('\n')));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(view.blockCount(), 1000);
}

void tst_LazyPlainTextEdit::followsTheEndUnlessScrolledAway_data()
{
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("reader at the end") << false;
    QTest::newRow("reader scrolled up") << true;
}

void tst_LazyPlainTextEdit::followsTheEndUnlessScrolledAway()
{
    QFETCH(bool, scrolledUp);

    LazyPlainTextEdit view;
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    showWithLines(&view, numberedLines(0, 100));
    QScrollBar *bar = view.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    if (scrolledUp) {
        QTextCursor cursor = view.textCursor();
        cursor.movePosition(QTextCursor::Start);
        view.setTextCursor(cursor);
        bar->setValue(0);
    }
    const int oldMaximum = bar->maximum();

    appendAll(&view, numberedLines(100, 50));
    QTRY_COMPARE(view.blockCount(), 150);
    QTRY_VERIFY(bar->maximum() > oldMaximum);

    if (scrolledUp) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(view.textCursor().position(), 0);
    } else {
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(view.textCursor().atEnd());
    }
    QCOMPARE(view.horizontalScrollBar()->value(), 0);
}

void tst_LazyPlainTextEdit::hiddenLinesAppearOnShow_data()
{
    QTest::addColumn<bool>("clearedWhileHidden");
    QTest::newRow("shown again") << false;
    QTest::newRow("cleared while hidden") << true;
}

void tst_LazyPlainTextEdit::hiddenLinesAppearOnShow()
{
    QFETCH(bool, clearedWhileHidden);

    LazyPlainTextEdit view;
    showWithLines(&view, QStringList { QStringLiteral("shown before") });

    view.setVisible(false);
    appendAll(&view, numberedLines(0, 3));
    // Longer than a flush interval: nothing reaches the hidden view.
    QTest::qWait(80);
    QCOMPARE(view.toPlainText(), QStringLiteral("shown before"));

    if (clearedWhileHidden)
        view.clear();

    view.setVisible(true);
    if (clearedWhileHidden) {
        QTest::qWait(80);
        QVERIFY(view.toPlainText().isEmpty());
    } else {
        QTRY_COMPARE(view.toPlainText(),
                     QStringLiteral("shown before\nline 0\nline 1\nline 2"));
    }

    appendAll(&view, QStringList { QStringLiteral("after") });
    QTRY_VERIFY(view.toPlainText().endsWith(QLatin1String("after")));
}

PAKWRIGHT_TEST_MAIN(tst_LazyPlainTextEdit)

#include "tst_lazyplaintextedit.moc"

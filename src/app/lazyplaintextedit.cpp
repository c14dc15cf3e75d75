/*
 * Collects appended lines in m_cachedOutput and writes them to the view in one go when a
 * single-shot style timer fires. m_timerId is 0 while no timer runs, which append() and the flush
 * rely on.
 */
#include "lazyplaintextedit.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTimerEvent>

namespace {
const int FlushInterval = 20;
}

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

void LazyPlainTextEdit::updateCursor(TextCursorPosition position)
{
    QTextCursor cursor = textCursor();
    // A reader who has placed the cursor further up is not pulled to the end, unless MoveToEnd
    // asks for it.
    if (position != MoveToEnd && !cursor.atEnd())
        return;

    // With the bar switched off the view cannot tell how far it must scroll sideways.
    const Qt::ScrollBarPolicy policy = horizontalScrollBarPolicy();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    setHorizontalScrollBarPolicy(policy);
}

void LazyPlainTextEdit::append(const QString &text)
{
    m_cachedOutput.append(text);
    m_cachedOutput.append(QLatin1Char('\n'));
    // Lines that arrive while a timer runs join its batch; while hidden they just wait in the
    // cache.
    if (isVisible() && m_timerId == 0)
        startFlushTimer();
}

void LazyPlainTextEdit::clear()
{
    // A reset drops what was collected while hidden too, or old lines would come back on show.
    stopFlushTimer();
    m_cachedOutput.clear();
    QPlainTextEdit::clear();
}

void LazyPlainTextEdit::setVisible(bool visible)
{
    // Hiding leaves the cache untouched, and showing starts a timer that flushes what was
    // collected meanwhile.
    stopFlushTimer();
    if (visible)
        startFlushTimer();
    QPlainTextEdit::setVisible(visible);
    updateCursor(FollowIfAtEnd);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (m_timerId == 0 || event->timerId() != m_timerId) {
        QPlainTextEdit::timerEvent(event);
        return;
    }

    stopFlushTimer();
    // appendPlainText() starts a new paragraph itself, so the last line break goes: "a\nb\n" is
    // added as "a\nb".
    m_cachedOutput.chop(1);
    if (m_cachedOutput.isEmpty())
        return;

    appendPlainText(m_cachedOutput);
    updateCursor(FollowIfAtEnd);
    // Following the cursor may have scrolled sideways to the end of a long line.
    horizontalScrollBar()->setValue(0);
    m_cachedOutput.clear();
}

void LazyPlainTextEdit::startFlushTimer()
{
    m_timerId = startTimer(FlushInterval);
}

void LazyPlainTextEdit::stopFlushTimer()
{
    if (m_timerId == 0)
        return;
    killTimer(m_timerId);
    m_timerId = 0;
}

#ifndef PAKWRIGHT_LAZYPLAINTEXTEDIT_H
#define PAKWRIGHT_LAZYPLAINTEXTEDIT_H

#include <QPlainTextEdit>
#include <QString>

// A plain-text log view that collects appended lines and shows them in batches: at most one
// flush every 20 ms while visible, none while hidden.
class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    enum TextCursorPosition {
        FollowIfAtEnd = 0,
        MoveToEnd = 1
    };

    explicit LazyPlainTextEdit(QWidget *parent = nullptr);

    void updateCursor(TextCursorPosition position);

public Q_SLOTS:
    void append(const QString &text);
    void clear();
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startFlushTimer();
    void stopFlushTimer();

    int m_timerId = 0;
    QString m_cachedOutput;
};

#endif // PAKWRIGHT_LAZYPLAINTEXTEDIT_H

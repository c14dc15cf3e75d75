/*
 * Keeps the state of a task and guards its transitions. The public slots check the flags in
 * TaskPrivate, call the matching do... hook of the subclass, and change the flags and emit a
 * signal only if the hook agrees. The subclass ends its work with reportDone() or reportError(),
 * and both schedule the object's deletion while autoDelete is on.
 */
#include "wexupdatertask.h"

#include <QDebug>

namespace WexUpdater {

class TaskPrivate
{
public:
    TaskPrivate(const QString &name, int capabilities)
        : capabilities(capabilities)
        , name(name)
    {
    }

    int capabilities;
    QString name;
    int errorCode = 0;
    QString errorText;
    bool running = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    // On by default, so code that reads results after control is back in the event loop has to
    // turn it off first.
    bool autoDelete = true;
};

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(new TaskPrivate(name, capabilities))
{
}

Task::~Task() = default;

QString Task::name() const
{
    return d->name;
}

int Task::capabilities() const
{
    return d->capabilities;
}

int Task::error() const
{
    return d->errorCode;
}

QString Task::errorString() const
{
    return d->errorText;
}

bool Task::isRunning() const
{
    return d->running;
}

bool Task::isFinished() const
{
    return d->finished;
}

bool Task::isPaused() const
{
    return d->paused;
}

bool Task::isStopped() const
{
    return d->stopped;
}

int Task::progressPercent() const
{
    return d->progressPercent;
}

QString Task::progressText() const
{
    return d->progressText;
}

bool Task::autoDelete() const
{
    return d->autoDelete;
}

void Task::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Task::run()
{
    if (d->running) {
        qDebug() << "Trying to start an already started task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to start a finished or canceled task";
        return;
    }
    // Set before started() is emitted, so a slot that calls run() again is turned away by the
    // check above.
    d->running = true;
    emit started();
    reportProgress(0, tr("%1 started").arg(d->name));
    doRun();
}

void Task::stop()
{
    if (!(d->capabilities & CanStop)) {
        reportError(4, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to stop an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to stop a finished or canceled task";
        return;
    }
    // The hook decides: on false the task keeps running and error 4 is reported.
    d->stopped = doStop();
    if (!d->stopped) {
        reportError(4, tr("Cannot stop task %1").arg(d->name));
        return;
    }
    d->running = false;
    d->finished = false;
    emit stopped();
    if (d->autoDelete)
        deleteLater();
}

void Task::pause()
{
    if (!(d->capabilities & CanPause)) {
        reportError(2, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to pause an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to pause a finished or canceled task";
        return;
    }
    // The running flag stays set during a pause, so isRunning() and isPaused() are then both true.
    d->paused = doPause();
    if (!d->paused) {
        reportError(2, tr("Cannot pause task %1").arg(d->name));
        return;
    }
    d->finished = false;
    d->stopped = false;
    emit paused();
}

void Task::resume()
{
    // No capability check is needed here, since paused is set only after pause() has passed its
    // own.
    if (!d->paused) {
        qDebug() << "Trying to resume an unpaused task";
        return;
    }
    if (!doResume()) {
        reportError(3, tr("Cannot resume task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->paused = false;
    d->finished = false;
    d->stopped = false;
    emit resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // A repeated percentage is dropped together with its text, even if the text is new.
    if (d->progressPercent == percent)
        return;
    d->progressPercent = percent;
    d->progressText = text;
    emit progressValue(percent);
    emit progressText(text);
}

// Keeps the error for error() and errorString() before emitting it, so slots can read it from the
// task. deleteLater() leaves the object usable for the rest of the calling method.
void Task::reportError(int code, const QString &text)
{
    d->errorCode = code;
    d->errorText = text;
    emit error(code, text);
    if (d->autoDelete)
        deleteLater();
}

void Task::reportError(const QString &text)
{
    // 5 is the code of errors without one of their own; 2, 3 and 4 stand for a failed pause,
    // resume and stop.
    reportError(5, text);
}

void Task::reportDone()
{
    reportProgress(100, tr("%1 done").arg(d->name));
    // The final state, with any earlier error cleared, is in place before finished() is emitted,
    // so its slots see a completed task.
    d->finished = true;
    d->running = false;
    d->paused = false;
    d->stopped = false;
    d->errorCode = 0;
    d->errorText.clear();
    emit finished();
    if (d->autoDelete)
        deleteLater();
}

} // namespace WexUpdater

/*
 * Declares the base class for work that callers drive through the run, stop, pause and resume
 * slots and follow by signals. A subclass supplies the four do... hooks and feeds the signals
 * through the protected report methods.
 */
#ifndef WEXUPDATER_TASK_H
#define WEXUPDATER_TASK_H

#include <QObject>
#include <QString>

#include <memory>

namespace WexUpdater {

class TaskPrivate;

// A named unit of work that reports its state, progress and last error by signals.
class Task : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Task)

public:
    // Bit flags for the constructor's capabilities argument: CanPause | CanStop is 3 and allows
    // both.
    enum Capability {
        CanPause = 1,
        CanStop = 2
    };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

Q_SIGNALS:
    // error and progressText are also names of getters, so a connect by member pointer has to
    // select the overload.
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

protected:
    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

protected Q_SLOTS:
    virtual void doRun() = 0;
    // Returning false here makes stop() report an error and leave the state as it was.
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

private:
    std::unique_ptr<TaskPrivate> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_TASK_H

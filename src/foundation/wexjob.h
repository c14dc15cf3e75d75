/*
 * Sets the contract between a job and its users. A derived class begins work in doStart(), stops
 * it in doCancel() and has to report the end itself, since nothing here emits finished() after
 * doStart() returns. Callers listen to the signals or block in a wait method, which runs a local
 * event loop.
 */
#ifndef WEXJOB_H
#define WEXJOB_H

#include <QObject>
#include <QString>

#include <memory>

class WexJobPrivate;

// Base of the asynchronous, cancelable jobs the installer waits for. Starting is always
// deferred to the event loop; the outcome is read from error() and errorString().
class WexJob : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WexJob)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    // Not called Error: inside derived jobs that would hide Pakwright::Error.
    enum ErrorCode {
        NoError = 0,
        Canceled = 1
    };

    enum Capability {
        NoCapabilities = 0x0,
        // Has to be set through setCapabilities() before cancel() or a timeout has an effect.
        Cancelable = 0x1
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit WexJob(QObject *parent = nullptr);
    ~WexJob() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    bool hasCapability(Capability capability) const;

    bool autoDelete() const;
    // Read when finished() is emitted; turn it off before then for a job on the stack or owned
    // elsewhere.
    void setAutoDelete(bool autoDelete);

    int timeout() const;
    // Takes effect at the next wait; a timer already running keeps its old interval.
    void setTimeout(int milliseconds);

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    void waitForStarted();
    void waitForFinished();

Q_SIGNALS:
    void started(WexJob *job);
    void finished(WexJob *job);
    void infoMessage(WexJob *job, const QString &message);
    void progress(WexJob *job, qulonglong processed, qulonglong total);

public Q_SLOTS:
    void start();
    void cancel();

protected:
    virtual void doStart() = 0;
    // cancel() emits finished() once this returns, so an override only stops the work and may
    // record its own error.
    virtual void doCancel() = 0;

    void setCapabilities(Capabilities capabilities);
    // Only stores the code; the job goes on until finished() is emitted.
    void setError(int error);
    void setErrorString(const QString &errorString);

    void emitFinished();
    void emitFinishedWithError(int error, const QString &errorString);

    void setTotalAmount(quint64 amount);
    void setProcessedAmount(quint64 amount);

private Q_SLOTS:
    void onFinished();
    void delayedStart();

private:
    void waitFor(const char *signal);

    Q_DECLARE_PRIVATE(WexJob)
    const std::unique_ptr<WexJobPrivate> d_ptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WexJob::Capabilities)
Q_DECLARE_METATYPE(WexJob *)

#endif // WEXJOB_H

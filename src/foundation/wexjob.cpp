/*
 * Drives a job from start to outcome. start() queues delayedStart(), which calls the derived
 * doStart() and then emits started(); the derived class later reports the end through
 * emitFinished() or emitFinishedWithError(). finished() reaches onFinished() first, which stops
 * the timer and may schedule deletion. Outcome, progress and timer live in WexJobPrivate, and only
 * the waiting methods arm the timer, whose expiry goes through cancel().
 */
#include "wexjob.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

class WexJobPrivate
{
public:
    int error = WexJob::NoError;
    QString errorString;
    WexJob::Capabilities capabilities = WexJob::NoCapabilities;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    // In milliseconds; a negative value lets waitFor() wait without a limit.
    int timeout = -1;
    // Deliberately without a parent: it belongs to the job's private state, not its children.
    QTimer timer;
};

WexJob::WexJob(QObject *parent)
    : QObject(parent)
    , d_ptr(new WexJobPrivate)
{
    Q_D(WexJob);
    // Queued connections can carry the job pointer only if its type is registered under the name
    // used in the signal signatures.
    qRegisterMetaType<WexJob *>("WexJob*");
    // Made here so that it is the first receiver: the timer stops before any caller's slot.
    connect(this, SIGNAL(finished(WexJob*)), this, SLOT(onFinished()));
    connect(&d->timer, SIGNAL(timeout()), this, SLOT(cancel()));
}

WexJob::~WexJob() = default;

int WexJob::error() const
{
    Q_D(const WexJob);
    return d->error;
}

QString WexJob::errorString() const
{
    Q_D(const WexJob);
    return d->errorString;
}

WexJob::Capabilities WexJob::capabilities() const
{
    Q_D(const WexJob);
    return d->capabilities;
}

bool WexJob::hasCapability(Capability capability) const
{
    Q_D(const WexJob);
    // NoCapabilities is zero and has no bit to test, so the whole set is compared instead.
    if (capability == NoCapabilities)
        return d->capabilities == NoCapabilities;
    return d->capabilities.testFlag(capability);
}

bool WexJob::autoDelete() const
{
    Q_D(const WexJob);
    return d->autoDelete;
}

void WexJob::setAutoDelete(bool autoDelete)
{
    Q_D(WexJob);
    d->autoDelete = autoDelete;
}

int WexJob::timeout() const
{
    Q_D(const WexJob);
    return d->timeout;
}

void WexJob::setTimeout(int milliseconds)
{
    Q_D(WexJob);
    d->timeout = milliseconds;
}

quint64 WexJob::totalAmount() const
{
    Q_D(const WexJob);
    return d->totalAmount;
}

quint64 WexJob::processedAmount() const
{
    Q_D(const WexJob);
    return d->processedAmount;
}

void WexJob::waitForStarted()
{
    waitFor(SIGNAL(started(WexJob*)));
}

void WexJob::waitForFinished()
{
    waitFor(SIGNAL(finished(WexJob*)));
}

void WexJob::waitFor(const char *signal)
{
    Q_D(WexJob);
    QEventLoop loop;
    connect(this, signal, &loop, SLOT(quit()));
    // The timeout acts through cancel(), so it can end the wait only for a job with the Cancelable
    // capability. After waitForStarted() the timer keeps running until finished() stops it.
    if (d->timeout < 0)
        d->timer.stop();
    else
        d->timer.start(d->timeout);
    loop.exec();
}

void WexJob::start()
{
    // Because the call is queued, a caller can use start() and then waitForFinished() without
    // missing a signal.
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void WexJob::cancel()
{
    Q_D(WexJob);
    // Without the capability the job carries on: no error is recorded and finished() is not
    // emitted.
    if (!hasCapability(Cancelable)) {
        qDebug() << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    doCancel();
    // An error recorded earlier, also one set by doCancel(), wins over the cancel.
    if (d->error == NoError) {
        d->error = Canceled;
        d->errorString = tr("Canceled");
    }
    emitFinished();
}

void WexJob::setCapabilities(Capabilities capabilities)
{
    Q_D(WexJob);
    d->capabilities = capabilities;
}

void WexJob::setError(int error)
{
    Q_D(WexJob);
    d->error = error;
}

void WexJob::setErrorString(const QString &errorString)
{
    Q_D(WexJob);
    d->errorString = errorString;
}

void WexJob::emitFinished()
{
    emit finished(this);
}

void WexJob::emitFinishedWithError(int error, const QString &errorString)
{
    Q_D(WexJob);
    // The outcome is stored before the signal, since directly connected receivers read it from
    // error() and errorString().
    d->error = error;
    d->errorString = errorString;
    emitFinished();
}

void WexJob::setTotalAmount(quint64 amount)
{
    Q_D(WexJob);
    // An unchanged amount emits nothing: setTotalAmount(100) on a new job is silent, as 100 is the
    // initial value.
    if (d->totalAmount == amount)
        return;
    d->totalAmount = amount;
    emit progress(this, d->processedAmount, d->totalAmount);
}

void WexJob::setProcessedAmount(quint64 amount)
{
    Q_D(WexJob);
    if (d->processedAmount == amount)
        return;
    d->processedAmount = amount;
    emit progress(this, d->processedAmount, d->totalAmount);
}

void WexJob::onFinished()
{
    Q_D(WexJob);
    // deleteLater() leaves the object alive until control returns to the event loop, so the
    // remaining direct receivers of finished() can still use it.
    d->timer.stop();
    if (d->autoDelete)
        deleteLater();
}

void WexJob::delayedStart()
{
    doStart();
    emit started(this);
}

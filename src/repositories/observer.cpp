/*
 * Keeps the running figures of one transfer: byte counts, a checksum and a speed estimate. Callers
 * feed in samples, counts and data, while a repeating timer advances the speed estimate in
 * timerEvent(). The progress getters compute from the current counts on demand, and init() returns
 * everything to zero for another transfer.
 */
#include "observer.h"

#include "wexupdatertransferutils.h"

#include <QTimerEvent>

namespace Pakwright {

namespace {

const int DefaultInterval = 100;

} // namespace

class FileTaskObserverPrivate
{
public:
    explicit FileTaskObserverPrivate(QCryptographicHash::Algorithm algorithm)
        : hash(algorithm)
    {
    }

    int timerId = -1;
    int timerInterval = DefaultInterval;
    qint64 bytesTransfered = 0;
    qint64 bytesToTransfer = 0;
    WexUpdater::TransferSpeed speed;
    QCryptographicHash hash;
};

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : d(new FileTaskObserverPrivate(algorithm))
{
    init();
}

FileTaskObserver::~FileTaskObserver()
{
    if (d->timerId >= 0)
        killTimer(d->timerId);
}

void FileTaskObserver::init()
{
    d->hash.reset();
    d->bytesTransfered = 0;
    d->bytesToTransfer = 0;
    d->speed.reset();
    d->timerInterval = DefaultInterval;
    // A restart must stop the earlier timer first; left running, it would keep firing with an id
    // that timerEvent() ignores.
    if (d->timerId >= 0)
        killTimer(d->timerId);
    d->timerId = startTimer(d->timerInterval, Qt::CoarseTimer);
}

void FileTaskObserver::addSample(qint64 sample)
{
    d->speed.addSample(sample);
}

void FileTaskObserver::setBytesTransfered(qint64 bytes)
{
    d->bytesTransfered = bytes;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    d->bytesTransfered += bytes;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    d->bytesToTransfer = bytes;
}

void FileTaskObserver::addCheckSumData(const char *data, int length)
{
    d->hash.addData(data, length);
}

QByteArray FileTaskObserver::checkSum() const
{
    return d->hash.result();
}

int FileTaskObserver::progressValue() const
{
    // An unknown total, or more bytes than announced, reads as 0 rather than dividing by zero or
    // passing 100. Otherwise the division rounds down: 199 of 200 bytes gives 99, so 100 means
    // every byte has arrived.
    if (d->bytesToTransfer <= 0 || d->bytesTransfered > d->bytesToTransfer)
        return 0;
    return int(d->bytesTransfered * 100 / d->bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    // The class name serves as translation context, matching the one under which QT_TR_NOOP
    // strings of this class are extracted.
    const char *context = staticMetaObject.className();
    const QString amount = WexUpdater::transferAmountText(context, QT_TR_NOOP("%1 received."),
                                                          d->bytesTransfered, d->bytesToTransfer);
    const QString rate = WexUpdater::transferRateText(context, d->bytesTransfered,
                                                      d->bytesToTransfer, d->speed.speed());
    return amount.isEmpty() ? rate : amount + QLatin1Char(' ') + rate;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId)
        return;
    d->speed.tick(d->timerInterval);
}

} // namespace Pakwright

#include "observer.h"

#include "utils.h"

#include <QTimerEvent>

#include <algorithm>
#include <array>

namespace Pakwright {

namespace {

const int SampleCount = 50;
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
    std::array<qint64, SampleCount> samples{};
    quint32 sampleCount = 0;
    qint64 speed = 0;
    qint64 currentSample = 0;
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
    d->samples.fill(0);
    d->sampleCount = 0;
    d->speed = 0;
    d->currentSample = 0;
    d->timerInterval = DefaultInterval;
    if (d->timerId >= 0)
        killTimer(d->timerId);
    d->timerId = startTimer(d->timerInterval, Qt::CoarseTimer);
}

void FileTaskObserver::addSample(qint64 sample)
{
    d->currentSample += sample;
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
    if (d->bytesToTransfer <= 0 || d->bytesTransfered > d->bytesToTransfer)
        return 0;
    return int(d->bytesTransfered * 100 / d->bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    QString text;
    if (d->bytesToTransfer < 1) {
        if (d->bytesTransfered > 0)
            text = tr("%1 received.").arg(humanReadableSize(d->bytesTransfered));
    } else {
        QString transfered = humanReadableSize(d->bytesTransfered);
        const QString total = humanReadableSize(d->bytesToTransfer);
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        if (transfered.endsWith(unit))
            transfered.chop(unit.size());
        text = tr("%1 of %2").arg(transfered, total);
    }
    if (!text.isEmpty())
        text.append(QLatin1Char(' '));
    text.append(tr("(%1/sec)").arg(humanReadableSize(d->speed)));

    if (d->bytesToTransfer < 1 || d->speed < 1) {
        text.append(tr(" - unknown time remaining."));
        return text;
    }

    const qint64 seconds = (d->bytesToTransfer - d->bytesTransfered) / d->speed;
    const int days = int(seconds / 86400);
    const int hours = int(seconds / 3600 - qint64(days) * 24);
    const int minutes = int(seconds / 60 - qint64(days) * 1440 - qint64(hours) * 60);
    const int rest = int(seconds % 60);

    const QString dayPart = days > 0 ? tr("%n day(s), ", nullptr, days) : QString();
    const QString hourPart = hours > 0 ? tr("%n hour(s), ", nullptr, hours) : QString();
    const QString minutePart = minutes > 0 ? tr("%n minute(s)", nullptr, minutes) : QString();
    const QString secondPart = minutePart.isEmpty()
            ? tr("%n second(s)", nullptr, std::max(rest, 1)) : QString();
    text.append(tr(" - %1%2%3%4 remaining.").arg(dayPart, hourPart, minutePart, secondPart));
    return text;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId)
        return;
    d->samples[d->sampleCount % SampleCount] = d->currentSample;
    d->currentSample = 0;
    d->speed = 0;
    ++d->sampleCount;

    const quint32 n = std::min<quint32>(d->sampleCount, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < n; ++i)
        sum += d->samples[i];
    d->speed = qint64(double(sum / qint64(n)) * (1000.0 / d->timerInterval));
}

} // namespace Pakwright

/*
 * Holds the arithmetic, texts and URL rules for transfers. TransferSpeed averages byte counts over
 * a ring of timer ticks, and its speed can feed the text functions, which turn byte counts into
 * progress messages. The URL functions decide which redirects are followed and when credentials go
 * along, and keep passwords out of messages.
 */
#include "wexupdatertransferutils.h"

#include "utils.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <numeric>

namespace WexUpdater {

namespace {

int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return url.port(443);
    if (url.scheme() == QLatin1String("ftp"))
        return url.port(21);
    return url.port(80);
}

bool isFollowedScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || scheme == QLatin1String("ftp");
}

} // namespace

qint64 TransferSpeed::tick(int intervalMs)
{
    // The array is a ring: the 51st tick overwrites the first sample.
    m_samples[m_ticks % m_samples.size()] = m_current;
    m_current = 0;
    ++m_ticks;
    // Until the ring is full only the filled slots count: after 3 ticks the sum is divided by 3,
    // not 50.
    const quint32 count = qMin<quint32>(m_ticks, quint32(m_samples.size()));
    const qint64 sum = std::accumulate(m_samples.cbegin(), m_samples.cbegin() + count, qint64(0));
    // Scales from one tick to one second: an average of 1024 bytes at 500 ms gives 2048.
    // intervalMs must not be 0.
    m_speed = qint64(double(sum / count) * (1000.0 / intervalMs));
    return m_speed;
}

void TransferSpeed::reset()
{
    *this = TransferSpeed();
}

QString transferAmountText(const char *context, const char *doneOnly, qint64 done, qint64 total)
{
    if (total > 0) {
        QString doneText = Pakwright::humanReadableSize(done, 2);
        const QString totalText = Pakwright::humanReadableSize(total, 2);
        // The unit keeps its leading space, so "1.50 MiB" is cut to "1.50" when the total is in
        // MiB as well. With different units both stay.
        const QString unit = totalText.mid(totalText.indexOf(QLatin1Char(' ')));
        if (doneText.endsWith(unit))
            doneText.chop(unit.size());
        return QCoreApplication::translate(context, "%1 of %2").arg(doneText, totalText);
    }
    if (done > 0)
        return QCoreApplication::translate(context, doneOnly).arg(Pakwright::humanReadableSize(done, 2));
    return QString();
}

QString transferRateText(const char *context, qint64 done, qint64 total, qint64 speed)
{
    const auto tr = [context](const char *text, int n = -1) {
        return QCoreApplication::translate(context, text, nullptr, n);
    };
    const QString rate = tr("(%1/sec)").arg(Pakwright::humanReadableSize(speed, 2));
    // Also keeps a speed of 0 out of the division below.
    if (total < 1 || speed < 1)
        return rate + tr(" - unknown time remaining.");

    // For example, 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds.
    const qint64 time = (total - done) / speed;
    const qint64 days = time / 86400;
    const qint64 hours = time / 3600 - 24 * days;
    const qint64 minutes = time / 60 - 1440 * days - 60 * hours;
    const qint64 seconds = time % 60;

    const QString dayText = days > 0 ? tr("%n day(s), ", int(days)) : QString();
    const QString hourText = hours > 0 ? tr("%n hour(s), ", int(hours)) : QString();
    const QString minuteText = minutes > 0 ? tr("%n minute(s)", int(minutes)) : QString();
    // Seconds appear only when there are no minutes to show, and never as 0.
    const QString secondText = minuteText.isEmpty()
            ? tr("%n second(s)", int(qMax<qint64>(1, seconds))) : QString();
    return rate + tr(" - %1%2%3%4 remaining.").arg(dayText, hourText, minuteText, secondText);
}

bool isRedirectFollowed(const QUrl &from, const QUrl &to)
{
    if (!isFollowedScheme(to.scheme()))
        return false;
    return from.scheme() != QLatin1String("https") || to.scheme() == QLatin1String("https");
}

bool keepsCredentials(const QUrl &from, const QUrl &to)
{
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (from.scheme() == to.scheme())
        return effectivePort(from) == effectivePort(to);
    // The upgrade to https normally changes the port, so ports are not compared here.
    return from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https");
}

QString withoutPassword(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QString replyErrorText(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    text.replace(reply->url().toString(), withoutPassword(reply->url()));
    return text;
}

} // namespace WexUpdater

#ifndef WEXUPDATER_TRANSFERUTILS_H
#define WEXUPDATER_TRANSFERUTILS_H

#include <QString>
#include <QUrl>

#include <array>

QT_BEGIN_NAMESPACE
class QNetworkReply;
QT_END_NAMESPACE

namespace WexUpdater {

// The bytes per second of a transfer: the average of its samples over the last 50 timer ticks.
class TransferSpeed
{
public:
    void addSample(qint64 bytes) { m_current += bytes; }
    // Closes the sample of the tick that ended and answers the new speed.
    qint64 tick(int intervalMs);
    qint64 speed() const { return m_speed; }
    void reset();

private:
    std::array<qint64, 50> m_samples {};
    quint32 m_ticks = 0;
    qint64 m_current = 0;
    qint64 m_speed = 0;
};

// How much of a transfer is done ("1.50 of 3.00 MiB"), or doneOnly ("%1 downloaded.") while the
// total is unknown; empty before anything arrived. Texts are translated in context.
QString transferAmountText(const char *context, const char *doneOnly, qint64 done, qint64 total);
// The speed and the time left ("(1.00 KiB/sec) - 2 second(s) remaining."), translated in context.
QString transferRateText(const char *context, qint64 done, qint64 total, qint64 speed);

// Redirect rules every network transfer shares: only http, https and ftp are followed, and
// never away from https.
bool isRedirectFollowed(const QUrl &from, const QUrl &to);
// Stored credentials stay with their host and port; the same host's upgrade from http to https
// keeps them.
bool keepsCredentials(const QUrl &from, const QUrl &to);
// Hops one download follows at most.
constexpr int MaximumRedirects = 10;

// The URL as shown in messages and logs.
QString withoutPassword(const QUrl &url);
// The reply's error text; the network layer names the URL as requested, password included.
QString replyErrorText(const QNetworkReply *reply);

} // namespace WexUpdater

#endif // WEXUPDATER_TRANSFERUTILS_H

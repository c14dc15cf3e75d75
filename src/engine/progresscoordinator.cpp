/*
 * Combines the progress reports of many senders into one overall percentage, which rises during a
 * run and falls while it is undone. Senders register with a share; each report is turned into
 * points and added to those of finished parts, of other running parts and of manual steps.
 * setUndoMode() drops the registrations and counts down from the percentage reached, so undo
 * senders must register after it. reset() clears everything for the next run.
 */
#include "progresscoordinator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QPointer>

#include <cmath>

namespace Pakwright {

namespace {

ProgressCoordinator *m_instance = nullptr;

// Halves away from zero: 0.5 shows as 1 and 99.5 as 100.
int rounded(double percentage)
{
    return int(std::lround(percentage));
}

} // namespace

class ProgressCoordinatorPrivate
{
public:
    struct Part
    {
        QPointer<QObject> object;
        double share = 0;
    };

    void forgetSender(const QObject *sender)
    {
        // Moves unfinished points to a common sum, so the percentage does not drop when a sender
        // is destroyed halfway. take() gives 0 for a sender without an entry.
        departedPendingPoints += pendingPoints.take(sender);
        parts.remove(sender);
    }

    // Keyed by address: a guarded pointer as key would turn null, and hash differently, once
    // its sender is gone. Destroyed senders are dropped at once, their pending points kept.
    QHash<const QObject *, Part> parts;
    // Points of parts still running. An entry of 0 marks a finished part, whose points have moved
    // to basePercentage.
    QHash<const QObject *, double> pendingPoints;
    double departedPendingPoints = 0;

    QString labelText;
    double currentPercentage = 0;
    // Going forward, the points of finished parts, without the manual ones; in undo mode, the
    // level left after the finished undo parts.
    double basePercentage = 0;
    int manualPoints = 0;
    int reservedPoints = 0;
    bool undoMode = false;
    double undoTotal = 0;
};

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
    , d_ptr(new ProgressCoordinatorPrivate)
{
}

ProgressCoordinator::~ProgressCoordinator()
{
    // Lets a later instance() create a new object instead of returning a dangling pointer.
    if (m_instance == this)
        m_instance = nullptr;
}

ProgressCoordinator *ProgressCoordinator::instance()
{
    if (!m_instance)
        m_instance = new ProgressCoordinator(QCoreApplication::instance());
    return m_instance;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal,
                                               double partProgressSize)
{
    Q_D(ProgressCoordinator);
    // Destruction is watched once per sender, even if it registers again; the new share then
    // replaces the old one.
    if (!d->parts.contains(sender)) {
        connect(sender, &QObject::destroyed, this, [this](QObject *object) {
            Q_D(ProgressCoordinator);
            d->forgetSender(object);
        });
    }
    d->parts.insert(sender, { sender, partProgressSize });
    connect(sender, signal, this, SLOT(partProgressChanged(double)));
}

// Sums what the other senders have pending. The reporting sender is left out because its new
// points replace its earlier ones.
double ProgressCoordinator::allPendingCalculatedPartPercentages(QObject *excludeKeyObject)
{
    Q_D(ProgressCoordinator);
    double sum = 0;
    for (auto it = d->pendingPoints.constBegin(); it != d->pendingPoints.constEnd(); ++it) {
        if (it.key() != excludeKeyObject)
            sum += it.value();
    }
    // A destroyed sender reads as null, so only a null key object leaves its points out.
    if (excludeKeyObject)
        sum += d->departedPendingPoints;
    return sum;
}

void ProgressCoordinator::disconnectAllSenders()
{
    Q_D(ProgressCoordinator);
    for (const ProgressCoordinatorPrivate::Part &part : qAsConst(d->parts)) {
        // The guarded pointer is null once the sender is gone, and then there is nothing left to
        // disconnect.
        if (part.object)
            disconnect(part.object, nullptr, this, nullptr);
    }
    d->parts.clear();
    d->pendingPoints.clear();
    d->departedPendingPoints = 0;
}

void ProgressCoordinator::reset()
{
    Q_D(ProgressCoordinator);
    disconnectAllSenders();
    d->labelText = QString();
    d->currentPercentage = 0;
    d->basePercentage = 0;
    d->undoTotal = 0;
    d->manualPoints = 0;
    d->reservedPoints = 0;
    d->undoMode = false;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    Q_D(ProgressCoordinator);
    d->undoMode = true;
    disconnectAllSenders();
    // Disconnecting leaves currentPercentage alone, so the level reached can still be read here.
    // It is taken rounded: 57.4 makes the undo start from 57.
    d->undoTotal = progressInPercentage();
    d->basePercentage = d->undoTotal;
}

QString ProgressCoordinator::labelText() const
{
    Q_D(const ProgressCoordinator);
    return d->labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    Q_D(ProgressCoordinator);
    d->labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    Q_D(const ProgressCoordinator);
    return rounded(d->currentPercentage);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    Q_D(ProgressCoordinator);
    if (fraction < 0 || fraction > 1) {
        qWarning() << "The fraction is outside from possible value:" << fraction;
        return;
    }
    if (fraction == 0)
        return;

    QObject *origin = sender();
    const auto pending = d->pendingPoints.constFind(origin);
    // A finished part may report 1 again; without this check its points would be added to the base
    // twice.
    if (fraction == 1 && pending != d->pendingPoints.constEnd() && pending.value() == 0)
        return;

    // An unregistered sender yields a default part with share 0, which the next check rejects.
    const double share = d->parts.value(origin).share;
    if (share == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:" << origin;
        return;
    }

    double ownPoints = 0;
    double newPercentage = 0;
    if (!d->undoMode) {
        // Shares divide what manual and reserved points leave over. With 10 of each, a share of
        // 0.5 at fraction 0.5 gives 0.5 * 80 * 0.5 = 20 points, and the total shows 10 + 20 = 30
        // if nothing else has progressed.
        ownPoints = share * (100 - d->manualPoints - d->reservedPoints) * fraction;
        newPercentage = d->manualPoints + d->basePercentage + ownPoints
                + allPendingCalculatedPartPercentages(origin);
    } else {
        // The other undo senders' pending points have been taken back as well.
        ownPoints = share * d->undoTotal * fraction;
        // From an undo total of 60, a part with share 0.5 takes back 30 when finished, leaving 30
        // as the new base.
        newPercentage = d->basePercentage - ownPoints
                - allPendingCalculatedPartPercentages(origin);
    }

    if (newPercentage < 0) {
        qDebug() << newPercentage << "is smaller than 0 - this should not happen more than once";
        newPercentage = 0;
    } else if (newPercentage > 100) {
        qDebug() << newPercentage << "is bigger than 100 - this should not happen more than once";
        newPercentage = 100;
    }

    // Compares rounded values, so tiny floating-point differences are not logged. A step in the
    // wrong direction is only reported; the new value is still used.
    const int before = rounded(d->currentPercentage);
    const int after = rounded(newPercentage);
    if ((!d->undoMode && before > after) || (d->undoMode && before < after))
        qDebug() << "Something is wrong with the calculation of the progress.";

    d->currentPercentage = newPercentage;
    if (fraction == 1) {
        // Moves the finished part's points into the base and zeroes its pending entry, so the
        // total stays the same and the points count once.
        d->basePercentage += d->undoMode ? -ownPoints : ownPoints;
        d->pendingPoints.insert(origin, 0);
    } else {
        d->pendingPoints.insert(origin, ownPoints);
    }
}

// Raises the shown value at once instead of waiting for the next report, and shrinks the range
// that later reports are scaled to. In undo mode the shown value is left alone. Pending events run
// before this returns, so other slots may be entered meanwhile.
void ProgressCoordinator::addManualPercentagePoints(int value)
{
    Q_D(ProgressCoordinator);
    d->manualPoints += value;
    if (d->undoMode)
        return;
    d->currentPercentage = qMin(100.0, d->currentPercentage + value);
    QCoreApplication::processEvents();
}

// Holds points back from the parts without moving the shown value: with 10 reserved and no manual
// points, shares adding up to 1 end at 90.
void ProgressCoordinator::addReservePercentagePoints(int value)
{
    Q_D(ProgressCoordinator);
    d->reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    Q_D(ProgressCoordinator);
    emit detailTextChanged(text);
    // The detail text keeps its line breaks, while the label is stored without them to stay on one
    // line.
    d->labelText = QString(text).remove(QLatin1Char('\n'));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

} // namespace Pakwright

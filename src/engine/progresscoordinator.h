#ifndef PAKWRIGHT_PROGRESSCOORDINATOR_H
#define PAKWRIGHT_PROGRESSCOORDINATOR_H

#include <QObject>
#include <QString>

#include <memory>

namespace Pakwright {

class ProgressCoordinatorPrivate;

// Folds the progress reports of many senders into one percentage between 0 and 100, which
// counts down again in undo mode. Lives on the GUI thread.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    ~ProgressCoordinator() override;

    static ProgressCoordinator *instance();

    // signal is in the SIGNAL() text form; partProgressSize is the sender's share of the whole.
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);
    double allPendingCalculatedPartPercentages(QObject *excludeKeyObject);
    void disconnectAllSenders();

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;
    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);

    Q_DECLARE_PRIVATE(ProgressCoordinator)
    const std::unique_ptr<ProgressCoordinatorPrivate> d_ptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_PROGRESSCOORDINATOR_H

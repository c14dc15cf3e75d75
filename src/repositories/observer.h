#ifndef PAKWRIGHT_OBSERVER_H
#define PAKWRIGHT_OBSERVER_H

#include <QCryptographicHash>
#include <QObject>
#include <QString>

#include <memory>

namespace Pakwright {

class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override = default;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

class FileTaskObserverPrivate;

// Follows one transfer; samples on a timer of the thread it is made on, so make it on the
// thread whose event loop runs during the transfer.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    void init();

    void addSample(qint64 sample);
    void setBytesTransfered(qint64 bytes);
    void addBytesTransfered(qint64 bytes);
    void setBytesToTransfer(qint64 bytes);

    void addCheckSumData(const char *data, int length);
    QByteArray checkSum() const;

    int progressValue() const override;
    QString progressText() const override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::unique_ptr<FileTaskObserverPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_OBSERVER_H

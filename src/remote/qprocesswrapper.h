#ifndef PAKWRIGHT_QPROCESSWRAPPER_H
#define PAKWRIGHT_QPROCESSWRAPPER_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace Pakwright {

class QProcessWrapperPrivate;

// A QProcess look-alike for programs that may need administrator rights.
class QProcessWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    // Runs in the calling process's current folder.
    static bool startDetached(const QString &program, const QStringList &arguments);

    void setWorkingDirectory(const QString &directory);
    // An empty list leaves the program the inherited environment.
    void setEnvironment(const QStringList &environment);
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);

    void start(const QString &program, const QStringList &arguments,
               QIODevice::OpenMode mode = QIODevice::ReadWrite);
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    qint64 write(const QByteArray &data);
    void closeWriteChannel();

    QProcess::ProcessState state() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString errorString() const;

    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

Q_SIGNALS:
    void readyRead();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);

public Q_SLOTS:
    // Asks a running program to end and forces it when it is still there after 10 s.
    void cancel();

private:
    std::unique_ptr<QProcessWrapperPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_QPROCESSWRAPPER_H

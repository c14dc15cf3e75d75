#ifndef PAKWRIGHT_QPROCESSWRAPPER_H
#define PAKWRIGHT_QPROCESSWRAPPER_H

#include "remoteobject.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace Pakwright {

class QProcessWrapperPrivate;

// A QProcess look-alike for programs that may need administrator rights: while the privileged
// client is active, each call is carried out by a process of the server, otherwise by a local
// one. Nothing set on one of them reaches the other. The server's signals are fetched every
// 250 ms while this thread runs an event loop, and after each remote wait.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)
    Q_DECLARE_PRIVATE(QProcessWrapper)

public:
    using ProcessChannel = QProcess::ProcessChannel;
    using ProcessChannelMode = QProcess::ProcessChannelMode;

    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    void closeWriteChannel();
    void kill();
    void terminate();
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QProcess::ProcessState state() const;
    ProcessChannel readChannel() const;
    ProcessChannelMode processChannelMode() const;
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    QString workingDirectory() const;
    QString errorString() const;
    void setProcessChannelMode(ProcessChannelMode mode);
    void setWorkingDirectory(const QString &dir);
    void setReadChannel(ProcessChannel channel);
    // The command is split as QProcess::splitCommand does.
    void start(const QString &command, QIODevice::OpenMode mode = QIODevice::ReadWrite);
    bool waitForFinished(int msecs = 30000);
    bool waitForStarted(int msecs = 30000);
    qint64 write(const QByteArray &data);
    void start(const QString &program, const QStringList &arguments,
               QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // An empty list leaves the program the inherited environment.
    void setEnvironment(const QStringList &environment);
    QStringList environment() const;

    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory, qint64 *pid = nullptr);
    // Runs in the calling process's current folder.
    static bool startDetached(const QString &program, const QStringList &arguments);
    // The whole string names the program; it is not split into arguments.
    static bool startDetached(const QString &program);

Q_SIGNALS:
    void bytesWritten(qint64 bytes);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public Q_SLOTS:
    // Asks a running program to end and forces it when it is still there after 10 s.
    void cancel();

private Q_SLOTS:
    void processSignals();

private:
    std::unique_ptr<QProcessWrapperPrivate> d_ptr;
};

// Starts a command line on the process as QProcess's deprecated command form did.
void startCommand(QProcess *process, const QString &command, QIODevice::OpenMode mode);

} // namespace Pakwright

#endif // PAKWRIGHT_QPROCESSWRAPPER_H

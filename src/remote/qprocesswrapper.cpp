#include "qprocesswrapper.h"

#include "utils.h"

#include <QDir>

namespace Pakwright {

class QProcessWrapperPrivate
{
public:
    QProcess process;
};

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
    , d(new QProcessWrapperPrivate)
{
    connect(&d->process, &QProcess::readyRead, this, &QProcessWrapper::readyRead);
    connect(&d->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &QProcessWrapper::finished);
}

QProcessWrapper::~QProcessWrapper() = default;

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return Pakwright::startDetached(program, arguments, QDir::currentPath());
}

void QProcessWrapper::setWorkingDirectory(const QString &directory)
{
    d->process.setWorkingDirectory(directory);
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    if (!environment.isEmpty())
        d->process.setEnvironment(environment);
}

void QProcessWrapper::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    d->process.setProcessChannelMode(mode);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
                            QIODevice::OpenMode mode)
{
    d->process.start(program, arguments, mode);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return d->process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return d->process.waitForFinished(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    d->process.closeWriteChannel();
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return d->process.state();
}

int QProcessWrapper::exitCode() const
{
    return d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return d->process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    return d->process.errorString();
}

QByteArray QProcessWrapper::readAll()
{
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return d->process.readAllStandardError();
}

void QProcessWrapper::cancel()
{
    if (d->process.state() != QProcess::Running)
        return;
    d->process.terminate();
    if (!d->process.waitForFinished(10000))
        d->process.kill();
}

} // namespace Pakwright

/*
 * Keeps variables in memory as a layer over the system environment. Lookups try that layer first,
 * and applyTo() merges it into an environment meant for a child process.
 */
#include "environment.h"

#include <QProcess>

namespace WexUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    const auto it = m_tempValues.constFind(key);
    // Testing for the entry rather than for its text lets an empty temporary value hide the
    // system's.
    if (it != m_tempValues.constEnd())
        return it.value();
    return QProcessEnvironment::systemEnvironment().value(key, defaultValue);
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    m_tempValues.insert(key, value);
}

bool Environment::hasTemporaryValue(const QString &key) const
{
    return m_tempValues.contains(key);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &qpe) const
{
    QProcessEnvironment result = qpe;
    // insert() overwrites, so a temporary value wins over one in qpe.
    for (auto it = m_tempValues.constBegin(); it != m_tempValues.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Environment::applyTo(QProcess *process)
{
    process->setProcessEnvironment(applyTo(process->processEnvironment()));
}

} // namespace WexUpdater

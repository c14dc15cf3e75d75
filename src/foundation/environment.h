#ifndef WEXUPDATER_ENVIRONMENT_H
#define WEXUPDATER_ENVIRONMENT_H

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace WexUpdater {

// Variables that operations set for the programs the installer starts, without touching
// the installer's own environment.
class Environment
{
public:
    static Environment &instance();

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setTemporaryValue(const QString &key, const QString &value);
    // Whether this process set a temporary value for the name; a later process starts without.
    bool hasTemporaryValue(const QString &key) const;

    QProcessEnvironment applyTo(const QProcessEnvironment &qpe) const;
    void applyTo(QProcess *process);

private:
    Environment() = default;
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    QHash<QString, QString> m_tempValues;
};

} // namespace WexUpdater

#endif // WEXUPDATER_ENVIRONMENT_H

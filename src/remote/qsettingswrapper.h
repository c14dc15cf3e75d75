#ifndef PAKWRIGHT_QSETTINGSWRAPPER_H
#define PAKWRIGHT_QSETTINGSWRAPPER_H

#include "remoteobject.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Pakwright {

class QSettingsWrapperPrivate;

// A QSettings look-alike for settings that may live where only an administrator may write:
// while the privileged client is active, each call is carried out by the server's settings
// object, otherwise by a local one. Nothing done on one of them reaches the other.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)
    Q_DECLARE_PRIVATE(QSettingsWrapper)

public:
    enum Scope {
        UserScope = QSettings::UserScope,
        SystemScope = QSettings::SystemScope
    };

    enum Format {
        NativeFormat = QSettings::NativeFormat,
        IniFormat = QSettings::IniFormat
    };

    explicit QSettingsWrapper(const QString &organization, const QString &application = QString(),
                              QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application = QString(),
                     QObject *parent = nullptr);
    QSettingsWrapper(Format format, Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QString applicationName() const;
    QString fileName() const;
    QString group() const;
    QString organizationName() const;
    bool fallbacksEnabled() const;
    bool isWritable() const;
    QSettings::Status status() const;

    void beginGroup(const QString &prefix);
    void remove(const QString &key);
    int beginReadArray(const QString &prefix);
    bool contains(const QString &key) const;
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void setFallbacksEnabled(bool b);
    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QStringList childGroups() const;
    QStringList allKeys() const;
    QStringList childKeys() const;
    void clear();
    void endArray();
    void endGroup();
    void sync();

    // Answered by the local object, also while the calls go to the server.
    Format format() const;
    Scope scope() const;

private:
    bool createSocket() const;

    std::unique_ptr<QSettingsWrapperPrivate> d_ptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_QSETTINGSWRAPPER_H

#include "qsettingswrapper.h"

namespace Pakwright {

class QSettingsWrapperPrivate
{
public:
    QSettingsWrapperPrivate(const QString &fileName, QSettingsWrapper::Format format)
        : fileName(fileName)
        , format(format)
        , settings(fileName, QSettings::Format(format))
    {}

    QString fileName;
    QSettingsWrapper::Format format;
    QSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : QObject(parent)
    , d(new QSettingsWrapperPrivate(fileName, format))
{
}

QSettingsWrapper::~QSettingsWrapper() = default;

QSettings::Status QSettingsWrapper::status() const
{
    return d->settings.status();
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->settings.setValue(key, value);
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    return d->settings.value(key, defaultValue);
}

void QSettingsWrapper::sync()
{
    d->settings.sync();
}

} // namespace Pakwright

#ifndef PAKWRIGHT_QSETTINGSWRAPPER_H
#define PAKWRIGHT_QSETTINGSWRAPPER_H

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace Pakwright {

class QSettingsWrapperPrivate;

// A QSettings look-alike for settings files that may need administrator rights.
class QSettingsWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    enum Format {
        NativeFormat = QSettings::NativeFormat,
        IniFormat = QSettings::IniFormat
    };

    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QSettings::Status status() const;
    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void sync();

private:
    std::unique_ptr<QSettingsWrapperPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_QSETTINGSWRAPPER_H

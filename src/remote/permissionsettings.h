#ifndef PAKWRIGHT_PERMISSIONSETTINGS_H
#define PAKWRIGHT_PERMISSIONSETTINGS_H

#include <QSettings>
#include <QString>

namespace Pakwright {

// Settings that others may read: when destroyed, the object writes itself out and adds read
// rights for the group and for others to its file.
class PermissionSettings : public QSettings
{
public:
    PermissionSettings(const QString &fileName, Format format);
    PermissionSettings(Format format, Scope scope, const QString &organization,
                       const QString &application = QString());
    PermissionSettings(Scope scope, const QString &organization,
                       const QString &application = QString());
    PermissionSettings(const QString &organization, const QString &application = QString());
    ~PermissionSettings() override;

private:
    Q_DISABLE_COPY(PermissionSettings)
};

} // namespace Pakwright

#endif // PAKWRIGHT_PERMISSIONSETTINGS_H

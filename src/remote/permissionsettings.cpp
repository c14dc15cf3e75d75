#include "permissionsettings.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakwright {

PermissionSettings::PermissionSettings(const QString &fileName, Format format)
    : QSettings(fileName, format)
{
}

PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
                                       const QString &application)
    : QSettings(format, scope, organization, application)
{
}

PermissionSettings::PermissionSettings(Scope scope, const QString &organization,
                                       const QString &application)
    : QSettings(scope, organization, application)
{
}

PermissionSettings::PermissionSettings(const QString &organization, const QString &application)
    : QSettings(organization, application)
{
}

PermissionSettings::~PermissionSettings()
{
    const QString name = fileName();
    if (name.isEmpty())
        return;
    sync();
    // The server runs this as root: a link or other file planted under the name must not
    // hand the change to what it leads to, so only a regular file opened as itself is touched.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(fd, (info.st_mode & 07777) | S_IRGRP | S_IROTH);
    ::close(fd);
}

} // namespace Pakwright

/*
 * Offers QSysInfo's static queries as methods of a QObject; each call asks QSysInfo again and
 * passes its string on unchanged, so these methods need no setup or order of calls.
 */
#include "systeminfo.h"

#include <QSysInfo>

namespace Pakwright {

SystemInfo::SystemInfo(QObject *parent)
    : QObject(parent)
{
}

QString SystemInfo::currentCpuArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString SystemInfo::kernelType() const
{
    return QSysInfo::kernelType();
}

QString SystemInfo::kernelVersion() const
{
    return QSysInfo::kernelVersion();
}

QString SystemInfo::productType() const
{
    return QSysInfo::productType();
}

QString SystemInfo::productVersion() const
{
    return QSysInfo::productVersion();
}

QString SystemInfo::prettyProductName() const
{
    return QSysInfo::prettyProductName();
}

} // namespace Pakwright

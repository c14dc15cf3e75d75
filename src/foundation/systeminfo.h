/*
 * Exposes six strings as read-only Qt properties, each backed by a const getter of the same name.
 * All are CONSTANT and have no notify signal, so a binding may read a value once and keep it; a
 * getter has to return the same text for the object's whole life.
 */
#ifndef SYSTEMINFO_H
#define SYSTEMINFO_H

#include <QObject>
#include <QString>

namespace Pakwright {

// The operating system and processor, as scripts see them through the global systemInfo.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemInfo)
    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    explicit SystemInfo(QObject *parent = nullptr);

    QString currentCpuArchitecture() const;
    QString kernelType() const;
    QString kernelVersion() const;
    QString productType() const;
    QString productVersion() const;
    QString prettyProductName() const;
};

} // namespace Pakwright

#endif // SYSTEMINFO_H

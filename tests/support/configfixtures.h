#ifndef PAKWRIGHT_CONFIGFIXTURES_H
#define PAKWRIGHT_CONFIGFIXTURES_H

#include "assembler.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestSupport {

using Assembler::compileResources;

// Files compiled into binary resource data by the rcc tool and registered under a root
// (for example "/metadata") for as long as the object lives.
class MetaResource
{
public:
    MetaResource(const QMap<QString, QByteArray> &files, const QString &mapRoot);
    ~MetaResource();

    MetaResource(const MetaResource &) = delete;
    MetaResource &operator=(const MetaResource &) = delete;

    bool isRegistered() const { return m_registered; }
    QString errorString() const { return m_errorString; }

private:
    QByteArray m_data;
    QString m_mapRoot;
    QString m_errorString;
    bool m_registered = false;
};

using Assembler::configXml;

} // namespace TestSupport

#endif // PAKWRIGHT_CONFIGFIXTURES_H

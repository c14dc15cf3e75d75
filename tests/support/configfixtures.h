#ifndef PAKWRIGHT_CONFIGFIXTURES_H
#define PAKWRIGHT_CONFIGFIXTURES_H

#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestSupport {

// Binary resource data (as the rcc tool makes it) holding the files by path; empty with the
// reason in errorString when it cannot be made.
QByteArray compileResources(const QMap<QString, QByteArray> &files, QString *errorString);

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

// A config.xml with the given children of its root element.
QByteArray configXml(const QByteArray &children);

} // namespace TestSupport

#endif // PAKWRIGHT_CONFIGFIXTURES_H

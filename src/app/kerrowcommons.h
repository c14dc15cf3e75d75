#ifndef KERROWCOMMONS_H
#define KERROWCOMMONS_H

#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QResource>
#include <QString>

#include <exception>

QT_BEGIN_NAMESPACE
class QEvent;
class QObject;
QT_END_NAMESPACE

namespace Pakwright {
class PackageManagerCore;
}

// What the creation-time field of the executable holds until the installer-assembling tool
// writes the creation time into it; it parses as no date.
#define PAKWRIGHT_CREATION_TIME_MARKER "pakwright:creation-time:unset"

// The data the executable carries, read from the executable itself or from the maintenance
// tool's <baseName>.dat beside it. file stays open on what was read.
struct AppendedData
{
    explicit AppendedData(const QString &executablePath);

    QFile file;
    QList<Pakwright::OperationBlob> operations;
    Pakwright::ResourceCollectionManager manager;
    qint64 magicMarker = 0;
};

// When --proxy is given: installs an HTTP proxy made from the variable http_proxy as the
// application-wide proxy, or leaves the proxy as it is when the variable holds no valid URL.
void setApplicationProxyFromEnvironment();

// When --proxy is given: the engine's downloads use the system proxy through its own factory.
void useSystemProxy(Pakwright::PackageManagerCore *core);

// The application object of every run but the text run. It keeps the meta resources mapped
// under ":/metadata" alive, since the resource system reads them in place. An exception that
// escapes event delivery ends the process instead of unwinding through Qt.
template <typename T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
    }

    ~SDKApp() override
    {
        for (const QByteArray &data : qAsConst(m_resourceMappings)) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(data.constData()),
                                          QLatin1String("/metadata"));
        }
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Pakwright::Error &e) {
            // Its what() is the standard one; the message is what tells.
            qFatal("Exception thrown: %s", qPrintable(e.message()));
        } catch (const std::exception &e) {
            qFatal("Exception thrown: %s", e.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }

    // Maps every resource of the collection under ":/metadata"; one that cannot be read, is
    // empty or does not register is skipped.
    void registerMetaResources(const Pakwright::ResourceCollection &collection)
    {
        const QList<QSharedPointer<Pakwright::Resource>> resources = collection.resources();
        for (const QSharedPointer<Pakwright::Resource> &resource : resources) {
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            if (resource->seek(0)) {
                const QByteArray data = resource->readAll();
                if (!data.isEmpty()
                        && QResource::registerResource(
                               reinterpret_cast<const uchar *>(data.constData()),
                               QLatin1String("/metadata"))) {
                    m_resourceMappings.append(data);
                }
            }
            if (!wasOpen)
                resource->close();
        }
    }

private:
    QList<QByteArray> m_resourceMappings;
};

#endif // KERROWCOMMONS_H

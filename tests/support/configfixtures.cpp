/*
 * Compiles files into binary resource data and keeps it registered with Qt while the object lives.
 */
#include "configfixtures.h"

#include <QResource>

namespace TestSupport {

MetaResource::MetaResource(const QMap<QString, QByteArray> &files, const QString &mapRoot)
    : m_mapRoot(mapRoot)
{
    m_data = compileResources(files, &m_errorString);
    if (m_data.isEmpty())
        return;
    // Qt uses these bytes without copying them, so m_data must stay unchanged until the destructor
    // unregisters the same pointer and root.
    m_registered = QResource::registerResource(reinterpret_cast<const uchar *>(m_data.constData()),
                                               m_mapRoot);
    if (!m_registered)
        m_errorString = QLatin1String("Cannot register the resource data under ") + m_mapRoot;
}

MetaResource::~MetaResource()
{
    if (m_registered)
        QResource::unregisterResource(reinterpret_cast<const uchar *>(m_data.constData()),
                                      m_mapRoot);
}

} // namespace TestSupport

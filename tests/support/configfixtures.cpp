#include "configfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

namespace TestSupport {

QByteArray compileResources(const QMap<QString, QByteArray> &files, QString *errorString)
{
    QTemporaryDir dir;
    QByteArray qrc = "<RCC><qresource prefix=\"/\">";
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = dir.filePath(it.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
            *errorString = QLatin1String("Cannot write ") + path;
            return QByteArray();
        }
        qrc += "<file>" + it.key().toUtf8() + "</file>";
    }
    qrc += "</qresource></RCC>";
    QFile qrcFile(dir.filePath(QLatin1String("meta.qrc")));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc) != qrc.size()) {
        *errorString = QLatin1String("Cannot write ") + qrcFile.fileName();
        return QByteArray();
    }
    qrcFile.close();

    QProcess rcc;
    rcc.setWorkingDirectory(dir.path());
    rcc.start(QLibraryInfo::location(QLibraryInfo::BinariesPath) + QLatin1String("/rcc"),
              { QLatin1String("-binary"), QLatin1String("meta.qrc"), QLatin1String("-o"),
                QLatin1String("meta.rcc") });
    if (!rcc.waitForFinished(30000) || rcc.exitStatus() != QProcess::NormalExit
            || rcc.exitCode() != 0) {
        *errorString = QLatin1String("rcc failed: ") + rcc.errorString()
                + QString::fromLocal8Bit(rcc.readAllStandardError());
        return QByteArray();
    }
    QFile output(dir.filePath(QLatin1String("meta.rcc")));
    if (!output.open(QIODevice::ReadOnly)) {
        *errorString = output.errorString();
        return QByteArray();
    }
    return output.readAll();
}

MetaResource::MetaResource(const QMap<QString, QByteArray> &files, const QString &mapRoot)
    : m_mapRoot(mapRoot)
{
    m_data = compileResources(files, &m_errorString);
    if (m_data.isEmpty())
        return;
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

QByteArray configXml(const QByteArray &children)
{
    return "<?xml version=\"1.0\"?>\n<Installer>\n" + children + "\n</Installer>\n";
}

} // namespace TestSupport

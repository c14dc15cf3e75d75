#include "enginefixtures.h"

#include "component.h"
#include "errors.h"
#include "packagemanagercore_p.h"
#include "testsupport.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

using namespace Pakwright;

namespace EngineFixtures {

std::unique_ptr<PackageManagerCore> makeCore(qint64 marker, const QList<OperationBlob> &blobs,
                                             Protocol::Mode mode)
{
    return std::make_unique<PackageManagerCore>(marker, blobs, QLatin1String("socket"),
                                                QLatin1String("key"), mode);
}

QByteArray configWithTarget(const QString &target, const QByteArray &more)
{
    const QByteArray dir = target.toUtf8();
    return "<Name>Product</Name><Version>1.0</Version><TargetDir>" + dir + "</TargetDir>"
            "<AdminTargetDir>" + dir + "</AdminTargetDir>" + more;
}

std::unique_ptr<TestSupport::MetaResource> mountConfig(const QByteArray &children,
                                                       const QMap<QString, QByteArray> &more)
{
    QMap<QString, QByteArray> files = more;
    files.insert(QLatin1String("installer-config/config.xml"), TestSupport::configXml(children));
    return std::make_unique<TestSupport::MetaResource>(files, QLatin1String("/metadata"));
}

QByteArray componentsXml(const QByteArray &name)
{
    return "<?xml version=\"1.0\"?>\n<Packages>\n"
           "  <ApplicationName>Product</ApplicationName>\n"
           "  <ApplicationVersion>1.0.0</ApplicationVersion>\n"
           "  <Package><Name>" + name + "</Name><Version>1.0</Version></Package>\n"
           "</Packages>\n";
}

RootComponent::RootComponent(PackageManagerCore *core, const QString &name)
    : m_core(core)
    , m_component(new Component(core))
{
    m_component->setValue(QLatin1String("Name"), name);
    PackageManagerCorePrivate::get(m_core)->m_rootComponents.append(m_component);
}

RootComponent::~RootComponent()
{
    PackageManagerCorePrivate::get(m_core)->m_rootComponents.removeAll(m_component);
    delete m_component;
}

void RootComponent::loadScript(const QString &folder, const QByteArray &script)
{
    const QString path = folder + QLatin1Char('/') + m_component->name() + QLatin1String(".qs");
    if (!TestSupport::writeFile(path, script))
        throw Error(QLatin1String("Could not write ") + path);
    m_component->loadComponentScript(path);
}

OperationBlob operationBlob(const QString &name, const QString &component)
{
    const std::unique_ptr<WexUpdater::UpdateOperation> operation(
            WexUpdater::UpdateOperationFactory::instance().create(name));
    operation->setArguments({ QLatin1String("/nonexistent/folder") });
    operation->setValue(QLatin1String("component"), component);
    return { name, operation->toXml().toString() };
}

TargetedCore::TargetedCore(qint64 marker, const QByteArray &moreConfig)
{
    if (!m_target.isValid())
        return;
    m_resource = mountConfig(configWithTarget(m_target.path(), moreConfig));
    if (!m_resource->isRegistered())
        return;
    TestSupport::LogCapture quiet;
    m_core = makeCore(marker);
}

TargetedCore::~TargetedCore()
{
    m_core.reset();
    m_resource.reset();
}

bool TargetedCore::isValid() const
{
    return m_core != nullptr;
}

QString TargetedCore::errorString() const
{
    if (!m_target.isValid())
        return m_target.errorString();
    return m_resource ? m_resource->errorString() : QString();
}

} // namespace EngineFixtures

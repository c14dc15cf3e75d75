/*
 * Builds what an engine test starts from: config and package XML, a mounted config.xml, an engine
 * over it and components with preset values. TargetedCore runs the whole chain in a fixed order,
 * first the target files, then the mounted config, then the engine, and takes it down from the
 * engine backwards. Ownership of components differs by route: addComponents hands its components
 * to the engine, while RootComponent only lists its component there and deletes it itself.
 */
#include "enginefixtures.h"

#include "component.h"
#include "errors.h"
#include "packagemanagercore_p.h"
#include "testsupport.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include <algorithm>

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
    // The path goes into both elements as it is, without XML escaping, so it must not hold
    // characters such as & or <.
    const QByteArray dir = target.toUtf8();
    return "<Name>Product</Name><Version>1.0</Version><TargetDir>" + dir + "</TargetDir>"
            "<AdminTargetDir>" + dir + "</AdminTargetDir>" + more;
}

QByteArray unwritableIniConfig()
{
    return "<MaintenanceToolIniFile>sub/tool.ini</MaintenanceToolIniFile>";
}

QMap<QString, QByteArray> unwritableIniTargetFiles()
{
    // With "sub" present as a regular file, no folder of that name can exist, so opening
    // sub/tool.ini fails.
    return { { QLatin1String("sub"), "a file, not a folder" } };
}

QString unwritableIniMessage(const QString &target)
{
    // For the target /tmp/t this names /tmp/t/sub/tool.ini, so the relative path must stay equal
    // to the one in unwritableIniConfig().
    return QString::fromLatin1("Could not write installer configuration to "
                               "%1/sub/tool.ini: Access error").arg(target);
}

std::unique_ptr<TestSupport::MetaResource> mountConfig(const QByteArray &children,
                                                       const QMap<QString, QByteArray> &more)
{
    QMap<QString, QByteArray> files = more;
    // Inserted after the copy, so these children replace any installer-config/config.xml passed in
    // more.
    files.insert(QLatin1String("installer-config/config.xml"), TestSupport::configXml(children));
    return std::make_unique<TestSupport::MetaResource>(files, QLatin1String("/metadata"));
}

QByteArray componentsXml(const QByteArray &name)
{
    return packagesXml("<Package><Name>" + name + "</Name><Version>1.0</Version></Package>\n");
}

QByteArray packagesXml(const QByteArray &packageElements)
{
    return "<?xml version=\"1.0\"?>\n<Packages>\n"
           "  <ApplicationName>Product</ApplicationName>\n"
           "  <ApplicationVersion>1.0.0</ApplicationVersion>\n"
           "  " + packageElements + "</Packages>\n";
}

QByteArray installedPackage(const QByteArray &name, const QByteArray &version,
                            const QByteArray &lastUpdate)
{
    return "<Package><Name>" + name + "</Name><Version>" + version + "</Version>"
           "<LastUpdateDate>" + lastUpdate + "</LastUpdateDate></Package>\n";
}

Component *makeComponent(PackageManagerCore *core, const QString &name,
                         const QHash<QString, QString> &values)
{
    auto *component = new Component(core);
    component->setValue(QLatin1String("Name"), name);
    component->setValue(QLatin1String("DisplayName"), name);
    // Set last, so an entry for Name or DisplayName replaces the default above. QHash has no fixed
    // order, so no entry may rely on another being set first.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        component->setValue(it.key(), it.value());
    return component;
}

// The core is kept as a bare pointer and used again in the destructor, so it has to outlive this
// object.
RootComponent::RootComponent(PackageManagerCore *core, const QString &name)
    : m_core(core)
    , m_component(new Component(core))
{
    m_component->setValue(QLatin1String("Name"), name);
    PackageManagerCorePrivate::get(m_core)->m_rootComponents.append(m_component);
}

RootComponent::~RootComponent()
{
    // Unlisting comes before the delete, or the engine's root list would hold a dangling pointer.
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
    // The name has to be a type registered with the factory, as the operation is used straight
    // away. The operation itself is deleted on return; only its XML goes into the blob.
    const std::unique_ptr<WexUpdater::UpdateOperation> operation(
            WexUpdater::UpdateOperationFactory::instance().create(name));
    operation->setArguments({ QLatin1String("/nonexistent/folder") });
    operation->setValue(QLatin1String("component"), component);
    return { name, operation->toXml().toString() };
}

QString componentNames(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->name());
    return names.join(QLatin1Char(','));
}

QString sortedComponentNames(const QList<Component *> &components)
{
    QList<Component *> sorted = components;
    // Sorts the copy, leaving the caller's list alone. Names compare by character code, so "B"
    // comes before "a".
    std::sort(sorted.begin(), sorted.end(), [](const Component *lhs, const Component *rhs) {
        return lhs->name() < rhs->name();
    });
    return componentNames(sorted);
}

// With "A" and "B;under=A;checked;Version=2.0", A becomes a root component; B is checked, gets
// Version 2.0 and is appended to A. Values cannot contain ";", since the text is split there
// first.
QHash<QString, Component *> addComponents(PackageManagerCore *core,
                                         const QStringList &descriptions)
{
    QHash<QString, Component *> components;
    for (const QString &description : descriptions) {
        QStringList parts = description.split(QLatin1Char(';'));
        Component *component = makeComponent(core, parts.takeFirst());
        Component *parent = nullptr;
        for (const QString &part : qAsConst(parts)) {
            const int equals = part.indexOf(QLatin1Char('='));
            // A flag without "=" gives -1 here, and left(-1) returns the whole text as the key.
            // The value needs its own test, because mid(0) would return the whole text too. Only
            // the first "=" splits, so "a=b=c" sets a to "b=c".
            const QString key = part.left(equals);
            const QString value = equals < 0 ? QString() : part.mid(equals + 1);
            if (key == QLatin1String("installed"))
                component->setInstalled();
            else if (key == QLatin1String("checked"))
                component->setCheckState(Qt::Checked);
            else if (key == QLatin1String("update"))
                component->setUpdateAvailable(true);
            else if (key == QLatin1String("uncheckable"))
                component->setCheckable(false);
            else if (key == QLatin1String("disabled"))
                component->setEnabled(false);
            else if (key == QLatin1String("under"))
                parent = components.value(value);
            else
                component->setValue(key, value);
        }
        // An "under" that names a later or unknown component looks up as null, and the component
        // then becomes a root.
        if (parent)
            parent->appendComponent(component);
        else
            core->appendRootComponent(component);
        // A repeated name replaces the earlier entry in the hash, though both components stay in
        // the engine.
        components.insert(component->name(), component);
    }
    return components;
}

TargetedCore::TargetedCore(qint64 marker, const QByteArray &moreConfig,
                           const QMap<QString, QByteArray> &targetFiles,
                           const QMap<QString, QByteArray> &metaFiles)
{
    // Each early return leaves m_core null, which is what isValid() tests.
    if (!m_target.isValid())
        return;
    for (auto it = targetFiles.cbegin(); it != targetFiles.cend(); ++it) {
        if (!TestSupport::writeFile(m_target.filePath(it.key()), it.value()))
            return;
    }
    m_resource = mountConfig(configWithTarget(m_target.path(), moreConfig), metaFiles);
    if (!m_resource->isRegistered())
        return;
    // Captures the log only while the engine is being made; it ends with the constructor.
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
    // Follows the constructor's steps: a valid target with no resource means that writing a target
    // file failed.
    if (!m_target.isValid())
        return m_target.errorString();
    return m_resource ? m_resource->errorString()
                      : QString::fromLatin1("Could not write the files into the target folder.");
}

} // namespace EngineFixtures

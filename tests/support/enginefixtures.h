#ifndef PAKWRIGHT_ENGINEFIXTURES_H
#define PAKWRIGHT_ENGINEFIXTURES_H

#include "binarycontent.h"
#include "configfixtures.h"
#include "packagemanagercore.h"
#include "protocol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace Pakwright {
class Component;
}

namespace EngineFixtures {

// An engine with the given magic marker and stored operations, talking to a debug server
// named "socket" with key "key" unless another mode is asked for.
std::unique_ptr<Pakwright::PackageManagerCore> makeCore(qint64 marker,
        const QList<Pakwright::OperationBlob> &blobs = {},
        Pakwright::Protocol::Mode mode = Pakwright::Protocol::Debug);

// config.xml children naming the product and setting both target elements, so the target is
// the same whether the test runs as root or not.
QByteArray configWithTarget(const QString &target, const QByteArray &more = QByteArray());

// config.xml children and target files (by path inside the target) that put the maintenance
// tool's ini file below a regular file, so it cannot be written while network.xml still could;
// and the message that writing it gives.
QByteArray unwritableIniConfig();
QMap<QString, QByteArray> unwritableIniTargetFiles();
QString unwritableIniMessage(const QString &target);

// Registers config.xml with the given children (and further files) under ":/metadata".
std::unique_ptr<TestSupport::MetaResource> mountConfig(const QByteArray &children,
        const QMap<QString, QByteArray> &more = {});

// An installed-packages file (components.xml) listing one package of that name, version 1.0.
QByteArray componentsXml(const QByteArray &name);
// An installed-packages file of product "Product" 1.0.0 with these Package elements.
QByteArray packagesXml(const QByteArray &packageElements);
// A Package element of an installed-packages file with version and last update date.
QByteArray installedPackage(const QByteArray &name, const QByteArray &version,
                            const QByteArray &lastUpdate = "2016-05-01");

// A component of the engine, named (and displayed) as given, with the further values.
Pakwright::Component *makeComponent(Pakwright::PackageManagerCore *core, const QString &name,
                                    const QHash<QString, QString> &values = {});

// A component of the engine's root list, so that scripts find it by name
// (installer.componentByName); taken out of the list again before it is deleted.
class RootComponent
{
    Q_DISABLE_COPY(RootComponent)

public:
    RootComponent(Pakwright::PackageManagerCore *core, const QString &name);
    ~RootComponent();

    Pakwright::Component *get() const { return m_component; }
    Pakwright::Component *operator->() const { return m_component; }

    // Writes the script into folder/<name>.qs and loads it as the component's script.
    void loadScript(const QString &folder, const QByteArray &script);

private:
    Pakwright::PackageManagerCore *m_core;
    Pakwright::Component *m_component;
};

// A stored operation of the named type for the component, acting on a folder that is not there.
Pakwright::OperationBlob operationBlob(const QString &name, const QString &component);

// The names of the components joined by ",", as they come or sorted.
QString componentNames(const QList<Pakwright::Component *> &components);
QString sortedComponentNames(const QList<Pakwright::Component *> &components);

// Components described by texts "name;Key=value;flag;...": the values as given and the flags
// "installed" (CurrentState Installed), "checked", "update" (an update is available),
// "uncheckable", "disabled" and "under=<name>" (a child of that earlier component). The others
// become root components of the engine, which owns them all. By name.
QHash<QString, Pakwright::Component *> addComponents(Pakwright::PackageManagerCore *core,
                                                     const QStringList &descriptions);

// A fresh target folder, a config.xml naming it (with more children) and an engine over them,
// made quietly; the engine goes first when it is destroyed. The target files (by path inside
// the target) are there before the engine, and the further meta files are mounted beside
// config.xml.
class TargetedCore
{
public:
    explicit TargetedCore(qint64 marker, const QByteArray &moreConfig = QByteArray(),
                          const QMap<QString, QByteArray> &targetFiles = {},
                          const QMap<QString, QByteArray> &metaFiles = {});
    ~TargetedCore();

    bool isValid() const;
    QString errorString() const;
    QString target() const { return m_target.path(); }
    Pakwright::PackageManagerCore *core() const { return m_core.get(); }

private:
    QTemporaryDir m_target;
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<Pakwright::PackageManagerCore> m_core;
};

} // namespace EngineFixtures

#endif // PAKWRIGHT_ENGINEFIXTURES_H

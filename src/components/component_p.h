#ifndef PAKWRIGHT_COMPONENT_P_H
#define PAKWRIGHT_COMPONENT_P_H

#include <QString>

namespace Pakwright {

class Component;
class PackageManagerCore;

class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)
    Q_DECLARE_PUBLIC(Component)

public:
    ComponentPrivate(PackageManagerCore *core, Component *qq);

    Component *q_ptr;
    PackageManagerCore *m_core;
    QString m_componentName;
};

} // namespace Pakwright

#endif // PAKWRIGHT_COMPONENT_P_H

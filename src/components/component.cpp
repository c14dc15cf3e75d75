#include "component.h"
#include "component_p.h"

namespace Pakwright {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q_ptr(qq)
    , m_core(core)
{
}

Component::Component(PackageManagerCore *core)
    : d_ptr(new ComponentPrivate(core, this))
{
}

Component::~Component()
{
    delete d_ptr;
}

QString Component::name() const
{
    Q_D(const Component);
    return d->m_componentName;
}

} // namespace Pakwright

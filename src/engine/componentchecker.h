#ifndef PAKWRIGHT_COMPONENTCHECKER_H
#define PAKWRIGHT_COMPONENTCHECKER_H

#include <QStringList>

namespace Pakwright {

class Component;

// Finds package definitions whose settings do not work well together.
class ComponentChecker
{
public:
    // The warnings for the component, in a fixed order; none for null or an engine-less one.
    static QStringList checkComponent(Component *component);
};

} // namespace Pakwright

#endif // PAKWRIGHT_COMPONENTCHECKER_H

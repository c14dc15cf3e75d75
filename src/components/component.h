#ifndef PAKWRIGHT_COMPONENT_H
#define PAKWRIGHT_COMPONENT_H

#include <QObject>
#include <QString>

namespace Pakwright {

class ComponentPrivate;
class PackageManagerCore;

// One installable package of the engine; scripts reach it through the script engine.
class Component : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

public:
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    QString name() const;

private:
    Q_DECLARE_PRIVATE(Component)
    ComponentPrivate *const d_ptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_COMPONENT_H

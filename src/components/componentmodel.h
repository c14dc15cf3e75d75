/*
 * Declares a Qt item model over a tree of engine components, so that a view can show and tick them
 * through the usual index, data and setData calls. Components come in through setRootComponents,
 * and the outcome can be read as four sets of components or as a combined ModelState. Two signals
 * report changes, one for a single index and one for the whole state. The data sits behind a
 * private pointer, so the engine types need just forward declarations here.
 */
#ifndef PAKWRIGHT_COMPONENTMODEL_H
#define PAKWRIGHT_COMPONENTMODEL_H

#include <QAbstractItemModel>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QModelIndex>
#include <QSet>
#include <QVariant>

namespace Pakwright {

class Component;
class ComponentModelPrivate;
class PackageManagerCore;

// The check-state tree of the engine's components as the component selection page shows it:
// tri-state boxes that follow their children, and flags that tell whether the user's choice
// still equals the one the model was filled with.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // Values are separate bits, so one ModelState can hold several: DefaultChecked with
    // PartiallyChecked is 0x04 | 0x08 = 0x0c. checkedState() returns such a combination, while
    // setCheckedState() takes a single flag.
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)

    ComponentModel(int columns, PackageManagerCore *core);
    ~ComponentModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    using QObject::parent;
    // Would hide the argument-free QObject::parent() without the using declaration above.
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value,
                 int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    PackageManagerCore *core() const;
    ModelState checkedState() const;

    Component *componentFromIndex(const QModelIndex &index) const;
    QModelIndex indexFromComponentName(const QString &name) const;

    // The sets are returned by value, so a caller's copy does not follow later changes of the
    // model, and QSet promises no order.
    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;

public Q_SLOTS:
    void setRootComponents(QList<Pakwright::Component*> rootComponents);
    void setCheckedState(Pakwright::ComponentModel::ModelStateFlag state);

Q_SIGNALS:
    void checkStateChanged(const QModelIndex &index);
    // Shares its name with the signal above, so a connect by member pointer has to pick one with
    // qOverload or a cast.
    void checkStateChanged(Pakwright::ComponentModel::ModelState state);

private Q_SLOTS:
    void slotModelReset();
    void onVirtualStateChanged();

private:
    Q_DECLARE_PRIVATE(ComponentModel)
    ComponentModelPrivate *const d_ptr;
};

} // namespace Pakwright

Q_DECLARE_OPERATORS_FOR_FLAGS(Pakwright::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Pakwright::ComponentModel::ModelStateFlag)
Q_DECLARE_METATYPE(Pakwright::ComponentModel::ModelState)

#endif // PAKWRIGHT_COMPONENTMODEL_H

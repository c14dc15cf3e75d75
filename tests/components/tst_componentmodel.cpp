/*
 * These tests drive ComponentModel over components made from short text descriptions such as
 * "p.a;under=p;checked". Each test gets a new core from init(); fill() adds the described
 * components to it and puts a model over its roots. A test then changes check states or component
 * values and compares the model's component sets, state flags, item data and emitted signals.
 * Signal spies are made after filling, so they count only what the test itself triggers.
 */
#include "componentmodel.h"

#include "binarycontent.h"
#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

// The macro specialises a Qt template, so it has to stand at global scope, outside the namespace
// opened below.
Q_DECLARE_METATYPE(Qt::CheckState)

namespace {

using Hash = QHash<QString, Component *>;

// p has three leaves, r a child with a child of its own; q is a plain root.
const QStringList tree{ "p", "p.a;under=p", "p.b;under=p", "p.c;under=p", "q", "r",
                        "r.x;under=r", "r.x.y;under=r.x" };

// A QSet of pointers has no stable order, so the names are sorted before comparing: a set holding
// p.b and p.a always reads "p.a,p.b", and an empty set reads "".
QString names(const QSet<Component *> &components)
{
    return sortedComponentNames(components.values());
}

} // namespace

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private:
    // Owns the core. It is replaced before each test function and each data row, so the same
    // component names can be used again.
    std::unique_ptr<TargetedCore> m_fixture;
    // Borrowed from m_fixture, so it may be used only between init() and cleanup().
    PackageManagerCore *m_core = nullptr;

    // A model over the engine's roots, made of the descriptions (see addComponents).
    ComponentModel *fill(const QStringList &descriptions, Hash *components = nullptr)
    {
        // The components have to be in the core before its roots are read below, or the model
        // would be given an empty list.
        const Hash all = addComponents(m_core, descriptions);
        if (components)
            *components = all;
        // Six columns, the same number as the titles that keepsTheModelContract() expects.
        auto *model = new ComponentModel(6, m_core);
        model->setRootComponents(m_core->components(PackageManagerCore::Root));
        return model;
    }

    // Reads the first argument of each recorded signal as flags and returns the numbers in order
    // of emission. This relies on the spy recording the same metatype that value() asks for, which
    // registersItsStateTypes() checks.
    static QList<int> states(const QSignalSpy &spy)
    {
        QList<int> values;
        for (const QList<QVariant> &arguments : spy)
            values.append(int(arguments.at(0).value<ComponentModel::ModelState>()));
        return values;
    }

private slots:
    void initTestCase()
    {
        // The handler is a singleton, so setting this once covers all tests of the class.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void init()
    {
        m_fixture.reset(new TargetedCore(InstallerMarker));
        // A failed check in init() makes Qt Test skip the test function, so no test runs with an
        // unusable core.
        QVERIFY(m_fixture->isValid());
        m_core = m_fixture->core();
    }

    void cleanup()
    {
        m_fixture.reset();
        // The visibility of virtual components is a static setting that outlives the core. Without
        // this line, oneRefillPerVirtualChange() would leave it on and later tests would count
        // rows that should be hidden.
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    // Lets Qt's model tester watch the core's own model while it is filled, checked, reduced and
    // emptied. The tester reacts to the model's signals, so it has to be attached before the first
    // change.
    void keepsTheModelContract()
    {
        ComponentModel *model = m_core->componentModel(m_core, QLatin1String("AllComponentsModel"));
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Hash all = addComponents(m_core, tree);
        model->setRootComponents(m_core->components(PackageManagerCore::Root));
        // In QtTest mode the tester records a failure without leaving this function, so the result
        // has to be asked for explicitly.
        QVERIFY(!QTest::currentTestFailed());

        QStringList headers;
        for (int column = 0; column < model->columnCount(); ++column)
            headers.append(model->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{ "Component Name", "Action", "Installed Version",
                                        "New Version", "Release Date", "Size" }));

        const QModelIndex p = model->indexFromComponentName("p");
        // Only column 0 carries children. The index beside p in column 1 reports no rows and gives
        // no child index, although p itself has three.
        QCOMPARE(model->rowCount(p), 3);
        QCOMPARE(model->rowCount(p.sibling(p.row(), 1)), 0);
        QVERIFY(!model->index(0, 0, p.sibling(p.row(), 1)).isValid());
        QCOMPARE(model->parent(model->indexFromComponentName("r.x.y")),
                 model->indexFromComponentName("r.x"));

        // The following steps go through each way of changing the model, with the tester still
        // attached: single items, whole-model states, a component turning virtual and an empty
        // root list.
        QVERIFY(model->setData(p, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->indexFromComponentName("r.x"), Qt::PartiallyChecked,
                               Qt::CheckStateRole));
        model->setCheckedState(ComponentModel::AllUnchecked);
        model->setCheckedState(ComponentModel::DefaultChecked);
        all.value("q")->setValue("Virtual", "true");
        // The roots were p, q and r. A virtual q is hidden, which leaves two rows.
        QCOMPARE(model->rowCount(), 2);
        model->setRootComponents({});
        QVERIFY(!QTest::currentTestFailed());
    }

    // String-based signals name their parameter types as text, so the types must be known to
    // QMetaType under exactly these qualified names.
    void registersItsStateTypes()
    {
        ComponentModel model(6, m_core);
        for (const char *name : { "Pakwright::ComponentModel::ModelStateFlag",
                                  "Pakwright::ComponentModel::ModelState" }) {
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        }
        // The name and the C++ type must lead to the same id. With two different ids,
        // value<ModelState>() in states() would not find the type it asks for.
        QCOMPARE(QMetaType::type("Pakwright::ComponentModel::ModelState"),
                 qMetaTypeId<ComponentModel::ModelState>());
    }

    // "accepted" is the expected result of setHeaderData(), "answered" tells whether the display
    // role has a title afterwards.
    void headers_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("answered");

        // A title written with the edit role is stored and can then be read with the display role.
        QTest::newRow("edit role") << 0 << int(Qt::Horizontal) << int(Qt::EditRole) << true
                                   << true;
        QTest::newRow("display role") << 5 << int(Qt::Horizontal) << int(Qt::DisplayRole) << true
                                      << true;
        QTest::newRow("other role") << 0 << int(Qt::Horizontal) << int(Qt::ToolTipRole) << false
                                    << false;
        QTest::newRow("vertical") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << false
                                  << false;
        // Six columns have the sections 0 to 5, so 6 is the first one out of range.
        QTest::newRow("beyond the last") << 6 << int(Qt::Horizontal) << int(Qt::DisplayRole)
                                         << false << false;
        QTest::newRow("negative") << -1 << int(Qt::Horizontal) << int(Qt::DisplayRole) << false
                                  << false;
    }

    void headers()
    {
        QFETCH(int, section);
        QFETCH(int, orientation);
        QFETCH(int, role);
        QFETCH(bool, accepted);
        QFETCH(bool, answered);

        ComponentModel model(6, m_core);
        QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
        QCOMPARE(model.setHeaderData(section, Qt::Orientation(orientation), "Title", role),
                 accepted);
        // A refused title must not announce a change, an accepted one announces it exactly once.
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        // Read back with the role asked for: only the display role answers.
        QCOMPARE(model.headerData(section, Qt::Orientation(orientation)).isValid(), answered);
        // Writing accepts the edit role but reading does not answer it, not even in the row that
        // has just written with it.
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());
    }

    // "extra" adds settings to components of the tree, "request" is the state set on "target", and
    // the last two columns list the names expected in the model's checked and partially checked
    // sets.
    void checkRequests_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("request");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("partially");

        QTest::newRow("check a parent") << QStringList() << "p" << int(Qt::Checked)
                                        << "p,p.a,p.b,p.c" << "";
        // A request for the middle state acts as a toggle. The unchecked r becomes checked, and
        // its whole branch with it.
        QTest::newRow("middle state on an unchecked item checks")
                << QStringList() << "r" << int(Qt::PartiallyChecked) << "r,r.x,r.x.y" << "";
        // With all three leaves checked, p starts out checked as well, so the same request now
        // clears the branch.
        QTest::newRow("middle state on a checked item unchecks")
                << QStringList{ "p.a;checked" , "p.b;checked", "p.c;checked" } << "p"
                << int(Qt::PartiallyChecked) << "" << "";
        // One of three children is checked, so p can be neither checked nor unchecked.
        QTest::newRow("one leaf makes the parent partial") << QStringList() << "p.b"
                << int(Qt::Checked) << "p.b" << "p";
        // The request skips p.b, so two of three children end up checked and p stays partial
        // although it was asked to be checked. The next two rows reach the same result for an
        // uncheckable child and for one that depends automatically on q.
        QTest::newRow("disabled child keeps the parent partial")
                << QStringList{ "p.b;disabled" } << "p" << int(Qt::Checked) << "p.a,p.c" << "p";
        QTest::newRow("uncheckable child stays") << QStringList{ "p.b;uncheckable" } << "p"
                << int(Qt::Checked) << "p.a,p.c" << "p";
        QTest::newRow("automatic dependent stays") << QStringList{ "p.b;AutoDependOn=q" } << "p"
                << int(Qt::Checked) << "p.a,p.c" << "p";
        // r.x.y is the only child of r.x, which is the only child of r. Each parent therefore has
        // all its children checked and becomes checked, not partial.
        QTest::newRow("grandchild lifts both ancestors") << QStringList() << "r.x.y"
                << int(Qt::Checked) << "r,r.x,r.x.y" << "";
    }

    void checkRequests()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, target);
        QFETCH(int, request);
        QFETCH(QString, checked);
        QFETCH(QString, partially);

        // The extra descriptions replace those of the same name.
        QStringList descriptions;
        for (const QString &description : tree) {
            // The name is the part before the first semicolon: "p.a;under=p" gives "p.a".
            const QString name = description.section(QLatin1Char(';'), 0, 0);
            QString replaced = description;
            for (const QString &more : qAsConst(extra)) {
                // The original settings stay in front and only the part after the name is added:
                // "p.a;under=p" and "p.a;checked" become "p.a;under=p;checked". Without "under=p"
                // the leaf would turn into a root.
                if (more.section(QLatin1Char(';'), 0, 0) == name)
                    replaced = description + more.mid(name.length());
            }
            descriptions.append(replaced);
        }
        ComponentModel *model = fill(descriptions);
        // checkStateChanged has two overloads, one for an item and one for the whole model. The
        // signature in the text picks the one for items.
        QSignalSpy itemChanged(model, SIGNAL(checkStateChanged(QModelIndex)));

        QVERIFY(model->setData(model->indexFromComponentName(target), request,
                               Qt::CheckStateRole));
        QCOMPARE(names(model->checked()), checked);
        QCOMPARE(names(model->partially()), partially);
        // How many items change depends on the row, so only the presence of a signal is checked.
        QVERIFY(itemChanged.count() > 0);
    }

    void checkStateOnlyInTheFirstColumn()
    {
        ComponentModel *model = fill(tree);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        const QModelIndex q = model->indexFromComponentName("q");
        // The refused request must leave no trace: nothing is checked and no dataChanged is
        // emitted.
        QVERIFY(!model->setData(q.sibling(q.row(), 1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->checked().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!model->data(q.sibling(q.row(), 2), Qt::CheckStateRole).isValid());
    }

    // "box" tells whether the item offers a check state at all. Without a valid value for
    // Qt::CheckStateRole a view draws no check box.
    void noBoxForUncheckableOrAutomaticComponents_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("box");

        QTest::newRow("plain") << "x" << true;
        QTest::newRow("uncheckable") << "x;uncheckable" << false;
        QTest::newRow("automatic dependent") << "x;AutoDependOn=q" << false;
    }

    void noBoxForUncheckableOrAutomaticComponents()
    {
        QFETCH(QString, description);
        QFETCH(bool, box);
        Hash all;
        // q comes first in each row because the automatic dependent names it.
        ComponentModel *model = fill({ "q", description }, &all);
        const QModelIndex x = model->indexFromComponentName("x");
        QCOMPARE(model->data(x, Qt::CheckStateRole).isValid(), box);

        // Checking everything must pass over components without a box as well, so only the plain x
        // ends up checked.
        model->setCheckedState(ComponentModel::AllChecked);
        QCOMPARE(all.value("x")->checkState(), box ? Qt::Checked : Qt::Unchecked);
    }

    // Follows the model-wide state through a series of changes. Its flags are 1 for all checked, 2
    // for all unchecked, 4 for the default selection and 8 for a selection that is none of these.
    void modelStatesFollowTheChecks()
    {
        ComponentModel *model = fill({ "p", "p.a;under=p;checked", "p.b;under=p;checked",
                                       "p.c;under=p", "q" });
        // Two of three leaves are checked, as they were when the model was filled. That is the
        // default selection but neither all nor nothing, so only 4 is set.
        QCOMPARE(int(model->checkedState()), 4);
        QCOMPARE(names(model->partially()), QString("p"));

        QSignalSpy states(model, SIGNAL(checkStateChanged(Pakwright::ComponentModel::ModelState)));
        QVERIFY(model->setData(model->indexFromComponentName("p.a"), Qt::Unchecked,
                               Qt::CheckStateRole));
        model->setCheckedState(ComponentModel::DefaultChecked);
        model->setCheckedState(ComponentModel::AllUnchecked);
        model->setCheckedState(ComponentModel::AllChecked);
        model->setCheckedState(ComponentModel::DefaultChecked);
        // Unchecking p.a leaves only p.b, hence 8; the four calls after it give 4, 2, 1 and 4. The
        // spy hides the member function of the same name, so that one is called through this.
        QCOMPARE(this->states(states), (QList<int>{ 8, 4, 2, 1, 4 }));
        QCOMPARE(names(model->checked()), QString("p.a,p.b"));

        model->setRootComponents({});
        // An empty model meets three conditions at once, since nothing contradicts them: 1 + 2 + 4
        // = 7.
        QCOMPARE(int(model->checkedState()), 7);
    }

    void fillNormalisesParentsAndRecordsUncheckable()
    {
        ComponentModel *model = fill({ "p", "p.a;under=p;checked", "p.b;under=p;checked",
                                       "f;checked;uncheckable", "u" });
        // p was not described as checked but has only checked children, so filling lifts it to
        // checked. f keeps its check although the user cannot change it, so it is in two sets at
        // once.
        QCOMPARE(names(model->checked()), QString("f,p,p.a,p.b"));
        QCOMPARE(names(model->unchecked()), QString("u"));
        QCOMPARE(names(model->uncheckable()), QString("f"));
        QCOMPARE(int(model->checkedState()), 4);
    }

    void nothingChangesNothingIsEmitted_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("all checked") << int(ComponentModel::AllChecked);
        QTest::newRow("partially checked does nothing") << int(ComponentModel::PartiallyChecked);
    }

    void nothingChangesNothingIsEmitted()
    {
        QFETCH(int, state);
        ComponentModel *model = fill({ "p", "p.a;under=p;checked", "q;checked" });
        // Everything is checked and was so from the start: 1 for all checked plus 4 for the
        // default selection.
        QCOMPARE(int(model->checkedState()), 5);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy states(model, SIGNAL(checkStateChanged(Pakwright::ComponentModel::ModelState)));
        model->setCheckedState(ComponentModel::ModelStateFlag(state));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(states.count(), 0);
    }

    // A tristate parent whose only child is virtual shows no children that could decide its state.
    // A request to check it ends in the middle state and leaves the hidden child alone.
    void tristateWithoutVisibleChildrenIsPartial()
    {
        Hash all;
        ComponentModel *model = fill({ "p", "p.hidden;under=p;Virtual=true" }, &all);
        all.value("p")->setTristate(true);
        QVERIFY(model->setData(model->indexFromComponentName("p"), Qt::Checked,
                               Qt::CheckStateRole));
        QCOMPARE(all.value("p")->checkState(), Qt::PartiallyChecked);
        QCOMPARE(all.value("p.hidden")->checkState(), Qt::Unchecked);
    }

    void oneRefillPerVirtualChange()
    {
        Hash all;
        ComponentModel *model = fill({ "a", "b", "c" }, &all);
        // Setting the same roots a second time must not make the model listen twice. If it did,
        // the two changes below would cause four resets instead of two.
        model->setRootComponents(m_core->components(PackageManagerCore::Root));
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);

        all.value("a")->setValue("Virtual", "true");
        all.value("b")->setValue("Virtual", "true");
        QCOMPARE(reset.count(), 2);
        QCOMPARE(model->rowCount(), 1);

        PackageManagerCore::setVirtualComponentsVisible(true);
        all.value("c")->setValue("Virtual", "true");
        // The two calls above add a single reset, 2 + 1 = 3. After it a and b are back beside c,
        // so three rows show.
        QCOMPARE(reset.count(), 3);
        QCOMPARE(model->rowCount(), 3);
    }

    void actionColumn_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("install") << int(ComponentModelHelper::Install)
                                 << "Component is marked for installation.";
        QTest::newRow("uninstall") << int(ComponentModelHelper::Uninstall)
                                   << "Component is marked for uninstallation.";
        QTest::newRow("kept installed") << int(ComponentModelHelper::KeepInstalled)
                                        << "Component is installed.";
        QTest::newRow("kept uninstalled") << int(ComponentModelHelper::KeepUninstalled)
                                          << "Component is not installed.";
        // A number without a text of its own has to give an empty tool tip.
        QTest::newRow("unknown") << 7 << "";
    }

    void actionColumn()
    {
        QFETCH(int, action);
        QFETCH(QString, toolTip);
        Hash all;
        ComponentModel *model = fill({ "x" }, &all);
        all.value("x")->setInstallAction(ComponentModelHelper::InstallAction(action));
        // Column 1 is the action column. It carries an icon and a tool tip but no display text.
        const QModelIndex index = model->index(0, 1);
        QCOMPARE(model->data(index, Qt::ToolTipRole).toString(), toolTip);
        QCOMPARE(model->data(index, Qt::DecorationRole).userType(), int(QMetaType::QIcon));
        QVERIFY(!model->data(index, Qt::DisplayRole).isValid());
    }

    void valueColumns()
    {
        Hash all;
        ComponentModel *model = fill({ "x;DisplayName=Tool;DisplayVersion=1.0;"
                                       "RemoteDisplayVersion=2.0;ReleaseDate=2024-01-02" }, &all);
        Component *x = all.value("x");
        // The size is not part of the description. It is stored as item data of the component
        // under its own role, from which column 5 takes it.
        x->setData(QLatin1String("12 KiB"), ComponentModelHelper::UncompressedSize);
        x->setData(QLatin1String("tip"), Qt::ToolTipRole);

        QCOMPARE(model->data(model->index(0, 0)).toString(), QString("Tool"));
        // Column 0 shows the component's own tool tip, while columns 2 to 5 repeat their value as
        // the tool tip.
        QCOMPARE(model->data(model->index(0, 0), Qt::ToolTipRole).toString(), QString("tip"));
        const QStringList expected{ "1.0", "2.0", "2024-01-02", "12 KiB" };
        // Column 2 is the first value column, so column 4 is compared with entry 4 - 2 = 2, the
        // release date.
        for (int column = 2; column < 6; ++column) {
            const QModelIndex index = model->index(0, column);
            for (int role : { int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole) })
                QCOMPARE(model->data(index, role).toString(), expected.at(column - 2));
            // A role of the component itself gives the same answer in each of these columns.
            QCOMPARE(model->data(index, ComponentModelHelper::ReleaseDate).toString(),
                     QString("2024-01-02"));
        }
    }

    void flagsAndLookups()
    {
        Hash all;
        ComponentModel *model = fill({ "x;disabled", "y" }, &all);
        // Invalid input gets a neutral answer instead of a crash: no flags, an invalid index or a
        // null component.
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        QCOMPARE(model->flags(model->indexFromComponentName("x")), all.value("x")->flags());
        QVERIFY(!model->flags(model->indexFromComponentName("x")).testFlag(Qt::ItemIsEnabled));
        QVERIFY(!model->indexFromComponentName("missing").isValid());
        QVERIFY(!model->index(-1, 0).isValid());
        QVERIFY(!model->index(0, 6).isValid());
        // Rows follow the order in which the components were added, so y is in row 1.
        QCOMPARE(model->componentFromIndex(model->index(1, 0)), all.value("y"));
        QCOMPARE(model->componentFromIndex(QModelIndex()), nullptr);
        QCOMPARE(model->core(), m_core);

        // Any other role is stored as the component's item data.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The column makes no difference here: written through column 3, the text becomes the
        // display text of the component itself.
        QVERIFY(model->setData(model->index(1, 3), QLatin1String("new"), Qt::DisplayRole));
        QCOMPARE(all.value("y")->data(Qt::DisplayRole).toString(), QString("new"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!model->setData(QModelIndex(), QLatin1String("new"), Qt::DisplayRole));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"

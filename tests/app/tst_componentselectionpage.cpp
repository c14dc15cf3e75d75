/*
 * Tests the component selection page against a real engine for installer, package manager, updater
 * and uninstaller runs. start() builds the engine from a marker and short component descriptions,
 * fills both component models, then shows and enters the page as the wizard would. The tests act
 * through the page's methods, its buttons or the tree view, and read the result from the labels,
 * the button states and the checked components of the model. Page and engine are members, so each
 * start() replaces them and cleanup() drops them, the page first.
 */
#include "packagemanagergui.h"

#include "binarycontent.h"
#include "component.h"
#include "componentmodel.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace Pakwright;

namespace {

// The page as the wizard drives it, with the hook the wizard calls on entering.
class SelectionPage : public ComponentSelectionPage
{
public:
    using ComponentSelectionPage::ComponentSelectionPage;
    using ComponentSelectionPage::entering;
};

// The text for 1572864 bytes: 1572864 / 1048576 = 1.5, shown with two decimals.
const char SizeText[] = "This component will occupy approximately 1.50 MiB on your hard disk "
                        "drive.";

} // namespace

class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

private:
    // Declared before the page so that it is destroyed after it; the page works on this engine.
    std::unique_ptr<EngineFixtures::TargetedCore> m_fixture;
    // Looks components up by name; refilled by each start().
    QHash<QString, Component *> m_components;
    std::unique_ptr<SelectionPage> m_page;

    // An engine of the run with these components (EngineFixtures::addComponents) in both
    // models, and the page for it, shown and entered.
    PackageManagerCore *start(qint64 marker, const QStringList &components)
    {
        // The old page has to go before the engine it was built on is replaced.
        m_page.reset();
        m_fixture.reset(new EngineFixtures::TargetedCore(marker));
        // The null result lets the calling test stop at its QVERIFY.
        if (!m_fixture->isValid())
            return nullptr;
        PackageManagerCore *core = m_fixture->core();
        m_components = EngineFixtures::addComponents(core, components);
        QList<Component *> all;
        // Walks the descriptions and not the hash, which has no fixed order, so the rows follow
        // the order given by the test. The name is the part before the first semicolon:
        // "A;installed;checked" gives "A".
        for (const QString &description : components) {
            Component *component = m_components.value(description.section(QLatin1Char(';'), 0, 0));
            // Only top-level components are roots; the others are reached through their parent.
            // With "A", "A.sub;under=A" and "B" the roots are A and B.
            if (!component->parentComponent())
                all.append(component);
        }
        // Both models get the roots, so the same set-up works whichever of them the page shows for
        // the run.
        core->defaultComponentModel()->setRootComponents(all);
        core->updaterComponentModel()->setRootComponents(all);
        m_page.reset(new SelectionPage(core));
        m_page->show();
        m_page->entering();
        return core;
    }

    // Finds a widget of the page by object name and type, so the names used in the tests must
    // match those set by the page. The result is null when nothing matches.
    template <typename T>
    T *child(const char *name) const
    {
        return m_page->findChild<T *>(QLatin1String(name));
    }

    QString sizeText() const { return child<QLabel>("ComponentSizeLabel")->text(); }

    // Moves the current row as a click would, which makes the page update its labels. The cast is
    // needed because the view only knows the general model type, while the lookup by name belongs
    // to ComponentModel.
    void makeCurrent(const QString &name)
    {
        QTreeView *view = child<QTreeView>("ComponentsTreeView");
        const auto *model = static_cast<ComponentModel *>(view->model());
        view->setCurrentIndex(model->indexFromComponentName(name));
    }

    // The checked components as sorted names joined by commas, such as "A,B", or an empty string
    // for none. Sorting matters because a QSet has no fixed order.
    QString checkedNames() const
    {
        const auto *model = static_cast<ComponentModel *>(
                child<QTreeView>("ComponentsTreeView")->model());
        const QSet<Component *> checked = model->checked();
        return EngineFixtures::sortedComponentNames(QList<Component *>(checked.cbegin(),
                                                                       checked.cend()));
    }

private slots:
    // Qt Test calls this after every test function and every data row, also after a failed one.
    // The page goes first because it uses the engine.
    void cleanup()
    {
        m_page.reset();
        m_fixture.reset();
    }

    void showsTheTreeForTheRun_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("subTitle");
        QTest::addColumn<QString>("defaultButton");
        QTest::addColumn<bool>("defaultButtonShown");
        QTest::addColumn<QList<int>>("columns");

        // Column 1 is the one that must stay hidden. An installer shows column 0 only.
        const QList<int> allButAction = { 0, 2, 3, 4, 5 };
        QTest::newRow("installer") << qint64(InstallerMarker)
                << "Please select the components you want to install."
                << "SelectDefaultComponentsButton" << true << QList<int>{ 0 };
        QTest::newRow("package manager") << qint64(PackageManagerMarker)
                << "Select the components to install. Deselect installed components to "
                   "uninstall them." << "ResetComponentsButton" << true << allButAction;
        // For the updater and the uninstaller the button must exist but stay invisible.
        QTest::newRow("updater") << qint64(UpdaterMarker)
                << "Please select the components you want to update."
                << "ResetComponentsButton" << false << allButAction;
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker)
                << "Please select the components you want to uninstall."
                << "ResetComponentsButton" << false << allButAction;
    }

    void showsTheTreeForTheRun()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, subTitle);
        QFETCH(QString, defaultButton);
        QFETCH(bool, defaultButtonShown);
        QFETCH(QList<int>, columns);

        // An updater has no component tree, only a list.
        const bool tree = marker != UpdaterMarker;
        QStringList components = { "A;Description=First of all;update", "B;update" };
        // Inserted between A and B, so that the first root has a child and the tree can be
        // expanded.
        if (tree)
            components.insert(1, QLatin1String("A.sub;under=A"));
        PackageManagerCore *core = start(marker, components);
        QVERIFY(core);
        // The leading ">" ties the text to the end of the opening tag, so a longer sentence with
        // the same ending would not pass.
        QVERIFY(m_page->subTitle().endsWith(">" + subTitle + "</font>"));
        QVERIFY(m_page->title().endsWith(QLatin1String(">Select Components</font>")));
        QPushButton *button = m_page->findChild<QPushButton *>(defaultButton);
        QVERIFY(button);
        QCOMPARE(button->isVisible(), defaultButtonShown);

        QTreeView *view = child<QTreeView>("ComponentsTreeView");
        QCOMPARE(view->model(), marker == UpdaterMarker ? core->updaterComponentModel()
                                                        : core->defaultComponentModel());
        QList<int> shown;
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            if (!view->isColumnHidden(column))
                shown.append(column);
        }
        QCOMPARE(shown, columns);
        // The installer has a single column and needs no header.
        QCOMPARE(view->header()->isVisible(), marker != InstallerMarker);
        QCOMPARE(view->rootIsDecorated(), tree);
        if (tree)
            QVERIFY(view->isExpanded(view->model()->index(0, 0)));
        // The test selects nothing itself, so it is the page that made the first row current on
        // entering, and the description shown must be that of A.
        QCOMPARE(view->currentIndex(), view->model()->index(0, 0));
        QCOMPARE(child<QLabel>("ComponentDescriptionLabel")->text(),
                 QString("<html><body>First of all</body></html>"));
    }

    // The same run as the installer row above but without children: the decoration depends on the
    // components, not only on the kind of run.
    void flatTreeHasNoRootDecoration()
    {
        QVERIFY(start(InstallerMarker, { "A", "B" }));
        QVERIFY(!child<QTreeView>("ComponentsTreeView")->rootIsDecorated());
    }

    void packageManagerIsCompleteOnlyWhenTheSelectionChanged()
    {
        PackageManagerCore *core = start(PackageManagerMarker, { "A;installed;checked", "B" });
        QVERIFY(core);
        // A is installed and checked, so the selection equals the installed state and there is
        // nothing to do or to reset.
        QVERIFY(!m_page->isComplete());
        QPushButton *reset = child<QPushButton>("ResetComponentsButton");
        QVERIFY(!reset->isEnabled());

        // Created after start(), so signals from setting up the page are not counted.
        QSignalSpy completeChanged(m_page.get(), &QWizardPage::completeChanged);
        m_page->selectComponent(QLatin1String("B"));
        QVERIFY(m_page->isComplete());
        // The number of signals is left open; one change may announce itself more than once.
        QVERIFY(completeChanged.count() > 0);
        QVERIFY(reset->isEnabled());

        // Only an installer goes back to the defaults from a script; Reset restores the
        // installed state.
        m_page->selectDefault();
        QCOMPARE(checkedNames(), QString("A,B"));
        reset->click();
        // Back to the installed state: B loses its check, A keeps it, and the page is incomplete
        // again.
        QCOMPARE(checkedNames(), QString("A"));
        QVERIFY(!m_page->isComplete());
    }

    // Unlike the package manager, an installer needs no change against an earlier state, only
    // something checked. The defaults are the components with Default=true, here just A.
    void installerIsCompleteWithAnyCheckedComponent()
    {
        PackageManagerCore *core = start(InstallerMarker, { "A;Default=true;checked", "B" });
        QVERIFY(core);
        QVERIFY(m_page->isComplete());
        m_page->deselectAll();
        QCOMPARE(checkedNames(), QString());
        QVERIFY(!m_page->isComplete());
        m_page->selectAll();
        QCOMPARE(checkedNames(), QString("A,B"));
        m_page->selectDefault();
        QCOMPARE(checkedNames(), QString("A"));
        QVERIFY(m_page->isComplete());
    }

    void componentsAreCheckedByName()
    {
        QVERIFY(start(InstallerMarker, { "A;checked", "B" }));
        // Unknown names must be ignored in both directions and leave the selection as it was.
        m_page->selectComponent(QLatin1String("nope"));
        m_page->deselectComponent(QLatin1String("nope"));
        QCOMPARE(checkedNames(), QString("A"));
        m_page->selectComponent(QLatin1String("B"));
        QCOMPARE(checkedNames(), QString("A,B"));
        m_page->deselectComponent(QLatin1String("A"));
        QCOMPARE(checkedNames(), QString("B"));
    }

    // F is checked and cannot be unchecked by the user, G is free. Deselecting all leaves F, and
    // the button must then be disabled although something is still checked.
    void onlyForcedComponentsLeaveNothingToDeselect()
    {
        QVERIFY(start(InstallerMarker, { "F;uncheckable;checked", "G" }));
        QPushButton *deselectAll = child<QPushButton>("DeselectAllComponentsButton");
        QPushButton *selectAll = child<QPushButton>("SelectAllComponentsButton");
        // Checks G as well, so there is something to deselect and nothing left to select.
        m_page->selectAll();
        QVERIFY(deselectAll->isEnabled());
        QVERIFY(!selectAll->isEnabled());
        deselectAll->click();
        QCOMPARE(checkedNames(), QString("F"));
        QVERIFY(!deselectAll->isEnabled());
        QVERIFY(selectAll->isEnabled());
    }

    void sizeOfTheCurrentComponentIsShown_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("text");
        // The engine sums UncompressedSize into UncompressedSizeSum for what is to be installed.
        QTest::newRow("selected") << qint64(InstallerMarker)
                                  << "A;checked;UncompressedSize=1572864" << SizeText;
        // A size of zero and no size at all both leave the label empty, not "0 bytes".
        QTest::newRow("zero") << qint64(InstallerMarker) << "A;checked;UncompressedSize=0" << "";
        QTest::newRow("missing") << qint64(InstallerMarker) << "A;checked" << "";
        // The size is known but the component will not be installed, so nothing is shown.
        QTest::newRow("unselected") << qint64(InstallerMarker) << "A;UncompressedSize=1572864"
                                    << "";
        QTest::newRow("uninstaller") << qint64(MaintenanceToolMarker)
                                     << "A;checked;UncompressedSize=1572864" << "";
    }

    void sizeOfTheCurrentComponentIsShown()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, component);
        QFETCH(QString, text);
        // B is checked and has a size of its own but is not current. In the rows that expect an
        // empty label, its 2048 bytes must not appear.
        QVERIFY(start(marker, { component, "B;checked;UncompressedSize=2048" }));
        QCOMPARE(sizeText(), text);
    }

    // The label has to follow two things: the check state of the current component and the change
    // to another one. A is current from the start, as the first row.
    void sizeFollowsTheCheckStateOfTheCurrentComponent()
    {
        QVERIFY(start(InstallerMarker, { "A;UncompressedSize=1572864", "B" }));
        QCOMPARE(sizeText(), QString());
        m_page->selectComponent(QLatin1String("A"));
        QCOMPARE(sizeText(), QString(SizeText));
        m_page->deselectComponent(QLatin1String("A"));
        QCOMPARE(sizeText(), QString());
        // Checked again so that the label holds a text which moving to B, a component without a
        // size, has to clear.
        m_page->selectComponent(QLatin1String("A"));
        makeCurrent(QLatin1String("B"));
        QCOMPARE(sizeText(), QString());

        // Entering again must not connect the view a second time, nor lose the connection.
        m_page->entering();
        m_page->entering();
        makeCurrent(QLatin1String("A"));
        QCOMPARE(sizeText(), QString(SizeText));
    }

    void showingThePageRestoresTheStatesBeforeTheLastCalculation()
    {
        PackageManagerCore *core = start(InstallerMarker, { "A;checked", "B" });
        QVERIFY(core);
        // A calculation keeps the states it started from.
        QVERIFY(core->calculateComponentsToUninstall());
        // Set on the component directly and after the calculation, so the kept states still have B
        // unchecked.
        m_components.value("B")->setCheckState(Qt::Checked);
        // Showing a widget that is already visible has no effect, so the page must be hidden first
        // for the restore to run.
        m_page->hide();
        m_page->show();
        QCOMPARE(m_components.value("B")->checkState(), Qt::Unchecked);
        QCOMPARE(m_components.value("A")->checkState(), Qt::Checked);
    }
};

// The page is a widget and needs a QApplication, so a main function without GUI would not do here.
PAKWRIGHT_TEST_MAIN(tst_ComponentSelectionPage)

#include "tst_componentselectionpage.moc"

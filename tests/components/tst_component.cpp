/*
 * Checks components against a real engine core: how they store values, order and own their
 * children, load package data, decide default selection and report what is requested, and what
 * they hand to an item view. Most tests use one core that initTestCase makes after mounting the
 * configuration; tests that need an updater or a package manager make their own. Components come
 * from create() without a parent, and belong to the test until they are appended to another
 * component. Switches that are static in PackageManagerCore outlive a test, so they have to be put
 * back after it.
 */
#include "component.h"
#include "component_p.h"

#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdateoperation.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QDate>
#include <QFont>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;
using TestSupport::errorOf;

namespace {

// Counts how many of its kind were deleted.
class CountingOperation : public WexUpdater::UpdateOperation
{
public:
    // The counter is borrowed and written to by the destructor, so it must outlive the operation
    // and its clones.
    explicit CountingOperation(int *deleted)
        : m_deleted(deleted)
    {
        setName(QLatin1String("Counting"));
    }
    ~CountingOperation() override { ++*m_deleted; }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    // The clone shares the counter, so deleting a clone is counted like deleting the original.
    UpdateOperation *clone() const override { return new CountingOperation(m_deleted); }

private:
    int *m_deleted;
};

// Display names are enough to compare orders, because create() gives a component its name as
// display name unless the values say otherwise.
QStringList namesOf(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->displayName());
    return names;
}

} // namespace

class tst_Component : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, after the core whose target folder lies in it.
    QTemporaryDir m_dir;
    // Keeps the configuration mounted; being declared before the core, it also outlasts it.
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<PackageManagerCore> m_core;

    QString target() const { return m_dir.filePath(QLatin1String("target")); }

    // A component of the engine (the installer's by default) with the given values.
    Component *create(const QString &name, const QHash<QString, QString> &values = {},
                      PackageManagerCore *core = nullptr)
    {
        // Has no parent yet. The caller deletes it or hands it to appendComponent(), after which
        // the parent deletes it.
        auto *component = new Component(core ? core : m_core.get());
        // Both names are set before the given values, so an entry for "Name" or "DisplayName" in
        // values replaces the default.
        component->setValue(QLatin1String("Name"), name);
        component->setValue(QLatin1String("DisplayName"), name);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            component->setValue(it.key(), it.value());
        return component;
    }

    // Gives the component the script object of a component script with this text.
    void loadScript(Component *component, const QByteArray &script)
    {
        const QString path = m_dir.filePath(component->name() + QLatin1String(".qs"));
        // A failure here leaves only this helper, and the calling test goes on after it.
        QVERIFY(TestSupport::writeFile(path, script));
        ComponentPrivate *d = ComponentPrivate::get(component);
        // Uses the script engine of m_core, so the component should have been created without a
        // core of its own.
        d->m_scriptContext = m_core->componentScriptEngine()->loadInContext(
                QLatin1String("Component"), path);
        QVERIFY(d->m_scriptContext.isObject());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A shown box would block the test.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        // Mounted before the core is made, so that the configuration with the target folder is
        // there when the core starts.
        m_resource = mountConfig(configWithTarget(target()));
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
        m_core = makeCore(InstallerMarker);
    }

    // Qt Test calls this after each test and data row, also after a failed one, so a switch set by
    // one row does not reach the next.
    void cleanup()
    {
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    void cleanupTestCase()
    {
        m_core.reset();
    }

    // Variables are replaced when a value is set, and valueChanged carries the replaced text, not
    // the one passed in.
    void storesValuesAfterVariableReplacement()
    {
        // The core is shared, so this TargetDir also holds for tests that run later.
        m_core->setValue(QLatin1String("TargetDir"), QLatin1String("/opt/t"));
        const std::unique_ptr<Component> component(create(QLatin1String("A")));
        QSignalSpy spy(component.get(), &Component::valueChanged);

        component->setValue(QLatin1String("Description"), QLatin1String("@TargetDir@/x"));
        QCOMPARE(component->value(QLatin1String("Description")), QString::fromLatin1("/opt/t/x"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first(), QVariantList({ QString::fromLatin1("Description"),
                                             QString::fromLatin1("/opt/t/x") }));

        // The comparison with the old value is made on the replaced text. Both calls come to
        // /opt/t/x, which is already stored, so neither sends a signal and the count stays at 1.
        component->setValue(QLatin1String("Description"), QLatin1String("@TargetDir@/x"));
        component->setValue(QLatin1String("Description"), QLatin1String("/opt/t/x"));
        QCOMPARE(spy.count(), 1);

        // An empty value for a key that is not there adds no entry and sends no signal, which is
        // why value() still gives the fallback.
        component->setValue(QLatin1String("Missing"), QString());
        QVERIFY(!component->variables().contains(QLatin1String("Missing")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(component->value(QLatin1String("Missing"), QLatin1String("fallback")),
                 QString::fromLatin1("fallback"));

        // The name goes through the same replacement, and name() follows the stored value.
        component->setValue(QLatin1String("Name"), QLatin1String("@TargetDir@"));
        QCOMPARE(component->name(), QString::fromLatin1("/opt/t"));
    }

    void ordersChildren_data()
    {
        // Each child as "display name/priority/v", v for a virtual one, in the order added.
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("tristate");

        // Higher priorities come first and a missing one counts as 0, which gives 10, 5, 0.
        QTest::newRow("priorities") << QStringList{ "none//", "five/5/", "ten/10/" }
                                    << QStringList{ "ten", "five", "none" } << true;
        // The comparison is case-sensitive: "B" has a lower character code than "a", so "B tool"
        // comes first.
        QTest::newRow("equal priorities by display name")
                << QStringList{ "a tool/3/", "B tool/3/" }
                << QStringList{ "B tool", "a tool" } << true;
        // "high" is read as 0, which is above -1.
        QTest::newRow("not a number counts as 0") << QStringList{ "minus/-1/", "text/high/" }
                                                  << QStringList{ "text", "minus" } << true;
        // The priority of 99 does not lift v2 above the normal children, and virtual ones are not
        // sorted among themselves. The normal ones, a and x, have equal priorities and go by name.
        QTest::newRow("virtual ones last, in added order")
                << QStringList{ "v2/99/v", "x//", "v1//v", "a//" }
                << QStringList{ "a", "x", "v2", "v1" } << true;
        // Virtual children alone do not make the parent tristate, and even between themselves the
        // priority is not used.
        QTest::newRow("only virtual children") << QStringList{ "v1/5/v", "v2//v" }
                                               << QStringList{ "v1", "v2" } << false;
    }

    void ordersChildren()
    {
        QFETCH(QStringList, children);
        QFETCH(QStringList, order);
        QFETCH(bool, tristate);

        const std::unique_ptr<Component> parent(create(QLatin1String("parent")));
        for (const QString &spec : qAsConst(children)) {
            // Empty parts are kept by split(), so "none//" still gives three: the name, an empty
            // priority and no virtual mark.
            const QStringList parts = spec.split(QLatin1Char('/'));
            QHash<QString, QString> values{ { "SortingPriority", parts.at(1) } };
            if (parts.at(2) == QLatin1String("v"))
                values.insert(QLatin1String("Virtual"), QLatin1String("true"));
            // The values are set before the child is appended, so its place is decided with the
            // priority and virtual state already known.
            parent->appendComponent(create(parts.at(0), values));
        }
        QCOMPARE(namesOf(parent->descendantComponents()), order);
        QCOMPARE(parent->isTristate(), tristate);
        for (Component *child : parent->descendantComponents())
            QCOMPARE(child->parentComponent(), parent.get());
    }

    // A component has at most one parent: appending it elsewhere takes it out of the old parent's
    // list first.
    void movesChildrenBetweenParents()
    {
        const std::unique_ptr<Component> first(create(QLatin1String("first")));
        const std::unique_ptr<Component> second(create(QLatin1String("second")));
        // A plain pointer, because whichever parent holds the child at the end deletes it.
        Component *child = create(QLatin1String("child"));
        first->appendComponent(child);
        second->appendComponent(create(QLatin1String("other")));

        second->appendComponent(child);
        QCOMPARE(first->descendantComponents(), QList<Component *>());
        // "child" was added after "other" but has the same priority, so the display name puts it
        // first.
        QCOMPARE(namesOf(second->descendantComponents()), QStringList({ "child", "other" }));
        QCOMPARE(child->parentComponent(), second.get());

        // Appending a child to its own parent again keeps it there once.
        second->appendComponent(child);
        QCOMPARE(namesOf(second->descendantComponents()), QStringList({ "child", "other" }));
        QCOMPARE(child->parentComponent(), second.get());

        // first is no longer the parent, so the call must leave the child and the list of second
        // as they are.
        first->removeComponent(child);
        QCOMPARE(child->parentComponent(), second.get());
        QCOMPARE(second->descendantComponents().count(), 2);
    }

    // The direct children come as one group, followed by the descendants of a and then those of b.
    // Virtual components are part of this list.
    void listsDescendantsDepthFirstAfterTheChildren()
    {
        const std::unique_ptr<Component> root(create(QLatin1String("root")));
        Component *a = create(QLatin1String("a"));
        Component *b = create(QLatin1String("b"));
        root->appendComponent(a);
        root->appendComponent(b);
        a->appendComponent(create(QLatin1String("a1")));
        b->appendComponent(create(QLatin1String("b1")));
        // Added after b1 on purpose: a list in the order of adding would put a2 last, while the
        // expected one has it before b1.
        a->appendComponent(create(QLatin1String("a2"), { { "Virtual", "true" } }));
        QCOMPARE(namesOf(root->descendantComponents()),
                 QStringList({ "a", "b", "a1", "a2", "b1" }));
    }

    void refusesChildrenInUpdaterMode()
    {
        // A core of its own, because setUpdater() would change the mode for the tests sharing
        // m_core. It is declared before the parent, so the components are gone when it is
        // destroyed.
        const auto core = makeCore(InstallerMarker);
        const std::unique_ptr<Component> parent(create(QLatin1String("parent"), {}, core.get()));
        parent->appendComponent(create(QLatin1String("child"), {}, core.get()));
        // Switched after the first child was added, since appending is refused from here on.
        core->setUpdater();

        Component *late = create(QLatin1String("late"), {}, core.get());
        QCOMPARE(errorOf([&] { parent->appendComponent(late); }),
                 QString::fromLatin1("Components cannot have children in updater mode."));
        // The refused component was not taken over, so it has no parent and the test has to delete
        // it below.
        QCOMPARE(late->parentComponent(), nullptr);
        // In updater mode the descendant list is empty even though the earlier child is still
        // held; childCount() goes on counting it.
        QCOMPARE(parent->descendantComponents(), QList<Component *>());
        QCOMPARE(parent->childCount(), 1);
        delete late;
    }

    void loadsRepositoryPackages_data()
    {
        QTest::addColumn<QVariant>("forced");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checkable");

        // "True" is stored in lower case, and a forced component is checked and cannot be
        // unchecked by the user.
        QTest::newRow("forced") << QVariant("True") << false << QString("true") << false;
        // With the option set, the stored value itself becomes "false", so the component behaves
        // like one that is not forced.
        QTest::newRow("forced, no-force option") << QVariant("True") << true << QString("false")
                                                  << true;
        QTest::newRow("not forced") << QVariant("false") << false << QString("false") << true;
        // An invalid variant stands for a package without the key, which must read as "false"
        // rather than as empty.
        QTest::newRow("absent") << QVariant() << false << QString("false") << true;
    }

    void loadsRepositoryPackages()
    {
        QFETCH(QVariant, forced);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        QFETCH(bool, checkable);

        // Set before loading, because loading is where the option is applied to the stored value.
        PackageManagerCore::setNoForceInstallation(noForce);
        // The priority is a number here and is expected back as the text "7", since component
        // values are strings.
        QHash<QString, QVariant> data{ { "Name", "org.tool" }, { "DisplayName", "Tool" },
                                       { "Version", "2.0-1" }, { "SortingPriority", 7 },
                                       { "UserInterfaces", "form.ui" } };
        if (forced.isValid())
            data.insert(QLatin1String("ForcedInstallation"), forced);
        const QString metaFolder = m_dir.filePath(QLatin1String("meta"));
        // The URL of the package is a local folder, and localTempPath() is expected to return that
        // folder as a plain path.
        const WexUpdater::Update package(1, QUrl::fromLocalFile(metaFolder), data);

        Component component(m_core.get());
        component.loadDataFromPackage(package);
        QCOMPARE(component.name(), QString::fromLatin1("org.tool"));
        QCOMPARE(component.displayName(), QString::fromLatin1("Tool"));
        QCOMPARE(component.value(QLatin1String("Version")), QString::fromLatin1("2.0-1"));
        QCOMPARE(component.value(QLatin1String("SortingPriority")), QString::fromLatin1("7"));
        // Keys the entry lacks read as empty and are not stored at all.
        QCOMPARE(component.value(QLatin1String("Description")), QString());
        QVERIFY(!component.variables().contains(QLatin1String("Script")));
        // Unlike "Script", this key is in the package data. It still must not turn up among the
        // stored values.
        QVERIFY(!component.variables().contains(QLatin1String("UserInterfaces")));
        QCOMPARE(component.localTempPath(), metaFolder);

        QCOMPARE(component.value(QLatin1String("ForcedInstallation")), stored);
        QCOMPARE(component.forcedInstallation(), stored == QLatin1String("true"));
        QCOMPARE(component.isCheckable(), checkable);
        // The check state follows from checkability: a forced component starts checked, and one
        // left to the user starts unchecked.
        QCOMPARE(component.checkState(), checkable ? Qt::Unchecked : Qt::Checked);
    }

    void loadsInstalledPackages_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<bool>("checkable");

        QTest::newRow("forced") << true << false << false;
        // Differs from a repository package: for an installed one the option makes the component
        // checkable, but ForcedInstallation stays "true".
        QTest::newRow("forced, no-force option") << true << true << true;
        QTest::newRow("not forced") << false << false << true;
    }

    void loadsInstalledPackages()
    {
        QFETCH(bool, forced);
        QFETCH(bool, noForce);
        QFETCH(bool, checkable);

        // Has to be set before the package is loaded, as checkability and check state are settled
        // by the load.
        PackageManagerCore::setNoForceInstallation(noForce);
        WexUpdater::PackageInfo package;
        package.name = QLatin1String("org.tool");
        package.title = QLatin1String("Tool");
        package.description = QLatin1String("A tool");
        package.version = QLatin1String("1.2");
        package.inheritVersionFrom = QLatin1String("org.base");
        package.dependencies = QStringList{ "a", "b" };
        package.lastUpdateDate = QDate(2024, 3, 5);
        package.installDate = QDate(2023, 11, 20);
        package.forcedInstallation = forced;
        package.isVirtual = true;
        package.size = 4096;

        Component component(m_core.get());
        component.loadDataFromPackage(package);
        // The whole map is compared, so a key too many fails as well as a missing one. The
        // package's single version fills both Version and InstalledVersion, the list of
        // dependencies is joined by a comma without a space, and the dates are kept as text in
        // Qt::TextDate form.
        const QHash<QString, QString> expected{
            { "Name", "org.tool" }, { "DisplayName", "Tool" }, { "Description", "A tool" },
            { "Version", "1.2" }, { "inheritVersionFrom", "org.base" },
            { "InstalledVersion", "1.2" },
            { "LastUpdateDate", QDate(2024, 3, 5).toString(Qt::TextDate) },
            { "InstallDate", QDate(2023, 11, 20).toString(Qt::TextDate) },
            { "UncompressedSize", "4096" }, { "Dependencies", "a,b" },
            { "ForcedInstallation", forced ? "true" : "false" }, { "Virtual", "true" },
            { "CurrentState", "Installed" } };
        QCOMPARE(component.variables(), expected);
        // Compared with the package's own flag and not with the option, so it is true even in the
        // no-force row, where the component is checkable.
        QCOMPARE(component.forcedInstallation(), forced);
        QVERIFY(component.isInstalled());
        QCOMPARE(component.dependencies(), QStringList({ "a", "b" }));
        QCOMPARE(component.isCheckable(), checkable);
        // In the no-force row the component is forced by its package and yet starts unchecked.
        QCOMPARE(component.checkState(), checkable ? Qt::Unchecked : Qt::Checked);
    }

    void decidesDefaultSelection_data()
    {
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("logged");

        const QByteArray returnsTrue = "function Component() {}\n"
                "Component.prototype.isDefault = function() { return true; }\n";
        // The value is compared without regard to case, and the same goes for "Script" further
        // down.
        QTest::newRow("TRUE") << "TRUE" << false << QByteArray() << true << QString();
        QTest::newRow("false") << "false" << false << QByteArray() << false << QString();
        // A virtual component is not selected by default, whatever its value says.
        QTest::newRow("virtual") << "true" << true << QByteArray() << false << QString();
        // "script" in any of these spellings hands the decision to the isDefault method of the
        // component script.
        QTest::newRow("Script") << "Script" << false << returnsTrue << true << QString();
        // A script without the method counts as a no. The empty last column means that the log is
        // not looked at.
        QTest::newRow("script without the method")
                << "script" << false << QByteArray("function Component() {}\n") << false
                << QString();
        // An exception also counts as a no, and it is reported in a critical message box. The
        // default action set in initTestCase rejects the box, so what can be checked is its trace
        // in the log.
        QTest::newRow("script throws")
                << "script" << false
                << QByteArray("function Component() {}\n"
                              "Component.prototype.isDefault = function() {\n"
                              "    throw new Error(\"x\");\n}\n")
                << false
                << "created critical message box isDefaultError: "
                   "'Cannot resolve isDefault in Comp', Error: x";
    }

    void decidesDefaultSelection()
    {
        QFETCH(QString, defaultValue);
        QFETCH(bool, isVirtual);
        QFETCH(QByteArray, script);
        QFETCH(bool, expected);
        QFETCH(QString, logged);

        const std::unique_ptr<Component> component(create(QLatin1String("Comp"),
                { { "Default", defaultValue }, { "Virtual", isVirtual ? "true" : "false" } }));
        // Rows with a plain value get no script object, so their answer must come from the value
        // alone.
        if (!script.isEmpty())
            loadScript(component.get(), script);

        // Starts after the script was loaded, so what it holds was logged while the default was
        // being decided.
        TestSupport::LogCapture log;
        QCOMPARE(component->isDefault(), expected);
        // value() gives the decision for this key, while variables() keeps the text that was set.
        // In the "Script" row the first is "true" and the second is still "Script".
        QCOMPARE(component->value(QLatin1String("Default")),
                 QString::fromLatin1(expected ? "true" : "false"));
        QCOMPARE(component->variables().value(QLatin1String("Default")), defaultValue);
        if (!logged.isEmpty())
            QVERIFY2(log.containsPart(logged), qPrintable(log.texts().join(QLatin1Char('\n'))));
    }

    void decidesAutomaticDependencies_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("expected");

        // Without an entry there is nothing that could draw the component in, so an empty list
        // does not count as fulfilled.
        QTest::newRow("empty") << QString() << QStringList{ "A" } << false;
        // A is about to be installed and B is installed already, which together fulfil the list.
        // The space after the comma is ignored.
        QTest::newRow("to install or installed") << "A, B" << QStringList{ "A" } << true;
        // The order of the names in the two lists does not matter.
        QTest::newRow("all to install") << "A,C" << QStringList{ "C", "A" } << true;
        // C is neither going to be installed nor installed, and one such name is enough for a no.
        QTest::newRow("one missing") << "A, C" << QStringList{ "A" } << false;
        // The set holds bare names, and an entry with a version requirement does not match the
        // bare A.
        QTest::newRow("version requirement") << "A->=1.0" << QStringList{ "A" } << false;
    }

    void decidesAutomaticDependencies()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(QStringList, toInstall);
        QFETCH(bool, expected);

        // Written before the core is made, so that the package manager core finds B as installed
        // when it looks at the target.
        QVERIFY(TestSupport::writeFile(target() + QLatin1String("/components.xml"),
                                       componentsXml("B")));
        const auto core = makeCore(PackageManagerMarker);
        const std::unique_ptr<Component> component(create(QLatin1String("Comp"),
                { { "AutoDependOn", autoDependOn } }, core.get()));
        const QSet<QString> names(toInstall.cbegin(), toInstall.cend());
        QCOMPARE(component->isAutoDependOn(names), expected);
    }

    void addsDependencies_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Further entries are joined with a comma and a space, unlike the bare comma in the list
        // of an installed package.
        QTest::newRow("to one") << "A" << "A, B";
        // With no dependency before it, the new one stands alone without a leading separator.
        QTest::newRow("to none") << QString() << "B";
    }

    void addsDependencies()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const std::unique_ptr<Component> component(create(QLatin1String("Comp"),
                { { "Dependencies", before } }));
        component->addDependency(QLatin1String("B"));
        QCOMPARE(component->value(QLatin1String("Dependencies")), after);
        // Reading the list back shows that the space after the comma does not become part of the
        // name.
        QCOMPARE(component->dependencies().last(), QString::fromLatin1("B"));
    }

    // Follows one component through its states. The requests combine the check state with whether
    // it is installed, so the order of the steps matters.
    void reportsStates()
    {
        const std::unique_ptr<Component> component(create(QLatin1String("Comp")));
        // A new component is in neither state: not being installed is something other than having
        // been uninstalled.
        QVERIFY(!component->isInstalled());
        QVERIFY(!component->isUninstalled());
        QVERIFY(!component->componentChangeRequested());

        // A partly checked component counts as selected, as a parent with some of its children
        // chosen would be.
        component->setCheckState(Qt::PartiallyChecked);
        QVERIFY(component->isSelectedForInstallation());
        // The check state has not changed, but an installed component has nothing left to install.
        // An update is not requested either until one is available.
        component->setInstalled();
        QVERIFY(!component->isSelectedForInstallation());
        QVERIFY(!component->updateRequested());
        component->setUpdateAvailable(true);
        QVERIFY(component->updateRequested());

        // Unchecking an installed component is the request to remove it, and that counts as a
        // change.
        component->setCheckState(Qt::Unchecked);
        QVERIFY(component->uninstallationRequested());
        QVERIFY(component->componentChangeRequested());
        // Once it is uninstalled, the same unchecked state no longer asks for anything to be
        // removed.
        component->setUninstalled();
        QVERIFY(component->isUninstalled());
        QVERIFY(!component->uninstallationRequested());

        // installationRequested() looks at the install action. That is Install on a new component,
        // so it has to be changed to get a no.
        component->setInstallAction(ComponentModelHelper::Uninstall);
        QVERIFY(!component->installationRequested());
    }

    // The install action decides whether a component's own size counts. The parent's 1000 is left
    // out because it is to be uninstalled, the child's 2048 counts, and the hidden one's 1 is left
    // out because it stays uninstalled: 0 + 2048 + 0 = 2048.
    void sumsUncompressedSizes()
    {
        const std::unique_ptr<Component> parent(create(QLatin1String("parent"),
                { { "UncompressedSize", "1000" } }));
        parent->setInstallAction(ComponentModelHelper::Uninstall);
        Component *child = create(QLatin1String("child"), { { "UncompressedSize", "2048" } });
        child->setInstallAction(ComponentModelHelper::Install);
        parent->appendComponent(child);
        Component *hidden = create(QLatin1String("hidden"),
                { { "UncompressedSize", "1" }, { "Virtual", "true" } });
        // Needed because a new component has the action Install, with which its size would be
        // added.
        hidden->setInstallAction(ComponentModelHelper::KeepUninstalled);
        parent->appendComponent(hidden);

        QCOMPARE(parent->updateUncompressedSize(), quint64(2048));
        QCOMPARE(parent->value(QLatin1String("UncompressedSizeSum")), QString::fromLatin1("2048"));
        // The call on the parent also writes the sums of the children, so they need no call of
        // their own.
        QCOMPARE(child->value(QLatin1String("UncompressedSizeSum")), QString::fromLatin1("2048"));
        QCOMPARE(hidden->value(QLatin1String("UncompressedSizeSum")), QString::fromLatin1("0"));
        // The text shown is made from the sum: 2048 / 1024 gives 2.00 KiB.
        QCOMPARE(parent->data(ComponentModelHelper::UncompressedSize).toString(),
                 QString::fromLatin1("2.00 KiB"));

        // A new own size does not change the text shown until the sums are worked out again.
        parent->setValue(QLatin1String("UncompressedSize"), QLatin1String("999999"));
        QCOMPARE(parent->data(ComponentModelHelper::UncompressedSize).toString(),
                 QString::fromLatin1("2.00 KiB"));

        // An installed component that is kept counts with its own size, so the parent now adds
        // 999999 to the child's 2048, which makes 1002047.
        parent->setInstallAction(ComponentModelHelper::KeepInstalled);
        QCOMPARE(parent->updateUncompressedSize(), quint64(999999 + 2048));
    }

    void startsWithDefaultItemData()
    {
        Component component(m_core.get());
        QCOMPARE(component.checkState(), Qt::Unchecked);
        // The sum of Qt's item flags for selectable (1), user checkable (16) and enabled (32),
        // which the next lines also ask for one by one.
        QCOMPARE(int(component.flags()), 49);
        QVERIFY(component.isCheckable());
        QVERIFY(component.isSelectable());
        QVERIFY(component.isEnabled());
        QVERIFY(!component.isTristate());
        QCOMPARE(component.installAction(), ComponentModelHelper::Install);

        // Display and edit role share one value, so setting either is seen through both.
        component.setData(QLatin1String("shown"), Qt::EditRole);
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QString::fromLatin1("shown"));
        QCOMPARE(component.data(Qt::EditRole).toString(), QString::fromLatin1("shown"));
    }

    void changesSingleFlags_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("flags");
        // Each number is the default of 49 with one flag changed: 49 - 32 = 17 for disabled, 49 -
        // 1 = 48 for not selectable, 49 - 16 = 33 for not checkable, and 49 + 64 = 113 for
        // tristate. A setter touching a second flag would give another sum.
        QTest::newRow("disabled") << "enabled" << 17;
        QTest::newRow("not selectable") << "selectable" << 48;
        QTest::newRow("not checkable") << "checkable" << 33;
        QTest::newRow("tristate") << "tristate" << 113;
    }

    void changesSingleFlags()
    {
        QFETCH(QString, change);
        QFETCH(int, flags);
        Component component(m_core.get());
        if (change == QLatin1String("enabled"))
            component.setEnabled(false);
        else if (change == QLatin1String("selectable"))
            component.setSelectable(false);
        else if (change == QLatin1String("checkable"))
            component.setCheckable(false);
        else
            component.setTristate(true);
        QCOMPARE(int(component.flags()), flags);
        // A view reads the flags through this role, so it must agree with flags().
        QCOMPARE(component.data(ComponentModelHelper::Flags).toInt(), flags);
    }

    // Switching checkability off and on keeps a check state that is stored, and puts in Unchecked
    // where there is none.
    void keepsCheckStateAcrossCheckability()
    {
        Component component(m_core.get());
        component.setCheckable(false);
        component.setCheckState(Qt::Checked);
        component.setCheckable(true);
        QCOMPARE(component.checkState(), Qt::Checked);
        QVERIFY(component.isCheckable());

        // An invalid variant takes the stored state away, so the two calls after it have nothing
        // to keep.
        component.setData(QVariant(), Qt::CheckStateRole);
        component.setCheckable(false);
        component.setCheckable(true);
        QCOMPARE(component.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
    }

    void readsTypedItemData_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("state");
        // Number and numeric text are converted alike. Text that is no number and a missing value
        // both read as 0, without an error.
        QTest::newRow("int") << QVariant(2) << 2 << 2;
        QTest::newRow("text number") << QVariant("1") << 1 << 1;
        QTest::newRow("text") << QVariant("x") << 0 << 0;
        QTest::newRow("none") << QVariant() << 0 << 0;
    }

    void readsTypedItemData()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, action);
        QFETCH(int, state);
        Component component(m_core.get());
        // Written through setData() as a view or script might do, past the typed setters, so the
        // getters have to convert whatever they find.
        component.setData(stored, ComponentModelHelper::Action);
        component.setData(stored, Qt::CheckStateRole);
        QCOMPARE(int(component.installAction()), action);
        QCOMPARE(int(component.checkState()), state);

        component.setInstallAction(ComponentModelHelper::KeepUninstalled);
        const QVariant data = component.data(ComponentModelHelper::Action);
        // The setter stores the enum type itself and not a plain number. The lookup by name works
        // only if the type is registered under exactly this name.
        QCOMPARE(data.userType(),
                 QMetaType::type("Pakwright::ComponentModelHelper::InstallAction"));
        QCOMPARE(component.installAction(), ComponentModelHelper::KeepUninstalled);
    }

    void showsVirtualChildrenOnlyWhenAsked()
    {
        const std::unique_ptr<Component> parent(create(QLatin1String("parent")));
        Component *normal = create(QLatin1String("normal"));
        Component *hidden = create(QLatin1String("hidden"), { { "Virtual", "true" } });
        Component *grandChild = create(QLatin1String("grand child"));
        // The hidden child is added first, yet the normal one is at index 0 below, because virtual
        // children are kept behind the others.
        parent->appendComponent(hidden);
        parent->appendComponent(normal);
        hidden->appendComponent(grandChild);

        QCOMPARE(parent->childCount(), 1);
        QCOMPARE(parent->childAt(0), normal);
        // An index past the end or below zero gives null and not a failure. The hidden child does
        // not count here, so 1 is already past the end.
        QCOMPARE(parent->childAt(1), nullptr);
        QCOMPARE(parent->childAt(-1), nullptr);
        // Leaving out the hidden child leaves out its child too, although that one is not virtual.
        QCOMPARE(parent->childItems(), QList<Component *>({ normal }));

        // Static, so it applies to components that exist already; cleanup() turns it off again.
        PackageManagerCore::setVirtualComponentsVisible(true);
        QCOMPARE(parent->childCount(), 2);
        QCOMPARE(parent->childAt(1), hidden);
        // With the hidden child shown, the list goes on to its descendants as well, so the
        // grandchild appears.
        QCOMPARE(parent->childItems(), QList<Component *>({ normal, hidden, grandChild }));
    }

    void refreshesItemDataFromValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("role");
        QTest::newRow("display name") << "DisplayName" << int(Qt::DisplayRole);
        QTest::newRow("installed version") << "DisplayVersion"
                                           << int(ComponentModelHelper::LocalDisplayVersion);
        QTest::newRow("new version") << "RemoteDisplayVersion"
                                     << int(ComponentModelHelper::RemoteDisplayVersion);
        QTest::newRow("release date") << "ReleaseDate" << int(ComponentModelHelper::ReleaseDate);
    }

    // Setting one value has to reach its own role without touching the other roles in the loop. On
    // a new component those hold nothing, so an invalid variant shows that they were left alone.
    void refreshesItemDataFromValues()
    {
        QFETCH(QString, key);
        QFETCH(int, role);
        Component component(m_core.get());
        component.setValue(key, QLatin1String("2.1"));
        QCOMPARE(component.data(role).toString(), QString::fromLatin1("2.1"));
        for (const int other : { 0, 258, 259, 260, 261 }) {
            if (other != role)
                QVERIFY2(!component.data(other).isValid(), qPrintable(QString::number(other)));
        }
    }

    void buildsToolTips()
    {
        Component component(m_core.get());
        component.setValue(QLatin1String("UpdateText"), QLatin1String("Fixes"));
        component.setValue(QLatin1String("Description"), QLatin1String("Tools"));
        // In an installer the update text is ignored, and the description is wrapped as an HTML
        // document.
        QCOMPARE(component.data(Qt::ToolTipRole).toString(),
                 QString::fromLatin1("<html><body>Tools</body></html>"));

        // The mode comes from the core, so the second half needs an updater core and a component
        // that belongs to it.
        const auto core = makeCore(UpdaterMarker);
        Component updater(core.get());
        updater.setValue(QLatin1String("Description"), QLatin1String("Tools"));
        // Without an update text the updater shows the same tool tip as the installer.
        QCOMPARE(updater.data(Qt::ToolTipRole).toString(),
                 QString::fromLatin1("<html><body>Tools</body></html>"));
        updater.setValue(QLatin1String("UpdateText"), QLatin1String("Fixes"));
        // With one, the two texts are joined by line breaks and the html and body tags are left
        // out.
        QCOMPARE(updater.data(Qt::ToolTipRole).toString(),
                 QString::fromLatin1("Tools<br><br>Update Info: Fixes"));
    }

    void movesChildThatBecomesVirtual()
    {
        QFont font;
        font.setItalic(true);
        // Static like the other switches, but not covered by cleanup(), so the test puts it back
        // at its end.
        PackageManagerCore::setVirtualComponentsFont(font);
        const std::unique_ptr<Component> parent(create(QLatin1String("parent")));
        Component *a = create(QLatin1String("a"));
        Component *b = create(QLatin1String("b"));
        parent->appendComponent(a);
        parent->appendComponent(b);
        QSignalSpy spy(a, &Component::virtualStateChanged);

        // Changing the value is enough to move the child behind b. It keeps its parent, takes the
        // font for virtual components and no longer counts among the visible children.
        a->setValue(QLatin1String("Virtual"), QLatin1String("True"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(namesOf(parent->descendantComponents()), QStringList({ "b", "a" }));
        QCOMPARE(parent->childCount(), 1);
        QCOMPARE(a->parentComponent(), parent.get());
        QCOMPARE(a->data(Qt::FontRole).value<QFont>(), font);

        // The way back sorts it in again by display name, ahead of b, and returns the default
        // font.
        a->setValue(QLatin1String("Virtual"), QLatin1String("false"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(namesOf(parent->descendantComponents()), QStringList({ "a", "b" }));
        QCOMPARE(a->data(Qt::FontRole).value<QFont>(), QFont());
        PackageManagerCore::setVirtualComponentsFont(QFont());
    }

    void deletesChildrenAndOwnOperations_data()
    {
        QTest::addColumn<bool>("performed");
        QTest::newRow("not performed") << false;
        QTest::newRow("performed") << true;
    }

    // Deleting a component deletes its children in both rows. Its operations go with it only as
    // long as the installation was not marked as performed.
    void deletesChildrenAndOwnOperations()
    {
        QFETCH(bool, performed);
        int deleted = 0;
        auto *operation1 = new CountingOperation(&deleted);
        auto *operation2 = new CountingOperation(&deleted);
        // Guarded pointers turn null when their object is deleted, so the children can be asked
        // about after their parent is gone.
        QList<QPointer<Component>> children;

        Component *parent = create(QLatin1String("parent"));
        // Put straight into the private part, after which the component is responsible for both
        // operations.
        ComponentPrivate::get(parent)->m_operations = { operation1, operation2 };
        for (const char *name : { "a", "b", "c" }) {
            // c is made virtual, so that virtual children are covered as well as normal ones.
            children.append(create(QLatin1String(name), { { "Virtual", name[0] == 'c'
                                                                    ? "true" : "false" } }));
            parent->appendComponent(children.last());
        }
        // Gives one of the children a child of its own, so the deletion has to work through more
        // than one level.
        children.first()->appendComponent(create(QLatin1String("a1")));
        if (performed)
            parent->markAsPerformedInstallation();

        delete parent;
        for (const QPointer<Component> &child : qAsConst(children))
            QVERIFY(child.isNull());
        // After a performed installation the operations outlive the component, so none was counted
        // and the test deletes them itself.
        QCOMPARE(deleted, performed ? 0 : 2);
        if (performed) {
            delete operation1;
            delete operation2;
        }
    }

    void leavesItsParentWhenDeleted()
    {
        const std::unique_ptr<Component> parent(create(QLatin1String("parent")));
        Component *child = create(QLatin1String("child"));
        parent->appendComponent(child);
        parent->appendComponent(create(QLatin1String("other")));
        // The child has to take itself out of its parent's list. Otherwise the parent would keep a
        // dangling pointer and delete it a second time at the end of the test.
        delete child;
        QCOMPARE(namesOf(parent->descendantComponents()), QStringList({ "other" }));
    }

    void asksTheWizardToDropItsForms()
    {
        Component *component = create(QLatin1String("Comp"));
        QPointer<QWidget> page = new QWidget;
        QPointer<QWidget> gone = new QWidget;
        // The widgets are entered directly, in place of loading form files.
        ComponentPrivate::get(component)->m_userInterfaces = {
            { QLatin1String("Page"), page }, { QLatin1String("Gone"), gone } };
        // Stands for a form that somebody else deleted. Its entry stays, but the guarded pointer
        // in it is null.
        delete gone.data();
        QCOMPARE(component->userInterface(QLatin1String("Page")), page.data());
        QCOMPARE(component->userInterface(QLatin1String("Gone")), nullptr);
        // Both refusals are reported by the return value: one for a widget that no longer exists,
        // the other for a missing component.
        QVERIFY(!m_core->removeWizardPage(component, QLatin1String("Gone")));
        QVERIFY(!m_core->removeWizardPageItem(nullptr, QLatin1String("Page")));

        // The widget must still exist while the wizard is asked to let it go.
        QList<QWidget *> pages;
        QList<QWidget *> items;
        // If the page were already deleted when the signal arrives, null would be recorded and the
        // comparison below would fail. This is how the order of the two steps is checked.
        connect(m_core.get(), &PackageManagerCore::wizardPageRemovalRequested, this,
                [&](QWidget *widget) { pages.append(page.isNull() ? nullptr : widget); });
        connect(m_core.get(), &PackageManagerCore::wizardWidgetRemovalRequested, this,
                [&](QWidget *widget) { items.append(page.isNull() ? nullptr : widget); });
        // Remembered as a bare address for the comparison, because page itself is null once the
        // component is gone.
        QWidget *pageAddress = page.data();
        delete component;
        // The lambdas refer to local variables, while the core lives on, so the connections must
        // not outlast this method.
        disconnect(m_core.get(), nullptr, this, nullptr);
        // One entry in each list: the wizard is asked to drop the widget both as a page and as an
        // item, and the deleted form causes no request.
        QCOMPARE(pages, QList<QWidget *>({ pageAddress }));
        QCOMPARE(items, QList<QWidget *>({ pageAddress }));
        // Once the wizard has been asked, the component deletes the widget itself.
        QVERIFY(page.isNull());
    }

    void writesItselfToTheDebugStream()
    {
        const std::unique_ptr<Component> component(create(QLatin1String("Comp")));
        component->setInstalled();
        QString text;
        // The temporary stream ends with this statement, so the text is complete when it is
        // compared.
        QDebug(&text) << component.get();
        // Both requests are true at once: the action is still the default Install, and an
        // installed component that is unchecked asks to be removed. The space at the end belongs
        // to the expected text.
        QCOMPARE(text, QString::fromLatin1("component: Comp\n\tisSelected: \tfalse"
                "\n\tisInstalled: \ttrue\n\tisUninstalled: \tfalse\n\tupdateRequested: \tfalse"
                "\n\tinstallationRequested: \ttrue\n\tuninstallationRequested: \ttrue "));
    }
};

PAKWRIGHT_TEST_MAIN(tst_Component)

#include "tst_component.moc"

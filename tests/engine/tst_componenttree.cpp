/*
 * Tests how the engine turns packages into a tree of components, looks components up in it, and
 * takes it down again. Components come from repository entries through fromEntries and
 * buildComponentTree, from a components.xml through fetchLocalPackagesTree, or straight from
 * addComponents. Several tests reach into the private part of the engine through priv() to start a
 * single step or to prepare its state. Much of the rest is about ownership: QPointers and spies
 * show that components, models and the script engine are gone once lists are cleared or the engine
 * is destroyed, and that signals keep the models in step.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "componentmodel.h"
#include "messageboxhandler.h"
#include "scriptengine.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

using Entry = QHash<QString, QVariant>;
using Hash = QHash<QString, Component *>;

// A component of that name, replaced by the other one and so kept by the engine.
Component *storeReplaced(PackageManagerCore *core, Component *replacing, const QString &name)
{
    Component *replaced = makeComponent(core, name);
    // The engine takes the replaced component out of the hash it is given, so a local hash with
    // just this entry is enough. From then on the engine owns the component and deletes it when
    // its lists are cleared.
    Hash hash{ { name, replaced } };
    PackageManagerCore::Data data;
    data.replacements.insert(replacing, { name });
    core->storeReplacedComponents(hash, data);
    return replaced;
}

// The debug line of a critical box with identifier "Error", as the handler quotes it.
QString boxLine(const QString &title, const QString &text)
{
    // The outer quotes belong to the text, because qDebug() puts a QString in quotes. Passing both
    // values to one arg() call keeps a "%2" inside the title from being replaced.
    return QString::fromLatin1("\"created critical message box Error: '%1', %2\"")
            .arg(title, text);
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// Gives two roots, a and c, and a.b as a child of a. The version of c is 3.0, but it inherits from
// a and is therefore shown as 1.0.
const QByteArray threePackages =
        "<Package><Name>a</Name><Title>A</Title><Version>1.0</Version></Package>\n"
        "<Package><Name>a.b</Name><Title>B</Title><Version>2.0</Version>"
        "<Dependencies>a</Dependencies></Package>\n"
        "<Package><Name>c</Name><Title>C</Title>"
        "<Version inheritVersionFrom=\"a\">3.0</Version></Package>\n";

} // namespace

// Engines are made anew for each test and row, while the meta folder is shared by the whole run.
class tst_ComponentTree : public QObject
{
    Q_OBJECT

private:
    // Owns the engine; pointers from makeEngine() and priv() end with it.
    std::unique_ptr<TargetedCore> m_fixture;
    // Scripts written here stay for the later tests, so each test that needs one uses a component
    // name of its own.
    QTemporaryDir m_meta;

    // Maintenance engines get an installed-packages file without packages unless told
    // otherwise, so that they do not start with a read failure.
    PackageManagerCore *makeEngine(qint64 marker, QMap<QString, QByteArray> targetFiles = {})
    {
        // A components.xml passed by the test is left as it is. The map is taken by value, so
        // adding the empty one does not reach the caller.
        if (marker != InstallerMarker && !targetFiles.contains(QLatin1String("components.xml")))
            targetFiles.insert(QLatin1String("components.xml"), packagesXml(""));
        m_fixture.reset(new TargetedCore(marker, QByteArray(), targetFiles));
        return m_fixture->isValid() ? m_fixture->core() : nullptr;
    }

    // Uses the current fixture without a check, so it may be called only after an engine has been
    // made.
    PackageManagerCorePrivate *priv() const
    {
        return PackageManagerCorePrivate::get(m_fixture->core());
    }

    // Components loaded from repository entries whose meta data lie in the meta folder.
    Hash fromEntries(PackageManagerCore *core, const QList<Entry> &entries) const
    {
        // The hash is keyed by name, so the entries need different names; a second one of the same
        // name would push the first out of the hash. Until a tree is built from them, the
        // components belong to the test, as canceledEngineBuildsNothing shows.
        Hash components;
        for (const Entry &entry : entries) {
            const WexUpdater::Update update(1, QUrl::fromLocalFile(m_meta.path()), entry);
            auto *component = new Component(core);
            // The name comes from the entry, so the data have to be loaded before the component
            // can be put into the hash under it.
            component->loadDataFromPackage(update);
            components.insert(component->name(), component);
        }
        return components;
    }

    // The name given here wins over a "Name" in the further values. The display name defaults to
    // the name, which makes roots without a priority sort by name.
    Entry entry(const QString &name, const Entry &more = {}) const
    {
        Entry values = more;
        values.insert(QLatin1String("Name"), name);
        if (!values.contains(QLatin1String("DisplayName")))
            values.insert(QLatin1String("DisplayName"), name);
        return values;
    }

    // A failed QVERIFY leaves this function but not the test that called it: the failure is
    // recorded and the caller goes on.
    void writeScript(const QString &component, const QByteArray &script)
    {
        QVERIFY(TestSupport::writeFile(m_meta.filePath(component + QLatin1String("/script.qs")),
                                       script));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_meta.isValid());
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        // Boxes with the identifier "Error" are answered with Ok instead of the default rejection.
        MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("Error"),
                                                          QMessageBox::Ok);
    }

    void cleanup()
    {
        // Runs after each test and row, also after a failure, and deletes the engine before the
        // next one is made.
        m_fixture.reset();
    }

    // For a.b.c there is no a.b, so the search goes on to a and makes that the parent. For "n."
    // cutting at the dot leaves n. For x.y there is no x, so it becomes a root.
    void parentIsTheNearestExistingPrefix()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash components = fromEntries(core, { entry("a"), entry("a.b.c"), entry("x.y"),
                                                    entry("n"), entry("n.") });
        QSignalSpy added(core, &PackageManagerCore::componentAdded);
        QVERIFY(priv()->buildComponentTree(components, false));
        // Five components give three signals, as many as there are roots.
        QCOMPARE(added.count(), 3);

        QCOMPARE(components.value("a.b.c")->parentComponent(), components.value("a"));
        QCOMPARE(components.value("n.")->parentComponent(), components.value("n"));
        QCOMPARE(components.value("x.y")->parentComponent(), nullptr);
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root)), QString("a,n,x.y"));
        // The roots come first as a group, and the descendants follow after them.
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root
                                              | PackageManagerCore::Descendants)),
                 QString("a,n,x.y,a.b.c,n."));
        // A component that has got a child can also be partially checked.
        QVERIFY(components.value("a")->isTristate());
    }

    // Roots are sorted by priority, highest first, and then by display name. The hash they come
    // from has no order of its own, so the result rests on these two values.
    void rootsAreSorted_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("order");

        // The priorities are compared as numbers: 10 goes before 5, though as text "5" would be
        // the greater. The display names A and Z would give the opposite order and must not matter
        // here.
        QTest::newRow("higher priority first")
                << QList<Entry>{ { { "Name", "five" }, { "DisplayName", "A" },
                                   { "SortingPriority", "5" } },
                                 { { "Name", "ten" }, { "DisplayName", "Z" },
                                   { "SortingPriority", "10" } } } << "ten,five";
        // The comparison is by character code, and "B" comes before "a" in it; ignoring case would
        // put alpha first.
        QTest::newRow("upper case before lower case")
                << QList<Entry>{ { { "Name", "lower" }, { "DisplayName", "alpha" } },
                                 { { "Name", "upper" }, { "DisplayName", "Beta" } } }
                << "upper,lower";
        // "high" cannot be read as a number and counts as 0. That is more than -1, so it goes
        // first even though its display name B comes after A.
        QTest::newRow("no number counts as 0")
                << QList<Entry>{ { { "Name", "negative" }, { "DisplayName", "A" },
                                   { "SortingPriority", "-1" } },
                                 { { "Name", "text" }, { "DisplayName", "B" },
                                   { "SortingPriority", "high" } } } << "text,negative";
    }

    void rootsAreSorted()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, order);
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        QVERIFY(priv()->buildComponentTree(fromEntries(core, entries), false));
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root)), order);
    }

    // Default counts in the installer, and there for leaves: p has children and stays unchecked,
    // while p.leaf is checked, with "TRUE" in any case accepted. In the package manager the
    // default has no effect. Forced and installed components are checked in both.
    void defaultStates_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("checked");

        QTest::newRow("installer") << InstallerMarker
                                   << QStringList{ "forced", "installed", "p.leaf" };
        QTest::newRow("package manager") << PackageManagerMarker
                                         << QStringList{ "forced", "installed" };
    }

    void defaultStates()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, checked);
        PackageManagerCore *core = makeEngine(marker);
        QVERIFY(core);
        const Hash components = fromEntries(core, {
                entry("p", { { "Default", "true" } }), entry("p.leaf", { { "Default", "TRUE" } }),
                entry("p.other"), entry("forced", { { "ForcedInstallation", "true" } }),
                entry("installed") });
        // Has to come before the build, which decides the check states from it.
        components.value("installed")->setInstalled();
        QVERIFY(priv()->buildComponentTree(components, false));

        QStringList actual;
        // What is not checked has to be plainly unchecked. That includes p, which the build alone
        // does not make partially checked when p.leaf is.
        for (Component *component : components) {
            if (component->checkState() == Qt::Checked)
                actual.append(component->name());
            else
                QCOMPARE(component->checkState(), Qt::Unchecked);
        }
        // The components were read from a hash in no fixed order, so the names are sorted to match
        // the row.
        actual.sort();
        QCOMPARE(actual, checked);
    }

    // Building the tree runs the component checker, and what it finds goes to the log without
    // failing the build.
    void checkerWarningsAreLoggedInTheirCategory()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash components = fromEntries(core, { entry("p", { { "Default", "true" } }),
                                                    entry("p.leaf") });
        TestSupport::LogCapture log;
        QVERIFY(priv()->buildComponentTree(components, false));

        QStringList warnings;
        for (const TestSupport::LogCapture::Message &message : log.messages()) {
            // Messages of other categories are skipped, so unrelated output cannot upset the
            // comparison.
            if (message.category == QLatin1String("pakwright.componentChecker")) {
                QCOMPARE(message.type, QtWarningMsg);
                warnings.append(message.text);
            }
        }
        QCOMPARE(warnings, QStringList{ "Component p specifies \"Default\" property while not "
                                        "being a leaf node. The \"Default\" property will get a "
                                        "\"false\" value." });
    }

    // After building the tree the engine tries to resolve the dependencies. Since a needs the
    // unknown x, the build fails with an error box, a status and an error text, but the roots a
    // and b are still there afterwards.
    void unresolvedDependencyFailsTheBuild()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash components = fromEntries(core, { entry("a", { { "Dependencies", "x" } }),
                                                    entry("b", { { "Default", "true" } }) });
        TestSupport::LogCapture log;
        QVERIFY(!priv()->buildComponentTree(components, false));

        const QString text = QStringLiteral("Cannot find missing dependency 'x' for 'a'.");
        // If the line is missing, the whole log is printed to show what came instead.
        QVERIFY2(log.contains(boxLine("Unresolved dependencies", text)),
                 qPrintable(log.texts().join('\n')));
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(core->error(), text);
        // The check states are those from before the test; the tree stays.
        QCOMPARE(components.value("a")->checkState(), Qt::Unchecked);
        QCOMPARE(components.value("b")->checkState(), Qt::Checked);
        QCOMPARE(componentNames(core->components(PackageManagerCore::Root)), QString("a,b"));
    }

    // A script that throws while it is loaded fails the build and, unlike an unresolved
    // dependency, takes the tree with it. The child without a script is deleted too, and the
    // finishing signal still comes once, with an empty list.
    void scriptErrorClearsTheTree()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        writeScript("broken", "function Component() { throw new Error('cannot load'); }\n");
        const Hash components = fromEntries(core, {
                entry("broken", { { "Script", "script.qs" } }), entry("broken.child") });
        // The bare pointers in the hash dangle after the failure; a QPointer turns null when its
        // component is deleted and can still be asked.
        const QPointer<Component> child = components.value("broken.child");
        QSignalSpy finished(core, &PackageManagerCore::finishAllComponentsReset);
        TestSupport::LogCapture log;

        // With true as the second argument the scripts are loaded; the tests without scripts pass
        // false.
        QVERIFY(!priv()->buildComponentTree(components, true));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<QList<Component *>>(), QList<Component *>());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(core->error().contains(QLatin1String("Error: cannot load")),
                 qPrintable(core->error()));
        QVERIFY(log.contains(boxLine("Error", core->error())));
        QVERIFY(core->components(PackageManagerCore::Root).isEmpty());
        QVERIFY(child.isNull());
    }

    // With Default set to "script" the function isDefault() of the component decides, so the
    // returned true leaves it checked. retranslateUi() adds 1 to a value that starts at 0, which
    // makes its calls countable: once during the build and once more for languageChanged().
    void scriptsAreLoadedAndAskedForTheDefault()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        writeScript("scripted", "function Component() {}\n"
                    "Component.prototype.isDefault = function() { return true; }\n"
                    "Component.prototype.retranslateUi = function() {\n"
                    "    component.setValue('translated',\n"
                    "                       String(Number(component.value('translated', '0')) + 1));\n"
                    "}\n");
        const Hash components = fromEntries(core, {
                entry("scripted", { { "Script", "script.qs" }, { "Default", "script" } }) });
        Component *scripted = components.value("scripted");
        QVERIFY(priv()->buildComponentTree(components, true));
        QCOMPARE(scripted->checkState(), Qt::Checked);
        QCOMPARE(scripted->value("translated"), QString("1"));

        core->languageChanged();
        QCOMPARE(scripted->value("translated"), QString("2"));
    }

    void canceledEngineBuildsNothing()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash components = fromEntries(core, { entry("a"), entry("a.b") });
        // Set before the build, which then returns at once: no parent is assigned and no root is
        // added.
        core->setCanceled();
        QVERIFY(!priv()->buildComponentTree(components, false));
        QCOMPARE(components.value("a.b")->parentComponent(), nullptr);
        QVERIFY(core->components(PackageManagerCore::Root).isEmpty());
        // The engine has not taken the components over, so the test has to delete them itself.
        qDeleteAll(components);
    }

    // The name may carry a version requirement after a dash, as in "a->=1.0". Names may contain
    // dashes too, so the rows also check which reading wins.
    void componentByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found");

        QTest::newRow("plain") << "a" << "a";
        QTest::newRow("requirement met") << "a->=1.0" << "a";
        // b has version 0.9, less than the 1.0 asked for, so nothing is found although the name
        // fits.
        QTest::newRow("requirement not met") << "b->=1.0" << "";
        QTest::newRow("empty") << "" << "";
        // Read as the name "my" with the requirement "=tool", which fits because my has the
        // version "tool".
        QTest::newRow("dash splits the name") << "my-=tool" << "my";
        // A component with the whole name exists and is taken. Split at the dash, the text would
        // lead to my in version "tool", which is there as well.
        QTest::newRow("whole name with a dash") << "my-tool" << "my-tool";
        // The split has to be made at the second dash: the name my-tool with the requirement
        // ">=1.0".
        QTest::newRow("dashed name, requirement") << "my-tool->=1.0" << "my-tool";
        QTest::newRow("unknown") << "z" << "";
        QTest::newRow("first of two") << "dup" << "dup:1";
    }

    void componentByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, found);
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        addComponents(core, { "a;Version=1.0", "b;Version=0.9", "my;Version=tool",
                              "my-tool;Version=1.0", "dup;Version=1", "dup;Version=2" });
        Component *component = core->componentByName(name);
        QString actual;
        if (component) {
            actual = component->name();
            // Two components are called dup, so the version is added to tell them apart; "dup:1"
            // is the one added first.
            if (actual == QLatin1String("dup"))
                actual += QLatin1Char(':') + component->value("Version");
        }
        QCOMPARE(actual, found);
    }

    // A component is listed once for each entry that fits, so "twice" appears two times: a 1.0
    // meets both "a" and "a->=1.0". The entry "a-<1.0" of older does not fit. Children such as
    // p.child are found as well, and a null component has no dependees.
    void dependeesCountEachNaming()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        const Hash all = addComponents(core, {
                "a;Version=1.0", "twice;Dependencies=a,a->=1.0", "older;Dependencies=a-<1.0",
                "p", "p.child;under=p;Dependencies=a" });
        QCOMPARE(componentNames(core->dependees(all.value("a"))), QString("twice,twice,p.child"));
        QVERIFY(core->dependees(nullptr).isEmpty());
    }

    // my-tool 2.0 meets "my-tool->=1.0" and "my-tool". The entry my-toolbox merely begins the same
    // way and does not count, and "my-tool" is not read as my in version "tool", so my has no
    // dependees.
    void dependeesOfADashedName()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        const Hash all = addComponents(core, {
                "my-tool;Version=2.0", "my;Version=tool", "user;Dependencies=my-tool->=1.0",
                "plain;Dependencies=my-tool", "other;Dependencies=my-toolbox" });
        QCOMPARE(componentNames(core->dependees(all.value("my-tool"))), QString("user,plain"));
        QCOMPARE(componentNames(core->dependees(all.value("my"))), QString());
    }

    // Being checked decides, whether or not the component is installed already. The child p.new is
    // included although its parent p is unchecked.
    void markedForInstallation()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        addComponents(core, { "new;checked", "kept;installed;checked", "removed;installed",
                              "other", "p", "p.new;under=p;checked" });
        QCOMPARE(componentNames(core->componentsMarkedForInstallation()), QString("new,kept,p.new"));
    }

    void updaterMarksRequestedUpdates()
    {
        PackageManagerCore *core = makeEngine(UpdaterMarker);
        QVERIFY(core);
        for (const char *name : { "chosen", "declined" }) {
            Component *component = makeComponent(core, QLatin1String(name));
            component->setInstalled();
            core->appendUpdaterComponent(component);
        }
        // For an updater the root components are those given to appendUpdaterComponent(), in that
        // order, so the first one is "chosen". The other stays unchecked and is left out.
        core->components(PackageManagerCore::Root).first()->setCheckState(Qt::Checked);
        QCOMPARE(componentNames(core->componentsMarkedForInstallation()), QString("chosen"));
    }

    // The replacement list names "gone", which is not among the components. Both engines pass over
    // it, but only the updater writes a message about it.
    void replacedComponentsLeaveTheHash_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("warns");

        QTest::newRow("package manager") << PackageManagerMarker << false;
        QTest::newRow("updater") << UpdaterMarker << true;
    }

    void replacedComponentsLeaveTheHash()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, warns);
        PackageManagerCore *core = makeEngine(marker);
        QVERIFY(core);
        Hash components{ { "new", makeComponent(core, "new") },
                         { "old", makeComponent(core, "old") },
                         { "other", makeComponent(core, "other") } };
        Component *replacing = components.value("new");
        Component *replaced = components.value("old");
        PackageManagerCore::Data data;
        data.replacements.insert(replacing, { "old", "gone" });

        TestSupport::LogCapture log;
        // The hash is changed by the call: "old" leaves it and is kept by the engine together with
        // the component that replaces it.
        core->storeReplacedComponents(components, data);
        QCOMPARE(log.contains("\"gone\" - Does not exist in the repositories anymore."), warns);
        QVERIFY(!components.contains("old"));
        QCOMPARE(core->components(PackageManagerCore::Replacements), QList<Component *>{ replaced });
        const auto pair = priv()->componentsToReplace().value("old");
        QCOMPARE(pair.first, replacing);
        QCOMPARE(pair.second, replaced);
        // Deletes what is left in the hash, "new" and "other", which were never added to the
        // engine. The replaced component is no longer in it and is left to the engine.
        qDeleteAll(components);
    }

    // A null array stands for no file at all, an empty one for a file of zero bytes. The %1 is
    // filled in later with the path of components.xml, which is known once the engine exists.
    void fetchLocalTreeRefuses_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");

        const QString unreadable = QStringLiteral("Failure to read packages from: %1.");
        QTest::newRow("installer") << InstallerMarker << QByteArray()
                                   << "Application not running in Package Manager mode!";
        QTest::newRow("updater") << UpdaterMarker << QByteArray()
                                 << "Application not running in Package Manager mode!";
        QTest::newRow("no package") << PackageManagerMarker << packagesXml("")
                                    << "No installed packages found.";
        QTest::newRow("zero bytes") << PackageManagerMarker << QByteArray("") << unreadable;
        QTest::newRow("unparsable") << PackageManagerMarker << QByteArray("<Packages><Pack")
                                    << unreadable;
        QTest::newRow("missing") << PackageManagerMarker << QByteArray() << unreadable;
    }

    void fetchLocalTreeRefuses()
    {
        QFETCH(qint64, marker);
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QMap<QString, QByteArray> files;
        // QByteArray() is null but QByteArray("") is not, so isNull() tells the missing file from
        // the empty one; isEmpty() would treat them alike.
        if (!file.isNull())
            files.insert(QLatin1String("components.xml"), file);
        // Does not use makeEngine(), which would add a readable components.xml for the package
        // manager and the updater and so hide the failures tested here.
        m_fixture.reset(new TargetedCore(marker, QByteArray(), files));
        PackageManagerCore *core = m_fixture->core();
        QVERIFY(core);
        QSignalSpy started(core, &PackageManagerCore::startAllComponentsReset);

        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(core->error(), error.contains(QLatin1String("%1"))
                 ? error.arg(priv()->componentsXmlPath()) : error);
        // The refusal comes before the reset is announced, so a tree shown by then would not be
        // emptied.
        QCOMPARE(started.count(), 0);
    }

    // The way that works: the reset is announced once, and the finishing signal hands over the
    // same roots that the engine returns.
    void fetchLocalTreeBuildsTheInstalledTree()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker,
                                              { { "components.xml", packagesXml(threePackages) } });
        QVERIFY(core);
        QSignalSpy started(core, &PackageManagerCore::startAllComponentsReset);
        QSignalSpy finished(core, &PackageManagerCore::finishAllComponentsReset);

        QVERIFY(core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        const QList<Component *> roots = core->components(PackageManagerCore::Root);
        QCOMPARE(finished.at(0).at(0).value<QList<Component *>>(), roots);
        QCOMPARE(componentNames(roots), QString("a,c"));

        Component *child = core->componentByName("a.b");
        QCOMPARE(child->parentComponent(), roots.first());
        // Installed components start out checked, which means that they are to be kept.
        QCOMPARE(child->checkState(), Qt::Checked);
        QCOMPARE(child->value("DisplayVersion"), QString("2.0"));
        // c is in version 3.0 itself but inherits the shown version from a.
        QCOMPARE(roots.last()->value("DisplayVersion"), QString("1.0"));
    }

    // The file can be read, so the reset has begun by the time the missing x is found. The
    // finishing signal must therefore still come, with an empty list, or listeners would wait for
    // it in vain.
    void fetchLocalTreeWithAMissingDependencyFails()
    {
        const QByteArray packages = packagesXml("<Package><Name>a</Name><Version>1.0</Version>"
                                                "<Dependencies>x</Dependencies></Package>\n");
        PackageManagerCore *core = makeEngine(PackageManagerMarker,
                                              { { "components.xml", packages } });
        QVERIFY(core);
        QSignalSpy finished(core, &PackageManagerCore::finishAllComponentsReset);
        TestSupport::LogCapture log;

        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(core->error(), QString("Cannot find missing dependency 'x' for 'a'."));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<QList<Component *>>(), QList<Component *>());
    }

    // Inheritance is followed to its end: a takes from b and b from c, so each of the three shows
    // 3.0. Where there is no end, as with a component that names itself or a cycle, or no version
    // to find, the result is the text "invalid".
    void displayVersions_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("versions");

        QTest::newRow("own version") << QStringList{ "a;Version=1.0" } << "a=1.0";
        QTest::newRow("inherited") << QStringList{ "a;Version=1.0;inheritVersionFrom=b",
                                                   "b;Version=2.0;inheritVersionFrom=c",
                                                   "c;Version=3.0" }
                                   << "a=3.0,b=3.0,c=3.0";
        QTest::newRow("itself") << QStringList{ "a;Version=1.0;inheritVersionFrom=a" }
                                << "a=invalid";
        QTest::newRow("cycle") << QStringList{ "a;Version=1.0;inheritVersionFrom=b",
                                               "b;Version=2.0;inheritVersionFrom=a" }
                               << "a=invalid,b=invalid";
        QTest::newRow("from nothing") << QStringList{ "a;Version=1.0;inheritVersionFrom=z" }
                                      << "a=invalid";
        QTest::newRow("no version") << QStringList{ "a", "p.x;under=a;Version=2" }
                                    << "a=invalid,p.x=2";
    }

    void displayVersions()
    {
        QFETCH(QStringList, components);
        QFETCH(QString, versions);
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash all = addComponents(core, components);
        core->updateDisplayVersions("RemoteDisplayVersion");

        QStringList actual;
        for (const Component *component : core->components(PackageManagerCore::Root
                                                           | PackageManagerCore::Descendants)) {
            actual.append(component->name() + QLatin1Char('=')
                          + component->value("RemoteDisplayVersion"));
            // None of these components is installed, so just the variable named in the call is
            // set.
            QVERIFY(!component->variables().contains("DisplayVersion"));
        }
        QCOMPARE(actual.join(QLatin1Char(',')), versions);
    }

    // An installed component gets two versions along the same path: DisplayVersion from
    // InstalledVersion, here 3.0 of b, and the named variable from Version, here 4.0 of b. b
    // itself is not installed and gets no DisplayVersion.
    void installedDisplayVersionFollowsTheInstalledVersions()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const Hash all = addComponents(core, {
                "a;installed;Version=2.0;InstalledVersion=1.0;inheritVersionFrom=b",
                "b;Version=4.0;InstalledVersion=3.0" });
        core->updateDisplayVersions("RemoteDisplayVersion");
        QCOMPARE(all.value("a")->value("DisplayVersion"), QString("3.0"));
        QCOMPARE(all.value("a")->value("RemoteDisplayVersion"), QString("4.0"));
        QVERIFY(!all.value("b")->variables().contains("DisplayVersion"));
    }

    void clearingDeletesTreeAndReplacedComponents_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("resourcesKept");

        QTest::newRow("installer") << InstallerMarker << true;
        QTest::newRow("package manager") << PackageManagerMarker << false;
    }

    // Clearing deletes the roots, their children and the replaced components, drops the script
    // engine and marks the calculation as outdated. Registered resources survive it in the
    // installer but not in the package manager.
    void clearingDeletesTreeAndReplacedComponents()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, resourcesKept);
        PackageManagerCore *core = makeEngine(marker);
        QVERIFY(core);
        const Hash all = addComponents(core, { "a", "a.b;under=a" });
        Component *replaced = storeReplaced(core, all.value("a"), "old");

        const QString resource = QStringLiteral("installer://e5collection/archive.7z");
        const QString archive = m_meta.filePath(QLatin1String("archive.7z"));
        QVERIFY(TestSupport::writeFile(archive, "data"));
        BinaryFormatEngineHandler::instance()->registerResource(resource, archive);
        QVERIFY(isFile(resource));

        // QPointers turn null when the components are deleted; the pointers in the hash would just
        // dangle.
        QList<QPointer<Component>> watched{ all.value("a"), all.value("a.b"), replaced };
        const QPointer<ScriptEngine> scriptEngine = core->componentScriptEngine();
        // Set by hand, without a calculation, so that the check below can see it being taken back.
        priv()->m_componentsToInstallCalculated = true;

        priv()->clearAllComponentLists();
        for (const QPointer<Component> &component : watched)
            QVERIFY(component.isNull());
        QVERIFY(core->components(PackageManagerCore::Root | PackageManagerCore::Replacements)
                .isEmpty());
        QVERIFY(priv()->componentsToReplace().isEmpty());
        QVERIFY(!priv()->m_componentsToInstallCalculated);
        QVERIFY(scriptEngine.isNull());
        QCOMPARE(isFile(resource), resourcesKept);
        // The handler is one instance for the whole process, so a resource left over from the
        // installer row would reach later tests.
        BinaryFormatEngineHandler::instance()->clear();
    }

    void clearingUpdaterListsDeletesEachOnce()
    {
        PackageManagerCore *core = makeEngine(UpdaterMarker);
        QVERIFY(core);
        Component *update = makeComponent(core, "update");
        Component *dependency = makeComponent(core, "dependency");
        core->appendUpdaterComponent(update);
        // "update" is now in two lists, the updater components and their dependencies, and must
        // still be deleted once.
        priv()->m_updaterComponentsDeps << dependency << update;
        Component *replaced = storeReplaced(core, update, "old");
        // A replaced component that is also a dependency component must be deleted once.
        priv()->m_componentsToReplaceUpdaterMode.insert(
                "dependency", qMakePair(update, dependency));
        QList<QPointer<Component>> watched{ update, dependency, replaced };

        TestSupport::LogCapture log;
        priv()->clearUpdaterComponentLists();
        // The message comes for "dependency", which is both a replaced component and a dependency.
        // The double entry of "update" does not cause it, since that one is no replacement.
        QCOMPARE(log.count("a replacement was already in the list - is that correct?"), 1);
        for (const QPointer<Component> &component : watched)
            QVERIFY(component.isNull());
        QVERIFY(core->components(PackageManagerCore::Root | PackageManagerCore::Dependencies
                                 | PackageManagerCore::Replacements).isEmpty());
        QVERIFY(priv()->componentsToReplace().isEmpty());
    }

    // A calculation leaves an ordered list and saved check states behind, both of them about
    // components that clearing deletes. They have to go as well.
    void clearingForgetsCalculationsAndSavedStates()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        addComponents(core, { "a;checked" });
        QVERIFY(core->calculateComponentsToInstall());
        QCOMPARE(core->orderedComponentsToInstall().count(), 1);

        priv()->clearAllComponentLists();
        QVERIFY(core->orderedComponentsToInstall().isEmpty());
        QVERIFY(priv()->m_coreCheckedHash.isEmpty());
        // Nothing is compared here: with no states saved, the call must return without touching a
        // deleted component.
        core->restoreCheckState();
    }

    // Each model is made on the first request and returned again on later ones, so views that ask
    // separately share it. The engine is the parent of the default model, and the updater has a
    // model of its own.
    void modelsAreMadeOnce()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        ComponentModel *model = core->defaultComponentModel();
        QCOMPARE(core->defaultComponentModel(), model);
        QCOMPARE(model->objectName(), QString("AllComponentsModel"));
        QCOMPARE(model->parent(), core);
        QCOMPARE(model->columnCount(), 6);
        QStringList headers;
        for (int column = 0; column < model->columnCount(); ++column)
            headers.append(model->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{ "Component Name", "Action", "Installed Version",
                                        "New Version", "Release Date", "Size" }));

        ComponentModel *updaterModel = core->updaterComponentModel();
        QCOMPARE(core->updaterComponentModel(), updaterModel);
        QVERIFY(updaterModel != model);
        QCOMPARE(updaterModel->objectName(), QString("UpdaterComponentsModel"));
    }

    void modelFollowsTheTreeAndAFailedRebuildEmptiesIt()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker,
                                              { { "components.xml", packagesXml(threePackages) } });
        QVERIFY(core);
        ComponentModel *model = core->defaultComponentModel();
        QVERIFY(core->fetchLocalPackagesTree());
        QCOMPARE(model->rowCount(), 2);

        // Unchecking in the view asks the engine to recalculate.
        const QModelIndex c = model->indexFromComponentName("c");
        // The model passes the change on, and the engine's recalculation turns the installed but
        // unchecked c into one to uninstall.
        QVERIFY(model->setData(c, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(core->componentByName("c")->installAction(), ComponentModelHelper::Uninstall);

        QVERIFY(TestSupport::writeFile(priv()->componentsXmlPath(), packagesXml(
                "<Package><Name>a</Name><Version>1.0</Version>"
                "<Dependencies>x</Dependencies></Package>\n")));
        // The packages were read for the first tree, so the changed file has to be read again
        // before the second attempt.
        priv()->m_updaterApplication.packagesInfo()->refresh();
        // Made after the first fetch, so it counts the resets of the failed one alone: one when
        // the reset starts and one when it finishes with an empty list.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(reset.count(), 2);
    }

    void startingAResetEmptiesTheModels()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        addComponents(core, { "a", "b" });
        ComponentModel *model = core->defaultComponentModel();
        ComponentModel *updaterModel = core->updaterComponentModel();
        // Both models are filled by hand with the same two roots, to show that each signal empties
        // its own model and leaves the other alone.
        model->setRootComponents(core->components(PackageManagerCore::Root));
        updaterModel->setRootComponents(core->components(PackageManagerCore::Root));

        // The signals are sent directly, without building a tree, so the emptying comes from the
        // start signal and not from a later result.
        emit core->startAllComponentsReset();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(updaterModel->rowCount(), 2);
        emit core->startUpdaterComponentsReset();
        QCOMPARE(updaterModel->rowCount(), 0);
    }

    // Covers the places where the engine holds components: a root, its child, a dependency for the
    // updater and a replaced one. Each has to be deleted exactly once.
    void destroyingTheEngineDeletesComponentsAndModels()
    {
        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        const Hash all = addComponents(core, { "a", "a.b;under=a" });
        Component *replaced = storeReplaced(core, all.value("a"), "old");
        Component *dependency = makeComponent(core, "dependency");
        priv()->m_updaterComponentsDeps.append(dependency);

        QList<Component *> components{ all.value("a"), all.value("a.b"), dependency, replaced };
        // A QSignalSpy cannot be copied and so cannot be put into a QList directly; the shared
        // pointers can. They also keep the spies alive beyond the components they watch.
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (Component *component : components)
            spies.append(std::make_shared<QSignalSpy>(component, &QObject::destroyed));
        const QPointer<ComponentModel> model = core->defaultComponentModel();
        const QPointer<ComponentModel> updaterModel = core->updaterComponentModel();

        // Destroys the engine in the middle of the test; the reset in cleanup() then finds nothing
        // left to delete.
        m_fixture.reset();
        for (const auto &spy : spies)
            QCOMPARE(spy->count(), 1);
        QVERIFY(model.isNull());
        QVERIFY(updaterModel.isNull());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ComponentTree)

#include "tst_componenttree.moc"

/*
 * Checks which components get installed or removed, in what order and for what reason, and which
 * warnings a component's settings give. Many cases come from tables: a row describes components as
 * strings, a name followed by settings such as Dependencies=B and flags such as installed, and
 * addComponents puts them into an engine from makeEngine. The earlier tests drive
 * InstallerCalculator, UninstallerCalculator and ComponentChecker directly; the later ones go
 * through PackageManagerCore, where a result is kept between calls and signals are sent. The
 * marker picks the kind of engine, and some of the expected results differ with it.
 */
#include "component.h"
#include "componentchecker.h"
#include "installercalculator.h"
#include "packagemanagercore.h"
#include "uninstallercalculator.h"

#include "binarycontent.h"
#include "messageboxhandler.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

// Keeps the order and the repetitions of the names: "A,A" gives the same pointer twice, which the
// row "given twice" needs. A name that is not in the hash gives a null pointer, so the rows have
// to spell names as in their component list.
QList<Component *> pick(const QHash<QString, Component *> &components, const QString &names)
{
    QList<Component *> picked;
    const QStringList list = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &name : list)
        picked.append(components.value(name));
    return picked;
}

} // namespace

class tst_Calculators : public QObject
{
    Q_OBJECT

private:
    // Owns the engine that makeEngine hands out as a bare pointer. That pointer, and what belongs
    // to the engine, is valid until the next makeEngine or cleanup.
    std::unique_ptr<TargetedCore> m_fixture;

    // Returns null if the fixture could not be set up, so callers check the result before using
    // it. The fixture itself stays in place even then, and its errorString() can still be printed.
    PackageManagerCore *makeEngine(qint64 marker, const QMap<QString, QByteArray> &targetFiles = {},
                                   const QMap<QString, QByteArray> &metaFiles = {})
    {
        m_fixture.reset(new TargetedCore(marker, QByteArray(), targetFiles, metaFiles));
        return m_fixture->isValid() ? m_fixture->core() : nullptr;
    }

private slots:
    void initTestCase()
    {
        // The tests run without a GUI and with nobody to answer a box, so message boxes are
        // rejected by default.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void cleanup()
    {
        // QtTest calls this after each row, also after a failed one, so no engine lives on into
        // the next row.
        m_fixture.reset();
    }

    // The column "order" is also compared when "result" is false: it then holds what had been put
    // in order before the error. A row with an empty list of reasons leaves the reasons unchecked.
    void installOrderAndReasons_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("error");

        // Dependencies come first: A needs B and B needs C, which gives C, B, A. C and B are
        // recorded with the component that needed them, while A, the chosen one, is recorded as
        // having its dependencies resolved.
        QTest::newRow("chain") << QStringList{ "A;Dependencies=B", "B;Dependencies=C", "C" }
                << "A" << true << "C,B,A"
                << QStringList{ "C:Components added as dependency for 'B':",
                                "B:Components added as dependency for 'A':",
                                "A:Components that have resolved dependencies:" } << "";
        QTest::newRow("alone") << QStringList{ "A" } << "A" << true << "A"
                << QStringList{ "A:Selected components without dependencies:" } << "";
        // A requirement is the name, a dash and a comparison: "B->=2.0" asks for B in version 2.0
        // or later. B exists but has 1.5, so it counts as missing, and the error quotes the whole
        // requirement.
        QTest::newRow("version not met")
                << QStringList{ "A;Dependencies=B->=2.0", "B;Version=1.5" } << "A" << false << ""
                << QStringList() << "Cannot find missing dependency 'B->=2.0' for 'A'.";
        QTest::newRow("version met")
                << QStringList{ "A;Dependencies=B->=2.0", "B;Version=2.1" } << "A" << true
                << "B,A" << QStringList() << "";
        QTest::newRow("missing") << QStringList{ "A;Dependencies=X" } << "A" << false << ""
                << QStringList() << "Cannot find missing dependency 'X' for 'A'.";
        // A was put in order before B failed and is not taken back, so the call returns false with
        // "A" in the list.
        QTest::newRow("missing after a resolved one")
                << QStringList{ "A", "B;Dependencies=X" } << "A,B" << false << "A"
                << QStringList() << "Cannot find missing dependency 'X' for 'B'.";
        // Resolving A leads to B and from there back to A. Neither has been put in order at that
        // point, so the list stays empty; the reason quoted is the one recorded on the way back to
        // A.
        QTest::newRow("cycle") << QStringList{ "A;Dependencies=B", "B;Dependencies=A" } << "A"
                << false << "" << QStringList()
                << "Recursion detected, component 'A' already added with reason: "
                   "'Components added as dependency for 'B':'";
        // Here the first A is already in order when the second one comes, so the list keeps it and
        // the call still fails.
        QTest::newRow("given twice") << QStringList{ "A" } << "A,A" << false << "A"
                << QStringList()
                << "Recursion detected, component 'A' already added with reason: "
                   "'Selected components without dependencies:'";
        // Unlike a component chosen twice, a dependency named twice is no error, and B is added
        // once.
        QTest::newRow("duplicate dependency entry")
                << QStringList{ "A;Dependencies=B,B", "B" } << "A" << true << "B,A"
                << QStringList() << "";
        // D is not chosen; it comes in because A, the one component it automatically depends on,
        // is being installed. It follows A in the order.
        QTest::newRow("automatic") << QStringList{ "A", "D;AutoDependOn=A" } << "A" << true
                << "A,D" << QStringList{ "D:Components added as automatic dependencies:" } << "";
        // An automatic dependency needs each component in its list. E is neither installed nor
        // chosen, so D stays out although A comes in.
        QTest::newRow("automatic, one absent")
                << QStringList{ "A", "D;AutoDependOn=A,E", "E" } << "A" << true << "A"
                << QStringList() << "";
        // F waits for D, which itself comes in only through A. The search for automatic
        // dependencies therefore has to go on after it has added one.
        QTest::newRow("automatic of an automatic")
                << QStringList{ "A", "D;AutoDependOn=A", "F;AutoDependOn=D" } << "A" << true
                << "A,D,F" << QStringList() << "";
        // Choosing what is already installed gives an empty order, and this counts as success.
        QTest::newRow("installed and kept adds nothing")
                << QStringList{ "A;Dependencies=B;installed;checked", "B;installed;checked" }
                << "A" << true << "" << QStringList() << "";
        // B is installed already and is not put in order again. C, which B names, does not come in
        // through it either.
        QTest::newRow("installed dependency is followed, not added")
                << QStringList{ "A;Dependencies=B", "B;Dependencies=C;installed", "C" } << "A"
                << true << "A" << QStringList() << "";
        // An installed dependency does join the order if it has an update and is checked, and it
        // still goes before the component that needs it.
        QTest::newRow("update of a dependency")
                << QStringList{ "A;Dependencies=B", "B;installed;update;checked" } << "A" << true
                << "B,A" << QStringList() << "";
    }

    void installOrderAndReasons()
    {
        QFETCH(QStringList, components);
        QFETCH(QString, chosen);
        QFETCH(bool, result);
        QFETCH(QString, order);
        QFETCH(QStringList, reasons);
        QFETCH(QString, error);

        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const QHash<QString, Component *> all = addComponents(core, components);
        InstallerCalculator calculator(core->components(PackageManagerCore::Root));

        // Has to exist before the calculation, since it collects the messages logged from here on.
        TestSupport::LogCapture log;
        QCOMPARE(calculator.appendComponentsToInstall(pick(all, chosen)), result);
        QCOMPARE(componentNames(calculator.orderedComponentsToInstall()), order);
        QCOMPARE(calculator.componentsToInstallError(), error);
        // The error must reach the log as well as the caller.
        QCOMPARE(log.contains(error), !error.isEmpty());
        for (const QString &reason : reasons) {
            // The reasons contain colons themselves, so the row is split at the first one:
            // "C:Components added as dependency for 'B':" gives the name C and leaves the rest,
            // with its final colon, as the reason.
            const int colon = reason.indexOf(QLatin1Char(':'));
            QCOMPARE(calculator.installReason(all.value(reason.left(colon))), reason.mid(colon + 1));
        }
    }

    // The referenced component is the direct one: C is needed by B, so it names B and not A, where
    // the chain began. For an automatic dependency no component is named, even though A brought D
    // in.
    void reasonTypesNameTheComponentThatNeededIt()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const QHash<QString, Component *> all = addComponents(core,
                { "A;Dependencies=B", "B;Dependencies=C", "C", "D;AutoDependOn=A", "E" });
        InstallerCalculator calculator(core->components(PackageManagerCore::Root));
        QVERIFY(calculator.appendComponentsToInstall({ all.value("A") }));

        QCOMPARE(calculator.installReasonType(all.value("B")),
                 InstallerCalculator::DependencyOfComponent);
        QCOMPARE(calculator.installReasonReferencedComponent(all.value("B")), QString("A"));
        QCOMPARE(calculator.installReasonReferencedComponent(all.value("C")), QString("B"));
        QCOMPARE(calculator.installReasonType(all.value("A")),
                 InstallerCalculator::ResolvedDependencies);
        QCOMPARE(calculator.installReasonType(all.value("D")), InstallerCalculator::AutoDependency);
        QCOMPARE(calculator.installReasonReferencedComponent(all.value("D")), QString());
        // Nothing recorded counts as chosen by the user.
        QCOMPARE(calculator.installReasonType(all.value("E")),
                 InstallerCalculator::SelectedComponent);
    }

    // The expected names are in alphabetical order, not in the order of removal, because the
    // calculator returns a set.
    void uninstallSet_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("dependee goes too")
                << QStringList{ "A;Dependencies=B;installed", "B;installed" } << "B" << "A,B";
        QTest::newRow("dependee chain")
                << QStringList{ "A;Dependencies=B;installed", "B;Dependencies=C;installed",
                                "C;installed" } << "C" << "A,B,C";
        // B 1.0 does not meet A's requirement of 2.0 or later, so A gains nothing from B and is
        // not removed along with it.
        QTest::newRow("requirement not met is no dependee")
                << QStringList{ "A;Dependencies=B->=2.0;installed", "B;Version=1.0;installed" }
                << "B" << "B";
        // Removing B takes A with it as a dependee and D as well, because the component D
        // automatically depends on is gone.
        QTest::newRow("automatic dependency gone")
                << QStringList{ "A;Dependencies=B;installed", "B;installed",
                                "D;AutoDependOn=B;installed" } << "B" << "A,B,D";
        // With the entry "Script" in its AutoDependOn list, D is not removed automatically, even
        // though B, the other entry, goes.
        QTest::newRow("automatic dependency decided by a script")
                << QStringList{ "B;installed", "D;AutoDependOn=Script,B;installed" } << "B"
                << "B";
        // C replaces B and stays installed, so D still has what it depends on.
        QTest::newRow("automatic dependency met by a replacement")
                << QStringList{ "B;installed", "C;Replaces=B;installed",
                                "D;AutoDependOn=B;installed" } << "B" << "B";
        // B is not installed, so there is nothing to remove, and A is not pulled in as its
        // dependee.
        QTest::newRow("not installed") << QStringList{ "A;Dependencies=B;installed", "B" }
                << "B" << "";
        // A and B need each other. Each is taken into the set once, and the search has to end
        // there instead of going round.
        QTest::newRow("dependee cycle ends")
                << QStringList{ "A;Dependencies=B;installed", "B;Dependencies=A;installed" }
                << "B" << "A,B";
    }

    void uninstallSet()
    {
        QFETCH(QStringList, components);
        QFETCH(QString, removed);
        QFETCH(QString, expected);

        PackageManagerCore *core = makeEngine(PackageManagerMarker);
        QVERIFY(core);
        const QHash<QString, Component *> all = addComponents(core, components);
        const QList<Component *> toRemove = pick(all, removed);
        // As the engine makes it: the installed components that are not to be removed.
        QList<Component *> kept;
        for (Component *component : core->components(PackageManagerCore::Root)) {
            if (component->isInstalled() && !toRemove.contains(component))
                kept.append(component);
        }

        UninstallerCalculator calculator(kept);
        calculator.appendComponentsToUninstall(toRemove);
        const QSet<Component *> set = calculator.componentsToUninstall();
        // A QSet has no fixed order, so the names are sorted before they are compared.
        QCOMPARE(sortedComponentNames(set.values()), expected);
    }

    // X is the component that gets checked; the others are there to give it children, dependencies
    // or dependees. The lists are compared as a whole, so the number and the order of the warnings
    // count too.
    void checkerWarnings_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("warnings");

        const QString forced = QStringLiteral("Component X specifies \"ForcedInstallation\" "
                "property together with \"AutoDependOn\" list. This combination of states may "
                "not work properly.");
        // The same pair is used in three rows, because this warning has to come in each kind of
        // engine.
        const QStringList forcedAuto{ "X;ForcedInstallation=True;AutoDependOn=A", "A" };
        QTest::newRow("forced with automatic, installer") << InstallerMarker << forcedAuto
                                                           << QStringList{ forced };
        QTest::newRow("forced with automatic, package manager") << PackageManagerMarker
                                                                 << forcedAuto
                                                                 << QStringList{ forced };
        QTest::newRow("forced with automatic, updater") << UpdaterMarker << forcedAuto
                                                         << QStringList{ forced };
        // The value is written in capitals here and in small letters in a later row; both count as
        // a script value.
        QTest::newRow("script default with automatic") << PackageManagerMarker
                << QStringList{ "X;Default=SCRIPT;AutoDependOn=A", "A" }
                << QStringList{ "Component X specifies script value for \"Default\" property "
                                "together with \"AutoDependOn\" list. This combination of states "
                                "may not work properly." };
        QTest::newRow("dependees of an automatic dependent") << PackageManagerMarker
                << QStringList{ "X;AutoDependOn=A", "A", "Y;Dependencies=X" }
                << QStringList{ "Other components depend on auto dependent component X. This "
                                "may not work properly." };
        // The two lists are compared by component name: "A->=1.0" and "A" mean the same component
        // despite the version requirement.
        QTest::newRow("dependency and automatic dependency") << PackageManagerMarker
                << QStringList{ "X;AutoDependOn=A;Dependencies=A->=1.0", "A;Version=1.0" }
                << QStringList{ "Component X specifies both dependency and auto dependency on "
                                "component A. The dependency might be superfluous." };
        // X has the child X.c and so is no leaf. The installer warns about the default value; the
        // next row has the same components in a package manager, where no warning is expected.
        QTest::newRow("default parent, installer") << InstallerMarker
                << QStringList{ "X;Default=true", "X.c;under=X" }
                << QStringList{ "Component X specifies \"Default\" property while not being a "
                                "leaf node. The \"Default\" property will get a \"false\" "
                                "value." };
        QTest::newRow("default parent, package manager") << PackageManagerMarker
                << QStringList{ "X;Default=true", "X.c;under=X" } << QStringList();
        QTest::newRow("script default, not checkable") << InstallerMarker
                << QStringList{ "X;Default=script;uncheckable" }
                << QStringList{ "Component X specifies script value for \"Default\" property "
                                "while being not checkable. The \"Default\" property will get a "
                                "\"false\" value." };
        QTest::newRow("parent with dependencies and dependees") << InstallerMarker
                << QStringList{ "X;Dependencies=A", "A", "X.c;under=X", "Y;Dependencies=X" }
                << QStringList{ "Component X depends on other components while having children "
                                "components. This will not work properly.",
                                "Other components depend on component X which has children "
                                "components. This will not work properly." };
        // The warning about X's own settings comes before the one about P, the component it
        // automatically depends on.
        QTest::newRow("automatic dependency on a parent, in order") << InstallerMarker
                << QStringList{ "X;AutoDependOn=P;Default=true", "P", "P.c;under=P" }
                << QStringList{ "Component X specifies \"Default\" property together with "
                                "\"AutoDependOn\" list. This combination of states may not work "
                                "properly.",
                                "Component X auto depends on component P which has children "
                                "components. This will not work properly." };
        // A default value together with an ordinary dependency is a normal combination on a leaf
        // and gives no warning.
        QTest::newRow("nothing to say") << InstallerMarker
                << QStringList{ "X;Dependencies=A;Default=true", "A" } << QStringList();
    }

    void checkerWarnings()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        QFETCH(QStringList, warnings);

        PackageManagerCore *core = makeEngine(marker);
        QVERIFY(core);
        const QHash<QString, Component *> all = addComponents(core, components);
        QCOMPARE(ComponentChecker::checkComponent(all.value("X")), warnings);
    }

    // A null component is a valid argument and gives an empty list.
    void checkerIgnoresNull()
    {
        QCOMPARE(ComponentChecker::checkComponent(nullptr), QStringList());
    }

    // A successful result is kept: checking C after the first call changes nothing until
    // restoreCheckState() has run. Only then does a new calculation take C in.
    void engineCalculatesOnceUntilTheStatesAreRestored()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        const QHash<QString, Component *> all = addComponents(core,
                { "A;Dependencies=B;checked", "B", "C" });
        QSignalSpy about(core, &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(core, &PackageManagerCore::finishedCalculateComponentsToInstall);

        QVERIFY(core->calculateComponentsToInstall());
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QString("B,A"));
        QCOMPARE(core->installReason(all.value("B")),
                 QString("Components added as dependency for 'A':"));

        // A second call keeps the first result, even after the selection changed.
        all.value("C")->setCheckState(Qt::Checked);
        QVERIFY(core->calculateComponentsToInstall());
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QString("B,A"));
        // The signals frame each call, also the second one, which hands back the kept result.
        QCOMPARE(about.count(), 2);
        QCOMPARE(finished.count(), 2);

        // Restoring puts back the states of the first calculation and asks for a new one.
        core->restoreCheckState();
        QCOMPARE(all.value("C")->checkState(), Qt::Unchecked);
        all.value("C")->setCheckState(Qt::Checked);
        QVERIFY(core->calculateComponentsToInstall());
        // C comes first although it was added last: checked components without dependencies are
        // put in order before those that have some.
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QString("C,B,A"));
    }

    // The error is available from the engine after the call, and a failure, unlike a success,
    // leads to a new calculation on the next call.
    void engineReportsAFailedCalculation()
    {
        PackageManagerCore *core = makeEngine(InstallerMarker);
        QVERIFY(core);
        addComponents(core, { "A;Dependencies=X;checked" });
        TestSupport::LogCapture log;
        QVERIFY(!core->calculateComponentsToInstall());
        QCOMPARE(core->componentsToInstallError(),
                 QString("Cannot find missing dependency 'X' for 'A'."));
        // A failed result is not kept: the next call calculates again.
        QVERIFY(!core->calculateComponentsToInstall());
        QCOMPARE(log.count("Cannot find missing dependency 'X' for 'A'."), 2);
    }

    // B is installed but not checked, so it is to be removed. A goes because it depends on B, and
    // D because its automatic dependency is lost, although both are checked. E has no tie to B and
    // stays. N needs B too but is not installed, and so cannot be uninstalled.
    void engineUninstallsFromTheInstalledPackages()
    {
        const QByteArray packages = packagesXml(
                "<Package><Name>A</Name><Version>1.0</Version></Package>\n"
                "<Package><Name>B</Name><Version>1.0</Version></Package>\n"
                "<Package><Name>D</Name><Version>1.0</Version></Package>\n"
                "<Package><Name>E</Name><Version>1.0</Version></Package>\n");
        PackageManagerCore *core = makeEngine(PackageManagerMarker,
                                              { { "components.xml", packages } });
        QVERIFY2(core, qPrintable(m_fixture->errorString()));
        addComponents(core, { "A;Dependencies=B;installed;checked", "B;installed",
                              "D;AutoDependOn=B;installed;checked", "E;installed;checked",
                              "N;Dependencies=B;checked" });
        QSignalSpy about(core, &PackageManagerCore::aboutCalculateComponentsToUninstall);
        QSignalSpy finished(core, &PackageManagerCore::finishedCalculateComponentsToUninstall);

        QVERIFY(core->calculateComponentsToUninstall());
        QCOMPARE(sortedComponentNames(core->componentsToUninstall()), QString("A,B,D"));
        QCOMPARE(about.count(), 1);
        QCOMPARE(finished.count(), 1);
    }

    // For an updater the call succeeds with an empty list, and the finishing signal is still sent,
    // so listeners are not left waiting.
    void updaterUninstallsNothing()
    {
        PackageManagerCore *core = makeEngine(UpdaterMarker);
        QVERIFY(core);
        QSignalSpy finished(core, &PackageManagerCore::finishedCalculateComponentsToUninstall);
        QVERIFY(core->calculateComponentsToUninstall());
        QCOMPARE(core->componentsToUninstall(), QList<Component *>());
        QCOMPARE(finished.count(), 1);
    }

    // Each component's size is a different power of ten, so the digits of the sum show which ones
    // were counted. The sum 1010 is 10 for the kept plus 1000 for the added component; the 1 of
    // root itself, the 100 of the removed and the 10000 of the untouched one are left out.
    void recalculationSetsActionsAndSizes()
    {
        const QByteArray packages = packagesXml(
                "<Package><Name>kept</Name><Version>1.0</Version></Package>\n"
                "<Package><Name>removed</Name><Version>1.0</Version></Package>\n");
        PackageManagerCore *core = makeEngine(PackageManagerMarker,
                                              { { "components.xml", packages } });
        QVERIFY2(core, qPrintable(m_fixture->errorString()));
        const QHash<QString, Component *> all = addComponents(core, {
                "root;UncompressedSize=1",
                "kept;installed;checked;UncompressedSize=10;under=root",
                "removed;installed;UncompressedSize=100;under=root",
                "added;checked;UncompressedSize=1000;under=root",
                "other;UncompressedSize=10000;under=root" });

        // One call brings both the actions and the sums up to date; no calculate function is
        // called here beforehand.
        core->componentsToInstallNeedsRecalculation();
        QCOMPARE(all.value("kept")->installAction(), ComponentModelHelper::KeepInstalled);
        QCOMPARE(all.value("removed")->installAction(), ComponentModelHelper::Uninstall);
        QCOMPARE(all.value("added")->installAction(), ComponentModelHelper::Install);
        QCOMPARE(all.value("other")->installAction(), ComponentModelHelper::KeepUninstalled);
        QCOMPARE(all.value("root")->installAction(), ComponentModelHelper::KeepUninstalled);
        // What stays or comes counts: the kept and the added component.
        QCOMPARE(all.value("root")->value(QLatin1String("UncompressedSizeSum")), QString("1010"));
        QCOMPARE(componentNames(core->componentsToUninstall()), QString("removed"));
    }

    // The temporary space comes from the compressed sizes of the checked components, 10 + 20 = 30.
    // An engine that is offline only reports 0 for the same components.
    void diskSpaceCountsTheComponentsToInstall_data()
    {
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<qulonglong>("temporary");

        QTest::newRow("online") << false << qulonglong(30);
        QTest::newRow("offline only") << true << qulonglong(0);
    }

    void diskSpaceCountsTheComponentsToInstall()
    {
        QFETCH(bool, offlineOnly);
        QFETCH(qulonglong, temporary);

        QMap<QString, QByteArray> meta;
        // The setting is part of the engine's internal configuration, so it has to be in place
        // before the engine is made.
        if (offlineOnly)
            meta.insert(QLatin1String("config/config-internal.ini"), "[General]\nofflineOnly=true\n");
        PackageManagerCore *core = makeEngine(InstallerMarker, {}, meta);
        QVERIFY2(core, qPrintable(m_fixture->errorString()));
        addComponents(core, { "A;checked;UncompressedSize=100;CompressedSize=10",
                              "B;checked;UncompressedSize=200;CompressedSize=20",
                              "C;UncompressedSize=400;CompressedSize=40" });

        QVERIFY(core->calculateComponentsToInstall());
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QString("A,B"));
        // A and B need 100 + 200 = 300. C with its 400 is not checked and does not count.
        QCOMPARE(core->requiredDiskSpace(), qulonglong(300));
        QCOMPARE(core->requiredTemporaryDiskSpace(), temporary);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Calculators)

#include "tst_calculators.moc"

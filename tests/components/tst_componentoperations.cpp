/*
 * These tests check how a component turns its archives, script hooks and direct calls into a list
 * of operations. The operations are compared as text and are not carried out. One core, one
 * mounted configuration and one sample archive are made at the start and shared by all tests, so
 * tests that register archives do so under component names of their own. The usual path is to
 * register archives, create the component, load its script and then ask for operations(), which
 * builds the list.
 */
#include "component.h"
#include "component_p.h"

#include "binaryformatenginehandler.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "remoteclient.h"
#include "scriptengine.h"
#include "wexupdaterupdateoperation.h"

#include "archivefixtures.h"
#include "enginefixtures.h"
#include "testsupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Pakwright;
using EngineFixtures::RootComponent;
using TestSupport::errorOf;

namespace {

// An operation as the tests compare it: its name and arguments.
QString describe(const Operation *operation)
{
    // Empty arguments stay visible: a Copy with the arguments "" and "end" reads "Copy(, end)".
    return operation->name() + QLatin1Char('(') + operation->arguments().join(QLatin1String(", "))
            + QLatin1Char(')');
}

// Keeps the order of the list, so a comparison also fails when the right operations come in the
// wrong order.
QStringList describe(const QList<Operation *> &operations)
{
    QStringList descriptions;
    for (const Operation *operation : operations)
        descriptions.append(describe(operation));
    return descriptions;
}

} // namespace

class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, after the configuration and the core that refer
    // to paths inside it.
    QTemporaryDir m_dir;
    // Holds the mounted configuration for as long as the test object lives.
    std::unique_ptr<TestSupport::MetaResource> m_config;
    std::unique_ptr<PackageManagerCore> m_core;
    // The one real archive, which registerArchives() copies for each name ending in ".7z".
    QString m_archive;
    // Numbers the components of letsScriptHooksReplaceTheDefaults(), whose rows share one core and
    // one temporary folder.
    int m_serial = 0;

    // The configuration is built with this path, so it is also what @TargetDir@ stands for in the
    // scripts.
    QString target() const { return m_dir.filePath(QLatin1String("target")); }

    // Registers the files (name to content; a.7z is a real archive) as the component's
    // downloaded archives.
    void registerArchives(const QString &component, const QStringList &names)
    {
        const QString folder = m_dir.filePath(component);
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            // "a.7z.sha1" does not end in ".7z", so it gets its own name as content. QFile::copy()
            // does not overwrite, so a component may register the same archive only once.
            if (name.endsWith(QLatin1String(".7z")))
                QVERIFY(QFile::copy(m_archive, path));
            else
                QVERIFY(TestSupport::writeFile(path, name.toUtf8()));
            BinaryFormatEngineHandler::instance()->registerResource(
                    QString::fromLatin1("installer://%1/%2").arg(component, name), path);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        // The configuration has to be mounted before the core is made, so that the core starts
        // with the test's target folder.
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(target()));
        m_core = EngineFixtures::makeCore(InstallerMarker);
        registerOperations();

        QVERIFY(TestSupport::writeFile(m_dir.filePath(QLatin1String("content/file.txt")), "x"));
        m_archive = m_dir.filePath(QLatin1String("a.7z"));
        // The function returns an error text, which is empty on success and otherwise becomes the
        // failure message.
        const QString failure = ArchiveFixtures::create7z(m_archive, { QLatin1String("file.txt") },
                                                          m_dir.filePath(QLatin1String("content")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase()
    {
        // Ends the core while the mounted configuration and the temporary folder still exist.
        m_core.reset();
    }

    void createsDefaultOperationsForTheArchives()
    {
        // Registered out of order on purpose of the check below: archives() has to return the
        // names sorted.
        registerArchives(QLatin1String("c"),
                         { "readme.txt", "b.sha1", "a.7z.sha1", "a.7z" });
        RootComponent component(m_core.get(), QLatin1String("c"));
        // A licence has a name as key and a pair of file name and text as value. Without one, no
        // License operation is expected.
        ComponentPrivate::get(component.get())->m_licenses.insert(QLatin1String("Licence"),
                qMakePair(QString::fromLatin1("l.txt"), QString::fromLatin1("terms")));

        QCOMPARE(component->archives(), QStringList({ "installer://c/a.7z",
                "installer://c/a.7z.sha1", "installer://c/b.sha1", "installer://c/readme.txt" }));
        const QList<Operation *> operations = component->operations();
        // a.7z.sha1 is listed as an archive but gets no operation, because a.7z lies beside it.
        // b.sha1 has no such partner and is copied like any plain file.
        QCOMPARE(describe(operations), QStringList({
                "Extract(installer://c/a.7z, " + target() + ")",
                "Copy(installer://c/b.sha1, " + target() + "/b.sha1)",
                "Copy(installer://c/readme.txt, " + target() + "/readme.txt)",
                "MinimumProgress()", "License()" }));
        QVERIFY(component->operationsCreatedSuccessfully());

        for (const Operation *operation : operations) {
            QCOMPARE(operation->value(QLatin1String("component")).toString(), QString("c"));
            QVERIFY(!operation->hasValue(QLatin1String("admin")));
            // Each operation knows its component, but MinimumProgress is the one that gets no
            // pointer to the core.
            const bool withEngine = operation->name() != QLatin1String("MinimumProgress");
            QCOMPARE(operation->value(QLatin1String("installer")).value<PackageManagerCore *>(),
                     withEngine ? m_core.get() : nullptr);
        }
        // The map uses the licence's file name as key. The licence's own name does not appear in
        // it.
        QCOMPARE(operations.last()->value(QLatin1String("licenses")).toMap(),
                 QVariantMap({ { "l.txt", "terms" } }));

        // This compares pointers, not texts: a second call must return the operations already made
        // instead of creating new ones.
        QCOMPARE(component->operations(), operations);
    }

    void letsScriptHooksReplaceTheDefaults_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("expected");

        // Expected lines carry %1 in place of the component name, because the name is only chosen
        // when the row runs.
        const QString own = "Mkdir(" + target() + "/own)";
        const QString extract = "Extract(installer://%1/a.7z, " + target() + ")";
        const QString copy = "Copy(installer://%1/readme.txt, " + target() + "/readme.txt)";
        QTest::newRow("no hooks") << QByteArray("function Component() {}")
                << QStringList({ extract, copy, "MinimumProgress()", "License()" });
        // A createOperations hook takes the place of the archive handling. The closing
        // MinimumProgress and License operations are still added.
        QTest::newRow("own operations") << QByteArray("function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.addOperation('Mkdir', '@TargetDir@/own');\n"
                "}") << QStringList({ own, "MinimumProgress()", "License()" });
        // Inside the hook, component.createOperations() runs the defaults. They follow the hook's
        // own operation because that one was added first.
        QTest::newRow("own operations and the defaults") << QByteArray("function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.addOperation('Mkdir', '@TargetDir@/own');\n"
                "    component.createOperations();\n"
                "}") << QStringList({ own, extract, copy, "MinimumProgress()", "License()" });
        // The archive hook is asked for both files and replaces the default for each. It adds
        // nothing for readme.txt, so that file is not copied.
        QTest::newRow("archive hook") << QByteArray("function Component() {}\n"
                "Component.prototype.createOperationsForArchive = function(archive) {\n"
                "    if (archive.endsWith('.7z'))\n"
                "        component.addOperation('Mkdir', '@TargetDir@/own');\n"
                "}") << QStringList({ own, "MinimumProgress()", "License()" });
        // The path hook sees only what is not extracted: a.7z keeps its Extract, and readme.txt
        // gets a Mkdir instead of its Copy.
        QTest::newRow("path hook") << QByteArray("function Component() {}\n"
                "Component.prototype.createOperationsForPath = function(path) {\n"
                "    component.addOperation('Mkdir', '@TargetDir@/own');\n"
                "}") << QStringList({ extract, own, "MinimumProgress()", "License()" });
        // With automatic creation off, even the closing operations are left out and only what the
        // constructor added remains.
        QTest::newRow("automatic creation off") << QByteArray("function Component() {\n"
                "    component.autoCreateOperations = false;\n"
                "    component.addOperation('Mkdir', '@TargetDir@/own');\n"
                "}") << QStringList({ own });
    }

    void letsScriptHooksReplaceTheDefaults()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, expected);

        // Gives hooks1, hooks2 and so on, so that no row finds the files or registrations of an
        // earlier one.
        const QString name = QString::fromLatin1("hooks%1").arg(++m_serial);
        registerArchives(name, { "a.7z", "readme.txt" });
        RootComponent component(m_core.get(), name);
        ComponentPrivate::get(component.get())->m_licenses.insert(QLatin1String("Licence"),
                qMakePair(QString::fromLatin1("l.txt"), QString::fromLatin1("terms")));
        component.loadScript(m_dir.path(), script);

        for (QString &line : expected)
            line.replace(QLatin1String("%1"), name);
        // Asked twice because a hook that ran again on the second call would add its operations a
        // second time.
        QCOMPARE(describe(component->operations()), expected);
        QCOMPARE(describe(component->operations()), expected);
    }

    // The hook adds operations and then throws, but only on its first run, because the counter in
    // the script survives the failure. Both runs start with the operation the constructor added.
    void retriesAThrowingHookWithoutDuplicates()
    {
        RootComponent component(m_core.get(), QLatin1String("throwing"));
        component.loadScript(m_dir.path(), "var calls = 0;\n"
                "function Component() {\n"
                "    component.addOperation('Mkdir', '@TargetDir@/early');\n"
                "}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.addOperation('Mkdir', '@TargetDir@/hook');\n"
                "    component.createOperations();\n"
                "    if (++calls == 1)\n"
                "        throw new Error('not yet');\n"
                "}");

        QCOMPARE(errorOf([&component] { component->operations(); }),
                 QString::fromLatin1("Error: not yet"));
        // What the failed run added, both by the hook itself and through the defaults, is taken
        // back. The constructor's operation was there before and stays.
        QCOMPARE(describe(ComponentPrivate::get(component.get())->m_operations),
                 QStringList({ "Mkdir(" + target() + "/early)" }));
        // On the second run the counter is 2 and nothing is thrown. Each Mkdir appears once, and
        // without archives or licences only MinimumProgress follows.
        QCOMPARE(describe(component->operations()), QStringList({
                "Mkdir(" + target() + "/early)", "Mkdir(" + target() + "/hook)",
                "MinimumProgress()" }));
    }

    void failsWhenAHookItCallsFails()
    {
        registerArchives(QLatin1String("nestedfailure"), { "a.7z", "readme.txt" });
        RootComponent component(m_core.get(), QLatin1String("nestedfailure"));
        // archiveCalls is assigned without var, which makes it a global of the script engine, so
        // the test can read it with evaluate().
        component.loadScript(m_dir.path(), "archiveCalls = 0;\n"
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation('Mkdir', '@TargetDir@/after');\n"
                "}\n"
                "Component.prototype.createOperationsForArchive = function(archive) {\n"
                "    if (++archiveCalls == 1)\n"
                "        throw new Error('bad archive');\n"
                "}");

        // The error starts in the archive hook, two levels down, and has to pass through the
        // defaults and the outer hook to the caller of operations().
        QCOMPARE(errorOf([&component] { component->operations(); }),
                 QString::fromLatin1("Error: bad archive"));
        // The failure ended the defaults: the next archive's hook did not run.
        ScriptEngine *engine = m_core->componentScriptEngine();
        QCOMPARE(engine->evaluate(QLatin1String("archiveCalls")).toInt(), 1);
        // The outer hook stopped at the failing call, so its own Mkdir was never added.
        QVERIFY(ComponentPrivate::get(component.get())->m_operations.isEmpty());

        QCOMPARE(describe(component->operations()), QStringList({
                "Mkdir(" + target() + "/after)", "MinimumProgress()" }));
        // One call in the failed run plus one for each of the two archives in the second run: 1 +
        // 2 = 3.
        QCOMPARE(engine->evaluate(QLatin1String("archiveCalls")).toInt(), 3);
    }

    // Both answers refuse the operation. They differ only in whether the component still counts
    // its operations as created successfully.
    void asksAboutUnknownOperations_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("createdSuccessfully");
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
    }

    void asksAboutUnknownOperations()
    {
        QFETCH(int, answer);
        QFETCH(bool, createdSuccessfully);

        // The answer is tied to the identifier of this one message box and is used in place of the
        // default action set in initTestCase().
        MessageBoxHandler::instance()->setAutomaticAnswer(
                QLatin1String("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));
        RootComponent component(m_core.get(), QLatin1String("unknown"));
        TestSupport::LogCapture log;
        QVERIFY(!component->addOperation(QLatin1String("Nope")));
        QVERIFY(!component->addElevatedOperation(QLatin1String("Nope"), QStringList()));
        const QString box = QLatin1String("created critical message box "
                "OperationDoesNotExistError: 'Error', Error: Operation Nope does not exist");
        // Each of the two failed calls has to show its own box, so the text is expected twice in
        // the log.
        QCOMPARE(log.texts().filter(box).size(), 2);
        QCOMPARE(component->operationsCreatedSuccessfully(), createdSuccessfully);
        QVERIFY(ComponentPrivate::get(component.get())->m_operations.isEmpty());
    }

    void setsTheValuesOfAddedOperations()
    {
        // Defines the variable that the elevated Copy below uses as @Suffix@.
        m_core->setValue(QLatin1String("Suffix"), QLatin1String("end"));
        RootComponent component(m_core.get(), QLatin1String("values"));
        QVERIFY(component->addOperation(QLatin1String("Delete"), QLatin1String("@TargetDir@/x")));
        // Null parameters are left out, empty ones kept.
        QVERIFY(component->addElevatedOperation(QLatin1String("Copy"), QString(),
                QLatin1String(""), QString(), QLatin1String("@Suffix@")));
        QVERIFY(component->addOperation(QLatin1String("Mkdir"), QLatin1String("z")));
        ComponentPrivate::get(component.get())->m_licenses.insert(QLatin1String("Licence"),
                qMakePair(QString::fromLatin1("l.txt"), QString::fromLatin1("terms")));

        // Declared outside the block so that the list can be checked after the remote client has
        // been switched off again.
        QList<Operation *> operations;
        {
            RemoteClient::instance().setActive(true);
            // A failing check returns from the function at once. The guard switches the shared
            // client off in that case too, so later tests are not affected.
            const auto inactive = qScopeGuard([] { RemoteClient::instance().setActive(false); });
            // Added by the plain call, but while the remote client is active, so it has to be
            // marked as needing admin rights.
            QVERIFY(component->addOperation(QLatin1String("Mkdir"),
                                            QStringList({ "@TargetDir@/y" })));
            operations = component->operations();
        }
        // Variables are already replaced in the arguments. The Copy was given four parameters, of
        // which the two null ones are gone, leaving an empty text and "end".
        QCOMPARE(describe(operations), QStringList({ "Delete(" + target() + "/x)", "Copy(, end)",
                "Mkdir(z)", "Mkdir(" + target() + "/y)", "MinimumProgress()", "License()" }));
        // Delete is told not to undo itself, while a Mkdir does not carry the value at all.
        QCOMPARE(operations.at(0)->value(QLatin1String("performUndo")), QVariant(false));
        QVERIFY(!operations.at(2)->hasValue(QLatin1String("performUndo")));
        // Entry 1 was added as elevated and entry 3 while the client was active. For the others a
        // missing value reads as false, including the two closing operations created during the
        // active phase.
        const QList<bool> admin{ false, true, false, true, false, false };
        for (int i = 0; i < operations.size(); ++i)
            QCOMPARE(operations.at(i)->value(QLatin1String("admin")).toBool(), admin.at(i));
    }

    void mapsOnlyItsOwnCollectionOntoTheTarget()
    {
        registerArchives(QLatin1String("paths"), { "readme.txt" });
        RootComponent component(m_core.get(), QLatin1String("paths"));
        TestSupport::LogCapture log;
        // None of these five paths may lead to an operation: one outside the installer scheme, one
        // of another component, one whose name merely begins with "paths", the collection without
        // its slash, and a file that does not exist.
        component->createOperationsForPath(QLatin1String("/etc/passwd"));
        component->createOperationsForPath(QLatin1String("installer://other/readme.txt"));
        component->createOperationsForPath(QLatin1String("installer://pathsx/readme.txt"));
        component->createOperationsForPath(QLatin1String("installer://paths"));
        component->createOperationsForPath(QLatin1String("installer://paths/missing"));
        QVERIFY(ComponentPrivate::get(component.get())->m_operations.isEmpty());
        QVERIFY(log.containsPart(QLatin1String("/etc/passwd")));

        component->createOperationsForPath(QLatin1String("installer://paths/"));
        QCOMPARE(describe(ComponentPrivate::get(component.get())->m_operations), QStringList({
                "Mkdir(" + target() + "/)",
                "Copy(installer://paths/readme.txt, " + target() + "/readme.txt)" }));
    }

    // Covers lists that scripts fill and the engine reads later. Paths for uninstallation keep
    // their variables and carry a flag that is false unless the script passes true.
    void keepsTheListsTheEngineReads()
    {
        RootComponent component(m_core.get(), QLatin1String("lists"));
        component.loadScript(m_dir.path(), "function Component() {\n"
                "    component.addDownloadableArchive('content.7z');\n"
                "    component.setValue('Version', '1.0.0-1');\n"
                "    component.addDownloadableArchive('content.7z');\n"
                "    component.addDownloadableArchive('other.7z');\n"
                "    component.removeDownloadableArchive('1.0.0-1other.7z');\n"
                "    component.addStopProcessForUpdateRequest('a');\n"
                "    component.addStopProcessForUpdateRequest('a');\n"
                "    component.setStopProcessForUpdateRequest('b', true);\n"
                "    component.setStopProcessForUpdateRequest('c', true);\n"
                "    component.setStopProcessForUpdateRequest('c', false);\n"
                "    component.registerPathForUninstallation('@TargetDir@/kept');\n"
                "    component.registerPathForUninstallation('@TargetDir@/wiped', true);\n"
                "}");

        // An archive name gets the version that is set at the time of the call: the first call has
        // none, the second gives "1.0.0-1content.7z". other.7z is removed by its full stored name,
        // including the version.
        QCOMPARE(component->downloadableArchives(),
                 QStringList({ "content.7z", "1.0.0-1content.7z" }));
        // Adding does not look for duplicates, so "a" is there twice. Setting a request to true
        // adds it and setting it to false takes it out, so b stays and c is gone.
        QCOMPARE(component->stopProcessForUpdateRequests(), QStringList({ "a", "a", "b" }));
        // The engine replaces the variables when it turns them into operations.
        QCOMPARE(component->pathsForUninstallation(), (QList<QPair<QString, bool>>{
                { "@TargetDir@/kept", false }, { "@TargetDir@/wiped", true } }));

        // A component counts as coming from an online repository once it has a repository address.
        QVERIFY(!component->isFromOnlineRepository());
        component->setRepositoryUrl(QUrl(QLatin1String("https://example.com/repo")));
        QVERIFY(component->isFromOnlineRepository());
        // The same values are read again as Qt properties, since code that goes through the
        // property system depends on these names.
        QCOMPARE(component->property("repositoryUrl").toUrl(),
                 QUrl(QLatin1String("https://example.com/repo")));
        QVERIFY(component->property("fromOnlineRepository").toBool());
    }
};

PAKWRIGHT_TEST_MAIN(tst_ComponentOperations)

#include "tst_componentoperations.moc"

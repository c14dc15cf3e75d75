/*
 * Checks the services that PackageManagerCore offers to scripts and to the rest of the engine:
 * version matching, file searches, process control, single operations, shared flags, repositories
 * and wizard requests. Each test runs against a core made afresh over a target folder, and many
 * are table driven, with a _data slot filling the rows that the slot of the same name fetches.
 * Results are judged by return values, by captured log lines, by signal spies and by files left in
 * the target folder. ProbeOperation stands in for a real operation where a test has to steer a
 * step or learn which thread ran it.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "component_p.h"
#include "messageboxhandler.h"
#include "settings.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include <signal.h>

using namespace Pakwright;
using namespace EngineFixtures;

namespace {

// An operation whose steps answer as told and note the thread they ran on.
class ProbeOperation : public WexUpdater::UpdateOperation
{
public:
    // The default name matters to runOperationTracesEachStep, which expects "Probe" in the trace,
    // while minimumProgressIsNotTraced passes another name to silence the trace.
    explicit ProbeOperation(const QString &name = QLatin1String("Probe"))
    {
        setName(name);
    }

    void backup() override
    {
        thread = QThread::currentThread();
        // backup() has no return value, so the failure can only be reported through the error
        // state. The backup row of runOperationTracesEachStep expects true in spite of it.
        setError(OperationFailedError, QLatin1String("backup failed"));
    }
    bool performOperation() override
    {
        thread = QThread::currentThread();
        if (waitForTick) {
            // Holds the step until the waiting thread has run its timer.
            QElapsedTimer timer;
            timer.start();
            // The limit of ten seconds turns a caller that blocks its event loop into a failed
            // check instead of a hang. Sleeping 5 ms between looks keeps the wait from using a
            // whole processor.
            while (!*waitForTick && timer.elapsed() < 10000)
                QThread::msleep(5);
        }
        return performResult;
    }
    bool undoOperation() override
    {
        thread = QThread::currentThread();
        return true;
    }
    bool testOperation() override { return true; }
    // The clone takes over the name only; performResult, waitForTick and thread start again from
    // their defaults.
    UpdateOperation *clone() const override { return new ProbeOperation(name()); }

    // Read by performOperation() alone; undoOperation() and testOperation() succeed whatever it
    // holds.
    bool performResult = true;
    // Null means no waiting. The flag belongs to the test and must outlive the step. It is atomic
    // because one thread sets it while another polls it.
    const std::atomic<bool> *waitForTick = nullptr;
    // Stays null until backup, perform or undo has run, so it also tells whether the operation was
    // called at all.
    QThread *thread = nullptr;
};

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test row, so rows of
// one table do not share a core either.
class tst_EngineServices : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TargetedCore> m_fixture;
    // Borrowed from m_fixture and taken anew by each init(), so it must not be used once cleanup()
    // has run.
    PackageManagerCore *m_core = nullptr;

    QString dir() const { return m_fixture->target(); }

private slots:
    void initTestCase()
    {
        // This folder is the common starting point. Tests that change the current folder go back
        // with a scope guard, since the current folder belongs to the whole process and not to the
        // fixture.
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        // Nobody is there to answer a message box, so questions get a default answer instead of
        // stopping the run.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    }

    void init()
    {
        // The tool name given here is the one pathsOfTheInstallation expects at the end of the
        // maintenance tool path.
        m_fixture.reset(new TargetedCore(InstallerMarker,
                "<MaintenanceToolName>tool</MaintenanceToolName>"));
        // Checked before the core is fetched; a failure in init() makes Qt Test skip the test
        // function, so no test runs on a half-made fixture.
        QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
        m_core = m_fixture->core();
    }

    void cleanup()
    {
        m_fixture.reset();
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");

        QTest::newRow("1.2 >=1.0") << "1.2" << ">=1.0" << true;
        QTest::newRow("1.2 =1.2") << "1.2" << "=1.2" << true;
        QTest::newRow("1.2 bare 1.2") << "1.2" << "1.2" << true;
        QTest::newRow("1.2 <2.0") << "1.2" << "<2.0" << true;
        QTest::newRow("1.2 <1.2") << "1.2" << "<1.2" << false;
        // Ordering and equality follow different rules. With the longer version counting as later,
        // 1.2.0 is above 1.2, so >= and > hold and <= fails, while = compares the text and finds
        // "1.2.0" and "1.2" different.
        QTest::newRow("1.2.0 >=1.2") << "1.2.0" << ">=1.2" << true;
        QTest::newRow("1.2.0 >1.2") << "1.2.0" << ">1.2" << true;
        QTest::newRow("1.2.0 =1.2 is text") << "1.2.0" << "=1.2" << false;
        QTest::newRow("1.2.0 <=1.2") << "1.2.0" << "<=1.2" << false;
        QTest::newRow("2.0 <>2.0") << "2.0" << "<>2.0" << false;
        QTest::newRow("2.1 <>2.0") << "2.1" << "<>2.0" << true;
        // The reversed spelling "=>" is accepted with the meaning of ">=".
        QTest::newRow("=> order") << "2.1" << "=>2.0" << true;
        // An empty requirement is a bare one and so asks for equality: it does not mean "any
        // version". Only an empty version meets it, as the next row shows.
        QTest::newRow("1.0 empty requirement") << "1.0" << "" << false;
        QTest::newRow("empty meets empty") << "" << "" << true;
        // A part that is not a number cannot be ordered against one, so 1.5 is neither >= nor <=
        // 1.x. Equal texts still satisfy both operators, and 0.9 <1.x holds because the first
        // parts, 0 and 1, already decide.
        QTest::newRow("1.5 >=1.x") << "1.5" << ">=1.x" << false;
        QTest::newRow("1.5 <=1.x") << "1.5" << "<=1.x" << false;
        QTest::newRow("1.x >=1.x") << "1.x" << ">=1.x" << true;
        QTest::newRow("1.x <=1.x") << "1.x" << "<=1.x" << true;
        QTest::newRow("0.9 <1.x") << "0.9" << "<1.x" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void componentMatches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("matches");

        // Here an empty version does mean "any version", unlike in versionMatches, where "1.0"
        // against "" fails.
        QTest::newRow("name, no version") << "org.a" << "" << true;
        QTest::newRow("version met") << "org.a" << ">=1.0" << true;
        QTest::newRow("version not met") << "org.a" << "<1.0" << false;
        QTest::newRow("other name") << "org.b" << "" << false;
        QTest::newRow("empty name") << "" << "" << false;
    }

    void componentMatches()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(bool, matches);
        // The component is the same in each row, org.a at 1.2, so ">=1.0" is met and "<1.0" is
        // not.
        Component component(m_core);
        component.setValue(QLatin1String("Name"), QLatin1String("org.a"));
        component.setValue(QLatin1String("Version"), QLatin1String("1.2"));
        QCOMPARE(Pakwright::componentMatches(&component, name, version), matches);
    }

    void sizeCountsOnlyComponentsToInstall_data()
    {
        // The action travels as an int, which Qt Test can store in a column without registering
        // the enum, and is cast back in the test.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("value");
        QTest::addColumn<quint64>("expected");

        QTest::newRow("install") << int(ComponentModelHelper::Install) << "12" << quint64(12);
        // 8589934592 is 2 to the power of 33; cut to 32 bits it would become 0, so this row fails
        // if any step of the conversion is narrower than 64 bits.
        QTest::newRow("beyond 32 bits") << int(ComponentModelHelper::Install) << "8589934592"
                                        << Q_UINT64_C(8589934592);
        // The text has to be a number as a whole: "12x" counts as 0, not as 12.
        QTest::newRow("no number") << int(ComponentModelHelper::Install) << "12x" << quint64(0);
        QTest::newRow("missing") << int(ComponentModelHelper::Install) << QString() << quint64(0);
        QTest::newRow("uninstall") << int(ComponentModelHelper::Uninstall) << "12" << quint64(0);
        QTest::newRow("kept installed") << int(ComponentModelHelper::KeepInstalled) << "12"
                                        << quint64(0);
        QTest::newRow("kept uninstalled") << int(ComponentModelHelper::KeepUninstalled) << "12"
                                          << quint64(0);
    }

    void sizeCountsOnlyComponentsToInstall()
    {
        QFETCH(int, action);
        QFETCH(QString, value);
        QFETCH(quint64, expected);
        Component component(m_core);
        component.setInstallAction(ComponentModelHelper::InstallAction(action));
        // A null string marks the "missing" row, in which the key is never set, so size() has to
        // cope with a value that does not exist.
        if (!value.isNull())
            component.setValue(QLatin1String("UncompressedSize"), value);
        QCOMPARE(m_core->size(&component, QLatin1String("UncompressedSize")), expected);
    }

    void wizardRequestsNameAFormWidget_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("result");

        // An empty signal column means that the request must be refused without emitting anything.
        QTest::newRow("add page") << "addWizardPage" << "Form" << "wizardPageInsertionRequested"
                                  << true;
        QTest::newRow("add page, other name") << "addWizardPage" << "Other" << "" << false;
        QTest::newRow("add item") << "addWizardPageItem" << "Form"
                                  << "wizardWidgetInsertionRequested" << true;
        QTest::newRow("add item, other name") << "addWizardPageItem" << "Other" << "" << false;
        QTest::newRow("remove page") << "removeWizardPage" << "Form"
                                     << "wizardPageRemovalRequested" << true;
        QTest::newRow("remove item") << "removeWizardPageItem" << "Form"
                                     << "wizardWidgetRemovalRequested" << true;
        QTest::newRow("add page, deleted form") << "addWizardPage" << "Deleted" << "" << false;
    }

    void wizardRequestsNameAFormWidget()
    {
        QFETCH(QString, request);
        QFETCH(QString, name);
        QFETCH(QString, signal);
        QFETCH(bool, result);

        Component component(m_core);
        QWidget form;
        // The widget is entered in the map while alive and deleted afterwards. The name "Deleted"
        // therefore still has an entry, but no widget behind it, and the request must answer
        // false.
        QPointer<QWidget> deleted = new QWidget;
        ComponentPrivate::get(&component)->m_userInterfaces = {
            { QLatin1String("Form"), &form }, { QLatin1String("Deleted"), deleted } };
        delete deleted.data();

        // A spy records only what is emitted after its creation, so all four have to exist before
        // the request is made.
        QSignalSpy pageInsertion(m_core, &PackageManagerCore::wizardPageInsertionRequested);
        QSignalSpy widgetInsertion(m_core, &PackageManagerCore::wizardWidgetInsertionRequested);
        QSignalSpy pageRemoval(m_core, &PackageManagerCore::wizardPageRemovalRequested);
        QSignalSpy widgetRemoval(m_core, &PackageManagerCore::wizardWidgetRemovalRequested);
        // Gathers what all four spies hold so far, so a signal of the wrong kind shows up as well
        // as a missing one. The order is that of the spies, not of emission, which is enough as at
        // most one signal is expected.
        const auto emitted = [&] {
            QList<QVariantList> signalArguments;
            QStringList names;
            for (QSignalSpy *spy : { &pageInsertion, &widgetInsertion, &pageRemoval,
                                     &widgetRemoval }) {
                // The spy reports the full signature, so the text is cut at the opening
                // parenthesis to leave the bare name used in the table.
                const QByteArray signature = spy->signal();
                for (const QVariantList &arguments : qAsConst(*spy)) {
                    names.append(QString::fromLatin1(signature.left(signature.indexOf('('))));
                    signalArguments.append(arguments);
                }
            }
            return qMakePair(names, signalArguments);
        };

        bool answer = false;
        const int page = PackageManagerCore::ComponentSelection;
        const bool adds = request.startsWith(QLatin1String("add"));
        const QByteArray method = request.toLatin1();
        // Calling by name requires the requests to be known to the meta-object system with exactly
        // these parameter types. The QVERIFY covers only whether the call could be made; what the
        // request returned lands in answer. Only the add requests take a page.
        QVERIFY(adds ? QMetaObject::invokeMethod(m_core, method.constData(),
                               Q_RETURN_ARG(bool, answer),
                               Q_ARG(Pakwright::Component *, &component), Q_ARG(QString, name),
                               Q_ARG(int, page))
                     : QMetaObject::invokeMethod(m_core, method.constData(),
                               Q_RETURN_ARG(bool, answer),
                               Q_ARG(Pakwright::Component *, &component), Q_ARG(QString, name)));
        QCOMPARE(answer, result);
        const auto seen = emitted();
        QCOMPARE(seen.first, signal.isEmpty() ? QStringList() : QStringList(signal));
        if (!signal.isEmpty()) {
            // The signal must carry the widget itself and not just its name. The page is compared
            // for the add requests alone.
            QCOMPARE(seen.second.first().at(0).value<QWidget *>(), &form);
            if (adds)
                QCOMPARE(seen.second.first().at(1).toInt(), page);
        }

        // A missing component is refused even though the form name is a known one, and the number
        // of recorded signals must not grow.
        QVERIFY(!m_core->addWizardPage(nullptr, QLatin1String("Form"), page));
        QCOMPARE(emitted().first.size(), seen.first.size());
    }

    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("expected");

        // The kind of library outranks the folder order: libfoo.a in d1 loses to libfoo.so.1 in
        // d2. Between two shared objects the earlier folder wins, and a static library is taken
        // only when neither folder has a shared one.
        QTest::newRow("shared objects first") << QStringList{ "libfoo.a" }
                                             << QStringList{ "libfoo.so.1" } << "d2/libfoo.so.1";
        QTest::newRow("first folder with a shared object")
                << QStringList{ "libfoo.so" } << QStringList{ "libfoo.so.1" } << "d1/libfoo.so";
        QTest::newRow("only a static library") << QStringList{ "libfoo.a" } << QStringList()
                                               << "d1/libfoo.a";
        // Names that merely begin like the wanted one, or are shorter, must not match "foo".
        QTest::newRow("none") << QStringList{ "libfoobar.so", "libfo.so" } << QStringList()
                              << QString();
    }

    void findLibrary()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, expected);
        for (const QString &name : qAsConst(first))
            QVERIFY(TestSupport::writeFile(dir() + QLatin1String("/d1/") + name, "x"));
        for (const QString &name : qAsConst(second))
            QVERIFY(TestSupport::writeFile(dir() + QLatin1String("/d2/") + name, "x"));
        // Makes sure the second folder exists in rows that put no file there, so the search also
        // meets an empty folder.
        QVERIFY(QDir(dir()).mkpath(QLatin1String("d2")));

        const QString found = PackageManagerCore::findLibrary(QLatin1String("foo"),
                { dir() + QLatin1String("/d1"), dir() + QLatin1String("/d2") });
        // Null marks "nothing found" and must not get the folder prefix, or the expected value
        // would be the target folder with a slash.
        QCOMPARE(found, expected.isNull() ? QString() : dir() + QLatin1Char('/') + expected);
    }

    void findPath_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");

        // The search stops at the first folder with a match, so b.txt in d2 is not considered
        // here; the next row shows that d2 is reached when d1 has none.
        QTest::newRow("first folder decides") << QStringList{ "a.txt" }
                << QStringList{ "b.txt" } << "*.txt" << QStringList{ "d1/a.txt" };
        QTest::newRow("later folder") << QStringList{ "a.dat" } << QStringList{ "b.txt" }
                << "*.txt" << QStringList{ "d2/b.txt" };
        QTest::newRow("hidden file") << QStringList{ ".hidden" } << QStringList()
                << ".hid?en" << QStringList{ "d1/.hidden" };
        // Which of several matches in one folder is returned is left open, so the expected column
        // lists each acceptable answer.
        QTest::newRow("any match of the folder") << QStringList{ "a.txt", "b.txt" }
                << QStringList() << "*.txt" << QStringList{ "d1/a.txt", "d1/b.txt" };
        QTest::newRow("folders are no match") << QStringList{ "sub.txt/" } << QStringList()
                << "*.txt" << QStringList();
        QTest::newRow("none") << QStringList{ "a.dat" } << QStringList() << "*.txt"
                << QStringList();
    }

    void findPath()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        // An entry ending in a slash, such as "sub.txt/", becomes a folder and any other a file.
        // This lets one column describe both.
        const auto place = [this](const QString &folder, const QString &entry) {
            const QString path = dir() + QLatin1Char('/') + folder + QLatin1Char('/') + entry;
            return entry.endsWith(QLatin1Char('/')) ? QDir().mkpath(path)
                                                    : TestSupport::writeFile(path, "x");
        };
        for (const QString &entry : qAsConst(first))
            QVERIFY(place(QLatin1String("d1"), entry));
        for (const QString &entry : qAsConst(second))
            QVERIFY(place(QLatin1String("d2"), entry));

        const QString found = PackageManagerCore::findPath(name,
                { dir() + QLatin1String("/d1"), dir() + QLatin1String("/d2") });
        if (expected.isEmpty()) {
            // isNull() is stricter than comparing with an empty string, because QString treats
            // null and empty as equal.
            QVERIFY(found.isNull());
        } else {
            QVERIFY2(expected.contains(QDir(dir()).relativeFilePath(found)), qPrintable(found));
        }
        // With no folders to search the answer is null, whatever the name.
        QVERIFY(PackageManagerCore::findPath(name, QStringList()).isNull());
    }

    void environmentVariable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("isNull");

        QTest::newRow("set") << "PAKWRIGHT_ENV_A" << QByteArray("gr\xc3\xbc\xc3\x9f") << false;
        // QByteArray("") is empty but not null. A variable set to nothing must come back as an
        // empty, non-null string, to be told apart from an unset one.
        QTest::newRow("set empty") << "PAKWRIGHT_ENV_B" << QByteArray("") << false;
        QTest::newRow("unset") << "PAKWRIGHT_ENV_C" << QByteArray() << true;
        QTest::newRow("empty name") << "" << QByteArray() << true;
    }

    void environmentVariable()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, isNull);
        // A null value means that the row leaves the environment alone.
        if (!value.isNull())
            qputenv(name.toLatin1().constData(), value);
        // The result is read first and the variable removed before the comparisons, since a
        // failing comparison leaves the function at once and would leave the variable set for
        // later tests.
        const QString result = m_core->environmentVariable(name);
        if (!value.isNull())
            qunsetenv(name.toLatin1().constData());
        // Needed next to the comparison below, which cannot tell a null string from an empty one.
        QCOMPARE(result.isNull(), isNull);
        QCOMPARE(result, QString::fromUtf8(value));
    }

    void pathsOfTheInstallation()
    {
        QCOMPARE(m_core->maintenanceToolName(), dir() + QLatin1String("/tool"));
        // The path follows the value of TargetDir at the time of the call, so changing it later
        // must show. The installer binary path is that of the running program and does not depend
        // on it.
        m_core->setValue(QLatin1String("TargetDir"), QLatin1String("/elsewhere"));
        QCOMPARE(m_core->maintenanceToolName(), QLatin1String("/elsewhere/tool"));
        QCOMPARE(m_core->installerBinaryPath(), QCoreApplication::applicationFilePath());
    }

    void executeDetachedRunsInTheGivenFolder_data()
    {
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("expectedFolder");

        // Placeholders have to be replaced in the working directory too. An empty one means the
        // caller's current folder, which the test sets to "cwd" to tell the two rows apart.
        QTest::newRow("given folder") << "@TargetDir@/work" << "work";
        QTest::newRow("current folder") << "" << "cwd";
    }

    void executeDetachedRunsInTheGivenFolder()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(QString, expectedFolder);
        QVERIFY(QDir(dir()).mkpath(QLatin1String("work")));
        QVERIFY(QDir(dir()).mkpath(QLatin1String("cwd")));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir() + QLatin1String("/cwd")));
        // Runs on early returns as well, so a failed check does not leave later tests in this
        // folder.
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

        TestSupport::LogCapture log;
        // With sh -c, the first argument after the script becomes $0. The output path is thus
        // passed outside the script text, and it shows that placeholders in arguments are
        // replaced.
        QVERIFY(m_core->executeDetached(QLatin1String("/bin/sh"),
                { QLatin1String("-c"), QLatin1String("pwd > \"$0\""),
                  QLatin1String("@TargetDir@/out") }, workingDirectory));
        const QString out = dir() + QLatin1String("/out");
        // A detached process leaves nothing to wait on, so the file is polled. Its content is
        // tested and not its existence, because the shell creates the file before pwd writes to
        // it.
        QTRY_VERIFY(!TestSupport::readFile(out).isEmpty());
        QCOMPARE(QString::fromLocal8Bit(TestSupport::readFile(out)).trimmed(),
                 QDir(dir() + QLatin1Char('/') + expectedFolder).canonicalPath());
        // The log line must show the arguments after replacement, with the real folder in place of
        // @TargetDir@.
        QVERIFY(log.containsPart(QLatin1String("run application as detached process: "
                                               "\"/bin/sh\" (\"-c\", \"pwd > \\\"$0\\\"\", \"")
                                 + dir() + QLatin1String("/out\")")));

        // A program that cannot be started is reported by the return value.
        QVERIFY(!m_core->executeDetached(QLatin1String("/nonexistent/program")));
    }

    void fileExtensionIsLookedUpInTheSettingsFile()
    {
        // The settings file is looked up relative to the current folder, so the test has to move
        // to where it writes the file.
        QVERIFY(QDir::setCurrent(dir()));
        const auto restore = qScopeGuard([] { QDir::setCurrent(TestSupport::testRoot()); });
        // Asked before the file exists and again afterwards, so an answer kept from the first call
        // would fail the test.
        QVERIFY(!m_core->isFileExtensionRegistered(QLatin1String("foo")));
        // The group name has a leading dot while the caller passes "foo" without it.
        QVERIFY(TestSupport::writeFile(dir() + QLatin1String("/HKEY_CLASSES_ROOT"),
                                       "[.foo]\nDefault=handler\n"));
        QVERIFY(m_core->isFileExtensionRegistered(QLatin1String("foo")));
        QVERIFY(!m_core->isFileExtensionRegistered(QLatin1String("bar")));
    }

    void processesAreFoundAndStoppedByPath()
    {
        // Running a private copy gives the process a path that no other process shares, so finding
        // or killing by that path can only concern this one.
        const QString sleep = QStandardPaths::findExecutable(QLatin1String("sleep"));
        QVERIFY(!sleep.isEmpty());
        QVERIFY(QDir(dir()).mkpath(QLatin1String("x")));
        const QString copy = dir() + QLatin1String("/x/app.bin");
        QVERIFY(QFile::copy(sleep, copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner
                                      | QFile::ExeOwner));
        const QString path = QFileInfo(copy).canonicalFilePath();

        QProcess process;
        process.start(copy, { QLatin1String("60") });
        QVERIFY(process.waitForStarted());
        // Keeps a failed check from leaving the process behind for 60 seconds. The state test is
        // essential: processId() is 0 once the process has ended, and kill() with 0 signals the
        // caller's whole process group.
        const auto stop = qScopeGuard([&process] {
            if (process.state() != QProcess::NotRunning) {
                ::kill(pid_t(process.processId()), SIGKILL);
                process.waitForFinished();
            }
        });

        QTRY_VERIFY(m_core->isProcessRunning(path));
        // A process is found by full path, by file name and by the name without its suffix; the
        // comparison respects case, so "App" is no match.
        QVERIFY(m_core->isProcessRunning(QLatin1String("app.bin")));
        QVERIFY(m_core->isProcessRunning(QLatin1String("app")));
        QVERIFY(!m_core->isProcessRunning(QLatin1String("App")));

        // Read before the kill, as QProcess no longer reports the id after the process has ended.
        const qint64 pid = process.processId();
        TestSupport::LogCapture log;
        QVERIFY(m_core->killProcess(path));
        QVERIFY(log.contains(QString::fromLatin1("try to kill process: %1(%2)")
                             .arg(path).arg(pid)));
        QVERIFY(log.contains(QString::fromLatin1("\"%1\" killed!").arg(path)));
        // Polling runs the event loop, which lets QProcess notice the end and collect the child.
        // CrashExit then proves that a signal ended it and not the sleep running out.
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!m_core->isProcessRunning(path));
    }

    void killProcessSparesTheInstallerAndAnswersForAbsentPaths()
    {
        TestSupport::LogCapture log;
        QElapsedTimer timer;
        timer.start();
        // Nothing to kill counts as success, and the answer must come without a long wait for a
        // process to vanish.
        QVERIFY(m_core->killProcess(dir() + QLatin1String("/nobody/runs/this")));
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!log.containsPart(QLatin1String("try to kill process:")));

        // Written with a backslash and a dot: matched after normalising.
        QString own = QCoreApplication::applicationFilePath();
        // For a program at /b/tst this gives /b/./tst, and the replacement below turns it into
        // /b/.\tst. The call must refuse it, and the log must name the plain path.
        own.insert(own.lastIndexOf(QLatin1Char('/')), QLatin1String("/."));
        own.replace(own.lastIndexOf(QLatin1Char('/')), 1, QLatin1Char('\\'));
        QVERIFY(!m_core->killProcess(own));
        QVERIFY(!log.containsPart(QLatin1String("try to kill process:")));
        QVERIFY(log.contains(QString::fromLatin1("Not killing \"%1\": it is this installer.")
                             .arg(QCoreApplication::applicationFilePath())));
    }

    void operationExistsRemembersOnlyKnownNames()
    {
        const QString name = QLatin1String("RegisteredLate");
        QVERIFY(m_core->operationExists(QLatin1String("Mkdir")));
        // The name is asked for before it is registered, so a remembered "no" would make the last
        // check fail.
        QVERIFY(!m_core->operationExists(name));
        WexUpdater::UpdateOperationFactory::instance().registerType<ProbeOperation>(name);
        QVERIFY(m_core->operationExists(name));
    }

    void performOperationIsOneOffAndUntracked()
    {
        // The private object is needed to see that the operation entered neither the owned nor the
        // performed list, which would make it part of the installation's undo.
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(m_core);
        TestSupport::LogCapture log;
        const QString folder = dir() + QLatin1String("/made");
        QVERIFY(m_core->performOperation(QLatin1String("Mkdir"),
                                         { QLatin1String("@TargetDir@/made") }));
        QVERIFY(QFileInfo(folder).isDir());
        // The two spaces enclose the component name, which is empty for an operation run directly.
        // With a component the line reads as in runOperationTracesEachStep, "perform org.comp
        // operation: Probe".
        QVERIFY(log.contains(QLatin1String("perform  operation: Mkdir")));
        QVERIFY(log.contains(QLatin1String("\t- arguments: ") + folder));
        QVERIFY(!log.containsPart(QLatin1String("undo  operation:")));
        QVERIFY(d->m_ownedOperations.isEmpty());
        QVERIFY(d->m_performedOperationsCurrentSession.isEmpty());

        log.clear();
        // The source does not exist, so the step fails and must be undone at once; the positions
        // in the log prove that the undo came after the attempt.
        QVERIFY(!m_core->performOperation(QLatin1String("Copy"),
                { dir() + QLatin1String("/missing"), dir() + QLatin1String("/copy") }));
        const QStringList texts = log.texts();
        const int perform = texts.indexOf(QLatin1String("perform  operation: Copy"));
        QVERIFY2(perform >= 0, qPrintable(texts.join(QLatin1Char('\n'))));
        QVERIFY(texts.indexOf(QLatin1String("undo  operation: Copy")) > perform);
        QVERIFY(d->m_performedOperationsCurrentSession.isEmpty());

        log.clear();
        QVERIFY(!m_core->performOperation(QLatin1String("NoSuchOperation"), {}));
        // An unknown operation fails before any step starts, so not even the closing "Done" is
        // logged.
        QVERIFY(log.texts().isEmpty());
    }

    void runOperationTracesEachStep_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("performResult");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("word");

        // The result of a backup ignores the error that the probe sets, and the performResult
        // column has no effect on this row.
        QTest::newRow("backup fails, still true") << int(PackageManagerCorePrivate::Backup)
                                                  << true << true << "backup";
        QTest::newRow("perform fails") << int(PackageManagerCorePrivate::Perform) << false
                                       << false << "perform";
        QTest::newRow("perform") << int(PackageManagerCorePrivate::Perform) << true << true
                                 << "perform";
        QTest::newRow("undo") << int(PackageManagerCorePrivate::Undo) << true << true << "undo";
        // A value outside the known steps must give false and call nothing. The empty word tells
        // the test to expect no header lines.
        QTest::newRow("unknown step") << 7 << true << false << QString();
    }

    void runOperationTracesEachStep()
    {
        QFETCH(int, type);
        QFETCH(bool, performResult);
        QFETCH(bool, expected);
        QFETCH(QString, word);

        ProbeOperation operation;
        operation.performResult = performResult;
        // The "component" value supplies the middle word of the trace line.
        operation.setValue(QLatin1String("component"), QLatin1String("org.comp"));
        // The argument with a space shows the format: items are joined by a comma and a space,
        // without quotes, giving "a, b c".
        operation.setArguments({ QLatin1String("a"), QLatin1String("b c") });
        TestSupport::LogCapture log;
        QCOMPARE(runOperation(&operation, PackageManagerCorePrivate::OperationType(type)),
                 expected);
        QStringList lines;
        if (!word.isEmpty()) {
            lines << word + QLatin1String(" org.comp operation: Probe")
                  << QLatin1String("\t- arguments: a, b c");
        }
        // "Done" closes the trace after failed and unknown steps too.
        lines << QLatin1String("Done");
        QCOMPARE(log.texts(), lines);
        // The probe notes its thread in each step, so a null pointer proves that the unknown step
        // reached none of them.
        QCOMPARE(operation.thread != nullptr, !word.isEmpty());
    }

    void minimumProgressIsNotTraced()
    {
        // The name alone switches the trace off, for perform and undo alike, including the final
        // "Done".
        ProbeOperation operation(QLatin1String("MinimumProgress"));
        TestSupport::LogCapture log;
        QVERIFY(runOperation(&operation, PackageManagerCorePrivate::Perform));
        QVERIFY(runOperation(&operation, PackageManagerCorePrivate::Undo));
        QVERIFY(log.texts().isEmpty());
    }

    void threadedStepKeepsTheEventLoopRunning()
    {
        std::atomic<bool> ticked(false);
        ProbeOperation operation;
        // The step cannot finish before the timer has fired, and the timer fires only if the
        // calling thread keeps handling events. Both must hold for this test to pass quickly.
        operation.waitForTick = &ticked;
        // A failing result shows that the answer is carried back from the other thread, as a
        // default of true would not.
        operation.performResult = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });

        TestSupport::LogCapture quiet;
        QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&operation,
                PackageManagerCorePrivate::Perform));
        QVERIFY(ticked);
        // The pointer is only compared, never followed, as that thread may be gone by now.
        QVERIFY(operation.thread && operation.thread != QThread::currentThread());
    }

    void sharedFlags()
    {
        TestSupport::LogCapture log;
        QVERIFY(!m_core->sharedFlag(QLatin1String("k")));
        m_core->setSharedFlag(QLatin1String("k"));
        QVERIFY(m_core->sharedFlag(QLatin1String("k")));
        m_core->setSharedFlag(QLatin1String("k"), false);
        QVERIFY(!m_core->sharedFlag(QLatin1String("k")));
        // Three reads and two writes make five messages: each call warns, not just the first.
        QCOMPARE(log.count(QLatin1String("sharedFlag is deprecated")), 5);
    }

    void repositoriesFromUserInput()
    {
        Settings &settings = m_core->settings();
        // Copied at the start to prove at the end that neither user nor temporary repositories
        // touch the defaults.
        const QSet<Repository> defaults = settings.defaultRepositories();
        // Three addresses with one repeated leave two entries, since repositories are kept in a
        // set.
        m_core->addUserRepositories({ QLatin1String("http://u/1"), QLatin1String("http://u/1"),
                                      QLatin1String("http://u/2") });
        QCOMPARE(settings.userRepositories().size(), 2);

        m_core->setTemporaryRepositories({ QLatin1String("http://t") }, true);
        QCOMPARE(settings.temporaryRepositories().size(), 1);
        QVERIFY(settings.hasReplacementRepos());
        // Leaving out the second argument must clear the replacement flag set by the call before,
        // and the new list takes the place of the old one.
        m_core->setTemporaryRepositories({ QLatin1String("http://t2") });
        QCOMPARE(settings.temporaryRepositories().values().first().url(),
                 QUrl(QLatin1String("http://t2")));
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.defaultRepositories(), defaults);
    }

    void setDefaultPageVisibleAlwaysAsks()
    {
        QSignalSpy spy(m_core, &PackageManagerCore::wizardPageVisibilityChangeRequested);
        // The request goes out as a signal carrying the visibility first and the page second, and
        // the call answers true even for hiding a page.
        QVERIFY(m_core->setDefaultPageVisible(PackageManagerCore::LicenseCheck, false));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toBool(), false);
        QCOMPARE(spy.first().at(1).toInt(), int(PackageManagerCore::LicenseCheck));
    }
};

PAKWRIGHT_TEST_MAIN(tst_EngineServices)

#include "tst_engineservices.moc"

/*
 * Runs components against small script, form, translation and licence files written to a temporary
 * folder, and compares the values, signals and error texts that come back. One core and one folder
 * are set up in initTestCase and shared by the tests, so cleanup puts the default locale and the
 * allowed languages back after each test. Scripts report what they saw by storing values on the
 * component, which the C++ side then reads. Two tests depend on how a process starts, so they
 * launch a child mode of this program, which builds its own config and core and answers with one
 * printed line.
 */
#include "component.h"
#include "component_p.h"

#include "packagemanagercore.h"
#include "scriptengine.h"
#include "settings.h"
#include "wexupdaterupdate.h"

#include "archivefixtures.h"
#include "enginefixtures.h"
#include "testsupport.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Pakwright;
using EngineFixtures::RootComponent;
using TestSupport::errorOf;
using TestSupport::writeFile;

namespace {

// The name attribute of the root widget is the key under which tests look the form up, not the
// file name. The text "Form1" stands in both the class element and that attribute, so replacing it
// renames the form completely.
const QByteArray form1 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ui version=\"4.0\">\n <class>Form1</class>\n"
        " <widget class=\"QWidget\" name=\"Form1\">\n"
        "  <widget class=\"QLineEdit\" name=\"edit\"/>\n </widget>\n</ui>\n";

// The context "Test" and the source "Hello" must match the QCoreApplication::translate calls in
// the translation test, or the lookup falls back to the source text. The arguments go into the XML
// unescaped, so they must not contain characters such as & or <.
QByteArray translationSource(const char *language, const char *text)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                      "<TS version=\"2.1\" language=\"") + language + "\">\n"
           "<context><name>Test</name><message><source>Hello</source>"
           "<translation>" + text + "</translation></message></context>\n</TS>\n";
}

// A repository entry whose metadata lies in <folder>/<name>.
std::unique_ptr<WexUpdater::Update> package(const QString &folder, const QString &name,
                                             const QHash<QString, QVariant> &more)
{
    QHash<QString, QVariant> data = more;
    // Inserted after the copy, so the argument wins over a "Name" that the caller may have put
    // into the extra values.
    data.insert(QLatin1String("Name"), name);
    return std::make_unique<WexUpdater::Update>(0, QUrl::fromLocalFile(folder), data);
}

// Loads the licences of <folder>/licences with the languages of the process and prints the
// stored (file name, text) pair of the licence "Terms".
int printLicence(const QString &folder)
{
    // The order of these locals matters: they are destroyed in reverse, so the component goes
    // before the core it points to, and the core before its config.
    const auto config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(folder));
    const auto core = EngineFixtures::makeCore(InstallerMarker);
    Component component(core.get());
    component.loadDataFromPackage(*package(folder, QLatin1String("licences"),
            { { "Licenses", QVariantHash{ { "Terms", "license.txt" } } } }));
    const QPair<QString, QString> licence = component.licenses().value(QLatin1String("Terms"));
    std::printf("%s\n", qPrintable(licence.first + QLatin1Char(':') + licence.second));
    return 0;
}

} // namespace

// Started by findsTheVariantOfALaterLanguage, which passes the folder as the first argument and
// sets the language list in the environment of the child.
PAKWRIGHT_CHILD_MODE(licenceInLanguages)
{
    return printLicence(arguments.value(0));
}

// Prints how many forms were loaded and whether "Form1" is among them, so a run that loads nothing
// answers "0 none". loadsNoFormsWithoutWidgets expects exactly that line.
PAKWRIGHT_CHILD_MODE(formsInConsole)
{
    const QString folder = arguments.value(0);
    const auto config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(folder));
    const auto core = EngineFixtures::makeCore(InstallerMarker);
    Component component(core.get());
    component.loadUserInterfaces(QDir(folder), { QLatin1String("*.ui") });
    std::printf("%d %s\n", int(component.userInterfaces().size()),
                component.userInterface(QLatin1String("Form1")) ? "found" : "none");
    return 0;
}

// QTest calls the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. Files in the shared folder stay there between
// tests, so the tests keep theirs in separate subfolders or overwrite them before use.
class tst_ComponentScript : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, after the core and the config that refer to
    // paths inside it.
    QTemporaryDir m_dir;
    std::unique_ptr<TestSupport::MetaResource> m_config;
    std::unique_ptr<PackageManagerCore> m_core;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Compiles a translation of "Hello" (context "Test") into <folder>/<language>.qm.
    void writeTranslation(const QString &folder, const char *language, const char *text)
    {
        const QString source = folder + QLatin1Char('/') + QLatin1String(language)
                + QLatin1String(".ts");
        // A failing QVERIFY returns from this helper only; the calling test carries on, although
        // the failure is recorded. A failed write thus skips the compiler run below.
        QVERIFY(writeFile(source, translationSource(language, text)));
        const ArchiveFixtures::ToolRun run = ArchiveFixtures::runTool(
                QLibraryInfo::location(QLibraryInfo::BinariesPath) + QLatin1String("/lrelease"),
                { source, QLatin1String("-qm"),
                  folder + QLatin1Char('/') + QLatin1String(language) + QLatin1String(".qm") });
        // Shows the output of the tool as the failure message, since the exit code alone would not
        // tell what was wrong with the source file.
        QVERIFY2(run.finished && run.exitCode == 0, run.output.constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(path("target")));
        m_core = EngineFixtures::makeCore(InstallerMarker);

        // The doubled folder is deliberate: the outer one acts as the repository address and the
        // inner one carries the package name, which is where a component finds its metadata.
        const QString licences = path("licences/licences");
        QVERIFY(writeFile(licences + QLatin1String("/license.txt"), "English"));
        // The bytes c3 a4 are the UTF-8 form of a single letter, so the tests also notice a text
        // decoded with a different encoding.
        QVERIFY(writeFile(licences + QLatin1String("/license_de.txt"), "Deutsch \xc3\xa4"));
    }

    void cleanup()
    {
        // Done here and not at the end of a test, because a failed check leaves the test function
        // early and would otherwise pass its locale on to the next row.
        QLocale::setDefault(QLocale::system());
        m_core->settings().setTranslations(QStringList());
    }

    void cleanupTestCase()
    {
        // Ends the core while the config is still mounted and the folder still exists.
        m_core.reset();
    }

    void bindsTheScriptToItsComponent_data()
    {
        // The names contain characters that would end or change a JavaScript string literal if
        // they were pasted into source text unescaped. For a\'b, escaping the quote alone gives
        // a\\'b: the two backslashes form a pair and the quote closes the string early.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "plain";
        QTest::newRow("quote") << "it's";
        QTest::newRow("backslash and quote") << "a\\'b";
        QTest::newRow("line break") << "line\nbreak";
        // These bytes encode U+2028, which JavaScript counts as a line terminator and older
        // editions of the language forbid inside string literals.
        QTest::newRow("line separator") << QString::fromUtf8("line\xe2\x80\xa8separator");
    }

    void bindsTheScriptToItsComponent()
    {
        QFETCH(QString, name);
        RootComponent component(m_core.get(), name);
        // The spy has to exist before the script is loaded, since it counts only signals sent
        // after its creation.
        QSignalSpy loaded(component.get(), &Component::loaded);
        // retranslateUi counts its own calls in a stored value: the first call reads the default
        // '0' and stores "1", which shows that loading calls it once. The later languageChanged
        // reads "1" and stores "2".
        component.loadScript(m_dir.path(), "function Component() {\n"
                "    component.setValue('seen', component.name);\n"
                "}\n"
                "Component.prototype.retranslateUi = function() {\n"
                "    var count = Number(component.value('translated', '0')) + 1;\n"
                "    component.setValue('translated', String(count));\n"
                "}\n");
        QCOMPARE(component->value(QLatin1String("seen")), name);
        QCOMPARE(component->value(QLatin1String("translated")), QString::fromLatin1("1"));
        QCOMPARE(loaded.count(), 1);

        component->languageChanged();
        QCOMPARE(component->value(QLatin1String("translated")), QString::fromLatin1("2"));
    }

    void keepsItsScriptWhenLoadingFails()
    {
        RootComponent component(m_core.get(), QLatin1String("kept"));
        component->setValidatorCallbackName(QLatin1String("mayLeave"));
        // With a callback name but no script the page is refused. The true result at the end can
        // therefore come only from the script loaded next.
        QVERIFY(!component->validatePage());

        component.loadScript(m_dir.path(), "function Component() {}\n"
                "Component.prototype.mayLeave = function() { return true; }\n");
        // Created after the successful load, so the expected count of 0 covers just the two
        // failing loads.
        QSignalSpy loaded(component.get(), &Component::loaded);
        const QString missing = path("missing.qs");
        QCOMPARE(errorOf([&] { component->loadComponentScript(missing); }),
                 QString::fromLatin1("Could not open the requested script file at %1: "
                                     "No such file or directory.").arg(missing));
        // The constructor lacks its closing brace. Only the start of the message is compared,
        // because the rest is the wording of the script engine.
        const QString broken = errorOf([&] {
            component.loadScript(m_dir.path(), "function Component() {");
        });
        QVERIFY2(broken.startsWith(QString::fromLatin1("Exception while loading the component "
                "script '%1'. (SyntaxError: ").arg(path("kept.qs"))), qPrintable(broken));
        QCOMPARE(loaded.count(), 0);
        // The callback of the first script still answers, so neither a missing file nor a syntax
        // error may discard a script that is already loaded.
        QVERIFY(component->validatePage());
    }

    void validatesPagesThroughTheCallback_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("valid");

        // "no" returns the number 0 instead of a boolean, so the result must be judged by its
        // truth value.
        const QByteArray script = "function Component() {}\n"
                "Component.prototype.yes = function() { return true; }\n"
                "Component.prototype.no = function() { return 0; }\n";
        QTest::newRow("no callback") << script << QString() << true;
        QTest::newRow("callback says yes") << script << "yes" << true;
        QTest::newRow("callback says no") << script << "no" << false;
        QTest::newRow("missing callback") << script << "missing" << false;
        // Without a Component constructor there is no object to hold the callback. A global
        // function of the same name does not count, and loading such a script must not throw.
        QTest::newRow("no constructor") << QByteArray("var yes = function() { return true; };")
                                        << "yes" << false;
    }

    void validatesPagesThroughTheCallback()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, callback);
        QFETCH(bool, valid);

        RootComponent component(m_core.get(), QLatin1String("validating"));
        component.loadScript(m_dir.path(), script);
        component->setValidatorCallbackName(callback);
        QCOMPARE(component->validatePage(), valid);
    }

    void runsTheInstallationHook()
    {
        RootComponent component(m_core.get(), QLatin1String("beginning"));
        // No script is loaded yet, and the call must then pass without throwing.
        component->beginInstallation();

        component.loadScript(m_dir.path(), "function Component() {}\n"
                "Component.prototype.beginInstallation = function() {\n"
                "    component.setValue('began', 'yes');\n"
                "    if (component.value('fail') == 'yes')\n"
                "        throw new Error('cannot begin');\n"
                "}\n");
        // 'fail' is not set at this point, so the hook runs through. Once it is "yes", the same
        // hook throws, and the script error must reach C++ as an exception with the text of the
        // JavaScript error.
        component->beginInstallation();
        QCOMPARE(component->value(QLatin1String("began")), QString::fromLatin1("yes"));
        component->setValue(QLatin1String("fail"), QLatin1String("yes"));
        QCOMPARE(errorOf([&] { component->beginInstallation(); }),
                 QString::fromLatin1("Error: cannot begin"));
    }

    void loadsTheScriptNamedByItsMetadata()
    {
        RootComponent component(m_core.get(), QLatin1String("named"));
        QVERIFY(writeFile(path("meta/named/installscript.qs"),
                          "function Component() { component.setValue('ran', 'yes'); }"));
        QSignalSpy loaded(component.get(), &Component::loaded);
        // Two incomplete states are tried: first neither a folder nor a "Script" value, then the
        // folder alone. Both calls must return quietly without sending loaded.
        component->loadComponentScript();
        component->setLocalTempPath(path("meta"));
        component->loadComponentScript();
        QCOMPARE(loaded.count(), 0);

        // The value is a bare file name. It is resolved through the temporary path and the
        // component name, giving meta/named/installscript.qs.
        component->setValue(QLatin1String("Script"), QLatin1String("installscript.qs"));
        component->loadComponentScript();
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(component->value(QLatin1String("ran")), QString::fromLatin1("yes"));
    }

    void loadsForms()
    {
        const QString forms = path("forms/forms");
        QVERIFY(writeFile(forms + QLatin1String("/form1.ui"), form1));
        // Cut off in the middle of a tag. The patterns used first do not match this file, so it
        // causes an error only when it is requested by name further down.
        QVERIFY(writeFile(forms + QLatin1String("/bad.ui"), "<ui version=\"4.0\"><widget"));

        Component component(m_core.get());
        // The value is a comma-separated list, and the space after the comma must not become part
        // of the second pattern. A pattern that matches no file is not an error.
        component.loadDataFromPackage(*package(path("forms"), QLatin1String("forms"),
                { { "UserInterfaces", "form1.ui, nothing*.ui" } }));
        QWidget *const form = component.userInterface(QLatin1String("Form1"));
        QVERIFY(form);
        QVERIFY(!form->parent());
        QVERIFY(form->findChild<QWidget *>(QLatin1String("edit")));
        QCOMPARE(component.userInterfaces(), QStringList({ "Form1" }));
        // Reads the list once more through the property system, the way by which scripts reach it.
        QCOMPARE(component.property("userInterfaces").toStringList(), QStringList({ "Form1" }));
        QCOMPARE(component.userInterface(QLatin1String("Form2")), nullptr);

        const QString error = errorOf([&] {
            component.loadUserInterfaces(QDir(forms), { QLatin1String("bad.ui") });
        });
        QVERIFY2(error.startsWith(QLatin1String(
                "Could not load the requested UI file 'bad.ui'. Error: ")), qPrintable(error));
        // The fixed prefix has 54 characters, so a size above 55 means that at least two
        // characters of actual error text follow it.
        QVERIFY(error.size() > 55);
        // The same pointer as before: a failed load must neither remove nor replace a form that
        // was loaded earlier.
        QCOMPARE(component.userInterface(QLatin1String("Form1")), form);
    }

    void keepsOneFormPerName()
    {
        const QString forms = path("twins");
        QByteArray twin = form1;
        twin.replace("Form1", "Twin");
        QVERIFY(writeFile(forms + QLatin1String("/a.ui"), twin));
        QVERIFY(writeFile(forms + QLatin1String("/b.ui"), twin));
        // Counts the living top-level widgets with the shared name; each comparison adds 0 or 1. A
        // surplus form that was built but not deleted would show up here even though the component
        // does not list it.
        const auto twins = [] {
            int count = 0;
            const QWidgetList widgets = QApplication::topLevelWidgets();
            for (const QWidget *widget : widgets)
                count += widget->objectName() == QLatin1String("Twin");
            return count;
        };

        {
            // The inner block ends the life of the component before the last check, which then
            // expects its form to be gone as well.
            Component component(m_core.get());
            component.loadUserInterfaces(QDir(forms), { QLatin1String("*.ui") });
            QCOMPARE(component.userInterfaces(), QStringList({ "Twin" }));
            QCOMPARE(twins(), 1);
        }
        QCOMPARE(twins(), 0);
    }

    void loadsNoFormsWithoutWidgets()
    {
        const QString forms = path("console");
        QVERIFY(writeFile(forms + QLatin1String("/form1.ui"), form1));
        // The form file is valid, so the "0 none" expected below comes from the conditions in the
        // child process and not from a parse error.
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("formsInConsole"), { forms });
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput.trimmed(), QByteArray("0 none"));
    }

    void installsTranslationsOfTheLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("hello");

        QTest::newRow("German") << "de_DE" << QStringList() << "Hallo";
        QTest::newRow("French") << "fr_FR" << QStringList() << "Bonjour";
        // "de_DE" in the allowed list lets the file de.qm through, although the file is named by
        // the language alone. With only "fr" allowed, the German file is left out and the source
        // text "Hello" comes back.
        QTest::newRow("German allowed") << "de_DE" << QStringList({ "fr", "de_DE" }) << "Hallo";
        QTest::newRow("German not allowed") << "de_DE" << QStringList({ "fr" }) << "Hello";
        QTest::newRow("no file for the language") << "it_IT" << QStringList() << "Hello";
    }

    void installsTranslationsOfTheLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, allowed);
        QFETCH(QString, hello);

        const QString folder = path("translations/translations");
        // Compiles once for the whole set of rows. The check looks for fr.qm because it is the
        // file written last.
        if (!QFileInfo::exists(folder + QLatin1String("/fr.qm"))) {
            QVERIFY(QDir().mkpath(folder));
            writeTranslation(folder, "de", "Hallo");
            writeTranslation(folder, "fr", "Bonjour");
        }
        // Both settings must be in place before the component loads its package, as they decide
        // which translation files it installs.
        QLocale::setDefault(QLocale(locale));
        m_core->settings().setTranslations(allowed);

        {
            // The translation has to last exactly as long as the component. After this block the
            // lookup must return the source text again, or the translator would affect later rows.
            Component component(m_core.get());
            component.loadDataFromPackage(*package(path("translations"),
                    QLatin1String("translations"), { { "Translations", "*.qm" } }));
            QCOMPARE(QCoreApplication::translate("Test", "Hello"), hello);
        }
        QCOMPARE(QCoreApplication::translate("Test", "Hello"), QString::fromLatin1("Hello"));
    }

    void readsLicencesInTheLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("German") << "de_DE" << QString::fromUtf8("Deutsch \xc3\xa4");
        // There is no file for Austria, so de_AT must fall back to the language alone and find
        // license_de.txt.
        QTest::newRow("Austrian German") << "de_AT" << QString::fromUtf8("Deutsch \xc3\xa4");
        QTest::newRow("English") << "en_US" << "English";
        QTest::newRow("no variant") << "it_IT" << "English";
    }

    void readsLicencesInTheLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);

        QLocale::setDefault(QLocale(locale));
        Component component(m_core.get());
        component.loadDataFromPackage(*package(path("licences"), QLatin1String("licences"),
                { { "Licenses", QVariantHash{ { "Terms", "license.txt" } } } }));
        // The stored file name stays that of the metadata, "license.txt", even when the text was
        // taken from license_de.txt.
        QCOMPARE(component.licenses().value(QLatin1String("Terms")),
                 qMakePair(QString::fromLatin1("license.txt"), text));
    }

    void findsTheVariantOfALaterLanguage()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // French comes first but has no licence file. The search must go on to German instead of
        // settling for the English base file after the first miss. A separate process is used so
        // that the list is present from its start and does not touch the other tests.
        environment.insert(QLatin1String("LANGUAGE"), QLatin1String("fr_FR:de_DE"));
        const TestSupport::ChildResult child = TestSupport::runChild(
                QLatin1String("licenceInLanguages"), { path("licences") }, environment);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.standardOutput.trimmed(), QByteArray("license.txt:Deutsch \xc3\xa4"));
    }

    void refusesLicencesItCannotRead_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing.txt" << "No such file or directory";
        // This path leads back to the existing license.txt in the same folder, and the absolute
        // one below names that file too. Both are refused all the same, so the rule applies to the
        // form of the name and not to the place where it ends up.
        QTest::newRow("parent folder") << "../licences/license.txt"
                << "The name must stay inside the package folder.";
        QTest::newRow("absolute") << path("licences/licences/license.txt")
                << "The name must stay inside the package folder.";
    }

    void refusesLicencesItCannotRead()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, error);

        // The trailing slash is needed because the expected message joins folder and file name
        // directly.
        const QString folder = path("licences/licences/");
        Component component(m_core.get());
        // Loads one good licence first, so that the final check can show that a refused call
        // neither adds "Other" nor drops "Terms".
        component.loadLicenses(folder, { { "Terms", "license.txt" } });
        // The two-argument form of arg fills both places in one pass, so a percent sign with a
        // digit inside the path is not taken for a placeholder.
        QCOMPARE(errorOf([&] { component.loadLicenses(folder, { { "Other", fileName } }); }),
                 QString::fromLatin1("Could not open the requested license file '%1'. Error: %2")
                 .arg(folder + fileName, error));
        QCOMPARE(component.licenses().keys(), QStringList({ "Terms" }));
    }

    void offersScriptsExactlyItsInterface()
    {
        const QMetaObject &meta = Component::staticMetaObject;
        QStringList properties;
        // Starting at the offset skips what the base classes declare. The list is compared in
        // order, so adding, removing or moving a property of Component requires a change here.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            properties.append(QString::fromLatin1("%1 %2%3").arg(
                    QLatin1String(property.typeName()), QLatin1String(property.name()),
                    QLatin1String(property.isWritable() ? " writable" : "")));
        }
        QCOMPARE(properties, QStringList({ "QString name", "QString displayName",
                "bool autoCreateOperations writable", "QStringList archives",
                "QStringList userInterfaces", "QStringList dependencies",
                "QStringList autoDependencies", "bool fromOnlineRepository",
                "QUrl repositoryUrl", "bool default", "bool installed", "bool enabled writable" }));

        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // Signals count as public in the meta-object and stay in the list, while protected and
            // private slots are dropped.
            if (method.access() != QMetaMethod::Public)
                continue;
            QStringList parameters;
            for (int p = 0; p < method.parameterCount(); ++p) {
                parameters.append(QString::fromLatin1(method.parameterTypes().at(p) + ' '
                                                      + method.parameterNames().at(p)));
            }
            methods.append(QString::fromLatin1("%1(%2)").arg(QLatin1String(method.name()),
                                                             parameters.join(QLatin1String(", "))));
        }

        // The meta-object holds a separate entry for each call form that default arguments allow,
        // hence value with two parameters and again with one. Parameter names are compared too, so
        // renaming one fails the test.
        QStringList expected{ "loaded()", "virtualStateChanged()",
                "valueChanged(QString key, QString value)",
                "setAutoCreateOperations(bool autoCreateOperations)",
                "setValue(QString key, QString value)",
                "value(QString key, QString defaultValue)", "value(QString key)",
                "userInterface(QString name)", "beginInstallation()", "createOperations()",
                "createOperationsForArchive(QString archive)",
                "createOperationsForPath(QString path)",
                "registerPathForUninstallation(QString path, bool wipe)",
                "registerPathForUninstallation(QString path)" };
        for (const QString operation : { "addOperation", "addElevatedOperation" }) {
            // Covers ten optional parameters, from the full form down to the operation name alone:
            // 11 entries for each of the two methods. The overload with a list follows, which
            // makes 12.
            for (int count = 10; count >= 0; --count) {
                QStringList parameters{ QLatin1String("QString operation") };
                for (int p = 1; p <= count; ++p)
                    parameters.append(QString::fromLatin1("QString parameter%1").arg(p));
                expected.append(operation + '(' + parameters.join(QLatin1String(", ")) + ')');
            }
            expected.append(operation + "(QString operation, QStringList parameters)");
        }
        expected << "addDownloadableArchive(QString path)"
                 << "removeDownloadableArchive(QString path)"
                 << "addStopProcessForUpdateRequest(QString process)"
                 << "removeStopProcessForUpdateRequest(QString process)"
                 << "setStopProcessForUpdateRequest(QString process, bool requested)"
                 << "addDependency(QString newDependency)" << "isDefault()"
                 << "isAutoDependOn(QSet<QString> componentsToInstall)" << "setInstalled()"
                 << "isInstalled()" << "installationRequested()" << "setUninstalled()"
                 << "isUninstalled()" << "uninstallationRequested()"
                 << "isFromOnlineRepository()" << "setUpdateAvailable(bool isUpdateAvailable)"
                 << "updateRequested()" << "componentChangeRequested()";
        QCOMPARE(methods, expected);
        // The meta-object knows parameter types by name only. The set type must also be
        // registered, or a call to isAutoDependOn through the meta-object could not build its
        // argument.
        QVERIFY(QMetaType::type("QSet<QString>") != QMetaType::UnknownType);
    }

    void answersScriptsThroughItsProperties()
    {
        RootComponent component(m_core.get(), QLatin1String("props"));
        component->setValue(QLatin1String("DisplayName"), QLatin1String("Props"));
        component->setValue(QLatin1String("Dependencies"), QLatin1String("a, b"));
        // Writes enabled before reading it, so the last item shows the new value. The brackets
        // around 'default' avoid using a reserved word as a plain name. The dependencies "a, b"
        // arrive as a list of two, which join turns into "a,b" without the space.
        component.loadScript(m_dir.path(), "function Component() {\n"
                "    component.enabled = false;\n"
                "    component.setValue('seen', [component.displayName, component.dependencies,\n"
                "        component.autoCreateOperations, component.installed,\n"
                "        component['default'], component.enabled].join('|'));\n"
                "}\n");
        QCOMPARE(component->value(QLatin1String("seen")),
                 QString::fromLatin1("Props|a,b|true|false|false|false"));
        // Confirms that the assignment in the script reached the C++ object and was not just kept
        // on the script side.
        QVERIFY(!component->isEnabled());
    }
};

PAKWRIGHT_TEST_MAIN(tst_ComponentScript)

#include "tst_componentscript.moc"

/*
 * Checks how Settings is read from a configuration file and how its repository sets, proxies and
 * copies behave afterwards. A typical case builds XML in memory, writes it to a numbered file in a
 * temporary directory and parses it with Settings::fromFileAndPrefix. The outcome is then judged
 * by the text of the thrown Error, by the warnings captured while parsing, or through the getters.
 * Strict parsing turns an unknown element or attribute into an error, while relaxed parsing logs
 * it and goes on. Table-driven slots take their rows from the slot of the same name ending in
 * _data, which Qt Test runs first.
 */
#include "settings.h"

#include "errors.h"

#include "configfixtures.h"
#include "testsupport.h"

#include <QNetworkProxy>
#include <QTemporaryDir>

using namespace Pakwright;

// QTest::addColumn and QFETCH look values up by metatype, so the types used as columns must be
// declared. The macro has to stand at global scope, which is why it comes before the unnamed
// namespace and spells the types in full.
Q_DECLARE_METATYPE(Pakwright::Settings::ParseMode)
Q_DECLARE_METATYPE(Pakwright::Settings::RepositoryUpdateResult)
Q_DECLARE_METATYPE(Pakwright::Settings::RepositoryUpdates)

namespace {

// Children of the root element only; TestSupport::configXml adds the rest. The text has to stay
// valid in strict mode, because cutOffFilesEndInAReaderError expects the uncut version to parse.
// The password doubles as a marker that passwordsStayOutOfTheLog searches for, so both places must
// change together.
const char fullConfig[] =
        "<Name>Product</Name>\n"
        "<Version>1.0</Version>\n"
        "<Title>Installer</Title>\n"
        "<RunProgramArguments>a b <Argument>x y</Argument></RunProgramArguments>\n"
        "<Translations><Translation>De_DE</Translation> Fr_FR</Translations>\n"
        "<RemoteRepositories>\n"
        " <Repository><Url>http://host/repo</Url><Username>user</Username>"
        "<Password>s3cr3t-pw</Password><DisplayName>Main</DisplayName>"
        "<Enabled>1</Enabled></Repository>\n"
        "</RemoteRepositories>\n"
        "<TargetDir>@homeDir@/Product</TargetDir>";

// Turns the outcome of a read into a comparable string: the message of a thrown Error, or a null
// QString when the file parses. A case that expects a message therefore fails in its comparison
// when nothing is thrown. Exceptions that are not an Error pass through to the test.
QString errorText(const QString &path, const QString &prefix, Settings::ParseMode mode)
{
    try {
        Settings::fromFileAndPrefix(path, prefix, mode);
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

// The flag is true unless stated, because repositories read from a configuration file come out as
// default ones, which readsRepositoryElements checks. combinesRepositorySets passes false for its
// user and temporary entries.
Repository repository(const char *url, bool isDefault = true)
{
    return Repository(QUrl(QLatin1String(url)), isDefault);
}

} // namespace

// Qt Test runs the slots on one instance, so the directory and the file counter are shared by the
// cases. The counter keeps rising from row to row, and no numbered file is written twice.
class tst_Settings : public QObject
{
    Q_OBJECT

private:
    // The first call makes 1.xml, the next 2.xml. Since the counter is raised before use, m_files
    // afterwards is the number of the file just written, and
    // relaxedModeWarnsAndStoresUnknownElements rebuilds the path from it.
    QString write(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QString::number(++m_files) + QLatin1String(".xml"));
        QFile file(path);
        // A file that cannot be written ends the program through qFatal. QVERIFY is no option in a
        // helper with a return value, as it leaves the function with a plain return.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("Cannot write %s", qPrintable(path));
        return path;
    }

    // The prefix ends in a slash, which explains the double slash in the paths
    // makesPicturePathsAbsolute expects. Errors are not caught here, so an unexpected one leaves
    // the calling slot as an exception.
    Settings read(const QByteArray &children, Settings::ParseMode mode = Settings::Strict)
    {
        return Settings::fromFileAndPrefix(write(TestSupport::configXml(children)),
                                           QLatin1String(":/metadata/installer-config/"), mode);
    }

    // QTemporaryDir deletes itself and its contents on destruction, so the cases do not clean up
    // their files.
    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void readingFailsWithItsMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QString>("expected");

        const QByteArray version = "<Version>1</Version>";
        const QByteArray name = "<Name>P</Name>";
        // Missing required values, a wrong root, duplicates and broken XML are errors in both
        // modes, so these rows are added once per mode. The mode is part of the row name to tell
        // the two apart.
        for (const Settings::ParseMode mode : { Settings::Strict, Settings::Relaxed }) {
            const char *const modeName = mode == Settings::Strict ? "strict " : "relaxed ";
            // The parameter hides the outer variable name, which holds an XML element. The joined
            // row name is a temporary that lives until newRow has returned.
            auto row = [modeName](const char *name) -> QTestData & {
                return QTest::newRow((QByteArray(modeName) + name).constData());
            };
            row("no name") << TestSupport::configXml(version) << mode
                           << "Missing or empty <Name> tag in %1.";
            // An element that is present but empty counts as missing. A single blank is enough to
            // pass, as fillsDefaults shows.
            row("empty name") << TestSupport::configXml("<Name></Name>" + version) << mode
                              << "Missing or empty <Name> tag in %1.";
            row("no version") << TestSupport::configXml(name) << mode
                              << "Missing or empty <Version> tag in %1.";
            row("other root") << QByteArray("<?xml version=\"1.0\"?>\n<Foo><Name>P</Name></Foo>")
                              << mode
                              << "Error in %1, line 2, column 5: Unexpected element 'Foo' as root "
                                 "element.";
            // The second title is the one reported: 34 characters of name and version, 16 for the
            // first title and 7 for the second start tag give 57.
            row("title twice")
                    << TestSupport::configXml(name + version + "<Title>a</Title><Title>b</Title>")
                    << mode << "Error in %1, line 3, column 57: Element 'Title' has been defined "
                               "before.";
            // Refused at its first appearance in the file, because the prefix argument already
            // occupies that key. readsTheWholeConfiguration reads it back with value().
            row("prefix element") << TestSupport::configXml(name + version + "<Prefix>x</Prefix>")
                                  << mode << "Error in %1, line 3, column 42: Element 'Prefix' has "
                                             "been defined before.";
            // Argument takes text only, and relaxed mode does not soften that. An unknown child
            // directly below RunProgramArguments is different: relaxed mode skips it with a
            // warning.
            row("element inside argument")
                    << TestSupport::configXml(name + version + "<RunProgramArguments><Argument>a"
                                              "<b/></Argument></RunProgramArguments>")
                    << mode << "Error in %1, line 3, column 70: Expected character data.";
            row("empty file") << QByteArray() << mode
                              << "Error in %1, line 1, column 0: Premature end of document.";
        }
        // The remaining rows are errors in strict mode only and therefore stand outside the loop.
        // The relaxed cases further down show how similar input is tolerated.
        QTest::newRow("strict unknown element")
                << TestSupport::configXml(name + version + "<Foo>x</Foo>") << Settings::Strict
                << "Error in %1, line 3, column 39: Unexpected element 'Foo'.";
        QTest::newRow("strict attribute")
                << TestSupport::configXml(name + version + "<Title lang=\"de\">x</Title>")
                << Settings::Strict
                << "Error in %1, line 3, column 51: Unexpected attribute for element 'Title'.";
        // Both the unknown name and the attribute are wrong, yet one message comes out, that of
        // the later check. Relaxed mode logs both, the element first.
        QTest::newRow("strict unknown element with attribute reports the last check")
                << TestSupport::configXml(name + version + "<Foo a=\"1\">x</Foo>")
                << Settings::Strict
                << "Error in %1, line 3, column 45: Unexpected attribute for element 'Foo'.";
        // Relaxed mode takes this element as another name for the maintenance tool's, see
        // relaxedModeTakesOldToolNames.
        QTest::newRow("strict old tool name")
                << TestSupport::configXml(name + version + "<UninstallerName>u</UninstallerName>")
                << Settings::Strict
                << "Error in %1, line 3, column 51: Unexpected element 'UninstallerName'.";
        QTest::newRow("strict unknown list item")
                << TestSupport::configXml(name + version + "<Translations><Foo>x</Foo>"
                                                           "</Translations>")
                << Settings::Strict << "Error in %1, line 3, column 53: Unexpected element 'Foo'.";
        // The list's start tag adds 21 characters and the item's 16 to the 34 before them, which
        // gives column 71.
        QTest::newRow("strict list item with attribute")
                << TestSupport::configXml(name + version + "<RunProgramArguments><Argument a=\"1\">"
                                                           "x</Argument></RunProgramArguments>")
                << Settings::Strict
                << "Error in %1, line 3, column 71: Unexpected attribute for element 'Argument'.";
        QTest::newRow("strict unknown repository child")
                << TestSupport::configXml(name + version + "<RemoteRepositories><Repository>"
                                                           "<Port>1</Port></Repository>"
                                                           "</RemoteRepositories>")
                << Settings::Strict << "Error in %1, line 3, column 72: Unexpected element 'Port'.";
        QTest::newRow("strict unknown repository list child")
                << TestSupport::configXml(name + version + "<RemoteRepositories><Mirror/>"
                                                           "</RemoteRepositories>")
                << Settings::Strict
                << "Error in %1, line 3, column 63: Unexpected element 'Mirror'.";
    }

    // The path is not known when the rows are built, so arg() puts it into the message just before
    // comparing.
    void readingFailsWithItsMessage()
    {
        QFETCH(QByteArray, content);
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QString, expected);
        const QString path = write(content);
        QCOMPARE(errorText(path, QString(), mode), expected.arg(path));
    }

    // The directory exists and only the file is absent. Relaxed mode makes no difference here,
    // because it tolerates content and not a failure to open.
    void missingFileFailsToOpen()
    {
        const QString path = m_dir.filePath(QLatin1String("absent.xml"));
        QCOMPARE(errorText(path, QString(), Settings::Relaxed),
                 QLatin1String("Could not open settings file %1 for reading: No such file or "
                               "directory").arg(path));
    }

    // A truncated file must not pass for a shorter valid configuration in either mode, wherever
    // the cut falls.
    void cutOffFilesEndInAReaderError()
    {
        const QByteArray content = TestSupport::configXml(fullConfig);
        // Relaxed parsing may log warnings for the many cut files; nothing is asserted on them.
        TestSupport::LogCapture quiet;
        for (const Settings::ParseMode mode : { Settings::Strict, Settings::Relaxed }) {
            // The closing root tag has 12 characters and the bound is exclusive, so the longest
            // cut still lacks the final r and the bracket. Length 0 is the empty file.
            for (int length = 0; length < content.lastIndexOf("</Installer>") + 11; ++length) {
                const QString path = write(content.left(length));
                const QString error = errorText(path, QString(), mode);
                // Only the beginning is compared, because line, column and reason depend on the
                // cut. The failure text names the length, which is enough to reproduce it.
                if (!error.startsWith(QLatin1String("Error in ") + path + QLatin1String(", line ")))
                    QFAIL(qPrintable(QString::fromLatin1("cut at %1: '%2'").arg(length).arg(error)));
            }
        }
        // Without this check the loop would also pass for content that is broken before any cut.
        QCOMPARE(errorText(write(content), QString(), Settings::Strict), QString());
    }

    // An element that is wrong in two ways yields two warnings but is still stored under its own
    // name. Only its direct text counts: the nested i element is dropped, so the value is bar and
    // not barskipped.
    void relaxedModeWarnsAndStoresUnknownElements()
    {
        TestSupport::LogCapture log;
        const Settings settings = read("<Name>P</Name><Version>1</Version>\n"
                                       "<Foo a=\"1\">bar<i>skipped</i></Foo>", Settings::Relaxed);
        // read() does not return the path, so it is put together again from the counter. That
        // holds only as long as no other file is written in between.
        const QString path = m_dir.filePath(QString::number(m_files) + QLatin1String(".xml"));
        QCOMPARE(log.texts(), QStringList()
                 << QString::fromLatin1("Ignoring following settings reader error in %1, line 4, "
                                        "column 11: Unexpected element 'Foo'.").arg(path)
                 << QString::fromLatin1("Ignoring following settings reader error in %1, line 4, "
                                        "column 11: Unexpected attribute for element 'Foo'.")
                    .arg(path));
        QCOMPARE(settings.value(QLatin1String("Foo")).toString(), QLatin1String("bar"));
        QCOMPARE(log.messages().first().type, QtWarningMsg);
    }

    // Both old elements are given, so the ini file name comes from its own element and is not
    // derived from the tool name as in fillsDefaults.
    void relaxedModeTakesOldToolNames()
    {
        const Settings settings = read("<Name>P</Name><Version>1</Version>"
                                       "<UninstallerName>Uninstall</UninstallerName>"
                                       "<UninstallerIniFile>old.ini</UninstallerIniFile>",
                                       Settings::Relaxed);
        QCOMPARE(settings.maintenanceToolName(), QLatin1String("Uninstall"));
        QCOMPARE(settings.maintenanceToolIniFile(), QLatin1String("old.ini"));
    }

    // An unknown child is skipped together with its subtree, even where nested elements have names
    // that are valid elsewhere. The word no marks the values that must not surface.
    void relaxedModeSkipsUnknownChildrenWhole()
    {
        TestSupport::LogCapture log;
        const Settings settings = read(
                "<Name>P</Name><Version>1</Version>\n"
                "<RunProgramArguments>a<Foo><Argument>no</Argument></Foo><Argument>b</Argument>"
                "</RunProgramArguments>\n"
                "<Translations><Translation x=\"1\">no</Translation><Translation>de</Translation>"
                "</Translations>\n"
                "<RemoteRepositories>\n"
                " <Mirror><Repository><Url>http://no/</Url></Repository></Mirror>\n"
                " <Repository><Url>http://host/repo</Url><Extra><Title>no</Title></Extra>"
                "<DisplayName>Main</DisplayName></Repository>\n"
                "</RemoteRepositories>\n"
                "<Title>T</Title>", Settings::Relaxed);
        // Four subtrees are skipped with one warning each, as their nested elements are not
        // reported. A list item with an attribute is dropped entirely, unlike a top-level element
        // with an attribute, whose text is kept.
        QCOMPARE(log.texts().size(), 4);
        QVERIFY(log.containsPart(QLatin1String("Unexpected element 'Foo'.")));
        QVERIFY(log.containsPart(QLatin1String("Unexpected attribute for element 'Translation'.")));
        QVERIFY(log.containsPart(QLatin1String("Unexpected element 'Mirror'.")));
        QVERIFY(log.containsPart(QLatin1String("Unexpected element 'Extra'.")));
        // The title follows the lists in the file. Reading T shows that the reader was back at the
        // right level after each skip and did not take the title inside Extra.
        QCOMPARE(settings.title(), QLatin1String("T"));
        QCOMPARE(settings.runProgramArguments(), QStringList({ "a", "b" }));
        QCOMPARE(settings.translations(), QStringList({ "de" }));
        Repository expected = repository("http://host/repo");
        expected.setDisplayName(QLatin1String("Main"));
        QCOMPARE(settings.defaultRepositories(), QSet<Repository>({ expected }));
    }

    // Of the texts tried only 1 enables a repository; the word true reads as false, and without
    // the element the repository is enabled. A repeated Url or Enabled inside one repository is
    // allowed and the later text wins, whereas a repeated Title is an error.
    void readsRepositoryElements_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled one") << QByteArray("<Url>http://h/</Url><Enabled>1</Enabled>")
                                     << "http://h/" << true;
        QTest::newRow("enabled zero") << QByteArray("<Url>http://h/</Url><Enabled>0</Enabled>")
                                      << "http://h/" << false;
        QTest::newRow("enabled true") << QByteArray("<Url>http://h/</Url><Enabled>true</Enabled>")
                                      << "http://h/" << false;
        QTest::newRow("enabled absent") << QByteArray("<Url>http://h/</Url>") << "http://h/"
                                        << true;
        QTest::newRow("later text counts")
                << QByteArray("<Url>http://a/</Url><Enabled>1</Enabled><Url>http://b/</Url>"
                              "<Enabled>0</Enabled>") << "http://b/" << false;
        // A repository without an address is still added, with an empty URL.
        QTest::newRow("no url") << QByteArray("<Enabled>1</Enabled>") << "" << true;
    }

    void readsRepositoryElements()
    {
        QFETCH(QByteArray, children);
        QFETCH(QString, url);
        QFETCH(bool, enabled);
        const Settings settings = read("<Name>P</Name><Version>1</Version><RemoteRepositories>"
                                       "<Repository>" + children + "</Repository>"
                                       "</RemoteRepositories>");
        const QSet<Repository> repositories = settings.defaultRepositories();
        QCOMPARE(repositories.size(), 1);
        // QCOMPARE leaves the slot on a mismatch, so the set is known to hold an entry before
        // cbegin() is dereferenced.
        const Repository repository = *repositories.cbegin();
        QCOMPARE(repository.url(), QUrl(url));
        QCOMPARE(repository.isEnabled(), enabled);
        QVERIFY(repository.isDefault());
    }

    // Read in strict mode, so each element used here must be known to the reader.
    void readsTheWholeConfiguration()
    {
        const Settings settings = read(QByteArray(fullConfig)
                                       + "<RemoteRepositories><Repository><Url>ftp://h/</Url>"
                                         "</Repository></RemoteRepositories>"
                                         "<AllowSpaceInPath>FALSE</AllowSpaceInPath>"
                                         "<AllowNonAsciiCharacters>yes</AllowNonAsciiCharacters>"
                                         "<WizardDefaultWidth>800</WizardDefaultWidth>"
                                         "<WizardDefaultHeight>tall</WizardDefaultHeight>"
                                         "<Publisher>  </Publisher>");
        QCOMPARE(settings.applicationName(), QLatin1String("Product"));
        QCOMPARE(settings.version(), QLatin1String("1.0"));
        QCOMPARE(settings.title(), QLatin1String("Installer"));
        // Blank text is kept as it stands, not trimmed to nothing.
        QCOMPARE(settings.publisher(), QLatin1String("  "));
        QCOMPARE(settings.targetDir(), QLatin1String("@homeDir@/Product"));
        // Loose text is split at whitespace into a and b, while an Argument element stays one
        // entry with its blank.
        QCOMPARE(settings.runProgramArguments(), QStringList({ "a", "b", "x y" }));
        // The text of a Translation element is lower-cased, De_DE becoming de_de, while the loose
        // text Fr_FR keeps its case.
        QCOMPARE(settings.translations(), QStringList({ "de_de", "Fr_FR" }));
        // Both lists are collected under the key Repositories, which is not the name of their
        // element.
        QCOMPARE(settings.values(QLatin1String("Repositories")).size(), 2);

        Repository main = repository("http://host/repo");
        main.setUsername(QLatin1String("user"));
        main.setPassword(QLatin1String("s3cr3t-pw"));
        main.setDisplayName(QLatin1String("Main"));
        QCOMPARE(settings.defaultRepositories(),
                 QSet<Repository>({ main, repository("ftp://h/") }));

        QVERIFY(!settings.allowSpaceInPath());
        QVERIFY(settings.allowNonAsciiCharacters());
        QCOMPARE(settings.wizardDefaultWidth(), 800);
        // Text that is not a number becomes 0, the value the default width has in fillsDefaults
        // without an element.
        QCOMPARE(settings.wizardDefaultHeight(), 0);
        QCOMPARE(settings.value(QLatin1String("Prefix")).toString(),
                 QLatin1String(":/metadata/installer-config/"));
    }

    // For MaintenanceToolName and TargetConfigurationFile an empty element has the same effect as
    // an absent one: the default applies.
    void fillsDefaults()
    {
        const Settings settings = read("<Name> </Name><Version>1</Version>"
                                       "<MaintenanceToolName></MaintenanceToolName>"
                                       "<TargetConfigurationFile/>");
        QCOMPARE(settings.applicationName(), QLatin1String(" "));
        QCOMPARE(settings.maintenanceToolName(), QLatin1String("maintenancetool"));
        QCOMPARE(settings.maintenanceToolIniFile(), QLatin1String("maintenancetool.ini"));
        QCOMPARE(settings.configurationFileName(), QLatin1String("components.xml"));
        QCOMPARE(settings.removeTargetDir(), QLatin1String("true"));
        QCOMPARE(settings.installerApplicationIcon(), QLatin1String(":/installer.png"));
        QCOMPARE(settings.installerWindowIcon(), QLatin1String(":/installer.png"));
        QVERIFY(settings.allowSpaceInPath());
        QVERIFY(!settings.allowNonAsciiCharacters());
        QVERIFY(settings.repositorySettingsPageVisible());
        QVERIFY(!settings.dependsOnLocalInstallerBinary());
        QVERIFY(!settings.createLocalRepository());
        // The default is visible through value() as well, so code that asks by key gets false too.
        QCOMPARE(settings.value(QLatin1String("CreateLocalRepository")), QVariant(false));
        QCOMPARE(settings.wizardDefaultWidth(), 0);
        QVERIFY(settings.runProgramArguments().isEmpty());
        QVERIFY(settings.defaultRepositories().isEmpty());
        QCOMPARE(settings.proxyType(), Settings::NoProxy);

        // Here the results depend on the input: the ini file name follows the tool name, Tool
        // giving Tool.ini, and an explicitly empty RemoveTargetDir stays empty instead of falling
        // back to true.
        const Settings named = read("<Name>P</Name><Version>1</Version>"
                                    "<MaintenanceToolName>Tool</MaintenanceToolName>"
                                    "<RemoveTargetDir></RemoveTargetDir>");
        QCOMPARE(named.maintenanceToolIniFile(), QLatin1String("Tool.ini"));
        QCOMPARE(named.removeTargetDir(), QString());
    }

    // A relative path becomes the prefix, a slash and the path, and with the prefix's own slash
    // two stand in a row. Paths starting with a slash or with :/ stay as they are, and an absent
    // logo stays empty instead of turning into the bare prefix. The application icon also gets a
    // suffix, so icons/app ends in icons/app.png.
    void makesPicturePathsAbsolute_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative logo") << QByteArray("<Logo>logo.png</Logo>")
                                       << ":/metadata/installer-config//logo.png";
        QTest::newRow("absolute logo") << QByteArray("<Logo>/usr/share/logo.png</Logo>")
                                       << "/usr/share/logo.png";
        QTest::newRow("resource logo") << QByteArray("<Logo>:/logo.png</Logo>") << ":/logo.png";
        QTest::newRow("no logo") << QByteArray() << "";
        QTest::newRow("relative application icon")
                << QByteArray("<InstallerApplicationIcon>icons/app</InstallerApplicationIcon>")
                << ":/metadata/installer-config//icons/app.png";
    }

    void makesPicturePathsAbsolute()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, expected);
        const Settings settings = read("<Name>P</Name><Version>1</Version>" + element);
        // Logo and icon rows share this slot; the element's name decides which getter is compared.
        const bool isIcon = element.contains("InstallerApplicationIcon");
        QCOMPARE(isIcon ? settings.installerApplicationIcon() : settings.logo(), expected);
    }

    // RemoteRepositories may occur more than once, unlike Title. Three repositories are given, two
    // of them with the same address, and the set keeps two.
    void repeatedRepositoryListsAddUp()
    {
        const Settings settings = read("<Name>P</Name><Version>1</Version>"
                                       "<RemoteRepositories><Repository><Url>http://a/</Url>"
                                       "</Repository></RemoteRepositories>"
                                       "<RemoteRepositories><Repository><Url>http://b/</Url>"
                                       "</Repository><Repository><Url>http://b/</Url>"
                                       "</Repository></RemoteRepositories>");
        QCOMPARE(settings.defaultRepositories(),
                 QSet<Repository>({ repository("http://a/"), repository("http://b/") }));
    }

    // The file on disk is valid while the resource lacks a name. An error naming the resource
    // therefore proves that it was read in place of the requested file; otherwise errorText would
    // return an empty string.
    void overrideResourceIsReadInstead()
    {
        // Mounted at the root, the entry becomes :/overrideconfig.xml. While it is registered,
        // other reads in this process would get it too, so the object is local to this case.
        TestSupport::MetaResource resource(
                { { QLatin1String("overrideconfig.xml"),
                    TestSupport::configXml("<Version>2</Version>") } }, QLatin1String("/"));
        QVERIFY2(resource.isRegistered(), qPrintable(resource.errorString()));
        const QString path = write(TestSupport::configXml("<Name>P</Name><Version>1</Version>"));
        QCOMPARE(errorText(path, QString(), Settings::Relaxed),
                 QLatin1String("Missing or empty <Name> tag in :/overrideconfig.xml."));
    }

    // Provokes warnings in relaxed mode and an error in strict mode on input holding the password,
    // once even as the text of an unknown element.
    void passwordsStayOutOfTheLog()
    {
        TestSupport::LogCapture log;
        read(QByteArray(fullConfig) + "<RemoteRepositories><Repository><Password>s3cr3t-pw"
                                      "</Password><Bad>s3cr3t-pw</Bad></Repository>"
                                      "</RemoteRepositories><Foo>x</Foo>", Settings::Relaxed);
        errorText(write(TestSupport::configXml(QByteArray(fullConfig) + "<Foo/>")), QString(),
                  Settings::Strict);
        // With nothing captured, the search below would pass without proving anything.
        QVERIFY(!log.texts().isEmpty());
        QVERIFY(!log.containsPart(QLatin1String("s3cr3t-pw")));
    }

    // Settings behaves as a value: whichever setter changes the copy, the original must not show
    // it. A copy that still shared its data after a write would fail here.
    void copiesAreIndependent()
    {
        const Settings original = read("<Name>P</Name><Version>1</Version>");
        Settings copy = original;
        copy.setTranslations({ QLatin1String("de") });
        copy.setRepositorySettingsPageVisible(false);
        copy.addUserRepositories({ repository("http://u/", false) });
        QVERIFY(original.translations().isEmpty());
        QVERIFY(original.repositorySettingsPageVisible());
        QVERIFY(original.userRepositories().isEmpty());
        QCOMPARE(copy.userRepositories().size(), 1);
    }

    void keepsProxySettings()
    {
        Settings settings;
        const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QLatin1String("ftp.proxy"), 21,
                                QLatin1String("u"), QLatin1String("p"));
        const QNetworkProxy http(QNetworkProxy::HttpProxy, QLatin1String("proxy"), 3128);
        settings.setProxyType(Settings::ManualProxy);
        settings.setFtpProxy(ftp);
        settings.setHttpProxy(http);
        QCOMPARE(settings.proxyType(), Settings::ManualProxy);
        // The type is stored as its number, so changing the value of ManualProxy would change what
        // is read by key.
        QCOMPARE(settings.value(QLatin1String("ProxyType")), QVariant(2));
        QCOMPARE(settings.ftpProxy(), ftp);
        QCOMPARE(settings.httpProxy(), http);
        // With no proxy stored, the getter returns a default-constructed QNetworkProxy.
        QCOMPARE(Settings().httpProxy(), QNetworkProxy());
    }

    // State builds up on one object, so the steps cannot be reordered. The default, user and
    // temporary sets are kept apart; repositories() joins them unless the temporary set is marked
    // as a replacement, in which case it stands alone.
    void combinesRepositorySets()
    {
        Settings settings;
        settings.addDefaultRepositories({ repository("http://d/") });
        settings.addUserRepositories({ repository("http://u/", false) });
        settings.addTemporaryRepositories({ repository("http://t/", false) }, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.repositories(),
                 QSet<Repository>({ repository("http://d/"), repository("http://u/", false),
                                    repository("http://t/", false) }));

        // Setting discards the earlier temporary entry, and the flag hides the default and user
        // entries without deleting them.
        settings.setTemporaryRepositories({ repository("http://t2/", false) }, true);
        QVERIFY(settings.hasReplacementRepos());
        QCOMPARE(settings.repositories(), QSet<Repository>({ repository("http://t2/", false) }));

        // Adding nothing still resets the flag. The hidden sets show again, so d, u and t2 make 3.
        settings.addTemporaryRepositories({}, false);
        QCOMPARE(settings.repositories().size(), 3);
        settings.setUserRepositories({});
        QVERIFY(settings.userRepositories().isEmpty());
        QCOMPARE(settings.defaultRepositories(), QSet<Repository>({ repository("http://d/") }));
    }

    // The flag counts even for an empty temporary set: repositories() is then empty and does not
    // fall back to the other sets. The repository from the file is only hidden, so its own getter
    // still returns it.
    void replacingTemporarySetWithNothingEmptiesRepositories()
    {
        Settings settings = read(fullConfig);
        settings.addUserRepositories({ repository("http://u/", false) });
        settings.addTemporaryRepositories({}, true);
        QVERIFY(settings.hasReplacementRepos());
        QVERIFY(settings.repositories().isEmpty());
        QCOMPARE(settings.defaultRepositories().size(), 1);
    }

    // The rows start from a stored set of a and b. The result tells whether the set differs in the
    // end, not whether an update was carried out. The second repository of a pair matters for
    // replace; add and remove get a default-constructed one.
    void appliesRepositoryUpdates_data()
    {
        QTest::addColumn<Settings::RepositoryUpdates>("updates");
        QTest::addColumn<Settings::RepositoryUpdateResult>("result");
        QTest::addColumn<QSet<Repository>>("expected");

        const Repository a = repository("http://a/");
        const Repository b = repository("http://b/");
        const Repository c = repository("http://c/");
        // Same address as a, but another display name. Adding it changes nothing because the
        // address is already stored, whereas replacing a by it counts as an update.
        Repository aRenamed = a;
        aRenamed.setDisplayName(QLatin1String("A"));
        using Pair = QPair<Repository, Repository>;
        // Rows may use one key several times, as the two replace entries of the chained row do, so
        // the container must keep both on insert().
        const auto updates = [](const QList<QPair<QString, Pair>> &list) {
            Settings::RepositoryUpdates hash;
            for (const auto &entry : list)
                hash.insert(entry.first, entry.second);
            return hash;
        };

        QTest::newRow("nothing") << Settings::RepositoryUpdates() << Settings::NoRepositoryUpdate
                                 << QSet<Repository>({ a, b });
        QTest::newRow("remove unknown") << updates({ { "remove", Pair(c, Repository()) } })
                                        << Settings::NoRepositoryUpdate
                                        << QSet<Repository>({ a, b });
        QTest::newRow("replace unknown") << updates({ { "replace", Pair(c, a) } })
                                         << Settings::NoRepositoryUpdate
                                         << QSet<Repository>({ a, b });
        QTest::newRow("add known") << updates({ { "add", Pair(aRenamed, Repository()) } })
                                   << Settings::NoRepositoryUpdate << QSet<Repository>({ a, b });
        QTest::newRow("replace stored") << updates({ { "replace", Pair(a, c) } })
                                        << Settings::RepositoriesUpdated
                                        << QSet<Repository>({ b, c });
        QTest::newRow("replace by same url") << updates({ { "replace", Pair(a, aRenamed) } })
                                             << Settings::RepositoriesUpdated
                                             << QSet<Repository>({ aRenamed, b });
        QTest::newRow("replace by itself") << updates({ { "replace", Pair(a, a) } })
                                           << Settings::NoRepositoryUpdate
                                           << QSet<Repository>({ a, b });
        // a becomes c and then a again. The set ends where it began, which is reported as no
        // update.
        QTest::newRow("replace there and back") << updates({ { "replace", Pair(a, c) },
                                                             { "replace", Pair(c, a) } })
                                                << Settings::NoRepositoryUpdate
                                                << QSet<Repository>({ a, b });
        QTest::newRow("remove stored") << updates({ { "remove", Pair(b, Repository()) } })
                                       << Settings::RepositoriesUpdated << QSet<Repository>({ a });
        QTest::newRow("add new and remove") << updates({ { "add", Pair(c, Repository()) },
                                                         { "remove", Pair(a, Repository()) },
                                                         { "remove", Pair(b, Repository()) } })
                                            << Settings::RepositoriesUpdated
                                            << QSet<Repository>({ c });
        // Order matters within a key: a becomes c first, then c becomes the renamed a. The other
        // way round, c would be unknown at its turn and the set would end as b and c.
        QTest::newRow("chained replacements") << updates({ { "replace", Pair(a, c) },
                                                           { "replace", Pair(c, aRenamed) } })
                                              << Settings::RepositoriesUpdated
                                              << QSet<Repository>({ aRenamed, b });
    }

    // Both sets start out equal and get the same updates one after the other. Comparing the user
    // set after the first call shows that updating one leaves the other alone.
    void appliesRepositoryUpdates()
    {
        QFETCH(Settings::RepositoryUpdates, updates);
        QFETCH(Settings::RepositoryUpdateResult, result);
        QFETCH(QSet<Repository>, expected);
        const QSet<Repository> stored = { repository("http://a/"), repository("http://b/") };

        Settings settings;
        settings.setDefaultRepositories(stored);
        settings.setUserRepositories(stored);
        QCOMPARE(settings.updateDefaultRepositories(updates), result);
        QCOMPARE(settings.defaultRepositories(), expected);
        QCOMPARE(settings.userRepositories(), stored);

        QCOMPARE(settings.updateUserRepositories(updates), result);
        QCOMPARE(settings.userRepositories(), expected);
    }
};

// With a Q_OBJECT class defined in a source file, the moc output has to be included after the
// class definition, hence the include at the very end.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_Settings)

#include "tst_settings.moc"

/*
 * Checks the variable table that PackageManagerCoreData builds from a hash of caller variables and
 * a config.xml mounted as a resource under /metadata. A configuration is mounted before each test
 * function and data row, and a test that needs other contents mounts its own before it constructs
 * the object. From there the tests follow a lookup: the table first, then the configuration, then
 * the caller's default, with special treatment for TargetDir. The same lookup feeds
 * replaceVariables(), so several tests compare both routes. The last tests cover copies,
 * rebuilding, clearing and use from several threads.
 */
#include "packagemanagercoredata.h"

#include "errors.h"

#include "configfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QtConcurrent>

#include <memory>

using namespace Pakwright;

namespace {

// TargetDir refers to two other variables, so the tests can see it expanded, while RunProgram
// keeps its reference when read through value(). Unknown is an element the reader does not expect,
// which makes each construction from this text log a message.
const char baseConfig[] =
        "<Name>Product</Name>\n"
        "<Version>2.1</Version>\n"
        "<Publisher>Maker</Publisher>\n"
        "<ProductUrl>https://example.org</ProductUrl>\n"
        "<StartMenuDir>Product Menu</StartMenuDir>\n"
        "<Logo>logo.png</Logo>\n"
        "<TargetDir>@homeDir@/@ProductName@</TargetDir>\n"
        "<RunProgram>@TargetDir@/run</RunProgram>\n"
        "<Unknown>kept</Unknown>";

} // namespace

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private:
    // Holds the mounted configuration. Destroying it takes config.xml off the resource path, which
    // missingConfigurationFailsConstruction() relies on.
    std::unique_ptr<TestSupport::MetaResource> m_resource;

    void mount(const QByteArray &children)
    {
        // The old resource goes first because reset(new ...) would construct the new one while the
        // old one still occupied the same path.
        m_resource.reset();
        m_resource.reset(new TestSupport::MetaResource(
                { { QLatin1String("installer-config/config.xml"),
                    TestSupport::configXml(children) } }, QLatin1String("/metadata")));
        // QVERIFY2 returns from this helper only. When a test calls mount() itself, a failed
        // registration is recorded but the test body carries on.
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
    }

    // Constructs the object from whatever is mounted at the moment of the call, so mount() has to
    // come first. The capture lives until the return and keeps the reader's messages about
    // unexpected elements out of the test output. Tests that examine those messages construct the
    // object directly.
    PackageManagerCoreData makeData(const QHash<QString, QString> &variables = {})
    {
        TestSupport::LogCapture quiet;
        return PackageManagerCoreData(variables);
    }

private slots:
    void init()
    {
        mount(baseConfig);
    }

    void cleanup()
    {
        m_resource.reset();
    }

    // Pins the exact key set, so a variable added to or dropped from the table fails here. Of the
    // caller's three entries only Custom survives unchanged: ProductName becomes the configured
    // "Product", and TargetDir becomes the expanded template instead of "/caller". RunProgram and
    // Unknown are configured but get no key.
    void buildsTheVariableTable()
    {
        const PackageManagerCoreData data = makeData({ { "TargetDir", "/caller" },
                                                       { "Custom", "mine" },
                                                       { "ProductName", "Caller" } });
        const QString home = QDir::homePath();
        const QHash<QString, QString> expected = {
            { "Custom", "mine" },
            { "rootDir", "/" }, { "homeDir", home }, { "RootDir", "/" }, { "HomeDir", home },
            { "InstallerDirPath", QCoreApplication::applicationDirPath() },
            { "InstallerFilePath", QCoreApplication::applicationFilePath() },
            { "ApplicationsDir", "/opt" }, { "os", "x11" },
            { "ProductName", "Product" }, { "ProductVersion", "2.1" }, { "Title", "" },
            { "Publisher", "Maker" }, { "Url", "https://example.org" },
            { "StartMenuDir", "Product Menu" }, { "TargetConfigurationFile", "components.xml" },
            { "LogoPixmap", ":/metadata/installer-config//logo.png" }, { "WatermarkPixmap", "" },
            { "BannerPixmap", "" }, { "TargetDir", home + "/Product" },
            { "RemoveTargetDir", "true" }
        };
        // The order of QHash keys is unspecified, so both lists are sorted before they are
        // compared.
        QStringList keys = data.keys();
        keys.sort();
        QStringList expectedKeys = expected.keys();
        expectedKeys.sort();
        QCOMPARE(keys, expectedKeys);
        // QVERIFY2 names the failing key, which a plain comparison of the values would not show.
        // The type check makes sure that even "true" for RemoveTargetDir is held as a string and
        // not as a bool.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(data.value(it.key()).toString() == it.value(), qPrintable(it.key()));
            QCOMPARE(data.value(it.key()).type(), QVariant::String);
        }
    }

    // Title keeps its reference as text although ProductName is known, whereas RemoveTargetDir is
    // expanded: "@Flag@" becomes the caller's "false". Without a TargetDir element the target
    // directory is an empty string.
    void takesConfiguredTextsAsWritten()
    {
        mount("<Name>P</Name><Version>1</Version><Title>@ProductName@ setup</Title>"
              "<TargetConfigurationFile>installed.xml</TargetConfigurationFile>"
              "<RunProgramDescription>Run it</RunProgramDescription>"
              "<RemoveTargetDir>@Flag@</RemoveTargetDir>");
        const PackageManagerCoreData data = makeData({ { "Flag", "false" } });
        QCOMPARE(data.value(QLatin1String("Title")).toString(), QLatin1String("@ProductName@ setup"));
        QCOMPARE(data.value(QLatin1String("TargetConfigurationFile")).toString(),
                 QLatin1String("installed.xml"));
        QCOMPARE(data.value(QLatin1String("RunProgramDescription")).toString(),
                 QLatin1String("Run it"));
        QCOMPARE(data.value(QLatin1String("RemoveTargetDir")).toString(), QLatin1String("false"));
        QCOMPARE(data.value(QLatin1String("TargetDir")).toString(), QString());
    }

    // Separates two kinds of absence. Title has an empty entry in the table, so the default passed
    // to value() is not used. RunProgramDescription gets no entry unless it is configured, so
    // there the default comes back.
    void absentConfigurationTextsArePresentAndEmpty()
    {
        const PackageManagerCoreData data = makeData();
        QVERIFY(data.keys().contains(QLatin1String("Title")));
        QVERIFY(data.contains(QLatin1String("Title")));
        QCOMPARE(data.value(QLatin1String("Title"), QLatin1String("default")).toString(), QString());
        QVERIFY(!data.contains(QLatin1String("RunProgramDescription")));
        QCOMPARE(data.value(QLatin1String("RunProgramDescription"), QLatin1String("default")),
                 QVariant(QLatin1String("default")));
    }

    // Name is no key of the table, yet contains() and value() find it in the configuration. Keys()
    // therefore lists less than contains() accepts.
    void fallsBackToTheConfiguration()
    {
        const PackageManagerCoreData data = makeData();
        QVERIFY(!data.keys().contains(QLatin1String("Name")));
        QVERIFY(data.contains(QLatin1String("Name")));
        QCOMPARE(data.value(QLatin1String("Name")), QVariant(QLatin1String("Product")));
        QCOMPARE(data.value(QLatin1String("Unknown")), QVariant(QLatin1String("kept")));
        // Values taken from the configuration come back with their references unexpanded; a caller
        // that wants a path passes the text through replaceVariables().
        QCOMPARE(data.value(QLatin1String("RunProgram")),
                 QVariant(QLatin1String("@TargetDir@/run")));
        QCOMPARE(data.value(QLatin1String("AllowSpaceInPath"), true), QVariant(true));
        // No default is given here, and the result is still a bool false rather than an invalid
        // QVariant.
        QCOMPARE(data.value(QLatin1String("CreateLocalRepository")), QVariant(false));
        QCOMPARE(data.value(QLatin1String("None"), 7), QVariant(7));
    }

    // Only a leading "~/" stands for the home directory. In "~//opt/x" the rest after it is
    // "/opt/x", already absolute, so home is not put in front. "~" and "~user/x" lack that prefix
    // and stay as they are. An empty variable makes the lookup fall back to the configured
    // template, which gives home plus "/Product".
    void resolvesTheTargetDirectory_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        QTest::newRow("home relative") << "~/apps/x" << home + "/apps/x";
        QTest::newRow("home itself") << "~/" << home;
        QTest::newRow("absolute rest") << "~//opt/x" << "/opt/x";
        QTest::newRow("tilde alone") << "~" << "~";
        QTest::newRow("other user") << "~user/x" << "~user/x";
        QTest::newRow("plain") << "/opt/x" << "/opt/x";
        QTest::newRow("empty falls back") << "" << home + "/Product";
    }

    // Reads the directory both directly and as a reference, so that the two routes cannot drift
    // apart.
    void resolvesTheTargetDirectory()
    {
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        PackageManagerCoreData data = makeData();
        data.setValue(QLatin1String("TargetDir"), variable);
        QCOMPARE(data.value(QLatin1String("TargetDir")).toString(), expected);
        QCOMPARE(data.replaceVariables(QLatin1String("@TargetDir@")), expected);
    }

    // A TargetDir that names itself must not recurse without end. With the variable set to empty,
    // the configured "@TargetDir@/x" is used and its inner reference yields nothing, leaving "/x".
    // After construction the text has been through one more level, hence "/x/x".
    void selfReferringTargetDirEnds()
    {
        mount("<Name>P</Name><Version>1</Version><TargetDir>@TargetDir@/x</TargetDir>");
        PackageManagerCoreData data = makeData();
        QCOMPARE(data.value(QLatin1String("TargetDir")).toString(), QLatin1String("/x/x"));
        data.setValue(QLatin1String("TargetDir"), QString());
        QCOMPARE(data.value(QLatin1String("TargetDir")).toString(), QLatin1String("/x"));
    }

    // References are matched in pairs from left to right, and a closing @ never opens the next
    // one: in "@A@B@C@" the pairs are @A@ and @C@, so B stays as text and the result is "1B3". An
    // @ without a partner is copied. Unknown names, the empty name included, become nothing.
    // Inserted values are not searched again, so Literal yields "@homeDir@".
    void replacesReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("adjacent") << "@A@@B@" << "1two";
        QTest::newRow("shared delimiter") << "@A@B@C@" << "1B3";
        QTest::newRow("unknown vanishes") << "x@Nope@y" << "xy";
        QTest::newRow("empty name") << "@@" << "";
        QTest::newRow("single at") << "a@b" << "a@b";
        QTest::newRow("trailing at") << "@A@@" << "1@";
        QTest::newRow("value not scanned again") << "@Literal@" << "@homeDir@";
        QTest::newRow("name with blank") << "@With Blank@" << "blank";
        QTest::newRow("case-sensitive") << "@a@" << "";
        QTest::newRow("configuration key") << "@Name@ @Version@" << "Product 2.1";
        QTest::newRow("non-ascii value") << "@U@" << QString::fromUtf8("\xc3\xbc");
    }

    void replacesReferences()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        PackageManagerCoreData data = makeData({ { "A", "1" }, { "B", "two" }, { "C", "3" },
                                                 { "Literal", "@homeDir@" },
                                                 { "With Blank", "blank" },
                                                 { "U", QString::fromUtf8("\xc3\xbc") } });
        QCOMPARE(data.replaceVariables(text), expected);
        // The byte overload has to give the same result. The expected text takes the same local
        // 8-bit conversion as the input, so the comparison does not assume a particular encoding.
        QCOMPARE(data.replaceVariables(text.toLocal8Bit()), expected.toLocal8Bit());
    }

    void byteFormStopsNamesAtAZeroByte()
    {
        const PackageManagerCoreData data = makeData({ { "A", "1" } });
        // The explicit length of 11 is needed because the literal contains a zero byte. The name
        // between the two @ is "A\0junk", which is cut at the zero byte to "A" and gives "1". The
        // byte 0xff outside the reference passes through unchanged.
        QCOMPARE(data.replaceVariables(QByteArray("x@A\0junk@y\xff", 11)), QByteArray("x1y\xff"));
    }

    // The return value tells whether the value changed. An unset variable counts as empty, so
    // setting it to an empty string reports false and creates no entry. A variable with the name
    // of a configuration element hides that element, as Name shows.
    void setValueReportsChanges()
    {
        PackageManagerCoreData data = makeData();
        QVERIFY(!data.setValue(QLatin1String("New"), QString()));
        QVERIFY(!data.contains(QLatin1String("New")));
        QVERIFY(data.setValue(QLatin1String("New"), QLatin1String("@A@")));
        QCOMPARE(data.value(QLatin1String("New")).toString(), QLatin1String("@A@"));
        QVERIFY(!data.setValue(QLatin1String("New"), QLatin1String("@A@")));
        QVERIFY(data.setValue(QLatin1String("Name"), QLatin1String("Variable")));
        QCOMPARE(data.replaceVariables(QLatin1String("@Name@")), QLatin1String("Variable"));
    }

    void missingConfigurationFailsConstruction()
    {
        m_resource.reset();
        TestSupport::LogCapture quiet;
        try {
            // The braces matter: with QHash<QString, QString>() this line would declare a function
            // and construct nothing.
            PackageManagerCoreData data(QHash<QString, QString>{});
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                     QLatin1String("Could not open settings file "
                                   ":/metadata/installer-config/config.xml for reading: No such "
                                   "file or directory"));
        }
    }

    // Calls the constructor directly, since makeData() would swallow the message being checked.
    // Column 39 is the end of the <Foo> start tag: 14 characters for Name, 20 for Version and 5
    // for the tag. The element is reported but its value is still kept.
    void readsTheConfigurationRelaxed()
    {
        mount("<Name>P</Name><Version>1</Version><Foo>bar</Foo>");
        TestSupport::LogCapture log;
        const PackageManagerCoreData data(QHash<QString, QString>{});
        QCOMPARE(log.texts(), QStringList(QLatin1String(
                 "Ignoring following settings reader error in "
                 ":/metadata/installer-config/config.xml, line 3, column 39: Unexpected element "
                 "'Foo'.")));
        QCOMPARE(data.value(QLatin1String("Foo")).toString(), QLatin1String("bar"));
    }

    // A default-constructed object has neither variables nor configuration. A copy is independent,
    // so changing Custom in data leaves the copy at "1". Assigning a newly built object also
    // replaces the settings, which drops the user repository added before, and clear() returns to
    // the empty state.
    void rebuildAndClear()
    {
        PackageManagerCoreData data;
        QVERIFY(data.keys().isEmpty());
        QVERIFY(!data.contains(QLatin1String("Name")));

        data = makeData({ { "Custom", "1" } });
        data.settings().addUserRepositories({ Repository(QUrl(QLatin1String("http://u/")), false) });
        const PackageManagerCoreData copy = data;
        data.setValue(QLatin1String("Custom"), QLatin1String("2"));
        QCOMPARE(copy.value(QLatin1String("Custom")).toString(), QLatin1String("1"));
        QCOMPARE(copy.settings().userRepositories().size(), 1);

        data = makeData({ { "Custom", "3" } });
        QCOMPARE(data.value(QLatin1String("Custom")).toString(), QLatin1String("3"));
        QVERIFY(data.settings().userRepositories().isEmpty());

        data.clear();
        QVERIFY(data.keys().isEmpty());
        QVERIFY(!data.contains(QLatin1String("Name")));
        QCOMPARE(data.settings().applicationName(), QString());
    }

    // Three pool threads insert into the table while this thread reads from it, through both the
    // variables and the configuration.
    void poolThreadsAndTheMainThreadShareTheTable()
    {
        PackageManagerCoreData data = makeData({ { "A", "1" } });
        // Captures data by reference, so the writers change the one shared object. The thread
        // number in the name keeps their keys distinct, and each insertion therefore adds an
        // entry.
        const auto writer = [&data](int thread) {
            for (int i = 0; i < 2000; ++i)
                data.setValue(QString::fromLatin1("T%1_%2").arg(thread).arg(i), QLatin1String("v"));
        };
        QList<QFuture<void>> futures;
        for (int thread = 0; thread < 3; ++thread)
            futures.append(QtConcurrent::run(writer, thread));
        for (int i = 0; i < 2000; ++i) {
            QCOMPARE(data.replaceVariables(QLatin1String("@A@@TargetDir@")),
                     QString(QLatin1String("1") + QDir::homePath() + QLatin1String("/Product")));
            QVERIFY(data.contains(QLatin1String("Name")));
        }
        // The final count is only meaningful once the writers have finished. It is the 20
        // variables built by the constructor plus A, and 2000 for each of the three threads, 6021
        // together.
        for (QFuture<void> &future : futures)
            future.waitForFinished();
        QCOMPARE(data.keys().size(), 21 + 3 * 2000);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_PackageManagerCoreData)

#include "tst_packagemanagercoredata.moc"

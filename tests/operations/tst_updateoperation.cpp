/*
 * Checks how an update operation writes itself to XML and reads itself back, looks up key=value
 * arguments, records errors, comes out of the factory and gets rid of files. Stored forms are
 * compared through describe(), which flattens a document into one string, and typedValues(), which
 * lists the held values with their types. A slot ending in _data fills the rows that the slot of
 * the same name then fetches one at a time. No operation is passed from one slot to the next, but
 * the factory is one instance for the whole process.
 */
#include "wexupdaterapplication.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include "testsupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using WexUpdater::UpdateOperation;
using WexUpdater::UpdateOperationFactory;

namespace {

// Lets the tests reach the behaviour of the base class without touching the system: the steps
// report success and do nothing. clone() hands back a fresh object, so arguments and values are
// not carried over. The name is part of the warning text compared in readsKeyValueArguments().
class TestOperation : public UpdateOperation
{
public:
    TestOperation() { setName(QLatin1String("TestOp")); }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    TestOperation *clone() const override { return new TestOperation; }
};

// Keeps the delayed-deletion list in memory, away from the test user's settings.
class MemoryConfiguration : public WexUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &key) const override { return values.value(key); }
    void setValue(const QString &key, const QVariant &value) override { values.insert(key, value); }

    QVariantMap values;
};

// Element names, sorted attributes and texts, children in order: attribute order is Qt's hash
// order and differs between runs, so documents are never compared as text.
QString describe(const QDomNode &node)
{
    if (node.isText())
        return QLatin1Char('"') + node.nodeValue() + QLatin1Char('"');
    QStringList attributes;
    const QDomNamedNodeMap map = node.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes.append(map.item(i).nodeName() + QLatin1Char('=') + map.item(i).nodeValue());
    attributes.sort();
    QStringList children;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        children.append(describe(child));
    // One arg() call fills all three places in a single pass; with chained calls, a percent sign
    // and digit inside a value would be taken for a place. The number in goldenXml becomes
    // value[name=number type=int]("7").
    return QString::fromLatin1("%1[%2](%3)").arg(node.nodeName(), attributes.join(QLatin1Char(' ')),
                                                  children.join(QLatin1Char(',')));
}

QString describe(const QString &xml)
{
    // QDomDocument drops text nodes made only of white space when it parses, so goldenXml and the
    // output of toString(1) may be indented differently and still give the same description.
    QDomDocument doc;
    if (!doc.setContent(xml))
        return QLatin1String("unparsable: ") + xml;
    return describe(doc.documentElement());
}

// Every value the operation holds as "name:type:value", in key order, read back through its
// own stored form.
QStringList typedValues(const UpdateOperation &operation)
{
    QStringList result;
    // Only the names come from the XML; the values are asked from the operation, so the real
    // QVariant types show. Without a values element the loop meets a null element at once and the
    // list stays empty.
    const QDomElement values = operation.toXml().documentElement().firstChildElement(QLatin1String("values"));
    for (QDomElement element = values.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        const QString name = element.attribute(QLatin1String("name"));
        const QVariant value = operation.value(name);
        // toString() cannot show several strings, so a string list is joined with bars. A
        // QVariantList gets no such treatment and prints as nothing, which is why
        // roundTripsThroughTheFactory() compares that list separately.
        const QString text = value.userType() == QMetaType::QStringList
                ? value.toStringList().join(QLatin1Char('|')) : value.toString();
        result.append(QString::fromLatin1("%1:%2:%3").arg(name, QString::fromLatin1(value.typeName()), text));
    }
    return result;
}

const char goldenXml[] =
        "<operation>"
        " <arguments><argument>a</argument><argument>b</argument></arguments>"
        " <values>"
        "  <value name=\"flag\" type=\"bool\">true</value>"
        "  <value name=\"list\" type=\"QStringList\">AAAACwAAAAABAAAAAgBh</value>"
        "  <value name=\"number\" type=\"int\">7</value>"
        "  <value name=\"text\" type=\"QString\">some text</value>"
        " </values>"
        "</operation>";

} // namespace

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void writesTheStoredForm()
    {
        // The values are set as text, number, list, flag but expected as flag, list, number, text:
        // the stored order follows the names, not the calls, and describe() keeps the order of
        // children.
        TestOperation operation;
        operation.setArguments({ QLatin1String("a"), QLatin1String("b") });
        operation.setValue(QLatin1String("text"), QLatin1String("some text"));
        operation.setValue(QLatin1String("number"), 7);
        operation.setValue(QLatin1String("list"), QStringList(QLatin1String("a")));
        operation.setValue(QLatin1String("flag"), true);

        const QDomDocument doc = operation.toXml();
        QCOMPARE(describe(doc.documentElement()), describe(QString::fromLatin1(goldenXml)));
        // The engine stores the text indented by one blank per level.
        QCOMPARE(describe(doc.toString(1)), describe(QString::fromLatin1(goldenXml)));
        QVERIFY(!doc.toString().startsWith(QLatin1String("<?xml")));
    }

    void writesNothingSetAsEmptyArguments()
    {
        // Without any arguments their element is still written, while the values element is left
        // out altogether.
        TestOperation operation;
        QCOMPARE(describe(operation.toXml().documentElement()),
                 QLatin1String("operation[](arguments[]())"));
    }

    void readsTheStoredForm_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("values");

        QTest::newRow("golden") << QString::fromLatin1(goldenXml)
                                << QStringList{ "a", "b" }
                                << QStringList{ "flag:bool:true", "list:QStringList:a", "number:int:7",
                                                "text:QString:some text" };
        QTest::newRow("nothing set") << "<operation><arguments/></operation>" << QStringList() << QStringList();
        // readsTheStoredForm() fills the operation before reading, so the empty lists expected
        // here prove that old contents go away even when the elements are absent.
        QTest::newRow("no arguments element") << "<operation/>" << QStringList() << QStringList();
        // The name of the root does not matter, but the names of the inner elements do. Of the
        // three children of arguments, y is passed over, while the element without text still
        // counts and gives an empty second argument.
        QTest::newRow("other root, other children skipped")
                << "<stored><arguments><argument>x</argument><other>y</other><argument/></arguments>"
                   "<values><value name=\"n\" type=\"QString\">v</value><other name=\"o\"/></values></stored>"
                << QStringList{ "x", "" } << QStringList{ "n:QString:v" };
        // base64 of a QVariant(QString("decoded")) at stream version 17
        QTest::newRow("unknown type is decoded")
                << "<operation><arguments/><values><value name=\"u\" type=\"NoSuchType\">"
                   "AAAACgAAAAAOAGQAZQBjAG8AZABlAGQ=</value></values></operation>"
                << QStringList() << QStringList{ "u:QString:decoded" };
        // base64 of a QVariant(int(42)); as text it is no number
        QTest::newRow("unconvertible text is decoded")
                << "<operation><arguments/><values><value name=\"i\" type=\"int\">AAAAAgAAAAAq</value>"
                   "</values></operation>"
                << QStringList() << QStringList{ "i:int:42" };
        // A name has one entry, filled in document order, so the int 2 replaces the text "first"
        // together with its type.
        QTest::newRow("later value of a name wins")
                << "<operation><arguments/><values><value name=\"n\" type=\"QString\">first</value>"
                   "<value name=\"n\" type=\"int\">2</value></values></operation>"
                << QStringList() << QStringList{ "n:int:2" };
    }

    void readsTheStoredForm()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, values);

        TestOperation operation;
        // Reading replaces everything the operation held before.
        operation.setArguments({ QLatin1String("old") });
        operation.setValue(QLatin1String("old"), QLatin1String("value"));
        QVERIFY(operation.fromXml(xml));
        QCOMPARE(operation.arguments(), arguments);
        QCOMPARE(typedValues(operation), values);
    }

    void roundTripsThroughTheFactory()
    {
        std::unique_ptr<UpdateOperation> stored(UpdateOperationFactory::instance().create(QLatin1String("Mkdir")));
        stored->setArguments({ QLatin1String("/opt/x") });
        stored->setValue(QLatin1String("list"), QVariantList{ 1, QLatin1String("two") });
        stored->setValue(QLatin1String("forceremoval"), true);

        // The XML holds no operation name, so whoever stores an operation has to keep name()
        // beside it: the factory first creates the right type from the name, then fromXml() fills
        // it. The caller owns what create() returns.
        std::unique_ptr<UpdateOperation> restored(UpdateOperationFactory::instance().create(stored->name()));
        QVERIFY(restored->fromXml(stored->toXml().toString(1)));
        QCOMPARE(restored->arguments(), stored->arguments());
        QCOMPARE(restored->value(QLatin1String("list")), QVariant(QVariantList{ 1, QLatin1String("two") }));
        QCOMPARE(typedValues(*restored), QStringList({ "forceremoval:bool:true", "list:QVariantList:" }));
    }

    void refusesTextThatIsNoXml()
    {
        TestSupport::LogCapture log;
        TestOperation operation;
        operation.setArguments({ QLatin1String("kept") });
        QVERIFY(!operation.fromXml(QLatin1String("not xml")));
        QCOMPARE(operation.arguments(), QStringList(QLatin1String("kept")));
        // A failed read leaves the operation as it was and logs exactly one message, which gives
        // the position where parsing stopped.
        QCOMPARE(log.texts().count(), 1);
        QVERIFY2(log.texts().at(0).startsWith(QLatin1String("Error parsing xml error=")), qPrintable(log.texts().at(0)));
        QVERIFY(log.texts().at(0).contains(QLatin1String("line= 1 column= 1")));
    }

    void readsKeyValueArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("warnings");

        const QStringList repeated{ "targetDir=/opt/a", "mode=x", "targetDir=/opt/b" };
        // Two entries match targetDir; the first gives /opt/a and the second causes the one
        // warning. Asking the same list for mode logs nothing.
        QTest::newRow("first of a repeated key") << repeated << "targetDir" << "/opt/a" << 1;
        QTest::newRow("key differing in case") << repeated << "TargetDir" << "default" << 0;
        QTest::newRow("single key") << repeated << "mode" << "x" << 0;
        // An entry without an equals sign is no key, so the default is returned. With the sign but
        // nothing after it, the key is found and the default is not used.
        QTest::newRow("key without equals sign") << QStringList{ "targetDir", "mode=x" } << "targetDir" << "default" << 0;
        QTest::newRow("empty value") << QStringList{ "targetDir=" } << "targetDir" << "" << 0;
        // Only the first equals sign separates: env=A=B gives the key env and the value A=B.
        QTest::newRow("value holding equals sign") << QStringList{ "env=A=B" } << "env" << "A=B" << 0;
    }

    void readsKeyValueArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(int, warnings);

        TestOperation operation;
        operation.setArguments(arguments);
        TestSupport::LogCapture log;
        const QString value = operation.argumentKeyValue(key, QLatin1String("default"));
        QCOMPARE(value, expected);
        // QCOMPARE takes a null and an empty string as equal, so the row with the empty value
        // needs this check to tell them apart.
        QCOMPARE(value.isNull(), false);
        QCOMPARE(log.texts().count(), warnings);
        if (warnings) {
            QCOMPARE(log.texts().at(0), QLatin1String("There are multiple keys in the arguments calling 'TestOp'. "
                                                      "Only the first found 'targetDir' is used: "
                                                      "'targetDir=/opt/a; mode=x; targetDir=/opt/b'"));
        }
    }

    void keepsErrorTextOnNullText()
    {
        // Every call sets the code, but the text changes only when one is passed, so the second
        // call keeps "first". Comparing with 128 and 1 pins the numbers behind the enum names.
        TestOperation operation;
        operation.setError(UpdateOperation::OperationFailedError, QLatin1String("first"));
        operation.setError(UpdateOperation::OperationFailedError);
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QLatin1String("first"));

        operation.setError(UpdateOperation::InvalidArgumentsError, QLatin1String(""));
        QCOMPARE(operation.error(), 1);
        QVERIFY(operation.errorString().isEmpty());
    }

    void createsBuiltInOperationsByName_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void createsBuiltInOperationsByName()
    {
        QFETCH(QString, name);
        // Each call has to give a separate object, because both pointers delete what they hold.
        std::unique_ptr<UpdateOperation> first(UpdateOperationFactory::instance().create(name));
        std::unique_ptr<UpdateOperation> second(UpdateOperationFactory::instance().create(name));
        QVERIFY(first);
        QVERIFY(second);
        QVERIFY(first != second);
        QCOMPARE(first->name(), name);
        QVERIFY(first->arguments().isEmpty());
        QCOMPARE(first->error(), 0);

        std::unique_ptr<UpdateOperation> clone(first->clone());
        QCOMPARE(clone->name(), name);
    }

    void knowsNoOtherNames_data()
    {
        QTest::addColumn<QString>("name");
        // Names are matched with regard to case. Since the factory is shared by the whole process,
        // the last row holds only while nothing run before it has registered that name.
        QTest::newRow("lower case") << "copy";
        QTest::newRow("empty") << "";
        QTest::newRow("registered later by the engine") << "Extract";
    }

    void knowsNoOtherNames()
    {
        QFETCH(QString, name);
        QVERIFY(!UpdateOperationFactory::instance().create(name));
    }

    void deletesNothingForEmptyOrMissingPath()
    {
        QTemporaryDir dir;
        TestOperation operation;
        QString errorString = QLatin1String("untouched");
        QVERIFY(operation.deleteFileNowOrLater(QString(), &errorString));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath(QLatin1String("missing")), &errorString));
        QCOMPARE(errorString, QLatin1String("untouched"));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
    }

    void movesUndeletableEntryAsideForLater()
    {
        // The application must exist before the operation ends, as it takes over the operation's
        // list then. The pointer is kept to look at the stored values afterwards.
        auto *configuration = new MemoryConfiguration;
        WexUpdater::Application application(configuration);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QLatin1String("busy"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1String("/inside.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QString moved;
        {
            // The inner scope sets the moment the operation is destroyed. Until then the path is
            // on its own list only; afterwards the application has it and has written it to the
            // configuration.
            TestOperation operation;
            QVERIFY(operation.deleteFileNowOrLater(folder));
            QCOMPARE(operation.filesForDelayedDeletion().count(), 1);
            moved = operation.filesForDelayedDeletion().at(0);
            // The folder lands directly in the temporary path under its old name plus a dot and
            // six characters, such as busy.a1B2c3. The path is escaped because a dot in it would
            // match any character.
            QVERIFY2(QRegularExpression(QLatin1String("^%1/busy\\.[A-Za-z0-9]{6}$")
                                        .arg(QRegularExpression::escape(QDir::tempPath())))
                             .match(moved).hasMatch(), qPrintable(moved));
            QVERIFY(!QFileInfo::exists(folder));
            QVERIFY(QFileInfo::exists(moved + QLatin1String("/inside.txt")));
            QVERIFY(application.filesForDelayedDeletion().isEmpty());
        }
        QCOMPARE(application.filesForDelayedDeletion(), QStringList(moved));
        QCOMPARE(configuration->values.value(QLatin1String("FilesForDelayedDeletion")).toStringList(),
                 QStringList(moved));
        // The moved folder lies outside dir, so the clean-up of QTemporaryDir does not reach it.
        QDir(moved).removeRecursively();
    }
};

// The class is declared in a source file, so its meta-object code has to be included after it, as
// the .moc line below does.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_UpdateOperation)

#include "tst_updateoperation.moc"

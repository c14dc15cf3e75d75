/*
 * Checks the editable list of update sources: adding, removing, ordering, reading from XML and
 * writing back. Signals are watched with QSignalSpy, and the modified flag is checked beside them,
 * since it marks changes still to be saved. refresh is the central step: with a file name it saves
 * pending changes and then reads the file again, and the destructor saves them as well. Priorities
 * order the list in memory but are not written, so a priority of -1 shows that an entry came from
 * the file.
 */
#include "wexupdaterupdatesourcesinfo.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using TestSupport::readFile;
using TestSupport::writeFile;
using namespace WexUpdater;

namespace {

UpdateSourceInfo source(const QString &name, int priority, const QString &description = QString())
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = name + QLatin1String(" title");
    info.description = description;
    info.url = QUrl(QLatin1String("file:///repo/") + name);
    info.priority = priority;
    return info;
}

// Lists every field that source sets, so that QCOMPARE checks them one by one. The priority has to
// be included explicitly, because the list treats sources that differ only in priority as equal.
QVariantList fields(const UpdateSourceInfo &info)
{
    return { info.name, info.title, info.description, info.url, info.priority };
}

} // namespace

class tst_UpdateSourcesInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy can record a signal's argument only when its type is known to the meta-type
        // system, so this must run before the first spy is made.
        qRegisterMetaType<UpdateSourceInfo>();
    }

    // Adding an equal source again must leave no trace: no signal, no modified flag, and the first
    // priority stays.
    void ignoresEqualSourceWithOtherPriority()
    {
        UpdateSourcesInfo sources;
        sources.addUpdateSourceInfo(source(QLatin1String("a"), 1));
        // The first add has set the flag. It is cleared here so that the check below speaks for
        // the second add alone.
        sources.setModified(false);
        QSignalSpy added(&sources, &UpdateSourcesInfo::updateSourceInfoAdded);

        sources.addUpdateSourceInfo(source(QLatin1String("a"), 5));
        QCOMPARE(added.count(), 0);
        QVERIFY(!sources.isModified());
        QCOMPARE(sources.updateSourceInfoCount(), 1);
        QCOMPARE(sources.updateSourceInfo(0).priority, 1);
    }

    // Adds the lowest priority first, so keeping the order of adding would fail the test.
    void listsHigherPrioritiesFirst()
    {
        UpdateSourcesInfo sources;
        QSignalSpy added(&sources, &UpdateSourcesInfo::updateSourceInfoAdded);
        sources.addUpdateSourceInfo(source(QLatin1String("low"), 0));
        sources.addUpdateSourceInfo(source(QLatin1String("high1"), 1));
        sources.addUpdateSourceInfo(source(QLatin1String("high2"), 1));

        QVERIFY(sources.isModified());
        QCOMPARE(added.count(), 3);
        // The second signal belongs to the second add, wherever the source ended up in the list.
        QCOMPARE(fields(added.at(1).at(0).value<UpdateSourceInfo>()), fields(source(QLatin1String("high1"), 1)));
        QCOMPARE(sources.updateSourceInfoCount(), 3);
        // The order of two sources with equal priority is left open, so only their presence in the
        // first two places is checked.
        const QStringList firstTwo = { sources.updateSourceInfo(0).name, sources.updateSourceInfo(1).name };
        QVERIFY(firstTwo.contains(QLatin1String("high1")));
        QVERIFY(firstTwo.contains(QLatin1String("high2")));
        QCOMPARE(fields(sources.updateSourceInfo(2)), fields(source(QLatin1String("low"), 0)));
        // An index past the end gives a default source, as does a negative one. Its priority is
        // -1.
        QCOMPARE(fields(sources.updateSourceInfo(3)), fields(UpdateSourceInfo()));
        QCOMPARE(sources.updateSourceInfo(-1).priority, -1);
    }

    void removesOnlyListedSources()
    {
        UpdateSourcesInfo sources;
        sources.addUpdateSourceInfo(source(QLatin1String("a"), 1));
        sources.setModified(false);
        QSignalSpy removed(&sources, &UpdateSourcesInfo::updateSourceInfoRemoved);

        sources.removeUpdateSourceInfo(source(QLatin1String("b"), 1));
        QCOMPARE(removed.count(), 0);
        QVERIFY(!sources.isModified());

        // The listed source has priority 1 and is still found with 7, as the priority plays no
        // part in the comparison.
        sources.removeUpdateSourceInfo(source(QLatin1String("a"), 7));
        QCOMPARE(removed.count(), 1);
        // The signal carries the source passed by the caller, with its 7, and not the stored one
        // with its 1.
        QCOMPARE(removed.at(0).at(0).value<UpdateSourceInfo>().priority, 7);
        QVERIFY(sources.isModified());
        QCOMPARE(sources.updateSourceInfoCount(), 0);
    }

    // With no file to save to or read from, refresh drops the added source and still ends with
    // ReadOk. The modified flag stays set, since nothing was saved.
    void refreshWithoutFileNameEmptiesList()
    {
        UpdateSourcesInfo sources;
        QCOMPARE(sources.error(), int(UpdateSourcesInfo::NotRead));
        QVERIFY(!sources.isValid());
        sources.addUpdateSourceInfo(source(QLatin1String("a"), 1));
        QSignalSpy reset(&sources, &UpdateSourcesInfo::reset);
        sources.refresh();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(sources.error(), int(UpdateSourcesInfo::ReadOk));
        QVERIFY(sources.errorString().isEmpty());
        QCOMPARE(sources.updateSourceInfoCount(), 0);
        QVERIFY(sources.isModified());
    }

    // The folder column puts a directory at the path. Otherwise null contents mean that nothing is
    // created there.
    void reportsReadFailures_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // A missing file counts as an empty list and not as an error, so a new file name can be
        // set before the first save.
        QTest::newRow("missing file") << QByteArray() << false << int(UpdateSourcesInfo::ReadOk) << QString();
        // A directory cannot be opened as a file even by root, so this row does not depend on who
        // runs the tests, as one based on permissions would.
        QTest::newRow("folder at the path") << QByteArray() << true << int(UpdateSourcesInfo::OpenFailed)
                                            << "Could not read \"%1\"";
        // "<UpdateSource>" on the second line has 14 characters, so the input ends at column 15.
        QTest::newRow("broken xml") << QByteArray("<UpdateSources>\n<UpdateSource>") << false
                                    << int(UpdateSourcesInfo::MalformedXml)
                                    << "XML Parse error in %1 at 2, 15: unexpected end of file";
        // The source inside is well formed, but under a wrong root it must not be read.
        QTest::newRow("wrong root") << QByteArray("<Sources><UpdateSource><Name>a</Name></UpdateSource></Sources>")
                                    << false << int(UpdateSourcesInfo::BadContent)
                                    << "%1 contains invalid content: Root element Sources unexpected, "
                                       "should be \"UpdateSources\"";
    }

    void reportsReadFailures()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, folder);
        QFETCH(int, code);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString good = dir.filePath(QLatin1String("good.xml"));
        // A good file is read first, so that the final count of 0 shows that the old source was
        // dropped. On an empty object it would prove nothing.
        QVERIFY(writeFile(good, "<UpdateSources><UpdateSource><Name>a</Name></UpdateSource></UpdateSources>"));
        const QString path = dir.filePath(QLatin1String("UpdateSources.xml"));
        if (folder)
            QVERIFY(QDir().mkdir(path));
        else if (!contents.isNull())
            QVERIFY(writeFile(path, contents));

        UpdateSourcesInfo sources;
        sources.setFileName(good);
        QCOMPARE(sources.updateSourceInfoCount(), 1);
        // Made after the good file was read, so it counts the second reset alone.
        QSignalSpy reset(&sources, &UpdateSourcesInfo::reset);
        sources.setFileName(path);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(sources.error(), code);
        // arg would warn about an empty text, as that has no %1.
        QCOMPARE(sources.errorString(), message.isEmpty() ? message : message.arg(path));
        QCOMPARE(sources.updateSourceInfoCount(), 0);
    }

    // Nothing in the file gives a priority, so the sources must keep their order.
    void readsSourcesInFileOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("UpdateSources.xml"));
        // The first source repeats Name and holds an unknown element, the second has nothing but
        // spaces, and the Other element is no source although it contains a Name. Two entries are
        // expected: the first source, and the last one with just its title.
        QVERIFY(writeFile(path, "<UpdateSources>\n"
                                "  <UpdateSource><Name>z</Name><Url>http://example.com/a b</Url>"
                                "<Other>x</Other><Name>zz</Name></UpdateSource>\n"
                                "  <UpdateSource>  </UpdateSource>\n"
                                "  <Other><Name>skipped</Name></Other>\n"
                                "  <UpdateSource><Title>only a title</Title></UpdateSource>\n"
                                "</UpdateSources>\n"));
        UpdateSourcesInfo sources;
        sources.setFileName(path);
        QVERIFY(sources.isValid());
        QCOMPARE(sources.updateSourceInfoCount(), 2);

        UpdateSourceInfo first;
        // The later Name replaces "z", and the unknown element leaves no mark. Fields that are not
        // set here must have their defaults.
        first.name = QLatin1String("zz");
        first.url = QUrl(QLatin1String("http://example.com/a%20b"));
        QCOMPARE(fields(sources.updateSourceInfo(0)), fields(first));
        UpdateSourceInfo second;
        second.title = QLatin1String("only a title");
        QCOMPARE(fields(sources.updateSourceInfo(1)), fields(second));
        // Filling the list from a file is not a change to be saved.
        QVERIFY(!sources.isModified());
    }

    // Adds two sources to a file that does not exist yet, then lets refresh write and read it.
    void savesAndReadsBackThroughRefresh()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("UpdateSources.xml"));
        UpdateSourcesInfo sources;
        sources.setFileName(path);
        sources.addUpdateSourceInfo(source(QLatin1String("a"), 0, QLatin1String("<b>x</b>")));
        // The literal is split before the "e", because a hex escape takes in every hex digit that
        // follows and would otherwise swallow that letter.
        sources.addUpdateSourceInfo(source(QString::fromUtf8("gr\xc3\xb6\xc3\x9f" "e"), 1, QLatin1String("a < b")));

        QSignalSpy reset(&sources, &UpdateSourcesInfo::reset);
        sources.refresh();
        // Saving and reading again within one refresh must give a single reset.
        QCOMPARE(reset.count(), 1);
        QVERIFY(!sources.isModified());
        // The source with priority 1 comes before the one with 0, although it was added later. The
        // two descriptions cover both ways of writing special characters: markup goes into a CDATA
        // section, a lone "<" is escaped.
        QCOMPARE(readFile(path), QByteArray("<UpdateSources>\n"
                                           "  <UpdateSource>\n"
                                           "    <Name>gr\xc3\xb6\xc3\x9f" "e</Name>\n"
                                           "    <Title>gr\xc3\xb6\xc3\x9f" "e title</Title>\n"
                                           "    <Description>a &lt; b</Description>\n"
                                           "    <Url>file:///repo/gr\xc3\xb6\xc3\x9f" "e</Url>\n"
                                           "  </UpdateSource>\n"
                                           "  <UpdateSource>\n"
                                           "    <Name>a</Name>\n"
                                           "    <Title>a title</Title>\n"
                                           "    <Description><![CDATA[<b>x</b>]]></Description>\n"
                                           "    <Url>file:///repo/a</Url>\n"
                                           "  </UpdateSource>\n"
                                           "</UpdateSources>\n"));

        // The priorities are not stored.
        QCOMPARE(sources.updateSourceInfoCount(), 2);
        QCOMPARE(fields(sources.updateSourceInfo(0)),
                 fields(source(QString::fromUtf8("gr\xc3\xb6\xc3\x9f" "e"), -1, QLatin1String("a < b"))));
        QCOMPARE(fields(sources.updateSourceInfo(1)),
                 fields(source(QLatin1String("a"), -1, QLatin1String("<b>x</b>"))));
    }

    // A save that fails must not cost the user the unsaved sources, and a later refresh must be
    // able to save them.
    void keepsUnsavedSourcesAfterFailedSave()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QLatin1String("missing"));
        const QString path = folder + QLatin1String("/UpdateSources.xml");
        UpdateSourcesInfo sources;
        sources.setFileName(path);
        // A missing folder is treated like a missing file, so the trouble first shows when saving.
        QCOMPARE(sources.error(), int(UpdateSourcesInfo::ReadOk));
        sources.addUpdateSourceInfo(source(QLatin1String("a"), 3));

        QSignalSpy reset(&sources, &UpdateSourcesInfo::reset);
        sources.refresh();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(sources.error(), int(UpdateSourcesInfo::SaveFailed));
        QCOMPARE(sources.errorString(),
                 QString::fromLatin1("Could not save changes to \"%1\": No such file or directory").arg(path));
        QVERIFY(!sources.isValid());
        QVERIFY(sources.isModified());
        // Priority 3 shows that this is still the entry from memory. Had the file been read, it
        // would be -1.
        QCOMPARE(fields(sources.updateSourceInfo(0)), fields(source(QLatin1String("a"), 3)));

        // Creating the folder removes the cause, and the same object then saves without the source
        // being added again.
        QVERIFY(QDir().mkdir(folder));
        sources.refresh();
        QCOMPARE(reset.count(), 2);
        QCOMPARE(sources.error(), int(UpdateSourcesInfo::ReadOk));
        QVERIFY(sources.errorString().isEmpty());
        QVERIFY(!sources.isModified());
        // Now the entry has gone through the file and lost its priority.
        QCOMPARE(fields(sources.updateSourceInfo(0)), fields(source(QLatin1String("a"), -1)));
    }

    void destructorSavesPendingChanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("UpdateSources.xml"));
        {
            UpdateSourcesInfo sources;
            sources.setFileName(path);
            sources.addUpdateSourceInfo(source(QLatin1String("a"), 3));
        }
        // A second object reads the file, so the source can only come from what the first one
        // wrote when its block ended.
        UpdateSourcesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.updateSourceInfoCount(), 1);
        QCOMPARE(reread.updateSourceInfo(0).name, QLatin1String("a"));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_UpdateSourcesInfo)

#include "tst_updatesourcesinfo.moc"

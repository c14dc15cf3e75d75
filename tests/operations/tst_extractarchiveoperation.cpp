/*
 * Extracts 7z archives, built on the spot, through the extract operation and checks the files on
 * disk, the recorded list, the reported signals and the error texts. The main thread of control is
 * perform, then undo: performing fills the operation's "files" value, most recent first, and undo
 * removes what that value lists. Most tests run the operation on a pool thread through small
 * helpers. Archives and targets made through path() share one temporary folder for the whole run,
 * so they need distinct names. initTestCase has to come first, since it mounts the configuration
 * and builds the large archive.
 */
#include "extractarchiveoperation.h"

#include "binarycontent.h"
#include "lib7z_p.h"
#include "binaryformatenginehandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "wexupdaterupdateoperationfactory.h"

#include "archivefixtures.h"
#include "enginefixtures.h"
#include "operationfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>

#include <memory>

using ArchiveFixtures::Entry;
using OperationFixtures::Tree;
using Pakwright::ExtractArchiveOperation;
using Pakwright::PackageManagerCore;

// Lets the entry lists travel through QVariant, as the test table's columns require. It has to
// stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(QVector<ArchiveFixtures::Entry>)

namespace {

// With blocks of 1 MiB each this makes an archive of about 48 MiB. The count also tells a complete
// extraction from an interrupted one.
const int largeArchiveFiles = 48;

// The caller owns the returned operation. The core is passed as a raw pointer and stays with the
// caller, who has to keep it alive as long as the operation uses it.
std::unique_ptr<ExtractArchiveOperation> makeExtract(const QStringList &arguments,
                                                     PackageManagerCore *core = nullptr)
{
    std::unique_ptr<ExtractArchiveOperation> operation(new ExtractArchiveOperation);
    operation->setArguments(arguments);
    if (core)
        operation->setValue(QLatin1String("installer"), QVariant::fromValue(core));
    return operation;
}

// The operation's signals are then emitted on a thread other than the test object's, so slots with
// the test object as context run on the main thread.
bool perform(WexUpdater::UpdateOperation *operation)
{
    return OperationFixtures::runOnPool([operation] { return operation->performOperation(); });
}

bool undo(WexUpdater::UpdateOperation *operation)
{
    return OperationFixtures::runOnPool([operation] { return operation->undoOperation(); });
}

// Keeps the order of the paths, which matters because the results are compared with ordered lists:
// root "/t" with "zz", "new" gives "/t/zz", "/t/new".
QStringList absolute(const QString &root, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(root + QLatin1Char('/') + path);
    return result;
}

} // namespace

class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Built once because it is costly; each row of stopsOnlyWhenTheRunEnds() reads it and none
    // changes it.
    QString m_largeArchive;
    std::unique_ptr<TestSupport::MetaResource> m_config;

    // The folder outlives single tests and rows. Some tests use this to build an archive for their
    // first row and find it again in the next.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        OperationFixtures::registerTextOperations();
        QVERIFY(QDir::setCurrent(TestSupport::testRoot()));
        m_config = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(path(QLatin1String("installation"))));

        // Stored as they are, so that extracting takes long enough to be interrupted.
        const QString source = path(QLatin1String("large"));
        // Left uninitialized because the loop overwrites every byte before it is used.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < largeArchiveFiles; ++i) {
            // The length counts 32-bit numbers, not bytes: 1,048,576 / 4 = 262,144 values fill the
            // block exactly.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / int(sizeof(quint32)));
            QVERIFY(ArchiveFixtures::writeFile(source + QString::fromLatin1("/data/%1.bin").arg(i), block));
        }
        m_largeArchive = path(QLatin1String("large.7z"));
        // The helper returns an error text, so an empty string means that the archive was created.
        const QString error = ArchiveFixtures::create7z(m_largeArchive, { QLatin1String("data") }, source,
                                                        { QLatin1String("-m0=Copy") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void refusesWrongArgumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("archive only") << QStringList({ QLatin1String("a.7z") });
        QTest::newRow("three") << QStringList({ QLatin1String("a.7z"), QLatin1String("@target@"),
                                                QLatin1String("more") });
    }

    void refusesWrongArgumentCount()
    {
        QFETCH(QStringList, arguments);
        const QString target = path(QLatin1String("counted"));
        // Only the row with three arguments holds the placeholder. It names a usable target, so a
        // folder created before the arguments are counted would be found by the last check.
        arguments.replaceInStrings(QLatin1String("@target@"), target);

        const auto operation = makeExtract(arguments);
        QVERIFY(!perform(operation.get()));
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(),
                 QString::fromLatin1("Invalid arguments in Extract: %1 arguments given, exactly 2 expected.")
                 .arg(arguments.count()));
        QVERIFY(!QFileInfo::exists(target));
    }

    void failsOnMissingArchive()
    {
        const QString archive = path(QLatin1String("missing.7z"));
        const auto operation = makeExtract({ archive, path(QLatin1String("missing-target")) });
        QVERIFY(!perform(operation.get()));
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(),
                 QString::fromLatin1("Could not open %1 for reading: No such file or directory.").arg(archive));
        // Nothing was written, so there must be no list at all that an undo could act on.
        QVERIFY(!operation->hasValue(QLatin1String("files")));
    }

    void recordsWhatItWroteAndUndoesExactlyThat()
    {
        const QString archive = path(QLatin1String("links.7z"));
        QVERIFY(ArchiveFixtures::write7z(archive, {
            { Entry::Folder, QLatin1String("doc"), QByteArray() },
            { Entry::File, QLatin1String("doc/readme.txt"), "read me" },
            { Entry::File, QLatin1String("bin/tool"), "#!/bin/sh\n" },
            { Entry::Link, QLatin1String("bin/tool-link"), "tool" },
            { Entry::Link, QLatin1String("bin/dangling"), "missing" },
            { Entry::Link, QLatin1String("shared"), "keep" } }));
        const QString target = path(QLatin1String("links"));
        // The archive's link "shared" will point to this folder. An undo that followed the link
        // instead of removing it would reach the foreign file.
        OperationFixtures::writeTree(target, Tree{ { "keep/foreign.txt", "foreign" } });

        const auto operation = makeExtract({ archive, target });
        QStringList shown;
        QList<double> progress;
        connect(operation.get(), &ExtractArchiveOperation::outputTextChanged, this,
                [&shown](const QString &text) { shown.append(text); });
        connect(operation.get(), &ExtractArchiveOperation::progressChanged, this,
                [&progress](double value) { progress.append(value); });
        QVERIFY2(perform(operation.get()), qPrintable(operation->errorString()));

        // The archive holds its folder entries last: "doc" comes first as a created parent.
        const QStringList reported = absolute(target, { QLatin1String("doc"), QLatin1String("doc/readme.txt"),
                QLatin1String("bin"), QLatin1String("bin/tool"), QLatin1String("bin/tool-link"),
                QLatin1String("bin/dangling"), QLatin1String("shared"), QLatin1String("doc") });
        QCOMPARE(shown, reported);
        // "files" holds the reports in reverse. Undo can walk it from the front and meets
        // "bin/tool" before "bin", so folders are empty by the time they are to be removed.
        QStringList mostRecentFirst = reported;
        std::reverse(mostRecentFirst.begin(), mostRecentFirst.end());
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), mostRecentFirst);
        QVERIFY(!progress.isEmpty());
        // Progress may repeat a value but never fall back, and it stays above 0 and at most 1.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        QVERIFY(progress.first() > 0.0 && progress.last() <= 1.0);
        // The link's text is kept as stored in the archive, relative, and not turned into an
        // absolute path.
        QCOMPARE(ArchiveFixtures::readLink(target + QLatin1String("/shared")), QLatin1String("keep"));

        // A later run undoes from the stored form alone; links go as links.
        std::unique_ptr<WexUpdater::UpdateOperation> restored(
                WexUpdater::UpdateOperationFactory::instance().create(QLatin1String("Extract")));
        QVERIFY(restored->fromXml(operation->toXml().toString()));
        // The factory returns the base type, but the signals connected below belong to the
        // concrete class.
        auto *restoredExtract = dynamic_cast<ExtractArchiveOperation *>(restored.get());
        QVERIFY(restoredExtract);
        QStringList undone;
        connect(restoredExtract, &ExtractArchiveOperation::outputTextChanged, this,
                [&undone](const QString &text) { undone.append(text); });
        // The list is shared with the first operation's slot, so its values have to go before the
        // undo reports are counted.
        progress.clear();
        connect(restoredExtract, &ExtractArchiveOperation::progressChanged, this,
                [&progress](double value) { progress.append(value); });
        QVERIFY(undo(restored.get()));
        // "bin", "doc" and the links are gone, while the folder that "shared" pointed to still has
        // its content.
        QCOMPARE(OperationFixtures::readTree(target), Tree({ { "keep/", QByteArray() },
                                                             { "keep/foreign.txt", "foreign" } }));
        QCOMPARE(undone, mostRecentFirst);
        // Undo reports once for each listed path, 8 here. "doc" counts twice, and its second
        // removal must neither fail nor be skipped in the count.
        QCOMPARE(progress.count(), mostRecentFirst.count());
        QCOMPARE(progress.last(), 1.0);
    }

    // The backup takes the first free name: the suffix ".tmpUpdate" alone, then with ".0", then
    // with ".1". Names already taken belong to someone else and may not be overwritten.
    void backsUpReplacedFileUntilTheEnd_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("backup");
        QTest::newRow("free name") << QStringList() << "a.txt.tmpUpdate";
        QTest::newRow("name taken") << QStringList({ QLatin1String("a.txt.tmpUpdate") }) << "a.txt.tmpUpdate.0";
        QTest::newRow("two names taken")
                << QStringList({ QLatin1String("a.txt.tmpUpdate"), QLatin1String("a.txt.tmpUpdate.0") })
                << "a.txt.tmpUpdate.1";
    }

    void backsUpReplacedFileUntilTheEnd()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, backup);

        const QString archive = path(QLatin1String("replace.7z"));
        if (!QFileInfo::exists(archive))
            QVERIFY(ArchiveFixtures::write7z(archive, { { Entry::File, QLatin1String("a.txt"), "new" } }));
        QTemporaryDir temporary;
        const QString target = temporary.path();
        Tree before{ { "a.txt", "old" } };
        for (const QString &name : qAsConst(taken))
            before.insert(name, "foreign");
        OperationFixtures::writeTree(target, before);

        const auto operation = makeExtract({ archive, target });
        // Filled from inside the extraction, at the moment a.txt is reported. Afterwards the
        // backup is gone, so this is the only point at which its content can be seen.
        QByteArray backedUp;
        connect(operation.get(), &ExtractArchiveOperation::outputTextChanged, this,
                [&](const QString &text) {
                    if (text == target + QLatin1String("/a.txt"))
                        backedUp = TestSupport::readFile(target + QLatin1Char('/') + backup);
                });
        // Performed on this thread, so that the file reports arrive while the extraction runs.
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        QCOMPARE(backedUp, QByteArray("old"));
        Tree after = before;
        after.insert("a.txt", "new");
        // Only a.txt has changed: the operation's own backup has been removed, while the foreign
        // files with similar names are still there.
        QCOMPARE(OperationFixtures::readTree(target), after);
        QCOMPARE(operation->filesForDelayedDeletion(), QStringList());
    }

    void restoresOriginalsWhenALaterEntryIsDamaged()
    {
        const QString source = path(QLatin1String("damaged-source"));
        // 16 bytes repeated 4096 times give 65,536 bytes. Because the archive stores its data
        // uncompressed, this sequence stands in it unchanged, and the same bytes are handed to
        // writeDamagedCopy().
        const QByteArray payload = QByteArray("damaged payload ").repeated(4096);
        OperationFixtures::writeTree(source, Tree{ { "dir/a.txt", "from the archive" }, { "new/b.txt", "new" },
                                                   { "zz/damaged.zz", payload } });
        const QString sound = path(QLatin1String("sound.7z"));
        const QString error = ArchiveFixtures::create7z(sound, { QLatin1String("dir"), QLatin1String("new"),
                QLatin1String("zz") }, source, { QLatin1String("-m0=Copy") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString archive = path(QLatin1String("damaged.7z"));
        QVERIFY(ArchiveFixtures::writeDamagedCopy(sound, payload, archive));

        const QString target = path(QLatin1String("damaged-target"));
        const Tree before{ { "dir/a.txt", "original" }, { "dir/foreign.txt", "foreign" } };
        OperationFixtures::writeTree(target, before);

        const auto operation = makeExtract({ archive, target });
        QVERIFY(!perform(operation.get()));
        QCOMPARE(operation->error(), 128);
        const QString prefix = QString::fromLatin1("Error while extracting '%1': ").arg(archive);
        QVERIFY2(operation->errorString().startsWith(prefix), qPrintable(operation->errorString()));
        // The original is back as soon as performing has failed; it does not take an undo to
        // restore it.
        QCOMPARE(TestSupport::readFile(target + QLatin1String("/dir/a.txt")), QByteArray("original"));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/dir/a.txt.tmpUpdate")));
        // The folders come first in the archive, then the files; the restored file is not listed.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(),
                 absolute(target, { QLatin1String("zz/damaged.zz"), QLatin1String("new/b.txt"),
                                    QLatin1String("zz"), QLatin1String("new"), QLatin1String("dir") }));

        // "dir" survives although it is listed, since it still holds the user's two files; "new"
        // and "zz" are emptied and go.
        QVERIFY(undo(operation.get()));
        QCOMPARE(OperationFixtures::readTree(target), Tree({ { "dir/", QByteArray() },
                { "dir/a.txt", "original" }, { "dir/foreign.txt", "foreign" } }));

        // An operation that was never performed has no list. Its undo succeeds and removes
        // nothing: "dir/" and the two files in it make the 3 entries.
        const auto unrecorded = makeExtract({ archive, target });
        QVERIFY(undo(unrecorded.get()));
        QCOMPARE(OperationFixtures::readTree(target).count(), 3);
    }

    void stopsOnlyWhenTheRunEnds_data()
    {
        QTest::addColumn<int>("status");
        // An empty reason marks a status that must not stop the extraction; the other rows name
        // the code expected at the end of the message.
        QTest::addColumn<QString>("reason");
        QTest::newRow("canceled") << int(PackageManagerCore::Canceled) << "internal code: E_ABORT";
        QTest::newRow("failed") << int(PackageManagerCore::Failure) << "internal code: E_FAIL";
        QTest::newRow("running") << int(PackageManagerCore::Running) << QString();
        QTest::newRow("unfinished") << int(PackageManagerCore::Unfinished) << QString();
    }

    void stopsOnlyWhenTheRunEnds()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);

        TestSupport::LogCapture quiet;
        const std::unique_ptr<PackageManagerCore> core = EngineFixtures::makeCore(Pakwright::InstallerMarker);
        QTemporaryDir target;
        const auto operation = makeExtract({ m_largeArchive, target.path() }, core.get());
        bool changed = false;
        // The first report shows that the extraction is under way, so the status changes in the
        // middle of it. Later reports are ignored, and the flag proves afterwards that the change
        // took place.
        connect(operation.get(), &ExtractArchiveOperation::progressChanged, this, [&] {
            if (changed)
                return;
            changed = true;
            // The status is set through the private class, directly and without a real installer
            // run behind it.
            Pakwright::PackageManagerCorePrivate::get(core.get())->setStatus(status);
        });

        const bool performed = perform(operation.get());
        QVERIFY(changed);
        const int extracted = QDir(target.filePath(QLatin1String("data"))).entryList(QDir::Files).count();
        if (reason.isEmpty()) {
            QVERIFY2(performed, qPrintable(operation->errorString()));
            QCOMPARE(extracted, largeArchiveFiles);
        } else {
            QVERIFY(!performed);
            QCOMPARE(operation->error(), 128);
            QCOMPARE(operation->errorString(),
                     QString::fromLatin1("Error while extracting '%1': %2").arg(m_largeArchive, reason));
            // The exact number depends on timing. Fewer files than the archive holds is enough to
            // show that the extraction stopped early.
            QVERIFY2(extracted < largeArchiveFiles, qPrintable(QString::number(extracted)));
        }
    }

    void extractsInlineWhenThePoolIsFull_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound archive") << false;
        QTest::newRow("damaged archive") << true;
    }

    void extractsInlineWhenThePoolIsFull()
    {
        QFETCH(bool, damaged);

        const QString source = path(QLatin1String("inline-source"));
        // 15 bytes repeated 1024 times, 15,360 in all, stored uncompressed so that the damaged
        // copy can be made from the known bytes.
        const QByteArray payload = QByteArray("inline payload ").repeated(1024);
        OperationFixtures::writeTree(source, Tree{ { "payload.txt", payload } });
        const QString sound = path(QLatin1String("inline.7z"));
        if (!QFileInfo::exists(sound)) {
            QVERIFY(ArchiveFixtures::create7z(sound, { QLatin1String("payload.txt") }, source,
                                              { QLatin1String("-m0=Copy") }).isEmpty());
        }
        QString archive = sound;
        if (damaged) {
            archive = path(QLatin1String("inline-damaged.7z"));
            QVERIFY(ArchiveFixtures::writeDamagedCopy(sound, payload, archive));
        }

        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a limit of one thread, a job that occupies it leaves none for a second job. An
        // extraction that waited for another pool thread would never finish, so it has to do the
        // work itself.
        pool->setMaxThreadCount(1);
        // The pool is shared by the whole process. The guard restores the limit even when a failed
        // check leaves the function early.
        const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });

        QTemporaryDir target;
        const auto operation = makeExtract({ archive, target.path() });
        QList<double> progress;
        connect(operation.get(), &ExtractArchiveOperation::progressChanged, this,
                [&progress](double value) { progress.append(value); });
        const bool performed = perform(operation.get());
        QCOMPARE(performed, !damaged);
        if (damaged) {
            QCOMPARE(operation->error(), 128);
            // The failure has to come back with its real cause when the work is done inline, just
            // as it would from another thread.
            QVERIFY2(operation->errorString().startsWith(QString::fromLatin1("Error while extracting '%1': 7-Zip bad CRC")
                                                         .arg(archive)), qPrintable(operation->errorString()));
        } else {
            QCOMPARE(OperationFixtures::readTree(target.path()), Tree({ { "payload.txt", payload } }));
            // value() returns 0.0 for an index outside the list, so a run without any report fails
            // this comparison instead of reading past the end.
            QCOMPARE(progress.value(progress.count() - 1), 1.0);
        }
    }

    void opensInstallerPaths()
    {
        const QString archive = path(QLatin1String("resource.7z"));
        QVERIFY(ArchiveFixtures::write7z(archive, { { Entry::File, QLatin1String("f.txt"), "from the resource" } }));
        const QString resource = QLatin1String("installer://o2component/1.0resource.7z");
        // The registration is made on a process-wide instance, so each test that registers a
        // resource uses a path of its own.
        Pakwright::BinaryFormatEngineHandler::instance()->registerResource(resource, archive);

        QTemporaryDir target;
        const auto operation = makeExtract({ resource, target.path() });
        QVERIFY2(perform(operation.get()), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(target.path()), Tree({ { "f.txt", "from the resource" } }));
    }

    void recordsManyEntriesOfAnInstallerPathTakenApart()
    {
        const QString source = path(QLatin1String("many"));
        QStringList folders;
        for (int i = 0; i < 2000; ++i) {
            // 200 files go to each "part" and 50 to each "sub": file 1555 lands in part7/sub31,
            // since 1555 / 200 = 7 and 1555 / 50 = 31.
            const QString folder = QString::fromLatin1("part%1").arg(i / 200);
            QVERIFY(ArchiveFixtures::writeFile(QString::fromLatin1("%1/%2/sub%3/file%4.txt").arg(source, folder)
                    .arg(i / 50).arg(i), QByteArray("entry ").append(QByteArray::number(i)).repeated(20)));
            // Only the outermost folders are passed on for packing, each of them once; the "sub"
            // folders come along inside them.
            if (!folders.contains(folder))
                folders.append(folder);
        }
        const QString archive = path(QLatin1String("many.7z"));
        // The option limits a solid block to 64 KiB of content. The files hold about 378,000 bytes
        // together, so the archive is split into several blocks.
        const QString error = ArchiveFixtures::create7z(archive, folders, source, { QLatin1String("-ms=64k") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString resource = QLatin1String("installer://b1component/1.0many.7z");
        Pakwright::BinaryFormatEngineHandler::instance()->registerResource(resource, archive);

        // Each created folder (outermost first), then the entry itself; the list holds them
        // most recent first.
        const QString target = path(QLatin1String("many-target"));
        // The target exists beforehand, so the expected list starts with the folders inside it and
        // does not name the target itself.
        QVERIFY(QDir().mkpath(target));
        QStringList reported;
        QSet<QString> existing;
        const auto entries = ArchiveFixtures::list7z(archive);
        // 2000 files, 10 "part" folders and 40 "sub" folders, each with an entry of its own.
        QCOMPARE(entries.size(), 2000 + 10 + 40);
        // Blocks are numbered from 0, so a last number of 4 or more means at least five blocks,
        // enough to give each of the four readers set below something to do.
        QVERIFY(entries.last().value(QLatin1String("Block")).toInt() >= 4);
        for (const auto &entry : entries) {
            const QString entryPath = entry.value(QLatin1String("Path"));
            const QStringList parts = entryPath.split(QLatin1Char('/'));
            // Walks the parents from the outside in. For "part0/sub0/file0.txt" these are "part0"
            // and "part0/sub0"; a parent is added only if no earlier entry brought it into being.
            for (int i = 1; i < parts.size(); ++i) {
                const QString folder = target + QLatin1Char('/') + parts.mid(0, i).join(QLatin1Char('/'));
                if (!existing.contains(folder))
                    reported.append(folder);
                existing.insert(folder);
            }
            // The entry itself is added without looking at the known folders, so a folder first
            // created as a parent and later met as an entry appears twice.
            reported.append(target + QLatin1Char('/') + entryPath);
            // Attributes beginning with "D" mark a folder. Remembering it keeps its later files
            // from reporting it again as a created parent.
            if (entry.value(QLatin1String("Attributes")).startsWith(QLatin1Char('D')))
                existing.insert(target + QLatin1Char('/') + entryPath);
        }
        std::reverse(reported.begin(), reported.end());

        // This setting is not tied to one operation, so the guard puts it back to 0 for the tests
        // that follow, also after a failed check.
        Lib7z::setExtractionReaders(4);
        const auto reset = qScopeGuard([] { Lib7z::setExtractionReaders(0); });
        const auto operation = makeExtract({ resource, target });
        QVERIFY2(perform(operation.get()), qPrintable(operation->errorString()));
        // Four readers may finish their parts in any order, yet the list must follow the order of
        // the archive. Undo relies on it to reach a folder's content before the folder.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), reported);
        QCOMPARE(TestSupport::readFile(target + QLatin1String("/part7/sub31/file1555.txt")),
                 QByteArray("entry 1555").repeated(20));
    }

    void reportsNoProgressForAnEmptyArchive()
    {
        const QString archive = path(QLatin1String("empty.7z"));
        QVERIFY(ArchiveFixtures::write7z(archive, { { Entry::Folder, QLatin1String("folder"), QByteArray() },
                                                    { Entry::File, QLatin1String("empty"), QByteArray() } }));
        QTemporaryDir target;
        const auto operation = makeExtract({ archive, target.path() });
        int reports = 0;
        connect(operation.get(), &ExtractArchiveOperation::progressChanged, this, [&reports] { ++reports; });
        QVERIFY2(perform(operation.get()), qPrintable(operation->errorString()));
        // Both entries are without content, so there are no bytes from which a share could be
        // worked out. They must still be created, as the next check shows.
        QCOMPARE(reports, 0);
        QCOMPARE(OperationFixtures::readTree(target.path()), Tree({ { "folder/", QByteArray() },
                                                                    { "empty", QByteArray() } }));
    }

    // What stood at an entry's path before the extraction is the user's: neither the extraction
    // nor its undo may take it away.
    void keepsWhatStoodInTheWay_data()
    {
        QTest::addColumn<Tree>("before");
        // The text of a link placed at "x" before the extraction; empty means no link. The same
        // value is expected from reading "x" as a link at the end.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QVector<Entry>>("entries");
        QTest::addColumn<bool>("extracts");

        // A later entry leaves the target, so that the extraction fails after the first one.
        QTest::newRow("dangling link where a file comes") << Tree() << "/nonexistent/mount"
                << QVector<Entry>({ { Entry::File, QLatin1String("x"), "file" },
                                    { Entry::File, QLatin1String("../evil"), "evil" } }) << false;
        // A folder is not replaced by a file, so the extraction fails and the user's file inside
        // stays where it is.
        QTest::newRow("folder where a file comes") << Tree({ { "x/keep.txt", "mine" } }) << QString()
                << QVector<Entry>({ { Entry::File, QLatin1String("x"), "file" } }) << false;
        // Here the extraction counts as successful although "x" remains a file: the folder entry
        // gives way to what is already there.
        QTest::newRow("file where a folder comes") << Tree({ { "x", "mine" } }) << QString()
                << QVector<Entry>({ { Entry::Folder, QLatin1String("x"), QByteArray() } }) << true;
        // The link serves as the folder, so x/new.txt ends up in "real". Undo has to take that
        // file away again and leave both the link and the foreign file.
        QTest::newRow("link where a folder comes") << Tree({ { "real/foreign.txt", "foreign" } })
                << "real" << QVector<Entry>({ { Entry::Folder, QLatin1String("x"), QByteArray() },
                                              { Entry::File, QLatin1String("x/new.txt"), "new" } })
                << true;
    }

    void keepsWhatStoodInTheWay()
    {
        QFETCH(Tree, before);
        QFETCH(QString, link);
        QFETCH(QVector<Entry>, entries);
        QFETCH(bool, extracts);

        QTemporaryDir temporary;
        const QString target = temporary.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkpath(target));
        OperationFixtures::writeTree(target, before);
        const QString linkPath = target + QLatin1String("/x");
        if (!link.isEmpty())
            QVERIFY(ArchiveFixtures::makeLink(link, linkPath));
        const QString archive = temporary.filePath(QLatin1String("inway.7z"));
        QVERIFY(ArchiveFixtures::write7z(archive, entries));
        // Taken after the link is made and before anything is extracted, so it shows exactly the
        // state that undo has to bring back.
        const Tree original = OperationFixtures::readTree(target);

        TestSupport::LogCapture quiet;
        const auto operation = makeExtract({ archive, target });
        QCOMPARE(perform(operation.get()), extracts);
        // Undo removes what is listed, so the path that was occupied beforehand must stay out of
        // the list whether or not the extraction succeeded.
        QVERIFY(!operation->value(QLatin1String("files")).toStringList().contains(linkPath));
        QVERIFY(undo(operation.get()));
        QCOMPARE(OperationFixtures::readTree(target), original);
        QCOMPARE(ArchiveFixtures::readLink(linkPath), link);
        QCOMPARE(operation->filesForDelayedDeletion(), QStringList());
    }

    void refusesEntriesLeavingTheTarget_data()
    {
        // The three ways for an entry to lead out of the target: climbing up with "..", naming an
        // absolute path, or passing through a link that the archive itself brought along.
        QTest::addColumn<QString>("kind");
        QTest::newRow("dotdot") << "dotdot";
        QTest::newRow("absolute") << "absolute";
        QTest::newRow("through a link") << "link";
    }

    void refusesEntriesLeavingTheTarget()
    {
        QFETCH(QString, kind);

        QTemporaryDir temporary;
        const QString outside = temporary.filePath(QLatin1String("outside"));
        const QString target = temporary.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(target));
        const QString archive = temporary.filePath(QLatin1String("hostile.7z"));
        QVector<Entry> entries;
        QString refused;
        if (kind == QLatin1String("dotdot")) {
            // "outside" and "target" are neighbours, so this path, resolved from the target, names
            // a file in the folder that is checked at the end.
            refused = QLatin1String("../outside/x");
        } else if (kind == QLatin1String("absolute")) {
            refused = outside + QLatin1String("/x");
        } else {
            // The link has to come before the file. "l/x" looks harmless as text and leads outside
            // only once "l" exists on disk, so looking at the entry's name alone would not be
            // enough.
            entries.append({ Entry::Link, QLatin1String("l"), outside.toUtf8() });
            refused = QLatin1String("l/x");
        }
        entries.append({ Entry::File, refused, "evil" });
        QVERIFY(ArchiveFixtures::write7z(archive, entries));

        const auto operation = makeExtract({ archive, target });
        QVERIFY(!perform(operation.get()));
        QCOMPARE(operation->error(), 128);
        // The message quotes the entry's path as it stands in the archive, not the place it would
        // have resolved to.
        QCOMPARE(operation->errorString(),
                 QString::fromLatin1("Error while extracting '%1': Refused to extract %2: its path leads "
                                     "outside of %3.").arg(archive, refused, target));
        // The folder exists but must still be empty: the refusal has to come before anything is
        // written, not after.
        QCOMPARE(OperationFixtures::readTree(outside), Tree());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_ExtractArchiveOperation)

#include "tst_extractarchiveoperation.moc"

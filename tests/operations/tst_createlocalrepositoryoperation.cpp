/*
 * Runs the operation that builds a local package repository out of an installer, and checks the
 * folder it leaves, the values it records, its progress and its undo. A test mounts package
 * metadata as a Qt resource with an engine over it, writes an installer file with package data
 * appended, and hands both to the operation. The mount has to come first, since the operation is
 * given a pointer to the current engine. Perform stores "files" and "createddir", and tests read
 * them before calling undo on the same object. One test also lets a metadata job read the finished
 * repository.
 */
#include "createlocalrepositoryoperation.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "fileio.h"
#include "messageboxhandler.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"

#include "archivefixtures.h"
#include "binaryfixtures.h"
#include "enginefixtures.h"
#include "operationfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

#include <algorithm>
#include <memory>

using OperationFixtures::Tree;
using Pakwright::CreateLocalRepositoryOperation;

namespace {

// Perform refuses an installer whose metadata lacks this setting;
// refusesAnInstallerThatIsNotOfflineOnly() takes the entry out to show it.
const QByteArray offlineOnly("[General]\nofflineOnly=true\n");

// The entries differ in where they end up. Updates.xml, extra.txt and config.txt are copied to the
// top of the repository, while the config folder and resources.qrc are left out; config.txt shows
// that the name of the folder has to match in full. Files directly in a package folder go into its
// meta archive, and those in a subfolder go into the archive and are also copied loose.
QMap<QString, QByteArray> packageMetadata()
{
    return { { "config/config-internal.ini", offlineOnly },
             { "Updates.xml", RepositoryFixtures::updatesXml({ { "A", "1.0.0", {} }, { "B", "2.0", {} } }) },
             { "A/script.qs", "script" },
             { "A/.hidden", "hidden" },
             { "A/sub/form.ui", "form" },
             { "B/package.xml", "b" },
             { "extra.txt", "extra" },
             { "config.txt", "not configuration" },
             { "resources.qrc", "<RCC/>" } };
}

// An installer image followed by appended data holding one collection per named package.
QString writeInstaller(const QString &folder, const QMap<QByteArray, QMap<QByteArray, QByteArray>> &packages)
{
    // The outer key is a package name and the inner map gives its resources by name. An empty map
    // yields an installer with no package data.
    Pakwright::ResourceCollectionManager manager;
    for (auto package = packages.cbegin(); package != packages.cend(); ++package) {
        Pakwright::ResourceCollection collection(package.key());
        for (auto resource = package->cbegin(); resource != package->cend(); ++resource) {
            // A resource is built from a file path, so its bytes are first written to a file of
            // their own. Package and resource name are joined, as in staged-A-doc.txt, so that
            // packages can hold resources of the same name.
            const QString source = folder + QLatin1String("/staged-")
                    + QString::fromUtf8(package.key() + '-' + resource.key());
            BinaryFixtures::writeFile(source, resource.value());
            collection.appendResource(QSharedPointer<Pakwright::Resource>::create(source, resource.key()));
        }
        manager.insertCollection(collection);
    }
    // The 200 pattern bytes take the place of the program that precedes the data.
    const QString path = BinaryFixtures::writeFile(folder + QLatin1String("/installer"),
                                                   BinaryFixtures::patternBytes(200));
    QFile file(path);
    // Opened for appending, so the content goes after the pattern bytes instead of replacing them.
    // The file is closed when it leaves the scope, before the caller can use the path.
    Pakwright::openForAppend(&file);
    Pakwright::BinaryContent::writeBinaryContent(&file, {}, manager, Pakwright::InstallerMarker,
                                                 Pakwright::AppendedDataCookie);
    return path;
}

// Turns a tree into the sorted absolute paths of its files, to compare with the recorded list.
// Folders, whose keys end in a slash, are left out: A/sub/ is skipped and A/sub/form.ui becomes
// root/A/sub/form.ui.
QStringList filesOf(const QString &root, const Tree &tree)
{
    QStringList files;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            files.append(root + QLatin1Char('/') + it.key());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Sees what is written below a folder, as the privileged file engine would.
class WriteRecorder : public QAbstractFileEngineHandler
{
public:
    // The base class registers the handler with Qt on construction and unregisters it on
    // destruction, so recording lasts as long as the object. The slash at the end of the prefix
    // keeps out a sibling such as repository2.
    explicit WriteRecorder(const QString &folder) : m_prefix(folder + QLatin1Char('/')) {}

    // Qt asks the handler for a file name before using its own engine; nullptr passes the name on.
    // The path is cleaned first, so that doubled slashes or dots do not hide a match. The method
    // is const by its interface, while the engine has to write into the recorder, hence the cast.
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        if (!QDir::cleanPath(fileName).startsWith(m_prefix))
            return nullptr;
        return new Engine(fileName, const_cast<WriteRecorder *>(this));
    }

    // Returns a copy made under the lock, because files may be opened on other threads than the
    // one asking.
    QSet<QString> written() const
    {
        QMutexLocker locker(&m_mutex);
        return m_written;
    }

private:
    // Does the real file work through QFSFileEngine and adds the recording, so the operation
    // behaves as it would without the handler.
    class Engine : public QFSFileEngine
    {
    public:
        Engine(const QString &fileName, WriteRecorder *recorder)
            : QFSFileEngine(fileName), m_recorder(recorder) {}

        bool open(QIODevice::OpenMode mode) override
        {
            // ReadWrite contains the WriteOnly bit and is recorded too; plain reading is not. The
            // name is noted before the open, whether or not that succeeds.
            if (mode & QIODevice::WriteOnly)
                m_recorder->record(fileName(DefaultName));
            return QFSFileEngine::open(mode);
        }
        bool rename(const QString &newName) override
        {
            // A file can be written under a temporary name and then renamed, so the new name
            // counts as written. The handler matched the old name, so the new one is not checked
            // against the prefix.
            m_recorder->record(newName);
            return QFSFileEngine::rename(newName);
        }

    private:
        // Not owned: the recorder has to outlive the engines it creates.
        WriteRecorder *m_recorder;
    };

    void record(const QString &fileName)
    {
        QMutexLocker locker(&m_mutex);
        // Cleaned paths let the set be compared with the operation's "files" entries as plain
        // strings.
        m_written.insert(QDir::cleanPath(fileName));
    }

    QString m_prefix;
    // Mutable, so that the const written() can lock it.
    mutable QMutex m_mutex;
    QSet<QString> m_written;
};

} // namespace

class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

private:
    // Declared in order of dependence: the engine works on the mounted resource, whose
    // configuration names a target inside the folder. Destruction runs the other way round, and
    // mount() and cleanup() reset the engine before the resource for the same reason.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<Pakwright::PackageManagerCore> m_core;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The metadata mounted at ":/metadata" and an engine over it.
    void mount(const QMap<QString, QByteArray> &metadata, qint64 marker = Pakwright::InstallerMarker)
    {
        // Both are released before the new resource is made. Plain assignment would build the new
        // one while the old one is still registered at the same place.
        m_core.reset();
        m_resource.reset();
        m_resource = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(path(QLatin1String("target"))),
                                                 metadata);
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
        TestSupport::LogCapture quiet;
        // The marker decides whether the engine runs as an installer, the default here, or as a
        // package manager.
        m_core = EngineFixtures::makeCore(marker);
    }

    // The operation finds the engine through its "installer" value, which holds a bare pointer.
    // The engine is not owned by it, so after another mount() the operation may be asked for its
    // stored values but not run again.
    std::unique_ptr<CreateLocalRepositoryOperation> makeOperation(const QStringList &arguments)
    {
        auto operation = std::make_unique<CreateLocalRepositoryOperation>();
        operation->setArguments(arguments);
        operation->setValue(QLatin1String("installer"), QVariant::fromValue(m_core.get()));
        return operation;
    }

private slots:
    void initTestCase()
    {
        // Message boxes are answered by rejecting them, since no user is there to do it.
        Pakwright::MessageBoxHandler::instance()->setDefaultAction(Pakwright::MessageBoxHandler::AutoReject);
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_core.reset();
        m_resource.reset();
        // A test may have made the temporary folder the current one; leaving it there would let
        // relative paths of later tests point into a folder that init() deletes.
        QDir::setCurrent(TestSupport::testRoot());
    }

    // A stale repository goes first; what remains is what the metadata job and the archive
    // download read, and every file of it was written through the file engine.
    void createsTheRepositoryLayout()
    {
        mount(packageMetadata());
        const QString archiveSource = path(QLatin1String("content/data.txt"));
        QVERIFY(TestSupport::writeFile(archiveSource, "data"));
        const QString archive = path(QLatin1String("1.0.0content.7z"));
        QCOMPARE(ArchiveFixtures::create7z(archive, { QLatin1String("data.txt") }, path(QLatin1String("content"))),
                 QString());
        // Package A holds a real archive and a plain file, so that both kinds of content are seen
        // to arrive unchanged.
        const QString installer = writeInstaller(m_dir->path(), { { "A", { { "1.0.0content.7z", TestSupport::readFile(archive) },
                                                                             { "doc.txt", "doc" } } } });
        const QString repository = path(QLatin1String("target/repository"));
        OperationFixtures::writeTree(repository, { { "stale/old.txt", "old" } });
        // A read-only file must not keep the stale repository from being removed.
        QVERIFY(QFile::setPermissions(repository + QLatin1String("/stale/old.txt"), QFile::ReadOwner));

        // Relative arguments are taken against the current folder.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        const auto operation = makeOperation({ QLatin1String("installer"), QLatin1String("target/repository") });
        QVERIFY(operation->qt_metacast("Operation"));
        QSignalSpy progress(operation.get(), &CreateLocalRepositoryOperation::progressChanged);
        QSignalSpy output(operation.get(), &CreateLocalRepositoryOperation::outputTextChanged);
        std::unique_ptr<WriteRecorder> recorder(new WriteRecorder(repository));
        const bool performed = operation->performOperation();
        // The set is taken and the handler removed right after perform, so that the reads and the
        // undo below go through Qt's own engine and add nothing to it.
        const QSet<QString> written = recorder->written();
        recorder.reset();
        QVERIFY2(performed, qPrintable(operation->errorString()));

        const Tree tree = OperationFixtures::readTree(repository);
        // script.qs, .hidden and package.xml are missing here because they are found in the meta
        // archives only. A/sub/form.ui appears loose as well as in the archive.
        QCOMPARE(QStringList(tree.keys()), QStringList({ "A/", "A/1.0.0content.7z", "A/1.0.0meta.7z", "A/doc.txt",
                                                         "A/sub/", "A/sub/form.ui", "B/", "B/2.0meta.7z",
                                                         "Updates.xml", "config.txt", "extra.txt" }));
        QCOMPARE(tree.value(QLatin1String("Updates.xml")), packageMetadata().value(QLatin1String("Updates.xml")));
        QCOMPARE(tree.value(QLatin1String("A/1.0.0content.7z")), TestSupport::readFile(archive));
        QCOMPARE(tree.value(QLatin1String("A/doc.txt")), QByteArray("doc"));
        QCOMPARE(tree.value(QLatin1String("A/sub/form.ui")), QByteArray("form"));
        // Files copied out of a Qt resource come out read-only by default, so mode 0644 shows that
        // the permissions were set afterwards.
        QCOMPARE(OperationFixtures::modeOf(repository + QLatin1String("/extra.txt")), mode_t(0644));

        QStringList entries;
        for (const auto &entry : ArchiveFixtures::list7z(repository + QLatin1String("/A/1.0.0meta.7z")))
            entries.append(entry.value(QLatin1String("Path")));
        std::sort(entries.begin(), entries.end());
        // The package folder is the top entry of the archive, so unpacking it gives A/script.qs,
        // the path the metadata job's result is read from in the next test.
        QCOMPARE(entries, QStringList({ "A", "A/.hidden", "A/script.qs", "A/sub", "A/sub/form.ui" }));

        const QStringList files = operation->value(QLatin1String("files")).toStringList();
        QStringList sortedFiles = files;
        std::sort(sortedFiles.begin(), sortedFiles.end());
        QCOMPARE(sortedFiles, filesOf(repository, tree));
        for (const QString &file : files)
            QVERIFY2(written.contains(file), qPrintable(file));
        QCOMPARE(operation->value(QLatin1String("local-repo")).toString(), repository + QLatin1Char('/'));
        // The target folder existed already, so the repository folder is the highest one that
        // perform had to make.
        QCOMPARE(operation->value(QLatin1String("createddir")).toString(), repository);

        // A float, because 0.65f widened to double differs from 0.65 and the lists are compared
        // exactly. The two packages give a step each: A at the start value plus 0.0 and B at plus
        // 0.125, about 0.775.
        const float packagesStart = 0.65f;
        QList<double> values;
        for (const QList<QVariant> &arguments : progress)
            values.append(arguments.at(0).toDouble());
        QCOMPARE(values, QList<double>({ 0.0, 0.25, 0.5, packagesStart, packagesStart + 0.0,
                                         packagesStart + 0.125, 0.95, 1.0 }));
        QVERIFY(OperationFixtures::emittedTexts(output).contains(repository + QLatin1String("/A/1.0.0meta.7z")));
        QVERIFY(OperationFixtures::emittedTexts(output).contains(repository + QLatin1String("/A/doc.txt")));
        QVERIFY(OperationFixtures::emittedTexts(output).contains(repository + QLatin1String("/extra.txt")));

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // The stale repository is not brought back; undo removes only what perform wrote.
        QCOMPARE(OperationFixtures::readTree(path(QLatin1String("target"))), Tree());
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList());
    }

    // A maintenance tool finds its packages there as a file:// repository.
    void metadataJobReadsTheRepository()
    {
        mount(packageMetadata());
        const QString installer = writeInstaller(m_dir->path(), { { "A", { { "doc.txt", "doc" } } } });
        const QString repository = path(QLatin1String("target/repository"));
        const auto operation = makeOperation({ installer, repository });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // Replaces the installer engine by a package manager over the same metadata. From here on
        // the operation is used just for its stored "local-repo" value.
        mount(packageMetadata(), Pakwright::PackageManagerMarker);
        const QUrl url = QUrl::fromUserInput(operation->value(QLatin1String("local-repo")).toString());
        QCOMPARE(url.scheme(), QLatin1String("file"));
        m_core->settings().setDefaultRepositories({ Pakwright::Repository(url, true) });
        Pakwright::MetadataJob job;
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setPackageManagerCore(m_core.get());
        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), 0);
        const QList<Pakwright::Metadata> metadata = job.metadata();
        QCOMPARE(metadata.size(), 1);
        // script.qs is not loose in the repository, so finding it here shows that the job fetched
        // and unpacked the meta archive.
        QCOMPARE(TestSupport::readFile(metadata.first().directory + QLatin1String("/A/script.qs")),
                 QByteArray("script"));
        QCOMPARE(TestSupport::readFile(metadata.first().directory + QLatin1String("/A/sub/form.ui")),
                 QByteArray("form"));
        QCOMPARE(TestSupport::readFile(metadata.first().directory + QLatin1String("/B/package.xml")),
                 QByteArray("b"));
    }

    void refusesAnInstallerThatIsNotOfflineOnly()
    {
        QMap<QString, QByteArray> metadata = packageMetadata();
        metadata.remove(QLatin1String("config/config-internal.ini"));
        mount(metadata);
        const QString installer = writeInstaller(m_dir->path(), {});
        const QString repository = path(QLatin1String("target/repository"));
        const auto operation = makeOperation({ installer, repository });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QString::fromLatin1("Installer needs to be an offline version: %1.")
                 .arg(installer));
        // The refusal comes before any folder is made, so even the target is absent, and the undo
        // below has to succeed with an empty list.
        QVERIFY(!QFileInfo::exists(path(QLatin1String("target"))));
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList());
        // The engine undoes a failure: there is nothing to take back.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
    }

    void refusesThreeArguments()
    {
        mount(packageMetadata());
        const auto operation = makeOperation({ QLatin1String("a"), QLatin1String("b"), QLatin1String("c") });
        QSignalSpy progress(operation.get(), &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(),
                 QLatin1String("Invalid arguments in CreateLocalRepository: 3 arguments given, exactly 2 expected."));
        // Even a refusal reports a start and an end, so a progress display does not stay at the
        // beginning.
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QVERIFY(operation->hasValue(QLatin1String("files")));
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), QStringList());
    }

    // Undo removes what was written and the folder made for the repository, nothing above it.
    void undoesAFailureHalfway()
    {
        QMap<QString, QByteArray> metadata = packageMetadata();
        metadata.insert(QLatin1String("Updates.xml"), RepositoryFixtures::updatesXml(
                { { "A", "1.0.0", {} }, { "B", "2.0", {} }, { "C", "1.0", {} } }));
        // C is both a package in Updates.xml and a plain file in the metadata. The file is copied
        // to the top of the repository first, so the folder for package C cannot be made and
        // perform fails with part of its work done.
        metadata.insert(QLatin1String("C"), "a file where a package folder goes");
        mount(metadata);
        const QString installer = writeInstaller(m_dir->path(), { { "A", { { "doc.txt", "doc" } } } });
        // Empty, so that a removal that climbs too far would take it.
        const QString target = path(QLatin1String("target"));
        QVERIFY(QDir().mkpath(target));
        const QString repository = target + QLatin1String("/x/repository");
        const auto operation = makeOperation({ installer, repository });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QString::fromLatin1("Could not create target dir: %1/C.").arg(repository));
        // Of target/x/repository only target existed, so x is the highest folder made and the one
        // where undo has to stop climbing.
        QCOMPARE(operation->value(QLatin1String("createddir")).toString(), target + QLatin1String("/x"));
        const QStringList files = operation->value(QLatin1String("files")).toStringList();
        QVERIFY(files.contains(repository + QLatin1String("/C")));

        // A file removed by hand counts as removed.
        QVERIFY(QFile::remove(repository + QLatin1String("/extra.txt")));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // Checked separately, because the tree lists what is inside the folder and not the folder
        // itself.
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(OperationFixtures::readTree(target), Tree());
    }

    // A file that cannot be removed stops the undo; a retry goes on with what is left.
    void undoRetryKeepsTheRest()
    {
        mount(packageMetadata());
        const QString installer = writeInstaller(m_dir->path(), {});
        const QString repository = path(QLatin1String("target/repository"));
        const auto operation = makeOperation({ installer, repository });
        QVERIFY(operation->performOperation());
        const QStringList files = operation->value(QLatin1String("files")).toStringList();
        // Takes an entry from the middle, so that undo has removed some files before it fails. The
        // folder with a file in it, put at that path below, cannot be removed as a file.
        const QString blocked = files.at(files.count() / 2);
        QVERIFY(QFile::remove(blocked));
        OperationFixtures::writeTree(blocked, { { "inside", "x" } });

        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), QString::fromLatin1("Could not remove %1.").arg(blocked));
        // Unlike the folder copy, this undo shortens its list as it goes. With six files the
        // blocked one has index 3: entries 0 to 2 are removed and dropped, and 3 to 5 remain, the
        // blocked one first.
        QCOMPARE(operation->value(QLatin1String("files")).toStringList(), files.mid(files.count() / 2));

        QVERIFY(QDir(blocked).removeRecursively());
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationFixtures::readTree(path(QLatin1String("target"))), Tree());
    }
};

// Since the class with Q_OBJECT is defined in this .cpp file, its moc output is included below it.
PAKWRIGHT_TEST_GUILESS_MAIN(tst_CreateLocalRepositoryOperation)
#include "tst_createlocalrepositoryoperation.moc"

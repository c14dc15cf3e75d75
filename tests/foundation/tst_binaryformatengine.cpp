#include "binaryformatengine.h"
#include "binaryformatenginehandler.h"

#include "binaryfixtures.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QtConcurrent>
#include <QTemporaryDir>

using namespace Pakwright;

class tst_BinaryFormatEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_archive;
    QString m_archivePath;

    static BinaryFormatEngineHandler *handler() { return BinaryFormatEngineHandler::instance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_archive = BinaryFixtures::patternBytes(10000);
        m_archivePath = BinaryFixtures::writeFile(m_dir.filePath("a.7z"), m_archive);
    }

    // Runs before each test function and each data row. Tests register more names or clear them
    // all, and without this reset the next one would see the leftovers.
    void init()
    {
        handler()->clear();
        handler()->registerResource("installer://comp/a.7z", m_archivePath);
    }

    // All spellings must lead to the same archive: the scheme ignores case, and whatever follows
    // the resource name is dropped.
    void readsRegisteredFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("as registered") << "installer://comp/a.7z";
        QTest::newRow("scheme in capitals") << "INSTALLER://comp/a.7z";
        QTest::newRow("trailing slash") << "installer://comp/a.7z/";
        QTest::newRow("path behind the resource") << "installer://comp/a.7z/x";
    }

    void readsRegisteredFile()
    {
        QFETCH(QString, name);
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), qint64(m_archive.size()));
        QCOMPARE(file.readAll(), m_archive);
        QVERIFY(file.seek(9990));
        // Only 10 of the 10000 bytes are left at 9990, so asking for 100 returns a short read and
        // no error.
        QCOMPARE(file.read(100), m_archive.mid(9990));

        const QFileInfo info(name);
        QVERIFY(info.exists());
        QVERIFY(info.isFile());
        QVERIFY(!info.isDir());
    }

    void readsFromWorkerThread()
    {
        // Extraction opens archives by these names on pool threads.
        const QByteArray read = QtConcurrent::run([] {
            QFile file(QLatin1String("installer://comp/a.7z"));
            // An empty array stands for a failed open, so the comparison on the test's own thread
            // reports it. The QFile lives only inside the lambda, which closes the resource before
            // the result is used.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }).result();
        QCOMPARE(read, m_archive);
    }

    void namesPathAndCase()
    {
        const QFileInfo info(QLatin1String("installer://comp/a.7z"));
        QCOMPARE(info.fileName(), QLatin1String("a.7z"));
        QCOMPARE(info.path(), QLatin1String("installer://comp"));
        QCOMPARE(info.absoluteFilePath(), QLatin1String("installer://comp/a.7z"));
        // The engine is asked directly to see its raw names: the default name keeps the trailing
        // slash as given, while the base name leaves it out. create() hands over ownership, hence
        // the smart pointer.
        const std::unique_ptr<QAbstractFileEngine> engine(
                handler()->create(QLatin1String("installer://comp/a.7z/")));
        QCOMPARE(engine->fileName(QAbstractFileEngine::DefaultName),
                 QLatin1String("installer://comp/a.7z/"));
        QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), QLatin1String("a.7z"));
        QCOMPARE(engine->fileName(QAbstractFileEngine::AbsolutePathName),
                 QLatin1String("installer://comp"));
        QCOMPARE(engine->fileName(QAbstractFileEngine::LinkName), QString());

        // Only the scheme ignores case.
        QVERIFY(!QFileInfo(QLatin1String("installer://COMP/a.7z")).isFile());
        QVERIFY(!QFileInfo(QLatin1String("installer://comp/A.7z")).isFile());
    }

    void listsCollectionsAsDirectories()
    {
        QDir comp(QLatin1String("installer://comp"));
        QCOMPARE(comp.entryList(QDir::Files), QStringList() << "a.7z");
        // Name filters ignore case here, unlike the lookup of a collection or resource by its
        // name.
        QCOMPARE(comp.entryList({ "*.7Z" }, QDir::Files), QStringList() << "a.7z");
        QCOMPARE(comp.entryList({ "*.zip" }, QDir::Files), QStringList());
        QCOMPARE(comp.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

        handler()->registerResource("installer://other/b.7z", m_archivePath);
        QDirIterator root(QLatin1String("installer://"), QDir::Dirs);
        QStringList collections;
        while (root.hasNext()) {
            root.next();
            collections.append(root.fileName());
        }
        // Sorted because the test doesn't depend on the order in which collections are listed.
        collections.sort();
        QCOMPARE(collections, QStringList() << "comp" << "other");
    }

    // A collection name counts as an existing, empty directory even if nothing was registered
    // under it, so exists() can't tell whether a collection is known. The bare scheme is the
    // reverse: a directory that doesn't exist.
    void collectionNamesAreDirectories()
    {
        const QFileInfo nothing(QLatin1String("installer://nothing"));
        QVERIFY(nothing.exists());
        QVERIFY(nothing.isDir());
        QCOMPARE(QDir(QLatin1String("installer://nothing")).entryList(QDir::AllEntries), QStringList());

        const QFileInfo root(QLatin1String("installer://"));
        QVERIFY(root.isDir());
        QVERIFY(!root.exists());
    }

    // Both QFile objects lead to the same registered resource, which can be open only once. The
    // second open succeeds as soon as the first file is closed.
    void opensOneFileObjectAtATime()
    {
        QFile first(QLatin1String("installer://comp/a.7z"));
        QFile second(QLatin1String("installer://comp/a.7z"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(!second.open(QIODevice::ReadOnly));
        first.close();
        QVERIFY(second.open(QIODevice::ReadOnly));
    }

    void refusesWritingAndMissingFiles()
    {
        QFile file(QLatin1String("installer://comp/a.7z"));
        // Opening ignores the mode; the bytes never reach the resource.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("xyz");
        // QFile buffers the three bytes, so write() doesn't reveal the refusal; flushing passes
        // them on and fails.
        QVERIFY(!file.flush());
        file.close();
        QVERIFY(!file.remove());
        QVERIFY(!file.rename(m_dir.filePath("renamed")));
        QVERIFY(!QFile(QLatin1String("installer://comp/missing.7z")).open(QIODevice::ReadOnly));
        // A collection is a directory and can't be opened as a file.
        QVERIFY(!QFile(QLatin1String("installer://comp")).open(QIODevice::ReadOnly));
        QCOMPARE(BinaryFixtures::readFile(m_archivePath), m_archive);
    }

    void copiesToNewFileOnly()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("copy.7z");
        QVERIFY(QFile::copy(QLatin1String("installer://comp/a.7z"), target));
        QCOMPARE(BinaryFixtures::readFile(target), m_archive);

        const std::unique_ptr<QAbstractFileEngine> engine(
                handler()->create(QLatin1String("installer://comp/a.7z")));
        QVERIFY(engine);
        const QString existing = BinaryFixtures::writeFile(dir.filePath("existing"), "keep me");
        // QFile::copy() already gives up when the target exists, so only a direct call shows that
        // the engine itself refuses to overwrite.
        QVERIFY(!engine->copy(existing));
        QCOMPARE(BinaryFixtures::readFile(existing), QByteArray("keep me"));
        QVERIFY(!QFile::copy(QLatin1String("installer://comp/a.7z"), existing));
        QCOMPARE(BinaryFixtures::readFile(existing), QByteArray("keep me"));
    }

    void failedCopyLeavesNoTarget()
    {
        // A resource that claims more bytes than its file holds.
        ResourceCollection broken(QByteArray("broken"));
        // No name is given, so the resource is called a.7z after its file. It claims 15000 bytes
        // where the file has 10000.
        broken.appendResource(QSharedPointer<Resource>::create(
                m_archivePath, Range<qint64>::fromStartAndLength(0, m_archive.size() + 5000)));
        handler()->registerResources({ broken });

        QTemporaryDir dir;
        const QString target = dir.filePath("partial.7z");
        const std::unique_ptr<QAbstractFileEngine> engine(
                handler()->create(QLatin1String("installer://broken/a.7z")));
        QVERIFY(engine);
        // The size is the claimed one; the shortage is noticed only while copying.
        QCOMPARE(engine->size(), qint64(m_archive.size() + 5000));
        QVERIFY(!engine->copy(target));
        // A copy that breaks off must remove what it has written, or a truncated archive could
        // pass for a complete one.
        QVERIFY(!QFileInfo::exists(target));
        // The resource is closed again, so it can still be opened.
        QVERIFY(engine->open(QIODevice::ReadOnly));
    }

    void registrationsAreSnapshotsAndCanBeCleared()
    {
        // Created before the registration on purpose: this engine must go on reporting no file,
        // while the QFileInfo made afterwards finds it.
        const std::unique_ptr<QAbstractFileEngine> before(
                handler()->create(QLatin1String("installer://late/x.7z")));
        handler()->registerResource("installer://late/x.7z", m_archivePath);
        QVERIFY(!(before->fileFlags(QAbstractFileEngine::FileType) & QAbstractFileEngine::FileType));
        QVERIFY(QFileInfo(QLatin1String("installer://late/x.7z")).isFile());

        // A second registration of the same name stays behind the first one.
        const QString other = BinaryFixtures::writeFile(m_dir.filePath("other"), "other");
        handler()->registerResource("installer://late/x.7z", other);
        QFile file(QLatin1String("installer://late/x.7z"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The size is the archive's 10000 bytes and not the 5 of the second file, so the first
        // registration won.
        QCOMPARE(file.size(), qint64(m_archive.size()));

        // Clearing also drops the archive registered in init(), not just the names added in this
        // test.
        handler()->clear();
        QVERIFY(!QFileInfo(QLatin1String("installer://comp/a.7z")).isFile());
        QVERIFY(!QFile(QLatin1String("installer://comp/a.7z")).open(QIODevice::ReadOnly));
        // A null engine leaves the name to Qt's other handlers. The scheme must stand at the very
        // start and have both slashes, so neither of these names is taken.
        QVERIFY(!handler()->create(QLatin1String("/tmp/installer://x")));
        QVERIFY(!handler()->create(QLatin1String("installer:/comp/a.7z")));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_BinaryFormatEngine)

#include "tst_binaryformatengine.moc"

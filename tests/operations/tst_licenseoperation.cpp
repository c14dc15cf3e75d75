/*
 * Drives the "License" operation, which writes a map of file names and texts into a Licenses
 * folder below the target directory and removes them again on undo. One mounted configuration and
 * one installer engine serve the whole run, while init() gives every test and data row a fresh
 * temporary target and points the engine's TargetDir at it. Tests build operations through
 * create(), which passes the texts and the engine in as the values "licenses" and "installer".
 * They then compare the folder on disk with the result, error code and text that the operation
 * reports.
 */
#include "licenseoperation.h"

#include "init.h"
#include "packagemanagercore.h"
#include "wexupdaterupdateoperationfactory.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <memory>

using namespace Pakwright;
using TestSupport::readFile;
using TestSupport::writeFile;

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private:
    // Backs only the target path named in the configuration; init() replaces that path through
    // TargetDir before any test writes.
    QTemporaryDir m_configDir;
    std::unique_ptr<TestSupport::MetaResource> m_config;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<QTemporaryDir> m_target;

    // Dereferences m_target, so this and licenses() work only once init() has run.
    QString target() const { return m_target->path(); }
    QString licenses() const { return target() + QLatin1String("/Licenses"); }

    // The engine travels as a raw pointer inside a QVariant and stays owned by m_core. With
    // withEngine false the value "installer" is left unset, which drives the operation into its
    // missing-engine error.
    std::unique_ptr<Operation> create(const QVariantMap &texts, bool withEngine = true)
    {
        // The factory is asked by name and returns a plain pointer, which is owned here from the
        // start. The lookup relies on registerOperations() having run in initTestCase().
        std::unique_ptr<Operation> operation(
                WexUpdater::UpdateOperationFactory::instance().create(QLatin1String("License")));
        operation->setValue(QLatin1String("licenses"), texts);
        if (withEngine)
            operation->setValue(QLatin1String("installer"), QVariant::fromValue(m_core.get()));
        return operation;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        m_config = EngineFixtures::mountConfig(
                EngineFixtures::configWithTarget(m_configDir.filePath(QLatin1String("target"))));
        m_core = EngineFixtures::makeCore(InstallerMarker);
        registerOperations();
    }

    // Runs before each test function and each data row. Assigning the new QTemporaryDir destroys
    // the old one, which deletes the previous target, so no files carry over although the engine
    // is shared.
    void init()
    {
        m_target = std::make_unique<QTemporaryDir>();
        QVERIFY(m_target->isValid());
        m_core->setValue(QLatin1String("TargetDir"), target());
    }

    void cleanupTestCase()
    {
        m_core.reset();
    }

    void writesTheTextsAndRemovesThemAgain()
    {
        // The older b.txt is there to be overwritten. Undo deletes it too and does not bring the
        // earlier text back, so the folder ends up empty and can be removed.
        QVERIFY(writeFile(licenses() + QLatin1String("/b.txt"), "from an earlier installation"));
        const auto operation = create({ { "a.txt", "A" }, { "b.txt", "B" } });
        QVERIFY(operation->arguments().isEmpty());
        QVERIFY(operation->testOperation());

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Perform itself fills in the arguments, which were empty before: the one entry is the
        // folder written to.
        QCOMPARE(operation->arguments(), QStringList(licenses()));
        QCOMPARE(QDir(licenses()).entryList(QDir::Files), QStringList({ "a.txt", "b.txt" }));
        QCOMPARE(readFile(licenses() + QLatin1String("/a.txt")), QByteArray("A"));
        QCOMPARE(readFile(licenses() + QLatin1String("/b.txt")), QByteArray("B"));

        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(licenses()));
    }

    // "%1" marks where the target path belongs, because the rows are built before init() has
    // created the folder for each of them. An empty undoError means that undo is expected to
    // succeed after the failure.
    void refusesWhatItCannotWrite_data()
    {
        QTest::addColumn<QVariantMap>("texts");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<bool>("linkToFullDevice");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("undoError");

        const QVariantMap one{ { "a.txt", "A" } };
        QTest::newRow("no licence texts") << QVariantMap() << true << false
                << "No license files found to copy." << "No license files found to delete.";
        QTest::newRow("no engine") << one << false << false
                << "Needed installer object in License operation is empty." << QString();
        QTest::newRow("folder that is not there") << QVariantMap{ { "sub/x.txt", "X" } } << true
                << false << "Can not write license file: %1/Licenses/sub/x.txt." << QString();
        // Joined to the folder, this name leads to x.txt directly in the target, where the test
        // keeps a file that must survive.
        QTest::newRow("name leaving the folder") << QVariantMap{ { "../x.txt", "X" } } << true
                << false << "Can not write license file: %1/Licenses/../x.txt." << QString();
        QTest::newRow("absolute name") << QVariantMap{ { "/x.txt", "X" } } << true << false
                << "Can not write license file: %1/Licenses//x.txt." << QString();
        // The folder and the name are fine here. The link to /dev/full lets the file be opened but
        // fails the write for lack of space, so the error has to be noticed at writing or
        // flushing, not at opening.
        QTest::newRow("full disk") << one << true << true
                << "Can not write license file: %1/Licenses/a.txt." << QString();
    }

    // Performs an operation that must fail, then undoes it as a rollback would. Both steps have to
    // leave the x.txt beside the Licenses folder as it was.
    void refusesWhatItCannotWrite()
    {
        QFETCH(QVariantMap, texts);
        QFETCH(bool, withEngine);
        QFETCH(bool, linkToFullDevice);
        QFETCH(QString, error);
        QFETCH(QString, undoError);

        // What a name outside the folder would hit, and what its undo would delete.
        QVERIFY(writeFile(target() + QLatin1String("/x.txt"), "keep"));
        if (linkToFullDevice) {
            QVERIFY(QDir().mkpath(licenses()));
            // The link must be in place before perform, so that writing a.txt goes through it to
            // the device.
            QVERIFY(QFile::link(QLatin1String("/dev/full"), licenses() + QLatin1String("/a.txt")));
        }

        const auto operation = create(texts, withEngine);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(Operation::OperationFailedError));
        QCOMPARE(operation->errorString(), error.replace(QLatin1String("%1"), target()));

        // Undo succeeds after a failed perform except where the row names an undo error, which is
        // the case without any texts.
        QCOMPARE(operation->undoOperation(), undoError.isEmpty());
        if (!undoError.isEmpty()) {
            QCOMPARE(operation->error(), int(Operation::OperationFailedError));
            QCOMPARE(operation->errorString(), undoError);
        }
        QCOMPARE(readFile(target() + QLatin1String("/x.txt")), QByteArray("keep"));
        // Without an engine there is no target directory to derive the folder from, so no argument
        // is recorded.
        if (!withEngine)
            QVERIFY(operation->arguments().isEmpty());
    }

    void writesUtf8WhateverTheLocale()
    {
        QTextCodec *const previous = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        // The codec is global to the process. The guard puts it back even when a failing check
        // returns from the function early.
        const auto restore = qScopeGuard([previous] { QTextCodec::setCodecForLocale(previous); });

        const QString text = QString::fromUtf8("\xc3\xa9\xe2\x82\xac");
        const auto operation = create({ { "a.txt", text } });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // With a Latin-1 locale codec, text written through the locale would give other bytes than
        // toUtf8() does.
        QCOMPARE(readFile(licenses() + QLatin1String("/a.txt")), text.toUtf8());
    }

    // Undo takes a file that is already gone as done and still removes the empty folder.
    void undoesFilesRemovedByHand()
    {
        const auto operation = create({ { "a.txt", "A" } });
        QVERIFY(operation->performOperation());
        QVERIFY(QFile::remove(licenses() + QLatin1String("/a.txt")));
        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(licenses()));
    }

    // The later operation overwrites the shared file, and its undo deletes that file although the
    // first one wrote it too. The folder stays because a.txt is still in it. The first undo then
    // finds shared.txt missing, carries on and removes the folder.
    void sharesFilesBetweenComponents()
    {
        const auto first = create({ { "a.txt", "A" }, { "shared.txt", "first" } });
        const auto second = create({ { "shared.txt", "second" } });
        QVERIFY(first->performOperation());
        QVERIFY(second->performOperation());
        QCOMPARE(readFile(licenses() + QLatin1String("/shared.txt")), QByteArray("second"));

        QVERIFY(second->undoOperation());
        QCOMPARE(QDir(licenses()).entryList(QDir::Files), QStringList({ "a.txt" }));
        QVERIFY(first->undoOperation());
        QVERIFY(!QFileInfo::exists(licenses()));
    }

    void undoesFromItsStoredForm()
    {
        const QVariantMap texts{ { "a.txt", "A" }, { "b.txt", "B" } };
        const auto performed = create(texts);
        QVERIFY(performed->performOperation());
        // The engine pointer means something only in this process, so it is dropped before the
        // operation is cloned and stored.
        performed->clearValue(QLatin1String("installer"));

        const std::unique_ptr<Operation> restored(performed->clone());
        // Shows that the clone brings no texts along, so what is compared below must come from the
        // XML.
        QVERIFY(restored->value(QLatin1String("licenses")).isNull());
        QVERIFY(restored->fromXml(performed->toXml()));
        QCOMPARE(restored->value(QLatin1String("licenses")).toMap(), texts);
        QCOMPARE(restored->arguments(), QStringList(licenses()));
        // The restored operation has no engine: the stored folder argument and texts are enough
        // for undo.
        QVERIFY(restored->undoOperation());
        QVERIFY(!QFileInfo::exists(licenses()));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_LicenseOperation)

#include "tst_licenseoperation.moc"

#include "errors.h"
#include "kerrowcommons.h"

#include "configfixtures.h"
#include "testsupport.h"

#include <QFile>

#include <QProcess>
#include <QTimer>

#include <cstring>
#include <stdexcept>

#include <sys/resource.h>

namespace {

const char escapeOption[] = "--escape-event-delivery";

// Throws from inside event delivery of an SDKApp event loop.
int escapeEventDelivery(int argc, char *argv[])
{
    // The abort is expected: leave no core file behind.
    const rlimit noCore = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    SDKApp<QCoreApplication> app(argc, argv);
    const QByteArray kind = argv[2];
    QTimer::singleShot(0, [kind] {
        if (kind == "error")
            throw Pakwright::Error(QLatin1String("the archive is gone"));
        if (kind == "standard")
            throw std::runtime_error("no such entry");
        throw 42;
    });
    return app.exec();
}

const char mapOption[] = "--map-meta-resources";

// Maps the resources of a collection (one already open, one empty, one no resource data) and
// prints what ":/metadata" shows while the application lives and after it is gone.
int mapMetaResources(int argc, char *argv[])
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    Pakwright::ResourceCollection collection(QByteArrayLiteral("QResources"));
    QList<QSharedPointer<Pakwright::Resource>> resources;
    for (const char *name : { "first.rcc", "empty.rcc", "junk.rcc", "second.rcc" }) {
        resources.append(QSharedPointer<Pakwright::Resource>::create(
                folder + QLatin1Char('/') + QLatin1String(name), QByteArray(name)));
    }
    collection.appendResources(resources);
    resources.first()->open();
    {
        SDKApp<QCoreApplication> app(argc, argv);
        app.registerMetaResources(collection);
        for (const char *path : { ":/metadata/one.txt", ":/metadata/two.txt" }) {
            QFile file { QLatin1String(path) };
            std::printf("%s %s\n", path, file.open(QIODevice::ReadOnly) ? file.readAll().constData() : "-");
        }
        std::printf("open %d %d\n", int(resources.first()->isOpen()), int(resources.last()->isOpen()));
    }
    std::printf("after %d\n", int(QFile::exists(QLatin1String(":/metadata/one.txt"))));
    return 0;
}

} // namespace

class tst_KerrowCommons : public QObject
{
    Q_OBJECT

private slots:
    void escapingExceptionEndsTheProcess_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("fatalLine");
        // An Error's what() is the standard text; its message is what tells.
        QTest::newRow("Pakwright::Error") << "error" << QByteArray("\nException thrown: the archive is gone\n");
        QTest::newRow("std::exception") << "standard" << QByteArray("\nException thrown: no such entry\n");
        QTest::newRow("anything else") << "other" << QByteArray("\nUnknown exception caught.\n");
    }

    void escapingExceptionEndsTheProcess()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, fatalLine);
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList() << QLatin1String(escapeOption) << kind);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        const QByteArray standardError = QByteArray("\n") + process.readAllStandardError();
        QVERIFY2(standardError.contains(fatalLine), standardError.constData());
    }

    void metaResourcesLiveAsLongAsTheApplication()
    {
        const QString folder = TestSupport::testRoot() + QLatin1String("/meta");
        QString error;
        const QByteArray first = TestSupport::compileResources({ { "one.txt", "1" } }, &error);
        QVERIFY2(!first.isEmpty(), qPrintable(error));
        const QByteArray second = TestSupport::compileResources({ { "two.txt", "2" } }, &error);
        QVERIFY2(!second.isEmpty(), qPrintable(error));
        QVERIFY(TestSupport::writeFile(folder + QLatin1String("/first.rcc"), first));
        QVERIFY(TestSupport::writeFile(folder + QLatin1String("/empty.rcc"), QByteArray()));
        QVERIFY(TestSupport::writeFile(folder + QLatin1String("/junk.rcc"), "no resource data"));
        QVERIFY(TestSupport::writeFile(folder + QLatin1String("/second.rcc"), second));

        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList() << QLatin1String(mapOption) << folder);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray(":/metadata/one.txt 1\n"
                                                             ":/metadata/two.txt 2\n"
                                                             "open 1 0\n"
                                                             "after 0\n"));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], escapeOption) == 0)
        return escapeEventDelivery(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], mapOption) == 0)
        return mapMetaResources(argc, argv);

    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    tst_KerrowCommons tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_kerrowcommons.moc"

#include "errors.h"
#include "kerrowcommons.h"

#include "testsupport.h"

#include <QProcess>
#include <QTimer>

#include <cstring>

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
    const bool standard = std::strcmp(argv[2], "standard") == 0;
    QTimer::singleShot(0, [standard] {
        if (standard)
            throw Pakwright::Error(QLatin1String("not the fatal text"));
        throw 42;
    });
    return app.exec();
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
        QTest::newRow("std::exception") << "standard" << QByteArray("\nException thrown: std::exception\n");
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
};

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], escapeOption) == 0)
        return escapeEventDelivery(argc, argv);

    TestSupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    tst_KerrowCommons tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_kerrowcommons.moc"

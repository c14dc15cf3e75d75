#include "errors.h"
#include "kerrowcommons.h"

#include "testsupport.h"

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

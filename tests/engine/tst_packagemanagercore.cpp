#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"

#include "configfixtures.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Pakwright;

namespace {

std::unique_ptr<PackageManagerCore> makeCore(qint64 marker,
                                             const QList<OperationBlob> &blobs = {})
{
    return std::make_unique<PackageManagerCore>(marker, blobs, QLatin1String("socket"),
                                                QLatin1String("key"), Protocol::Debug);
}

} // namespace

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::MetaResource> m_resource;

private slots:
    void init()
    {
        m_resource.reset(new TestSupport::MetaResource(
                { { QLatin1String("installer-config/config.xml"),
                    TestSupport::configXml("<Name>Product</Name><Version>1.0</Version>") } },
                QLatin1String("/metadata")));
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
    }

    void cleanup()
    {
        m_resource.reset();
    }

    void markerChoosesTheMode_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QList<bool>>("modes");
        QTest::newRow("installer") << qint64(0x12023233) << QList<bool>{ true, false, false, false };
        QTest::newRow("uninstaller") << qint64(0x12023234) << QList<bool>{ false, true, false, false };
        QTest::newRow("updater") << qint64(0x12023235) << QList<bool>{ false, false, true, false };
        QTest::newRow("package manager") << qint64(0x12023236)
                                         << QList<bool>{ false, false, false, true };
        QTest::newRow("unknown") << qint64(0x12345678) << QList<bool>{ false, false, false, false };
    }

    void markerChoosesTheMode()
    {
        QFETCH(qint64, marker);
        QFETCH(QList<bool>, modes);
        TestSupport::LogCapture quiet;
        const auto core = makeCore(marker);
        const QList<bool> actual = { core->isInstaller(), core->isUninstaller(),
                                     core->isUpdater(), core->isPackageManager() };
        QCOMPARE(actual, modes);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_PackageManagerCore)

#include "tst_packagemanagercore.moc"

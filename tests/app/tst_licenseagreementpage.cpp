#include "packagemanagergui.h"

#include "binarycontent.h"
#include "component.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <memory>

using namespace Pakwright;

namespace {

// The page as the wizard drives it, with the hook the wizard calls on entering.
class LicensePage : public LicenseAgreementPage
{
public:
    using LicenseAgreementPage::LicenseAgreementPage;
    using LicenseAgreementPage::entering;
};

// Records the links the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_texts;
    std::unique_ptr<EngineFixtures::TargetedCore> m_fixture;
    QHash<QString, Component *> m_components;
    std::unique_ptr<LicensePage> m_page;

    // An installer with the checked components A and B and the page for it.
    PackageManagerCore *start()
    {
        m_page.reset();
        m_fixture.reset(new EngineFixtures::TargetedCore(InstallerMarker));
        if (!m_fixture->isValid())
            return nullptr;
        m_components = EngineFixtures::addComponents(m_fixture->core(),
                                                     { "A;checked", "B;checked" });
        m_page.reset(new LicensePage(m_fixture->core()));
        return m_fixture->core();
    }

    // Gives the component a licence of that name whose text is the name with " text".
    void addLicense(const QString &component, const QString &name)
    {
        const QString file = component + QLatin1Char('-') + name + QLatin1String(".txt");
        QVERIFY(TestSupport::writeFile(m_texts.filePath(file), (name + " text").toUtf8()));
        m_components.value(component)->loadLicenses(m_texts.path() + QLatin1Char('/'),
                                                    { { name, file } });
    }

    template <typename T>
    T *child(const char *name) const
    {
        return m_page->findChild<T *>(QLatin1String(name));
    }

    QStringList listed() const
    {
        QStringList names;
        const QListWidget *list = child<QListWidget>("LicenseListWidget");
        for (int row = 0; row < list->count(); ++row)
            names.append(list->item(row)->text());
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_texts.isValid());
    }

    void cleanup()
    {
        m_page.reset();
        m_fixture.reset();
    }

    void oneLicenceIsShownWithoutList()
    {
        QVERIFY(start());
        addLicense("A", "Terms");
        m_page->show();
        m_page->entering();

        QVERIFY(child<QListWidget>("LicenseListWidget")->isHidden());
        QCOMPARE(listed(), QStringList{ "Terms" });
        QCOMPARE(child<QTextBrowser>("LicenseTextBrowser")->toPlainText(), QString("Terms text"));
        QCOMPARE(child<QLabel>("AcceptLicenseLabel")->text(), QString("I accept the license."));
        QCOMPARE(child<QLabel>("RejectLicenseLabel")->text(),
                 QString("I do not accept the license."));
        QVERIFY(m_page->subTitle().contains(QLatin1String("following license agreement. You")));
        QVERIFY(child<QRadioButton>("RejectLicenseRadioButton")->isChecked());
        QVERIFY(!m_page->isComplete());
        QVERIFY(m_page->title().endsWith(QLatin1String(">License Agreement</font>")));
    }

    void licencesOfSeveralComponentsAreListed_data()
    {
        QTest::addColumn<QStringList>("licensesOfA");
        QTest::addColumn<QStringList>("licensesOfB");
        QTest::newRow("one each") << QStringList{ "First" } << QStringList{ "Second" };
        QTest::newRow("same name twice") << QStringList{ "Same" } << QStringList{ "Same" };
        QTest::newRow("two of one component") << QStringList{ "First", "Second" }
                                              << QStringList{ "Third" };
    }

    void licencesOfSeveralComponentsAreListed()
    {
        QFETCH(QStringList, licensesOfA);
        QFETCH(QStringList, licensesOfB);
        QVERIFY(start());
        for (const QString &name : licensesOfA)
            addLicense("A", name);
        for (const QString &name : licensesOfB)
            addLicense("B", name);
        m_page->show();
        m_page->entering();

        QStringList expected = licensesOfA + licensesOfB;
        QStringList shown = listed();
        QCOMPARE(shown.size(), expected.size());
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, expected);

        const QListWidget *list = child<QListWidget>("LicenseListWidget");
        QVERIFY(list->isVisible());
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(child<QTextBrowser>("LicenseTextBrowser")->toPlainText(),
                 list->item(0)->text() + " text");
        QCOMPARE(child<QLabel>("AcceptLicenseLabel")->text(), QString("I accept the licenses."));
        QCOMPARE(child<QLabel>("RejectLicenseLabel")->text(),
                 QString("I do not accept the licenses."));
        QVERIFY(m_page->subTitle().contains(QLatin1String("following license agreements.")));
    }

    void labelsAndShortcutsCheckTheirButton()
    {
        QVERIFY(start());
        addLicense("A", "Terms");
        m_page->show();
        QApplication::setActiveWindow(m_page.get());
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
        m_page->entering();
        QSignalSpy completeChanged(m_page.get(), &QWizardPage::completeChanged);
        QRadioButton *accept = child<QRadioButton>("AcceptLicenseRadioButton");
        QRadioButton *reject = child<QRadioButton>("RejectLicenseRadioButton");

        QTest::mouseClick(child<QLabel>("AcceptLicenseLabel"), Qt::LeftButton);
        QVERIFY(accept->isChecked());
        QVERIFY(m_page->isComplete());
        QVERIFY(completeChanged.count() > 0);

        QTest::mouseClick(child<QLabel>("RejectLicenseLabel"), Qt::LeftButton);
        QVERIFY(reject->isChecked());
        QVERIFY(!m_page->isComplete());

        QTest::keyClick(m_page.get(), Qt::Key_A, Qt::AltModifier);
        QTRY_VERIFY(accept->isChecked());
        QTest::keyClick(m_page.get(), Qt::Key_D, Qt::AltModifier);
        QTRY_VERIFY(reject->isChecked());
    }

    void onlyWebAndMailLinksReachTheDesktop()
    {
        QVERIFY(start());
        UrlRecorder recorder;
        for (const char *scheme : { "http", "https", "mailto", "file", "foo" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
        const auto unsetHandlers = qScopeGuard([] {
            for (const char *scheme : { "http", "https", "mailto", "file", "foo" })
                QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        });

        QTextBrowser *browser = child<QTextBrowser>("LicenseTextBrowser");
        const QList<QUrl> links = { QUrl("https://example.org/terms"), QUrl("file:///etc/passwd"),
                                    QUrl("foo:run"), QUrl("mailto:legal@example.org"),
                                    QUrl("http://example.org/") };
        TestSupport::LogCapture log;
        for (const QUrl &link : links)
            emit browser->anchorClicked(link);
        QCOMPARE(recorder.opened, QList<QUrl>({ links.at(0), links.at(3), links.at(4) }));
        QVERIFY(log.containsPart(QLatin1String("file:///etc/passwd")));
        QVERIFY(log.containsPart(QLatin1String("foo:run")));
        QVERIFY(!browser->openLinks());
    }

    void acceptanceCoversOnlyTheLicencesShown()
    {
        QVERIFY(start());
        addLicense("A", "Terms");
        m_page->show();
        m_page->entering();
        QRadioButton *accept = child<QRadioButton>("AcceptLicenseRadioButton");
        accept->click();

        m_page->entering();
        QVERIFY(accept->isChecked());

        addLicense("B", "More terms");
        m_page->entering();
        QVERIFY(child<QRadioButton>("RejectLicenseRadioButton")->isChecked());
        QVERIFY(!m_page->isComplete());
    }
};

PAKWRIGHT_TEST_MAIN(tst_LicenseAgreementPage)

#include "tst_licenseagreementpage.moc"

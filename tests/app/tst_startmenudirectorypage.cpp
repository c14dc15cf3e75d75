/*
 * Checks which folders the start menu page lists and which path it stores when the wizard leaves
 * it. A temporary tree with a "user" and an "all" menu stands in for the real start menus. The
 * tests point the engine's variables at that tree, build a page over the engine, then read the
 * list widget, type a name and call leaving(). The variables have to be set before the page is
 * built, because the list is compared straight after construction.
 */
#include "packagemanagergui.h"

#include "binarycontent.h"
#include "packagemanagercore.h"

#include "enginefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace Pakwright;

namespace {

// The page as the wizard drives it, with the hook the wizard calls on leaving.
class StartMenuPage : public StartMenuDirectoryPage
{
public:
    using StartMenuDirectoryPage::StartMenuDirectoryPage;
    using StartMenuDirectoryPage::leaving;
};

QStringList listed(const StartMenuDirectoryPage &page)
{
    QStringList names;
    const QListWidget *list = page.findChild<QListWidget *>();
    // A page without a list widget gives an empty result instead of a crash.
    for (int row = 0; list && row < list->count(); ++row)
        names.append(list->item(row)->text());
    return names;
}

} // namespace

class tst_StartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_menus;

    QString menu(const QString &name) const { return m_menus.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_menus.isValid());
        // "shared" exists in both menus so that merging them can show a duplicate, and the mix of
        // upper and lower case makes the sort order visible.
        for (const char *folder : { "user/Games", "user/shared", "user/Office", "all/Tools",
                                    "all/shared" }) {
            QVERIFY(QDir().mkpath(menu(QLatin1String(folder))));
        }
        // A plain file beside the folders; no expected list contains it, so the page has to filter
        // for folders.
        QVERIFY(TestSupport::writeFile(menu(QLatin1String("user/not-a-folder.desktop")), "x"));
    }

    void listsTheStartMenusAndStoresTheNameUnderTheBase_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QString>("userMenu");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");

        QTest::newRow("own menu") << "false" << "user"
                << QStringList{ "Games", "Office", "shared" } << "Tools" << "user/Tools";
        // Both menus are merged: "shared" appears once, and "Tools" sorts after it, so case is
        // ignored. The base for storing moves to "all".
        QTest::newRow("all users") << "true" << "user"
                << QStringList{ "Games", "Office", "shared", "Tools" } << "Tools" << "all/Tools";
        QTest::newRow("all users only when exactly true") << "TRUE" << "user"
                << QStringList{ "Games", "Office", "shared" } << "Tools" << "user/Tools";
        // The blanks are cut before the name is joined to the base: "  Tools " becomes
        // "user/Tools".
        QTest::newRow("blanks around the name") << "false" << "user"
                << QStringList{ "Games", "Office", "shared" } << "  Tools " << "user/Tools";
        // A base that does not exist gives an empty list, yet the typed name is still stored below
        // it.
        QTest::newRow("missing base") << "false" << "none" << QStringList() << "Tools"
                << "none/Tools";
    }

    void listsTheStartMenusAndStoresTheNameUnderTheBase()
    {
        QFETCH(QString, allUsers);
        QFETCH(QString, userMenu);
        QFETCH(QStringList, listed);
        QFETCH(QString, typed);
        QFETCH(QString, stored);

        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setValue(QLatin1String("UserStartMenuProgramsPath"), menu(userMenu));
        core->setValue(QLatin1String("AllUsersStartMenuProgramsPath"), menu(QLatin1String("all")));
        core->setValue(QLatin1String("AllUsers"), allUsers);

        StartMenuPage page(core);
        QCOMPARE(page.objectName(), QString("StartMenuDirectoryPage"));
        // The fetched local variable hides the helper of the same name, hence the leading colons.
        QCOMPARE(::listed(page), listed);

        QLineEdit *edit = page.findChild<QLineEdit *>(QLatin1String("StartMenuPathLineEdit"));
        QVERIFY(edit);
        edit->setText(typed);
        page.leaving();
        QCOMPARE(core->value(QLatin1String("StartMenuDir")), menu(stored));
    }

    void unsetBaseListsNothing()
    {
        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // An empty path would be the working folder, which is no start menu.
        QVERIFY(QDir::setCurrent(menu(QLatin1String("user"))));
        StartMenuPage page(fixture.core());
        QCOMPARE(::listed(page), QStringList());
    }

    void nameComesFromTheVariableTheProductOrTheList()
    {
        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setValue(QLatin1String("UserStartMenuProgramsPath"), menu(QLatin1String("user")));

        StartMenuPage byProduct(core);
        QCOMPARE(byProduct.startMenuDir(), core->value(QLatin1String("ProductName")));
        // Without this check, two empty strings would satisfy the comparison above.
        QVERIFY(!byProduct.startMenuDir().isEmpty());

        core->setValue(QLatin1String("StartMenuDir"), QLatin1String("Chosen"));
        StartMenuPage byVariable(core);
        QCOMPARE(byVariable.startMenuDir(), QString("Chosen"));

        QListWidget *list = byVariable.findChild<QListWidget *>();
        // The list is sorted as Games, Office, shared, so row 1 is Office. Selecting it replaces
        // the name taken from the variable.
        list->setCurrentRow(1);
        QCOMPARE(byVariable.startMenuDir(), QString("Office"));
        byVariable.setStartMenuDir(QLatin1String(" Spaced "));
        QCOMPARE(byVariable.startMenuDir(), QString("Spaced"));
    }
};

PAKWRIGHT_TEST_MAIN(tst_StartMenuDirectoryPage)

#include "tst_startmenudirectorypage.moc"

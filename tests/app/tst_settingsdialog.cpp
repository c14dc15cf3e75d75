/*
 * Drives the real settings dialog through its widgets and checks what it shows and what it emits
 * when OK is pressed. A test seeds the engine's settings, opens the dialog with openDialog(), acts
 * on widgets found by object name, and then usually calls accept() to get the emitted Settings and
 * compare them with the seeded ones. The engine, the dialog and the signal spy are members rebuilt
 * around each run, so seeding must come before openDialog() and accept() after it. Message boxes
 * and the login dialog are answered by helpers installed before the click that brings them up.
 */
#include "settingsdialog.h"

#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"

#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "netfixtures.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace Pakwright;
using DownloadFixtures::CredentialSight;
using DownloadFixtures::ModalAnswerer;

namespace {

// Values are the positions of the top-level items in the repository tree, so their order must
// match the order in which the dialog creates its headings: 0 default, 1 temporary, 2 user
// defined. Loops such as Defaults to Users also rely on the values being contiguous.
enum Group {
    Defaults,
    Temporaries,
    Users
};

// Widgets whose enabled state must equal the checked state of the manual proxy button. The
// surrounding m_rootWidget is left out because it stays enabled in the other modes too.
const QStringList ProxyGrid = { "m_httpProxyLabel", "m_httpProxy", "m_httpProxyPortLabel",
                                "m_httpProxyPort", "m_httpAuthWidget", "m_ftpProxyLabel",
                                "m_ftpProxy", "m_ftpProxyPortLabel", "m_ftpProxyPort",
                                "m_ftpAuthWidget" };

// Builds both the seeded repositories and the expected ones, so the two sides of a comparison come
// from the same fields. The enabled state is left as the constructor sets it; a test that needs a
// disabled repository calls setEnabled(false) on the result.
Repository repositoryAt(const QString &url, bool isDefault = false,
                        const QString &user = QString(), const QString &password = QString())
{
    Repository repository(QUrl(url), isDefault);
    repository.setUsername(user);
    repository.setPassword(password);
    return repository;
}

// Searches the whole widget tree below the parent, and matches on type as well as name: a widget
// that exists but is not a T gives null, just like a missing one. Several callers dereference the
// result at once, so renaming a widget in the form means changing the names here as well.
template<typename T>
T *child(const QObject &parent, const QString &name)
{
    return parent.findChild<T *>(name);
}

QTreeWidget *tree(const SettingsDialog &dialog)
{
    return child<QTreeWidget>(dialog, QLatin1String("m_repositoriesView"));
}

// A negative row selects the group heading itself, which lets data rows use -1 for "the heading is
// current". A row past the end gives null. Look items up again after adding or removing, because
// the positions shift.
QTreeWidgetItem *itemAt(const SettingsDialog &dialog, int group, int row = -1)
{
    QTreeWidgetItem *groupItem = tree(dialog)->topLevelItem(group);
    return row < 0 ? groupItem : groupItem->child(row);
}

// Goes through QAbstractButton, so push buttons, radio buttons and check boxes work alike. Qt
// ignores click() on a disabled button, so the row that enables the button has to be made current
// first.
void click(const SettingsDialog &dialog, const char *button)
{
    child<QAbstractButton>(dialog, QLatin1String(button))->click();
}

// Returns the texts in display order, which makes one comparison cover the number of rows, their
// content and their sorting.
QStringList column(const QTreeWidgetItem *group, int column)
{
    QStringList texts;
    for (int i = 0; i < group->childCount(); ++i)
        texts.append(group->child(i)->text(column));
    return texts;
}

// Serves as the filter that tells ModalAnswerer which widget to handle; the cast result turns into
// false for null, that is for widgets of another class.
bool isMessageBox(QWidget *widget)
{
    return qobject_cast<QMessageBox *>(widget);
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. One object serves the whole run, so whatever a test
// leaves in the members has to be cleared by cleanup().
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private:
    // Target directory written into the configuration. It is declared first so that it is
    // destroyed last, after the engine that was configured with it.
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<SettingsDialog> m_dialog;
    // Records the emissions of the current dialog alone, since openDialog() replaces the spy
    // together with the dialog.
    std::unique_ptr<QSignalSpy> m_changes;

    // Refers to the engine's own settings, not a copy. Tests use it to seed the dialog and, after
    // OK, as the reference for the parts that should have come through unchanged. A reference kept
    // across makeEngine() would dangle, because that call destroys the core.
    Settings &settings() { return m_core->settings(); }

    // Replaces the engine with one whose configuration holds the given extra XML elements. init()
    // calls it without extras; a test that depends on a configuration element calls it again
    // before opening the dialog.
    void makeEngine(const QByteArray &configChildren = QByteArray())
    {
        // The dialog was built with a raw pointer to the core, so it has to go before the core
        // does.
        m_dialog.reset();
        m_core.reset();
        m_resource = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(
                m_target->path(), configChildren));
        // Stops before a core is created when the configuration could not be registered; m_core is
        // then null.
        QVERIFY2(m_resource->isRegistered(), qPrintable(m_resource->errorString()));
        m_core = EngineFixtures::makeCore(InstallerMarker);
    }

    // The dialog takes over the settings as they are at this point, so seed them first. The spy is
    // attached before show(), which means an emission during showing would be counted as well and
    // make accept() fail.
    SettingsDialog &openDialog()
    {
        m_dialog.reset(new SettingsDialog(m_core.get()));
        m_changes.reset(new QSignalSpy(m_dialog.get(), &SettingsDialog::networkSettingsChanged));
        m_dialog->show();
        return *m_dialog;
    }

    // Presses OK; the settings the dialog emitted, if it emitted any.
    bool accept(Settings *emitted)
    {
        child<QDialogButtonBox>(*m_dialog, QLatin1String("buttonBox"))
                ->button(QDialogButtonBox::Ok)->click();
        // False covers three cases: the dialog was not accepted, it emitted nothing, or it emitted
        // more than once. The output argument is untouched then. Callers that expect no emission
        // check result() and the count themselves to tell these cases apart.
        if (m_dialog->result() != QDialog::Accepted || m_changes->count() != 1)
            return false;
        *emitted = m_changes->first().first().value<Settings>();
        return true;
    }

    // One repository in each group.
    void fillGroups()
    {
        settings().setDefaultRepositories({ repositoryAt("http://default.test/r", true) });
        // The false says that the temporary repositories are used next to the other groups rather
        // than in place of them. With true the dialog opens with "Use temporary repositories only"
        // checked, as removingTheLastTemporaryRepositoryEndsTheReplacement() shows.
        settings().setTemporaryRepositories({ repositoryAt("http://temporary.test/r") }, false);
        settings().setUserRepositories({ repositoryAt("http://user.test/r") });
    }

private slots:
    // Runs before each data row, not just before each test function, so the rows of one table
    // cannot affect each other through the settings.
    void init()
    {
        m_target.reset(new QTemporaryDir);
        QVERIFY(m_target->isValid());
        makeEngine();
    }

    // Tears down in reverse order of dependency: the spy before the dialog it listens to, the
    // dialog before the core it points to, and the core before its configuration resource. QtTest
    // calls this after a failed test too, so tests may return early and leave the dialog open.
    void cleanup()
    {
        m_changes.reset();
        m_dialog.reset();
        m_core.reset();
        m_resource.reset();
    }

    void formHasItsNamedWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");

        // Each entry is name, class, text and enabled, with "1" for enabled. The text counts only
        // for labels and buttons, and the enabled flag only for widgets; the other entries carry
        // "" and "1" as filler, for example the layouts. The disabled proxy fields follow from the
        // dialog opening without a manual proxy.
        const QList<QStringList> rows = {
            { "verticalLayout_3", "QVBoxLayout", "", "1" },
            { "tabWidget", "QTabWidget", "", "1" },
            { "m_network", "QWidget", "", "1" },
            { "verticalLayout_2", "QVBoxLayout", "", "1" },
            { "m_noProxySettings", "QRadioButton", "No proxy", "1" },
            { "m_systemProxySettings", "QRadioButton", "System proxy settings", "1" },
            { "m_manualProxySettings", "QRadioButton", "Manual proxy configuration", "1" },
            { "m_rootWidget", "QWidget", "", "1" },
            { "gridLayout_3", "QGridLayout", "", "1" },
            { "m_httpProxyLabel", "QLabel", "HTTP proxy:", "0" },
            { "m_httpProxy", "QLineEdit", "", "0" },
            { "m_httpProxyPortLabel", "QLabel", "Port:", "0" },
            { "m_httpProxyPort", "QSpinBox", "", "0" },
            { "m_httpAuthWidget", "QWidget", "", "0" },
            { "gridLayout_2", "QGridLayout", "", "1" },
            { "m_ftpProxyLabel", "QLabel", "FTP proxy:", "0" },
            { "m_ftpProxy", "QLineEdit", "", "0" },
            { "m_ftpProxyPortLabel", "QLabel", "Port:", "0" },
            { "m_ftpProxyPort", "QSpinBox", "", "0" },
            { "m_ftpAuthWidget", "QWidget", "", "0" },
            { "gridLayout", "QGridLayout", "", "1" },
            { "m_repositories", "QWidget", "", "1" },
            { "verticalLayout", "QVBoxLayout", "", "1" },
            { "m_httpAuthLabel", "QLabel", "Add Username and Password for authentication if "
                                           "needed.", "1" },
            { "m_repositoriesView", "QTreeWidget", "", "1" },
            { "m_useTmpRepositories", "QCheckBox", "Use temporary repositories only", "0" },
            { "horizontalLayout", "QHBoxLayout", "", "1" },
            { "m_addRepository", "QPushButton", "Add", "0" },
            { "m_removeRepository", "QPushButton", "Remove", "0" },
            { "m_testRepository", "QPushButton", "Test", "0" },
            { "m_showPasswords", "QPushButton", "Show Passwords", "1" },
            { "buttonBox", "QDialogButtonBox", "", "1" },
        };
        for (const QStringList &row : rows) {
            QTest::newRow(qPrintable(row.at(0))) << row.at(0) << row.at(1) << row.at(2)
                                                 << (row.at(3) == QLatin1String("1"));
        }
    }

    void formHasItsNamedWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(bool, enabled);

        // The default group is current: Add, Remove and Test are off for it.
        SettingsDialog &dialog = openDialog();
        QCOMPARE(dialog.objectName(), QLatin1String("SettingsDialog"));
        QCOMPARE(dialog.windowTitle(), QLatin1String("Settings"));
        auto tabs = child<QTabWidget>(dialog, QLatin1String("tabWidget"));
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QLatin1String("Network"));
        QCOMPARE(tabs->tabText(1), QLatin1String("Repositories"));

        // Looks the object up as a plain QObject because the table also names layouts, which are
        // not widgets.
        QObject *object = child<QObject>(dialog, name);
        QVERIFY(object);
        // Compares the exact class, so replacing a form widget with a subclass that has its own
        // meta-object fails here even though child() would still find it.
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
        // The casts pick the checks that fit the object: a QPushButton gets the enabled and the
        // text check, while a layout passes with the class check alone.
        if (auto widget = qobject_cast<QWidget *>(object))
            QCOMPARE(widget->isEnabled(), enabled);
        if (auto label = qobject_cast<QLabel *>(object))
            QCOMPARE(label->text(), text);
        if (auto button = qobject_cast<QAbstractButton *>(object))
            QCOMPARE(button->text(), text);
        // Ports are 16-bit numbers, so the maximum must be 65535; the default QSpinBox limit of 99
        // would cut off ports such as 8080.
        if (auto spinBox = qobject_cast<QSpinBox *>(object))
            QCOMPARE(spinBox->maximum(), 65535);
        if (auto buttons = qobject_cast<QDialogButtonBox *>(object))
            QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // Measures the dialog without showing it, so neither the window system nor a layout pass at
    // show time can change the size. That is why it does not use openDialog().
    void startsAtItsSize()
    {
        SettingsDialog dialog(m_core.get());
        QCOMPARE(dialog.size(), QSize(491, 443));
    }

    // The type is an int so that a value outside the enumeration can be passed. The row with 7
    // expects the dialog to fall back to the no proxy button.
    void proxyTypeSelectsItsButton_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("checked");

        QTest::newRow("no proxy") << 0 << "m_noProxySettings";
        QTest::newRow("system") << 1 << "m_systemProxySettings";
        QTest::newRow("manual") << 2 << "m_manualProxySettings";
        QTest::newRow("unknown") << 7 << "m_noProxySettings";
    }

    void proxyTypeSelectsItsButton()
    {
        QFETCH(int, type);
        QFETCH(QString, checked);
        settings().setProxyType(Settings::ProxyType(type));
        // FTP and HTTP get different hosts and ports, so swapped fields would be noticed. The
        // fields must be filled for each type in the table, including those where they are
        // disabled.
        settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                             QLatin1String("ftp.test"), 2121));
        settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                              QLatin1String("http.test"), 8080));
        SettingsDialog &dialog = openDialog();

        QVERIFY(child<QRadioButton>(dialog, checked)->isChecked());
        QCOMPARE(child<QLineEdit>(dialog, QLatin1String("m_ftpProxy"))->text(),
                 QLatin1String("ftp.test"));
        QCOMPARE(child<QSpinBox>(dialog, QLatin1String("m_ftpProxyPort"))->value(), 2121);
        QCOMPARE(child<QLineEdit>(dialog, QLatin1String("m_httpProxy"))->text(),
                 QLatin1String("http.test"));
        QCOMPARE(child<QSpinBox>(dialog, QLatin1String("m_httpProxyPort"))->value(), 8080);

        // The check comes before the click, so a pass tests the state left by the previous one.
        // For a dialog opened with type 0, the first pass expects the grid disabled, the second
        // enabled after the manual button, and the third and fourth disabled again after no proxy
        // and system.
        for (const char *button : { "m_manualProxySettings", "m_noProxySettings",
                                    "m_systemProxySettings", "m_manualProxySettings" }) {
            const bool manual = child<QRadioButton>(dialog, QLatin1String(
                    "m_manualProxySettings"))->isChecked();
            for (const QString &name : ProxyGrid)
                QVERIFY2(child<QWidget>(dialog, name)->isEnabled() == manual, qPrintable(name));
            click(dialog, button);
        }
    }

    // An empty choice leaves the radio buttons alone, and a null host leaves the proxy fields
    // alone. When emits is false the test stops before it reads the last two columns.
    void acceptEmitsOnlyChanges_data()
    {
        QTest::addColumn<int>("startType");
        QTest::addColumn<QNetworkProxy>("startProxy");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("emits");
        QTest::addColumn<int>("type");
        QTest::addColumn<QNetworkProxy>("proxy");

        // Must agree with what the test types into the fields: the host from the row and port
        // 3128.
        const QNetworkProxy manual(QNetworkProxy::HttpProxy, QLatin1String("proxy.test"), 3128);
        QNetworkProxy withCredentials = manual;
        withCredentials.setUser(QLatin1String("user"));
        withCredentials.setPassword(QLatin1String("secret"));

        QTest::newRow("nothing changed") << 0 << QNetworkProxy() << QString() << QString()
                                         << false << 0 << QNetworkProxy();
        QTest::newRow("manual for both") << 0 << QNetworkProxy() << "m_manualProxySettings"
                                         << "proxy.test" << true << 2 << manual;
        QTest::newRow("manual kept") << 2 << manual << QString() << QString() << false << 2
                                     << manual;
        // Emits although the user touches nothing: the proxies the dialog builds from host and
        // port carry no user or password, so they differ from the stored ones.
        QTest::newRow("manual loses stored credentials") << 2 << withCredentials << QString()
                                                         << QString() << true << 2 << manual;
        QTest::newRow("manual back to no proxy") << 2 << manual << "m_noProxySettings"
                                                 << QString() << true << 0 << QNetworkProxy();
        QTest::newRow("system") << 0 << QNetworkProxy() << "m_systemProxySettings" << QString()
                                << true << 1 << QNetworkProxy();
        // Type 7 is shown as no proxy, so pressing OK yields 0. That differs from the stored 7 and
        // counts as a change.
        QTest::newRow("unknown type becomes no proxy") << 7 << QNetworkProxy() << QString()
                                                       << QString() << true << 0
                                                       << QNetworkProxy();
    }

    void acceptEmitsOnlyChanges()
    {
        QFETCH(int, startType);
        QFETCH(QNetworkProxy, startProxy);
        QFETCH(QString, choose);
        QFETCH(QString, host);
        QFETCH(bool, emits);
        QFETCH(int, type);
        QFETCH(QNetworkProxy, proxy);
        // Puts a repository in each group, so the comparisons at the end prove that a change of
        // proxy carries real repositories along and not just empty sets.
        fillGroups();
        settings().setProxyType(Settings::ProxyType(startType));
        settings().setFtpProxy(startProxy);
        settings().setHttpProxy(startProxy);
        SettingsDialog &dialog = openDialog();
        if (!choose.isEmpty())
            click(dialog, qPrintable(choose));
        // Tests for null rather than empty, since a row could pass an empty but non-null host to
        // clear the fields.
        if (!host.isNull()) {
            for (const char *name : { "m_ftpProxy", "m_httpProxy" })
                child<QLineEdit>(dialog, QLatin1String(name))->setText(host);
            for (const char *name : { "m_ftpProxyPort", "m_httpProxyPort" })
                child<QSpinBox>(dialog, QLatin1String(name))->setValue(3128);
        }

        Settings emitted;
        QCOMPARE(accept(&emitted), emits);
        // Shows that the dialog did close with OK in the rows without emission, where accept()
        // returns false as it also would for a dialog that was not accepted.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_changes->count(), emits ? 1 : 0);
        if (!emits)
            return;
        QCOMPARE(int(emitted.proxyType()), type);
        QCOMPARE(emitted.ftpProxy(), proxy);
        QCOMPARE(emitted.httpProxy(), proxy);
        QCOMPARE(emitted.defaultRepositories(), settings().defaultRepositories());
        QCOMPARE(emitted.temporaryRepositories(), settings().temporaryRepositories());
        QCOMPARE(emitted.userRepositories(), settings().userRepositories());
        QVERIFY(!emitted.hasReplacementRepos());
    }

    // Choosing the manual proxy leaves a change pending, so the count of 0 shows that Cancel drops
    // it.
    void cancelEmitsNothing()
    {
        SettingsDialog &dialog = openDialog();
        click(dialog, "m_manualProxySettings");
        click(dialog, "m_addRepository");
        child<QDialogButtonBox>(dialog, QLatin1String("buttonBox"))
                ->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(m_changes->count(), 0);
    }

    void repositoryPageFollowsTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QStringList>("tabs");

        QTest::newRow("absent") << QByteArray() << QStringList({ "Network", "Repositories" });
        QTest::newRow("false")
                << QByteArray("<RepositorySettingsPageVisible>false</RepositorySettingsPageVisible>")
                << QStringList({ "Network" });
    }

    void repositoryPageFollowsTheConfiguration()
    {
        QFETCH(QByteArray, element);
        QFETCH(QStringList, tabs);
        // Replaces the engine from init(), whose configuration lacks the element. Anything written
        // to settings() earlier would be lost here.
        makeEngine(element);
        SettingsDialog &dialog = openDialog();
        auto tabWidget = child<QTabWidget>(dialog, QLatin1String("tabWidget"));
        QStringList shown;
        for (int i = 0; i < tabWidget->count(); ++i)
            shown.append(tabWidget->tabText(i));
        QCOMPARE(shown, tabs);
        auto page = child<QWidget>(dialog, QLatin1String("m_repositories"));
        // With both tabs the page sits at index 1. When it is taken out, indexOf() gives -1,
        // although child() still finds the page because it remains a descendant of the dialog.
        QCOMPARE(tabWidget->indexOf(page), tabs.size() == 2 ? 1 : -1);
        if (tabs.size() == 1) {
            // Taking a tab out of a QTabWidget does not delete its page. The page has to belong to
            // the dialog, which then destroys it, and has to be hidden so that it does not appear
            // on top of the form.
            QCOMPARE(page->parentWidget(), &dialog);
            QVERIFY(page->isHidden());
        }
    }

    // Repositories are handed over out of order: b, c, a in the default group and u2, u1 in the
    // user group. By URL they come out as a, b, c and u1, u2, with the a row showing its display
    // name "Mirror". The user group is a QSet without an order of its own, so the order seen has
    // to come from the dialog.
    void fillsTheGroupsSortedByUrl()
    {
        Repository mirror = repositoryAt("http://a.test/r", true);
        mirror.setDisplayName(QLatin1String("Mirror"));
        Repository off = repositoryAt("http://c.test/r", true);
        off.setEnabled(false);
        settings().setDefaultRepositories({ repositoryAt("http://b.test/r", true), off, mirror });
        settings().setTemporaryRepositories({ repositoryAt("http://t.test/r") }, false);
        settings().setUserRepositories({ repositoryAt("http://u2.test/r"),
                                         repositoryAt("http://u1.test/r", false, "name", "pw") });
        SettingsDialog &dialog = openDialog();
        QTreeWidget *view = tree(dialog);

        QVERIFY(!view->isHeaderHidden());
        QTreeWidgetItem *header = view->headerItem();
        QCOMPARE(QStringList({ header->text(0), header->text(1), header->text(2), header->text(3),
                               header->text(4) }),
                 QStringList({ "", "Use", "Username", "Password", "Repository" }));
        QCOMPARE(view->header()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(view->header()->sectionResizeMode(1), QHeaderView::Fixed);
        QCOMPARE(view->topLevelItemCount(), 3);
        const QStringList groups = { "Default repositories", "Temporary repositories",
                                     "User defined repositories" };
        for (int group = Defaults; group <= Users; ++group) {
            QTreeWidgetItem *item = itemAt(dialog, group);
            QCOMPARE(item->text(0), groups.at(group));
            QVERIFY(item->isFirstColumnSpanned());
            QVERIFY(item->isExpanded());
            QVERIFY(!(item->flags() & Qt::ItemIsEditable));
            QCOMPARE(item->type(), int(QTreeWidgetItem::UserType));
        }
        // The default heading is current when the temporary repositories do not replace the
        // others; with the replacement on, the dialog starts on the temporary heading instead.
        QCOMPARE(view->currentItem(), itemAt(dialog, Defaults));

        QCOMPARE(column(itemAt(dialog, Defaults), 4),
                 QStringList({ "Mirror", "http://b.test/r", "http://c.test/r" }));
        QCOMPARE(column(itemAt(dialog, Temporaries), 4), QStringList({ "http://t.test/r" }));
        QCOMPARE(column(itemAt(dialog, Users), 4),
                 QStringList({ "http://u1.test/r", "http://u2.test/r" }));

        // Row 0 is a.test, shown as "Mirror". Qt::UserRole in column 0 marks a default repository,
        // and such a row must not be editable, though its use can still be read from the check box
        // in column 1. Row 2 is c.test, which was disabled and so is unchecked.
        QTreeWidgetItem *defaultRow = itemAt(dialog, Defaults, 0);
        QCOMPARE(defaultRow->text(0), QLatin1String(" "));
        QCOMPARE(defaultRow->data(0, Qt::UserRole).toBool(), true);
        QVERIFY(!(defaultRow->flags() & Qt::ItemIsEditable));
        QCOMPARE(defaultRow->checkState(1), Qt::Checked);
        QCOMPARE(itemAt(dialog, Defaults, 2)->checkState(1), Qt::Unchecked);
        // Editing column 4 starts from the URL, never from the display name.
        QCOMPARE(defaultRow->data(4, Qt::EditRole).toString(), QLatin1String("http://a.test/r"));

        // Row 0 is u1.test because of the sorting, although it was passed second; it is the one
        // with a name and password. Column 3 holds the password in clear, as masking is left to
        // the delegate.
        QTreeWidgetItem *userRow = itemAt(dialog, Users, 0);
        QCOMPARE(userRow->data(0, Qt::UserRole).toBool(), false);
        QVERIFY(userRow->flags() & Qt::ItemIsEditable);
        QCOMPARE(userRow->text(2), QLatin1String("name"));
        QCOMPARE(userRow->text(3), QLatin1String("pw"));
        QCOMPARE(userRow->toolTip(1), QLatin1String("Check this to use repository during fetch."));
        QCOMPARE(userRow->toolTip(2),
                 QLatin1String("Add the username to authenticate on the server."));
        QCOMPARE(userRow->toolTip(3),
                 QLatin1String("Add the password to authenticate on the server."));
        QCOMPARE(userRow->toolTip(4),
                 QLatin1String("The servers URL that contains a valid repository."));
    }

    // Add needs a current item outside the default group, Remove a repository row outside it, and
    // Test a repository row in one of the three groups. The test fills the groups so that row 0
    // exists in each.
    void buttonsFollowTheCurrentRow_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("test");

        QTest::newRow("default group") << int(Defaults) << -1 << false << false << false;
        QTest::newRow("default row") << int(Defaults) << 0 << false << false << true;
        QTest::newRow("temporary group") << int(Temporaries) << -1 << true << false << false;
        QTest::newRow("temporary row") << int(Temporaries) << 0 << true << true << true;
        QTest::newRow("user group") << int(Users) << -1 << true << false << false;
        QTest::newRow("user row") << int(Users) << 0 << true << true << true;
    }

    void buttonsFollowTheCurrentRow()
    {
        QFETCH(int, group);
        QFETCH(int, row);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        QFETCH(bool, test);
        fillGroups();
        SettingsDialog &dialog = openDialog();
        // Come from a row that enables everything.
        tree(dialog)->setCurrentItem(itemAt(dialog, Users, 0));
        // The detour matters for the "default group" row: that heading is current from the start,
        // so selecting it directly would change nothing and the buttons would not be updated.
        tree(dialog)->setCurrentItem(itemAt(dialog, group, row));

        QCOMPARE(child<QPushButton>(dialog, QLatin1String("m_addRepository"))->isEnabled(), add);
        QCOMPARE(child<QPushButton>(dialog, QLatin1String("m_removeRepository"))->isEnabled(),
                 remove);
        QCOMPARE(child<QPushButton>(dialog, QLatin1String("m_testRepository"))->isEnabled(), test);
    }

    void passwordsStayMaskedUntilShown()
    {
        settings().setUserRepositories({ repositoryAt("http://u.test/r", false, "someone",
                                                      "secret") });
        SettingsDialog &dialog = openDialog();
        QTreeWidget *view = tree(dialog);
        // Points to the first row below the user heading, column 3. The model still returns the
        // clear text there, so masking has to be tested on the delegate and not on the data.
        const QModelIndex password = view->model()->index(0, 3, view->model()->index(Users, 0));
        QCOMPARE(password.data().toString(), QLatin1String("secret"));
        QAbstractItemDelegate *passwordDelegate = view->itemDelegateForColumn(3);
        QVERIFY(passwordDelegate);
        // Without a delegate of their own, columns 2 and 4 use the view's general one, which the
        // loop below expects to leave text unmasked.
        QVERIFY(!view->itemDelegateForColumn(2));
        QVERIFY(!view->itemDelegateForColumn(4));
        // The user row is editable as a whole, so columns 0 and 1 are kept from opening an editor
        // by a delegate whose createEditor() returns null. Their text must still be displayed
        // unchanged.
        for (int column : { 0, 1 }) {
            auto delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(column));
            QVERIFY(delegate);
            QCOMPARE(delegate->displayText(QLatin1String("text"), QLocale()), QLatin1String("text"));
            QVERIFY(!delegate->createEditor(view->viewport(), QStyleOptionViewItem(), password));
        }

        // One mask character for each of the six letters in "secret".
        const QString masked(6, QChar(0x25CF));
        // The checks run before the click at the end of a pass: masked as opened, shown after the
        // first click, masked again after the second.
        for (const bool shown : { false, true, false }) {
            QCOMPARE(child<QPushButton>(dialog, QLatin1String("m_showPasswords"))->text(),
                     shown ? QLatin1String("Hide Passwords") : QLatin1String("Show Passwords"));
            // displayText() is declared in QStyledItemDelegate and not in the abstract base, hence
            // the cast. It is unchecked, so the password delegate has to stay a
            // QStyledItemDelegate.
            auto delegate = static_cast<QStyledItemDelegate *>(passwordDelegate);
            QCOMPARE(delegate->displayText(password.data(), QLocale()),
                     shown ? QLatin1String("secret") : masked);
            QCOMPARE(qobject_cast<QStyledItemDelegate *>(view->itemDelegate())
                             ->displayText(QLatin1String("someone"), QLocale()),
                     QLatin1String("someone"));
            // A new editor is made on each pass because the echo mode is looked at right after
            // creation. The viewport is its parent, but the unique_ptr deletes it at the end of
            // the pass, well before the view goes.
            std::unique_ptr<QWidget> editor(delegate->createEditor(view->viewport(),
                                                                   QStyleOptionViewItem(),
                                                                   password));
            auto lineEdit = qobject_cast<QLineEdit *>(editor.get());
            QVERIFY(lineEdit);
            QCOMPARE(lineEdit->echoMode(), shown ? QLineEdit::Normal : QLineEdit::Password);
            click(dialog, "m_showPasswords");
        }
    }

    void editsReachTheEmittedRepositories()
    {
        settings().setUserRepositories({ repositoryAt("http://u.test/r") });
        SettingsDialog &dialog = openDialog();
        QTreeWidgetItem *row = itemAt(dialog, Users, 0);
        row->setData(4, Qt::EditRole, QLatin1String("example.test/repo"));
        row->setData(2, Qt::EditRole, QLatin1String("name"));
        row->setData(3, Qt::EditRole, QLatin1String("pw"));
        row->setCheckState(1, Qt::Unchecked);
        QCOMPARE(row->text(4), QLatin1String("http://example.test/repo"));

        Settings emitted;
        QVERIFY(accept(&emitted));
        Repository expected = repositoryAt("http://example.test/repo", false, "name", "pw");
        expected.setEnabled(false);
        QCOMPARE(emitted.userRepositories(), QSet<Repository>({ expected }));
    }

    // With a heading current the new row goes to the top, position 0. With u2 current at position
    // 1, the new row takes position 1 and u2 moves to 2.
    void addsAnEmptyEnabledRow_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("expectedRow");

        QTest::newRow("on the group") << int(Users) << -1 << 0;
        QTest::newRow("before the current row") << int(Users) << 1 << 1;
        QTest::newRow("temporary group") << int(Temporaries) << -1 << 0;
    }

    void addsAnEmptyEnabledRow()
    {
        QFETCH(int, group);
        QFETCH(int, row);
        QFETCH(int, expectedRow);
        // Used as the seed and again as the base of the expected result, to which the added
        // repository is joined.
        const QSet<Repository> users = { repositoryAt("http://u1.test/r"),
                                         repositoryAt("http://u2.test/r") };
        settings().setUserRepositories(users);
        SettingsDialog &dialog = openDialog();
        auto useTemporaries = child<QCheckBox>(dialog, QLatin1String("m_useTmpRepositories"));
        QVERIFY(!useTemporaries->isEnabled());
        QTreeWidgetItem *current = itemAt(dialog, group, row);
        tree(dialog)->setCurrentItem(current);
        click(dialog, "m_addRepository");

        QTreeWidgetItem *added = itemAt(dialog, group, expectedRow);
        // Rules out that the row was appended at the end: in the "before the current row" case,
        // position 1 would then still hold u2, the item that was current.
        QVERIFY(added != current);
        QCOMPARE(tree(dialog)->currentItem(), added);
        QCOMPARE(added->text(4), QString());
        QCOMPARE(added->checkState(1), Qt::Checked);
        QVERIFY(added->flags() & Qt::ItemIsEditable);
        // The editor on the URL column is open.
        QVERIFY(tree(dialog)->viewport()->findChild<QLineEdit *>());
        // Adding a user repository must leave the check box disabled; a new temporary one makes
        // the replacement available.
        QCOMPARE(useTemporaries->isEnabled(), group == Temporaries);

        Settings emitted;
        QVERIFY(accept(&emitted));
        // A row left untouched after Add is still emitted, as a repository with an empty URL. The
        // enabled flag is set explicitly to match the check mark the new row starts with.
        Repository empty;
        empty.setEnabled(true);
        QSet<Repository> expected = group == Users ? users : QSet<Repository>();
        expected.insert(empty);
        QCOMPARE(group == Users ? emitted.userRepositories() : emitted.temporaryRepositories(),
                 expected);
    }

    // Checks the switch in both directions. Headings and rows are tested separately while it is
    // on, because disabling is expected to reach the repositories below a heading as well.
    void temporaryRepositoriesOnlyDisablesTheOtherGroups()
    {
        fillGroups();
        SettingsDialog &dialog = openDialog();
        auto useTemporaries = child<QCheckBox>(dialog, QLatin1String("m_useTmpRepositories"));
        // Temporary repositories alone do not replace the others.
        QVERIFY(!useTemporaries->isEnabled());
        // Add works on the group of the current item, and it is disabled for the default heading
        // on which the dialog opens.
        tree(dialog)->setCurrentItem(itemAt(dialog, Temporaries));
        click(dialog, "m_addRepository");
        QVERIFY(useTemporaries->isEnabled());

        useTemporaries->click();
        for (int group : { Defaults, Users }) {
            QVERIFY(itemAt(dialog, group)->isDisabled());
            QVERIFY(itemAt(dialog, group, 0)->isDisabled());
        }
        QVERIFY(!itemAt(dialog, Temporaries, 0)->isDisabled());
        useTemporaries->click();
        for (int group : { Defaults, Users })
            QVERIFY(!itemAt(dialog, group, 0)->isDisabled());
    }

    void removingTheLastTemporaryRepositoryEndsTheReplacement()
    {
        fillGroups();
        // Overrides the false from fillGroups(), so the dialog opens with the replacement already
        // in force and the other two groups disabled.
        settings().setTemporaryRepositories({ repositoryAt("http://temporary.test/r") }, true);
        SettingsDialog &dialog = openDialog();
        auto useTemporaries = child<QCheckBox>(dialog, QLatin1String("m_useTmpRepositories"));
        QVERIFY(useTemporaries->isChecked());
        QVERIFY(useTemporaries->isEnabled());
        QCOMPARE(tree(dialog)->currentItem(), itemAt(dialog, Temporaries));
        for (int group : { Defaults, Users }) {
            QVERIFY(itemAt(dialog, group)->isDisabled());
            QVERIFY(itemAt(dialog, group, 0)->isDisabled());
        }

        // The dialog starts on the heading, where Remove is disabled, so the row has to be made
        // current before the click.
        tree(dialog)->setCurrentItem(itemAt(dialog, Temporaries, 0));
        click(dialog, "m_removeRepository");
        QCOMPARE(itemAt(dialog, Temporaries)->childCount(), 0);
        QVERIFY(!useTemporaries->isChecked());
        QVERIFY(!useTemporaries->isEnabled());
        for (int group : { Defaults, Users }) {
            QVERIFY(!itemAt(dialog, group)->isDisabled());
            QVERIFY(!itemAt(dialog, group, 0)->isDisabled());
        }

        Settings emitted;
        // Checks that the end of the replacement reaches the emitted settings too, and not just
        // the widgets.
        QVERIFY(accept(&emitted));
        QVERIFY(emitted.temporaryRepositories().isEmpty());
        QVERIFY(!emitted.hasReplacementRepos());
        QCOMPARE(emitted.defaultRepositories(), settings().defaultRepositories());
    }

    // Tests the guard inside the slot itself: with a heading as the current item it must neither
    // remove the heading nor touch the repositories below it, so three headings with one row each
    // remain.
    void removeLeavesTheGroups()
    {
        fillGroups();
        SettingsDialog &dialog = openDialog();
        for (int group : { Defaults, Temporaries, Users }) {
            tree(dialog)->setCurrentItem(itemAt(dialog, group));
            // Called as the slot, past the disabled button.
            QVERIFY(QMetaObject::invokeMethod(&dialog, "removeRepository"));
        }
        QCOMPARE(tree(dialog)->topLevelItemCount(), 3);
        for (int group : { Defaults, Temporaries, Users })
            QCOMPARE(itemAt(dialog, group)->childCount(), 1);
    }

    // The answer is a QMessageBox button stored as an int and cast back when the box is answered.
    // Yes disables the repository, No leaves it enabled.
    void failedTestOffersToDisable_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("yes") << int(QMessageBox::Yes) << false;
        QTest::newRow("no") << int(QMessageBox::No) << true;
    }

    void failedTestOffersToDisable()
    {
        QFETCH(int, answer);
        QFETCH(bool, enabled);
        SettingsDialog &dialog = openDialog();
        tree(dialog)->setCurrentItem(itemAt(dialog, Users));
        // A fresh row has an empty URL, which makes the test fail with "Empty repository URL."
        // without needing a server.
        click(dialog, "m_addRepository");

        // The box exists only while the click on Test is being handled, so its properties are
        // copied out for the comparisons afterwards. The starting values are the opposite of what
        // is expected; if the box never came up, they would fail the test.
        QStringList texts;
        Qt::WindowModality modality = Qt::NonModal;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool yesIsDefault = false;
        bool formEnabled = true;
        ModalAnswerer answerer(isMessageBox, [&](QWidget *widget) {
            auto box = static_cast<QMessageBox *>(widget);
            texts = QStringList({ box->text(), box->informativeText(), box->detailedText() });
            modality = box->windowModality();
            icon = box->icon();
            yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
            // Joined with "or" so that a false result means both the tabs and the button box were
            // disabled while the box was open.
            formEnabled = child<QWidget>(dialog, QLatin1String("tabWidget"))->isEnabled()
                    || child<QWidget>(dialog, QLatin1String("buttonBox"))->isEnabled();
            QCOMPARE(box->parentWidget(), &dialog);
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        click(dialog, "m_testRepository");

        QCOMPARE(answerer.seen, 1);
        QCOMPARE(texts, QStringList({ "There was an error testing this repository.",
                                      "Do you want to disable the tested repository?",
                                      "Empty repository URL." }));
        QCOMPARE(modality, Qt::WindowModal);
        QCOMPARE(icon, QMessageBox::Question);
        QVERIFY(yesIsDefault);
        QVERIFY(!formEnabled);
        QVERIFY(child<QWidget>(dialog, QLatin1String("tabWidget"))->isEnabled());
        QVERIFY(child<QWidget>(dialog, QLatin1String("buttonBox"))->isEnabled());
        // Yes takes the check mark away and No keeps it; the emitted repository below must carry
        // the same state.
        QCOMPARE(itemAt(dialog, Users, 0)->checkState(1), enabled ? Qt::Checked : Qt::Unchecked);

        Settings emitted;
        QVERIFY(accept(&emitted));
        Repository empty;
        empty.setEnabled(enabled);
        QCOMPARE(emitted.userRepositories(), QSet<Repository>({ empty }));
    }

    // Runs a full login against a local server: the stored password is wrong, the login dialog
    // gets the right one, and the repository test then passes. The corrected password has to end
    // up in the row and in the emitted settings.
    void testKeepsTheCredentialsTypedForTheServer()
    {
        // The folder holds the smallest update file the test needs. What is written below
        // www/marked/r is served as /marked/r, and the folder is declared before the server so
        // that it outlives it.
        QTemporaryDir siteFolder;
        QVERIFY(TestSupport::writeFile(siteFolder.path() + QLatin1String("/www/marked/r/Updates.xml"),
                                       "<Updates/>"));
        NetFixtures::NginxServer nginx(siteFolder.path());
        QVERIFY2(NetFixtures::startStaticSite(&nginx), qPrintable(nginx.errorString()));
        const QString url = nginx.url(QLatin1String("/marked/r"));
        settings().setUserRepositories({ repositoryAt(url, false, "user", "wrong") });
        SettingsDialog &dialog = openDialog();
        tree(dialog)->setCurrentItem(itemAt(dialog, Users, 0));

        // The downloader answers the first challenge with the stored credentials itself.
        CredentialSight sight;
        // Notes in sight what the login dialog offered, then enters "user" and "right". Both
        // answerers must exist before the click on Test, since the dialogs come up while that
        // click is handled.
        ModalAnswerer login(DownloadFixtures::dialogNamed(QLatin1String("Dialog")),
                            DownloadFixtures::answerCredentials(QLatin1String("userEdit"),
                                    QLatin1String("passwordEdit"), QLatin1String("user"),
                                    QLatin1String("right"), &sight));
        // No message box is expected. Should one appear, it is answered with No so that the run
        // goes on, and the count of 0 below reports it.
        ModalAnswerer box(isMessageBox, [](QWidget *widget) {
            static_cast<QMessageBox *>(widget)->button(QMessageBox::No)->click();
        });
        click(dialog, "m_testRepository");

        // One dialog means that the typed credentials were accepted at the first attempt.
        QCOMPARE(login.seen, 1);
        QCOMPARE(box.seen, 0);
        QCOMPARE(sight.site, QString::fromLatin1("%1 at 127.0.0.1").arg(NetFixtures::MarkupRealm));
        // The realm text is supplied by the server, so the label has to show it as plain text
        // instead of interpreting markup in it.
        QCOMPARE(sight.siteFormat, Qt::PlainText);
        // The dialog comes filled with the stored credentials, which is why the password seen is
        // still "wrong" and not the one typed afterwards.
        QCOMPARE(sight.user, QLatin1String("user"));
        QCOMPARE(sight.password, QLatin1String("wrong"));
        QTreeWidgetItem *row = itemAt(dialog, Users, 0);
        // The typed password replaces the stored one in the row, and the row stays enabled because
        // the test succeeded.
        QCOMPARE(row->text(3), QLatin1String("right"));
        QCOMPARE(row->checkState(1), Qt::Checked);

        Settings emitted;
        QVERIFY(accept(&emitted));
        QCOMPARE(emitted.userRepositories(),
                 QSet<Repository>({ repositoryAt(url, false, "user", "right") }));
    }
};

// The moc output is included after the class because the Q_OBJECT class is defined in a source
// file rather than in a header.
PAKWRIGHT_TEST_MAIN(tst_SettingsDialog)

#include "tst_settingsdialog.moc"

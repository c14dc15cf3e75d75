/*
 * Edits proxy and repository settings on two tabs and hands the result out as a new Settings
 * object. The constructor copies the core's settings into widgets and tree items, and from then on
 * the RepositoryItem rows hold the edited repositories. accept collects them group by group,
 * compares them with the core's settings and emits networkSettingsChanged if something differs;
 * the core is not written here. The three top-level group items decide which list a row is saved
 * to and which buttons are enabled. They have to exist before a current item is chosen, because
 * the slot for that change looks them up.
 */
#include "settingsdialog.h"

#include "packagemanagercore.h"
#include "settings.h"
#include "testrepository.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using Pakwright::Repository;
using Pakwright::Settings;

// Creates the widgets of both tabs. They are owned through their Qt parents, and the pointers are
// null until setupUi has run.
class Ui_SettingsDialog
{
public:
    QTabWidget *tabWidget = nullptr;
    QRadioButton *m_noProxySettings = nullptr;
    QRadioButton *m_systemProxySettings = nullptr;
    QRadioButton *m_manualProxySettings = nullptr;
    QLineEdit *m_httpProxy = nullptr;
    QSpinBox *m_httpProxyPort = nullptr;
    QLineEdit *m_ftpProxy = nullptr;
    QSpinBox *m_ftpProxyPort = nullptr;
    QWidget *m_repositories = nullptr;
    QTreeWidget *m_repositoriesView = nullptr;
    QCheckBox *m_useTmpRepositories = nullptr;
    QPushButton *m_addRepository = nullptr;
    QPushButton *m_removeRepository = nullptr;
    QPushButton *m_testRepository = nullptr;
    QPushButton *m_showPasswords = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QLatin1String("SettingsDialog"));
        dialog->resize(491, 443);
        dialog->setWindowTitle(SettingsDialog::tr("Settings"));

        auto layout = named<QVBoxLayout>(dialog, "verticalLayout_3");
        tabWidget = named<QTabWidget>(dialog, "tabWidget");
        setupNetworkTab();
        setupRepositoriesTab();
        tabWidget->setCurrentIndex(0);
        layout->addWidget(tabWidget);

        buttonBox = named<QDialogButtonBox>(dialog, "buttonBox");
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        layout->addWidget(buttonBox);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

private:
    // For a layout type, a widget as parent also installs the layout on that widget. A widget
    // takes one such layout, so nested layouts are created without this helper.
    template<typename T, typename Parent>
    static T *named(Parent *parent, const char *name)
    {
        auto object = new T(parent);
        object->setObjectName(QLatin1String(name));
        return object;
    }

    template<typename T>
    static T *withText(QWidget *parent, const char *name, const QString &text)
    {
        T *widget = named<T>(parent, name);
        widget->setText(text);
        return widget;
    }

    // The proxy grid's row for the prefix ("m_httpProxy"): label, host, port label and port,
    // with the empty auth widget in the row below.
    void addProxyRow(QGridLayout *grid, int row, const QString &prefix, const QString &label,
                     const QString &authWidgetName, const char *authLayoutName,
                     QLineEdit **host, QSpinBox **port)
    {
        // The grid is already installed on its widget, so the parent is not null. The maximum of
        // the spin box has to be raised because QSpinBox stops at 99 by default, and a port such
        // as 8080 would be cut to 99.
        QWidget *parent = grid->parentWidget();
        *host = new QLineEdit(parent);
        *port = new QSpinBox(parent);
        (*port)->setMaximum(65535);
        const QList<QWidget *> cells = { new QLabel(label, parent), *host,
                                         new QLabel(SettingsDialog::tr("Port:"), parent), *port };
        // Matches the cells by index, and the host edit gets the bare prefix. "m_httpProxy" gives
        // m_httpProxyLabel, m_httpProxy, m_httpProxyPortLabel and m_httpProxyPort.
        const char *suffixes[] = { "Label", "", "PortLabel", "Port" };
        for (int column = 0; column < cells.size(); ++column) {
            cells.at(column)->setObjectName(prefix + QLatin1String(suffixes[column]));
            grid->addWidget(cells.at(column), row, column);
        }
        auto authWidget = new QWidget(parent);
        authWidget->setObjectName(authWidgetName);
        named<QGridLayout>(authWidget, authLayoutName);
        // One proxy takes two grid rows, this one being the second. The callers therefore pass
        // rows 0 and 2.
        grid->addWidget(authWidget, row + 1, 0, 1, 2);

        // The form enables the grid for manual proxies only.
        for (QWidget *widget : cells + QList<QWidget *>({ authWidget })) {
            // The manual button is still unchecked here, and toggled fires on a change only, so
            // the starting state has to be set by hand.
            widget->setEnabled(false);
            QObject::connect(m_manualProxySettings, &QRadioButton::toggled, widget,
                             &QWidget::setEnabled);
        }
    }

    void setupNetworkTab()
    {
        auto network = named<QWidget>(tabWidget, "m_network");
        auto layout = named<QVBoxLayout>(network, "verticalLayout_2");
        // The three radio buttons share a parent and thus exclude each other without a button
        // group. They have to be created before addProxyRow, which connects to the manual one.
        m_noProxySettings = withText<QRadioButton>(network, "m_noProxySettings",
                                                   SettingsDialog::tr("No proxy"));
        m_noProxySettings->setChecked(true);
        m_systemProxySettings = withText<QRadioButton>(network, "m_systemProxySettings",
                                                       SettingsDialog::tr("System proxy settings"));
        m_manualProxySettings = withText<QRadioButton>(network, "m_manualProxySettings",
                SettingsDialog::tr("Manual proxy configuration"));
        for (QWidget *button : { m_noProxySettings, m_systemProxySettings, m_manualProxySettings })
            layout->addWidget(button);

        auto rootWidget = named<QWidget>(network, "m_rootWidget");
        auto grid = named<QGridLayout>(rootWidget, "gridLayout_3");
        addProxyRow(grid, 0, QLatin1String("m_httpProxy"), SettingsDialog::tr("HTTP proxy:"),
                    QLatin1String("m_httpAuthWidget"), "gridLayout_2", &m_httpProxy,
                    &m_httpProxyPort);
        addProxyRow(grid, 2, QLatin1String("m_ftpProxy"), SettingsDialog::tr("FTP proxy:"),
                    QLatin1String("m_ftpAuthWidget"), "gridLayout", &m_ftpProxy,
                    &m_ftpProxyPort);
        // Takes the spare height below the proxy rows, so that they stay together at the top.
        grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2);
        layout->addWidget(rootWidget);

        tabWidget->addTab(network, SettingsDialog::tr("Network"));
    }

    void setupRepositoriesTab()
    {
        // Kept as a member because the constructor may take this page out of the tabs.
        m_repositories = named<QWidget>(tabWidget, "m_repositories");
        auto layout = named<QVBoxLayout>(m_repositories, "verticalLayout");
        layout->addWidget(withText<QLabel>(m_repositories, "m_httpAuthLabel", SettingsDialog::tr(
                "Add Username and Password for authentication if needed.")));
        m_repositoriesView = named<QTreeWidget>(m_repositories, "m_repositoriesView");
        layout->addWidget(m_repositoriesView);
        m_useTmpRepositories = withText<QCheckBox>(m_repositories, "m_useTmpRepositories",
                SettingsDialog::tr("Use temporary repositories only"));
        layout->addWidget(m_useTmpRepositories);

        auto buttons = new QHBoxLayout;
        buttons->setObjectName(QLatin1String("horizontalLayout"));
        m_addRepository = withText<QPushButton>(m_repositories, "m_addRepository",
                                                SettingsDialog::tr("Add"));
        m_removeRepository = withText<QPushButton>(m_repositories, "m_removeRepository",
                                                   SettingsDialog::tr("Remove"));
        m_testRepository = withText<QPushButton>(m_repositories, "m_testRepository",
                                                 SettingsDialog::tr("Test"));
        m_showPasswords = withText<QPushButton>(m_repositories, "m_showPasswords",
                                                SettingsDialog::tr("Show Passwords"));
        for (QWidget *button : { m_addRepository, m_removeRepository, m_testRepository })
            buttons->addWidget(button);
        // Pushes the password button to the right edge, away from the three buttons that act on
        // repositories.
        buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        buttons->addWidget(m_showPasswords);
        layout->addLayout(buttons);

        tabWidget->addTab(m_repositories, SettingsDialog::tr("Repositories"));
    }
};

// RepositoryItem

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(QStringList(label), Type)
    , m_repository(QUrl(), true)
{
}

// Sets no text: the columns 1 to 4 are answered from the repository by data.
RepositoryItem::RepositoryItem(const Repository &repository)
    : QTreeWidgetItem(Type)
    , m_repository(repository)
{
    // Default repositories come with the installer: they can only be switched on or off.
    if (!m_repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

// The repository is the source for the columns 1 to 4, and the values stored in the base class are
// used just where no case returns. A change to the repository therefore shows up without a copy
// into the item.
QVariant RepositoryItem::data(int column, int role) const
{
    switch (role) {
    case Qt::UserRole:
        // Read by currentRepositoryChanged, which disables the Remove button for default
        // repositories.
        if (column == 0)
            return m_repository.isDefault();
        break;
    case Qt::CheckStateRole:
        if (column == 1)
            return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case 0: {
            // Group headings have a text of their own, while repository rows have none and get a
            // single blank.
            const QVariant text = QTreeWidgetItem::data(column, role);
            return text.toString().isEmpty() ? QVariant(QStringLiteral(" ")) : text;
        }
        case 2:
            return m_repository.username();
        case 3:
            // Returned in the clear; masking is left to the PasswordDelegate of this column.
            return m_repository.password();
        case 4:
            // The editor gets the URL itself: editing a display name would turn it into one.
            return role == Qt::EditRole ? m_repository.url().toString()
                                        : m_repository.displayname();
        default:
            break;
        }
        break;
    case Qt::ToolTipRole:
        switch (column) {
        case 1:
            return SettingsDialog::tr("Check this to use repository during fetch.");
        case 2:
            return SettingsDialog::tr("Add the username to authenticate on the server.");
        case 3:
            return SettingsDialog::tr("Add the password to authenticate on the server.");
        case 4:
            return SettingsDialog::tr("The servers URL that contains a valid repository.");
        default:
            break;
        }
        break;
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

// Writes an edit through to the repository, so that repositories and accept see it without asking
// the view. Other columns and roles go to the base class alone.
void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (role == Qt::EditRole) {
        switch (column) {
        case 2:
            m_repository.setUsername(value.toString());
            break;
        case 3:
            m_repository.setPassword(value.toString());
            break;
        case 4:
            // Completes what the user typed: a host name without a scheme becomes an http URL, and
            // text that cannot be read as a URL gives an empty one.
            m_repository.setUrl(QUrl::fromUserInput(value.toString()));
            break;
        default:
            break;
        }
    } else if (role == Qt::CheckStateRole && column == 1) {
        // A partially checked value counts as off.
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    }
    // Called last because it tells the view about the change, and the view then reads the new
    // value back through data.
    QTreeWidgetItem::setData(column, role, value);
}

Repository RepositoryItem::repository() const
{
    return m_repository;
}

void RepositoryItem::setRepository(const Repository &repository)
{
    m_repository = repository;
    // The assignment bypasses setData, so the view has to be told to read the row again.
    emitDataChanged();
}

// Collects the direct children of a group. The result is a set, so rows whose repositories compare
// equal end up as one entry.
QSet<Repository> RepositoryItem::repositories() const
{
    QSet<Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        // The type check makes the downcast below valid, as a child could be a plain
        // QTreeWidgetItem.
        const QTreeWidgetItem *item = child(i);
        if (item->type() == Type)
            set.insert(static_cast<const RepositoryItem *>(item)->m_repository);
    }
    return set;
}

// PasswordDelegate

PasswordDelegate::PasswordDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Changes later painting and later editors, but triggers no repaint; updatePasswords does that
// itself.
void PasswordDelegate::showPasswords(bool show)
{
    m_showPasswords = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    m_disabledEditor = disable;
}

// A null editor makes the view refuse to edit the cell, even if the item carries the editable
// flag. That keeps a column read-only within an otherwise editable row.
QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    if (m_disabledEditor)
        return nullptr;
    auto editor = new QLineEdit(parent);
    // The editor follows the same flag as the painted text, so a hidden password stays hidden
    // while it is typed.
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (m_showPasswords)
        return text;
    // One circle for each character of the text: "abc" gives three circles, and an empty password
    // leaves the cell empty.
    return QString(text.length(), QChar(0x25CF));
}

// SettingsDialog

class SettingsDialogPrivate
{
public:
    // The values are indexes into groups: 0, 1 and 2 have to match the order in which
    // setupRepositoriesTreeWidget builds the list.
    enum Group {
        DefaultGroup,
        TemporaryGroup,
        UserGroup
    };

    explicit SettingsDialogPrivate(Pakwright::PackageManagerCore *core)
        : core(core)
    {
    }

    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Repository> &repositories, QTreeWidgetItem *group);
    // Compares pointers, because the group headings are RepositoryItem objects too and their type
    // does not set them apart from repositories.
    bool isGroup(const QTreeWidgetItem *item) const
    {
        return std::find(groups.cbegin(), groups.cend(), item) != groups.cend();
    }

    Ui_SettingsDialog ui;
    // The delegate of the password column, owned by the tree; the first two columns share another
    // one.
    PasswordDelegate *delegate = nullptr;
    Pakwright::PackageManagerCore *const core;
    // Starts in step with the button text "Show Passwords" and with the flag given to the delegate
    // during setup.
    bool showPasswords = false;
    // One job is reused for all tests, so its error and repository are those of the latest run.
    Pakwright::TestRepository testJob;
    // Filled once and not changed afterwards; the tree owns the items.
    QList<RepositoryItem *> groups;
};

void SettingsDialogPrivate::setupRepositoriesTreeWidget()
{
    QTreeWidget *tree = ui.m_repositoriesView;
    tree->header()->setVisible(true);
    tree->setHeaderLabels({ QString(), SettingsDialog::tr("Use"), SettingsDialog::tr("Username"),
                            SettingsDialog::tr("Password"), SettingsDialog::tr("Repository") });

    // Listed in the order of the Group enum, since the groups are looked up by that index.
    groups = { new RepositoryItem(SettingsDialog::tr("Default repositories")),
               new RepositoryItem(SettingsDialog::tr("Temporary repositories")),
               new RepositoryItem(SettingsDialog::tr("User defined repositories")) };
    // The groups have to be in the tree before insertRepositories runs, as Qt keeps the column
    // span in the view and not in the item.
    for (RepositoryItem *group : qAsConst(groups))
        tree->addTopLevelItem(group);

    const Settings &settings = core->settings();
    insertRepositories(settings.userRepositories(), groups.at(UserGroup));
    insertRepositories(settings.defaultRepositories(), groups.at(DefaultGroup));
    insertRepositories(settings.temporaryRepositories(), groups.at(TemporaryGroup));

    // Comes before the resizing because rows inside a collapsed group do not count towards the
    // width of a column.
    tree->expandAll();
    for (int column = 0; column < tree->columnCount(); ++column)
        tree->resizeColumnToContents(column);
    tree->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    // The minimum holds for the whole header, so no column can be dragged narrower than the "Use"
    // column.
    tree->header()->setMinimumSectionSize(tree->columnWidth(1));

    // These two columns keep the delegate's initial flags, while the password column sets both
    // flags explicitly.
    auto plain = new PasswordDelegate(tree);
    tree->setItemDelegateForColumn(0, plain);
    tree->setItemDelegateForColumn(1, plain);
    delegate = new PasswordDelegate(tree);
    delegate->showPasswords(false);
    delegate->disableEditing(false);
    tree->setItemDelegateForColumn(3, delegate);
}

void SettingsDialogPrivate::insertRepositories(const QSet<Repository> &repositories,
                                               QTreeWidgetItem *group)
{
    // The heading covers the row, so the check box and the texts that data would return for a
    // group are not drawn.
    group->setFirstColumnSpanned(true);
    // A set has no settled order; the view is never sorted, as that would move added rows.
    QList<Repository> sorted = repositories.values();
    // Compares the URL text by character code, so upper case sorts before lower case. Repositories
    // with the same URL stay in the order the set gave them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Repository &a, const Repository &b) {
        return a.url().toString() < b.url().toString();
    });
    for (const Repository &repository : qAsConst(sorted))
        group->addChild(new RepositoryItem(repository));
}

SettingsDialog::SettingsDialog(Pakwright::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , d(new SettingsDialogPrivate(core))
{
    Ui_SettingsDialog &ui = d->ui;
    ui.setupUi(this);
    // Builds the groups that the code and the slots below look up by index.
    d->setupRepositoriesTreeWidget();

    const Settings &settings = core->settings();
    switch (settings.proxyType()) {
    case Settings::SystemProxy:
        ui.m_systemProxySettings->setChecked(true);
        break;
    case Settings::ManualProxy:
        // Also enables the host and port fields, through the toggled connection made in setupUi.
        ui.m_manualProxySettings->setChecked(true);
        break;
    default:
        ui.m_noProxySettings->setChecked(true);
        break;
    }

    // Filled in for all proxy types, so that the stored hosts are there when the user switches to
    // the manual configuration.
    const QNetworkProxy ftpProxy = settings.ftpProxy();
    ui.m_ftpProxy->setText(ftpProxy.hostName());
    ui.m_ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    ui.m_httpProxy->setText(httpProxy.hostName());
    ui.m_httpProxyPort->setValue(httpProxy.port());

    connect(ui.m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(ui.m_showPasswords, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(ui.m_removeRepository, &QPushButton::clicked, this,
            &SettingsDialog::removeRepository);
    // clicked is not emitted by setChecked, so code that changes the box has to call
    // useTmpRepositoriesOnly itself, as happens below and in removeRepository.
    connect(ui.m_useTmpRepositories, &QCheckBox::clicked, this,
            &SettingsDialog::useTmpRepositoriesOnly);
    // Connected before the first setCurrentItem, so that the initial selection already sets the
    // state of the buttons.
    connect(ui.m_repositoriesView, &QTreeWidget::currentItemChanged, this,
            &SettingsDialog::currentRepositoryChanged);
    connect(ui.m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);

    const bool replacing = settings.hasReplacementRepos();
    useTmpRepositoriesOnly(replacing);
    ui.m_useTmpRepositories->setChecked(replacing);
    // Without replacement repositories the box starts disabled; addRepository enables it once a
    // temporary repository is added.
    ui.m_useTmpRepositories->setEnabled(replacing);
    // In replacement mode the default group is disabled, so the selection starts at the temporary
    // one. A current item is also what addRepository needs to find its group.
    ui.m_repositoriesView->setCurrentItem(d->groups.at(replacing
            ? SettingsDialogPrivate::TemporaryGroup : SettingsDialogPrivate::DefaultGroup));

    if (!settings.repositorySettingsPageVisible()) {
        // removeTab does not delete the page. It is kept as a child of the dialog because accept
        // still reads the tree and the check box, and the explicit hide stops it from appearing
        // when the dialog is shown.
        ui.tabWidget->removeTab(ui.tabWidget->indexOf(ui.m_repositories));
        ui.m_repositories->setParent(this);
        ui.m_repositories->hide();
    }
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::accept()
{
    const Ui_SettingsDialog &ui = d->ui;
    const Settings &current = d->core->settings();
    // Starts from defaults and receives just the repositories and the proxy data, so it is not a
    // full copy of the current settings.
    Settings settings;
    bool changed = false;

    const QSet<Repository> defaults = d->groups.at(SettingsDialogPrivate::DefaultGroup)
            ->repositories();
    settings.setDefaultRepositories(defaults);
    // Sets compare without regard to order, so the sorting done for the view does not count as a
    // change.
    changed |= defaults != current.defaultRepositories();

    const QSet<Repository> temporaries = d->groups.at(SettingsDialogPrivate::TemporaryGroup)
            ->repositories();
    const bool replacing = ui.m_useTmpRepositories->isChecked();
    settings.setTemporaryRepositories(temporaries, replacing);
    // The check box alone can make a difference here, even if the list of temporary repositories
    // is the same.
    changed |= temporaries != current.temporaryRepositories()
            || replacing != current.hasReplacementRepos();

    const QSet<Repository> users = d->groups.at(SettingsDialogPrivate::UserGroup)->repositories();
    settings.setUserRepositories(users);
    changed |= users != current.userRepositories();

    // Stays in effect when neither of the other two buttons is checked.
    Settings::ProxyType type = Settings::NoProxy;
    if (ui.m_systemProxySettings->isChecked())
        type = Settings::SystemProxy;
    else if (ui.m_manualProxySettings->isChecked())
        type = Settings::ManualProxy;
    settings.setProxyType(type);
    changed |= type != current.proxyType();

    // For the other types the host fields are neither stored nor compared, so edits made there
    // before switching back have no effect.
    if (type == Settings::ManualProxy) {
        // Stored proxies are read back with the HTTP type, the FTP one included.
        const QNetworkProxy ftpProxy(QNetworkProxy::HttpProxy, ui.m_ftpProxy->text(),
                                     quint16(ui.m_ftpProxyPort->value()));
        settings.setFtpProxy(ftpProxy);
        changed |= ftpProxy != current.ftpProxy();
        // The spin box ends at 65535, so the cast to quint16 loses nothing.
        const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, ui.m_httpProxy->text(),
                                      quint16(ui.m_httpProxyPort->value()));
        settings.setHttpProxy(httpProxy);
        changed |= httpProxy != current.httpProxy();
    }

    // Emitted before the dialog closes, and skipped when nothing differs, so plain confirmation
    // causes no work for the receiver.
    if (changed)
        emit networkSettingsChanged(settings);
    QDialog::accept();
}

// Inserts an empty repository into the group of the current item and opens its URL for editing.
// With a group selected, the new row comes first.
void SettingsDialog::addRepository()
{
    QTreeWidget *tree = d->ui.m_repositoriesView;
    QTreeWidgetItem *current = tree->currentItem();
    if (!current)
        return;

    QTreeWidgetItem *group = current;
    int index = 0;
    if (!d->isGroup(current)) {
        group = current->parent();
        if (!group)
            return;
        // The new row takes the place of the selected one: with index 2 selected it becomes index
        // 2, and the selected row moves to 3.
        index = group->indexOfChild(current);
    }

    Repository repository;
    repository.setEnabled(true);
    auto item = new RepositoryItem(repository);
    group->insertChild(index, item);
    // Column 4 is the URL. The item has to be in the tree by now, since an editor can be opened
    // only for a row of the view.
    tree->editItem(item, 4);
    tree->scrollToItem(item);
    tree->setCurrentItem(item);

    // The group has at least the row just added, so the user may now choose to use temporary
    // repositories only.
    if (group == d->groups.at(SettingsDialogPrivate::TemporaryGroup))
        d->ui.m_useTmpRepositories->setEnabled(group->childCount() > 0);
}

void SettingsDialog::testRepository()
{
    Ui_SettingsDialog &ui = d->ui;
    QTreeWidgetItem *current = ui.m_repositoriesView->currentItem();
    // Groups have to be excluded separately: they pass the type check but stand for no repository.
    if (!current || current->type() != RepositoryItem::Type || d->isGroup(current))
        return;
    auto item = static_cast<RepositoryItem *>(current);

    // Keeps the user from changing the rows or closing the dialog with its buttons during the
    // test.
    ui.tabWidget->setEnabled(false);
    ui.buttonBox->setEnabled(false);
    // Runs on leaving the method, so the widgets stay disabled while the question below is open
    // and are enabled on both the good and the failing path.
    const auto enableAgain = qScopeGuard([&ui] {
        ui.tabWidget->setEnabled(true);
        ui.buttonBox->setEnabled(true);
    });

    d->testJob.setRepository(item->repository());
    d->testJob.start();
    // The error and the repository of the job are valid only after this wait.
    d->testJob.waitForFinished();
    // The user may have typed other credentials while the test ran.
    item->setRepository(d->testJob.repository());

    if (d->testJob.error() > Pakwright::TestRepository::NoError) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Question);
        box.setWindowModality(Qt::WindowModal);
        box.setText(tr("There was an error testing this repository."));
        box.setInformativeText(tr("Do you want to disable the tested repository?"));
        box.setDetailedText(d->testJob.errorString());
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Goes through setData, which switches the repository itself off as well. The row stays in
        // the list.
        if (box.exec() == QMessageBox::Yes)
            item->setCheckState(1, Qt::Unchecked);
    }
}

void SettingsDialog::updatePasswords()
{
    d->showPasswords = !d->showPasswords;
    d->delegate->showPasswords(d->showPasswords);
    d->ui.m_showPasswords->setText(d->showPasswords ? tr("Hide Passwords")
                                                    : tr("Show Passwords"));
    // The delegate does not notify the view of its new flag. The rows are painted on the viewport,
    // so that is what has to be updated.
    d->ui.m_repositoriesView->viewport()->update();
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = d->ui.m_repositoriesView->currentItem();
    // The groups have to survive, as they are looked up by index for the life of the dialog.
    // Default repositories are held back by the disabled button, not here.
    if (!current || d->isGroup(current) || !current->parent())
        return;

    // Fetched first, because the item is gone after the next statement and the group is still
    // needed.
    QTreeWidgetItem *group = current->parent();
    // takeChild hands ownership to the caller, hence the delete.
    delete group->takeChild(group->indexOfChild(current));

    // With the last temporary repository gone, replacement mode would leave nothing to use. The
    // other groups are therefore enabled again and the box is cleared and locked.
    if (group == d->groups.at(SettingsDialogPrivate::TemporaryGroup) && group->childCount() == 0) {
        useTmpRepositoriesOnly(false);
        d->ui.m_useTmpRepositories->setChecked(false);
        d->ui.m_useTmpRepositories->setEnabled(false);
    }
}

// Greys out the default and user groups, or brings them back. Qt passes the disabled state on to
// the child rows, and the rows stay in their groups, so accept still saves them.
void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    for (const auto group : { SettingsDialogPrivate::DefaultGroup,
                              SettingsDialogPrivate::UserGroup }) {
        RepositoryItem *item = d->groups.at(group);
        item->setFlags(use ? item->flags() & ~Qt::ItemIsEnabled
                           : item->flags() | Qt::ItemIsEnabled);
    }
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current,
                                              QTreeWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (!current)
        return;

    const Ui_SettingsDialog &ui = d->ui;
    // A group can be selected but has no server to test.
    ui.m_testRepository->setEnabled(!d->isGroup(current));
    // Reads the default flag that data returns for column 0.
    ui.m_removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    const QTreeWidgetItem *defaults = d->groups.at(SettingsDialogPrivate::DefaultGroup);
    // Covers both the default heading and its rows. A group has no parent, so for the other two
    // headings the second comparison is true and the button stays enabled.
    ui.m_addRepository->setEnabled(current != defaults && current->parent() != defaults);
}

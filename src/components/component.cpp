/*
 * Models one installable package as a checkable tree item with text variables, script, forms,
 * translations, licenses and the operations that install it. Loading package data goes through
 * setValue, whose valueChanged signal keeps the item roles in step with the variables. The first
 * call of operations() builds the operation list: script hooks are asked first, and extracting or
 * copying the package's archives is the fallback. Load the data first, then the script, then ask
 * for operations, because the script path needs the data and the hooks need the script context. A
 * component deletes its children and, until its installation is marked as performed, its
 * operations.
 */
#include "component.h"
#include "component_p.h"

#include "errors.h"
#include "fileutils.h"
#include "lib7z_facade.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "remoteclient.h"
#include "scriptengine.h"
#include "settings.h"
#include "utils.h"
#include "wexupdaterpackagesinfo.h"
#include "wexupdaterupdate.h"
#include "wexupdaterupdateoperation.h"
#include "wexupdaterupdateoperationfactory.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QTranslator>
#include <QUiLoader>

#include <algorithm>

namespace Pakwright {

namespace {

// Stored by the constructor and also used by flags() as the fallback when the Flags role holds no
// valid value.
const int defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

// Writes exactly the two words that isTrue() reads back, so booleans survive the trip through the
// text-only variables.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Any other text counts as false, including an empty one, "yes" and "1"; "True" and "TRUE" are
// accepted.
bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The text as the body of a single-quoted JavaScript string: a name must not end the literal.
QString escapedForScript(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // The backslash needs escaping as much as the quote: a name ending in a backslash would
        // otherwise turn the closing quote of the literal into an ordinary character. For example,
        // a'b becomes a\'b.
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            escaped += QString::fromLatin1("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A checksum file lying beside its archive belongs to that archive.
bool isChecksumOfArchive(const QString &path)
{
    // For "data.7z.sha1" the suffix has 4 characters, so the first 12 - 4 - 1 = 7 are kept and
    // "data.7z" is looked up. Without that neighbour the .sha1 file is treated as ordinary
    // content.
    const QString suffix = QFileInfo(path).suffix();
    return suffix == QLatin1String("sha1")
            && QFileInfo(path.left(path.size() - suffix.size() - 1)).isFile();
}

// Forms are built on the GUI thread only, so one loader serves the whole process.
QUiLoader *uiLoader()
{
    // The static initialiser runs once, on the first call, so no loader is created in a process
    // that loads no forms. Nothing here deletes it.
    static QUiLoader *const loader = [] {
        auto *created = new QUiLoader;
        created->setTranslationEnabled(true);
        created->setLanguageChangeEnabled(true);
        return created;
    }();
    return loader;
}

// Drops null strings but keeps empty ones, so an operation can be given an intentionally empty
// argument. Later values move up: "a", null, "b" gives the two arguments "a" and "b".
QStringList nonNull(std::initializer_list<const QString *> parameters)
{
    QStringList list;
    for (const QString *parameter : parameters) {
        if (!parameter->isNull())
            list.append(*parameter);
    }
    return list;
}

} // namespace

// -- ComponentModelHelper

ComponentModelHelper::ComponentModelHelper()
    : m_componentPrivate(nullptr)
{
    // Both calls write only to m_values, so they work before setPrivate() has run. The child
    // accessors dereference m_componentPrivate and must wait for it.
    setCheckState(Qt::Unchecked);
    setFlags(Qt::ItemFlags(defaultFlags));
}

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

// The full list keeps its non-virtual children in front, in the same order as the short list, so
// the index of a non-virtual child is the same whichever list is returned.
QList<Component *> ComponentModelHelper::visibleChildren() const
{
    if (PackageManagerCore::virtualComponentsVisible())
        return m_componentPrivate->m_allChildComponents;
    return m_componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().count();
}

Component *ComponentModelHelper::childAt(int index) const
{
    // An index outside the list gives a null pointer instead of an assertion.
    return visibleChildren().value(index, nullptr);
}

// Walks depth first, with each child directly followed by its own visible descendants. With
// children A and B, and A1 below A, the result is A, A1, B.
QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    const QList<Component *> children = visibleChildren();
    for (Component *child : children) {
        items.append(child);
        items += child->childItems();
    }
    return items;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // The constructor already stores a check state, so this applies only when an invalid value has
    // since been put under that role. A state that is present is kept, whether checked or not.
    if (checkable && !isCheckable() && !data(Qt::CheckStateRole).isValid())
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags().testFlag(Qt::ItemIsSelectable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

// The flags live in the role map like every other item value, so a write through setData with the
// Flags role changes them too.
Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = data(Flags);
    return Qt::ItemFlags(value.isValid() ? value.toInt() : defaultFlags);
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), Flags);
}

// Reads the current flags, changes only the given bits and stores the result, so the single
// setters do not disturb each other.
void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    bool ok = false;
    const int state = data(Qt::CheckStateRole).toInt(&ok);
    // A missing or non-numeric value reads as unchecked, which isSelected() then takes as not
    // selected.
    return ok ? Qt::CheckState(state) : Qt::Unchecked;
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

// setInstallAction() stores the enum type itself, while a plain number may come in through
// setData(), so both forms are read. With no usable value the answer is Install, which makes
// installationRequested() true for a component whose action was not set.
ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    const QVariant value = data(Action);
    if (value.userType() == qMetaTypeId<InstallAction>())
        return value.value<InstallAction>();
    bool ok = false;
    const int action = value.toInt(&ok);
    return ok ? InstallAction(action) : Install;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    setData(QVariant::fromValue(action), Action);
}

// The edit and display roles share one slot, here and in setData(), so text written under one is
// read under the other. A role that was not set gives an invalid variant.
QVariant ComponentModelHelper::data(int role) const
{
    return m_values.value(role == Qt::EditRole ? Qt::DisplayRole : role);
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    m_values.insert(role == Qt::EditRole ? Qt::DisplayRole : role, value);
}

// -- ComponentPrivate

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q_ptr(qq)
    , m_core(core)
    , m_parentComponent(nullptr)
    , m_licenseOperation(nullptr)
    , m_minimumProgressOperation(nullptr)
    , m_installationPerformed(false)
    , m_operationsCreated(false)
    , m_autoCreateOperations(true)
    , m_operationsCreatedSuccessfully(true)
    , m_updateIsAvailable(false)
{
}

ComponentPrivate::~ComponentPrivate()
{
    // The wizard may show pages or widgets built from the forms: let it take them out first.
    const QStringList names = m_userInterfaces.keys();
    // The keys were copied beforehand, so the loop does not depend on the map while the wizard
    // lets go of the widgets. The map holds guarded pointers: a widget that is destroyed on the
    // way reads as null below, and deleting null does nothing.
    for (const QString &name : names) {
        m_core->removeWizardPage(q_ptr, name);
        m_core->removeWizardPageItem(q_ptr, name);
    }
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

// -- Component

Component::Component(PackageManagerCore *core)
    : d_ptr(new ComponentPrivate(core, this))
{
    // Has to come before any use of the child accessors, which reach the child lists through this
    // pointer.
    setPrivate(d_ptr);
    qRegisterMetaType<QList<Pakwright::Component *>>("QList<Pakwright::Component*>");
    qRegisterMetaType<Pakwright::ComponentModelHelper::InstallAction>(
            "Pakwright::ComponentModelHelper::InstallAction");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    // Connected before any value is set, so no change misses the item roles. When the signal is
    // emitted in the component's own thread, the slot runs inside setValue(), and the roles are
    // current by the time that call returns.
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
}

Component::~Component()
{
    // The order matters: the parent lets go first so that it keeps no dangling pointer, and the
    // private object goes last because each dying child still calls removeComponent() on this
    // component.
    Q_D(Component);
    if (d->m_parentComponent)
        d->m_parentComponent->removeComponent(this);

    // Once the installation is marked as performed, the operations belong to someone else and must
    // outlive the component. ownsOperation() follows the same rule.
    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);

    // Each child takes itself out of our lists while it is deleted.
    const QList<Component *> children = d->m_allChildComponents;
    // Works on a copy, since deleting from the live list would change it during the walk. This
    // list holds the virtual children as well, so none is left over.
    qDeleteAll(children);

    delete d_ptr;
}

// Higher priorities come first, and equal ones are ordered by display name. A missing or
// non-numeric priority counts as 0, so priorities 10, none and -5 sort in that order.
bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs,
                                                       const Component *rhs) const
{
    const int lhsPriority = lhs->value(QLatin1String("SortingPriority")).toInt();
    const int rhsPriority = rhs->value(QLatin1String("SortingPriority")).toInt();
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhs->displayName() < rhs->displayName();
}

PackageManagerCore *Component::packageManagerCore() const
{
    Q_D(const Component);
    return d->m_core;
}

QString Component::name() const
{
    Q_D(const Component);
    return d->m_componentName;
}

QString Component::displayName() const
{
    return value(QLatin1String("DisplayName"));
}

void Component::setValue(const QString &key, const QString &value)
{
    Q_D(Component);
    // Placeholders are resolved once, when the value is stored. A later change of the variable
    // behind one does not reach the stored text.
    const QString normalized = d->m_core->replaceVariables(value);
    // Stops needless signals, and also means that an empty text for a key that is not set leaves
    // it unset, because null and empty strings compare equal. value() then still returns the
    // caller's default for that key.
    if (d->m_vars.value(key) == normalized)
        return;

    // name() reads this copy, so it has to be updated before the signal lets slots ask for the
    // name.
    if (key == QLatin1String("Name"))
        d->m_componentName = normalized;
    d->m_vars.insert(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    Q_D(const Component);
    // The answer for this key is worked out on each call and may run the script. variables() hands
    // out the stored text instead, which can be the word "script".
    if (key == QLatin1String("Default"))
        return boolText(isDefault());
    return d->m_vars.value(key, defaultValue);
}

QWidget *Component::userInterface(const QString &name) const
{
    Q_D(const Component);
    // Null for an unknown name, and also for a form that was destroyed elsewhere in the meantime,
    // since the map holds guarded pointers.
    return d->m_userInterfaces.value(name).data();
}

QHash<QString, QString> Component::variables() const
{
    Q_D(const Component);
    return d->m_vars;
}

void Component::loadDataFromPackage(const WexUpdater::Update &package)
{
    Q_D(Component);
    // The name comes first because the steps after the loop use name() to find the metadata
    // folder. An attribute with empty text stays unset on a fresh component, so "Virtual" then
    // falls back to the default in isVirtual().
    static const char *const keys[] = {
        "Name", "DisplayName", "Description", "Default", "AutoDependOn", "CompressedSize",
        "UncompressedSize", "Version", "inheritVersionFrom", "Dependencies",
        "DownloadableArchives", "Virtual", "SortingPriority", "Essential", "UpdateText",
        "NewComponent", "RequiresAdminRights", "Script", "Replaces", "ReleaseDate"
    };
    for (const char *key : keys)
        setValue(QLatin1String(key), package.data(QLatin1String(key)).toString());

    // Lower-cased here so that the exact comparison with "true" below also accepts "True".
    QString forced = package.data(QLatin1String("ForcedInstallation"), QLatin1String("false"))
            .toString().toLower();
    // Overriding the text before it is stored makes forcedInstallation() report false as well, not
    // just the item.
    if (PackageManagerCore::noForceInstallation())
        forced = QLatin1String("false");
    setValue(QLatin1String("ForcedInstallation"), forced);
    if (forced == QLatin1String("true")) {
        // The item is checked and the user can no longer change it, so a forced package stays
        // selected in the tree.
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    // Set before the resources are loaded, since they lie in the subfolder named after the
    // component. loadComponentScript() later builds its path from the same member.
    d->m_localTempPath = pathFromUrl(package.sourceInfoUrl());
    const QString metaFolder = QString::fromLatin1("%1/%2").arg(d->m_localTempPath, name());

    const QStringList uis = package.data(QLatin1String("UserInterfaces")).toString()
            .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(metaFolder), uis);

    const QStringList qms = package.data(QLatin1String("Translations")).toString()
            .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!qms.isEmpty())
        loadTranslations(QDir(metaFolder), qms);

    const QHash<QString, QVariant> licenseHash = package.data(QLatin1String("Licenses")).toHash();
    if (!licenseHash.isEmpty())
        loadLicenses(metaFolder + QLatin1Char('/'), licenseHash);
}

// Fills the component from the record of an installed package. No temporary path is set and no
// forms, translations or licenses are read, so loadComponentScript() without arguments does
// nothing unless a path and a script name are supplied separately.
void Component::loadDataFromPackage(const WexUpdater::PackageInfo &package)
{
    setValue(QLatin1String("Name"), package.name);
    setValue(QLatin1String("DisplayName"), package.title);
    setValue(QLatin1String("Description"), package.description);
    setValue(QLatin1String("Version"), package.version);
    setValue(QLatin1String("inheritVersionFrom"), package.inheritVersionFrom);
    // The same version goes under both keys, so the installed one stays readable under its own key
    // if "Version" is later overwritten.
    setValue(QLatin1String("InstalledVersion"), package.version);
    setValue(QLatin1String("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QLatin1String("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(QLatin1String("UncompressedSize"), QString::number(package.size));
    setValue(QLatin1String("Dependencies"), package.dependencies.join(QLatin1Char(',')));

    setValue(QLatin1String("ForcedInstallation"), boolText(package.forcedInstallation));
    // An installed package stays forced whatever the option says; only its item gives way.
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    setValue(QLatin1String("Virtual"), boolText(package.isVirtual));
    // From here on isInstalled() is true. Outside updater mode an installed component that is not
    // checked counts as one to remove, so the caller has to check the packages that are to stay;
    // only forced ones were checked above.
    setValue(QLatin1String("CurrentState"), QLatin1String("Installed"));
}

void Component::loadComponentScript()
{
    Q_D(Component);
    const QString script = value(QLatin1String("Script"));
    // A component without a temporary path or without a script is valid. It keeps an empty script
    // context, and its operations come from the default handling.
    if (!d->m_localTempPath.isEmpty() && !script.isEmpty()) {
        loadComponentScript(QString::fromLatin1("%1/%2/%3")
                            .arg(d->m_localTempPath, name(), script));
    }
}

void Component::loadComponentScript(const QString &fileName)
{
    Q_D(Component);
    // Runs together with the script so that its code finds its own component under the name
    // "component". The component must already be known to the installer by this name when the
    // script is loaded.
    const QString injection = QString::fromLatin1(
            "var component = installer.componentByName('%1'); component.name;")
            .arg(escapedForScript(name()));
    d->m_scriptContext = d->m_core->componentScriptEngine()->loadInContext(
            QLatin1String("Component"), fileName, injection);
    // Comes after the context is stored, so that slots can already call script methods. The texts
    // are then translated once at load time, not only at the next change of language.
    emit loaded();
    languageChanged();
}

void Component::languageChanged()
{
    Q_D(Component);
    d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext,
                                                         QLatin1String("retranslateUi"));
}

void Component::beginInstallation()
{
    Q_D(Component);
    d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext,
                                                         QLatin1String("beginInstallation"));
}

bool Component::validatePage()
{
    Q_D(Component);
    // Without a callback the page is accepted. With one, the result is turned into a boolean by
    // JavaScript rules, so a callback that returns nothing gives undefined, which is false, and
    // rejects the page.
    if (m_validatorCallbackName.isEmpty())
        return true;
    return d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext,
                                                                m_validatorCallbackName).toBool();
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    Q_D(Component);
    // Widgets cannot exist without a QApplication. A console program running on QCoreApplication
    // skips the forms and goes on without an error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    // The names act as file name filters, so wildcards work, and a listed name that matches no
    // file is passed over without an error.
    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested UI file '%1'. Error: %2")
                        .arg(it.fileName(), file.errorString()));
        }

        QWidget *const widget = uiLoader()->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Could not load the requested UI file '%1'. Error: %2")
                        .arg(it.fileName(), uiLoader()->errorString()));
        }
        // Makes the form known to the script engine before it is handed out under its object name.
        // That name, not the file name, is the key, so of two forms with equal object names the
        // later one stays.
        d->m_core->componentScriptEngine()->newQObject(widget);
        // A form it replaces would be reachable from nowhere and never deleted.
        delete d->m_userInterfaces.value(widget->objectName()).data();
        d->m_userInterfaces.insert(widget->objectName(), widget);
    }
}

QStringList Component::userInterfaces() const
{
    Q_D(const Component);
    return d->m_userInterfaces.keys();
}

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    Q_D(Component);
    QDirIterator it(directory.path(), qms, QDir::Files);
    // Only the first preferred language counts, with "en" if the system reports none. With "de-DE"
    // the file de.qm is accepted, because the language starts with "de", while fr.qm is skipped.
    const QString language = QLocale().uiLanguages().value(0, QLatin1String("en"));
    const QStringList allowed = d->m_core->settings().translations();
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString base = QFileInfo(fileName).baseName();
        if (!language.startsWith(base, Qt::CaseInsensitive))
            continue;
        const auto servesBase = [&base](const QString &entry) {
            return entry.startsWith(base, Qt::CaseInsensitive);
        };
        // An empty list in the settings allows every language. Otherwise at least one entry has to
        // start with the file's base name, so an entry "de_AT" lets de.qm through.
        if (!allowed.isEmpty() && std::none_of(allowed.cbegin(), allowed.cend(), servesBase))
            continue;

        // The component is the parent, so the translator is destroyed with it, and Qt then stops
        // using its texts. One that fails to load is deleted at once rather than kept until then.
        auto *translator = new QTranslator(this);
        if (translator->load(fileName))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// Looks for a translated variant of each listed file and falls back to the listed file itself. A
// file that cannot be opened ends the whole load with an error, so no license is silently left
// out.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    Q_D(Component);
    const QStringList languages = QLocale().uiLanguages();
    for (auto it = licenseHash.constBegin(); it != licenseHash.constEnd(); ++it) {
        const QString fileName = it.value().toString();
        QString path = directory + fileName;
        // The name comes from the repository; its text is later written below the target.
        if (!isContainedRelativePath(fileName)) {
            throw Error(tr("Could not open the requested license file '%1'. Error: %2")
                        .arg(path, tr("The name must stay inside the package folder.")));
        }

        const QFileInfo listed(path);
        bool found = false;
        for (const QString &language : languages) {
            // The listed file serves English readers, so the search ends at the first English
            // entry. With the languages fr, en, de only French variants are tried; a German one is
            // not used, because English ranks above it.
            if (QLocale(language).language() == QLocale::English)
                break;
            const QStringList candidates = localeCandidates(language.toLower());
            for (const QString &candidate : candidates) {
                // The language goes in before the first dot: "license.txt" with the candidate "de"
                // gives "license_de.txt", and "license.v2.txt" gives "license_de.v2.txt".
                const QString variant = QString::fromLatin1("%1%2_%3.%4").arg(directory,
                        listed.baseName(), candidate, listed.completeSuffix());
                if (QFileInfo::exists(variant)) {
                    path = variant;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested license file '%1'. Error: %2")
                        .arg(path, file.errorString()));
        }
        // The listed name is kept even when the text came from a variant, so the name handed to
        // the License operation does not depend on the user's language.
        d->m_licenses.insert(it.key(), qMakePair(fileName, QString::fromUtf8(file.readAll())));
    }
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    Q_D(const Component);
    return d->m_licenses;
}

// Builds an operation ready to be added. Until it is passed to addOperation() it belongs to the
// caller, and the component will not delete it. The result is null if the factory does not know
// the name.
Operation *Component::createOperation(const QString &operationName,
                                      const QStringList &parameters)
{
    Q_D(Component);
    Operation *const operation =
            WexUpdater::UpdateOperationFactory::instance().create(operationName);
    if (!operation) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("OperationDoesNotExistError"), tr("Error"),
                tr("Error: Operation %1 does not exist").arg(operationName),
                QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::NoButton);
        // Both answers return null. Abort also marks the component as failed, which
        // operationsCreatedSuccessfully() reports, while Ignore only leaves this operation out.
        // Nothing in this class sets the mark back.
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QLatin1String("performUndo"), false);
    operation->setValue(QLatin1String("installer"), QVariant::fromValue(d->m_core));
    // Placeholders such as @TargetDir@ are resolved now, so the target folder has to be final
    // before operations are created.
    operation->setArguments(d->m_core->replaceVariables(parameters));
    operation->setValue(QLatin1String("component"), name());
    return operation;
}

Operation *Component::createOperation(const QString &operationName, const QString &parameter1,
        const QString &parameter2, const QString &parameter3, const QString &parameter4,
        const QString &parameter5, const QString &parameter6, const QString &parameter7,
        const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    return createOperation(operationName, nonNull({ &parameter1, &parameter2, &parameter3,
            &parameter4, &parameter5, &parameter6, &parameter7, &parameter8, &parameter9,
            &parameter10 }));
}

// Takes the operation over: the destructor deletes it unless the installation was marked as
// performed. While the remote client is active, each added operation is marked to run with admin
// rights, even one added through the ordinary overloads.
void Component::addOperation(Operation *operation)
{
    Q_D(Component);
    d->m_operations.append(operation);
    if (RemoteClient::instance().isActive())
        operation->setValue(QLatin1String("admin"), true);
}

void Component::addElevatedOperation(Operation *operation)
{
    addOperation(operation);
    // Set regardless of the remote client, so the operation asks for admin rights even when the
    // client is not active yet.
    operation->setValue(QLatin1String("admin"), true);
}

bool Component::addOperation(const QString &operation, const QString &parameter1,
        const QString &parameter2, const QString &parameter3, const QString &parameter4,
        const QString &parameter5, const QString &parameter6, const QString &parameter7,
        const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    return addOperation(operation, nonNull({ &parameter1, &parameter2, &parameter3,
            &parameter4, &parameter5, &parameter6, &parameter7, &parameter8, &parameter9,
            &parameter10 }));
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    Operation *const created = createOperation(operation, parameters);
    // The user has already been told by createOperation(), so false only means that nothing was
    // added.
    if (!created)
        return false;
    addOperation(created);
    return true;
}

bool Component::addElevatedOperation(const QString &operation, const QString &parameter1,
        const QString &parameter2, const QString &parameter3, const QString &parameter4,
        const QString &parameter5, const QString &parameter6, const QString &parameter7,
        const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    return addElevatedOperation(operation, nonNull({ &parameter1, &parameter2, &parameter3,
            &parameter4, &parameter5, &parameter6, &parameter7, &parameter8, &parameter9,
            &parameter10 }));
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    Operation *const created = createOperation(operation, parameters);
    if (!created)
        return false;
    addElevatedOperation(created);
    return true;
}

// Creates the operations on the first call and returns the same list afterwards. With automatic
// creation switched off, it returns only what was added by hand.
QList<Operation *> Component::operations() const
{
    Q_D(const Component);
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        ComponentPrivate *const dd = const_cast<ComponentPrivate *>(d);
        // Remembers where the hook's additions start, so that operations added by hand before this
        // call survive a failure.
        const int before = d->m_operations.count();
        try {
            const_cast<Component *>(this)->createOperations();
        } catch (...) {
            // What the failed hook added would come a second time with the next attempt.
            while (dd->m_operations.count() > before)
                delete dd->m_operations.takeLast();
            // Cleared so that the next call tries again instead of returning a list without the
            // hook's operations.
            dd->m_operationsCreated = false;
            throw;
        }

        const WexUpdater::UpdateOperationFactory &factory =
                WexUpdater::UpdateOperationFactory::instance();
        // Appended after the component's own operations. The check keeps it to one per component,
        // and a null from the factory just leaves it out.
        if (!d->m_minimumProgressOperation) {
            dd->m_minimumProgressOperation = factory.create(QLatin1String("MinimumProgress"));
            if (Operation *const operation = d->m_minimumProgressOperation) {
                operation->setValue(QLatin1String("component"), name());
                dd->m_operations.append(operation);
            }
        }

        if (!d->m_licenses.isEmpty()) {
            dd->m_licenseOperation = factory.create(QLatin1String("License"));
            if (Operation *const operation = d->m_licenseOperation) {
                operation->setValue(QLatin1String("installer"), QVariant::fromValue(d->m_core));
                operation->setValue(QLatin1String("component"), name());
                QVariantMap licenses;
                // Maps file name to text. The titles that key m_licenses are dropped here, so two
                // licenses with the same file name end up as one entry.
                for (const QPair<QString, QString> &license : d->m_licenses)
                    licenses.insert(license.first, license.second);
                operation->setValue(QLatin1String("licenses"), licenses);
                dd->m_operations.append(operation);
            }
        }
    }
    return d->m_operations;
}

// Any result other than undefined means that the script has taken over. A hook that adds
// operations but returns nothing leaves the result undefined, so the default handling of the
// archives runs in addition to it.
void Component::createOperations()
{
    Q_D(Component);
    const QJSValue result = d->m_core->componentScriptEngine()->callScriptMethod(
            d->m_scriptContext, QLatin1String("createOperations"));
    if (result.isUndefined()) {
        const QStringList all = archives();
        for (const QString &archive : all)
            createOperationsForArchive(archive);
    }
    // Reached only if no hook threw, so a failed run is not taken for a finished one.
    d->m_operationsCreated = true;
}

// The hook follows the same rule as createOperations(): any defined result replaces the default
// for this archive. Checksum files are left out before the script is asked, so it does not see
// them.
void Component::createOperationsForArchive(const QString &archive)
{
    Q_D(Component);
    if (isChecksumOfArchive(archive))
        return;

    const QJSValue result = d->m_core->componentScriptEngine()->callScriptMethod(
            d->m_scriptContext, QLatin1String("createOperationsForArchive"),
            QJSValueList() << QJSValue(archive));
    if (!result.isUndefined())
        return;

    // Supported archives are unpacked into the target folder. Other files in the collection are
    // installed as they are, through the path handling, which calls its own hook first.
    if (Lib7z::isSupportedArchive(archive))
        addOperation(QLatin1String("Extract"), archive, QLatin1String("@TargetDir@"));
    else
        createOperationsForPath(archive);
}

void Component::createOperationsForPath(const QString &path)
{
    Q_D(Component);
    if (isChecksumOfArchive(path))
        return;

    const QJSValue result = d->m_core->componentScriptEngine()->callScriptMethod(
            d->m_scriptContext, QLatin1String("createOperationsForPath"),
            QJSValueList() << QJSValue(path));
    if (!result.isUndefined())
        return;

    // Only the component's own collection maps onto the target; the "/" after the name stays.
    const QString collection = QLatin1String("installer://") + name();
    if (!path.startsWith(collection + QLatin1Char('/'))) {
        qWarning().noquote() << "Ignoring" << path << "for component" << name()
                             << "- it does not lie in" << collection + QLatin1Char('/');
        return;
    }
    const QString rest = path.mid(collection.size());
    const QString target = QLatin1String("@TargetDir@") + rest;

    const QFileInfo info(path);
    if (info.isFile()) {
        addOperation(QLatin1String("Copy"), info.filePath(), target);
    } else if (info.isDir() && rest == QLatin1String("/")) {
        // Collections hold no folders: the file engine calls any name below one that is no
        // resource a folder, and walking it would never end.
        QCoreApplication::processEvents();
        // The folder is added before its entries, so it is created before files are copied into
        // it. The recursion goes one level deep, because the paths of the entries no longer leave
        // just "/".
        addOperation(QLatin1String("Mkdir"), target);
        QDirIterator it(info.filePath());
        while (it.hasNext()) {
            const QString entry = it.next();
            if (it.fileName() != QLatin1String(".") && it.fileName() != QLatin1String(".."))
                createOperationsForPath(entry);
        }
    }
}

bool Component::operationsCreatedSuccessfully() const
{
    Q_D(const Component);
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    Q_D(const Component);
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    Q_D(Component);
    d->m_autoCreateOperations = autoCreateOperations;
}

// Entry names are turned into full collection paths, which is the form that the checksum test and
// createOperationsForPath() rely on. A collection without entries gives an empty list, and then no
// default operations come about.
QStringList Component::archives() const
{
    const QString collection = QString::fromLatin1("installer://%1/").arg(name());
    QStringList archives = QDir(collection).entryList();
    for (QString &archive : archives)
        archive.prepend(collection);
    return archives;
}

QStringList Component::downloadableArchives() const
{
    Q_D(const Component);
    return d->m_downloadableArchives;
}

void Component::addDownloadableArchive(const QString &path)
{
    Q_D(Component);
    qDebug() << "addDownloadable" << path;
    // The version is put directly in front: "1.0.0" and "data.7z" are stored as "1.0.0data.7z". It
    // is read at the time of the call, so "Version" has to be set beforehand.
    d->m_downloadableArchives.append(value(QLatin1String("Version")) + path);
}

void Component::removeDownloadableArchive(const QString &path)
{
    Q_D(Component);
    d->m_downloadableArchives.removeAll(path);
}

QUrl Component::repositoryUrl() const
{
    Q_D(const Component);
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    Q_D(Component);
    d->m_repositoryUrl = url;
}

// The address is the only mark of an online origin, so it has to be set before anything asks.
bool Component::isFromOnlineRepository() const
{
    return !repositoryUrl().isEmpty();
}

QString Component::localTempPath() const
{
    Q_D(const Component);
    return d->m_localTempPath;
}

void Component::setLocalTempPath(const QString &path)
{
    Q_D(Component);
    d->m_localTempPath = path;
}

QStringList Component::stopProcessForUpdateRequests() const
{
    Q_D(const Component);
    return d->m_stopProcessForUpdateRequests;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    Q_D(Component);
    // Duplicates are kept. Removing a process drops all its entries, so requests are not counted:
    // two requests are undone by a single removal.
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    Q_D(Component);
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    Q_D(Component);
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    Q_D(const Component);
    return d->m_pathsForUninstallation;
}

// Keeps one invariant: m_allChildComponents is the sorted list of non-virtual children followed by
// the virtual ones in the order they were added. Sorting happens only here, so a later change of
// priority or display name takes effect when the next non-virtual child is appended.
void Component::appendComponent(Component *component)
{
    Q_D(Component);
    // In updater mode the components form a flat list, and descendantComponents() relies on that
    // by returning nothing.
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Leave the old parent first: appending a child of this component again must not lose it.
    if (Component *oldParent = component->d_func()->m_parentComponent)
        oldParent->removeComponent(component);

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        // Must be taken before the new child is added, since the count marks where the virtual
        // ones start. With A and B in the short list and A, B, V in the full one, mid(2) gives V;
        // adding C gives A, B, C in sorted order and then V.
        const QList<Component *> virtualChildren =
                d->m_allChildComponents.mid(d->m_childComponents.count());
        d->m_childComponents.append(component);
        std::stable_sort(d->m_childComponents.begin(), d->m_childComponents.end(),
                         SortingPriorityGreaterThan());
        d->m_allChildComponents = d->m_childComponents + virtualChildren;
    }

    component->d_func()->m_parentComponent = this;
    // Virtual children do not count: a component that has only those keeps a plain two-state check
    // box.
    setTristate(!d->m_childComponents.isEmpty());
}

// A component that is not a child of this one is ignored, so calls may be repeated. The removed
// child is not deleted; it now belongs to the caller, because this destructor no longer reaches
// it.
void Component::removeComponent(Component *component)
{
    Q_D(Component);
    if (!component || component->d_func()->m_parentComponent != this)
        return;
    component->d_func()->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
}

Component *Component::parentComponent() const
{
    Q_D(const Component);
    return d->m_parentComponent;
}

// Includes virtual children whether or not they are shown. All direct children come first and
// their descendants after them: A, B, A1, where childItems() gives A, A1, B.
QList<Component *> Component::descendantComponents() const
{
    Q_D(const Component);
    if (d->m_core->isUpdater())
        return QList<Component *>();

    QList<Component *> descendants = d->m_allChildComponents;
    for (const Component *child : qAsConst(d->m_allChildComponents))
        descendants += child->descendantComponents();
    return descendants;
}

// A partly checked component counts as selected, so a parent with only some of its children
// checked is installed too.
bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

bool Component::isInstalled() const
{
    return value(QLatin1String("CurrentState")) == QLatin1String("Installed");
}

bool Component::isUninstalled() const
{
    return value(QLatin1String("CurrentState")) == QLatin1String("Uninstalled");
}

void Component::setInstalled()
{
    setValue(QLatin1String("CurrentState"), QLatin1String("Installed"));
}

void Component::setUninstalled()
{
    setValue(QLatin1String("CurrentState"), QLatin1String("Uninstalled"));
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    Q_D(Component);
    d->m_updateIsAvailable = isUpdateAvailable;
}

bool Component::updateRequested() const
{
    Q_D(const Component);
    // Selection is needed as well, so an available update that the user has unchecked is not
    // requested.
    return d->m_updateIsAvailable && isSelected();
}

bool Component::uninstallationRequested() const
{
    Q_D(const Component);
    // In updater mode an unchecked component only means that its update is declined, so nothing is
    // removed then.
    return !d->m_core->isUpdater() && isInstalled() && !isSelected();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

QStringList Component::dependencies() const
{
    return value(QLatin1String("Dependencies")).split(commaRegExp(), Qt::SkipEmptyParts);
}

QStringList Component::autoDependencies() const
{
    return value(QLatin1String("AutoDependOn")).split(commaRegExp(), Qt::SkipEmptyParts);
}

// Appends to the comma-separated text that dependencies() splits again. Going through setValue()
// makes the change visible to listeners; duplicates are not filtered out.
void Component::addDependency(const QString &newDependency)
{
    const QString current = value(QLatin1String("Dependencies"));
    setValue(QLatin1String("Dependencies"), current.isEmpty()
             ? newDependency : current + QLatin1String(", ") + newDependency);
}

// True once every name in AutoDependOn is either about to be installed or already installed. With
// A and B required, A in the given set and B installed, the answer is true; with only A it is
// false.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    Q_D(const Component);
    QStringList required = autoDependencies();
    // Without this an empty requirement would count as fulfilled, and each component that has no
    // AutoDependOn would be pulled in.
    if (required.isEmpty())
        return false;

    QSet<QString> names = componentsToInstall;
    const QList<QString> installed = d->m_core->localInstalledPackages().keys();
    for (const QString &name : installed)
        names.insert(name);

    for (const QString &name : qAsConst(names)) {
        required.removeAll(name);
        if (required.isEmpty())
            return true;
    }
    return false;
}

bool Component::isDefault() const
{
    Q_D(const Component);
    if (isVirtual())
        return false;

    // Reads the stored text directly. Going through value() would call isDefault() again, without
    // end.
    const QString defaultValue = d->m_vars.value(QLatin1String("Default"));
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return isTrue(defaultValue);

    try {
        // The script engine throws for an error value too, so the box covers both.
        return d->m_core->componentScriptEngine()->callScriptMethod(
                d->m_scriptContext, QLatin1String("isDefault")).toBool();
    } catch (const Error &error) {
        // A failing script is shown to the user and then counts as "not default", so one faulty
        // package does not stop the others from being evaluated.
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
                error.message(), QMessageBox::Ok, QMessageBox::Ok);
    }
    return false;
}

bool Component::forcedInstallation() const
{
    return isTrue(value(QLatin1String("ForcedInstallation"), QLatin1String("false")));
}

bool Component::isVirtual() const
{
    return isTrue(value(QLatin1String("Virtual"), QLatin1String("false")));
}

// Adds up the subtree from the bottom and stores a sum at every level. A component's own size
// counts only if it is to be installed or kept, but its children are asked in any case: a parent
// of 100 bytes with another action and a child of 50 to be installed give 50.
quint64 Component::updateUncompressedSize()
{
    Q_D(Component);
    quint64 sum = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        sum = value(QLatin1String("UncompressedSize")).toULongLong();

    for (Component *child : qAsConst(d->m_allChildComponents))
        sum += child->updateUncompressedSize();

    setValue(QLatin1String("UncompressedSizeSum"), QString::number(sum));
    // Needed on top of the line above, because updateModelData() does not react to the key
    // "UncompressedSizeSum" and the size column would keep its old text.
    setData(humanReadableSize(qint64(sum), 2), UncompressedSize);
    return sum;
}

void Component::markAsPerformedInstallation()
{
    Q_D(Component);
    // There is no way back: from now on the destructor leaves the operations alone and
    // ownsOperation() answers false for each of them.
    d->m_installationPerformed = true;
}

bool Component::ownsOperation(const Operation *operation) const
{
    Q_D(const Component);
    // The cast only satisfies the element type of the list; the operation is compared by address
    // and not touched.
    return !d->m_installationPerformed
            && d->m_operations.contains(const_cast<Operation *>(operation));
}

// Copies changed variables into the item roles that views read. Keys without a branch of their own
// still reach the tooltip code at the end.
void Component::updateModelData(const QString &key, const QString &value)
{
    Q_D(Component);
    if (key == QLatin1String("Virtual")) {
        setData(isTrue(value) ? PackageManagerCore::virtualComponentsFont() : QFont(),
                Qt::FontRole);
        // Re-appending moves the child between the parent's lists.
        if (Component *parent = d->m_parentComponent) {
            // isVirtual() already gives the new answer here, since the value was stored before the
            // signal. The child is therefore sorted into the right list, and the parent works out
            // its three-state flag again.
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    } else if (key == QLatin1String("RemoteDisplayVersion")) {
        setData(value, RemoteDisplayVersion);
    } else if (key == QLatin1String("DisplayName")) {
        setData(value, Qt::DisplayRole);
    } else if (key == QLatin1String("DisplayVersion")) {
        setData(value, LocalDisplayVersion);
    } else if (key == QLatin1String("ReleaseDate")) {
        setData(value, ReleaseDate);
    } else if (key == QLatin1String("UncompressedSize")) {
        // Shows the sum of the subtree, not the changed value. It stays at the last result, or 0,
        // until updateUncompressedSize() runs again.
        const qint64 sum = this->value(QLatin1String("UncompressedSizeSum")).toLongLong();
        setData(humanReadableSize(sum, 2), UncompressedSize);
    }

    // The tooltip is rebuilt on every change, because it is made from two variables that may
    // arrive in either order. The update text appears only in updater mode and only if there is
    // one.
    const QString description = this->value(QLatin1String("Description"));
    const QString updateText = this->value(QLatin1String("UpdateText"));
    if (d->m_core->isUpdater() && !updateText.isEmpty()) {
        setData(description + QLatin1String("<br><br>") + tr("Update Info: ") + updateText,
                Qt::ToolTipRole);
    } else {
        setData(QString::fromLatin1("<html><body>%1</body></html>").arg(description),
                Qt::ToolTipRole);
    }
}

QDebug operator<<(QDebug dbg, Component *component)
{
    // Restores the stream's spacing and quoting when the function returns, so the caller's further
    // output keeps its own format.
    const QDebugStateSaver saver(dbg);
    dbg.nospace().noquote() << "component: " << component->name()
        << "\n\tisSelected: \t" << boolText(component->isSelected())
        << "\n\tisInstalled: \t" << boolText(component->isInstalled())
        << "\n\tisUninstalled: \t" << boolText(component->isUninstalled())
        << "\n\tupdateRequested: \t" << boolText(component->updateRequested())
        << "\n\tinstallationRequested: \t" << boolText(component->installationRequested())
        << "\n\tuninstallationRequested: \t" << boolText(component->uninstallationRequested());
    return dbg;
}

} // namespace Pakwright

/*
 * Carries the graphical run from its start to the exit code. run() refuses a second instance,
 * reads the data the executable carries, maps its resources, creates the PackageManagerCore,
 * applies the command line to it, then hands it to a TabController and enters the event loop. The
 * order matters: the options need an existing core, and the GUI is built after the options and
 * translators are in place. The steps share the core through m_core, which the destructor frees.
 */
#include "kerrow.h"
#include "kerrow_p.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "commandlineparser.h"
#include "errors.h"
#include "globals.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "protocol.h"
#include "settings.h"
#include "tabcontroller.h"
#include "utils.h"
#include "wexrunoncechecker.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTranslator>
#include <QUuid>

using namespace CommandLineOptions;

namespace KerrowPrivate {

// A translator that fails to load is deleted without a message. Qt asks the most recently
// installed translator first, so a later configured name wins over an earlier one, and in the
// language search the application's own texts win over Qt's.
void installTranslators(QCoreApplication *application, const QStringList &configured)
{
    const QString directory = QLatin1String(":/translations");
    if (!configured.isEmpty()) {
        for (const QString &name : configured) {
            auto translator = new QTranslator(application);
            if (translator->load(name, directory))
                QCoreApplication::installTranslator(translator);
            else
                delete translator;
        }
        // Configured names replace the language search altogether, even if none of them could be
        // loaded.
        return;
    }

    const QStringList languages = QLocale::system().uiLanguages();
    // Goes down the user's languages until one fits. With French, English and German, and no Qt
    // file for French, French is skipped and English ends the search, so German is not tried.
    for (const QString &language : languages) {
        const QLocale locale(language);
        auto qtTranslator = new QTranslator(application);
        if (qtTranslator->load(locale, QLatin1String("qt"), QLatin1String("_"), directory)) {
            QCoreApplication::installTranslator(qtTranslator);
        } else {
            delete qtTranslator;
            // There is no Qt translation for English: its own texts still count.
            if (locale.language() != QLocale::English)
                continue;
        }
        // The prefix is empty here, so the file is named after the locale alone, such as "de",
        // where Qt's is "qt_de".
        auto ownTranslator = new QTranslator(application);
        if (ownTranslator->load(locale, QString(), QString(), directory))
            QCoreApplication::installTranslator(ownTranslator);
        else
            delete ownTranslator;
        // Stops even if the own translation was not found, so that the texts of two languages are
        // not mixed.
        break;
    }
}

QString withoutUrlPasswords(const QString &text)
{
    static const QRegularExpression password(
            QLatin1String("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:,\\s]*):[^/?#@,\\s]*@"));
    QString result = text;
    return result.replace(password, QLatin1String("\\1@"));
}

QString loggedArguments(const QStringList &arguments)
{
    const QString option = QLatin1String("--") + QLatin1String(StartClient);
    // "sock,key" gives "sock", and a value without parts gives an empty text.
    const auto socketNameOnly = [](const QString &value) {
        return value.split(QLatin1Char(','), Qt::SkipEmptyParts).value(0);
    };
    QStringList shown = arguments;
    for (int i = 0; i < shown.size(); ++i) {
        // The value can be an argument of its own or follow '=' in the same one. Here it is the
        // next argument, and stepping i past it keeps it from being read as an option. As the last
        // argument the option has no value and stays as it is.
        if (shown.at(i) == option && i + 1 < shown.size()) {
            ++i;
            shown[i] = socketNameOnly(shown.at(i));
        } else if (shown.at(i).startsWith(option + QLatin1Char('='))) {
            // The 1 skips the '=': "--startclient=sock,key" is shown as "--startclient=sock".
            shown[i] = option + QLatin1Char('=')
                    + socketNameOnly(shown.at(i).mid(option.size() + 1));
        }
    }
    // A second pass over the whole list, since URLs can stand in the value of other options too.
    for (QString &argument : shown)
        argument = withoutUrlPasswords(argument);
    return shown.join(QLatin1String(", "));
}

} // namespace KerrowPrivate

namespace {

// Empty parts are dropped: "a,,b" gives two entries and "," gives none, which is why callers still
// test for an empty list after an option was set.
QStringList commaList(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

Kerrow::Kerrow(int &argc, char **argv)
    : SDKApp<QApplication>(argc, argv)
{
    Pakwright::init();
}

Kerrow::~Kerrow()
{
    // Still null when run() returned or threw before creating the core; deleting null does
    // nothing.
    delete m_core;
}

int Kerrow::run()
{
    WexRunOnceChecker runCheck(QCoreApplication::applicationDirPath()
                               + QLatin1String("/lockmyApp1234865.lock"));
    // Both checks must report a running instance before the start is refused. The process list is
    // consulted only after the lock file check has said yes.
    if (runCheck.isRunning(WexRunOnceChecker::ByLockFile)
            && runCheck.isRunning(WexRunOnceChecker::ByProcessList)) {
        Pakwright::MessageBoxHandler::information(nullptr, QLatin1String("AlreadyRunning"),
                tr("Waiting for %1").arg(qAppName()),
                tr("Another %1 instance is already running. Wait until it finishes, close it, "
                   "or restart your system.").arg(qAppName()),
                QMessageBox::Ok, QMessageBox::NoButton);
        return 1;
    }

    AppendedData data(QCoreApplication::applicationFilePath());
    // An installer keeps its own executable open for the whole run.
    if (data.magicMarker != Pakwright::InstallerMarker)
        data.file.close();

    CommandLineParser parser;
    parser.parse(QCoreApplication::arguments());

    // Without verbose mode the pakwright categories are silenced and --logging-rules has no
    // effect. In verbose mode the commas become line breaks, the separator setFilterRules()
    // expects: "pakwright.*=false,pakwright.category=true" turns into two rules. Without the
    // option the rules stay empty and the categories keep their defaults.
    QString rules = QLatin1String("pakwright.* = false");
    if (Pakwright::isVerbose()) {
        rules.clear();
        if (parser.isSet(QLatin1String(LoggingRules)))
            rules = commaList(parser.value(QLatin1String(LoggingRules))).join(QLatin1Char('\n'));
    }
    QLoggingCategory::setFilterRules(rules);

    if (Pakwright::lcTranslations().isDebugEnabled()) {
        const QStringList languages = QLocale::system().uiLanguages();
        qCDebug(Pakwright::lcTranslations).noquote() << "Language:"
                << (languages.isEmpty() ? QLatin1String("No UI language set") : languages.first());
    }
    qDebug().noquote() << "Arguments:"
                       << KerrowPrivate::loggedArguments(QCoreApplication::arguments());

    // Has to precede the uses of paths below ":/metadata", such as the control script's further
    // down.
    registerMetaResources(data.manager.collectionByName(QByteArrayLiteral("QResources")));

    if (parser.isSet(QLatin1String(StartClient))) {
        // Missing parts fall back by position: "--startclient=sock" uses the socket "sock" with
        // the default key, so it can reach a server started in debug mode with that name.
        const QStringList parts = commaList(parser.value(QLatin1String(StartClient)));
        m_core = new Pakwright::PackageManagerCore(data.magicMarker, data.operations,
                parts.value(0, QLatin1String(Pakwright::Protocol::DefaultSocket)),
                parts.value(1, Pakwright::Protocol::defaultAuthorizationKey()),
                Pakwright::Protocol::Debug);
    } else {
        // A normal run draws a fresh random socket name and key, so two runs do not share them.
        m_core = new Pakwright::PackageManagerCore(data.magicMarker, data.operations,
                QUuid::createUuid().toString(), QUuid::createUuid().toString(),
                Pakwright::Protocol::Production);
    }

    Pakwright::BinaryFormatEngineHandler::instance()->registerResources(data.manager.collections());
    dumpResourceTree();

    // A script from the command line wins over the one named in the settings. Its existence is
    // checked here, so a mistyped path ends the start before a window is built.
    QString controlScript;
    if (parser.isSet(QLatin1String(Script))) {
        controlScript = parser.value(QLatin1String(Script));
        if (!QFileInfo::exists(controlScript))
            throw Pakwright::Error(QLatin1String("Script file does not exist."));
    } else if (!m_core->settings().controlScript().isEmpty()) {
        controlScript = QLatin1String(":/metadata/installer-config/")
                + m_core->settings().controlScript();
    }

    // Needs the core, because the proxy type is stored in its settings and the proxy factory comes
    // from it.
    if (parser.isSet(QLatin1String(Proxy)))
        useSystemProxy(m_core);

    if (parser.isSet(QLatin1String(ShowVirtualComponents))) {
        QFont font = QApplication::font();
        font.setItalic(true);
        Pakwright::PackageManagerCore::setVirtualComponentsFont(font);
        Pakwright::PackageManagerCore::setVirtualComponentsVisible(true);
    }

    // An installer can take on neither of the two modes, so either option ends its start with an
    // error. main() has already turned away a command line that names both.
    if (parser.isSet(QLatin1String(Updater))) {
        if (m_core->isInstaller())
            throw Pakwright::Error(QLatin1String("Cannot start installer binary as updater."));
        m_core->setUpdater();
    }
    if (parser.isSet(QLatin1String(ManagePackages))) {
        if (m_core->isInstaller()) {
            throw Pakwright::Error(
                    QLatin1String("Cannot start installer binary as package manager."));
        }
        m_core->setPackageManager();
    }

    if (parser.isSet(QLatin1String(AddRepository))) {
        // The list can be empty although the option is set, for example with the value ",".
        const QStringList urls = repositories(parser.value(QLatin1String(AddRepository)));
        if (urls.isEmpty()) {
            throw Pakwright::Error(
                    QLatin1String("Empty repository list for option 'addRepository'."));
        }
        m_core->addUserRepositories(urls);
    }
    if (parser.isSet(QLatin1String(AddTmpRepository))) {
        const QStringList urls = repositories(parser.value(QLatin1String(AddTmpRepository)));
        if (urls.isEmpty()) {
            throw Pakwright::Error(
                    QLatin1String("Empty repository list for option 'addTempRepository'."));
        }
        m_core->setTemporaryRepositories(urls, false);
    }
    if (parser.isSet(QLatin1String(SetTmpRepository))) {
        const QStringList urls = repositories(parser.value(QLatin1String(SetTmpRepository)));
        if (urls.isEmpty()) {
            throw Pakwright::Error(
                    QLatin1String("Empty repository list for option 'setTempRepository'."));
        }
        // Passes true where --addTempRepository passes false; the help text promises that these
        // repositories are then the only ones used.
        m_core->setTemporaryRepositories(urls, true);
    }

    // Set in both cases, not just when the option is present, so the static value follows this
    // command line. The local repository below can be asked for by the option or by the settings.
    Pakwright::PackageManagerCore::setNoForceInstallation(
            parser.isSet(QLatin1String(NoForceInstallation)));
    Pakwright::PackageManagerCore::setCreateLocalRepositoryFromBinary(
            parser.isSet(QLatin1String(CreateLocalRepository))
            || m_core->settings().createLocalRepository());

    // Collects the Key=Value arguments and skips positional ones without '='. Each pair goes to
    // the core at once and is kept in params for the controller; a repeated key keeps its last
    // value there.
    QHash<QString, QString> params;
    const QStringList positionalArguments = parser.positionalArguments();
    for (const QString &argument : positionalArguments) {
        if (!argument.contains(QLatin1Char('=')))
            continue;
        const QString key = argument.section(QLatin1Char('='), 0, 0);
        const QString value = argument.section(QLatin1Char('='), 1, 1);
        params.insert(key, value);
        m_core->setValue(key, value);
    }

    // Waits for the settings, which name the translations, and comes before the GUI, whose texts
    // are looked up as it is built.
    KerrowPrivate::installTranslators(this, m_core->settings().translations());

    // A local object, so it is gone before the destructor deletes the core it points to.
    TabController controller;
    controller.setManager(m_core);
    controller.setManagerParams(params);
    controller.setControlScript(controlScript);
    if (m_core->isInstaller())
        controller.setGui(new InstallerGui(m_core));
    else
        controller.setGui(new MaintenanceGui(m_core));

    // A result other than 0 ends the run without entering the event loop.
    int result = controller.init();
    if (result != 0)
        return result;
    result = exec();
    if (result != 0)
        return result;
    // A loop that ended with 0 does not prove success, so the core is asked: a canceled run gives
    // 3, another unsuccessful one gives 1.
    if (!m_core->finishedWithSuccess())
        return m_core->status() == Pakwright::PackageManagerCore::Canceled ? 3 : 1;
    return 0;
}

// The log shows the entries without passwords, but the returned list keeps them, since they are
// needed to log in.
QStringList Kerrow::repositories(const QString &list) const
{
    const QStringList parts = commaList(list);
    for (const QString &part : parts) {
        qDebug().noquote() << "Adding custom repository:"
                           << KerrowPrivate::withoutUrlPasswords(part);
    }
    return parts;
}

void Kerrow::dumpResourceTree() const
{
    // Leaves before walking the whole resource tree when nothing would be printed.
    if (!Pakwright::lcResources().isDebugEnabled())
        return;
    qCDebug(Pakwright::lcResources) << "Resource tree:";
    QDirIterator entries(QLatin1String(":/"),
                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    // Qt keeps its own resources there.
    const QString internal = QLatin1String(":/qt-project.org");
    while (entries.hasNext()) {
        // The '/' in the prefix test limits the skip to the directory and its contents; a sibling
        // such as ":/qt-project.organization" would still be listed.
        const QString path = entries.next();
        if (path == internal || path.startsWith(internal + QLatin1Char('/')))
            continue;
        qCDebug(Pakwright::lcResources).noquote() << "    " + path;
    }
}

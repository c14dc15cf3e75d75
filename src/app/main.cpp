/*
 * Decides what kind of run the process becomes and turns its outcome into the exit code. main()
 * parses the arguments first, then takes one of three paths: text output for help, versions and
 * conflicting modes, the headless server, or the rest, which is an update check or the graphical
 * Kerrow run. The server and text paths create a bare QCoreApplication while Kerrow is a
 * QApplication, so the choice has to come before the application object.
 */
#include "commandlineparser.h"
#include "errors.h"
#include "kerrow.h"
#include "kerrowcommons.h"
#include "protocol.h"
#include "remoteserver.h"
#include "updatechecker.h"
#include "utils.h"
#include "wexselfrestarter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <exception>
#include <iostream>

// The installer-assembling tool writes the installer's creation time into this field of the
// executable ("yyyy-MM-dd - HH:mm:ss", NUL-padded).
extern const char PLACEHOLDER[32];
// The marker's 29 characters leave the rest of the 32 bytes zero, and a creation time takes 21.
// The attribute makes the compiler keep the variable even where it sees no use for it.
__attribute__((used)) const char PLACEHOLDER[32] = PAKWRIGHT_CREATION_TIME_MARKER;

namespace {

struct ServerValue
{
    // Stays false for an unknown or absent mode, so callers need to test just this field.
    bool acceptable = false;
    QString socketName;
    QString key;
    Pakwright::Protocol::Mode mode = Pakwright::Protocol::Debug;
};

// Empty parts are dropped before the parts are assigned by position, so "debug,,name"
// names the socket "name".
ServerValue parseServerValue(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString mode = parts.value(0);
    ServerValue result;
    if (mode.compare(QLatin1String(Pakwright::Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
        result.acceptable = true;
        result.mode = Pakwright::Protocol::Debug;
        // "debug" alone takes both defaults, while "debug,name" sets the socket and keeps the
        // default key.
        result.socketName = parts.value(1, QLatin1String(Pakwright::Protocol::DefaultSocket));
        result.key = parts.value(2, Pakwright::Protocol::defaultAuthorizationKey());
    } else if (mode.compare(QLatin1String(Pakwright::Protocol::ModeProduction), Qt::CaseInsensitive) == 0) {
        // Production has no defaults: "production,name" leaves the key empty and is refused.
        result.mode = Pakwright::Protocol::Production;
        result.socketName = parts.value(1);
        result.key = parts.value(2);
        result.acceptable = !result.socketName.isEmpty() && !result.key.isEmpty();
    }
    return result;
}

int runServer(int argc, char *argv[], const CommandLineParser &parser)
{
    const ServerValue value = parseServerValue(parser.value(QLatin1String(CommandLineOptions::StartServer)));
    SDKApp<QCoreApplication> app(argc, argv);
    // The application object has to exist by now, since helpText() needs it.
    if (!value.acceptable) {
        std::cout << qPrintable(parser.helpText()) << std::flush;
        std::cerr << "Wrong argument(s) for option --startserver." << std::endl;
        return 1;
    }

    // Deletes itself when the run is over; its destruction ends the event loop.
    auto *server = new Pakwright::RemoteServer;
    // Connected before start(), so that the end of the server is noticed whenever it comes.
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(value.socketName, value.key, value.mode);
    try {
        server->start();
    } catch (const Pakwright::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        // The event loop is not running yet, so the quit() this triggers has no effect and the
        // return value decides.
        delete server;
        return 1;
    }
    return app.exec();
}

void printVersion()
{
    std::cout << "Pakwright Version: \"" PAKWRIGHT_VERSION_STR "\"" << std::endl;
    std::cout << "Build date: \"" __DATE__ "\"" << std::endl;
    std::cout << "Pakwright SHA1: \"" PAKWRIGHT_GIT_REVISION "\"" << std::endl;
}

// The field is read through a pointer the compiler cannot see through: a patched executable
// holds other bytes than the ones it was compiled with.
QString creationTime()
{
    const char *volatile field = PLACEHOLDER;
    // The length is capped at the array's 32 bytes, so reading stops there even without a NUL.
    return QString::fromLatin1(field, int(qstrnlen(field, sizeof(PLACEHOLDER))));
}

// Answers one request and ends, with --version before --framework-version before the help. The
// help gives 0 when it was asked for and 1 when conflicting modes led here.
int runText(int argc, char *argv[], const CommandLineParser &parser, bool help,
            const QStringList &exclusiveModes)
{
    QCoreApplication app(argc, argv);
    if (parser.isSet(QLatin1String(CommandLineOptions::Version))) {
        printVersion();
        const QString created = creationTime();
        // A field that still holds the marker parses as no date, and the line is left out.
        if (QDateTime::fromString(created, QLatin1String("yyyy-MM-dd - HH:mm:ss")).isValid())
            std::cout << "Installer creation time: " << created << std::endl;
        return 0;
    }
    if (parser.isSet(QLatin1String(CommandLineOptions::FrameworkVersion))) {
        std::cout << PAKWRIGHT_VERSION_STR << std::endl;
        return 0;
    }
    std::cout << parser.helpText() << std::flush;
    if (exclusiveModes.count() > 1) {
        std::cerr << "The following options are mutually exclusive: "
                  << exclusiveModes.join(QLatin1String(", ")) << '.' << std::endl;
    }
    return help ? 0 : 1;
}

int runRemaining(int argc, char *argv[], const CommandLineParser &parser)
{
    try {
        // Comes first, because the version print below and the logging rules in Kerrow::run()
        // depend on it.
        if (parser.isSet(QLatin1String(CommandLineOptions::VerboseLong)))
            Pakwright::setVerbose(true);

        // Just a message: an unknown option does not stop the run.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            std::cerr << "Unknown option: " << unknown.join(QLatin1String(", ")) << std::endl;

        // Done before the update check and before Kerrow, so that both find the proxy in place.
        if (parser.isSet(QLatin1String(CommandLineOptions::Proxy)))
            setApplicationProxyFromEnvironment();

        // Ends the run here, without a restarter or a Kerrow being created.
        if (parser.isSet(QLatin1String(CommandLineOptions::CheckUpdates)))
            return UpdateChecker(argc, argv).check();

        if (Pakwright::isVerbose())
            printVersion();
        // Created first and destroyed last: a requested restart happens once all else is gone.
        WexSelfRestarter restarter(argc, argv);
        Kerrow kerrow(argc, argv);
        return kerrow.run();
    } catch (const Pakwright::Error &error) {
        std::cerr << error.message() << std::endl;
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception caught." << std::endl;
    }
    // Reached after a caught exception; the normal paths return inside the try block.
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // Random query strings and temporary file names draw from qrand.
    qsrand(uint(QDateTime::currentSecsSinceEpoch()));
    QT_WARNING_POP

    CommandLineParser parser;
    // Parsing needs no application object, which lets its type be chosen afterwards.
    parser.parse(Pakwright::parseCommandLineArgs(argc, argv));

    // Gathers the modes that were given: "--updater --manage-packages" makes two entries and ends
    // in runText(), while one alone goes on.
    QStringList exclusiveModes;
    for (const char *mode : { CommandLineOptions::CheckUpdates, CommandLineOptions::Updater,
                              CommandLineOptions::ManagePackages }) {
        if (parser.isSet(QLatin1String(mode)))
            exclusiveModes.append(QLatin1String(mode));
    }

    const bool help = parser.isSet(QLatin1String(CommandLineOptions::HelpLong))
            || parser.isSet(QLatin1String("help-all"));
    // These win over --startserver: given together with --version, just the version is printed.
    if (help || parser.isSet(QLatin1String(CommandLineOptions::Version))
            || parser.isSet(QLatin1String(CommandLineOptions::FrameworkVersion))
            || exclusiveModes.count() > 1) {
        return runText(argc, argv, parser, help, exclusiveModes);
    }

    // Tested before the remaining modes, so --startserver with --updater runs the server.
    if (parser.isSet(QLatin1String(CommandLineOptions::StartServer)))
        return runServer(argc, argv, parser);

    return runRemaining(argc, argv, parser);
}

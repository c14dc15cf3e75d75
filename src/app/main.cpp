#include "commandlineparser.h"
#include "errors.h"
#include "kerrowcommons.h"
#include "protocol.h"
#include "remoteserver.h"
#include "utils.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>

namespace {

struct ServerValue
{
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
        result.socketName = parts.value(1, QLatin1String(Pakwright::Protocol::DefaultSocket));
        result.key = parts.value(2, Pakwright::Protocol::defaultAuthorizationKey());
    } else if (mode.compare(QLatin1String(Pakwright::Protocol::ModeProduction), Qt::CaseInsensitive) == 0) {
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
    if (!value.acceptable) {
        std::cout << qPrintable(parser.helpText()) << std::flush;
        std::cerr << "Wrong argument(s) for option --startserver." << std::endl;
        return 1;
    }

    // Deletes itself when the run is over; its destruction ends the event loop.
    auto *server = new Pakwright::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(value.socketName, value.key, value.mode);
    try {
        server->start();
    } catch (const Pakwright::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        delete server;
        return 1;
    }
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    CommandLineParser parser;
    parser.parse(Pakwright::parseCommandLineArgs(argc, argv));

    const QStringList exclusiveModes = QStringList()
            << QLatin1String(CommandLineOptions::CheckUpdates)
            << QLatin1String(CommandLineOptions::Updater)
            << QLatin1String(CommandLineOptions::ManagePackages);
    int modesSet = 0;
    for (const QString &mode : exclusiveModes)
        modesSet += parser.isSet(mode) ? 1 : 0;

    if (parser.isSet(QLatin1String(CommandLineOptions::HelpLong))
            || parser.isSet(QLatin1String(CommandLineOptions::Version))
            || parser.isSet(QLatin1String(CommandLineOptions::FrameworkVersion)) || modesSet > 1) {
        QCoreApplication app(argc, argv);
        if (parser.isSet(QLatin1String(CommandLineOptions::Version))) {
            std::cout << "Pakwright Version: \"" PAKWRIGHT_VERSION_STR "\"" << std::endl;
            std::cout << "Build date: \"" __DATE__ "\"" << std::endl;
            std::cout << "Pakwright SHA1: \"" PAKWRIGHT_GIT_REVISION "\"" << std::endl;
            return 0;
        }
        return 1;
    }

    if (parser.isSet(QLatin1String(CommandLineOptions::StartServer)))
        return runServer(argc, argv, parser);

    return 1;
}

/*
 * Wraps QCommandLineParser so that one place knows the program's options. The constructor declares
 * them with their help texts, parse() fills the parser from an argument list, and the other
 * methods are plain queries on that result, so they tell nothing useful before parse() has run.
 * Option names come from the CommandLineOptions constants in the header, and callers ask with the
 * same constants. main() and Kerrow::run() each build and fill their own instance.
 */
#include "commandlineparser.h"

#include "globals.h"

using namespace CommandLineOptions;

CommandLineParser::CommandLineParser()
{
    // Registers -h and --help. QCommandLineParser prints the help by itself only in process();
    // parse() just records the option, so main() has to ask for it and print the text.
    m_parser.addHelpOption();
    m_parser.addOption(QCommandLineOption(QLatin1String(Version), QLatin1String("Displays version information.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(FrameworkVersion),
        QLatin1String("Displays the version of the Pakwright.")));
    // Two names for one option: asking for either name finds both -v and --verbose, so callers can
    // test VerboseLong alone.
    m_parser.addOption(QCommandLineOption(QStringList() << QLatin1String(VerboseShort) << QLatin1String(VerboseLong),
        QLatin1String("Verbose mode. Prints out more information.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(Proxy),
        QLatin1String("Use system proxy on Windows and Linux. This option has no effect on OS X.")));
    // The third argument names a value, and that makes the option take one, as "--script file" or
    // "--script=file". Options declared without it are plain switches.
    m_parser.addOption(QCommandLineOption(QLatin1String(Script),
        QLatin1String("Execute the script given as argument."), QLatin1String("file")));
    m_parser.addOption(QCommandLineOption(QLatin1String(CheckUpdates),
        QLatin1String("Check for updates and return an XML description.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(Updater),
        QLatin1String("Start application in updater mode.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(ManagePackages),
        QLatin1String("Start application in package manager mode.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(NoForceInstallation),
        QLatin1String("Allow deselecting components that are marked as forced.")));
    m_parser.addOption(QCommandLineOption(QLatin1String(ShowVirtualComponents),
        QLatin1String("Show virtual components in installer and package manager.")));
    // The category names are fetched when the parser is built and joined one per line, so the help
    // text follows Pakwright::loggingCategories() without edits here.
    m_parser.addOption(QCommandLineOption(QLatin1String(LoggingRules),
        QLatin1String("Enables logging according to passed rules. Comma separated logging rules "
                      "have the following syntax: loggingCategory=true/false. Passing empty logging "
                      "rules enables all logging categories. The following rules enable a single "
                      "category: pakwright.*=false,pakwright.category=true The following logging "
                      "categories are available:\n")
            + Pakwright::loggingCategories().join(QLatin1Char('\n')),
        QLatin1String("rules")));
    m_parser.addOption(QCommandLineOption(QLatin1String(CreateLocalRepository),
        QLatin1String("Create a local repository inside the installation directory. This option "
                      "has no effect on online installers.")));
    // The parser keeps the comma-separated value as one string; Kerrow::repositories() splits it.
    m_parser.addOption(QCommandLineOption(QLatin1String(AddRepository),
        QLatin1String("Add a local or remote repository to the list of user defined repositories."),
        QLatin1String("URI,...")));
    m_parser.addOption(QCommandLineOption(QLatin1String(AddTmpRepository),
        QLatin1String("Add a local or remote repository to the list of temporary available "
                      "repositories."),
        QLatin1String("URI,...")));
    m_parser.addOption(QCommandLineOption(QLatin1String(SetTmpRepository),
        QLatin1String("Set a local or remote repository as temporary repository, it is the only "
                      "one used during fetch.\nNote: URI must be prefixed with the protocol, i.e. "
                      "file:///, https://, http:// or ftp://."),
        QLatin1String("URI,...")));
    // The parts are not checked here: parseServerValue() in main.cpp splits them and decides which
    // ones each mode needs.
    m_parser.addOption(QCommandLineOption(QLatin1String(StartServer),
        QLatin1String("Starts the application as headless process waiting for commands to execute. "
                      "Mode can be DEBUG or PRODUCTION. In DEBUG mode, the option values can be "
                      "omitted.Note: The server will not shutdown on his own, you need to quit the "
                      "process by hand."),
        QLatin1String("mode,socketname,key")));
    m_parser.addOption(QCommandLineOption(QLatin1String(StartClient),
        QLatin1String("Starts the application to debug the client-server communication. If a value "
                      "is omitted, the client will use a default instead. Note: The server process "
                      "is not started by the client application in that case, you need to start it "
                      "on your own."),
        QLatin1String("socketname,key")));
    // This only adds to the help text. Positional arguments are collected with or without it, and
    // Kerrow::run() picks out those that contain '='.
    m_parser.addPositionalArgument(QLatin1String(KeyValue), QLatin1String("Key Value pair to be set."),
                                   QString());
}

void CommandLineParser::parse(const QStringList &arguments)
{
    // Errors are left to the caller: unknown options are reported, the rest is ignored.
    m_parser.parse(arguments);
}

bool CommandLineParser::isSet(const QString &name) const
{
    return m_parser.isSet(name);
}

// Gives an empty text when the option is absent, and the last value when it was given several
// times.
QString CommandLineParser::value(const QString &name) const
{
    return m_parser.value(name);
}

QStringList CommandLineParser::positionalArguments() const
{
    return m_parser.positionalArguments();
}

QStringList CommandLineParser::unknownOptionNames() const
{
    return m_parser.unknownOptionNames();
}

// Needs an application object, because the usage line takes the program name from
// QCoreApplication. runText() and runServer() create one before they call this.
QString CommandLineParser::helpText() const
{
    return m_parser.helpText();
}

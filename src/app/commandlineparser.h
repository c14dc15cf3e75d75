/*
 * Offers the option names as constants and a thin parser class that declares and queries them.
 * Code elsewhere passes the constants to isSet() and value(), without leading dashes, so that a
 * name is spelled in one place.
 */
#ifndef COMMANDLINEPARSER_H
#define COMMANDLINEPARSER_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace CommandLineOptions {

// QCommandLineParser::addHelpOption() registers these two names by itself, so they have to match
// the ones Qt uses.
const char HelpShort[] = "h";
const char HelpLong[] = "help";
const char Version[] = "version";
const char FrameworkVersion[] = "framework-version";
const char VerboseShort[] = "v";
const char VerboseLong[] = "verbose";
const char Proxy[] = "proxy";
const char Script[] = "script";
const char CheckUpdates[] = "checkupdates";
const char Updater[] = "updater";
const char ManagePackages[] = "manage-packages";
const char NoForceInstallation[] = "no-force-installations";
const char ShowVirtualComponents[] = "show-virtual-components";
const char LoggingRules[] = "logging-rules";
const char CreateLocalRepository[] = "create-local-repository";
const char AddRepository[] = "addRepository";
const char AddTmpRepository[] = "addTempRepository";
const char SetTmpRepository[] = "setTempRepository";
const char StartServer[] = "startserver";
const char StartClient[] = "startclient";
// A label for positional arguments in the help text, not the name of an option.
const char KeyValue[] = "Key=Value";

} // namespace CommandLineOptions

// The executable's whole command-line interface, declared once.
class CommandLineParser
{
public:
    CommandLineParser();

    // Never ends the process: unknown options are only collected.
    void parse(const QStringList &arguments);
    // For an option with two names, either one may be asked for.
    bool isSet(const QString &name) const;
    QString value(const QString &name) const;
    QStringList positionalArguments() const;
    QStringList unknownOptionNames() const;
    QString helpText() const;

private:
    QCommandLineParser m_parser;
};

#endif // COMMANDLINEPARSER_H

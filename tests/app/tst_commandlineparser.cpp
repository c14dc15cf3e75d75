/*
 * Checks the command line parser from both ends: the help text it prints, and what it makes of a
 * mixed argument list.
 */
#include "commandlineparser.h"

#include "testsupport.h"

#include <QRegularExpression>

class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    void helpListsEveryOptionInOrder()
    {
        const CommandLineParser parser;
        QStringList options;
        const QRegularExpression optionLine(QLatin1String("^  (-\\S.*?)(?:  |$)"));
        for (const QString &line : parser.helpText().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = optionLine.match(line);
            if (match.hasMatch())
                options.append(match.captured(1));
        }
        QCOMPARE(options, QStringList()
                 << "-h, --help" << "--help-all" << "--version" << "--framework-version"
                 << "-v, --verbose" << "--proxy" << "--script <file>" << "--checkupdates"
                 << "--updater" << "--manage-packages" << "--no-force-installations"
                 << "--show-virtual-components" << "--logging-rules <rules>"
                 << "--create-local-repository" << "--addRepository <URI,...>"
                 << "--addTempRepository <URI,...>" << "--setTempRepository <URI,...>"
                 << "--startserver <mode,socketname,key>" << "--startclient <socketname,key>");
    }

    void helpListsLoggingCategoriesOnTheirOwnLines()
    {
        const CommandLineParser parser;
        QStringList lines = parser.helpText().split(QLatin1Char('\n'));
        for (QString &line : lines)
            line = line.trimmed();
        const int fixedTextEnd = lines.indexOf(QLatin1String("available:"));
        QVERIFY(fixedTextEnd > 0);
        QCOMPARE(lines.mid(fixedTextEnd + 1, 3), QStringList() << "pakwright.componentChecker"
                 << "pakwright.resources" << "pakwright.translations");
        QVERIFY(lines.at(fixedTextEnd + 4).startsWith(QLatin1String("--create-local-repository")));
    }

    void collectsUnknownOptionsAndGoesOn()
    {
        CommandLineParser parser;
        // The first entry is the program name and is not reported as positional. "debug,,k"
        // belongs to the option before it and keeps its empty middle field.
        parser.parse(QStringList() << "kerrow" << "--frobnicate" << "--startserver" << "debug,,k"
                     << "Key=Value" << "-v");
        QCOMPARE(parser.unknownOptionNames(), QStringList() << "frobnicate");
        QVERIFY(parser.isSet(QLatin1String(CommandLineOptions::StartServer)));
        QCOMPARE(parser.value(QLatin1String(CommandLineOptions::StartServer)), QLatin1String("debug,,k"));
        // Given as -v, after an unknown option and a positional argument, and found under its long
        // name.
        QVERIFY(parser.isSet(QLatin1String(CommandLineOptions::VerboseLong)));
        QCOMPARE(parser.positionalArguments(), QStringList() << "Key=Value");
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_CommandLineParser)

#include "tst_commandlineparser.moc"

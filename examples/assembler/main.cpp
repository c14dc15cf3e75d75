/*
 * Reads a product folder into memory once and makes a repository, an installer or both from it, as
 * the options ask. The steps share one failure text and run in a fixed order, each only while that
 * text is empty. A failure goes to stderr and makes the exit code 1, but output of the steps
 * before it stays on disk.
 */
#include "productfolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>

// Makes the installer and the repository of a product folder.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String("Assembles an installer and a repository from "
                                                   "a product folder."));
    parser.addHelpOption();
    const QCommandLineOption kerrow(QLatin1String("kerrow"),
            QLatin1String("The built kerrow the installer is made from."), QLatin1String("path"));
    const QCommandLineOption installer(QLatin1String("installer"),
            QLatin1String("Writes the installer to path."), QLatin1String("path"));
    const QCommandLineOption repository(QLatin1String("repository"),
            QLatin1String("Writes the repository into folder."), QLatin1String("folder"));
    const QCommandLineOption url(QLatin1String("repository-url"),
            QLatin1String("Points the installer's default repository at url."), QLatin1String("url"));
    const QCommandLineOption offline(QLatin1String("offline"),
            QLatin1String("Carries the packages inside the installer, which then needs no "
                          "repository."));
    parser.addOptions({ kerrow, installer, repository, url, offline });
    parser.addPositionalArgument(QLatin1String("product"), QLatin1String("The product folder."));
    // Ends the program itself for --help and for unknown options, so the code below sees only
    // options declared above.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    // kerrow is needed only for an installer. With neither output option the product is still
    // read, which checks the folder without writing anything.
    if (positional.size() != 1 || (parser.isSet(installer) && !parser.isSet(kerrow))) {
        std::cerr << qPrintable(parser.helpText());
        return 1;
    }

    Assembler::Product product;
    QString failure = Assembler::readProduct(positional.first(), &product);
    // Has to come before the installer is made, because it changes the config.xml in product that
    // installerImage copies. The repository does not contain config.xml and is the same either
    // way.
    if (failure.isEmpty() && parser.isSet(url))
        failure = Assembler::setDefaultRepository(&product, parser.value(url));
    if (failure.isEmpty() && parser.isSet(repository))
        failure = Assembler::writeRepository(parser.value(repository), product.packages,
                                             product.updatesRoot);
    if (failure.isEmpty() && parser.isSet(installer)) {
        // Without --offline the installer carries the configuration but no packages, and gets them
        // from the repository its config.xml names.
        failure = Assembler::writeInstaller(parser.value(kerrow), parser.value(installer),
                Assembler::installerImage(product, parser.isSet(offline)));
    }
    if (!failure.isEmpty()) {
        std::cerr << qPrintable(failure) << std::endl;
        return 1;
    }
    return 0;
}

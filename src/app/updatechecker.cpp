/*
 * Prints the available updates as an XML document on standard output, without showing a window.
 * The check reads the data appended to its own executable, builds an engine in updater mode from
 * it, fetches the remote package tree and turns the root components into elements. Failures,
 * including an empty result, leave as exceptions before anything is printed, so the caller must
 * catch them.
 */
#include "updatechecker.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "commandlineparser.h"
#include "component.h"
#include "errors.h"
#include "init.h"
#include "packagemanagercore.h"
#include "protocol.h"
#include "utils.h"
#include "wexrunoncechecker.h"

#include <QDomDocument>
#include <QFile>
#include <QUuid>

#include <iostream>

UpdateChecker::UpdateChecker(int &argc, char **argv)
    : SDKApp<QCoreApplication>(argc, argv)
{
    // Programs read the document on standard output: the log keeps out of it.
    Pakwright::setLogEchoToStandardError(true);
    Pakwright::init();
}

int UpdateChecker::check()
{
    // Lives until check() returns, covering the whole run.
    WexRunOnceChecker runCheck(QCoreApplication::applicationDirPath()
                               + QLatin1String("/lockmyApp15021976.lock"));
    // Both tests must agree, so a lock file alone does not block the check when the process list
    // shows no other instance.
    if (runCheck.isRunning(WexRunOnceChecker::ByLockFile)
            && runCheck.isRunning(WexRunOnceChecker::ByProcessList)) {
        throw Pakwright::Error(QLatin1String("An instance is already checking for updates."));
    }

    const AppendedData data(QCoreApplication::applicationFilePath());
    // Rejected before an engine is built, since the marker alone settles it.
    if (data.magicMarker == Pakwright::InstallerMarker)
        throw Pakwright::Error(QLatin1String("Installers cannot check for updates."));

    registerMetaResources(data.manager.collectionByName(QByteArrayLiteral("QResources")));

    // The check never needs the privileged server.
    Pakwright::PackageManagerCore core(Pakwright::UpdaterMarker, data.operations, QString(),
                                       QUuid::createUuid().toString(),
                                       Pakwright::Protocol::Production);
    Pakwright::PackageManagerCore::setVirtualComponentsVisible(true);

    // The engine's own proxy factory answers "no proxy" unless it is told to use the system's.
    CommandLineParser parser;
    // The proxy choice has to be made before the fetch below, which is the step that uses the
    // network.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QLatin1String(CommandLineOptions::Proxy)))
        useSystemProxy(&core);

    Pakwright::BinaryFormatEngineHandler::instance()->registerResources(data.manager.collections());

    // The component list is read only after this succeeds; on failure the engine's own error text
    // is passed on.
    if (!core.fetchRemotePackagesTree())
        throw Pakwright::Error(core.error());

    const QList<Pakwright::Component *> components =
            core.components(Pakwright::PackageManagerCore::Root);
    // Having no updates is reported as an error, so a printed document holds at least one update
    // element.
    if (components.isEmpty())
        throw Pakwright::Error(QLatin1String("There are currently no updates available."));

    QDomDocument document;
    QDomElement root = document.createElement(QLatin1String("updates"));
    document.appendChild(root);
    for (const Pakwright::Component *component : components) {
        // A component with display name Editor, version 1.2 and size 2048 becomes <update
        // name="Editor" version="1.2" size="2048"/>, though attribute order may differ. Values are
        // copied as stored, without conversion.
        QDomElement update = document.createElement(QLatin1String("update"));
        update.setAttribute(QLatin1String("name"), component->value(QLatin1String("DisplayName")));
        update.setAttribute(QLatin1String("version"), component->value(QLatin1String("Version")));
        update.setAttribute(QLatin1String("size"),
                            component->value(QLatin1String("UncompressedSize")));
        root.appendChild(update);
    }
    std::cout << document.toString(4).toLocal8Bit().constData() << std::endl;
    return 0;
}

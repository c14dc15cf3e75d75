/*
 * Sets up what the whole process shares: the resource bundles, the operation classes by name, the
 * redirect setting and the Qt message handler. init() installs the handler last, so messages sent
 * during its earlier steps still go to the handler that was there before. From then on Qt messages
 * pass through messageHandler(), which has trimAndPrepend() shape the text, adds the time and
 * perhaps the source position, and hands the line to the log writer and the console.
 */
#include "init.h"

#include "consumeoutputoperation.h"
#include "copydirectoryoperation.h"
#include "createdesktopentryoperation.h"
#include "createlinkoperation.h"
#include "createlocalrepositoryoperation.h"
#include "createshortcutoperation.h"
#include "elevatedexecuteoperation.h"
#include "environmentvariableoperation.h"
#include "extractarchiveoperation.h"
#include "fakestopprocessforupdateoperation.h"
#include "globalsettingsoperation.h"
#include "installiconsoperation.h"
#include "licenseoperation.h"
#include "linereplaceoperation.h"
#include "minimumprogressoperation.h"
#include "qtpatchoperation.h"
#include "registerfiletypeoperation.h"
#include "replaceoperation.h"
#include "selfrestartoperation.h"
#include "settingsoperation.h"
#include "simplemovefileoperation.h"
#include "utils.h"
#include "wexupdaterfiledownloaderfactory.h"
#include "wexupdaterupdateoperationfactory.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstdio>

// Q_INIT_RESOURCE declares the bundle's functions and must not stand inside a namespace.
static void initResources()
{
    // Naming a bundle here keeps the linker from dropping it when it is linked in from a static
    // library.
    Q_INIT_RESOURCE(patch_file_lists);
    Q_INIT_RESOURCE(installer);
}

namespace {

QString trimAndPrepend(QtMsgType type, const QString &message)
{
    QString text = message;
    // The space has to go first, or a quoted text followed by a space would fail the test for a
    // closing quote.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    // The size test stops a lone quote character from counting as both the opening and the closing
    // one.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    default:
        return text;
    }
}

} // namespace

namespace Pakwright {

void init()
{
    // libarchive carries its formats and codecs built in: there is nothing to register.

    initResources();
    registerOperations();

    WexUpdater::FileDownloaderFactory::setFollowRedirects(true);

    qInstallMessageHandler(messageHandler);
}

void registerOperations()
{
    // Stored operations are found again by these names.
    WexUpdater::UpdateOperationFactory &factory = WexUpdater::UpdateOperationFactory::instance();
    factory.registerType<CreateShortcutOperation>(QLatin1String("CreateShortcut"));
    factory.registerType<CreateDesktopEntryOperation>(QLatin1String("CreateDesktopEntry"));
    factory.registerType<CreateLocalRepositoryOperation>(QLatin1String("CreateLocalRepository"));
    factory.registerType<ExtractArchiveOperation>(QLatin1String("Extract"));
    // The key is not always the class name: GlobalConfig creates this class, while Settings below
    // belongs to SettingsOperation.
    factory.registerType<GlobalSettingsOperation>(QLatin1String("GlobalConfig"));
    factory.registerType<EnvironmentVariableOperation>(QLatin1String("EnvironmentVariable"));
    factory.registerType<RegisterFileTypeOperation>(QLatin1String("RegisterFileType"));
    factory.registerType<SelfRestartOperation>(QLatin1String("SelfRestart"));
    factory.registerType<InstallIconsOperation>(QLatin1String("InstallIcons"));
    factory.registerType<ElevatedExecuteOperation>(QLatin1String("Execute"));
    factory.registerType<FakeStopProcessForUpdateOperation>(QLatin1String("FakeStopProcessForUpdate"));
    factory.registerType<CreateLinkOperation>(QLatin1String("CreateLink"));
    factory.registerType<SimpleMoveFileOperation>(QLatin1String("SimpleMoveFile"));
    factory.registerType<CopyDirectoryOperation>(QLatin1String("CopyDirectory"));
    factory.registerType<ReplaceOperation>(QLatin1String("Replace"));
    factory.registerType<LineReplaceOperation>(QLatin1String("LineReplace"));
    factory.registerType<MinimumProgressOperation>(QLatin1String("MinimumProgress"));
    factory.registerType<LicenseOperation>(QLatin1String("License"));
    factory.registerType<ConsumeOutputOperation>(QLatin1String("ConsumeOutput"));
    factory.registerType<SettingsOperation>(QLatin1String("Settings"));
    factory.registerType<QtPatchOperation>(QLatin1String("QtPatch"));
}

} // namespace Pakwright

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    // Starts with the first message that passes the filter above, so the number in brackets is the
    // milliseconds since then, not since the process began.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();

    QString line = QLatin1Char('[') + QString::number(clock.elapsed()) + QLatin1String("] ")
            + trimAndPrepend(type, message);
    // Qt leaves the file null when the build records no message context, as release builds do by
    // default.
    if (type != QtDebugMsg && context.file) {
        // This form of arg() fills all places in one pass, so a percent sign in a path or function
        // name is not taken for a placeholder.
        line += QString::fromLatin1(" (%1:%2, %3)")
                .arg(QString::fromUtf8(context.file), QString::number(context.line),
                     QString::fromUtf8(context.function));
    }

    // The log writer gets debug lines too; the verbose setting below only limits the console.
    if (Pakwright::VerboseWriter *writer = Pakwright::VerboseWriter::instance())
        writer->appendLine(line);

    if (type != QtDebugMsg || Pakwright::isVerbose()) {
        // One write per line keeps lines of different threads apart.
        const QByteArray output = line.toLocal8Bit() + '\n';
        FILE *echo = Pakwright::logEchoesToStandardError() ? stderr : stdout;
        std::fwrite(output.constData(), 1, size_t(output.size()), echo);
        // Flushed at once, because a fatal message may end the process before a buffered line gets
        // out.
        std::fflush(echo);
    }

    if (type == QtFatalMsg) {
        // Passing null brings back Qt's default handler, which ends the process on a fatal
        // message. Without the switch qt_message_output() would call this function again without
        // end. The guard matters only if that call returns.
        const QtMessageHandler own = qInstallMessageHandler(nullptr);
        const auto reinstall = qScopeGuard([own] { qInstallMessageHandler(own); });
        qt_message_output(type, context, message);
    }
}

/*
 * Gives a test program a private folder tree and environment, and lets it start itself again as a
 * child process. prepareEnvironment has to run before anything that uses the root folder; it
 * exports the root, so children share it. A child is the same executable started with an option
 * and a mode name, which runChildModeIfRequested looks up among the registered modes, while the
 * parent collects exit code and output in a ChildResult. The rest covers running as another user,
 * files, system call traces, and log messages collected in one list under a mutex.
 */
#include "testsupport.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>

#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

namespace {

const char rootVariable[] = "PAKWRIGHT_TEST_ROOT";
const char childOption[] = "--pakwright-child-mode";
const char widgetChildOption[] = "--pakwright-widget-child-mode";
const char serverOption[] = "--startserver";
const char serverMode[] = "startserver";

struct RegisteredMode
{
    ChildMode run;
    bool widgets = false;
};

QHash<QString, RegisteredMode> &childModes()
{
    // A static inside the function is built on first use, so modes can be registered from static
    // initialisers of other source files, whatever order those run in.
    static QHash<QString, RegisteredMode> modes;
    return modes;
}

template <typename Application>
int runMode(const RegisteredMode &mode, int argc, char **argv, int skipped)
{
    // The application object must exist before the arguments are read and lives until the mode
    // returns. Skipping 3 drops program, option and mode name; skipping 2 drops program and server
    // option, leaving the server's value as first argument.
    Application app(argc, argv);
    return mode.run(QCoreApplication::arguments().mid(skipped));
}

QString s_root;
// True just in the process that created the root, so a child that inherited the folder does not
// delete it when it exits.
bool s_ownsRoot = false;

void removeRoot()
{
    if (s_ownsRoot && !s_root.isEmpty())
        QDir(s_root).removeRecursively();
}

QString makeFolder(const QString &path, QFile::Permissions permissions)
{
    QDir().mkpath(path);
    // Permissions are set explicitly because mkpath leaves them to the umask. This applies to the
    // last folder of the path, not to parents created on the way.
    QFile::setPermissions(path, permissions);
    return path;
}

// These two are modes 0700 and 0755.
const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions sharedFolder = privateFolder | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther;

ChildResult runProcess(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment, const QString &workingDirectory,
                       int timeoutMs)
{
    ChildResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // Starting has its own limit of ten seconds; timeoutMs covers only the time after that.
    result.started = process.waitForStarted(10000);
    if (!result.started)
        return result;
    // Closing the child's input lets a program that reads it see the end instead of waiting until
    // the timeout.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    // After a timeout the child is killed and reaped, finished stays false, and what it printed so
    // far is still collected below.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    // An end by signal, such as the kill above, has no exit code of its own and is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace

void prepareEnvironment()
{
    // A set variable means a parent test has already prepared the folders and the environment, so
    // this process just adopts the root.
    const QByteArray inherited = qgetenv(rootVariable);
    if (!inherited.isEmpty()) {
        s_root = QString::fromLocal8Bit(inherited);
        return;
    }

    // TMPDIR must be read here, before the loop below points it into the new root.
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray templ = base + "/pakwright-test-XXXXXX";
    // mkdtemp replaces the X characters in the buffer itself, so templ holds the real folder name
    // afterwards.
    if (!::mkdtemp(templ.data())) {
        qFatal("Could not create the test folder below %s: %s", base.constData(), std::strerror(errno));
    }
    s_root = QString::fromLocal8Bit(templ);
    s_ownsRoot = true;
    // Exit handlers run on a normal exit; a process ended by abort or a signal leaves its folder
    // behind.
    std::atexit(removeRoot);
    // Others may pass through to the folders made for the test user, nothing more.
    QFile::setPermissions(s_root, privateFolder | QFile::ExeGroup | QFile::ExeOther);

    const QHash<QByteArray, QString> folders = {
        { "HOME", QLatin1String("home") },
        { "TMPDIR", QLatin1String("tmp") },
        { "XDG_CONFIG_HOME", QLatin1String("home/.config") },
        { "XDG_DATA_HOME", QLatin1String("home/.local/share") },
        { "XDG_CACHE_HOME", QLatin1String("home/.cache") },
        { "XDG_STATE_HOME", QLatin1String("home/.local/state") },
        { "XDG_RUNTIME_DIR", QLatin1String("runtime") },
        { "XDG_CONFIG_DIRS", QLatin1String("etc/xdg") },
        { "XDG_DATA_DIRS", QLatin1String("usr/share") }
    };
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const QString path = makeFolder(s_root + QLatin1Char('/') + it.value(), privateFolder);
        qputenv(it.key().constData(), QFile::encodeName(path));
    }
    // Exported for child processes, which take the early return above when they find it.
    qputenv(rootVariable, QFile::encodeName(s_root));
}

QString testRoot()
{
    return s_root;
}

bool registerChildMode(const char *name, const ChildMode &mode, bool widgets)
{
    childModes().insert(QString::fromLatin1(name), { mode, widgets });
    return true;
}

// Returns -1 when the command line asks for no child mode and the caller should go on as a normal
// test run; any other value is the exit code to end with. It must be called before an application
// object exists, because runMode creates one.
int runChildModeIfRequested(int argc, char **argv)
{
    QString name;
    int skipped = 3;
    bool widgets = false;
    if (argc >= 3 && std::strcmp(argv[1], childOption) == 0) {
        name = QString::fromLocal8Bit(argv[2]);
    } else if (argc >= 3 && std::strcmp(argv[1], widgetChildOption) == 0) {
        name = QString::fromLocal8Bit(argv[2]);
        widgets = true;
    } else if (argc >= 2 && std::strcmp(argv[1], serverOption) == 0
               && childModes().contains(QLatin1String(serverMode))) {
        // The server option counts only if this program registered a server mode; otherwise it
        // falls through to -1 like any unknown argument.
        name = QLatin1String(serverMode);
        skipped = 2;
    } else {
        return -1;
    }
    const RegisteredMode mode = childModes().value(name);
    if (!mode.run) {
        std::fprintf(stderr, "Unknown child mode %s\n", qPrintable(name));
        return 127;
    }
    // A widget application is used if either the registration or the command line asks for one.
    return mode.widgets || widgets ? runMode<QApplication>(mode, argc, argv, skipped)
                                   : runMode<QCoreApplication>(mode, argc, argv, skipped);
}

void startChild(QProcess *process, const QString &mode, const QStringList &arguments)
{
    // Returns without waiting. The environment is the one set on the process object, and the
    // caller has to wait for the child and read its output.
    process->start(QCoreApplication::applicationFilePath(),
                   QStringList() << QLatin1String(childOption) << mode << arguments);
}

ChildResult runChild(const QString &mode, const QStringList &arguments,
                     const QProcessEnvironment &environment, int timeoutMs)
{
    return runProcess(QCoreApplication::applicationFilePath(),
                      QStringList() << QLatin1String(childOption) << mode << arguments,
                      environment, QString(), timeoutMs);
}

ChildResult runChildUnder(const QStringList &launcher, const QString &mode,
                          const QStringList &arguments, int timeoutMs)
{
    // The launcher's first entry is the program to run, so the list must not be empty; the test
    // executable and its options follow the launcher's own arguments.
    return runProcess(launcher.first(),
                      launcher.mid(1) << QCoreApplication::applicationFilePath()
                              << QLatin1String(childOption) << mode << arguments,
                      QProcessEnvironment::systemEnvironment(), QString(), timeoutMs);
}

bool copyImage(const QString &source, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy refuses to overwrite, so an older file at the path has to go first.
    QFile::remove(path);
    return QFile::copy(source, path) && QFile::setPermissions(path, sharedFolder);
}

ChildResult runProgram(const QString &program, const QStringList &arguments,
                       const QStringList &variables, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : variables) {
        // Splits at the first equals sign, so A=b=c sets A to b=c. Each entry needs such a sign,
        // and it replaces an inherited variable of that name.
        const int equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return runProcess(program, arguments, environment, QString(), timeoutMs);
}

ChildResult runCopyAt(const QString &path, CopyApplication application, const QString &mode,
                      const QStringList &arguments, const QStringList &variables, int timeoutMs,
                      const QByteArray &appendedData)
{
    if (!copyImage(QCoreApplication::applicationFilePath(), path))
        return ChildResult();
    if (!appendedData.isEmpty()) {
        // The block closes the copy before it is started, as Linux refuses to execute a file still
        // open for writing. Flushing inside the condition turns a failed write into an unstarted
        // result.
        QFile copy(path);
        if (!copy.open(QIODevice::Append) || copy.write(appendedData) != appendedData.size()
                || !copy.flush()) {
            return ChildResult();
        }
    }
    QStringList all = variables;
    // Appended last, so it overrides a platform the caller may have listed and the child needs no
    // display.
    if (application == CopyApplication::Widgets)
        all.append(QLatin1String("QT_QPA_PLATFORM=offscreen"));
    const char *option = application == CopyApplication::Widgets ? widgetChildOption : childOption;
    return runProgram(path, QStringList() << QLatin1String(option) << mode << arguments, all,
                      timeoutMs);
}

bool testUserAvailable(QString *whyNot)
{
    // The first condition that fails supplies the reason; when all hold, whyNot receives an empty
    // text.
    QString reason;
    if (::geteuid() != 0)
        reason = QLatin1String("Permission tests need a root run that can switch to the test user.");
    else if (!::getpwnam(PAKWRIGHT_TEST_USER))
        reason = QLatin1String("The test user " PAKWRIGHT_TEST_USER " does not exist.");
    else if (QStandardPaths::findExecutable(QLatin1String("runuser")).isEmpty())
        reason = QLatin1String("runuser is not installed.");
    if (whyNot)
        *whyNot = reason;
    return reason.isEmpty();
}

uid_t testUserId()
{
    const passwd *entry = ::getpwnam(PAKWRIGHT_TEST_USER);
    // Without such a user the result is -1, which chown takes as leaving the owner unchanged.
    return entry ? entry->pw_uid : uid_t(-1);
}

gid_t testGroupId()
{
    const passwd *entry = ::getpwnam(PAKWRIGHT_TEST_USER);
    return entry ? entry->pw_gid : gid_t(-1);
}

QString makeSharedFolder(const QString &name)
{
    static QMutex mutex;
    // One counter serves all names, so two calls with user and then data end in user-1 and data-2.
    // The mutex keeps the numbers distinct across threads.
    static int counter = 0;
    QMutexLocker locker(&mutex);
    const QString path = QString::fromLatin1("%1/shared/%2-%3").arg(s_root, name).arg(++counter);
    makeFolder(s_root + QLatin1String("/shared"), sharedFolder);
    return makeFolder(path, sharedFolder);
}

ChildResult runChildAsTestUser(const QString &mode, const QStringList &arguments, int timeoutMs,
                               const QStringList &variables)
{
    // The executable is copied because the test user may have no access to the build folder, while
    // the root lets others pass through to its shared folders.
    const QString base = makeSharedFolder(QLatin1String("user"));
    const QString executable = base + QLatin1String("/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QFile::copy(QCoreApplication::applicationFilePath(), executable);
    QFile::setPermissions(executable, sharedFolder);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList ownFolders = { QLatin1String("home"), QLatin1String("tmp"), QLatin1String("runtime") };
    for (const QString &folder : ownFolders) {
        const QString path = makeFolder(base + QLatin1Char('/') + folder, privateFolder);
        // The folders are private, so the test user can use them only once they belong to that
        // user; this needs root.
        if (::chown(QFile::encodeName(path).constData(), testUserId(), testGroupId()) != 0)
            qWarning("Could not hand %s to the test user", qPrintable(path));
    }
    QStringList command = { QLatin1String("-u"), QLatin1String(PAKWRIGHT_TEST_USER), QLatin1String("--"),
                            QLatin1String("env"),
                            QLatin1String("HOME=") + base + QLatin1String("/home"),
                            QLatin1String("TMPDIR=") + base + QLatin1String("/tmp"),
                            QLatin1String("XDG_RUNTIME_DIR=") + base + QLatin1String("/runtime"),
                            QLatin1String("XDG_CONFIG_HOME=") + base + QLatin1String("/home/.config"),
                            QLatin1String("XDG_DATA_HOME=") + base + QLatin1String("/home/.local/share"),
                            QLatin1String("XDG_CACHE_HOME=") + base + QLatin1String("/home/.cache") };
    // The caller's variables come after the ones above, and env lets the later assignment win, so
    // they can override these folders.
    command << variables << executable << QLatin1String(childOption) << mode;
    command << arguments;
    return runProcess(QLatin1String("runuser"), command, environment, base + QLatin1String("/home"), timeoutMs);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // An empty result can mean an empty file or one that could not be opened.
    return file.readAll();
}

QString errorOf(const std::function<void()> &call)
{
    // Only Pakwright::Error is turned into text; any other exception passes on to the caller.
    try {
        call();
    } catch (const Pakwright::Error &error) {
        return error.message();
    }
    return QLatin1String("<no error>");
}

QStringList tracedCalls(const QByteArray &trace)
{
    const QLatin1String unfinished(" <unfinished ...>");
    const QLatin1String resumed(" resumed>");
    QStringList calls;
    // Maps a process id to the index in calls of its interrupted call, so the rest can be joined
    // to it later.
    QHash<QString, int> open;
    for (const QByteArray &bytes : trace.split('\n')) {
        const QString line = QString::fromLocal8Bit(bytes);
        const QString pid = line.section(QLatin1Char(' '), 0, 0);
        const int resumedAt = line.indexOf(resumed);
        // Another process can interrupt a call in the trace. "12 read(3, <unfinished ...>" and a
        // later "12 <... read resumed>0) = 0" become "12 read(3,0) = 0", kept where the call
        // began. A resumed line with no known beginning is kept whole.
        if (resumedAt >= 0 && line.contains(QLatin1String("<... ")) && open.contains(pid)) {
            calls[open.take(pid)] += line.mid(resumedAt + resumed.size());
        } else if (line.endsWith(unfinished)) {
            open.insert(pid, calls.size());
            calls.append(line.chopped(unfinished.size()));
        } else {
            calls.append(line);
        }
    }
    return calls;
}

namespace {

QMutex s_logMutex;
QList<LogCapture::Message> s_messages;
int s_captures = 0;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The mutex is not recursive, so code that holds it must not log, or this handler would
    // deadlock. Messages are stored and not passed on to the previous handler.
    QMutexLocker locker(&s_logMutex);
    s_messages.append({ type, text, QString::fromLatin1(context.category) });
}

} // namespace

EnvironmentValue::EnvironmentValue(const char *name, const QByteArray &value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_saved(qgetenv(name))
{
    // A null value removes the variable, whereas an empty but non-null one sets it to empty text.
    // The old state was saved by the initialisers above.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

EnvironmentValue::~EnvironmentValue()
{
    // The flag keeps a variable that was unset before from coming back as an empty one.
    if (m_had)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}

LogCapture::LogCapture()
{
    QMutexLocker locker(&s_logMutex);
    // Only the outermost capture empties the list. A nested one shares it and also sees messages
    // logged before it began.
    if (s_captures++ == 0)
        s_messages.clear();
    m_previous = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    // Captures must end in reverse order of creation, since each puts back the handler it found.
    qInstallMessageHandler(m_previous);
    QMutexLocker locker(&s_logMutex);
    --s_captures;
}

QList<LogCapture::Message> LogCapture::messages() const
{
    QMutexLocker locker(&s_logMutex);
    // Hands out a copy made under the lock, so callers can loop over it while other threads keep
    // logging.
    return s_messages;
}

QStringList LogCapture::texts() const
{
    QStringList result;
    for (const Message &message : messages())
        result.append(message.text);
    return result;
}

int LogCapture::count(const QString &text) const
{
    // Matches whole messages, unlike containsPart, which searches inside them.
    return texts().count(text);
}

bool LogCapture::contains(const QString &text) const
{
    return texts().contains(text);
}

bool LogCapture::containsPart(const QString &part) const
{
    for (const QString &text : texts()) {
        if (text.contains(part))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker locker(&s_logMutex);
    // The list is shared, so this also empties it for an enclosing capture.
    s_messages.clear();
}

} // namespace TestSupport

/*
 * Checks what the engine's setup leaves behind: the form and destination of log lines, the
 * installed message handler, the registered operations and the built-in icons. Logging and the
 * icons are examined in child processes. runChild() names a child mode and passes it arguments,
 * and the mode's standard output, standard error or log file is then compared with fixed text.
 * Modes that log go through startLogging() before their first message. The registration tests run
 * in the test process itself, so they have to put the message handler back. The texts printed in a
 * mode and those expected in its test belong together and change together.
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

#include "testsupport.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>

namespace {

// Given to the loggers by hand, so that the file and function in the expected lines are fixed
// texts. The tests spell both out again, and an edit here needs the same edit there.
const char contextFile[] = "src/engine/packagemanagercore.cpp";
const char contextFunction[] = "void Pakwright::PackageManagerCore::run()";

// The first argument is the path of the log file; the word "verbose" as a whole argument anywhere
// in the list turns verbose output on. value(0) gives an empty name instead of asserting when no
// argument was passed.
void startLogging(const QStringList &arguments)
{
    Pakwright::init();
    Pakwright::setVerbose(arguments.contains(QLatin1String("verbose")));
    Pakwright::VerboseWriter::instance()->setFileName(arguments.value(0));
}

// The log lines of one run, each kind of message once.
PAKWRIGHT_CHILD_MODE(logLines)
{
    startLogging(arguments);
    // One pair of quotes around the text and one trailing space: the log is expected to hold just
    // hello.
    qDebug("\"hello\" ");
    // A logger made without a context has no file to name, so the expected line ends after the
    // message.
    QMessageLogger().warning("careful");
    QMessageLogger(contextFile, 42, contextFunction).critical("broken");
    // Debug lines get neither a level word nor the context, even though one is given here.
    QMessageLogger(contextFile, 42, contextFunction).debug("quiet");
    // Without a function the brackets still appear, with nothing after the comma:
    // "(src/engine/packagemanagercore.cpp:7, )".
    QMessageLogger(contextFile, 7, nullptr).info("informed");
    // Only an opening quote: nothing may be cut off.
    qDebug("\"one quote");
    // The single character is the first and the last at once. It must survive, not be taken for a
    // pair of quotes.
    qDebug("\"");
    // Two trailing spaces: one is removed, and since the text then still ends in a space and not
    // in a quote, the quotes stay.
    qDebug("\"quoted\"  ");
    // This message is to be dropped entirely, which is why ten messages give nine lines.
    QMessageLogger().warning("This plugin does not support propagateSizeHints()");
    qCritical("from the macro");
    return 0;
}

// Puts a dropped message 300 ms before the first kept one, and another 300 ms between the two kept
// ones, so that the printed times show which message started the clock.
PAKWRIGHT_CHILD_MODE(clock)
{
    startLogging(arguments);
    // The known phrase stands in the middle of the text here, and the message has to be dropped
    // all the same.
    QMessageLogger().warning("Window: This plugin does not support propagateSizeHints() here");
    QThread::msleep(300);
    QMessageLogger().warning("first");
    QThread::msleep(300);
    QMessageLogger().warning("second");
    return 0;
}

// Eight tasks write 250 lines each, 2000 in all, at the same time. The text is long so that a
// write that is not protected has a chance to mix with another.
PAKWRIGHT_CHILD_MODE(threads)
{
    startLogging(arguments);
    QThreadPool pool;
    // The default limit follows the number of processor cores; eight lets all tasks run at once on
    // smaller machines too.
    pool.setMaxThreadCount(8);
    QList<QFuture<void>> futures;
    for (int thread = 0; thread < 8; ++thread) {
        futures.append(QtConcurrent::run(&pool, [thread] {
            for (int line = 0; line < 250; ++line)
                qDebug("thread %d line %d of a longer text to give the lines some length", thread, line);
        }));
    }
    for (QFuture<void> &future : futures)
        future.waitForFinished();
    return 0;
}

// fatal() ends the process, so the return value 0 is not what the test sees as the exit code.
PAKWRIGHT_CHILD_MODE(fatal)
{
    startLogging(arguments);
    QMessageLogger(contextFile, 9, contextFunction).fatal("cannot go on");
    return 0;
}

// Runs without init(): the default icons must be there all the same.
PAKWRIGHT_CHILD_MODE(resources)
{
    Q_UNUSED(arguments)
    for (const char *name : { ":/installer.png", ":/installer.ico", ":/installer.icns" }) {
        // A resource that cannot be opened prints no line, and the comparison in
        // defaultIconsExistWithoutInit() then fails on the missing entry.
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly))
            std::printf("%s %lld\n", name, file.size());
    }
    // The size alone would not show that the bytes can be decoded, so the image is loaded as well.
    std::printf("png %s\n", QImage(QLatin1String(":/installer.png")).isNull() ? "null" : "valid");
    return 0;
}

// Empty parts are skipped, so the newline at the end adds no entry; blank lines are therefore not
// part of what the tests compare.
QStringList linesOf(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Cuts the leading time off, "[12] Warning: first" becoming "Warning: first", because the number
// differs from run to run. A line without a time gets a "?" in front, so that it cannot equal an
// expected text.
QStringList withoutTime(const QStringList &lines)
{
    static const QRegularExpression time(QLatin1String("^\\[\\d+\\] "));
    QStringList result;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = time.match(line);
        result.append(match.hasMatch() ? line.mid(match.capturedLength()) : QLatin1String("?") + line);
    }
    return result;
}

// The lines of the log file after its header.
QStringList logFileLines(const QString &path)
{
    QFile file(path);
    // Problems come back as an entry of the list, so the caller's comparison fails and shows the
    // reason.
    if (!file.open(QIODevice::ReadOnly))
        return { QLatin1String("no log file") };
    QStringList lines = linesOf(file.readAll());
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("************************************* Invoked: ")))
        return { QLatin1String("no header") };
    // The header does not begin with a time in brackets; left in, it would come out of
    // withoutTime() with a "?".
    lines.removeFirst();
    return lines;
}

// For "[312] Warning: second" the bracket is at index 4, so the three characters from index 1 are
// read and the result is 312 milliseconds. The caller has already made sure, through
// withoutTime(), that the line has a time.
int timeOf(const QString &line)
{
    return line.mid(1, line.indexOf(QLatin1Char(']')) - 1).toInt();
}

// The instances of this template serve as plain function pointers in the table of registered
// operations. A null operation gives false, so a name the factory does not know fails the same
// check as a wrong type.
template <typename T>
bool isA(const WexUpdater::UpdateOperation *operation)
{
    return dynamic_cast<const T *>(operation);
}

} // namespace

// Qt Test calls the private slots; a slot ending in _data supplies the rows for the one without
// the ending.
class tst_Init : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole test object, so each child run needs a log file name of its own.
    QTemporaryDir m_dir;

private slots:
    // The log file must hold the same lines in both rows; what differs is which of them also reach
    // standard output.
    void logLinesHaveOneForm_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }

    // Compares the log file with fixed texts first, then derives the expected standard output from
    // those same lines.
    void logLinesHaveOneForm()
    {
        QFETCH(bool, verbose);

        const QString log = m_dir.filePath(QLatin1String("lines-%1.log").arg(verbose));
        QStringList arguments = { log };
        if (verbose)
            arguments << QLatin1String("verbose");
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("logLines"), arguments);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);

        const QString suffix = QLatin1String(" (src/engine/packagemanagercore.cpp:42, "
                                             "void Pakwright::PackageManagerCore::run())");
        // The texts logged at debug level, in the order they are sent. They are named apart
        // because a quiet run leaves exactly these out of standard output.
        const QStringList debugLines = {
            QLatin1String("hello"), QLatin1String("quiet"), QLatin1String("\"one quote"),
            QLatin1String("\""), QLatin1String("\"quoted\" ")
        };
        QStringList fileLines = withoutTime(logFileLines(log));
        // Also guards the takeLast() below: a list that holds just an error text from
        // logFileLines() stops here.
        QCOMPARE(fileLines.size(), 9);
        // The line from qCritical() contains a line number of this source file, so it is checked
        // by its start and its end instead of as a whole.
        const QString macroLine = fileLines.takeLast();
        QCOMPARE(fileLines, QStringList({
            debugLines.at(0), QLatin1String("Warning: careful"),
            QLatin1String("Critical: broken") + suffix, debugLines.at(1),
            QLatin1String("informed (src/engine/packagemanagercore.cpp:7, )"), debugLines.at(2),
            debugLines.at(3), debugLines.at(4) }));
        // The context reaches the log also in a release build.
        QVERIFY2(macroLine.startsWith(QLatin1String("Critical: from the macro (" __FILE__ ":")), qPrintable(macroLine));
        // The child mode macro forms this function name from the mode's name, so renaming the mode
        // changes it. What precedes the name is not compared.
        QVERIFY2(macroLine.endsWith(QLatin1String("pakwrightChildMode_logLines(const QStringList&))")),
                 qPrintable(macroLine));

        QStringList printed = fileLines;
        // A quiet run prints four of the nine lines: the warning, the two criticals and the info
        // line.
        if (!verbose) {
            for (const QString &line : debugLines)
                printed.removeOne(line);
        }
        printed.append(macroLine);
        QCOMPARE(withoutTime(linesOf(child.standardOutput)), printed);
    }

    // Had the dropped message started the clock, the line "first" would carry a time of at least
    // 300.
    void clockStartsWithTheFirstKeptMessage()
    {
        const QString log = m_dir.filePath(QLatin1String("clock.log"));
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("clock"), { log });
        QCOMPARE(child.exitCode, 0);
        const QStringList lines = logFileLines(log);
        QCOMPARE(withoutTime(lines), QStringList({ QLatin1String("Warning: first"),
                                                   QLatin1String("Warning: second") }));
        QVERIFY2(timeOf(lines.at(0)) < 300, qPrintable(lines.at(0)));
        // msleep() waits for at least the given time, so there is a sure lower limit; a slow
        // machine may exceed it by any amount.
        QVERIFY2(timeOf(lines.at(1)) >= 300, qPrintable(lines.at(1)));
    }

    // The order in which the threads get to write is open, so both sides are sorted. A torn, lost
    // or doubled line still makes the lists differ.
    void linesOfPoolThreadsStayWhole()
    {
        const QString log = m_dir.filePath(QLatin1String("threads.log"));
        // The threads log at debug level, and without "verbose" those lines would be in the file
        // but not on standard output.
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("threads"),
                                                                     { log, QLatin1String("verbose") });
        QCOMPARE(child.exitCode, 0);

        QStringList expected;
        for (int thread = 0; thread < 8; ++thread) {
            for (int line = 0; line < 250; ++line) {
                expected.append(QString::fromLatin1("thread %1 line %2 of a longer text to give the "
                                                    "lines some length").arg(thread).arg(line));
            }
        }
        expected.sort();
        QStringList fromFile = withoutTime(logFileLines(log));
        fromFile.sort();
        QCOMPARE(fromFile, expected);
        QStringList fromOutput = withoutTime(linesOf(child.standardOutput));
        fromOutput.sort();
        QCOMPARE(fromOutput, expected);
    }

    void fatalMessageAlsoReachesQtsOwnOutput()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes Qt's default handler write to standard error even where it would choose a system
        // log.
        environment.insert(QLatin1String("QT_FORCE_STDERR_LOGGING"), QLatin1String("1"));
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("fatal"),
                { m_dir.filePath(QLatin1String("fatal.log")) }, environment);
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, -1);
        // The fatal line is printed although the run is not verbose.
        QCOMPARE(withoutTime(linesOf(child.standardOutput)), QStringList({
            QLatin1String("Fatal: cannot go on (src/engine/packagemanagercore.cpp:9, "
                          "void Pakwright::PackageManagerCore::run())") }));
        // Qt's own output is the bare message, without level and context, and it appears once.
        QCOMPARE(linesOf(child.standardError), QStringList({ QLatin1String("cannot go on") }));
    }

    void initRegistersOperationsRedirectsAndTheHandler()
    {
        // Installing a handler returns the previous one, and there is no other way to ask for it.
        // So the default goes in for a moment and the test framework's handler is put straight
        // back.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(testHandler);
        // A failing QVERIFY returns from the function early; the guard restores the framework's
        // handler on that path too.
        const auto restore = qScopeGuard([testHandler] { qInstallMessageHandler(testHandler); });

        Pakwright::init();
        // Puts the framework's handler back and, from the return value, learns which one init()
        // had installed.
        QVERIFY(qInstallMessageHandler(testHandler) == &messageHandler);

        QVERIFY(WexUpdater::FileDownloaderFactory::followRedirects());
        const WexUpdater::UpdateOperationFactory &factory = WexUpdater::UpdateOperationFactory::instance();
        // Pairs the name an operation is registered under with a test for its class. The two do
        // not always match: "Execute" gives an ElevatedExecuteOperation and "GlobalConfig" a
        // GlobalSettingsOperation.
        const QList<QPair<QString, bool (*)(const WexUpdater::UpdateOperation *)>> registered = {
            { QLatin1String("CreateShortcut"), isA<Pakwright::CreateShortcutOperation> },
            { QLatin1String("CreateDesktopEntry"), isA<Pakwright::CreateDesktopEntryOperation> },
            { QLatin1String("CreateLocalRepository"), isA<Pakwright::CreateLocalRepositoryOperation> },
            { QLatin1String("Extract"), isA<Pakwright::ExtractArchiveOperation> },
            { QLatin1String("GlobalConfig"), isA<Pakwright::GlobalSettingsOperation> },
            { QLatin1String("EnvironmentVariable"), isA<Pakwright::EnvironmentVariableOperation> },
            { QLatin1String("RegisterFileType"), isA<Pakwright::RegisterFileTypeOperation> },
            { QLatin1String("SelfRestart"), isA<Pakwright::SelfRestartOperation> },
            { QLatin1String("InstallIcons"), isA<Pakwright::InstallIconsOperation> },
            { QLatin1String("Execute"), isA<Pakwright::ElevatedExecuteOperation> },
            { QLatin1String("FakeStopProcessForUpdate"), isA<Pakwright::FakeStopProcessForUpdateOperation> },
            { QLatin1String("CreateLink"), isA<Pakwright::CreateLinkOperation> },
            { QLatin1String("SimpleMoveFile"), isA<Pakwright::SimpleMoveFileOperation> },
            { QLatin1String("CopyDirectory"), isA<Pakwright::CopyDirectoryOperation> },
            { QLatin1String("Replace"), isA<Pakwright::ReplaceOperation> },
            { QLatin1String("LineReplace"), isA<Pakwright::LineReplaceOperation> },
            { QLatin1String("MinimumProgress"), isA<Pakwright::MinimumProgressOperation> },
            { QLatin1String("License"), isA<Pakwright::LicenseOperation> },
            { QLatin1String("ConsumeOutput"), isA<Pakwright::ConsumeOutputOperation> },
            { QLatin1String("Settings"), isA<Pakwright::SettingsOperation> },
            { QLatin1String("QtPatch"), isA<Pakwright::QtPatchOperation> }
        };
        for (const auto &entry : registered) {
            const std::unique_ptr<WexUpdater::UpdateOperation> operation(factory.create(entry.first));
            QVERIFY2(entry.second(operation.get()), qPrintable(entry.first));
            // The object has to report the very name it was created by.
            QCOMPARE(operation->name(), entry.first);
            // A class that inherited clone() from its base would return an object of the base
            // type, which the type check on the clone catches.
            const std::unique_ptr<WexUpdater::UpdateOperation> clone(operation->clone());
            QVERIFY2(entry.second(clone.get()), qPrintable(entry.first));
        }
        // An operation outside the table above, which must be available as well after init().
        const std::unique_ptr<WexUpdater::UpdateOperation> copy(factory.create(QLatin1String("Copy")));
        QVERIFY(copy);
        // "Replace" is registered, so this shows that upper and lower case matter in the lookup.
        QVERIFY(!factory.create(QLatin1String("replace")));
        QVERIFY(!factory.create(QLatin1String("NoSuchOperation")));
    }

    // The engine joins these by their signature text.
    void operationsOfferTheMembersTheEngineJoins_data()
    {
        // Signatures are written in Qt's normalized form, "outputTextChanged(QString)" without
        // const and reference, as the lookup in the meta object compares them literally.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<QStringList>("slotNames");
        QTest::newRow("Extract") << "Extract" << QStringList({ "outputTextChanged(QString)", "progressChanged(double)" })
                                 << QStringList({ "fileFinished(QString)" });
        QTest::newRow("Execute") << "Execute" << QStringList({ "cancelProcess()", "outputTextChanged(QString)" })
                                 << QStringList({ "cancelOperation()", "readProcessOutput()" });
        QTest::newRow("MinimumProgress") << "MinimumProgress" << QStringList({ "progressChanged(double)" })
                                         << QStringList();
        QTest::newRow("InstallIcons") << "InstallIcons" << QStringList({ "outputTextChanged(QString)" })
                                      << QStringList();
        QTest::newRow("CopyDirectory") << "CopyDirectory" << QStringList({ "outputTextChanged(QString)" })
                                       << QStringList();
        QTest::newRow("SimpleMoveFile") << "SimpleMoveFile" << QStringList({ "outputTextChanged(QString)" })
                                        << QStringList();
        QTest::newRow("CreateLocalRepository") << "CreateLocalRepository"
                << QStringList({ "progressChanged(double)", "outputTextChanged(QString)" }) << QStringList();
    }

    void operationsOfferTheMembersTheEngineJoins()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, signalNames);
        QFETCH(QStringList, slotNames);

        // Registers again even if init() has already run in this process, so the test also works
        // when it is started alone.
        Pakwright::registerOperations();
        const std::unique_ptr<WexUpdater::UpdateOperation> operation(
                WexUpdater::UpdateOperationFactory::instance().create(name));
        // A cast across to another base class; it gives null for an operation that is not also a
        // QObject.
        const QObject *object = dynamic_cast<const QObject *>(operation.get());
        QVERIFY(object);
        const QMetaObject *meta = object->metaObject();
        // The lookup returns -1 for an unknown signature. A connection made by text would fail
        // only at run time, so a renamed member shows up here first.
        for (const QString &signal : qAsConst(signalNames))
            QVERIFY2(meta->indexOfSignal(signal.toLatin1().constData()) >= 0, qPrintable(signal));
        for (const QString &slot : qAsConst(slotNames))
            QVERIFY2(meta->indexOfSlot(slot.toLatin1().constData()) >= 0, qPrintable(slot));
    }

    // Needs a fresh process, because another test may already have called init() in this one.
    void defaultIconsExistWithoutInit()
    {
        const TestSupport::ChildResult child = TestSupport::runChild(QLatin1String("resources"));
        QCOMPARE(child.exitCode, 0);
        // The size of the icon in the source tree, which the embedded copy must match byte for
        // byte in length.
        const auto size = [](const char *name) {
            return QString::number(QFileInfo(QLatin1String(PAKWRIGHT_SOURCE_DIR "/src/resources/")
                                             + QLatin1String(name)).size());
        };
        QCOMPARE(linesOf(child.standardOutput), QStringList({
            QLatin1String(":/installer.png ") + size("installer.png"),
            QLatin1String(":/installer.ico ") + size("installer.ico"),
            QLatin1String(":/installer.icns ") + size("installer.icns"),
            QLatin1String("png valid") }));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Init)

#include "tst_init.moc"

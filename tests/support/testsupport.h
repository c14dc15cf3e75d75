#ifndef PAKWRIGHT_TESTSUPPORT_H
#define PAKWRIGHT_TESTSUPPORT_H

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

#include <sys/types.h>

namespace TestSupport {

// Points HOME, XDG_* and TMPDIR at a fresh folder before any application object exists, so
// no test reaches the real home or system folders. A child run keeps its parent's folders.
void prepareEnvironment();
// The fresh folder of this test run (also for children).
QString testRoot();

// Named modes in which the test executable can be run again as a child process, in a core
// application or, for widget modes, in a widget application.
using ChildMode = std::function<int(const QStringList &arguments)>;
bool registerChildMode(const char *name, const ChildMode &mode, bool widgets = false);
// Runs the requested child mode and returns its exit code, or -1 when this is no child run.
// A production client starts its own executable as `<program> --startserver <value>`: a
// test program with a child mode named "startserver" serves such a start with it.
int runChildModeIfRequested(int argc, char **argv);

// Starts this test executable again in the named mode and returns at once; the caller waits.
void startChild(QProcess *process, const QString &mode, const QStringList &arguments = QStringList());

struct ChildResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs this test executable again in the named mode, as the same user.
ChildResult runChild(const QString &mode, const QStringList &arguments = QStringList(),
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = 60000);

// Runs this test executable again in the named mode as an argument of another program, such
// as a tracer: launcher holds that program and its own arguments.
ChildResult runChildUnder(const QStringList &launcher, const QString &mode,
                          const QStringList &arguments = QStringList(), int timeoutMs = 60000);

// Copies the executable image at source to path (making its folder, replacing what is there,
// mode 0755); false when it cannot.
bool copyImage(const QString &source, const QString &path);

// Runs the program with the arguments and the further "NAME=value" variables.
ChildResult runProgram(const QString &program, const QStringList &arguments = QStringList(),
                       const QStringList &variables = QStringList(), int timeoutMs = 60000);

// How a copy of this test executable runs its child mode: in a core application, where every
// box answers its default button as in a console run, or in a widget application (offscreen),
// where stored answers and automatic answering take effect.
enum class CopyApplication { Console, Widgets };

// Copies this test executable to path (making its folder, replacing what is there, mode 0755)
// and runs the copy in the named child mode, with the further "NAME=value" variables. For runs
// that must happen from a certain place, such as a maintenance tool, which deletes itself.
// Console runs the mode as it was registered (a widget child mode stays a widget run). The
// appended data, such as an installer's, is added to the end of the copy.
ChildResult runCopyAt(const QString &path, CopyApplication application, const QString &mode,
                      const QStringList &arguments = QStringList(),
                      const QStringList &variables = QStringList(), int timeoutMs = 60000,
                      const QByteArray &appendedData = QByteArray());

// The unprivileged user for permission tests; available only to a root run where the user
// exists. whyNot tells otherwise.
bool testUserAvailable(QString *whyNot = nullptr);
uid_t testUserId();
gid_t testGroupId();
// Runs a copy of this test executable in the named mode as the test user, with its own
// 0700 HOME, TMPDIR and XDG_RUNTIME_DIR and the further "NAME=value" variables.
ChildResult runChildAsTestUser(const QString &mode, const QStringList &arguments = QStringList(),
                               int timeoutMs = 60000, const QStringList &variables = QStringList());
// A fresh folder the test user can enter (mode 0755, owned by root).
QString makeSharedFolder(const QString &name);

// Writes the bytes into the file, creating missing folders; false when it is not written whole.
bool writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString &path);

// The message of the Pakwright::Error that the call throws, or "<no error>".
QString errorOf(const std::function<void()> &call);

// The lines of an strace log with every call whole: a call that another thread's line
// interrupted ("<unfinished ...>", "<... name resumed>") is joined again where it began.
QStringList tracedCalls(const QByteArray &trace);

// Sets an environment variable (a null value unsets it) for as long as it lives.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value);
    ~EnvironmentValue();

    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_saved;
};

// Collects what is logged through Qt's message functions while it exists.
class LogCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
        QString category;
    };

    LogCapture();
    ~LogCapture();

    QList<Message> messages() const;
    QStringList texts() const;
    int count(const QString &text) const;
    bool contains(const QString &text) const;
    bool containsPart(const QString &part) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace TestSupport

#define PAKWRIGHT_CHILD_MODE(name) \
    static int pakwrightChildMode_##name(const QStringList &arguments); \
    static const bool pakwrightChildModeRegistered_##name = \
        TestSupport::registerChildMode(#name, pakwrightChildMode_##name); \
    static int pakwrightChildMode_##name(const QStringList &arguments)

#define PAKWRIGHT_WIDGET_CHILD_MODE(name) \
    static int pakwrightChildMode_##name(const QStringList &arguments); \
    static const bool pakwrightChildModeRegistered_##name = \
        TestSupport::registerChildMode(#name, pakwrightChildMode_##name, true); \
    static int pakwrightChildMode_##name(const QStringList &arguments)

#define PAKWRIGHT_REQUIRE_TEST_USER() \
    do { \
        QString whyNot; \
        if (!TestSupport::testUserAvailable(&whyNot)) \
            QSKIP(qPrintable(whyNot)); \
    } while (false)

#define PAKWRIGHT_TEST_MAIN_IMPL(ApplicationType, TestObject) \
    int main(int argc, char *argv[]) \
    { \
        TestSupport::prepareEnvironment(); \
        const int childResult = TestSupport::runChildModeIfRequested(argc, argv); \
        if (childResult >= 0) \
            return childResult; \
        ApplicationType app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#define PAKWRIGHT_TEST_MAIN(TestObject) PAKWRIGHT_TEST_MAIN_IMPL(QApplication, TestObject)
#define PAKWRIGHT_TEST_GUILESS_MAIN(TestObject) PAKWRIGHT_TEST_MAIN_IMPL(QCoreApplication, TestObject)

#endif // PAKWRIGHT_TESTSUPPORT_H

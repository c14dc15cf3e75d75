#include "adminauthorization_x11.h"

#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegExp>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace Pakwright {

namespace {

const char sudoPath[] = "/usr/bin/sudo";
const int readSize = 1023;
const int terminalWaitMs = 100;
// How long sudo may take the empty answers before its terminal is hung up, and how long it
// may then take to end.
const int answerGraceMs = 1000;
const int hangUpWaitMs = 5000;

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A null-terminated vector of C strings that owns its strings; filled before fork, since
// only async-signal-safe calls are allowed in the child of a threaded process.
class CStringVector
{
public:
    void append(const QByteArray &text) { m_strings.push_back(text); }

    char **data()
    {
        m_pointers.clear();
        for (QByteArray &text : m_strings)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_strings;
    std::vector<char *> m_pointers;
};

void wipe(QByteArray *bytes)
{
    if (!bytes->isEmpty())
        ::explicit_bzero(bytes->data(), size_t(bytes->size()));
    bytes->clear();
}

void wipe(QString *text)
{
    text->fill(QChar(0));
    text->clear();
}

bool isGraphicalRun()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void appendAvailable(int fd, QByteArray *collected)
{
    char buffer[readSize];
    forever {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            collected->append(buffer, int(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
}

// Collects the child if it ends within the time; one that outlives it is left alone.
void reapWithin(pid_t child, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (::waitpid(child, nullptr, WNOHANG) == 0 && !elapsed.hasExpired(timeoutMs))
        QThread::msleep(terminalWaitMs);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

// Reads away what the terminal may echo of the password, without waiting long when it
// echoes nothing.
void discardEcho(int master, int size)
{
    pollfd terminal = { master, POLLIN, 0 };
    if (::poll(&terminal, 1, terminalWaitMs) <= 0)
        return;
    std::vector<char> buffer(size_t(size) + 1);
    const ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got > 0)
        ::explicit_bzero(buffer.data(), size_t(got));
}

// Switches the echo of a terminal off while it lives; does nothing where there is no terminal.
class EchoOff
{
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios silent = m_saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        m_active = ::tcsetattr(fd, TCSAFLUSH, &silent) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool isActive() const { return m_active; }

private:
    int m_fd;
    termios m_saved = {};
    bool m_active = false;
};

void printLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The whole line, blanks included; echo goes off before the prompt appears.
QString readConsolePassword()
{
    EchoOff echoOff(STDIN_FILENO);
    printLine(QObject::tr("Authorization required"));
    printLine(QObject::tr("Enter your password to authorize for sudo:"));

    QByteArray line;
    char c = 0;
    forever {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (echoOff.isActive())
        printLine(QString());
    QString password = QString::fromUtf8(line);
    wipe(&line);
    return password;
}

// An empty answer means the user gave up.
QString askPassword(QWidget *parent)
{
    if (!isGraphicalRun())
        return readConsolePassword();
    bool ok = false;
    const QString password = QInputDialog::getText(parent, QObject::tr("Authorization required"),
            QObject::tr("Enter your password to authorize for sudo:"), QLineEdit::Password,
            QString(), &ok);
    return ok ? password : QString();
}

void reportError(QWidget *parent, const QByteArray &errorOutput)
{
    const QString text = QString::fromLocal8Bit(errorOutput.constData());
    if (isGraphicalRun()) {
        QMessageBox box(QMessageBox::Critical, QObject::tr("Error acquiring admin rights"), text,
                        QMessageBox::Ok, parent);
        box.exec();
    } else {
        printLine(text);
    }
}

} // namespace

bool AdminAuthorization::hasAdminRights()
{
    return ::getuid() == 0;
}

bool AdminAuthorization::execute(QWidget *parent, const QString &program,
                                 const QStringList &arguments)
{
    return execute(parent, QLatin1String(sudoPath), program, arguments);
}

bool AdminAuthorization::execute(QWidget *parent, const QString &launcher,
                                 const QString &program, const QStringList &arguments)
{
    // The arguments stay out of the log: the server's carry its authorization key.
    qDebug().noquote() << "Fallback:" << program;

    FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.isValid() || ::grantpt(master.get()) != 0)
        return false;
    char slaveName[128];
    if (::ptsname_r(master.get(), slaveName, sizeof(slaveName)) != 0)
        return false;
    // glibc's revoke() is a stub that always fails, so it is not called.
    if (::unlockpt(master.get()) != 0)
        return false;
    FileDescriptor slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.isValid())
        return false;

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    FileDescriptor errorRead(pipeEnds[0]);
    FileDescriptor errorWrite(pipeEnds[1]);
    if (::fcntl(errorRead.get(), F_SETFL, O_NONBLOCK) != 0)
        return false;

    CStringVector argumentVector;
    argumentVector.append(QFile::encodeName(launcher));
    argumentVector.append(QByteArrayLiteral("-b"));
    // sudo's own prompt follows the locale variables left below; this one the prompt pattern
    // knows in every language.
    argumentVector.append(QByteArrayLiteral("-p"));
    argumentVector.append(QByteArrayLiteral("Password:"));
    argumentVector.append(program.toLocal8Bit());
    for (const QString &argument : arguments)
        argumentVector.append(argument.toLocal8Bit());
    // LANG and LC_ALL go; the other locale variables reach sudo.
    CStringVector environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LANG=", 5) != 0 && std::strncmp(*entry, "LC_ALL=", 7) != 0)
            environment.append(QByteArray(*entry));
    }
    char **argv = argumentVector.data();
    char **envp = environment.data();
    rlimit limit = {};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
            ? int(qMin<rlim_t>(limit.rlim_cur, rlim_t(INT_MAX))) : 1024;

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close(errorRead.get());
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &action, nullptr);
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &action, nullptr);

        ::setsid();
        ::ioctl(slave.get(), TIOCSCTTY, 0);
        ::tcsetpgrp(slave.get(), ::getpid());
        ::dup2(slave.get(), STDIN_FILENO);
        ::dup2(slave.get(), STDOUT_FILENO);
        ::dup2(errorWrite.get(), STDERR_FILENO);
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < descriptorLimit; ++fd)
                ::close(fd);
        }
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }

    slave.reset();
    errorWrite.reset();

    const QRegExp prompt(QLatin1String("[Pp]assword.*:"));
    QByteArray errorOutput;
    int status = 0;
    bool collected = false;
    bool childGone = false;
    bool gaveUp = false;
    char buffer[readSize];
    QElapsedTimer sinceGivingUp;
    // With sudo's use_pty the terminal stays open as long as the started program lives, so
    // the loop ends on sudo's own exit rather than on the end of the terminal output.
    forever {
        const pid_t polled = ::waitpid(child, &status, WNOHANG);
        if (polled == child) {
            collected = true;
            break;
        }
        if (polled < 0 && errno != EINTR) {
            childGone = true;
            break;
        }
        if (gaveUp && sinceGivingUp.hasExpired(answerGraceMs))
            break;

        appendAvailable(errorRead.get(), &errorOutput);
        pollfd terminal = { master.get(), POLLIN, 0 };
        const int ready = ::poll(&terminal, 1, terminalWaitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;

        const ssize_t got = ::read(master.get(), buffer, sizeof(buffer));
        appendAvailable(errorRead.get(), &errorOutput);
        if (got == 0) {
            QThread::msleep(terminalWaitMs);
            continue;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break; // EIO: every holder of the terminal has closed it
        }
        if (gaveUp || prompt.indexIn(QString::fromLatin1(buffer, int(got))) < 0)
            continue;

        QString password = askPassword(parent);
        if (password.isEmpty()) {
            writeAll(master.get(), QByteArrayLiteral("\n\n\n"));
            gaveUp = true;
            sinceGivingUp.start();
            continue;
        }
        QByteArray typed = password.toUtf8();
        wipe(&password);
        typed.append('\n');
        writeAll(master.get(), typed);
        const int typedSize = typed.size();
        wipe(&typed);
        discardEcho(master.get(), typedSize);
    }

    if (gaveUp) {
        // sudo flushes its terminal input before it prompts again, so the empty answers may
        // not all reach it; hanging up its terminal makes it end instead of waiting forever.
        master.reset();
        reapWithin(child, hangUpWaitMs);
        return false;
    }
    if (!collected && !childGone) {
        pid_t waited = -1;
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        collected = waited == child;
    }
    appendAvailable(errorRead.get(), &errorOutput);

    if (!errorOutput.isEmpty()) {
        reportError(parent, errorOutput);
        return false;
    }
    return collected && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Pakwright

/*
 * Gathers free helpers for sizes, waiting, hashing, text expansion and process start, together
 * with the in-memory log writer. The file form of calculateHash() feeds the device form, and both
 * variable expanders run through replaceDelimitedNames(). Log lines go through appendLine() into a
 * buffer that reaches the disk only in the writer's destructor, so setFileName() has to be called
 * before then for a log to be written. The verbose and echo flags are merely stored here;
 * appendLine() does not consult them.
 */
#include "utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>

namespace Pakwright {

namespace {

bool s_verbose = false;
bool s_echoToStandardError = false;

// Built on first use and destroyed at program exit, which is the moment the collected log gets
// written.
Q_GLOBAL_STATIC(VerboseWriter, verboseWriter)

const QStringList &sizeUnits()
{
    // Filled on the first call, so the unit names keep the language of the translators installed
    // at that time.
    static const QStringList units = {
        QCoreApplication::translate("Pakwright", "bytes"),
        QCoreApplication::translate("Pakwright", "KiB"),
        QCoreApplication::translate("Pakwright", "MiB"),
        QCoreApplication::translate("Pakwright", "GiB"),
        QCoreApplication::translate("Pakwright", "TiB"),
        QCoreApplication::translate("Pakwright", "PiB"),
        QCoreApplication::translate("Pakwright", "EiB"),
        QCoreApplication::translate("Pakwright", "ZiB"),
        QCoreApplication::translate("Pakwright", "YiB")
    };
    return units;
}

} // namespace

void setVerbose(bool on)
{
    s_verbose = on;
}

bool isVerbose()
{
    return s_verbose;
}

void setLogEchoToStandardError(bool on)
{
    s_echoToStandardError = on;
}

bool logEchoesToStandardError()
{
    return s_echoToStandardError;
}

QString humanReadableSize(const qint64 &size, int precision)
{
    const QStringList &units = sizeUnits();
    double value = double(size);
    int unit = 0;
    // 1536 is divided once and gives "1.50 KiB" with two decimals. The bound on unit keeps the
    // index inside the list, and a negative size never enters the loop, so it is shown in bytes.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled at least once, even for a wait of 0 ms. The short sleep keeps the loop
    // from using a full core, and makes the wait run slightly past ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

bool startDetached(const QString &program, const QStringList &arguments,
                   const QString &workingDirectory, qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    // Hashing starts at the device's current position and goes in pieces of one mebibyte, so
    // memory use does not grow with the data. The device must already be open for reading.
    QCryptographicHash hash(algorithm);
    QByteArray chunk;
    chunk.resize(1024 * 1024);
    forever {
        const qint64 read = device->read(chunk.data(), chunk.size());
        if (read <= 0)
            break;
        hash.addData(chunk.constData(), int(read));
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    // An empty array means the file could not be opened; an empty file still yields a full digest.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return calculateHash(&file, algorithm);
}

QString replaceDelimitedNames(const QString &text, QChar delimiter,
                              const std::function<QString(const QString &)> &lookup)
{
    // With '@', "a@X@b@c" first yields "a" plus lookup("X") and moves pos to 4; the last '@' has
    // no partner, so "b@c" is copied unchanged. Two adjacent delimiters call lookup with an empty
    // name.
    QString result;
    int pos = 0;
    forever {
        const int first = text.indexOf(delimiter, pos);
        if (first < 0)
            break;
        const int second = text.indexOf(delimiter, first + 1);
        if (second < 0)
            break;
        result += text.midRef(pos, first - pos);
        result += lookup(text.mid(first + 1, second - first - 1));
        pos = second + 1;
    }
    result += text.midRef(pos);
    return result;
}

QString replaceVariables(const QHash<QString, QString> &variables, const QString &text)
{
    // A name missing from the hash expands to an empty string, so its placeholder disappears from
    // the text.
    return replaceDelimitedNames(text, QLatin1Char('@'),
                                 [&variables](const QString &name) { return variables.value(name); });
}

QString replaceWindowsEnvironmentVariables(const QString &text)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return replaceDelimitedNames(text, QLatin1Char('%'),
                                 [&environment](const QString &name) { return environment.value(name); });
}

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates;
    QString name = locale;
    candidates.append(name);
    // "zh-Hans-CN" yields itself, then "zh-Hans", then "zh", from most to least specific. A dash
    // at position 0 ends the loop, so no empty candidate is added.
    forever {
        const int dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash < 1)
            break;
        name = name.left(dash);
        candidates.append(name);
    }
    return candidates;
}

QRegExp commaRegExp()
{
    static const QRegExp pattern(QLatin1String("\\b(,|, )\\b"));
    // Returned by value because a QRegExp stores the state of its last match; each caller matches
    // on its own copy.
    return pattern;
}

VerboseWriter::VerboseWriter()
{
    buffer.open(QIODevice::ReadWrite);
    stream.setDevice(&buffer);
    startTime = QDateTime::currentDateTime().toString(Qt::TextDate);
}

VerboseWriter::~VerboseWriter()
{
    QMutexLocker locker(&lineLock);
    stream.flush();
    // Members are destroyed in reverse order, so buffer goes before stream. Detaching on every
    // return path keeps the stream's destructor from touching a device that is already gone.
    const auto detach = qScopeGuard([this] { stream.setDevice(nullptr); });
    if (logFileName.isEmpty() || !QFileInfo(logFileName).absoluteDir().exists())
        return;

    QFile output(logFileName);
    // Append keeps the logs of earlier runs, and the header written below separates them.
    if (!output.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
        return;
    const QString header = QLatin1String("************************************* Invoked: ") + startTime
            + QLatin1Char('\n');
    output.write(header.toLocal8Bit());
    output.write(buffer.data());
    output.close();
}

VerboseWriter *VerboseWriter::instance()
{
    // Code that logs late in shutdown gets null here and has to check for it.
    if (verboseWriter.isDestroyed())
        return nullptr;
    return verboseWriter();
}

void VerboseWriter::setFileName(const QString &name)
{
    QMutexLocker locker(&lineLock);
    logFileName = name;
}

void VerboseWriter::appendLine(const QString &line)
{
    QMutexLocker locker(&lineLock);
    stream << line << '\n';
    stream.flush();
}

} // namespace Pakwright

std::ostream &operator<<(std::ostream &os, const QString &string)
{
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while it is written.
    return os << string.toLocal8Bit().constData();
}

#ifndef PAKWRIGHT_UTILS_H
#define PAKWRIGHT_UTILS_H

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <ostream>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Pakwright {

void setVerbose(bool on);
bool isVerbose();
// The log's echo goes to standard output unless a run keeps that for a document programs read.
void setLogEchoToStandardError(bool on);
bool logEchoesToStandardError();

QString humanReadableSize(const qint64 &size, int precision = 2);
void uiDetachedWait(int ms);
bool startDetached(const QString &program, const QStringList &arguments,
                   const QString &workingDirectory, qint64 *pid = nullptr);

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm);

// Expands every pair of delimiters around a name with lookup(name); an unpaired delimiter and
// everything after it stay as they are, and looked-up values are not expanded again.
QString replaceDelimitedNames(const QString &text, QChar delimiter,
                              const std::function<QString(const QString &)> &lookup);
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text);
QString replaceWindowsEnvironmentVariables(const QString &text);

QStringList parseCommandLineArgs(int argc, char **argv);
QStringList localeCandidates(const QString &locale);
QRegExp commaRegExp();

// Collects every log line of the run and appends them to the log file at exit.
class VerboseWriter
{
public:
    VerboseWriter();
    ~VerboseWriter();

    static VerboseWriter *instance();

    void setFileName(const QString &name);
    void appendLine(const QString &line);

private:
    QTextStream stream;
    QBuffer buffer;
    QString logFileName;
    QString startTime;
    QMutex lineLock;
};

} // namespace Pakwright

std::ostream &operator<<(std::ostream &os, const QString &string);

#endif // PAKWRIGHT_UTILS_H

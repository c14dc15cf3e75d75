/*
 * Supplies both sides of an engine test that runs in a child process. The parent builds
 * operations, turns them into stored blobs and passes those as command-line arguments; the child
 * decodes them, sets up an engine over them and prints its outcome line by line, which the parent
 * then searches. The probe operation leaves its trace in a journal file instead, so the order of
 * its steps can be read back even when a step fails or throws.
 */
#include "runfixtures.h"

#include "configfixtures.h"
#include "enginefixtures.h"
#include "init.h"
#include "packagemanagercore.h"
#include "testsupport.h"
#include "wexupdaterupdateoperationfactory.h"

#include <QDomDocument>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace RunFixtures {

ProbeOperation::ProbeOperation()
{
    setName(QLatin1String("Probe"));
}

void ProbeOperation::backup()
{
    // A throwaway counter: backups have no failure setting and must not use up the attempts of
    // perform or undo.
    int attempts = 0;
    step(QLatin1String("backup"), QString(), &attempts);
}

bool ProbeOperation::performOperation()
{
    return step(QLatin1String("perform"), QLatin1String("performFailures"), &m_performAttempts);
}

bool ProbeOperation::undoOperation()
{
    return step(QLatin1String("undo"), QLatin1String("undoFailures"), &m_undoAttempts);
}

bool ProbeOperation::testOperation()
{
    return true;
}

ProbeOperation *ProbeOperation::clone() const
{
    // The clone starts blank: arguments, values and attempt counts of this object are not carried
    // over.
    return new ProbeOperation;
}

bool ProbeOperation::step(const QString &word, const QString &failuresKey, int *attempts)
{
    const QString argument = arguments().value(0);
    const QString journal = value(QLatin1String("journal")).toString();
    QFile file(journal);
    // The journal line is written and the file closed before anything can fail, throw or sleep, so
    // a step that goes wrong is still on record. Without a journal value nothing is written.
    if (!journal.isEmpty() && file.open(QIODevice::Append))
        file.write((word + QLatin1Char(' ') + argument + QLatin1Char('\n')).toUtf8());
    file.close();
    if (value(QLatin1String("throws")).toString() == word)
        throw std::runtime_error("probe step thrown");
    if (word != QLatin1String("backup"))
        QThread::msleep(value(QLatin1String("sleepMs")).toUInt());

    // Counting comes before the comparison: with performFailures 2, attempts 1 and 2 fail and
    // attempt 3 succeeds. A step that throws has left before this point and is not counted.
    ++*attempts;
    const int failures = failuresKey.isEmpty() ? 0 : value(failuresKey).toInt();
    if (failures < 0 || *attempts <= failures) {
        setError(OperationFailedError, QString::fromLatin1("%1 of %2 failed").arg(word, argument));
        return false;
    }
    // Clears the error an earlier failed attempt left, so a successful retry does not still report
    // it.
    setError(NoError, QLatin1String(""));
    return true;
}

void registerProbeOperation()
{
    WexUpdater::UpdateOperationFactory::instance().registerType<ProbeOperation>(
            QLatin1String("Probe"));
}

WexUpdater::UpdateOperation *probe(const QString &argument, const QString &component,
                                   const QString &journal)
{
    auto *operation = new ProbeOperation;
    // The caller owns the returned operation; nothing here keeps a pointer to it.
    operation->setArguments({ argument });
    if (!component.isEmpty())
        operation->setValue(QLatin1String("component"), component);
    operation->setValue(QLatin1String("journal"), journal);
    return operation;
}

Pakwright::OperationBlob blobOf(const WexUpdater::UpdateOperation *operation)
{
    return { operation->name(), operation->toXml().toString() };
}

WexUpdater::UpdateOperation *operationFromText(const QString &text, const QString &component,
                                               const QString &journal)
{
    // For example, Probe:a:performFailures=2 creates a Probe with the argument a and the value
    // performFailures set to 2. The name must be registered with the factory beforehand, otherwise
    // the result is null.
    QStringList parts = text.split(QLatin1Char(':'));
    WexUpdater::UpdateOperation *operation =
            WexUpdater::UpdateOperationFactory::instance().create(parts.takeFirst());
    if (!operation)
        return nullptr;
    QStringList arguments;
    for (const QString &part : qAsConst(parts)) {
        const int equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            arguments.append(part);
        else
            operation->setValue(part.left(equals), part.mid(equals + 1).toInt());
    }
    operation->setArguments(arguments);
    if (!component.isEmpty())
        operation->setValue(QLatin1String("component"), component);
    if (operation->name() == QLatin1String("Probe"))
        operation->setValue(QLatin1String("journal"), journal);
    return operation;
}

QString describe(const WexUpdater::UpdateOperation *operation)
{
    return (QStringList(operation->name()) + operation->arguments()).join(QLatin1Char('|'));
}

QStringList recordArguments(const QList<Pakwright::OperationBlob> &blobs)
{
    // Each blob takes two arguments, its name and its XML. Base64 keeps quotes, line breaks and
    // non-ASCII text of the XML intact on the command line.
    QStringList arguments;
    for (const Pakwright::OperationBlob &blob : blobs)
        arguments << blob.name << QString::fromLatin1(blob.xml.toUtf8().toBase64());
    return arguments;
}

QList<Pakwright::OperationBlob> recordFromArguments(const QStringList &arguments)
{
    QList<Pakwright::OperationBlob> blobs;
    // Reads pairs only: five arguments give two blobs, and the unpaired last one is ignored.
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        blobs.append({ arguments.at(i),
                       QString::fromUtf8(QByteArray::fromBase64(arguments.at(i + 1).toLatin1())) });
    }
    return blobs;
}

void printLine(const QString &line)
{
    // Escaping line breaks keeps one call to one output line, which RunOutput relies on when it
    // splits the output again.
    std::printf("%s\n", qPrintable(QString(line).replace(QLatin1Char('\n'),
                                                         QLatin1String("\\n"))));
}

void printLog(const TestSupport::LogCapture &log)
{
    for (const TestSupport::LogCapture::Message &message : log.messages())
        printLine(QLatin1String("log: ") + message.text);
}

RunOutput::RunOutput(const TestSupport::ChildResult &result)
    : child(result)
    , lines(QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'),
                                                           Qt::SkipEmptyParts))
{
}

QString RunOutput::all() const
{
    return lines.join(QLatin1Char('\n'));
}

bool RunOutput::has(const QString &line) const
{
    return lines.contains(line);
}

int RunOutput::count(const QString &part) const
{
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&part](const QString &line) { return line.contains(part); }));
}

QStringList RunOutput::starting(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    }
    return found;
}

RunEngine::RunEngine(qint64 marker, const QString &target,
                     const QList<Pakwright::OperationBlob> &record, const QByteArray &moreConfig)
{
    // Operation types are registered and the configuration is mounted before the engine is made
    // over the record. If mounting fails, m_core stays null, which is what isValid reports.
    Pakwright::registerOperations();
    registerProbeOperation();
    m_resource = EngineFixtures::mountConfig(EngineFixtures::configWithTarget(target, moreConfig));
    if (m_resource->isRegistered())
        m_core = EngineFixtures::makeCore(marker, record);
}

RunEngine::~RunEngine()
{
    // The engine goes first, so it never outlives the configuration mounted for it.
    m_core.reset();
    m_resource.reset();
}

QStringList journal(const QString &path)
{
    // A missing file reads as empty bytes and so gives an empty list; blank lines are dropped.
    return QString::fromUtf8(TestSupport::readFile(path)).split(QLatin1Char('\n'),
                                                                Qt::SkipEmptyParts);
}

} // namespace RunFixtures

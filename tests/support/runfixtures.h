#ifndef PAKWRIGHT_RUNFIXTURES_H
#define PAKWRIGHT_RUNFIXTURES_H

#include "binarycontent.h"
#include "testsupport.h"
#include "wexupdaterupdateoperation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Pakwright {
class PackageManagerCore;
}

namespace TestSupport {
class MetaResource;
}

// What the engine's runs are tested with: an operation that notes its steps, and records of
// stored operations handed to a child run.
namespace RunFixtures {

// An operation registered as "Probe". Each step appends "<step> <first argument>" (backup,
// perform, undo) to the file named by the value "journal". The values "performFailures" and
// "undoFailures" say how many attempts of that step fail with code 128 and the text
// "<step> of <first argument> failed" (-1: every attempt); "sleepMs" makes perform and undo
// take that long; the step named by "throws" leaves with a std::runtime_error after its
// journal line. Attempts are counted per object.
class ProbeOperation : public WexUpdater::UpdateOperation
{
public:
    ProbeOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    ProbeOperation *clone() const override;

private:
    bool step(const QString &word, const QString &failuresKey, int *attempts);

    int m_performAttempts = 0;
    int m_undoAttempts = 0;
};

// Registers "Probe" with the operation factory.
void registerProbeOperation();

// A new Probe operation for the component (none when empty), journaling into journal.
WexUpdater::UpdateOperation *probe(const QString &argument, const QString &component,
                                   const QString &journal);

// A new operation for the component from "<name>[:<argument>][:<key>=<value>]...", with the
// values as integers; a Probe journals into journal.
WexUpdater::UpdateOperation *operationFromText(const QString &text, const QString &component,
                                               const QString &journal);

// The operation's name and arguments joined by "|".
QString describe(const WexUpdater::UpdateOperation *operation);

// The stored form of the operation.
Pakwright::OperationBlob blobOf(const WexUpdater::UpdateOperation *operation);

// A record as command-line arguments of a child run, and back.
QStringList recordArguments(const QList<Pakwright::OperationBlob> &blobs);
QList<Pakwright::OperationBlob> recordFromArguments(const QStringList &arguments);

// A child run prints its outcome line by line: a line break inside a line shows as "\n".
void printLine(const QString &line);
// Prints each captured message as "log: <text>".
void printLog(const TestSupport::LogCapture &log);

// The lines a child run printed.
struct RunOutput
{
    explicit RunOutput(const TestSupport::ChildResult &result = TestSupport::ChildResult());

    QString all() const;
    bool has(const QString &line) const;
    // The number of lines holding part.
    int count(const QString &part) const;
    // The lines that start with prefix, without it.
    QStringList starting(const QString &prefix) const;

    TestSupport::ChildResult child;
    QStringList lines;
};

// The engine of a child run over an installation: the operations (and "Probe") registered,
// config.xml naming the target (with the further children) mounted, and an engine of the
// marker over the record.
class RunEngine
{
public:
    RunEngine(qint64 marker, const QString &target, const QList<Pakwright::OperationBlob> &record,
              const QByteArray &moreConfig = QByteArray());
    ~RunEngine();

    RunEngine(const RunEngine &) = delete;
    RunEngine &operator=(const RunEngine &) = delete;

    // False when the configuration could not be mounted; there is no engine then.
    bool isValid() const { return m_core != nullptr; }
    Pakwright::PackageManagerCore *core() const { return m_core.get(); }

private:
    std::unique_ptr<TestSupport::MetaResource> m_resource;
    std::unique_ptr<Pakwright::PackageManagerCore> m_core;
};

// The lines of a journal file (none when it is missing).
QStringList journal(const QString &path);

} // namespace RunFixtures

#endif // PAKWRIGHT_RUNFIXTURES_H

#ifndef PAKWRIGHT_RUNFIXTURES_H
#define PAKWRIGHT_RUNFIXTURES_H

#include "binarycontent.h"
#include "wexupdaterupdateoperation.h"

#include <QList>
#include <QString>
#include <QStringList>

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

// The lines of a journal file (none when it is missing).
QStringList journal(const QString &path);

} // namespace RunFixtures

#endif // PAKWRIGHT_RUNFIXTURES_H

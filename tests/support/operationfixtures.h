#ifndef PAKWRIGHT_OPERATIONFIXTURES_H
#define PAKWRIGHT_OPERATIONFIXTURES_H

#include "testsupport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/types.h>

namespace OperationFixtures {

// Relative path to content; a folder is its path with a trailing "/" and empty content.
using Tree = QMap<QString, QByteArray>;

void writeTree(const QString &root, const Tree &tree);
// Everything below root; a file named like a backup (a dot and six characters appended to
// another name) shows as "<name>.XXXXXX".
Tree readTree(const QString &root);
using TestSupport::readFile;
// The permission bits of the file, 0 when it cannot be looked at.
mode_t modeOf(const QString &path);

// A new operation of the class with the arguments set.
template <typename T>
std::unique_ptr<T> makeOperation(const QStringList &arguments)
{
    auto operation = std::make_unique<T>();
    operation->setArguments(arguments);
    return operation;
}

// The first argument of every emission the spy saw, as text.
QStringList emittedTexts(const QSignalSpy &spy);

// The texts with every "@D@" replaced by the folder, so that tables can name paths below a
// folder made by the test.
QString placed(QString text, const QString &dir);
QStringList placed(QStringList texts, const QString &dir);

// The operations Pakwright::init registers beyond the built-in file operations, without the
// rest of init().
void registerTextOperations();

// Runs the step on a thread of the global pool while this thread waits in a local event loop,
// as the engine runs operations; answers the step's result.
bool runOnPool(const std::function<bool()> &step);

// Child side: no file of this process grows beyond limit bytes ("-" for no limit); a write
// past it fails instead of ending the process.
bool limitFileSize(const QString &limit);

// Child side: arguments are the steps ("backup,perform,undo"), a file size limit in bytes
// ("-" for none) and the operation name followed by its arguments. Prints one JSON object:
// per step {ok, error, errorString}, "values" with every value the operation stores, and per
// backup value ("backupOf...") its path and whether it exists after the last step.
int runOperationSteps(const QStringList &arguments);
QJsonObject parseSteps(const QByteArray &output);

} // namespace OperationFixtures

#endif // PAKWRIGHT_OPERATIONFIXTURES_H

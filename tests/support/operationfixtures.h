#ifndef PAKWRIGHT_OPERATIONFIXTURES_H
#define PAKWRIGHT_OPERATIONFIXTURES_H

#include "testsupport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace OperationFixtures {

// Relative path to content; a folder is its path with a trailing "/" and empty content.
using Tree = QMap<QString, QByteArray>;

void writeTree(const QString &root, const Tree &tree);
// Everything below root; a file named like a backup (a dot and six characters appended to
// another name) shows as "<name>.XXXXXX".
Tree readTree(const QString &root);
using TestSupport::readFile;

// What Pakwright::init registers beyond the built-in file operations, as far as tests need it.
void registerTextOperations();

// Child side: arguments are the steps ("backup,perform,undo"), a file size limit in bytes
// ("-" for none) and the operation name followed by its arguments. Prints one JSON object:
// per step {ok, error, errorString}, and per backup value its path and whether it exists
// after the last step.
int runOperationSteps(const QStringList &arguments);
QJsonObject parseSteps(const QByteArray &output);

} // namespace OperationFixtures

#endif // PAKWRIGHT_OPERATIONFIXTURES_H

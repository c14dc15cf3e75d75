#ifndef PAKWRIGHT_METADATAFIXTURES_H
#define PAKWRIGHT_METADATAFIXTURES_H

#include <QByteArray>
#include <QString>

namespace MetadataFixtures {

// Replaces the file's contents; false when it could not be written whole.
bool writeFile(const QString &path, const QByteArray &contents);
// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace MetadataFixtures

#endif // PAKWRIGHT_METADATAFIXTURES_H

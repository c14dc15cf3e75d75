/*
 * Replaces or reads whole files without text mode, so the bytes pass through with no line-ending
 * translation.
 */
#include "metadatafixtures.h"

#include <QFile>

namespace MetadataFixtures {

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace MetadataFixtures

/*
 * Creates, queries and removes symbolic links. Link::create() makes missing parent folders first
 * and then calls createLnSymlink(); both return a Link even on failure, after a warning, so
 * callers learn the outcome from exists().
 */
#include "link.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

Link createLnSymlink(const QString &linkPath, const QString &targetPath)
{
    // The system stores the target text as given and would resolve a relative one from the link's
    // folder. Making it absolute resolves it from the current directory instead.
    const QByteArray link = QFileInfo(linkPath).absoluteFilePath().toUtf8();
    const QByteArray target = QFileInfo(targetPath).absoluteFilePath().toUtf8();
    const int result = ::symlink(target.constData(), link.constData());
    if (result != 0) {
        qWarning().noquote() << QString::fromLatin1("Could not create a symlink: from '%1' to %2; error: %3")
                                .arg(linkPath, targetPath).arg(result);
    }
    return Link(linkPath);
}

bool removeLnSymlink(const QString &path)
{
    return QFile::remove(path);
}

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &link, const QString &targetPath)
{
    QStringList parts = QFileInfo(link).absoluteFilePath().split(QLatin1Char('/'), Qt::KeepEmptyParts);
    parts.removeLast();
    const QString parent = parts.join(QLatin1Char('/'));

    if (QDir(parent).exists())
        return createLnSymlink(link, targetPath);
    if (!QDir().mkpath(parent)) {
        qWarning().noquote() << QString::fromLatin1("Could not create the needed directories: %1").arg(link);
        return Link(link);
    }
    return createLnSymlink(link, targetPath);
}

QString Link::targetPath() const
{
    return QFileInfo(m_path).symLinkTarget();
}

bool Link::exists()
{
    return QFileInfo(m_path).isSymLink();
}

bool Link::targetExists()
{
    return QFileInfo::exists(targetPath());
}

bool Link::isValid()
{
    return targetExists() && QFileInfo::exists(m_path);
}

bool Link::remove()
{
    // Keeps an ordinary file at this path from being deleted. A link whose target is gone still
    // counts as existing and is removed.
    if (!exists())
        return false;
    return removeLnSymlink(m_path);
}

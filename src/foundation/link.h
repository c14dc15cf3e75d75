#ifndef LINK_H
#define LINK_H

#include <QString>

// A symbolic link at a path; every query looks at the file system again.
class Link
{
public:
    explicit Link(const QString &path);

    static Link create(const QString &link, const QString &targetPath);

    QString targetPath() const;
    bool exists();
    bool targetExists();
    bool isValid();
    bool remove();

private:
    QString m_path;
};

Link createLnSymlink(const QString &linkPath, const QString &targetPath);
bool removeLnSymlink(const QString &path);

#endif // LINK_H

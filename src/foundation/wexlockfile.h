#ifndef WEXLOCKFILE_H
#define WEXLOCKFILE_H

#include <QCoreApplication>
#include <QString>

#include <memory>

// An advisory lock on a file that holds its owner's process id. The kernel drops the lock
// when the owner ends, so a file left behind by a crashed run blocks nobody.
class WexLockFile
{
    Q_DECLARE_TR_FUNCTIONS(WexLockFile)
    Q_DISABLE_COPY(WexLockFile)

public:
    explicit WexLockFile(const QString &name);
    // Keeps a held lock until the process ends; callers unlock explicitly.
    ~WexLockFile();

    bool lock();
    bool unlock();

    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // WEXLOCKFILE_H

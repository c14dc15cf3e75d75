/*
 * Holds an exclusive flock() on a file and stores the process id in it. lock() opens, locks and
 * writes in that order; a failing step fills errorString and leaves no descriptor open, so the
 * call can be repeated. unlock() gives the lock back, closes the descriptor and removes the file.
 * Between calls the descriptor is open exactly while locked is true.
 */
#include "wexlockfile.h"

#include "fileutils.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class WexLockFile::Private
{
public:
    explicit Private(const QString &name)
        : fileName(name)
    {
    }

    bool writePid();
    void closeDescriptor();

    QString errorString;
    QString fileName;
    int descriptor = -1;
    bool locked = false;
};

bool WexLockFile::Private::writePid()
{
    errno = 0;
    // Emptied first, because a shorter id would leave old digits behind: 678 written over 12345
    // would read 67845.
    if (::ftruncate(descriptor, 0) == -1)
        return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    qint64 written = 0;
    while (written < pid.size()) {
        errno = 0;
        // A short write continues where it stopped: after two bytes of "12345", the next call
        // writes "345" at offset 2.
        const ssize_t result = ::pwrite(descriptor, pid.constData() + written, size_t(pid.size() - written),
                                        off_t(written));
        if (result == -1 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

void WexLockFile::Private::closeDescriptor()
{
    ::close(descriptor);
    descriptor = -1;
}

WexLockFile::WexLockFile(const QString &name)
    : d(new Private(name))
{
}

WexLockFile::~WexLockFile() = default;

bool WexLockFile::lock()
{
    if (d->locked)
        return true;

    d->errorString.clear();
    errno = 0;
    // A planted link must not make a privileged run write elsewhere.
    d->descriptor = ::open(QFile::encodeName(d->fileName).constData(),
                           O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d->descriptor == -1) {
        const QString error = Pakwright::errnoToQString(errno);
        d->errorString = tr("Could not create lock file '%1': %2").arg(d->fileName, error);
        return false;
    }

    // Locked before writing, so a refused process never touches the holder's file.
    errno = 0;
    // LOCK_NB makes a held lock fail at once instead of blocking until the other process ends.
    if (::flock(d->descriptor, LOCK_EX | LOCK_NB) == -1) {
        // Read before closeDescriptor(), whose close() call may overwrite errno.
        const QString error = Pakwright::errnoToQString(errno);
        d->errorString = tr("Could not obtain the lock for file '%1': %2").arg(d->fileName, error);
        d->closeDescriptor();
        return false;
    }

    if (!d->writePid()) {
        const QString error = Pakwright::errnoToQString(errno);
        d->errorString = tr("Could not write PID to lock file '%1': %2").arg(d->fileName, error);
        // Closing the descriptor also drops the lock just taken.
        d->closeDescriptor();
        return false;
    }
    d->locked = true;
    return true;
}

bool WexLockFile::unlock()
{
    d->errorString.clear();
    // Without a held lock this succeeds and leaves the file alone, so a refused process does not
    // delete the holder's file.
    if (!d->locked)
        return true;

    errno = 0;
    if (::flock(d->descriptor, LOCK_UN | LOCK_NB) == -1) {
        const QString error = Pakwright::errnoToQString(errno);
        d->errorString = tr("Could not release the lock for file '%1': %2").arg(d->fileName, error);
        return false;
    }
    d->locked = false;
    d->closeDescriptor();
    QFile::remove(d->fileName);
    return true;
}

QString WexLockFile::errorString() const
{
    return d->errorString;
}

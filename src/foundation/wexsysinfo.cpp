#include "wexsysinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace WexUpdater {

namespace {

struct PathLongerThan
{
    bool operator()(const VolumeInfo &lhs, const VolumeInfo &rhs) const
    {
        return lhs.mountPath().length() > rhs.mountPath().length();
    }
};

// Through the system calls: the C library's wrappers lack C linkage in this release.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Once SIGKILL is sent the process has no say; this only bounds the kernel's tear-down.
const int killGraceMs = 5000;

QFileInfo executableLink(const QString &procRoot, const QString &pid)
{
    return QFileInfo(procRoot + QLatin1Char('/') + pid + QLatin1String("/exe"));
}

// A program whose file was replaced or removed since it started (an update does that) still
// runs from its path; the kernel marks such a link's target with this suffix.
QString executablePath(const QFileInfo &link)
{
    static const QLatin1String deleted(" (deleted)");
    QString path = link.symLinkTarget();
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

// The mount table escapes blanks, tabs, new lines and backslashes as \ooo.
QString decodeMountField(const QByteArray &field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const QByteArray digits = field.mid(i + 1, 3);
        bool octal = field.at(i) == '\\' && digits.size() == 3;
        for (const char digit : digits)
            octal = octal && digit >= '0' && digit <= '7';
        if (octal) {
            decoded.append(char(digits.toInt(nullptr, 8)));
            i += 3;
        } else {
            decoded.append(field.at(i));
        }
    }
    return QFile::decodeName(decoded);
}

// A mount path holds path when it is path itself or one of its parents, never by a mere
// text prefix (/home does not hold /home2).
bool mountHolds(const QString &mountPath, const QString &path)
{
    if (path == mountPath)
        return true;
    const QString prefix = mountPath.endsWith(QLatin1Char('/')) ? mountPath : mountPath + QLatin1Char('/');
    return path.startsWith(prefix);
}

QDir nearestExistingAncestor(QDir dir)
{
    QStringList parts = dir.absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (!dir.isRoot() && !dir.exists()) {
        parts.removeLast();
        dir = parts.isEmpty() ? QDir::root() : QDir(QLatin1Char('/') + parts.join(QLatin1Char('/')));
    }
    return dir;
}

// True once the process behind pidfd has ended, a zombie not yet reaped included.
bool waitForExit(int pidfd, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    forever {
        pollfd entry = { pidfd, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, deadline.isForever() ? -1 : int(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

VolumeInfo::VolumeInfo()
    : m_size(0)
    , m_availableSize(0)
{
}

VolumeInfo VolumeInfo::fromPath(const QString &path, const QString &mountTable)
{
    QDir targetPath(QDir::cleanPath(path));
    QList<VolumeInfo> volumes = mountedVolumes(mountTable);
    // Deeper mount points first, so they win over the volumes they are mounted on.
    std::sort(volumes.begin(), volumes.end(), PathLongerThan());

    for (const VolumeInfo &volume : qAsConst(volumes)) {
        if (targetPath == QDir(volume.mountPath()))
            return volume;
        // A folder still to be created lands on the volume of its nearest existing parent.
        if (!targetPath.exists())
            targetPath = nearestExistingAncestor(targetPath);
        if (mountHolds(volume.mountPath(), targetPath.canonicalPath()))
            return volume;
    }
    return VolumeInfo();
}

QString VolumeInfo::mountPath() const
{
    return m_mountPath;
}

void VolumeInfo::setMountPath(const QString &path)
{
    m_mountPath = path;
}

QString VolumeInfo::fileSystemType() const
{
    return m_fileSystemType;
}

void VolumeInfo::setFileSystemType(const QString &type)
{
    m_fileSystemType = type;
}

QString VolumeInfo::volumeDescriptor() const
{
    return m_volumeDescriptor;
}

void VolumeInfo::setVolumeDescriptor(const QString &descriptor)
{
    m_volumeDescriptor = descriptor;
}

quint64 VolumeInfo::size() const
{
    return m_size;
}

void VolumeInfo::setSize(const quint64 &size)
{
    m_size = size;
}

quint64 VolumeInfo::availableSize() const
{
    return m_availableSize;
}

void VolumeInfo::setAvailableSize(const quint64 &available)
{
    m_availableSize = available;
}

bool VolumeInfo::operator==(const VolumeInfo &other) const
{
    return m_volumeDescriptor == other.m_volumeDescriptor;
}

QDebug operator<<(QDebug dbg, VolumeInfo volume)
{
    return dbg << "WexUpdater::Volume(" << volume.mountPath() << ")";
}

QDebug operator<<(QDebug dbg, ProcessInfo process)
{
    return dbg << "WexUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
}

quint64 installedMemory(const QString &procRoot)
{
    QFile info(procRoot + QLatin1String("/meminfo"));
    if (!info.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("MemTotal:")) {
            // Read as 64 bits: a 32-bit count of kilobytes ends at 4 TiB.
            return line.simplified().split(' ').value(1).toULongLong() * 1024;
        }
    }
    return 0;
}

QList<VolumeInfo> mountedVolumes(const QString &mountTable)
{
    QFile table(mountTable);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical("%s: Could not open %s: %s", "QList<WexUpdater::VolumeInfo> WexUpdater::mountedVolumes()",
                  qPrintable(table.fileName()), qPrintable(table.errorString()));
        return QList<VolumeInfo>();
    }

    const QByteArray tmpfsLine = "tmpfs " + QFile::encodeName(QDir::tempPath());
    QList<VolumeInfo> result;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith('/') && !line.startsWith(tmpfsLine))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;

        VolumeInfo volume;
        volume.setVolumeDescriptor(decodeMountField(parts.at(0)));
        volume.setMountPath(decodeMountField(parts.at(1)));
        if (parts.size() > 2)
            volume.setFileSystemType(decodeMountField(parts.at(2)));

        // f_frsize is the unit of f_blocks and f_bavail; f_bsize only the preferred I/O size.
        struct statvfs data;
        const QByteArray probe = QFile::encodeName(volume.mountPath() + QLatin1String("/."));
        if (::statvfs(probe.constData(), &data) == 0) {
            volume.setSize(quint64(data.f_frsize) * data.f_blocks);
            volume.setAvailableSize(quint64(data.f_frsize) * data.f_bavail);
        }
        result.append(volume);
    }
    return result;
}

QList<ProcessInfo> runningProcesses(const QString &procRoot)
{
    const QRegularExpression digits(QRegularExpression::anchoredPattern(QLatin1String("[0-9]+")));
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::Readable | QDir::NoDotAndDotDot,
                                                         QDir::Unsorted);
    QList<ProcessInfo> processes;
    for (const QString &entry : entries) {
        if (!digits.match(entry).hasMatch())
            continue;
        // Following the link fails for other users' processes unless we run as root.
        const QFileInfo exe = executableLink(procRoot, entry);
        if (!exe.exists())
            continue;
        processes.append({ entry.toUInt(), executablePath(exe) });
    }
    return processes;
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    const int pidfd = pidfdOpen(pid_t(process.id));
    if (pidfd == -1)
        return false;
    const auto closer = qScopeGuard([pidfd] { ::close(pidfd); });

    // Checked while the descriptor pins the process: a pid reused since the listing is left
    // alone.
    const QFileInfo exe = executableLink(QStringLiteral("/proc"), QString::number(process.id));
    if (!exe.exists() || executablePath(exe) != process.name)
        return false;

    if (pidfdSendSignal(pidfd, SIGTERM) == -1)
        return errno == ESRCH;
    if (waitForExit(pidfd, msecs))
        return true;
    if (pidfdSendSignal(pidfd, SIGKILL) == -1)
        return errno == ESRCH;
    return waitForExit(pidfd, killGraceMs);
}

} // namespace WexUpdater

#ifndef WEXSYSINFO_H
#define WEXSYSINFO_H

#include <QDebug>
#include <QList>
#include <QString>

namespace WexUpdater {

struct ProcessInfo
{
    quint32 id;
    // Absolute path of the executable, the target of /proc/<pid>/exe.
    QString name;
};

// A mounted volume. An empty record stands for "no volume found".
class VolumeInfo
{
public:
    VolumeInfo();

    // The volume holding path, from the given mount table.
    static VolumeInfo fromPath(const QString &path,
                               const QString &mountTable = QStringLiteral("/etc/mtab"));

    QString mountPath() const;
    void setMountPath(const QString &path);

    QString fileSystemType() const;
    void setFileSystemType(const QString &type);

    QString volumeDescriptor() const;
    void setVolumeDescriptor(const QString &descriptor);

    quint64 size() const;
    void setSize(const quint64 &size);

    quint64 availableSize() const;
    void setAvailableSize(const quint64 &available);

    // Records of one device are one volume, wherever they are mounted.
    bool operator==(const VolumeInfo &other) const;

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size;
    quint64 m_availableSize;
};

QDebug operator<<(QDebug dbg, VolumeInfo volume);
QDebug operator<<(QDebug dbg, ProcessInfo process);

quint64 installedMemory(const QString &procRoot = QStringLiteral("/proc"));
QList<VolumeInfo> mountedVolumes(const QString &mountTable = QStringLiteral("/etc/mtab"));
QList<ProcessInfo> runningProcesses(const QString &procRoot = QStringLiteral("/proc"));
bool pathIsOnLocalDevice(const QString &path);
// Asks the process to end, forces it after msecs; true when it ended.
bool killProcess(const ProcessInfo &process, int msecs);

} // namespace WexUpdater

#endif // WEXSYSINFO_H

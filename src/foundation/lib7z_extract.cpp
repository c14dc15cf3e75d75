#include "lib7z_p.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

// Where an absolute path lands: its nearest existing ancestor resolved through any links,
// followed by the part that does not exist yet. Empty when that ancestor is a dangling link.
QString resolvedPath(const QString &path)
{
    QString existing = path;
    QString rest;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return QString();
            if (rest.isEmpty())
                return canonical;
            return canonical.endsWith(QLatin1Char('/')) ? canonical + rest
                                                       : canonical + QLatin1Char('/') + rest;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        const QString name = existing.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

bool isWithin(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (folder == QLatin1String("/") || path == folder)
        return true;
    return path.startsWith(folder + QLatin1Char('/'));
}

// Where one item's data goes: the caller's device, or a file of our own.
struct Output
{
    QPointer<QIODevice> device;
    std::unique_ptr<QFile> file;

    QIODevice *target() const { return file ? file.get() : device.data(); }
    void release() { file.reset(); device.clear(); }
};

} // namespace

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    if (!QDir().rmdir(m_path))
        qWarning().noquote() << QLatin1String("Could not delete directory ") + m_path;
}

QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return QStringList();
    const QFileInfo info(m_path);
    if (info.exists() && info.isDir())
        return QStringList();
    if (info.exists()) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
                "Path exists but is not a folder: %1").arg(m_path));
    }

    QStringList created;
    QString current = m_path;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        created.prepend(QFileInfo(current).absoluteFilePath());
        current = current.left(current.lastIndexOf(QLatin1Char('/')));
    }
    m_created = QDir().mkpath(m_path);
    if (!m_created) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
                "Could not create folder: %1").arg(m_path));
    }
    return created;
}

class ExtractCallbackImpl
{
public:
    explicit ExtractCallbackImpl(ExtractCallback *owner)
        : m_owner(owner)
    {
    }

    HRESULT SetTotal(quint64 total)
    {
        m_total = total;
        m_completed = 0;
        m_absoluteTarget = m_targetDirectory.isEmpty() ? QString() : absolutePath(m_targetDirectory);
        m_resolvedTarget.clear();
        m_safeFolders.clear();
        return S_OK;
    }

    HRESULT SetCompleted(quint64 completed)
    {
        m_completed = completed;
        if (m_total == 0)
            return S_OK;
        return m_owner->setCompleted(m_completed, m_total);
    }

    HRESULT GetStream(const Item &item, Output *output)
    {
        m_directoryMode = false;
        if (m_targetDevice) {
            if (!m_targetDevice->isOpen() && !m_targetDevice->open(QIODevice::WriteOnly)) {
                setLastError(m_targetDevice->errorString());
                return E_FAIL;
            }
            output->device = m_targetDevice.data();
            return S_OK;
        }
        if (m_targetDirectory.isEmpty())
            return E_FAIL;

        m_directoryMode = true;
        m_item = item;
        if (!isSafe(item)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Refused to extract %1: its path leads outside of %2.")
                    .arg(item.path, m_targetDirectory));
            return E_FAIL;
        }

        const QFileInfo info(m_absoluteTarget + QLatin1Char('/') + item.path);
        DirectoryGuard guard(info.absolutePath());
        const QStringList created = guard.tryCreate();
        if (item.isDirectory)
            QDir(info.absolutePath()).mkdir(info.fileName());

        for (const QString &folder : created)
            m_owner->setCurrentFile(folder);

        const QString filePath = info.absoluteFilePath();
        if (!item.isDirectory && !m_owner->prepareForFile(filePath)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not prepare file for extraction: %1").arg(filePath));
            return E_FAIL;
        }
        m_owner->setCurrentFile(filePath);

        if (item.isDirectory) {
            guard.release();
            return S_OK;
        }

        if (info.isSymLink() && !QFile::remove(filePath)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not remove already existing symlink. %1").arg(filePath));
            return E_FAIL;
        }

        // Link entries get their file too, so whatever stands in the way shows up here.
        std::unique_ptr<QFile> file(new QFile(filePath));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                    "Could not open file: %1 (%2)").arg(filePath, file->errorString()));
            return E_FAIL;
        }
        output->file = std::move(file);
        guard.release();
        return S_OK;
    }

    // Called once the item's file is closed; in device mode there is nothing left to do.
    HRESULT SetOperationResult()
    {
        if (!m_directoryMode)
            return S_OK;

        const QString diskPath = QFileInfo(m_absoluteTarget + QLatin1Char('/') + m_item.path)
                .absoluteFilePath();
        const QByteArray encoded = QFile::encodeName(diskPath);
        if (m_item.isSymLink) {
            if (QFileInfo(diskPath).isSymLink()) {
                setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                        "Could not create symlink at '%1'. Another one is already existing.")
                        .arg(diskPath));
                return E_FAIL;
            }
            QFile::remove(diskPath);
            // The link may stand where a folder was checked before.
            m_safeFolders.clear();
            if (::symlink(QFile::encodeName(m_item.linkTarget).constData(), encoded.constData()) != 0) {
                setLastError(QCoreApplication::translate("ExtractCallbackImpl",
                        "Could not create symlink at %1. %2")
                        .arg(diskPath, Pakwright::errnoToQString(errno)));
                return E_FAIL;
            }
            return S_OK;
        }

        if (m_item.hasTime && !m_item.isDirectory) {
            struct timespec times[2];
            times[0].tv_sec = time_t(m_item.modificationTime);
            times[0].tv_nsec = 0;
            times[1] = times[0];
            // A file whose time cannot be set keeps the time of its writing.
            ::utimensat(AT_FDCWD, encoded.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (m_item.hasPermissions)
            QFile::setPermissions(diskPath, m_item.permissions);
        return S_OK;
    }

    ExtractCallback *m_owner;
    QPointer<QFileDevice> m_targetDevice;
    QString m_targetDirectory;

private:
    // Entry paths decide where files land: nothing may end up outside the target, also not
    // through a link an earlier entry made.
    bool isSafe(const Item &item)
    {
        if (item.path.startsWith(QLatin1Char('/'))
                || item.path.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
            return false;
        }
        if (m_resolvedTarget.isEmpty())
            m_resolvedTarget = resolvedPath(m_absoluteTarget);

        // A file or link in the way is replaced, so only its folder counts; a folder entry
        // itself is written to (permissions), so it counts as well.
        const QString full = QDir::cleanPath(m_absoluteTarget + QLatin1Char('/') + item.path);
        const QString checked = item.isDirectory ? full : QFileInfo(full).absolutePath();
        if (m_safeFolders.contains(checked))
            return true;
        if (!isWithin(resolvedPath(checked), m_resolvedTarget))
            return false;
        // Only a link entry can move a checked folder elsewhere; making one clears the list.
        m_safeFolders.insert(checked);
        return true;
    }

    Item m_item;
    bool m_directoryMode = false;
    quint64 m_total = 0;
    quint64 m_completed = 0;
    QString m_absoluteTarget;
    QString m_resolvedTarget;
    QSet<QString> m_safeFolders;
};

// The facade's own header loop; the hooks run in the order the library's callbacks did.
// index -1 extracts every entry.
void extractPass(QFileDevice *archive, ExtractCallbackImpl *impl, int onlyIndex)
{
    const QVector<Item> items = scannedItems(archive);
    const OpenArchiveInfo *info = OpenArchiveInfo::value(archive);
    const Format format = info->format;
    const QString rawName = info->rawName;

    quint64 total = 0;
    for (const Item &item : items) {
        if (onlyIndex < 0 || item.index == onlyIndex)
            total += item.size;
    }

    Reader reader(archive);
    {
        Utf8Locale locale;
        if (reader.open(format) != ARCHIVE_OK) {
            setLastError(archiveError(reader.handle()));
            throwIfFailed(E_FAIL);
        }
    }
    throwIfFailed(impl->SetTotal(total));

    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    quint64 completed = 0;
    archive_entry *entry = nullptr;
    for (int index = 0;; ++index) {
        Item item;
        {
            Utf8Locale locale;
            const int result = reader.nextHeader(&entry);
            if (result == ARCHIVE_EOF)
                break;
            if (result < ARCHIVE_WARN) {
                setLastError(archiveError(reader.handle()));
                throwIfFailed(E_FAIL);
            }
            if (onlyIndex >= 0 && index != onlyIndex)
                continue;
            if (!readItem(entry, index, rawName, &item)) {
                setLastError(itemPathError(index));
                throwIfFailed(E_FAIL);
            }
        }

        Output output;
        throwIfFailed(impl->GetStream(item, &output));
        if (QIODevice *target = output.target()) {
            const auto put = [&](const char *data, qint64 size) {
                if (target->write(data, size) != size) {
                    setLastError(target->errorString());
                    throwIfFailed(E_FAIL);
                }
                completed += quint64(size);
                throwIfFailed(impl->SetCompleted(completed));
            };
            // libarchive hands a link's target over with the header; a device gets it as the
            // entry's data.
            if (item.isSymLink && !output.file) {
                const QByteArray linkTarget = item.linkTarget.toUtf8();
                put(linkTarget.constData(), linkTarget.size());
            }
            la_ssize_t read = 0;
            while ((read = archive_read_data(reader.handle(), buffer.data(), buffer.size())) > 0)
                put(buffer.constData(), read);
            // A damaged entry (CRC or data error) must not count as extracted.
            if (read < 0) {
                setLastError(archiveError(reader.handle()));
                throwIfFailed(E_FAIL);
            }
        }
        output.release();
        throwIfFailed(impl->SetOperationResult());
        if (onlyIndex >= 0)
            return;
    }
}

ExtractCallback::ExtractCallback()
    : m_impl(new ExtractCallbackImpl(this))
{
}

ExtractCallback::~ExtractCallback() = default;

void ExtractCallback::setTarget(QFileDevice *device)
{
    m_impl->m_targetDevice = device;
}

void ExtractCallback::setTarget(const QString &directory)
{
    m_impl->m_targetDirectory = directory;
}

ExtractCallbackImpl *ExtractCallback::impl()
{
    return m_impl.get();
}

const ExtractCallbackImpl *ExtractCallback::impl() const
{
    return m_impl.get();
}

bool ExtractCallback::prepareForFile(const QString &)
{
    return true;
}

void ExtractCallback::setCurrentFile(const QString &)
{
}

HRESULT ExtractCallback::setCompleted(quint64, quint64)
{
    return S_OK;
}

} // namespace Lib7z

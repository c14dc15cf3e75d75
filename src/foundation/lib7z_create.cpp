/*
 * Packs files and folder trees into a 7z archive through libarchive and holds the callback classes
 * that follow the work. ArchiveWriter walks the disk depth first, and for each entry asks the
 * callback whether to go on, writes the header, then the data. What libarchive produces goes to
 * the caller's device through writeDevice. Errors are thrown as SevenZipException, and finish()
 * has to come after the last add() so that a failure to complete the archive is reported.
 */
#include "lib7z_p.h"

#include "fileio.h"
#include "fileutils.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

#include <unistd.h>

namespace Lib7z {

namespace {

la_ssize_t writeDevice(archive *a, void *data, const void *buffer, size_t length)
{
    // The constructor hands over a QIODevice pointer as plain data, so the cast back has to name
    // exactly that type.
    auto device = static_cast<QIODevice *>(data);
    const qint64 written = device->write(static_cast<const char *>(buffer), qint64(length));
    if (written < 0) {
        archive_set_error(a, EIO, "%s", device->errorString().toUtf8().constData());
        return -1;
    }
    return la_ssize_t(written);
}

} // namespace

ArchiveWriter::ArchiveWriter(QIODevice *out, UpdateCallbackImpl *callback, const QString &name)
    : m_writer(archive_write_new())
    , m_disk(archive_read_disk_new())
    , m_callback(callback)
    , m_name(name)
{
    archive_write_set_format_7zip(m_writer);
    // A last block size of 1 keeps libarchive from padding the end of the archive.
    archive_write_set_bytes_in_last_block(m_writer, 1);
    // Links are stored as links instead of the files they point to.
    archive_read_disk_set_symlink_physical(m_disk);
    archive_read_disk_set_behavior(m_disk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL
                                   | ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
    if (archive_write_open2(m_writer, out, nullptr, writeDevice, nullptr, nullptr) != ARCHIVE_OK)
        fail(m_writer);
}

ArchiveWriter::~ArchiveWriter()
{
    archive_write_free(m_writer);
    archive_read_free(m_disk);
}

// Adds the path and, for a real folder, everything below it. An empty name leaves out the folder's
// own entry: a folder holding b gives "a" and "a/b" under the name a, but just "b" under an empty
// name.
void ArchiveWriter::add(const QString &diskPath, const QString &name)
{
    if (!name.isEmpty())
        addEntry(diskPath, name);
    const QFileInfo info(diskPath);
    // A link to a folder counts as a folder in isDir(), so it is ruled out separately; following
    // it could loop or pack foreign trees.
    if (!info.isDir() || info.isSymLink())
        return;

    // entryList() returns an empty list for an unreadable folder, which would pass for an empty
    // one, so access is tested first.
    const QByteArray encoded = QFile::encodeName(diskPath);
    if (::access(encoded.constData(), R_OK | X_OK) != 0) {
        throw SevenZipException(tr("Could not read folder %1: %2")
                                .arg(diskPath, Pakwright::errnoToQString(errno)));
    }
    const QStringList children = QDir(diskPath).entryList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &child : children) {
        add(diskPath + QLatin1Char('/') + child,
            name.isEmpty() ? child : name + QLatin1Char('/') + child);
    }
}

void ArchiveWriter::finish()
{
    if (archive_write_close(m_writer) != ARCHIVE_OK)
        fail(m_writer);
}

void ArchiveWriter::addEntry(const QString &diskPath, const QString &name)
{
    throwIfFailed(m_callback->CheckBreak());

    archive_entry *entry = archive_entry_new();
    const auto freeEntry = qScopeGuard([entry] { archive_entry_free(entry); });
    const QByteArray encoded = QFile::encodeName(diskPath);
    // With -1 for the descriptor, libarchive finds the file by this source path, which is separate
    // from the name stored in the archive.
    archive_entry_copy_sourcepath(entry, encoded.constData());
    if (archive_read_disk_entry_from_file(m_disk, entry, -1, nullptr) != ARCHIVE_OK) {
        throw SevenZipException(tr("Could not read %1: %2")
                                .arg(diskPath, Pakwright::errnoToQString(archive_errno(m_disk))));
    }
    {
        Utf8Locale locale;
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
    }

    throwIfFailed(m_callback->GetStream(name, false));
    {
        Utf8Locale locale;
        // Warnings are let through; only results worse than ARCHIVE_WARN end the packing.
        if (archive_write_header(m_writer, entry) < ARCHIVE_WARN)
            fail(m_writer);
    }
    // Folders, links and empty files are complete with their header.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size(entry) > 0)
        writeData(diskPath);
    throwIfFailed(m_callback->SetOperationResult(0));
}

void ArchiveWriter::writeData(const QString &diskPath)
{
    QFile file(diskPath);
    Pakwright::openForRead(&file);
    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (archive_write_data(m_writer, buffer.constData(), size_t(read)) < 0)
            fail(m_writer);
        // The count runs on across entries: a 10-byte file followed by a 5-byte one ends with
        // reports of 10 and 15.
        m_completed += quint64(read);
        throwIfFailed(m_callback->SetCompleted(&m_completed));
    }
    // The loop ends on 0 at the end of the file and on -1 for an error, so the two are told apart
    // here.
    if (read < 0) {
        throw SevenZipException(tr("Could not read %1: %2")
                                .arg(diskPath, file.errorString()));
    }
}

void ArchiveWriter::fail(archive *a)
{
    // Takes libarchive's text before the exception unwinds to code that frees the handle.
    setLastError(archiveError(a));
    throw SevenZipException(tr("Could not create archive %1. %2")
                            .arg(m_name, errorMessageFrom7zResult(E_FAIL)));
}

UpdateCallback::UpdateCallback()
    : m_impl(new UpdateCallbackImpl)
{
}

UpdateCallback::~UpdateCallback() = default;

UpdateCallbackImpl *UpdateCallback::impl()
{
    return m_impl.get();
}

void UpdateCallback::setTarget(QFileDevice *target)
{
    m_impl->setTarget(target);
}

void UpdateCallback::setSourcePaths(const QStringList &paths)
{
    m_impl->setSourcePaths(paths);
}

UpdateCallbackImpl::UpdateCallbackImpl() = default;
UpdateCallbackImpl::~UpdateCallbackImpl() = default;

// This hook and those below accept everything, so by themselves they don't stop the packing.
HRESULT UpdateCallbackImpl::SetCompleted(const quint64 *)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::CheckBreak()
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::Finilize()
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::GetStream(const QString &, bool)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::SetOperationResult(int)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::StartArchive(const QString &, bool)
{
    return S_OK;
}

HRESULT UpdateCallbackImpl::FinishArchive()
{
    return S_OK;
}

void UpdateCallbackImpl::setTarget(QFileDevice *target)
{
    m_target = target;
}

void UpdateCallbackImpl::setSourcePaths(const QStringList &paths)
{
    m_sourcePaths = paths;
}

} // namespace Lib7z

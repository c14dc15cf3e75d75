/*
 * Builds a local package repository from an offline installer: metadata from the compiled-in
 * resources, package data from the installer binary. performOperation runs a folder-creating and a
 * copying operation as steps, reads package names and versions from Updates.xml, then packs the
 * metadata of each package and writes its data files beside it. AutoHelper carries the list of
 * written files through the steps and stores it at the end, whatever the result. undoOperation
 * works through that list and finally removes the folder recorded under "createddir". Each step
 * has to keep the list in line with the disk.
 */
#include "createlocalrepositoryoperation.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "copydirectoryoperation.h"
#include "errors.h"
#include "fileio.h"
#include "fileutils.h"
#include "lib7z_facade.h"
#include "packagemanagercore.h"
#include "wexupdaterupdateoperations.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

namespace Pakwright {

namespace {

// Must match the key under which CopyDirectoryOperation stores its list, as that list is read with
// this constant.
const QLatin1String filesKey("files");
// Read from the folder-creating step and stored again here under the same name.
const QLatin1String createdDirKey("createddir");

// However a step ends, the progress is full and the files written so far are stored, so that
// undo finds them.
class AutoHelper
{
public:
    // Undo passes in the stored list; performOperation starts with an empty one.
    explicit AutoHelper(CreateLocalRepositoryOperation *operation,
                        const QStringList &files = QStringList())
        : files(files)
        , m_operation(operation)
    {
    }
    ~AutoHelper()
    {
        m_operation->emitFullProgress();
        m_operation->setValue(filesKey, files);
    }

    // Public because the steps add and drop entries directly; what it holds at destruction is what
    // undo will see.
    QStringList files;

private:
    CreateLocalRepositoryOperation *m_operation;
};

namespace Static {

// Copies of compiled-in resources are read-only.
void fixPermissions(const QString &path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.isEmpty())
            break;
        // A link is left alone: its target may lie anywhere.
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        // Gives rw-r--r--. Only regular files get here, so folders keep the execute bit needed to
        // enter them.
        if (!QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ReadUser | QFileDevice::WriteUser
                                   | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
            throw Error(CreateLocalRepositoryOperation::tr("Could not set file permissions %1!")
                        .arg(file));
        }
    }
}

void removeDirectory(const QString &path, AutoHelper *helper)
{
    // Qualified because the function being defined hides the outer one of the same name.
    Pakwright::removeDirectory(path, false);
    // Only what lay in the folder: "config" must not take "configure.txt" with it.
    const QString prefix = path + QLatin1Char('/');
    QStringList &files = helper->files;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const QString &file) {
                    return file == path || file.startsWith(prefix);
                }), files.end());
}

} // namespace Static

} // namespace

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("CreateLocalRepository"));
}

void CreateLocalRepositoryOperation::backup()
{
}

bool CreateLocalRepositoryOperation::performOperation()
{
    // Declared outside the try block, so it is destroyed after the catch blocks and stores the
    // list for failures as well.
    AutoHelper helper(this);
    emit progressChanged(0.0);

    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    try {
        const QString installerPath = QFileInfo(arguments().at(0)).absoluteFilePath();
        // The trailing slash is needed twice: names are appended directly below, and the copy step
        // takes the part before the last slash as its base. For "/home/u/repo" without it, the
        // files would land in "/home/u".
        const QString repoPath = QFileInfo(arguments().at(1)).absoluteFilePath() + QLatin1Char('/');

        const PackageManagerCore *const core =
                value(QLatin1String("installer")).value<PackageManagerCore *>();
        // The check is made only when a core object is set; without one the operation goes on.
        if (core && !core->isOfflineOnly()) {
            throw Pakwright::Error(tr("Installer needs to be an offline version: %1.")
                        .arg(QDir::toNativeSeparators(installerPath)));
        }

        // The copy step runs without forceOverwrite and would stop at the first file left from an
        // earlier repository. Undo does not bring the old content back.
        if (QFileInfo::exists(repoPath)) {
            Static::fixPermissions(repoPath);
            Pakwright::removeDirectory(repoPath, false);
        }

        WexUpdater::MkdirOperation mkdir;
        mkdir.setArguments(QStringList(repoPath));
        mkdir.backup();
        if (!mkdir.performOperation()) {
            setError(mkdir.error(), mkdir.errorString());
            return false;
        }
        // The step object is local, so its record is taken over here; undo needs it as the upper
        // limit for removing folders.
        setValue(createdDirKey, mkdir.value(createdDirKey));

        CopyDirectoryOperation copy;
        // Both paths end in a slash, so the content of the resource folder lands directly in the
        // repository: ":/metadata/Updates.xml" becomes "Updates.xml" under repoPath, where it is
        // opened below.
        copy.setArguments({ QLatin1String(":/metadata/"), repoPath });
        connect(&copy, &CopyDirectoryOperation::outputTextChanged,
                this, &CreateLocalRepositoryOperation::outputTextChanged);
        const bool copied = copy.performOperation();
        // Taken before the result is looked at, so that the files of a half-finished copy can be
        // undone.
        helper.files = copy.value(filesKey).toStringList();
        if (!copied) {
            setError(copy.error(), copy.errorString());
            return false;
        }

        emit progressChanged(0.25);
        Static::fixPermissions(repoPath);

        QFile updatesXml(repoPath + QLatin1String("Updates.xml"));
        if (!updatesXml.exists() || !updatesXml.open(QIODevice::ReadOnly))
            throw Pakwright::Error(tr("Could not open file: %1").arg(updatesXml.fileName()));
        QDomDocument document;
        QString parseError;
        if (!document.setContent(&updatesXml, &parseError))
            throw Pakwright::Error(tr("Could not read: %1. Error: %2").arg(updatesXml.fileName(), parseError));
        updatesXml.close();

        // Maps package name to version. If a name occurs twice, the later version replaces the
        // earlier one; a package without a Version element gets an empty string.
        QHash<QString, QString> versions;
        const QDomElement root = document.documentElement();
        for (QDomElement package = root.firstChildElement(); !package.isNull();
             package = package.nextSiblingElement()) {
            if (package.tagName() != QLatin1String("PackageUpdate"))
                continue;
            QString packageName;
            QString version;
            for (QDomElement element = package.firstChildElement(); !element.isNull();
                 element = element.nextSiblingElement()) {
                if (element.tagName() == QLatin1String("Name"))
                    packageName = element.text();
                else if (element.tagName() == QLatin1String("Version"))
                    version = element.text();
            }
            versions.insert(packageName, version);
        }

        emit progressChanged(0.5);
        QFile installer(installerPath);
        if (!installer.open(QIODevice::ReadOnly)) {
            throw Pakwright::Error(tr("Could not open file: %1. Error: %2")
                        .arg(installer.fileName(), installer.errorString()));
        }
        ResourceCollectionManager manager;
        // Fills the manager with the resource collections, which are looked up by package name in
        // the loop below.
        BinaryContent::readBinaryContent(&installer, nullptr, &manager, nullptr, AppendedDataCookie);

        // The single-precision value is what the progress display has always been given.
        const float packagesStart = 0.65f;
        emit progressChanged(packagesStart);
        const QStringList names = versions.keys();
        for (int i = 0; i < names.count(); ++i) {
            const QString &packageName = names.at(i);
            const QString version = versions.value(packageName);
            const QString packageDir = repoPath + packageName;
            if (!QDir(repoPath).mkpath(packageName))
                throw Pakwright::Error(tr("Could not create target dir: %1.").arg(packageDir));

            // Made in the repository root, because inside packageDir the archive would lie in the
            // very folder being packed. For version "1.0.2" it is called "1.0.2meta.7z".
            QFile archive(repoPath + QString::fromLatin1("/%1meta.7z").arg(version));
            openForWrite(&archive);
            Lib7z::createArchive(&archive, QStringList(packageDir), nullptr);
            archive.close();

            const QFileInfoList entries = QDir(packageDir).entryInfoList(
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDir::Unsorted);
            // The loose metadata is in the archive now, so files and links directly in the folder
            // go; subfolders are passed over.
            for (const QFileInfo &entry : entries) {
                if (!entry.isSymLink() && !entry.isFile())
                    continue;
                QFile file(entry.absoluteFilePath());
                if (!file.remove()) {
                    throw Pakwright::Error(tr("Could not remove file %1: %2")
                                .arg(file.fileName(), file.errorString()));
                }
                // A removed file must leave the list too, or undo would announce removing
                // something that is gone.
                helper.files.removeAll(file.fileName());
            }

            const QString metaArchive = packageDir + QLatin1Char('/') + version
                    + QLatin1String("meta.7z");
            // Possible only now that the archive is closed and the folder's loose files are gone.
            // On success fileName() returns the new path, which is what the list and the signal
            // get.
            if (!archive.rename(metaArchive)) {
                throw Pakwright::Error(tr("Could not move file %1 to %2. Error: %3")
                            .arg(archive.fileName(), metaArchive, archive.errorString()));
            }
            helper.files.prepend(archive.fileName());
            emit outputTextChanged(archive.fileName());

            const QList<QSharedPointer<Resource>> resources =
                    manager.collectionByName(packageName.toUtf8()).resources();
            for (const QSharedPointer<Resource> &resource : resources) {
                const bool wasOpen = resource->isOpen();
                if (!wasOpen && !resource->open())
                    continue;
                // Leaves the resource as it was found: closed again only if it was opened here,
                // also when a line below throws.
                const auto closeResource = qScopeGuard([&resource, wasOpen] {
                    if (!wasOpen)
                        resource->close();
                });
                QFile target(packageDir + QDir::separator() + QString::fromUtf8(resource->name()));
                openForWrite(&target);
                Resource::copyData(resource.data(), &target);
                target.close();
                helper.files.prepend(target.fileName());
                emit outputTextChanged(target.fileName());
            }

            // Moves from 0.65 towards 0.9 without reaching it: four packages give 0.65, 0.7125,
            // 0.775 and 0.8375. The multiplication by 0.25 comes first, so the division is not an
            // integer one.
            emit progressChanged(packagesStart + 0.25 * i / names.count());
        }

        emit progressChanged(0.95);
        // repoPath already ends in a slash, so joining doubles it. cleanPath makes it one again,
        // as the prefix comparison with the listed paths is purely textual.
        Static::removeDirectory(QDir::cleanPath(repoPath + QLatin1String("/installer-config")),
                                &helper);
        Static::removeDirectory(QDir::cleanPath(repoPath + QLatin1String("/config")), &helper);
        const QFileInfoList qrcFiles = QDir(repoPath).entryInfoList(
                QStringList(QLatin1String("*.qrc")), QDir::Files);
        for (const QFileInfo &qrc : qrcFiles) {
            // A file that could not be removed stays in the list, which leaves it to undo.
            if (qrc.isSymLink() || !QFile::remove(qrc.absoluteFilePath()))
                continue;
            helper.files.removeAll(QDir::cleanPath(repoPath + QLatin1Char('/') + qrc.fileName()));
        }

        // Set only after all steps have succeeded.
        setValue(QLatin1String("local-repo"), repoPath);
        return true;
    } catch (const Lib7z::SevenZipException &e) {
        setError(OperationFailedError, e.message());
    } catch (const Pakwright::Error &e) {
        setError(OperationFailedError, e.message());
    } catch (...) {
        // Whatever else was thrown ends here too, so a caller sees false and an error text rather
        // than an exception.
        setError(OperationFailedError, tr("Unknown exception caught: %1.")
                 .arg(QLatin1String(Q_FUNC_INFO)));
    }
    return false;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    // The entries not removed yet stay listed, so that a retry goes on where this one stopped.
    AutoHelper helper(this, value(filesKey).toStringList());
    emit progressChanged(0.0);

    const QString createdDir = value(createdDirKey).toString();
    // Nothing above the folder perform created goes here; the folder itself goes last.
    const bool createdSomething = !createdDir.isEmpty() && createdDir != QDir::rootPath();
    // The first entry is dropped only after its file is gone. If "b" fails in the list c, b, a,
    // the helper stores b, a for the next try.
    while (!helper.files.isEmpty()) {
        const QString file = helper.files.first();
        emit outputTextChanged(tr("Removing file: %0").arg(file));
        const QFileInfo info(file);
        // A dangling link does not exist for exists() but still has to be removed; a path that is
        // gone already counts as done.
        if ((info.exists() || info.isSymLink()) && !QFile::remove(file)) {
            setError(InvalidArgumentsError, tr("Could not remove %0.").arg(file));
            return false;
        }
        helper.files.removeFirst();
        if (createdSomething)
            removeEmptyFoldersBelow(info.absolutePath(), createdDir);
    }

    // Without a recorded folder, or with one that has vanished, removing the files was the whole
    // job.
    if (!createdSomething || !QDir(createdDir).exists())
        return true;

    removeSystemGeneratedFiles(createdDir);
    // Cleared so that the message below cannot show an error left over from an earlier call.
    errno = 0;
    // rmdir takes only an empty folder, so files this operation did not list survive and make undo
    // fail.
    const bool removed = QDir().rmdir(createdDir);
    if (!removed) {
        setError(OperationFailedError, tr("Cannot remove directory %1: %2")
                 .arg(createdDir, errnoToQString(errno)));
    }
    return removed;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

CreateLocalRepositoryOperation *CreateLocalRepositoryOperation::clone() const
{
    return new CreateLocalRepositoryOperation;
}

// Called by the AutoHelper destructor, so progress reaches 1.0 after a failure as well and says
// nothing about success.
void CreateLocalRepositoryOperation::emitFullProgress()
{
    emit progressChanged(1.0);
}

} // namespace Pakwright

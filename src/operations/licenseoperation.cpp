/*
 * Writes license texts as files and deletes them again. The value "licenses" maps file names to
 * texts and is needed by both perform and undo, while "installer" supplies the target directory to
 * perform. Perform leaves the folder it used as the only argument, and undo finds the files
 * through that argument and the same names.
 */
#include "licenseoperation.h"

#include "fileutils.h"
#include "packagemanagercore.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace Pakwright {

LicenseOperation::LicenseOperation()
{
    setName(QLatin1String("License"));
}

void LicenseOperation::backup()
{
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(QLatin1String("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationFailedError, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core =
            value(QLatin1String("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationFailedError,
                 tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QString folder = QString::fromLatin1("%1/%2")
            .arg(core->value(QLatin1String("TargetDir")), QLatin1String("Licenses"));
    QDir().mkpath(folder);
    // Replaces the arguments before the first file is written, so undo knows the folder even if a
    // write fails.
    setArguments(QStringList(folder));

    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        const QString fileName = folder + QDir::separator() + it.key();
        QFile file(fileName);
        // The names come from the repository: none may write outside the folder.
        bool written = isContainedRelativePath(it.key())
                && file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        if (written) {
            QTextStream stream(&file);
            // Without this the stream would use the locale's codec, which may lack characters of
            // the text.
            stream.setCodec("UTF-8");
            stream << it.value().toString();
            QString errorString;
            // Text can wait in the stream's buffer until the end, so success is known only after
            // closing.
            written = closeAfterWriting(&stream, &file, &errorString);
        }
        if (!written) {
            setError(OperationFailedError, tr("Can not write license file: %1.").arg(fileName));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(QLatin1String("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationFailedError, tr("No license files found to delete."));
        return false;
    }

    const QStringList args = arguments();
    // With no argument, perform did not get as far as choosing a folder, and there is nothing to
    // delete.
    if (args.isEmpty())
        return true;

    const QString folder = args.first();
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        if (isContainedRelativePath(it.key()))
            QFile::remove(folder + QDir::separator() + it.key());
    }
    // Succeeds only on an empty folder, so one that holds other files stays, without an error.
    QDir().rmdir(folder);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

LicenseOperation *LicenseOperation::clone() const
{
    return new LicenseOperation;
}

} // namespace Pakwright

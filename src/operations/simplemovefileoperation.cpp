/*
 * Moves a file to a target and replaces what stood there. An existing target is first renamed
 * aside, then the source is renamed, and only after that is the old target deleted, so a failed
 * move can still be reversed. undoOperation renames the file back but does not restore the
 * replaced target.
 */
#include "simplemovefileoperation.h"

#include "errors.h"
#include "fileutils.h"

#include <QFile>
#include <QFileInfo>

namespace Pakwright {

SimpleMoveFileOperation::SimpleMoveFileOperation(QObject *parent)
    : QObject(parent)
{
    setName(QLatin1String("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    const QString source = arguments().at(0);
    const QString target = arguments().at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationFailedError, tr("None of the arguments can be empty: source '%1', target '%2'.")
                 .arg(source, target));
        return false;
    }

    // The old target is only moved aside, so that a rename that fails can put it back.
    QString aside;
    if (QFile::exists(target)) {
        const QFileInfo info(target);
        // isDir follows links, so the second test lets a link to a folder be moved aside, while a
        // real folder is refused.
        bool movedAside = !info.isDir() || info.isSymLink();
        if (movedAside) {
            try {
                aside = generateTemporaryFileName(target);
                movedAside = QFile::rename(target, aside);
            } catch (const Error &) {
                movedAside = false;
            }
        }
        if (!movedAside) {
            setError(OperationFailedError, tr("Cannot move source '%1' to target '%2', because "
                                              "target exists and is not removable.").arg(source, target));
            return false;
        }
    }

    QFile file(source);
    // QFile::rename does not overwrite an existing file, which is why the target had to be cleared
    // first.
    if (!file.rename(target)) {
        setError(OperationFailedError, tr("Cannot move source '%1' to target '%2': %3")
                 .arg(source, target, file.errorString()));
        // aside is empty when there was no old target, and then there is nothing to put back.
        if (!aside.isEmpty())
            QFile::rename(aside, target);
        return false;
    }
    if (!aside.isEmpty())
        deleteFileNowOrLater(aside);

    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    // value() gives an empty string for a missing argument, where at() would need the index to
    // exist.
    const QString source = arguments().value(0);
    const QString target = arguments().value(1);
    QFile::rename(target, source);
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(target, source));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

SimpleMoveFileOperation *SimpleMoveFileOperation::clone() const
{
    return new SimpleMoveFileOperation;
}

} // namespace Pakwright

/*
 * Replaces a text throughout one file: performOperation reads the whole file into memory, replaces
 * there and hands the result to rewriteFile. Undo reports success and leaves the new text in
 * place.
 */
#include "replaceoperation.h"

#include "fileutils.h"

#include <QFile>
#include <QTextStream>

namespace Pakwright {

ReplaceOperation::ReplaceOperation()
{
    setName(QLatin1String("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 3, tr("exactly 3")))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(OperationFailedError, tr("Failed to open %1 for reading").arg(fileName));
        return false;
    }
    QTextStream stream(&file);
    QString content = stream.readAll();
    // Closed before the rewrite, since Windows does not normally let an open file be replaced. The
    // stream is still needed afterwards, as encodedLike takes it to encode the new content.
    file.close();

    // Written beside the file and renamed over it, so a failed write leaves it as it was.
    QString errorString;
    switch (rewriteFile(fileName, encodedLike(stream, content.replace(args.at(1), args.at(2))),
                        &errorString)) {
    // Each result but Rewritten becomes an error of its own; only a failed write has further
    // detail in errorString.
    case RewriteResult::Rewritten:
        break;
    case RewriteResult::NotOpened:
        setError(OperationFailedError, tr("Failed to open %1 for writing").arg(fileName));
        return false;
    case RewriteResult::NotWritten:
        setError(OperationFailedError, tr("Failed to write %1: %2").arg(fileName, errorString));
        return false;
    }
    return true;
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

ReplaceOperation *ReplaceOperation::clone() const
{
    return new ReplaceOperation;
}

} // namespace Pakwright

/*
 * Replaces each line of a text file that starts with a given text. The three arguments are file,
 * search text and replacement; perform builds the new content in memory line by line and hands it
 * to rewriteFile. Undo reports success without touching the file, as the old lines are not kept.
 */
#include "linereplaceoperation.h"

#include "fileutils.h"

#include <QFile>
#include <QTextStream>

namespace Pakwright {

LineReplaceOperation::LineReplaceOperation()
{
    setName(QLatin1String("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 3, tr("exactly 3")))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(OperationFailedError, tr("Failed to open '%1' for reading.").arg(fileName));
        return false;
    }
    QTextStream stream(&file);
    QString content;
    while (!stream.atEnd()) {
        // Blanks around the line do not count in the search: with port= and port=8080, an indented
        // port=80 becomes port=8080 at the left margin. A search text that itself starts with a
        // blank never matches.
        const QString line = stream.readLine();
        // The whole line goes, its indentation included.
        content += line.trimmed().startsWith(args.at(1)) ? args.at(2) : line;
        // readLine drops the line end, so each line gets one back, also a last line that had none.
        content += QLatin1Char('\n');
    }
    // Some platforms do not let an open file be replaced.
    file.close();

    // Written beside the file and renamed over it, so a failed write leaves it as it was.
    QString errorString;
    switch (rewriteFile(fileName, encodedLike(stream, content), &errorString)) {
    case RewriteResult::Rewritten:
        break;
    case RewriteResult::NotOpened:
        setError(OperationFailedError, tr("Failed to open '%1' for writing.").arg(fileName));
        return false;
    case RewriteResult::NotWritten:
        setError(OperationFailedError, tr("Failed to write '%1': %2").arg(fileName, errorString));
        return false;
    }
    return true;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

LineReplaceOperation *LineReplaceOperation::clone() const
{
    return new LineReplaceOperation;
}

} // namespace Pakwright

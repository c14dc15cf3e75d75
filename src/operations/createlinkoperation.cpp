#include "createlinkoperation.h"

#include "link.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QLatin1String linkTargetKey("linktarget");

// The target as the link stores it: absolute from the current folder of the performing run.
QString absoluteTarget(const QString &target)
{
    return QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

} // namespace

namespace Pakwright {

CreateLinkOperation::CreateLinkOperation()
{
    setName(QLatin1String("CreateLink"));
}

void CreateLinkOperation::backup()
{
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2, 2, tr("exactly 2")))
        return false;

    const QString linkPath = arguments().at(0);
    const QString targetPath = arguments().at(1);
    // Stored first, so that the rollback of a failure here, too, knows which link is its own.
    const QString wanted = absoluteTarget(targetPath);
    setValue(linkTargetKey, wanted);

    Link link = Link::create(linkPath, targetPath);
    // A link that was there already counts only when it points where this one would.
    if (!link.exists() || link.targetPath() != wanted) {
        setError(OperationFailedError, tr("Could not create link from %1 to %2.").arg(linkPath, targetPath));
        return false;
    }
    return true;
}

bool CreateLinkOperation::undoOperation()
{
    const QString linkPath = arguments().value(0);
    Link link(linkPath);
    if (!link.exists())
        return true;

    const QString wanted = hasValue(linkTargetKey) ? value(linkTargetKey).toString()
                                                   : absoluteTarget(arguments().value(1));
    if (link.targetPath() != wanted)
        return true;

    if (!link.remove()) {
        setError(OperationFailedError, tr("Could not remove link from %1 to %2.")
                 .arg(linkPath, arguments().value(1)));
        return false;
    }
    const QFileInfo remaining(linkPath);
    return !remaining.exists() && !remaining.isSymLink();
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

CreateLinkOperation *CreateLinkOperation::clone() const
{
    return new CreateLinkOperation;
}

} // namespace Pakwright

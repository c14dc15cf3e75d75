/*
 * Stores an update's priority, source URL and attributes as the constructor received them; no
 * method changes them later.
 */
#include "wexupdaterupdate.h"

namespace WexUpdater {

class UpdatePrivate
{
public:
    int priority;
    QUrl sourceInfoUrl;
    QHash<QString, QVariant> data;
};

Update::Update(int priority, const QUrl &sourceInfoUrl, const QHash<QString, QVariant> &data)
    : d(new UpdatePrivate{priority, sourceInfoUrl, data})
{
}

Update::~Update() = default;

// A name missing from the attributes yields defaultValue, which is an invalid QVariant unless the
// caller passes one.
QVariant Update::data(const QString &name, const QVariant &defaultValue) const
{
    return d->data.value(name, defaultValue);
}

int Update::priority() const
{
    return d->priority;
}

QUrl Update::sourceInfoUrl() const
{
    return d->sourceInfoUrl;
}

} // namespace WexUpdater

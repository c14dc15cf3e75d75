/*
 * Declares a read-only record of one offered update, whose values are fixed at construction and
 * read through const getters.
 */
#ifndef WEXUPDATER_UPDATE_H
#define WEXUPDATER_UPDATE_H

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace WexUpdater {

class UpdatePrivate;

// One package entry offered by an update source.
class Update
{
public:
    Update(int priority, const QUrl &sourceInfoUrl, const QHash<QString, QVariant> &data);
    // Defined in the source file, where UpdatePrivate is complete, as unique_ptr needs that to
    // delete it.
    ~Update();

    QVariant data(const QString &name, const QVariant &defaultValue = QVariant()) const;
    int priority() const;
    QUrl sourceInfoUrl() const;

private:
    Q_DISABLE_COPY(Update)
    std::unique_ptr<UpdatePrivate> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_UPDATE_H

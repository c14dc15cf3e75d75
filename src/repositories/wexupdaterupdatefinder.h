#ifndef WEXUPDATER_UPDATEFINDER_H
#define WEXUPDATER_UPDATEFINDER_H

#include "wexupdatertask.h"

#include <QList>
#include <QString>

#include <memory>

namespace WexUpdater {

class Application;
class Update;
class UpdateFinderPrivate;

// Reads the Updates.xml of every update source and keeps one update per package: the higher
// version, on equal versions the higher source priority. run() returns when the search is over.
class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    explicit UpdateFinder(Application *application);
    ~UpdateFinder() override;

    // Owned by the finder; valid until its next run or its destruction.
    QList<Update *> updates() const;

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void slotDownloadDone();

private:
    friend class UpdateFinderPrivate;
    std::unique_ptr<UpdateFinderPrivate> d;
};

// Negative when first is older than second, 0 when they count as equal, positive when newer.
int compareVersion(const QString &first, const QString &second);

} // namespace WexUpdater

#endif // WEXUPDATER_UPDATEFINDER_H

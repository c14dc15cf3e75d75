#ifndef WEXUPDATER_UPDATESINFO_H
#define WEXUPDATER_UPDATESINFO_H

#include <QHash>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

namespace WexUpdater {

// One package entry of an Updates.xml, keyed by element name.
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

class UpdatesInfoData;

// One parsed Updates.xml; copies share the parsed content.
class UpdatesInfo
{
public:
    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    QString fileName() const;
    void setFileName(const QString &fileName);

    bool isValid() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_UPDATESINFO_H

/*
 * Declares an update source and the QObject that holds a list of them, backed by an XML file.
 * Sources are passed by value, so editing a returned one does not change the list; changes go
 * through the add and remove methods, which notify by signal.
 */
#ifndef WEXUPDATER_UPDATESOURCESINFO_H
#define WEXUPDATER_UPDATESOURCESINFO_H

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace WexUpdater {

// One place whose Updates.xml the update finder reads; higher priorities are preferred.
struct UpdateSourceInfo
{
    QString name;
    QString title;
    QString description;
    QUrl url;
    // Does not survive a save and reload, after which it is -1 again.
    int priority = -1;
};

// The priority takes no part: the same source with another priority is the same source.
bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs);

class UpdateSourcesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateSourcesInfo)

public:
    enum Error {
        ReadOk = 0,
        NotRead,
        OpenFailed,
        MalformedXml,
        BadContent,
        SaveFailed
    };

    explicit UpdateSourcesInfo(QObject *parent = nullptr);
    ~UpdateSourcesInfo() override;

    QString fileName() const;
    void setFileName(const QString &fileName);

    bool isValid() const;
    int error() const;
    QString errorString() const;

    bool isModified() const;
    void setModified(bool modified);

    int updateSourceInfoCount() const;
    UpdateSourceInfo updateSourceInfo(int index) const;
    void addUpdateSourceInfo(const UpdateSourceInfo &info);
    void removeUpdateSourceInfo(const UpdateSourceInfo &info);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    // Sent at the end of each refresh(), also a failed one, so listeners should look at isValid().
    void reset();
    void updateSourceInfoAdded(const WexUpdater::UpdateSourceInfo &info);
    void updateSourceInfoRemoved(const WexUpdater::UpdateSourceInfo &info);

private:
    class UpdateSourcesInfoData;
    std::unique_ptr<UpdateSourcesInfoData> d;
};

} // namespace WexUpdater

// Has to stand outside the namespace; it lets a source be carried in a QVariant.
Q_DECLARE_METATYPE(WexUpdater::UpdateSourceInfo)

#endif // WEXUPDATER_UPDATESOURCESINFO_H

#ifndef WEXUPDATER_PACKAGESINFO_H
#define WEXUPDATER_PACKAGESINFO_H

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace WexUpdater {

// One installed package.
struct PackageInfo
{
    QString name;
    QString pixmap;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool isVirtual = false;
    quint64 size = 0;
};

// The installed-packages file of one installation (components.xml).
class PackagesInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackagesInfo)

public:
    enum Error {
        ReadOk = 0,
        NotRead,
        OpenFailed,
        MalformedXml,
        BadContent
    };

    explicit PackagesInfo(QObject *parent = nullptr);
    ~PackagesInfo() override;

    QString fileName() const;
    void setFileName(const QString &fileName);

    // Returns true when it wrote the file; false when there was nothing to write or the write
    // failed. A failure is logged and leaves the object modified, so a later call tries again.
    bool writeToDisk();
    // Why the last writeToDisk() failed; empty when it wrote the file or had nothing to write.
    QString writeErrorString() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    void setApplicationName(const QString &name);
    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);

    int packageInfoCount() const;
    PackageInfo packageInfo(int index) const;
    QList<PackageInfo> packageInfos() const;
    int findPackageInfo(const QString &name) const;

    bool installPackage(const QString &name, const QString &version, const QString &title,
                        const QString &description, const QStringList &dependencies,
                        bool forcedInstallation, bool isVirtual, quint64 size,
                        const QString &inheritVersionFrom);
    bool updatePackage(const QString &name, const QString &version, const QDate &date);
    bool removePackage(const QString &name);
    void clearPackageInfoList();

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void reset();

private:
    class PackagesInfoData;
    std::unique_ptr<PackagesInfoData> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_PACKAGESINFO_H

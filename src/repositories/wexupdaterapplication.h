#ifndef WEXUPDATER_APPLICATION_H
#define WEXUPDATER_APPLICATION_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace WexUpdater {

class PackagesInfo;
class UpdateSourcesInfo;

// The key-value store of the updater application. By default the values live in the
// application's QSettings, group "WexUpdater".
class ConfigurationInterface
{
public:
    virtual ~ConfigurationInterface();
    virtual QVariant value(const QString &key) const;
    virtual void setValue(const QString &key, const QVariant &value);
};

// The updater's picture of the application being installed or maintained.
class Application : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    // Takes ownership of config; without one the values go to the default store.
    explicit Application(ConfigurationInterface *config = nullptr, QObject *parent = nullptr);
    ~Application() override;

    // The most recently constructed application, or null once that one is gone.
    static Application *instance();

    QString applicationDirectory() const;
    void setApplicationDirectory(const QString &dir);

    QString applicationName() const;
    QString applicationVersion() const;

    PackagesInfo *packagesInfo() const;
    UpdateSourcesInfo *updateSourcesInfo() const;

    void setPackagesXMLFileName(const QString &fileName);
    QString packagesXMLFileName() const;

    void setUpdateSourcesXMLFileName(const QString &fileName);
    QString updateSourcesXMLFileName() const;

    void addUpdateSource(const QString &name, const QString &title, const QString &description,
                         const QUrl &url, int priority);

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

public Q_SLOTS:
    void printError(int errorCode, const QString &error);

private:
    class ApplicationPrivate;
    std::unique_ptr<ApplicationPrivate> d;
};

} // namespace WexUpdater

#endif // WEXUPDATER_APPLICATION_H

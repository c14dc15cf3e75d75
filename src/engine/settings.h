/*
 * Declares a copyable settings object whose data is shared between copies until one of them is
 * modified. fromFileAndPrefix yields an object filled from a file; the typed getters read single
 * entries, and value() and values() reach entries by key. Repository and proxy setters change the
 * object at run time, and code holding an older copy does not see the change.
 */
#ifndef PAKWRIGHT_SETTINGS_H
#define PAKWRIGHT_SETTINGS_H

#include "repository.h"

#include <QMetaType>
#include <QMultiHash>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Pakwright {

class SettingsPrivate;

// The installer configuration: the elements of config.xml completed with defaults, and the
// repository sets and proxy settings that change while the installer runs.
class Settings
{
public:
    // Decides whether an unexpected element or attribute is an error or just a logged warning.
    // Malformed XML, a repeated top-level element and an empty Name or Version fail in both modes.
    enum ParseMode {
        Strict,
        Relaxed
    };

    // NoProxy is also what proxyType() reports before a type has been set.
    enum ProxyType {
        NoProxy,
        SystemProxy,
        ManualProxy
    };

    // Tells whether the stored set differs after an update, not whether the update contained
    // anything.
    enum RepositoryUpdateResult {
        RepositoriesUpdated,
        NoRepositoryUpdate
    };

    // Action name ("add", "remove", "replace") to the record it is about and, for "replace",
    // the record that takes its place.
    using RepositoryUpdates = QMultiHash<QString, QPair<Repository, Repository>>;

    // Starts without values, so the getters return their built-in fallbacks or empty results.
    Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    // Defined in the source file because the shared pointer needs the complete SettingsPrivate to
    // delete it.
    ~Settings();

    static Settings fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode mode);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariantList values(const QString &key, const QVariantList &defaults = QVariantList()) const;
    bool containsValue(const QString &key) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString adminTargetDir() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString removeTargetDir() const;
    QString runProgram() const;
    QString runProgramDescription() const;
    QString wizardStyle() const;
    QString titleColor() const;
    QString controlScript() const;
    QString configurationFileName() const;

    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool repositorySettingsPageVisible() const;
    void setRepositorySettingsPageVisible(bool visible);
    bool dependsOnLocalInstallerBinary() const;
    bool createLocalRepository() const;

    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;

    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString installerWindowIcon() const;
    QString installerApplicationIcon() const;
    static QString systemIconSuffix();

    QStringList runProgramArguments() const;
    void setRunProgramArguments(const QStringList &arguments);
    QStringList translations() const;
    void setTranslations(const QStringList &translations);

    ProxyType proxyType() const;
    void setProxyType(ProxyType type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    // The repositories in effect: the three groups together, or the temporary one alone while
    // hasReplacementRepos() is true.
    QSet<Repository> repositories() const;
    bool hasReplacementRepos() const;

    QSet<Repository> defaultRepositories() const;
    void addDefaultRepositories(const QSet<Repository> &repositories);
    void setDefaultRepositories(const QSet<Repository> &repositories);
    // Applies replacements before removals and removals before additions, matching repositories by
    // URL.
    RepositoryUpdateResult updateDefaultRepositories(const RepositoryUpdates &updates);

    QSet<Repository> userRepositories() const;
    void addUserRepositories(const QSet<Repository> &repositories);
    void setUserRepositories(const QSet<Repository> &repositories);
    RepositoryUpdateResult updateUserRepositories(const RepositoryUpdates &updates);

    QSet<Repository> temporaryRepositories() const;
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);

private:
    // Copy on write: non-const access makes a private copy if the data is shared.
    QSharedDataPointer<SettingsPrivate> d;
};

} // namespace Pakwright

// Lets a Settings be carried in a QVariant.
Q_DECLARE_METATYPE(Pakwright::Settings)

#endif // PAKWRIGHT_SETTINGS_H

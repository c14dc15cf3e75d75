/*
 * Looks up installer variables and expands @Name@ references in text, taking a stored variable
 * first and the configuration setting after it. The public class takes the lock and delegates; the
 * private class does the lookups without locking, so its methods expect the caller to hold the
 * lock or to be the sole user of the object. Lookup and expansion call each other: expanding text
 * looks up names, and looking up TargetDir may expand the configured text.
 */
#include "packagemanagercoredata.h"

#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace Pakwright {

namespace {

const QLatin1String targetDirKey("TargetDir");

} // namespace

class PackageManagerCoreDataPrivate
{
public:
    PackageManagerCoreDataPrivate() = default;
    // Written out because the lock cannot be copied: the copy takes the settings and variables and
    // starts with an unlocked lock of its own.
    PackageManagerCoreDataPrivate(const PackageManagerCoreDataPrivate &other)
        : settings(other.settings)
        , variables(other.variables)
    {}

    // The target directory with "~/" resolved against the home directory. Only a direct
    // lookup falls back to the configuration: a TargetDir that names @TargetDir@ would
    // otherwise expand itself without end.
    QString targetDir(const QVariant &defaultValue, bool fallBack) const
    {
        // A missing and an empty TargetDir both read as empty here, so either one leads to the
        // configured value.
        QString dir = variables.value(targetDirKey);
        // With a configured "@TargetDir@/sub" and no stored variable, the inner lookup runs with
        // fallBack false and yields an empty string, which ends the recursion after one level.
        if (dir.isEmpty() && fallBack)
            dir = replace(settings.value(targetDirKey, defaultValue).toString(), false);
        // With the home directory /home/me, "~/App" becomes /home/me/App; a lone "~" is returned
        // unchanged.
        if (dir.startsWith(QLatin1String("~/")))
            return QDir::home().absoluteFilePath(dir.mid(2));
        return dir;
    }

    QVariant value(const QString &key, const QVariant &defaultValue, bool fallBack) const
    {
        if (key == targetDirKey)
            return targetDir(defaultValue, fallBack);
        const auto it = variables.constFind(key);
        // Presence decides, not content: a variable stored as empty still hides the setting of the
        // same name. Only TargetDir, handled above, treats empty as unset.
        if (it != variables.constEnd())
            return it.value();
        return settings.value(key, defaultValue);
    }

    QString replace(const QString &text, bool fallBack) const
    {
        // Passes fallBack on to each nested lookup, so a TargetDir met inside the text follows the
        // rule of the outer call. A name found in neither table has a null value and is replaced
        // by an empty string.
        return replaceDelimitedNames(text, QLatin1Char('@'), [this, fallBack](const QString &name) {
            return value(name, QVariant(), fallBack).toString();
        });
    }

    Settings settings;
    QHash<QString, QString> variables;
    // Operations on pool threads read and set variables while the GUI thread waits in a local
    // event loop. Recursive, so that a thread reading again inside its own read cannot wait
    // behind a queued writer.
    mutable QReadWriteLock lock { QReadWriteLock::Recursive };
};

PackageManagerCoreData::PackageManagerCoreData()
    : d(new PackageManagerCoreDataPrivate)
{
}

// The caller's variables go in first, so the built-in and configured entries inserted afterwards
// win when names collide. No lock is needed, as no other thread can know the object yet.
PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : d(new PackageManagerCoreDataPrivate)
{
    QHash<QString, QString> &table = d->variables;
    table = variables;
    table.insert(QLatin1String("rootDir"), QDir::rootPath());
    table.insert(QLatin1String("homeDir"), QDir::homePath());
    table.insert(QLatin1String("RootDir"), QDir::rootPath());
    table.insert(QLatin1String("HomeDir"), QDir::homePath());
    table.insert(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
    table.insert(QLatin1String("InstallerDirPath"), QCoreApplication::applicationDirPath());
    table.insert(QLatin1String("InstallerFilePath"), QCoreApplication::applicationFilePath());
    table.insert(QLatin1String("ApplicationsDir"), QLatin1String("/opt"));
    table.insert(QLatin1String("os"), QLatin1String("x11"));

    const Settings &settings = d->settings = Settings::fromFileAndPrefix(
            QLatin1String(":/metadata/installer-config/config.xml"),
            QLatin1String(":/metadata/installer-config/"), Settings::Relaxed);
    table.insert(QLatin1String("ProductName"), settings.applicationName());
    table.insert(QLatin1String("ProductVersion"), settings.version());
    table.insert(QLatin1String("Title"), settings.title());
    table.insert(QLatin1String("Publisher"), settings.publisher());
    table.insert(QLatin1String("Url"), settings.url());
    table.insert(QLatin1String("StartMenuDir"), settings.startMenuDir());
    table.insert(QLatin1String("TargetConfigurationFile"), settings.configurationFileName());
    table.insert(QLatin1String("LogoPixmap"), settings.logo());
    table.insert(QLatin1String("WatermarkPixmap"), settings.watermark());
    table.insert(QLatin1String("BannerPixmap"), settings.banner());
    // Inserted only when configured, so that an empty description does not overwrite one passed in
    // by the caller.
    if (!settings.runProgramDescription().isEmpty())
        table.insert(QLatin1String("RunProgramDescription"), settings.runProgramDescription());
    // Expanded after the other variables are in the table, since the text may name them:
    // "@ApplicationsDir@/App" gives /opt/App. RemoveTargetDir comes last so that @TargetDir@ in it
    // finds the directory stored here.
    table.insert(targetDirKey, d->replace(settings.targetDir(), true));
    table.insert(QLatin1String("RemoveTargetDir"), d->replace(settings.removeTargetDir(), true));
}

PackageManagerCoreData::PackageManagerCoreData(const PackageManagerCoreData &other)
{
    // The lock must be held before the copy begins, which is why the data is copied in the body
    // and not in an initializer list.
    QReadLocker locker(&other.d->lock);
    d.reset(new PackageManagerCoreDataPrivate(*other.d));
}

PackageManagerCoreData &PackageManagerCoreData::operator=(const PackageManagerCoreData &other)
{
    if (this == &other)
        return *this;
    // Copies into locals first, so that the source's lock is released before this object's lock is
    // taken. Holding both at once could deadlock two threads that assign a pair of objects to each
    // other.
    Settings settings;
    QHash<QString, QString> variables;
    {
        QReadLocker locker(&other.d->lock);
        settings = other.d->settings;
        variables = other.d->variables;
    }
    QWriteLocker locker(&d->lock);
    d->settings = settings;
    d->variables = variables;
    return *this;
}

PackageManagerCoreData::~PackageManagerCoreData() = default;

// Drops the built-in variables too and does not refill them; later lookups see only default
// settings until values are set or assigned again.
void PackageManagerCoreData::clear()
{
    QWriteLocker locker(&d->lock);
    d->variables.clear();
    d->settings = Settings();
}

// The reference stays bound to this object, so clear() and assignment change what it shows. The
// lock does not cover access through it.
Settings &PackageManagerCoreData::settings()
{
    return d->settings;
}

const Settings &PackageManagerCoreData::settings() const
{
    return d->settings;
}

// Lists stored variables only. contains() also accepts names known just to the configuration, so
// it can be true for a key that is absent here.
QStringList PackageManagerCoreData::keys() const
{
    QReadLocker locker(&d->lock);
    return d->variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    QReadLocker locker(&d->lock);
    return d->variables.contains(key) || d->settings.containsValue(key);
}

// Returns true only when the stored text changes. A missing key compares equal to an empty value,
// so storing "" under an unknown key returns false and adds no entry.
bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    QWriteLocker locker(&d->lock);
    if (d->variables.value(key) == value)
        return false;
    d->variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    QReadLocker locker(&d->lock);
    return d->value(key, defaultValue, true);
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    QReadLocker locker(&d->lock);
    return d->replace(text, true);
}

QByteArray PackageManagerCoreData::replaceVariables(const QByteArray &text) const
{
    QReadLocker locker(&d->lock);
    // Latin-1 maps every byte to one character and back, so the scanner sees the '@' bytes
    // exactly; names and values pass through the local 8-bit encoding.
    const auto latin1 = [](const QByteArray &bytes) {
        // The explicit size keeps zero bytes inside the data from ending the text early.
        return QString::fromLatin1(bytes.constData(), bytes.size());
    };
    const QString replaced = replaceDelimitedNames(latin1(text), QLatin1Char('@'),
                                                   [this, &latin1](const QString &name) {
        // Turns the name back into its raw bytes before decoding it, so a multi-byte name matches
        // its key in the table. The value goes the opposite way, and the final toLatin1() restores
        // its encoded bytes.
        const QString decoded = QString::fromLocal8Bit(name.toLatin1());
        return latin1(d->value(decoded, QVariant(), true).toString().toLocal8Bit());
    });
    return replaced.toLatin1();
}

} // namespace Pakwright

/*
 * Reads config.xml into a key/value store and holds the installer's settings there while the
 * program runs. fromFileAndPrefix drives a ConfigReader over the XML, stores the elements, turns a
 * reader error into an Error and then fills in defaults, some of which build on earlier ones. The
 * typed getters and setters are thin views on one multi-hash in SettingsPrivate, which copies of a
 * Settings share until one of them is changed. Repositories live in three groups, default, user
 * and temporary; repositories() merges them or, while the replacement flag is set, returns the
 * temporary group alone.
 */
#include "settings.h"

#include "errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace Pakwright {

namespace {

// The default repositories are kept under this key and not under RemoteRepositories, the element
// that fills it. Looking up the element name in the map finds nothing.
const QLatin1String repositoriesKey("Repositories");
const QLatin1String userRepositoriesKey("UserRepositories");
const QLatin1String temporaryRepositoriesKey("TemporaryRepositories");
// The prefix shares the map with the elements and is stored before the first of them is read, so
// an element named Prefix is refused as a duplicate in either mode.
const QLatin1String prefixKey("Prefix");
const QLatin1String runProgramArgumentsKey("RunProgramArguments");
const QLatin1String translationsKey("Translations");

// The elements accepted below the root without a report. A new setting needs its name here, or
// strict mode fails on a file that uses it and relaxed mode logs a warning. The comparison is
// case-sensitive.
const QStringList &elementNames()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList names = {
        QLatin1String("Name"), QLatin1String("Version"), QLatin1String("Title"),
        QLatin1String("Publisher"), QLatin1String("ProductUrl"), QLatin1String("TargetDir"),
        QLatin1String("AdminTargetDir"), QLatin1String("InstallerApplicationIcon"),
        QLatin1String("InstallerWindowIcon"), QLatin1String("Logo"), QLatin1String("Watermark"),
        QLatin1String("Banner"), QLatin1String("Background"), QLatin1String("StartMenuDir"),
        QLatin1String("MaintenanceToolName"), QLatin1String("MaintenanceToolIniFile"),
        QLatin1String("RemoveTargetDir"), QLatin1String("RunProgram"),
        QLatin1String("RunProgramArguments"), QLatin1String("RunProgramDescription"),
        QLatin1String("DependsOnLocalInstallerBinary"), QLatin1String("AllowSpaceInPath"),
        QLatin1String("AllowNonAsciiCharacters"), QLatin1String("WizardStyle"),
        QLatin1String("TitleColor"), QLatin1String("WizardDefaultWidth"),
        QLatin1String("WizardDefaultHeight"), QLatin1String("RepositorySettingsPageVisible"),
        QLatin1String("TargetConfigurationFile"), QLatin1String("RemoteRepositories"),
        QLatin1String("Translations"), QLatin1String("ControlScript"),
        QLatin1String("CreateLocalRepository")
    };
    return names;
}

QString unexpectedElement(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected element '%1'.").arg(name);
}

QString unexpectedAttribute(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected attribute for element '%1'.").arg(name);
}

// Reads one config.xml. In relaxed mode what does not belong is logged and skipped; in strict
// mode it becomes the reader's error, which ends every loop.
class ConfigReader
{
public:
    // The file must already be open and must outlive this object, because the stream reader pulls
    // its data from it step by step.
    ConfigReader(QFile *file, Settings::ParseMode mode)
        : m_reader(file)
        , m_mode(mode)
        , m_fileName(file->fileName())
    {}

    // fromFileAndPrefix reads the top level through this same reader, so both sides move one
    // cursor and must leave it where the other expects it.
    QXmlStreamReader &reader() { return m_reader; }

    // The only place where the parse mode matters. In relaxed mode the reader stays where it is
    // and the caller has to deal with the element; in strict mode the raised error makes atEnd()
    // true and later reads come back empty.
    void report(const QString &error)
    {
        if (m_mode == Settings::Strict) {
            m_reader.raiseError(error);
            return;
        }
        qWarning().noquote() << QString::fromLatin1("Ignoring following settings reader error in "
                                                    "%1, line %2, column %3: %4")
                                .arg(m_fileName).arg(m_reader.lineNumber())
                                .arg(m_reader.columnNumber()).arg(error);
    }

    // An element that does not belong where it stands is skipped whole, so that what follows
    // it is still read at its own level.
    void refuseElement()
    {
        // Name and attributes are taken before the skip, which moves the reader on to the closing
        // tag.
        report(unexpectedElement(m_reader.name()));
        if (!m_reader.attributes().isEmpty())
            report(unexpectedAttribute(m_reader.name()));
        m_reader.skipCurrentElement();
    }

    // Expects the reader on the start tag of the list element and leaves it on the matching end
    // tag. Items come from child elements and from loose text: "-x -y" followed by an Argument
    // element holding "two words" gives the three entries "-x", "-y" and "two words".
    QStringList readList(const QString &itemName, bool lowerCaseItems)
    {
        static const QRegularExpression blanks(QLatin1String("\\s+"));
        QStringList items;
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!m_reader.attributes().isEmpty()) {
                    report(unexpectedAttribute(m_reader.name()));
                    // The skip also consumes the child's end tag, which the EndElement case below
                    // would otherwise take for the end of the list.
                    m_reader.skipCurrentElement();
                } else if (m_reader.name() != itemName) {
                    report(unexpectedElement(m_reader.name()));
                    m_reader.skipCurrentElement();
                } else {
                    // This too reads past the item's end tag. An element nested inside the item
                    // raises a reader error in both modes.
                    const QString text = m_reader.readElementText();
                    items.append(lowerCaseItems ? text.toLower() : text);
                }
                break;
            // Loose text is split at blanks, so an entry that contains a blank needs an item
            // element of its own.
            case QXmlStreamReader::Characters:
                if (!m_reader.isWhitespace())
                    items += m_reader.text().toString().split(blanks, Qt::SkipEmptyParts);
                break;
            case QXmlStreamReader::EndElement:
                // The children have consumed their own end tags, so this one closes the list
                // element itself.
                return items;
            default:
                break;
            }
        }
        // Reached when the reader stops early with an error. The partial list does no harm, since
        // fromFileAndPrefix tests hasError() and throws.
        return items;
    }

    // Both loops rest on readNextStartElement() returning false at the end tag of the current
    // level. Each branch must therefore consume its child completely, or the following elements
    // would be read at the wrong level.
    QSet<Repository> readRepositories()
    {
        QSet<Repository> repositories;
        while (m_reader.readNextStartElement()) {
            if (m_reader.name() != QLatin1String("Repository")) {
                refuseElement();
                continue;
            }
            Repository repository(QUrl(), true);
            while (m_reader.readNextStartElement()) {
                // Enabled is read as a number: "1" switches the repository on, while "0" and text
                // that is no number, which toInt() turns into 0, switch it off.
                const QStringRef name = m_reader.name();
                if (name == QLatin1String("Url"))
                    repository.setUrl(QUrl(m_reader.readElementText()));
                else if (name == QLatin1String("Username"))
                    repository.setUsername(m_reader.readElementText());
                else if (name == QLatin1String("Password"))
                    repository.setPassword(m_reader.readElementText());
                else if (name == QLatin1String("DisplayName"))
                    repository.setDisplayName(m_reader.readElementText());
                else if (name == QLatin1String("Enabled"))
                    repository.setEnabled(m_reader.readElementText().toInt() != 0);
                else
                    refuseElement();
            }
            // Inserted only once its fields are complete, because an element of a QSet cannot be
            // altered after it has been hashed.
            repositories.insert(repository);
        }
        return repositories;
    }

private:
    QXmlStreamReader m_reader;
    Settings::ParseMode m_mode;
    QString m_fileName;
};

// Turns the values stored under one repository key back into a set; their order is lost and equal
// records become one.
QSet<Repository> repositorySet(const QVariantList &values)
{
    QSet<Repository> repositories;
    for (const QVariant &value : values)
        repositories.insert(value.value<Repository>());
    return repositories;
}

QList<QPair<Repository, Repository>> updatesOf(const Settings::RepositoryUpdates &updates,
                                               const char *action)
{
    // A multi-hash hands out the latest first; apply them in the order they were given.
    QList<QPair<Repository, Repository>> pairs = updates.values(QLatin1String(action));
    // Order matters for chains. Given A to B and then B to C, a repository A ends as C; the other
    // way round, B would not be found at first and the result would stay at B.
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// Applies "replace", then "remove", then "add" to the set; true when anything was applied.
bool applyRepositoryUpdates(QSet<Repository> &repositories,
                            const Settings::RepositoryUpdates &updates)
{
    // Updates name a repository by its URL, so the work is done on a hash keyed by it. Records of
    // the set that share a URL fall together here, and one of them is kept.
    QHash<QUrl, Repository> byUrl;
    for (const Repository &repository : qAsConst(repositories))
        byUrl.insert(repository.url(), repository);

    bool changed = false;
    // A replacement whose original is not in the set is dropped rather than added. If the new URL
    // is already taken, the new record overwrites the one there.
    for (const auto &update : updatesOf(updates, "replace")) {
        if (byUrl.remove(update.first.url()) > 0) {
            byUrl.insert(update.second.url(), update.second);
            changed = true;
        }
    }
    for (const auto &update : updatesOf(updates, "remove")) {
        if (byUrl.remove(update.first.url()) > 0)
            changed = true;
    }
    // An addition does not overwrite a record with the same URL. As removals have already run,
    // "remove" and "add" for one URL in the same batch still exchange the record.
    for (const auto &update : updatesOf(updates, "add")) {
        if (!byUrl.contains(update.first.url())) {
            byUrl.insert(update.first.url(), update.first);
            changed = true;
        }
    }
    // Dereferencing a QHash iterator yields the value, so this builds the set from the records and
    // not from the URLs. Without a change the caller's set is left untouched.
    if (changed)
        repositories = QSet<Repository>(byUrl.cbegin(), byUrl.cend());
    return changed;
}

} // namespace

// The implicitly shared data behind Settings. Access through d in a non-const method detaches it
// first, so a change does not reach other copies.
class SettingsPrivate : public QSharedData
{
public:
    // Plain keys hold one value; the three repository keys one value per repository.
    QMultiHash<QString, QVariant> valueMap;
    // Makes repositories() return the temporary group alone. The latest call that adds or sets
    // temporary repositories decides its value.
    bool replacementRepos = false;

    // replace() keeps a plain key at one value; insert() would stack a second one, and values()
    // would then return both.
    void setValue(const QString &key, const QVariant &value) { valueMap.replace(key, value); }

    // Keeps what the key already holds and does not look for equal records; those merge when
    // repositorySet() builds its set.
    void addRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        for (const Repository &repository : repositories)
            valueMap.insert(key, QVariant::fromValue(repository));
    }

    void setRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        // Removes all values of the key, so setting an empty set leaves the key absent.
        valueMap.remove(key);
        addRepositories(key, repositories);
    }

    // Works on a copy and writes it back only if it differs from what is stored. With A stored,
    // removing A and adding an identical A counts as applied in applyRepositoryUpdates, yet the
    // two sets compare equal and the answer is NoRepositoryUpdate.
    Settings::RepositoryUpdateResult updateRepositories(const QString &key,
                                                        const Settings::RepositoryUpdates &updates)
    {
        const QSet<Repository> stored = repositorySet(valueMap.values(key));
        QSet<Repository> repositories = stored;
        // Updates that leave the set as it was count as none: the metadata job restarts its
        // fetch on every reported change, and would never end on such an update.
        if (!applyRepositoryUpdates(repositories, updates) || repositories == stored)
            return Settings::NoRepositoryUpdate;
        setRepositories(key, repositories);
        return Settings::RepositoriesUpdated;
    }

    // A relative picture path lies below the prefix; resource and absolute paths stand as
    // they are.
    QString picturePath(const QString &key, const QString &suffix = QString()) const
    {
        const QString value = valueMap.value(key).toString();
        // An unset picture has to stay empty; otherwise prefix and suffix alone would form a path.
        if (value.isEmpty())
            return QString();
        // With the prefix "/opt/cfg", "logo.png" becomes "/opt/cfg/logo.png", while ":/installer"
        // with the suffix ".png" stays ":/installer.png".
        const QString path = value + suffix;
        if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char(':')))
            return path;
        return valueMap.value(prefixKey).toString() + QLatin1Char('/') + path;
    }
};

Settings::Settings()
    : d(new SettingsPrivate)
{
}

// Defaulted here, where SettingsPrivate is a complete type. A copy shares the data and merely
// raises its reference count.
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

// Throws Error when the file cannot be opened, when reading ends in an error, or when Name or
// Version is empty. The prefix is stored as given and comes into play when a picture path is
// resolved.
Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode mode)
{
    // A configuration embedded under this resource path takes precedence over the path passed in.
    const QString overrideConfig = QLatin1String(":/overrideconfig.xml");
    QFile file(QFileInfo::exists(overrideConfig) ? overrideConfig : path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QCoreApplication::translate("Settings",
                "Could not open settings file %1 for reading: %2").arg(path, file.errorString()));
    }

    ConfigReader config(&file, mode);
    QXmlStreamReader &reader = config.reader();
    // A wrong root element is an error in both modes. The loop below then ends at once and the
    // error is thrown after it.
    if (reader.readNextStartElement() && reader.name() != QLatin1String("Installer")) {
        reader.raiseError(QString::fromLatin1("Unexpected element '%1' as root element.")
                          .arg(reader.name()));
    }

    Settings s;
    s.d->setValue(prefixKey, prefix);
    while (reader.readNextStartElement()) {
        // A copy is needed because the reader's name belongs to its current token, and the
        // branches below move the reader on before the name is last used.
        const QString name = reader.name().toString();
        // In relaxed mode this only logs, and the element is still stored below under its name.
        // That is how UninstallerName and UninstallerIniFile, which elementNames() does not list,
        // reach the defaults further down.
        if (!elementNames().contains(name))
            config.report(unexpectedElement(reader.name()));
        if (!reader.attributes().isEmpty())
            config.report(unexpectedAttribute(reader.name()));
        // Raised directly and not through report(), so a repeated element fails in relaxed mode
        // too. The test looks at the map and must run before the element is stored.
        if (s.d->valueMap.contains(name))
            reader.raiseError(QString::fromLatin1("Element '%1' has been defined before.")
                              .arg(name));

        // Each branch has to leave the reader on the element's end tag, so that the loop goes on
        // with the next sibling.
        if (name == translationsKey) {
            s.setTranslations(config.readList(QLatin1String("Translation"), true));
        } else if (name == runProgramArgumentsKey) {
            s.setRunProgramArguments(config.readList(QLatin1String("Argument"), false));
        } else if (name == QLatin1String("RemoteRepositories")) {
            s.addDefaultRepositories(config.readRepositories());
        } else {
            // Nested elements are skipped and the text around them is kept; the default behaviour
            // of readElementText() would raise an error instead.
            s.d->setValue(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    // After an error the reads return nothing and the loops end, so one test here covers malformed
    // XML and raised errors alike. It must precede the checks for Name and Version, which would
    // otherwise blame a missing tag.
    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4").arg(path)
                    .arg(reader.lineNumber()).arg(reader.columnNumber()).arg(reader.errorString()));
    }

    const QString missing = QString::fromLatin1("Missing or empty <%1> tag in %2.");
    if (s.applicationName().isEmpty())
        throw Error(missing.arg(QLatin1String("Name"), file.fileName()));
    if (s.version().isEmpty())
        throw Error(missing.arg(QLatin1String("Version"), file.fileName()));

    // Fills in absent keys only: an element that is present but empty keeps its empty value.
    const auto setDefault = [&s](const QString &key, const QVariant &value) {
        if (!s.containsValue(key))
            s.d->setValue(key, value);
    };
    // Treats an empty element like an absent one, so an empty TargetConfigurationFile still yields
    // "components.xml".
    const auto setDefaultForEmpty = [&s](const QString &key, const QVariant &value) {
        if (s.value(key).toString().isEmpty())
            s.d->setValue(key, value);
    };
    // This default has no suffix because installerApplicationIcon() appends it on reading.
    // installerWindowIcon() does not, so the default below carries it.
    setDefault(QLatin1String("InstallerApplicationIcon"), QLatin1String(":/installer"));
    setDefault(QLatin1String("InstallerWindowIcon"),
               QString(QLatin1String(":/installer") + systemIconSuffix()));
    setDefault(QLatin1String("RemoveTargetDir"), QLatin1String("true"));
    // The tool name must be settled before the default of the ini file, which is built from it:
    // with none of these elements given, "maintenancetool" leads to "maintenancetool.ini".
    setDefaultForEmpty(QLatin1String("MaintenanceToolName"),
                       s.value(QLatin1String("UninstallerName"), QLatin1String("maintenancetool")));
    setDefaultForEmpty(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
    setDefaultForEmpty(QLatin1String("MaintenanceToolIniFile"),
                       s.value(QLatin1String("UninstallerIniFile"),
                               QString(s.maintenanceToolName() + QLatin1String(".ini"))));
    // These three match the fallbacks in the getters, so a Settings that was not read from a file
    // gives the same answers. Change both places together.
    setDefault(QLatin1String("DependsOnLocalInstallerBinary"), false);
    setDefault(QLatin1String("RepositorySettingsPageVisible"), true);
    setDefault(QLatin1String("CreateLocalRepository"), false);
    return s;
}

// For a key with several values, such as a repository key, this gives the one inserted last. The
// default stands in for an absent key, not for an empty stored value.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->valueMap.value(key, defaultValue);
}

// Returns the values with the latest first, or the defaults when the key holds none.
QVariantList Settings::values(const QString &key, const QVariantList &defaults) const
{
    const QVariantList stored = d->valueMap.values(key);
    return stored.isEmpty() ? defaults : stored;
}

// Also true for an empty element, since that is stored as well.
bool Settings::containsValue(const QString &key) const
{
    return d->valueMap.contains(key);
}

// Not empty after fromFileAndPrefix, which throws otherwise; a default-constructed Settings
// returns an empty string.
QString Settings::applicationName() const
{
    return d->valueMap.value(QLatin1String("Name")).toString();
}

QString Settings::version() const
{
    return d->valueMap.value(QLatin1String("Version")).toString();
}

QString Settings::title() const
{
    return d->valueMap.value(QLatin1String("Title")).toString();
}

QString Settings::publisher() const
{
    return d->valueMap.value(QLatin1String("Publisher")).toString();
}

// Stored under the element name ProductUrl, so value() needs that key.
QString Settings::url() const
{
    return d->valueMap.value(QLatin1String("ProductUrl")).toString();
}

QString Settings::targetDir() const
{
    return d->valueMap.value(QLatin1String("TargetDir")).toString();
}

QString Settings::adminTargetDir() const
{
    return d->valueMap.value(QLatin1String("AdminTargetDir")).toString();
}

QString Settings::startMenuDir() const
{
    return d->valueMap.value(QLatin1String("StartMenuDir")).toString();
}

QString Settings::maintenanceToolName() const
{
    return d->valueMap.value(QLatin1String("MaintenanceToolName")).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->valueMap.value(QLatin1String("MaintenanceToolIniFile")).toString();
}

// Handed out as text, "true" unless configured otherwise; the caller has to interpret it.
QString Settings::removeTargetDir() const
{
    return d->valueMap.value(QLatin1String("RemoveTargetDir")).toString();
}

QString Settings::runProgram() const
{
    return d->valueMap.value(QLatin1String("RunProgram")).toString();
}

QString Settings::runProgramDescription() const
{
    return d->valueMap.value(QLatin1String("RunProgramDescription")).toString();
}

QString Settings::wizardStyle() const
{
    return d->valueMap.value(QLatin1String("WizardStyle")).toString();
}

QString Settings::titleColor() const
{
    return d->valueMap.value(QLatin1String("TitleColor")).toString();
}

QString Settings::controlScript() const
{
    return d->valueMap.value(QLatin1String("ControlScript")).toString();
}

// The key is TargetConfigurationFile, which fromFileAndPrefix never leaves empty.
QString Settings::configurationFileName() const
{
    return d->valueMap.value(QLatin1String("TargetConfigurationFile")).toString();
}

// Elements are stored as text, and QVariant converts an empty string, "0" and "false" to false and
// other text to true. An empty element therefore means false here, although an absent one means
// true.
bool Settings::allowSpaceInPath() const
{
    return d->valueMap.value(QLatin1String("AllowSpaceInPath"), true).toBool();
}

bool Settings::allowNonAsciiCharacters() const
{
    return d->valueMap.value(QLatin1String("AllowNonAsciiCharacters"), false).toBool();
}

bool Settings::repositorySettingsPageVisible() const
{
    return d->valueMap.value(QLatin1String("RepositorySettingsPageVisible"), true).toBool();
}

void Settings::setRepositorySettingsPageVisible(bool visible)
{
    d->setValue(QLatin1String("RepositorySettingsPageVisible"), visible);
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->valueMap.value(QLatin1String("DependsOnLocalInstallerBinary"), false).toBool();
}

bool Settings::createLocalRepository() const
{
    return d->valueMap.value(QLatin1String("CreateLocalRepository"), false).toBool();
}

// Returns 0 when the element is absent or its text is no number.
int Settings::wizardDefaultWidth() const
{
    return d->valueMap.value(QLatin1String("WizardDefaultWidth"), 0).toInt();
}

int Settings::wizardDefaultHeight() const
{
    return d->valueMap.value(QLatin1String("WizardDefaultHeight"), 0).toInt();
}

QString Settings::logo() const
{
    return d->picturePath(QLatin1String("Logo"));
}

QString Settings::watermark() const
{
    return d->picturePath(QLatin1String("Watermark"));
}

QString Settings::banner() const
{
    return d->picturePath(QLatin1String("Banner"));
}

QString Settings::background() const
{
    return d->picturePath(QLatin1String("Background"));
}

QString Settings::installerWindowIcon() const
{
    return d->picturePath(QLatin1String("InstallerWindowIcon"));
}

// The configured value must leave the suffix out, since it is added here: "icons/app" is looked
// for as "icons/app.png" below the prefix.
QString Settings::installerApplicationIcon() const
{
    return d->picturePath(QLatin1String("InstallerApplicationIcon"), systemIconSuffix());
}

QString Settings::systemIconSuffix()
{
    return QLatin1String(".png");
}

QStringList Settings::runProgramArguments() const
{
    return d->valueMap.value(runProgramArgumentsKey).toStringList();
}

void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->setValue(runProgramArgumentsKey, arguments);
}

QStringList Settings::translations() const
{
    return d->valueMap.value(translationsKey).toStringList();
}

void Settings::setTranslations(const QStringList &translations)
{
    d->setValue(translationsKey, translations);
}

// The type is kept as a plain int, and an absent key reads as NoProxy.
Settings::ProxyType Settings::proxyType() const
{
    return static_cast<ProxyType>(d->valueMap.value(QLatin1String("ProxyType"), NoProxy).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->setValue(QLatin1String("ProxyType"), int(type));
}

// Returns a default-constructed QNetworkProxy as long as none has been set.
QNetworkProxy Settings::ftpProxy() const
{
    return d->valueMap.value(QLatin1String("FtpProxy")).value<QNetworkProxy>();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->setValue(QLatin1String("FtpProxy"), QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    return d->valueMap.value(QLatin1String("HttpProxy")).value<QNetworkProxy>();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->setValue(QLatin1String("HttpProxy"), QVariant::fromValue(proxy));
}

// The sum is a set union, so a repository that equals one in another group appears once.
QSet<Repository> Settings::repositories() const
{
    if (d->replacementRepos)
        return temporaryRepositories();
    return defaultRepositories() + userRepositories() + temporaryRepositories();
}

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

QSet<Repository> Settings::defaultRepositories() const
{
    return repositorySet(d->valueMap.values(repositoriesKey));
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(repositoriesKey, repositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(repositoriesKey, repositories);
}

// Matches URLs within the default group alone; a user or temporary repository with the same URL is
// not affected.
Settings::RepositoryUpdateResult Settings::updateDefaultRepositories(
        const RepositoryUpdates &updates)
{
    return d->updateRepositories(repositoriesKey, updates);
}

QSet<Repository> Settings::userRepositories() const
{
    return repositorySet(d->valueMap.values(userRepositoriesKey));
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(userRepositoriesKey, repositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(userRepositoriesKey, repositories);
}

Settings::RepositoryUpdateResult Settings::updateUserRepositories(const RepositoryUpdates &updates)
{
    return d->updateRepositories(userRepositoriesKey, updates);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return repositorySet(d->valueMap.values(temporaryRepositoriesKey));
}

// The flag concerns the default and user groups, which repositories() then hides without deleting
// them. Temporary repositories already present stay, and a later call with false brings the hidden
// groups back.
void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->replacementRepos = replace;
    d->addRepositories(temporaryRepositoriesKey, repositories);
}

// Discards the earlier temporary repositories whatever the flag says. An empty set together with
// true makes repositories() return nothing.
void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->replacementRepos = replace;
    d->setRepositories(temporaryRepositoriesKey, repositories);
}

} // namespace Pakwright

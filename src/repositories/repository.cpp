/*
 * Keeps the settings of one package repository as a value: copies are deep, comparison covers the
 * whole state, and a hash and stream operators let it serve as a set key or as saved data. User
 * text enters through fromUserInput(), which moves credentials out of the URL into their own
 * fields. The stream operators mirror each other field by field, so they have to change together.
 * Each constructor also registers the type with Qt's meta-type system, which a QVariant needs
 * before it can stream a Repository.
 */
#include "repository.h"

#include "wexupdaterfiledownloaderfactory.h"

#include <QDataStream>
#include <QFileInfo>

namespace Pakwright {

class RepositoryPrivate
{
public:
    QUrl url;
    bool isDefault = false;
    bool enabled = false;
    QString username;
    QString password;
    QString displayName;
};

// Starts disabled and with an empty, invalid URL, unlike the URL constructor, which enables the
// repository.
Repository::Repository()
    : d(new RepositoryPrivate)
{
    registerMetaType();
}

Repository::Repository(const QUrl &url, bool isDefault)
    : d(new RepositoryPrivate)
{
    registerMetaType();
    d->url = url;
    d->isDefault = isDefault;
    d->enabled = true;
}

// Copies the private data instead of sharing it, so a later change to one copy leaves the other
// alone. No move operations are declared, so moves copy too and d stays non-null.
Repository::Repository(const Repository &other)
    : d(new RepositoryPrivate(*other.d))
{
    registerMetaType();
}

Repository &Repository::operator=(const Repository &other)
{
    *d = *other.d;
    return *this;
}

// Defaulted here because unique_ptr needs the complete RepositoryPrivate to delete it.
Repository::~Repository() = default;

void Repository::registerMetaType()
{
    // The static local runs the registration once per process, however many repositories are
    // built.
    static const bool registered = [] {
        qRegisterMetaType<Repository>("Repository");
        qRegisterMetaTypeStreamOperators<Repository>("Repository");
        return true;
    }();
    Q_UNUSED(registered)
}

Repository Repository::fromUserInput(const QString &text)
{
    QUrl url = QUrl::fromUserInput(text);
    // Text whose scheme has no downloader is tried as a path on disk; if nothing exists there, the
    // URL stays as it was parsed.
    if (!WexUpdater::FileDownloaderFactory::supportedSchemes().contains(url.scheme())) {
        const QString path = url.toString();
        if (QFileInfo::exists(path))
            url = QUrl(QLatin1String("file:///") + path);
    }

    // Read in decoded form before the URL is stripped: a password typed as p%40ss is stored as
    // p@ss.
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    // Null strings: empty ones would leave an empty "user:password@" section in the URL.
    url.setUserName(QString());
    url.setPassword(QString());

    Repository repository(url, false);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

bool Repository::isValid() const
{
    return d->url.isValid();
}

bool Repository::isDefault() const
{
    return d->isDefault;
}

QUrl Repository::url() const
{
    return d->url;
}

void Repository::setUrl(const QUrl &url)
{
    d->url = url;
}

bool Repository::isEnabled() const
{
    return d->enabled;
}

void Repository::setEnabled(bool enabled)
{
    d->enabled = enabled;
}

QString Repository::username() const
{
    return d->username;
}

void Repository::setUsername(const QString &username)
{
    d->username = username;
}

QString Repository::password() const
{
    return d->password;
}

void Repository::setPassword(const QString &password)
{
    d->password = password;
}

QString Repository::displayname() const
{
    return d->displayName.isEmpty() ? d->url.toString() : d->displayName;
}

void Repository::setDisplayName(const QString &displayName)
{
    d->displayName = displayName;
}

bool Repository::operator==(const Repository &other) const
{
    return d->url == other.d->url && d->isDefault == other.d->isDefault
            && d->enabled == other.d->enabled && d->username == other.d->username
            && d->password == other.d->password && d->displayName == other.d->displayName;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

// Equal repositories have equal URLs and so equal hashes; two that differ only in the user name
// share a hash and are told apart by operator==.
uint qHash(const Repository &repository)
{
    return qHash(repository.url());
}

QString displayNameWithoutPassword(const Repository &repository)
{
    const QString name = repository.displayname();
    // Also catches a display name that was set to the very text of the URL.
    if (name == repository.url().toString())
        return repository.url().toString(QUrl::RemovePassword);
    return name;
}

// Base64 of the UTF-8 bytes: admin becomes YWRtaW4=.
static QByteArray encodedText(const QString &text)
{
    return text.toUtf8().toBase64();
}

static QString decodedText(const QByteArray &bytes)
{
    return bytes.isNull() ? QString() : QString::fromUtf8(QByteArray::fromBase64(bytes));
}

// The password stays out of the stream: the stream form ends up in settings files. A
// repository that needs one asks for it again when it is fetched.
QDataStream &operator<<(QDataStream &stream, const Repository &repository)
{
    const RepositoryPrivate &d = *repository.d;
    // Six fields in the order operator>> reads them; the password's slot is written empty so that
    // the display name keeps its place.
    stream << d.url.toEncoded(QUrl::FullyEncoded | QUrl::RemovePassword).toBase64()
           << d.isDefault << d.enabled << encodedText(d.username) << QByteArray("")
           << encodedText(d.displayName);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, Repository &repository)
{
    QByteArray url, username, password, displayName;
    RepositoryPrivate &d = *repository.d;
    stream >> url >> d.isDefault >> d.enabled >> username >> password >> displayName;
    d.url = QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode);
    d.username = decodedText(username);
    d.password = decodedText(password);
    d.displayName = decodedText(displayName);
    return stream;
}

} // namespace Pakwright

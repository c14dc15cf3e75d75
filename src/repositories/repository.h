#ifndef PAKWRIGHT_REPOSITORY_H
#define PAKWRIGHT_REPOSITORY_H

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Pakwright {

class RepositoryPrivate;

// One repository: where it lives, whether it came with the installer, whether it is fetched,
// the credentials to reach it and the name shown to the user.
class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault);
    Repository(const Repository &other);
    Repository &operator=(const Repository &other);
    ~Repository();

    static void registerMetaType();
    static Repository fromUserInput(const QString &text);

    bool isValid() const;
    bool isDefault() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    QString displayname() const;
    void setDisplayName(const QString &displayName);

    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

private:
    friend QDataStream &operator<<(QDataStream &stream, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &stream, Repository &repository);

    std::unique_ptr<RepositoryPrivate> d;
};

uint qHash(const Repository &repository);
// The display name for log lines and messages: one that falls back to the URL leaves out the
// URL's password.
QString displayNameWithoutPassword(const Repository &repository);
QDataStream &operator<<(QDataStream &stream, const Repository &repository);
QDataStream &operator>>(QDataStream &stream, Repository &repository);

} // namespace Pakwright

Q_DECLARE_METATYPE(Pakwright::Repository)

#endif // PAKWRIGHT_REPOSITORY_H

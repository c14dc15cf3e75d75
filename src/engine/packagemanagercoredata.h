/*
 * Declares the store that resolves installer variables and expands them in text or raw bytes.
 * Copies are independent, each with its own data and lock behind a private pointer.
 */
#ifndef PAKWRIGHT_PACKAGEMANAGERCOREDATA_H
#define PAKWRIGHT_PACKAGEMANAGERCOREDATA_H

#include "settings.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Pakwright {

class PackageManagerCoreDataPrivate;

// The installer variables, referred to as @Name@, over the installer configuration read from
// the meta resources.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData();
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);
    PackageManagerCoreData(const PackageManagerCoreData &other);
    PackageManagerCoreData &operator=(const PackageManagerCoreData &other);
    ~PackageManagerCoreData();

    void clear();

    Settings &settings();
    const Settings &settings() const;

    QStringList keys() const;
    bool contains(const QString &key) const;
    // Returns whether the stored value changed, so a caller can skip follow-up work when it did
    // not.
    bool setValue(const QString &key, const QString &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    QString replaceVariables(const QString &text) const;
    QByteArray replaceVariables(const QByteArray &text) const;

private:
    // The private class is incomplete here, so the destructor has to be defined in the source
    // file, where the type is complete.
    std::unique_ptr<PackageManagerCoreDataPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_PACKAGEMANAGERCOREDATA_H

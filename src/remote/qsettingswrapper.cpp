/*
 * Sends each settings call to one of two objects: the server's when createSocket() succeeds,
 * otherwise the local one held in QSettingsWrapperPrivate. The choice is made anew on every such
 * call, so groups, arrays and unsaved values belong to the side that was in charge at that moment.
 * A begin call and its matching end call therefore need to run while the same side is in charge.
 * The constructor arguments are kept beside the local object, because the server needs them to
 * open the same settings.
 */
#include "qsettingswrapper.h"

#include "permissionsettings.h"
#include "protocol.h"

namespace Pakwright {

// Holds the local settings object together with the values that createSocket() sends, so both
// sides are opened from the same description.
class QSettingsWrapperPrivate
{
public:
    // Inside the initializer list the bare names mean the parameters, not the members. fileName
    // stays empty here, since these settings are found by their names.
    QSettingsWrapperPrivate(const QString &organization, const QString &application,
                            QSettingsWrapper::Scope scope, QSettingsWrapper::Format format)
        : applicationName(application)
        , organizationName(organization)
        , scope(scope)
        , format(format)
        , settings(QSettings::Format(format), QSettings::Scope(scope), organization, application)
    {
    }

    // The server opens the same file by name with the names and scope the local object has.
    QSettingsWrapperPrivate(const QString &fileName, QSettingsWrapper::Format format)
        : fileName(fileName)
        , format(format)
        , settings(fileName, QSettings::Format(format))
    {
        // Read back in the body because the answers come from the settings object, which is
        // complete only after the initializer list has run.
        applicationName = settings.applicationName();
        organizationName = settings.organizationName();
        scope = QSettingsWrapper::Scope(settings.scope());
    }

    // Empty unless the object was built from a file name; sent to the server in both cases.
    QString fileName;
    QString applicationName;
    QString organizationName;
    QSettingsWrapper::Scope scope = QSettingsWrapper::UserScope;
    QSettingsWrapper::Format format = QSettingsWrapper::NativeFormat;
    // Built in both constructors, even if the calls later go to the server, so the local fallback
    // and format() and scope() have an object to ask.
    PermissionSettings settings;
};

// Fills in the native format and the user scope; the longest constructor does the work.
QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
                                   QObject *parent)
    : QSettingsWrapper(NativeFormat, UserScope, organization, application, parent)
{
}

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : QSettingsWrapper(NativeFormat, scope, organization, application, parent)
{
}

// The base class gets the protocol's name for the settings type, which tells this object apart
// from other remote kinds.
QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d_ptr(new QSettingsWrapperPrivate(organization, application, scope, format))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d_ptr(new QSettingsWrapperPrivate(fileName, format))
{
}

// Defaulted here and not in the header, because the unique_ptr can delete the private class only
// where its definition is known.
QSettingsWrapper::~QSettingsWrapper() = default;

// Decides where a call goes: true means that the server takes it, false that the caller has to use
// d->settings.
bool QSettingsWrapper::createSocket() const
{
    Q_D(const QSettingsWrapper);
    // The order is part of the protocol, and the enums travel as plain ints. System scope and INI
    // format for organization "Org" and application "App" give "App", "Org", 1, 1 and an empty
    // file name.
    return connectToServer(QVariantList() << d->applicationName << d->organizationName
                           << int(d->scope) << int(d->format) << d->fileName);
}

// Asks the settings object in charge; the copy in d serves only to describe the object to the
// server.
QString QSettingsWrapper::applicationName() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsApplicationName));
    return d->settings.applicationName();
}

QString QSettingsWrapper::fileName() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsFileName));
    return d->settings.fileName();
}

// Reports the group of the side in charge; one opened on the other side does not show up here.
QString QSettingsWrapper::group() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsGroup));
    return d->settings.group();
}

QString QSettingsWrapper::organizationName() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsOrganizationName));
    return d->settings.organizationName();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsFallbacksEnabled));
    return d->settings.fallbacksEnabled();
}

bool QSettingsWrapper::isWritable() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsIsWritable));
    return d->settings.isWritable();
}

// The status crosses as a qint32 and is cast back to the enum. An error met by the other side is
// not part of the answer.
QSettings::Status QSettingsWrapper::status() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return QSettings::Status(callRemoteMethod<qint32>(QLatin1String(Protocol::QSettingsStatus)));
    return d->settings.status();
}

// Groups nest and shift later keys: after beginGroup("a"), setting "b" writes "a/b". If the side
// changes in between, the other object has no such group open and writes plain "b".
void QSettingsWrapper::beginGroup(const QString &prefix)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsBeginGroup), prefix);
    else
        d->settings.beginGroup(prefix);
}

// The key is relative to the open group. In QSettings an empty key removes everything in that
// group.
void QSettingsWrapper::remove(const QString &key)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsRemove), key);
    else
        d->settings.remove(key);
}

// Returns the number of entries in the array. setArrayIndex() has to pick one before its values
// are read, and endArray() closes the array on the same side.
int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<qint32>(QLatin1String(Protocol::QSettingsBeginReadArray), prefix);
    return d->settings.beginReadArray(prefix);
}

bool QSettingsWrapper::contains(const QString &key) const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsContains), key);
    return d->settings.contains(key);
}

// With size -1 QSettings derives the length from the indexes written: 0, 1 and 2 make it 3. A
// given size is stored as it is.
void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsBeginWriteArray), prefix, qint32(size));
    else
        d->settings.beginWriteArray(prefix, size);
}

// Counts from 0, while QSettings stores entries from 1: index 0 of array "list" with key "name"
// ends up as "list/1/name".
void QSettingsWrapper::setArrayIndex(int i)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSetArrayIndex), qint32(i));
    else
        d->settings.setArrayIndex(i);
}

// Changes the lookup of the side in charge alone; the other object keeps its own setting.
void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSetFallbacksEnabled), b);
    else
        d->settings.setFallbacksEnabled(b);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSetValue), key, value);
    else
        d->settings.setValue(key, value);
}

// The default travels with the request, so the side that looks up the key also supplies the answer
// when the key is missing.
QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QVariant>(QLatin1String(Protocol::QSettingsValue), key, defaultValue);
    return d->settings.value(key, defaultValue);
}

// Direct subgroups of the open group. With keys "a" and "b/c" this gives "b", childKeys() gives
// "a" and allKeys() gives both full keys.
QStringList QSettingsWrapper::childGroups() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildGroups));
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::allKeys() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsAllKeys));
    return d->settings.allKeys();
}

QStringList QSettingsWrapper::childKeys() const
{
    Q_D(const QSettingsWrapper);
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildKeys));
    return d->settings.childKeys();
}

// Empties the settings as a whole, whatever group is open; remove() with an empty key is the way
// to clear one group.
void QSettingsWrapper::clear()
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsClear));
    else
        d->settings.clear();
}

// Closes what beginReadArray() or beginWriteArray() opened on this same side.
void QSettingsWrapper::endArray()
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsEndArray));
    else
        d->settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsEndGroup));
    else
        d->settings.endGroup();
}

// Flushes and rereads the side in charge; values still pending in the other object are not written
// by this call.
void QSettingsWrapper::sync()
{
    Q_D(QSettingsWrapper);
    if (createSocket())
        callRemoteMethod(QLatin1String(Protocol::QSettingsSync));
    else
        d->settings.sync();
}

// The cast is exact because the wrapper's enum takes its values from QSettings.
QSettingsWrapper::Format QSettingsWrapper::format() const
{
    Q_D(const QSettingsWrapper);
    return Format(d->settings.format());
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    Q_D(const QSettingsWrapper);
    return Scope(d->settings.scope());
}

} // namespace Pakwright

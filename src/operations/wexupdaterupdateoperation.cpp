/*
 * Base of the operations: it holds the name, arguments, error and named values that an operation
 * carries between performing and undoing. toXml and fromXml store the arguments and values and
 * read them back, so that a later process can undo the work; the name and the error are not part
 * of that form. Files that cannot be deleted at once are collected here and handed to the
 * application when the operation is destroyed.
 */
#include "wexupdaterupdateoperation.h"

#include "wexupdaterapplication.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace WexUpdater {

namespace {

// The stored form is read by maintenance tools of every later version: never follow the
// stream default of the Qt in use.
const QDataStream::Version storedStreamVersion = QDataStream::Qt_5_6;

// Base64 turns the streamed bytes into plain ASCII, which can stand as text in XML.
QString encodeVariant(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(storedStreamVersion);
    stream << value;
    return QString::fromLatin1(bytes.toBase64());
}

// Reverses encodeVariant and needs the same stream version, as the byte layout of a QVariant
// depends on it.
QVariant decodeVariant(const QString &text)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream stream(bytes);
    stream.setVersion(storedStreamVersion);
    QVariant value;
    stream >> value;
    return value;
}

// Lists need the encoded form: a string list counts as convertible to a string, but with several
// elements the text would be lost.
bool isList(int type)
{
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

} // namespace

class UpdateOperationPrivate
{
public:
    QString name;
    QStringList arguments;
    QString errorString;
    int error = UpdateOperation::NoError;
    // The map is sorted by name, so toXml writes the values in the same order each time.
    QVariantMap values;
    QStringList filesForDelayedDeletion;
};

UpdateOperation::UpdateOperation()
    : d(new UpdateOperationPrivate)
{
}

UpdateOperation::~UpdateOperation()
{
    // Files moved aside by deleteFileNowOrLater pass to the application here, so their names
    // outlive this object.
    if (d->filesForDelayedDeletion.isEmpty())
        return;
    if (Application *application = Application::instance())
        application->addFilesForDelayedDeletion(d->filesForDelayedDeletion);
}

QString UpdateOperation::name() const
{
    return d->name;
}

void UpdateOperation::setName(const QString &name)
{
    d->name = name;
}

QString UpdateOperation::operationCommand() const
{
    return QString::fromLatin1("%1 %2").arg(d->name, d->arguments.join(QLatin1Char(' ')));
}

QStringList UpdateOperation::arguments() const
{
    return d->arguments;
}

void UpdateOperation::setArguments(const QStringList &arguments)
{
    d->arguments = arguments;
}

// Only the arguments go; the stored values and the error stay.
void UpdateOperation::clear()
{
    d->arguments.clear();
}

// Returns what follows key= in the first argument that starts with it. Later equals signs belong
// to the value, so value=a=b gives a=b. An argument that ends after the sign gives an empty
// string, not the default, which is used only when no argument matches.
QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    const QString prefix = key + QLatin1Char('=');
    auto first = std::find_if(d->arguments.cbegin(), d->arguments.cend(),
                              [&prefix](const QString &argument) { return argument.startsWith(prefix); });
    if (first == d->arguments.cend())
        return defaultValue;

    // first points at a real element here, so the search may begin one past it.
    const bool repeated = std::any_of(first + 1, d->arguments.cend(),
                                      [&prefix](const QString &argument) { return argument.startsWith(prefix); });
    if (repeated) {
        qWarning().noquote() << QString::fromLatin1("There are multiple keys in the arguments calling "
                                                    "'%1'. Only the first found '%2' is used: '%3'")
                                .arg(d->name, key, d->arguments.join(QLatin1String("; ")));
    }
    return first->mid(prefix.length());
}

QString UpdateOperation::errorString() const
{
    return d->errorString;
}

int UpdateOperation::error() const
{
    return d->error;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    d->error = error;
    // A null string keeps the earlier message, while an empty but non-null one replaces it.
    if (!errorString.isNull())
        d->errorString = errorString;
}

// Both bounds are allowed counts. On failure the error is already set, so a caller only has to
// return false.
bool UpdateOperation::checkArgumentCount(int minimum, int maximum, const QString &expected,
                                         const QString &remark)
{
    const int count = d->arguments.count();
    if (count >= minimum && count <= maximum)
        return true;
    setArgumentCountError(count, expected, remark);
    return false;
}

void UpdateOperation::setArgumentCountError(int count, const QString &expected, const QString &remark)
{
    // All four texts go in with one call, so a percent sign and digit inside one of them is not
    // taken for a placeholder. The remark follows the word expected directly and has to bring its
    // own leading space.
    setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
             .arg(d->name, QString::number(count), expected, remark));
}

QVariant UpdateOperation::value(const QString &name) const
{
    return d->values.value(name);
}

// Tells a value that was stored empty from one that was never stored, which value() alone cannot
// do.
bool UpdateOperation::hasValue(const QString &name) const
{
    return d->values.contains(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    d->values.insert(name, value);
}

void UpdateOperation::clearValue(const QString &name)
{
    d->values.remove(name);
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion << files;
}

// Returns true when the file is gone from its place: deleted, absent from the start, or renamed
// for later deletion. Only a failed rename gives false, with the reason in errorString if the
// caller passed one.
bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;

    QFile original(file);
    if (original.remove() || !original.exists())
        return true;

    // A file in use stays where it is; move it out of the way and delete it at a later start.
    QTemporaryFile temporary(QDir::tempPath() + QLatin1Char('/') + QFileInfo(file).fileName());
    // The temporary file is made only to obtain a free name, which exists once the file has been
    // opened. It is removed again because QFile::rename does not overwrite an existing file.
    temporary.open();
    const QString temporaryName = temporary.fileName();
    temporary.close();
    temporary.remove();

    if (original.rename(temporaryName)) {
        registerForDelayedDeletion(QStringList(temporaryName));
        return true;
    }
    if (errorString) {
        *errorString = tr("Renaming %1 into %2 failed with %3.").arg(file, temporaryName,
                                                                      original.errorString());
    }
    return false;
}

// Writes an operation element with an arguments part and, if there are values, a values part. The
// type attribute of each value tells fromXml how to read its text.
QDomDocument UpdateOperation::toXml() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("operation"));
    doc.appendChild(root);

    QDomElement arguments = doc.createElement(QLatin1String("arguments"));
    for (const QString &argument : qAsConst(d->arguments)) {
        QDomElement element = doc.createElement(QLatin1String("argument"));
        element.appendChild(doc.createTextNode(argument));
        arguments.appendChild(element);
    }
    root.appendChild(arguments);

    if (d->values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QLatin1String("values"));
    for (auto it = d->values.cbegin(); it != d->values.cend(); ++it) {
        const QVariant &value = it.value();
        QDomElement element = doc.createElement(QLatin1String("value"));
        element.setAttribute(QLatin1String("name"), it.key());
        element.setAttribute(QLatin1String("type"), QString::fromLatin1(value.typeName()));

        // An int 5 is written as the text 5 with the type int. Lists, and types without a string
        // form, are written encoded.
        const bool asText = !isList(value.userType()) && value.canConvert<QString>();
        element.appendChild(doc.createTextNode(asText ? value.toString() : encodeVariant(value)));
        values.appendChild(element);
    }
    root.appendChild(values);
    return doc;
}

// Text that does not parse returns before anything is assigned, so the operation keeps its
// arguments and values.
bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QString errorMessage;
    int line = 0;
    int column = 0;
    if (!doc.setContent(xml, &errorMessage, &line, &column)) {
        qWarning().noquote() << "Error parsing xml error=" << errorMessage << "line=" << line
                             << "column=" << column;
        return false;
    }
    return fromXml(doc);
}

// Replaces the arguments and values held so far. A missing part reads as empty, because a search
// below a null element finds nothing.
bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    const QDomElement root = doc.documentElement();

    QStringList arguments;
    const QDomElement argumentsElement = root.firstChildElement(QLatin1String("arguments"));
    for (QDomElement element = argumentsElement.firstChildElement(QLatin1String("argument"));
         !element.isNull(); element = element.nextSiblingElement(QLatin1String("argument"))) {
        arguments.append(element.text());
    }
    d->arguments = arguments;

    d->values.clear();
    const QDomElement valuesElement = root.firstChildElement(QLatin1String("values"));
    for (QDomElement element = valuesElement.firstChildElement(QLatin1String("value"));
         !element.isNull(); element = element.nextSiblingElement(QLatin1String("value"))) {
        const QString name = element.attribute(QLatin1String("name"));
        const QString typeName = element.attribute(QLatin1String("type"));
        const QString text = element.text();

        const int type = QVariant::nameToType(typeName.toLatin1().constData());
        QVariant value(text);
        // The list test has to come before convert, because a string converts to a string list
        // without error and would give one element holding the encoded text. The type int with the
        // text 5 converts directly, while QStringList goes to decodeVariant.
        if (type == QMetaType::UnknownType || isList(type) || !value.convert(type))
            value = decodeVariant(text);
        d->values.insert(name, value);
    }
    return true;
}

} // namespace WexUpdater

#ifndef KERROW_P_H
#define KERROW_P_H

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QCoreApplication;
QT_END_NAMESPACE

// Steps of the graphical start-up that tests also run on their own.
namespace KerrowPrivate {

// Installs the translators from ":/translations", parented to the application: the configured
// ones, or without any, Qt's and the system's own for the first fitting UI language.
void installTranslators(QCoreApplication *application, const QStringList &configured);

// The text with the password left out of every URL in it.
QString withoutUrlPasswords(const QString &text);

// The application arguments as the log shows them: no key of --startclient, no URL password.
QString loggedArguments(const QStringList &arguments);

} // namespace KerrowPrivate

#endif // KERROW_P_H

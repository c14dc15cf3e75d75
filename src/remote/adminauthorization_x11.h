#ifndef PAKWRIGHT_ADMINAUTHORIZATION_X11_H
#define PAKWRIGHT_ADMINAUTHORIZATION_X11_H

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Pakwright {

// Starts programs as root through sudo, typing the user's password into sudo's terminal.
class AdminAuthorization
{
public:
    // True when the real user id is 0; a set-user-id process does not count.
    static bool hasAdminRights();

    // Runs "/usr/bin/sudo -b -p Password: program arguments". True when sudo ended with 0 and wrote
    // nothing to its standard error. Blocks until sudo has ended or the user gave up.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments);
    // The same with another launcher in place of sudo; for tests.
    static bool execute(QWidget *parent, const QString &launcher, const QString &program,
                        const QStringList &arguments);
};

} // namespace Pakwright

#endif // PAKWRIGHT_ADMINAUTHORIZATION_X11_H

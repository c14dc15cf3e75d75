#include "wexselfrestarter.h"

#include "utils.h"

#include <QDir>
#include <QString>
#include <QStringList>

class WexSelfRestarter::Private
{
public:
    static WexSelfRestarter *instance;

    QString program;
    QStringList arguments;
    bool restartOnQuit = false;
    QString workingDirectory;
};

WexSelfRestarter *WexSelfRestarter::Private::instance = nullptr;

WexSelfRestarter::WexSelfRestarter(int argc, char *argv[])
    : d(new Private)
{
    d->program = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    // The start folder, since the program path and arguments may be relative to it.
    d->workingDirectory = QDir::currentPath();
    Private::instance = this;
}

WexSelfRestarter::~WexSelfRestarter()
{
    // Nobody is left to tell about a failed start.
    if (d->restartOnQuit)
        Pakwright::startDetached(d->program, d->arguments, d->workingDirectory);
    Private::instance = nullptr;
}

void WexSelfRestarter::setRestartOnQuit(bool restart)
{
    if (Private::instance)
        Private::instance->d->restartOnQuit = restart;
}

bool WexSelfRestarter::restartOnQuit()
{
    return Private::instance && Private::instance->d->restartOnQuit;
}

#ifndef KERROW_H
#define KERROW_H

#include "kerrowcommons.h"

#include <QApplication>
#include <QString>
#include <QStringList>

namespace Pakwright {
class PackageManagerCore;
}

// The application of the graphical run, for an installer and for a maintenance tool alike.
class Kerrow : public SDKApp<QApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(Kerrow)

public:
    Kerrow(int &argc, char **argv);
    ~Kerrow() override;

    // The whole graphical start-up and the event loop; the process exit code. Start-up
    // failures are thrown as Pakwright::Error.
    int run();

private:
    QStringList repositories(const QString &list) const;
    void dumpResourceTree() const;

    Pakwright::PackageManagerCore *m_core = nullptr;
};

#endif // KERROW_H

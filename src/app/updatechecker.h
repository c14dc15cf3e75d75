#ifndef UPDATECHECKER_H
#define UPDATECHECKER_H

#include "kerrowcommons.h"

#include <QCoreApplication>

// The console update check: compares the installed components with the repositories and
// prints the available updates as an XML document on standard output.
class UpdateChecker : public SDKApp<QCoreApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateChecker)

public:
    UpdateChecker(int &argc, char **argv);

    // 0 once the document is printed; every failure is thrown as Pakwright::Error.
    int check();
};

#endif // UPDATECHECKER_H

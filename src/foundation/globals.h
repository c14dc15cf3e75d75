#ifndef PAKWRIGHT_GLOBALS_H
#define PAKWRIGHT_GLOBALS_H

#include <QLoggingCategory>
#include <QStringList>

namespace Pakwright {

const QLoggingCategory &lcComponentChecker();
const QLoggingCategory &lcResources();
const QLoggingCategory &lcTranslations();

// The category names in the order the command-line help lists them.
QStringList loggingCategories();

} // namespace Pakwright

#endif // PAKWRIGHT_GLOBALS_H

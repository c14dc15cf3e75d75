/*
 * Defines the logging categories under a shared name prefix and reads the listed names back from
 * the category objects, so each string is written once.
 */
#include "globals.h"

namespace Pakwright {

Q_LOGGING_CATEGORY(lcComponentChecker, "pakwright.componentChecker")
Q_LOGGING_CATEGORY(lcResources, "pakwright.resources")
Q_LOGGING_CATEGORY(lcTranslations, "pakwright.translations")

QStringList loggingCategories()
{
    return QStringList() << QLatin1String(lcComponentChecker().categoryName())
                         << QLatin1String(lcResources().categoryName())
                         << QLatin1String(lcTranslations().categoryName());
}

} // namespace Pakwright

#ifndef PAKWRIGHT_ERRORS_H
#define PAKWRIGHT_ERRORS_H

#include <QDebug>
#include <QString>

#include <exception>

namespace Pakwright {

// The system's general exception. Catchers read message(); what() stays the base's.
class Error : public std::exception
{
public:
    explicit Error(const QString &message)
        : m_message(message)
    {
        qDebug() << "create Error-Exception:" << message;
    }
    Error(const Error &other) = default;
    Error &operator=(const Error &other) = default;
    ~Error() override = default;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Pakwright

#endif // PAKWRIGHT_ERRORS_H

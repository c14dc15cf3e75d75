#ifndef KERROWCOMMONS_H
#define KERROWCOMMONS_H

#include <QtGlobal>

#include <exception>

QT_BEGIN_NAMESPACE
class QEvent;
class QObject;
QT_END_NAMESPACE

// The application object of every run but the text run. An exception that escapes event
// delivery ends the process instead of unwinding through Qt.
template <typename T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const std::exception &e) {
            qFatal("Exception thrown: %s", e.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }
};

#endif // KERROWCOMMONS_H

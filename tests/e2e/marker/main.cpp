#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

// Saves a picture of the whole screen to the path given, a moment after it starts: a page's
// callback starts it before the page is painted.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2)
        return 2;
    int result = 1;
    QTimer::singleShot(300, &app, [&]() {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (screen && screen->grabWindow(0).save(arguments.at(1), "PNG"))
            result = 0;
        app.quit();
    });
    app.exec();
    return result;
}

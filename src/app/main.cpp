#include <QCoreApplication>
#include <QStringList>

#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QLatin1String("--version"))) {
        std::cout << "Pakwright Version: \"" PAKWRIGHT_VERSION_STR "\"" << std::endl;
        std::cout << "Build date: \"" __DATE__ "\"" << std::endl;
        std::cout << "Pakwright SHA1: \"" PAKWRIGHT_GIT_REVISION "\"" << std::endl;
        return 0;
    }
    return 1;
}

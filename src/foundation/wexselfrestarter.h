#ifndef WEXSELFRESTARTER_H
#define WEXSELFRESTARTER_H

#include <memory>

// Remembers how the process was started and, when asked to, starts the same program again,
// detached, as the last thing before the process ends.
class WexSelfRestarter
{
public:
    WexSelfRestarter(int argc, char *argv[]);
    ~WexSelfRestarter();

    WexSelfRestarter(const WexSelfRestarter &) = delete;
    WexSelfRestarter &operator=(const WexSelfRestarter &) = delete;

    static void setRestartOnQuit(bool restart);
    static bool restartOnQuit();

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // WEXSELFRESTARTER_H

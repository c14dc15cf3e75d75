#ifndef WEXRUNONCECHECKER_H
#define WEXRUNONCECHECKER_H

#include <QFlags>
#include <QString>

#include <memory>

// Tells whether another instance of this executable runs, by a lock file and by the list
// of running processes.
class WexRunOnceChecker
{
    Q_DISABLE_COPY(WexRunOnceChecker)

public:
    enum ConditionFlag {
        ByLockFile = 0x1,
        ByProcessList = 0x2
    };
    Q_DECLARE_FLAGS(ConditionFlags, ConditionFlag)

    explicit WexRunOnceChecker(const QString &lockFileName);
    // Releases the lock taken by a check.
    ~WexRunOnceChecker();

    bool isRunning(ConditionFlags flags);

private:
    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WexRunOnceChecker::ConditionFlags)

#endif // WEXRUNONCECHECKER_H

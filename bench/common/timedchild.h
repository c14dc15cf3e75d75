#ifndef PAKWRIGHT_BENCH_TIMEDCHILD_H
#define PAKWRIGHT_BENCH_TIMEDCHILD_H

// What the benchmarks measure of a child: start to exit and its peak RSS; the median of runs.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

struct ChildRun
{
    // Negative when the child could not start or did not exit normally.
    double seconds = -1;
    int exitCode = -1;
    long peakRssKb = 0;
};

// A child still running after this long has hung: it is ended, and the run fails, so that
// the benchmark can still stop its peers.
const unsigned ChildTimeLimitSeconds = 600;

// Runs argv (the program first) with the further "NAME=value" variables after a sync; the
// time runs from just before fork to the child's exit.
inline ChildRun runTimed(const QStringList &argv, const QStringList &variables = QStringList())
{
    std::vector<QByteArray> arguments;
    for (const QString &argument : argv)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char *> pointers;
    for (QByteArray &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    std::vector<QByteArray> settings;
    for (const QString &variable : variables)
        settings.push_back(variable.toLocal8Bit());

    ::sync();
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (QByteArray &setting : settings)
            ::putenv(setting.data());
        // The alarm outlives exec; its default action ends the child.
        ::alarm(ChildTimeLimitSeconds);
        ::execvp(pointers.front(), pointers.data());
        ::_exit(127);
    }
    ChildRun run;
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    const double seconds = timer.nsecsElapsed() / 1e9;
    run.peakRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        run.seconds = seconds;
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// The run when the child exited with the code, else a failed run with the reason printed.
inline ChildRun expectExit(const ChildRun &run, int exitCode, const char *what)
{
    if (run.seconds >= 0 && run.exitCode == exitCode)
        return run;
    fprintf(stderr, "%s: exit code %d, not %d\n", what, run.exitCode, exitCode);
    return ChildRun();
}

inline double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace Bench

#endif // PAKWRIGHT_BENCH_TIMEDCHILD_H

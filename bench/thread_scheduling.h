#pragma once

// Where and how the threads of a process are scheduled, for a benchmark that measures the launcher apart
// from what shares its processors: the idle scheduling class for another process, and processors of
// their own for it or for the window's drawing. Linux only; elsewhere each says it could not.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <QDir>
#include <QStringList>

#include <functional>
#include <optional>
#include <sched.h>
#include <unistd.h>
#endif

namespace veltrana::bench {

#ifdef Q_OS_LINUX
// Whether `change` held for every thread of process `pid` (by its id), and there were threads.
inline bool forEachThread(qint64 pid, const std::function<bool(pid_t thread)> &change) {
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool all = !threads.isEmpty();
    for (const QString &thread : threads)
        all = change(pid_t(thread.toInt())) && all;
    return all;
}
#endif

// Puts every thread of process `pid` into the idle scheduling class (or back into the normal one): it
// then runs only on time no other thread of the machine wants, so that what the process takes from the
// cores the launcher draws on is left out of the figures. Threads started later inherit the class.
inline bool setIdle(qint64 pid, bool idle) {
#ifdef Q_OS_LINUX
    const sched_param priority{};
    return forEachThread(pid, [&](pid_t thread) {
        return sched_setscheduler(thread, idle ? SCHED_IDLE : SCHED_OTHER, &priority) == 0;
    });
#else
    Q_UNUSED(pid);
    Q_UNUSED(idle);
    return false;
#endif
}

#ifdef Q_OS_LINUX
// The machine's processors that this thread may not run on (`Others`), those it may (`Own`), or all.
// Nothing when the set would be empty, as the others are on a machine of two cores.
enum class Processors { Others, Own, All };
inline std::optional<cpu_set_t> processors(Processors which) {
    cpu_set_t own;
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return std::nullopt;
    cpu_set_t set;
    CPU_ZERO(&set);
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < count && cpu < CPU_SETSIZE; ++cpu)
        if (which == Processors::All || (which == Processors::Own) == bool(CPU_ISSET(cpu, &own)))
            CPU_SET(cpu, &set);
    if (CPU_COUNT(&set) == 0)
        return std::nullopt;
    return set;
}
#endif

// Moves every thread of process `pid` to the processors this process may not run on (`away`), or back
// to all of them. False when there are none besides this process's own, as on a machine of two cores.
inline bool moveElsewhere(qint64 pid, bool away) {
#ifdef Q_OS_LINUX
    const std::optional<cpu_set_t> target = processors(away ? Processors::Others : Processors::All);
    if (!target)
        return false;
    return forEachThread(pid, [&](pid_t thread) {
        return sched_setaffinity(thread, sizeof *target, &*target) == 0;
    });
#else
    Q_UNUSED(pid);
    Q_UNUSED(away);
    return false;
#endif
}

// Moves the threads of this process that draw the window, Qt Quick's render thread and the software
// rasteriser's threads, to the processors this process was not given (`away`), or back to its own: the
// drawing then has processors of its own, as a graphics card gives it, and what is left on the benchmark's
// cores is the launcher's own work. False when there are no others, or no such thread.
inline bool moveRendererElsewhere(bool away) {
#ifdef Q_OS_LINUX
    // This thread stays on the processors it was given.
    const std::optional<cpu_set_t> target = processors(away ? Processors::Others : Processors::Own);
    if (!target)
        return false;
    int moved = 0;
    const bool all = forEachThread(QCoreApplication::applicationPid(), [&](pid_t thread) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
        if (!comm.open(QIODevice::ReadOnly))
            return true;
        const QByteArray name = comm.readAll().trimmed();
        if (!name.startsWith("llvmpipe") && !name.startsWith("QSGRenderThread"))
            return true;
        ++moved;
        return sched_setaffinity(thread, sizeof *target, &*target) == 0;
    });
    return all && moved > 0;
#else
    Q_UNUSED(away);
    return false;
#endif
}

} // namespace veltrana::bench

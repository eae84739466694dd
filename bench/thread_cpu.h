#pragma once

// The processor time the launcher's threads take over the stretches of a measure, summed by thread name
// from the snapshots of main_window.h (threadCpu, cpuBetween), and told as milliseconds a second.

#include "main_window.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace veltrana::bench {

// Adds to `sums` the CPU time each thread name took from `from` to `to` (cpuBetween).
inline void addCpu(QMap<QString, double> &sums, const ThreadCpu &from, const ThreadCpu &to) {
    const QMap<QString, double> took = cpuBetween(from, to);
    for (auto it = took.begin(); it != took.end(); ++it)
        sums[it.key()] += it.value();
}

// "NAME A→B" for each thread name of `after`, A and B the CPU milliseconds a second it took over
// `seconds` in `before` and in `after`, joined by ", "; only those that took at least 1 ms a second
// either way. A name that `before` lacks took nothing there.
inline QString cpuMsASecond(const QMap<QString, double> &before, const QMap<QString, double> &after,
                            double seconds) {
    QStringList threads;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const double then = before.value(it.key()) / seconds;
        const double now = it.value() / seconds;
        if (now >= 1 || then >= 1)
            threads.append(QStringLiteral("%1 %2→%3").arg(it.key()).arg(then, 0, 'f', 0).arg(now, 0, 'f', 0));
    }
    return threads.join(QStringLiteral(", "));
}

} // namespace veltrana::bench

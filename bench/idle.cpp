// idle: the main window left open on the sample master list, polling every 8 seconds and checking the
// session every 20, against an empty window of the same size, as CPU time over wall time.
//
//   bench_idle [--seconds N] [--qwait]
//
// Both sides wait in an event loop that sleeps until its next timer or event, as the launcher's own loop
// does. With --qwait they wait with QTest::qWait instead, which wakes the process every 10 ms whether
// anything is due or not (the measure of earlier versions of this benchmark).
//
// The first line counts the polls and frames of the measured time and divides all the CPU time the
// window used (session checks included) by its polls. Last line: "idle: ratio=<the window's CPU % / the
// empty window's> cpu_percent=…", the empty window's figure on the line before.

#include "main_window.h"

#include "screens/server_list_screen.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace veltrana::bench {

namespace {

bool g_qWait = false;

void waitFor(int milliseconds) {
    if (g_qWait) {
        QTest::qWait(milliseconds);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Use {
    double cpuMilliseconds = 0;
    double percent = 0;
};

Use cpuOver(int seconds) {
    QElapsedTimer wall;
    wall.start();
    const double before = cpuMilliseconds();
    waitFor(seconds * 1000);
    const double used = cpuMilliseconds() - before;
    return {used, used * 100.0 / double(wall.elapsed())};
}

} // namespace

int idle(const QStringList &arguments) {
    int seconds = 60;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds") && i + 1 < arguments.size())
            seconds = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--qwait"))
            g_qWait = true;
    }
    seconds = std::max(seconds, 5);

    QQuickWindow empty;
    empty.resize(1180, 760);
    empty.show();
    if (!QTest::qWaitForWindowExposed(&empty))
        return 1;
    waitFor(1000);
    const double peer = cpuOver(std::max(5, seconds / 4)).percent;
    empty.close();

    Launcher launcher;
    QString error;
    if (!launcher.startBackend({}, &error) || !launcher.openWindow(1180, 760, &error)) {
        std::fprintf(stderr, "idle: %s\n", qPrintable(error));
        return 1;
    }
    waitFor(1000);
    int frames = 0;
    QObject::connect(launcher.window(), &QQuickWindow::frameSwapped, launcher.window(), [&frames] { ++frames; });
    int polls = 0;
    ServerListScreenState *screen = launcher.screen();
    QObject::connect(screen, &ServerListScreenState::isFetchingChanged, screen,
                     [&polls, screen] { polls += !screen->isFetching(); });
    const Use use = cpuOver(seconds);
    std::printf("idle: seconds=%d wait=%s polls=%d frames_drawn=%d cpu_ms=%.1f cpu_ms_per_poll=%.1f\n",
                seconds, g_qWait ? "qwait" : "event_loop", polls, frames, use.cpuMilliseconds,
                polls > 0 ? use.cpuMilliseconds / polls : 0.0);
    std::printf("idle: empty_window_cpu_percent=%.3f\n", peer);
    std::printf("idle: ratio=%.2f cpu_percent=%.3f\n", peer > 0 ? use.percent / peer : 0.0, use.percent);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::idle);
}

// idle: the main window left open on the sample master list, polling every 8 seconds and checking the
// session every 20, against an empty window of the same size, as CPU time over wall time.

#include "main_window.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>

namespace veltrana::bench {

namespace {
double cpuPercentOver(int seconds) {
    QElapsedTimer wall;
    wall.start();
    const double before = cpuMilliseconds();
    QTest::qWait(seconds * 1000);
    return (cpuMilliseconds() - before) * 100.0 / double(wall.elapsed());
}
} // namespace

int idle(const QStringList &arguments) {
    const int seconds =
        arguments.size() >= 2 && arguments[0] == QLatin1String("--seconds") ? arguments[1].toInt() : 60;

    QQuickWindow empty;
    empty.resize(1180, 760);
    empty.show();
    if (!QTest::qWaitForWindowExposed(&empty))
        return 1;
    QTest::qWait(1000);
    const double peer = cpuPercentOver(std::max(5, seconds / 4));
    empty.close();

    Launcher launcher;
    QString error;
    if (!launcher.startBackend({}, &error) || !launcher.openWindow(1180, 760, &error)) {
        std::fprintf(stderr, "idle: %s\n", qPrintable(error));
        return 1;
    }
    QTest::qWait(1000);
    int frames = 0;
    QObject::connect(launcher.window(), &QQuickWindow::frameSwapped, launcher.window(), [&frames] { ++frames; });
    const double percent = cpuPercentOver(seconds);
    std::printf("idle: frames_drawn=%d\n", frames);
    std::printf("idle: seconds=%d empty_window_cpu_percent=%.2f vs_empty_window=%.2f\n", seconds, peer,
                peer > 0 ? percent / peer : 0.0);
    std::printf("idle: cpu_percent=%.2f\n", percent);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::idle);
}

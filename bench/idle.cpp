// idle: the main window left open on the sample master list, polling every 8 seconds and checking the
// session every 20, as CPU time over wall time, against what a poll cannot do without.
//
//   bench_idle [--seconds N] [--qwait]
//
// Both sides wait in an event loop that sleeps until its next timer or event, as the launcher's own loop
// does. With --qwait they wait with QTest::qWait instead, which wakes the process every 10 ms whether
// anything is due or not (the measure of earlier versions of this benchmark).
//
// The peers, measured in the same run:
// - an empty window of the same size, waiting as the launcher does (CPU % over wall time);
// - the floor of a poll: one frame of the launcher's own window with nothing in it changed (asked for
//   between polls, with nothing else under way), plus one exchange of the master list by the same client
//   with the same request, its answer parsed as JSON, plus the session check's exchange in its share (8 of
//   every 20 seconds). A poll has to fetch the list and show that it did, so it draws a frame.
//
// The first line counts the polls and frames of the measured time and divides all the CPU time the
// window used (session checks included) by its polls. The lines before the last give the peers' figures.
// Last line: "idle: ratio=… vs_empty_window=… cpu_percent=…": in the default mode the ratio is the CPU
// time per poll over the floor's; with --qwait it is the window's CPU % over the empty window's, as the
// empty window then pays for the wake-ups too.

#include "main_window.h"

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "net/https_client.h"
#include "servers/master_list.h"
#include "servers/server_list_screen.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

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

// Whether anything but the window is at work: an exchange, a session check or a poll.
bool quiet(ServerListScreenState *screen) {
    return https::exchangesUnderWay() == 0 && !screen->isFetching();
}

// Waits until a poll has ended and nothing else is under way, then a little longer; false after a poll's
// period and more without one.
bool afterPoll(ServerListScreenState *screen) {
    QEventLoop loop;
    bool ended = false;
    const auto connection = QObject::connect(screen, &ServerListScreenState::isFetchingChanged, &loop, [&] {
        if (!screen->isFetching()) {
            ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(12000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    if (!ended)
        return false;
    waitFor(500);
    return quiet(screen);
}

// The median CPU time of `sample` taken `count` times, each alone after a poll: a sample during which
// anything else was under way is taken again (at most three times as many in all). `sample` says whether
// it counts.
double medianAlone(ServerListScreenState *screen, int count, const std::function<bool()> &sample) {
    QList<double> times;
    int left = count * 3;
    while (times.size() < count && left-- > 0) {
        if (!quiet(screen) && !afterPoll(screen))
            continue;
        const double before = cpuMilliseconds();
        const bool counts = sample();
        const double used = cpuMilliseconds() - before;
        if (counts)
            times.append(used);
        waitFor(200);
    }
    return percentile(times, 0.5);
}

// One frame of `window` with nothing changed, and what its threads finish after the swap.
double frameMilliseconds(QQuickWindow *window, ServerListScreenState *screen, int count) {
    return medianAlone(screen, count, [window, screen] {
        QEventLoop loop;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit,
                                                 Qt::QueuedConnection);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        window->update();
        loop.exec();
        QObject::disconnect(connection);
        waitFor(100);
        return quiet(screen);
    });
}

// One run of `exchange` that was answered.
double exchangeMilliseconds(ServerListScreenState *screen, int count,
                            const std::function<QCoro::Task<bool>()> &exchange) {
    return medianAlone(screen, count,
                       [screen, &exchange] { return QCoro::waitFor(exchange()) && !screen->isFetching(); });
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
    const int measuredPolls = polls;
    const int measuredFrames = frames;
    const double perPoll = polls > 0 ? use.cpuMilliseconds / polls : 0.0;

    // The floor's parts.
    const double frame = frameMilliseconds(launcher.window(), screen, 7);
    const auto listExchange = []() -> QCoro::Task<bool> {
        const auto reply = co_await https::exchangeAside(MasterListService::request());
        co_return reply && reply->status == 200 && QJsonDocument::fromJson(reply->body).isArray();
    };
    const double list = exchangeMilliseconds(screen, 5, listExchange);
    const auto sessionCheck = []() -> QCoro::Task<bool> {
        const std::optional<QString> token = SessionManager::getToken();
        co_return token && co_await AuthService::validateToken(*token);
    };
    const double session = exchangeMilliseconds(screen, 5, sessionCheck);
    const double floor = frame + list + session * 8.0 / 20.0;

    std::printf("idle: seconds=%d wait=%s polls=%d frames_drawn=%d cpu_ms=%.1f cpu_ms_per_poll=%.1f\n",
                seconds, g_qWait ? "qwait" : "event_loop", measuredPolls, measuredFrames, use.cpuMilliseconds,
                perPoll);
    std::printf("idle: empty_window_cpu_percent=%.3f\n", peer);
    std::printf("idle: floor_ms_per_poll=%.1f frame_ms=%.1f list_exchange_ms=%.1f session_check_ms=%.1f\n",
                floor, frame, list, session);
    const double vsEmpty = peer > 0 ? use.percent / peer : 0.0;
    const double vsFloor = floor > 0 ? perPoll / floor : 0.0;
    std::printf("idle: ratio=%.2f vs_empty_window=%.2f vs_floor=%.2f cpu_percent=%.3f\n",
                g_qWait ? vsEmpty : vsFloor, vsEmpty, vsFloor, use.percent);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::idle);
}

// soak: the main window left running against the development backend with everything it repeats made
// fast: the master list refreshed every 50 ms and the session checked every 100 ms, for 10,000 refreshes.
// Resident memory and open file descriptors are read after a warm-up and at the end; every warning the
// launcher logs meanwhile is counted (and the first few printed).
//
//   bench_soak [--refreshes N]
//
// Last line: "soak: rss_growth_mb=… fd_growth=… warnings=…".

#include "main_window.h"

#include "account/auth_watcher.h"
#include "servers/server_list_screen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <cstdio>

namespace veltrana::bench {

namespace {

using namespace std::chrono_literals;

int g_warnings = 0;
QtMessageHandler g_previousHandler = nullptr;

void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg && ++g_warnings <= 5)
        g_previousHandler(type, context, message);
}

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

int soak(const QStringList &arguments) {
    const int refreshes =
        arguments.size() >= 2 && arguments[0] == QLatin1String("--refreshes") ? arguments[1].toInt() : 10000;
    const int warmUp = std::min(200, refreshes / 10);

    ServerListScreenState::settings().pollInterval = 50ms;
    AuthWatcher::settings().period = 100ms;

    Launcher launcher;
    QString error;
    if (!launcher.startBackend({}, &error) || !launcher.openWindow(1180, 760, &error)) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(error));
        return 1;
    }
    ServerListScreenState *screen = launcher.screen();
    int done = 0;
    int failed = 0;
    QObject::connect(screen, &ServerListScreenState::isFetchingChanged, screen, [&] {
        if (screen->isFetching())
            return;
        ++done;
        failed += !screen->errorText().isEmpty();
    });
    g_previousHandler = qInstallMessageHandler(countWarnings);

    QElapsedTimer clock;
    clock.start();
    if (!QTest::qWaitFor([&] { return done >= warmUp; }, 600000)) {
        std::fprintf(stderr, "soak: the list is not being refreshed\n");
        return 1;
    }
    const double rssStart = residentMegabytes();
    const int fdStart = openDescriptors();
    const int checksStart = AuthWatcher::checksUnderWay();
    const bool finished =
        QTest::qWaitFor([&] { return done >= refreshes || launcher.screen() != screen; }, 3600000);
    QTest::qWait(200); // checks and requests under way end
    const double rssEnd = residentMegabytes();
    const int fdEnd = openDescriptors();
    const double seconds = double(clock.elapsed()) / 1000.0;

    std::printf("soak: refreshes=%d failed_refreshes=%d seconds=%.0f finished=%d still_signed_in=%d\n", done,
                failed, seconds, finished ? 1 : 0, launcher.screen() == screen ? 1 : 0);
    std::printf("soak: rss_start_mb=%.1f rss_end_mb=%.1f fd_start=%d fd_end=%d checks_under_way=%d/%d\n",
                rssStart, rssEnd, fdStart, fdEnd, checksStart, AuthWatcher::checksUnderWay());
    std::printf("soak: rss_growth_mb=%.1f fd_growth=%d warnings=%d\n", rssEnd - rssStart, fdEnd - fdStart,
                g_warnings);
    qInstallMessageHandler(g_previousHandler);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::soak);
}

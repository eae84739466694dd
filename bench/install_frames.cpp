// install-frames: the main window with a master list of 10,000 servers scrolling by a fixed step every
// frame while the game installs from a fast loopback host, against the same scrolling alone for as long.
//
//   bench_install-frames [MEGABYTES] [--rounds N]      (384 MiB and 3 rounds by default)
//
// The stand-in game (standin_game.sh, released signed by game_release.sh) is served by nginx as in
// game-install, and the launcher's own installer (the one the bar above the list shows) installs it into
// an empty folder through its bar's button path: startInstall(). Each round measures the frames from the
// start of the installation until it is ready, then as long again with the list scrolling alone; the
// figures are over all rounds. A frame is the time from one frame's animation step to the next.
//
// Last line: "install-frames: ratio=<max frame while installing / max frame scrolling alone>
// max_frame_ms=… scroll_max_frame_ms=… p99_frame_ms=… scroll_p99_frame_ms=… mb_s=… files=…"; the
// scrolling alone on the line before.

#include "game_bench.h"
#include "main_window.h"

#include "game/game_installer.h"
#include "servers/server_list_screen.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <unistd.h>

namespace veltrana::bench {

namespace {

struct Options {
    qint64 megabytes = 384;
    int rounds = 3;
    int servers = 10000;
};

std::optional<Options> parse(const QStringList &arguments) {
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds") && i + 1 < arguments.size())
            options.rounds = arguments[++i].toInt();
        else
            options.megabytes = arguments[i].toLongLong();
    }
    if (options.megabytes <= 0 || options.rounds <= 0) {
        std::fprintf(stderr, "usage: bench_install-frames [MEGABYTES] [--rounds N]\n");
        return std::nullopt;
    }
    return options;
}

double maximum(const QList<double> &values) {
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

// When the longest of `frames` ended, in milliseconds from the first frame's start.
double whenLongest(const QList<double> &frames) {
    const auto longest = std::max_element(frames.begin(), frames.end());
    return std::accumulate(frames.begin(), longest == frames.end() ? longest : longest + 1, 0.0);
}

} // namespace

int installFrames(const QStringList &arguments) {
    const auto options = parse(arguments);
    if (!options)
        return 2;
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("servers.json"));
    {
        QFile out(list);
        const QByteArray servers = masterList(options->servers);
        if (!out.open(QIODevice::WriteOnly) || out.write(servers) != servers.size())
            return 1;
    }
    ServerListScreenState::settings().pollInterval = std::chrono::hours(1); // no refreshes meanwhile
    Launcher launcher;
    ::bench::ServedRelease served;
    QString error;
    if (!launcher.startBackend({QStringLiteral("--servers"), list}, &error)) {
        std::fprintf(stderr, "install-frames: %s\n", qPrintable(error));
        return 1;
    }
    if (!served.start(dir.filePath(QStringLiteral("host")), options->megabytes))
        return 1;
    const QString target = dir.filePath(QStringLiteral("installed"));
    GameInstaller::settings().installFolder = target;
    if (!launcher.openWindow(1180, 760, &error)) {
        std::fprintf(stderr, "install-frames: %s\n", qPrintable(error));
        return 1;
    }
    GameInstaller &installer = GameInstaller::instance();
    QQuickItem *view = launcher.item(QStringLiteral("serverList"));
    if (!view || launcher.screen()->servers()->count() != options->servers ||
        !QTest::qWaitFor([&] { return installer.phase() == GameInstaller::Phase::Missing; }, 30000)) {
        std::fprintf(stderr, "install-frames: the window shows no list to install beside\n");
        return 1;
    }
    const qint64 total = served.manifest.totalSize();
    std::printf("install-frames: %lld files, %.1f MB served by nginx on port %u; %d servers\n",
                static_cast<long long>(served.manifest.files.size()), ::bench::mebibytes(total), served.port,
                options->servers);
    std::fflush(stdout);

    QList<double> installing;
    QList<double> alone;
    double bestSeconds = 1e9;
    for (int round = 1; round <= options->rounds; ++round) {
        if (round > 1) { // an empty folder again, outside the time taken
            QDir(target).removeRecursively();
            ::sync();
            installer.startRefresh();
            if (!QTest::qWaitFor([&] { return installer.phase() == GameInstaller::Phase::Missing; }, 30000)) {
                std::fprintf(stderr, "install-frames: the emptied folder is not looked at\n");
                return 1;
            }
        }
        QTest::qWait(500); // the bar drawn
        bool ended = false;
        const QMetaObject::Connection end =
            QObject::connect(&installer, &GameInstaller::finished, [&ended] { ended = true; });
        QElapsedTimer clock;
        clock.start();
        installer.startInstall();
        const QList<double> busyFrames = scrollFramesUntil(
            launcher.window(), view, [&ended] { return ended; }, 600000);
        QObject::disconnect(end);
        const qint64 installMs = clock.elapsed();
        if (installer.phase() != GameInstaller::Phase::Ready) {
            std::fprintf(stderr, "install-frames: the installation failed: %s\n",
                         qPrintable(installer.message()));
            return 1;
        }
        QTest::qWait(500);
        clock.restart();
        const QList<double> aloneFrames = scrollFramesUntil(
            launcher.window(), view, [&] { return clock.elapsed() >= installMs; }, 600000);
        std::printf("install-frames: round %d: installed in %.2f s (%.1f MB/s): %lld frames, max %.2f ms "
                    "ending at %.0f ms; scrolling alone: %lld frames, max %.2f ms\n",
                    round, double(installMs) / 1000.0, ::bench::mebibytes(total) * 1000.0 / double(installMs),
                    static_cast<long long>(busyFrames.size()), maximum(busyFrames), whenLongest(busyFrames),
                    static_cast<long long>(aloneFrames.size()), maximum(aloneFrames));
        std::fflush(stdout);
        installing += busyFrames;
        alone += aloneFrames;
        bestSeconds = std::min(bestSeconds, double(installMs) / 1000.0);
    }

    const double maxInstalling = maximum(installing);
    const double maxAlone = maximum(alone);
    std::printf(
        "install-frames: scrolling alone: frames=%lld scroll_max_frame_ms=%.2f scroll_p99_frame_ms=%.2f "
        "scroll_median_frame_ms=%.2f\n",
        static_cast<long long>(alone.size()), maxAlone, percentile(alone, 0.99), percentile(alone, 0.5));
    std::printf("install-frames: ratio=%.2f max_frame_ms=%.2f scroll_max_frame_ms=%.2f p99_frame_ms=%.2f "
                "scroll_p99_frame_ms=%.2f median_frame_ms=%.2f mb_s=%.1f files=%lld\n",
                maxAlone > 0 ? maxInstalling / maxAlone : 0.0, maxInstalling, maxAlone,
                percentile(installing, 0.99), percentile(alone, 0.99), percentile(installing, 0.5),
                ::bench::mebibytes(total) / bestSeconds,
                static_cast<long long>(served.manifest.files.size()));
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::installFrames);
}

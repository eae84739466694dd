// The game installation against curl: a stand-in game of about 1 GB (standin_game.sh), released signed
// by game_release.sh with a key made for the run, served over loopback HTTPS by nginx, and fetched in
// turns by curl and by GameInstaller::install() into an empty folder, the best of three each.
//
//   bench_game-install [MEGABYTES]
//
// curl fetches the files the way a plain downloader does: one process given every file of the manifest
// as its own URL with its own `--output` (in the game's folders, `--create-dirs`), one after the other
// over one reused HTTP/1.1 connection; it neither hashes nor moves anything. The installer does all it
// does for a player: the manifest and its signature, the look at the install folder, its connections
// (4) at once, the digest of every file, and moving each into place.
//
// The server is nginx (package nginx-light), run as the current user from a configuration written into
// a temporary folder: TLS with the test certificate, one worker process, `sendfile on` and the release
// under /game/ as the update host lays it out, ranges included. (The development backend serves game
// files at about 25 MB/s and `openssl s_server -HTTP` one connection at a time, without ranges; either
// would measure only itself.) Both clients share it and the machine's cores with it.
//
// Each round also runs game::Fetcher alone (4 connections) over the same files into a folder of part files,
// with nothing else of the installation around it: the download path on its own.
//
// Last line: "game-install: ratio=<our MB/s / curl's> mb_s=<ours> curl_mb_s=<curl's> files=<N>
// fetcher_ratio=<the fetcher's MB/s / curl's> fetcher_mb_s=<the fetcher's>".
#include "devserver_process.h"
#include "game/game_fetcher.h"
#include "game/game_installer.h"
#include "game_bench.h"
#include "net/https_client.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using veltrana::test::DevServerProcess;

namespace {

QTextStream out(stdout);

// CPU time, user and system, of this process (all its threads) or of its children that have ended.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval &time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

bool sizesMatch(const QString &root, const game::Manifest &manifest) {
    return std::ranges::all_of(manifest.files, [&](const game::File &file) {
        const QFileInfo info(root + u'/' + file.path);
        return info.isFile() && info.size() == file.size;
    });
}

// Removes what an earlier round wrote, and writes out what is still unwritten, outside the time taken.
void clearFolder(const QString &folder) {
    QDir(folder).removeRecursively();
    ::sync();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto megabytes = bench::megabytesArgument(args, "game-install");
    if (!megabytes)
        return 2;
    QTemporaryDir dir;
    bench::ServedRelease served;
    if (!dir.isValid() || !served.start(dir.path(), *megabytes))
        return 1;
    const game::Manifest &manifest = served.manifest;
    const QUrl manifestUrl = served.manifestUrl;
    const quint16 port = served.port;
    const qint64 total = manifest.totalSize();
    const qsizetype files = manifest.files.size();
    auto &settings = GameInstaller::settings();

    QStringList curlArguments{
        QStringLiteral("--silent"),     QStringLiteral("--show-error"),
        QStringLiteral("--fail"),       QStringLiteral("--http1.1"),
        QStringLiteral("--cacert"),     DevServerProcess::tlsDir() + QStringLiteral("/ca.pem"),
        QStringLiteral("--create-dirs")};
    const QString curlTarget = dir.filePath(QStringLiteral("curl"));
    for (const game::File &file : manifest.files)
        curlArguments << QStringLiteral("--output") << curlTarget + u'/' + file.path
                      << game::fileUrl(manifestUrl, file.sha256).toString();
    const QString ourTarget = dir.filePath(QStringLiteral("installed"));

    out << QStringLiteral("%1 files, %2 MB, served by nginx on port %3\n")
               .arg(files)
               .arg(bench::mebibytes(total), 0, 'f', 1)
               .arg(port);
    out.flush();
    double curlBest = 1e9;
    double ourBest = 1e9;
    double fetcherBest = 1e9;
    const QString fetcherTarget = dir.filePath(QStringLiteral("fetched"));
    for (int round = 1; round <= 3; ++round) {
        clearFolder(curlTarget);
        QElapsedTimer clock;
        const double curlCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        const int curl = QProcess::execute(QStringLiteral("curl"), curlArguments);
        const double curlTime = bench::seconds(clock);
        const double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - curlCpuBefore;
        if (curl != 0 || !sizesMatch(curlTarget, manifest)) {
            std::fprintf(stderr, "curl failed (%d)\n", curl);
            return 1;
        }
        clearFolder(curlTarget);

        clearFolder(ourTarget);
        settings.installFolder = ourTarget;
        double ourTime = 0;
        double ourCpu = 0;
        {
            GameInstaller installer;
            const double ourCpuBefore = cpuSeconds(RUSAGE_SELF);
            clock.restart();
            QCoro::waitFor(installer.install());
            ourTime = bench::seconds(clock);
            ourCpu = cpuSeconds(RUSAGE_SELF) - ourCpuBefore;
            if (installer.phase() != GameInstaller::Phase::Ready || installer.filesFetched() != files ||
                !sizesMatch(ourTarget, manifest)) {
                std::fprintf(stderr, "the installation failed: %s\n", qPrintable(installer.message()));
                return 1;
            }
        }
        clearFolder(ourTarget);

        clearFolder(fetcherTarget);
        QDir().mkpath(fetcherTarget);
        double fetcherTime = 0;
        double fetcherCpu = 0;
        {
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            clock.restart();
            game::Fetcher fetcher(4, std::chrono::seconds(30), std::chrono::seconds(30));
            std::vector<QCoro::Task<game::FetchResult>> fetches;
            for (const game::File &file : manifest.files)
                fetches.push_back(
                    fetcher.fetch({game::fileUrl(manifestUrl, file.sha256),
                                   fetcherTarget + u'/' + QString::fromLatin1(file.sha256.toHex()), 0,
                                   file.size, file.path, {}}));
            for (size_t i = 0; i < fetches.size(); ++i) {
                const game::FetchResult result = QCoro::waitFor(std::move(fetches[i]));
                if (result.kind != game::FetchResult::Kind::Done ||
                    result.sha256 != manifest.files[qsizetype(i)].sha256) {
                    std::fprintf(stderr, "the fetcher failed: %s\n", qPrintable(result.error));
                    return 1;
                }
            }
            fetcherTime = bench::seconds(clock);
            fetcherCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        }
        clearFolder(fetcherTarget);

        curlBest = std::min(curlBest, curlTime);
        ourBest = std::min(ourBest, ourTime);
        fetcherBest = std::min(fetcherBest, fetcherTime);
        out << QStringLiteral("round %1: curl %2 s (%3 MB/s, CPU %4 s), launcher %5 s (%6 MB/s, CPU %7 s)\n")
                   .arg(round)
                   .arg(curlTime, 0, 'f', 3)
                   .arg(bench::mebibytes(total) / curlTime, 0, 'f', 1)
                   .arg(curlCpu, 0, 'f', 3)
                   .arg(ourTime, 0, 'f', 3)
                   .arg(bench::mebibytes(total) / ourTime, 0, 'f', 1)
                   .arg(ourCpu, 0, 'f', 3);
        out << QStringLiteral("         fetcher alone %1 s (%2 MB/s, CPU %3 s)\n")
                   .arg(fetcherTime, 0, 'f', 3)
                   .arg(bench::mebibytes(total) / fetcherTime, 0, 'f', 1)
                   .arg(fetcherCpu, 0, 'f', 3);
        out.flush();
    }
    clearFolder(ourTarget);

    const double ours = bench::mebibytes(total) / ourBest;
    const double theirs = bench::mebibytes(total) / curlBest;
    const double fetched = bench::mebibytes(total) / fetcherBest;
    out << QStringLiteral("%1 MB in %2 files: curl %3 MB/s, launcher %4 MB/s (best of 3)\n")
               .arg(bench::mebibytes(total), 0, 'f', 1)
               .arg(files)
               .arg(theirs, 0, 'f', 1)
               .arg(ours, 0, 'f', 1);
    out << QStringLiteral(
               "game-install: ratio=%1 mb_s=%2 curl_mb_s=%3 files=%4 fetcher_ratio=%5 fetcher_mb_s=%6\n")
               .arg(ours / theirs, 0, 'f', 2)
               .arg(ours, 0, 'f', 1)
               .arg(theirs, 0, 'f', 1)
               .arg(files)
               .arg(fetched / theirs, 0, 'f', 2)
               .arg(fetched, 0, 'f', 1);
    return 0;
}

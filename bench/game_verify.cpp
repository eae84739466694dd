// The check of an installed game against sha256sum: a stand-in game of about 1 GB (standin_game.sh)
// and its manifest (game_release.sh), hashed in turns by one `sha256sum FILE…` process over every file
// and by the launcher's check, the best of three each.
//
//   bench_game-verify [MEGABYTES]
//
// The launcher's side is the hashing that GameInstaller::verify() runs once it has the manifest:
// game::checkFiles(root, manifest, {}, /*hashAll*/ true, threads) with a thread per core, as the
// installer runs it; the manifest's download is left out, and no network is involved. sha256sum is
// one process, so on one core: the launcher may use every core, as it does for the player. Both read
// warm files: every file is read once before the rounds, so the page cache holds them all, and what is
// measured is the hashing and not the disk.
//
// Last line: "game-verify: ratio=<sha256sum's time / ours> mb_s=<ours> sha256sum_mb_s=<theirs> files=<N>".
#include "game/game_files.h"
#include "game_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QTextStream out(stdout);

// Reads every file of the game once, so that the rounds find it in the page cache.
bool readAll(const QString &root, const game::Manifest &manifest) {
    const auto buffer = std::make_unique<char[]>(1024 * 1024);
    for (const game::File &file : manifest.files) {
        QFile input(game::filePath(root, file.path));
        if (!input.open(QIODevice::ReadOnly))
            return false;
        while (input.read(buffer.get(), 1024 * 1024) > 0) {
        }
    }
    return true;
}

// Whether sha256sum's lines name every file of the manifest with its digest.
bool sumsMatch(const QByteArray &lines, const game::Manifest &manifest) {
    QHash<QString, QByteArray> found;
    for (const QByteArray &line : lines.split('\n')) {
        if (line.size() > 66)
            found.insert(QString::fromUtf8(line.mid(66)), QByteArray::fromHex(line.left(64)));
    }
    return std::ranges::all_of(manifest.files,
                               [&](const game::File &file) { return found.value(file.path) == file.sha256; });
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto megabytes = bench::megabytesArgument(args, "game-verify");
    if (!megabytes)
        return 2;
    QTemporaryDir dir;
    // The stand-in folder is laid out as an installation is: it is hashed where it was made.
    const QString root = dir.filePath(QStringLiteral("game"));
    if (!dir.isValid() || !bench::makeStandInGame(root, *megabytes))
        return 1;
    const auto manifest = bench::releaseGame(root, dir.filePath(QStringLiteral("release")));
    if (!manifest)
        return 1;
    QDir(dir.filePath(QStringLiteral("release"))).removeRecursively();
    const qint64 total = manifest->totalSize();
    const qsizetype files = manifest->files.size();
    QStringList sumArguments;
    for (const game::File &file : manifest->files)
        sumArguments << file.path;
    const int threads = QThread::idealThreadCount();
    if (!readAll(root, *manifest)) {
        std::fprintf(stderr, "cannot read the game\n");
        return 1;
    }
    out << QStringLiteral("%1 files, %2 MB, warm; the launcher on %3 threads\n")
               .arg(files)
               .arg(bench::mebibytes(total), 0, 'f', 1)
               .arg(threads);
    out.flush();

    double sumBest = 1e9;
    double ourBest = 1e9;
    for (int round = 1; round <= 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const auto sums = bench::run(QStringLiteral("sha256sum"), sumArguments, root);
        const double sumTime = bench::seconds(clock);
        if (!sums || !sumsMatch(*sums, *manifest)) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }

        clock.restart();
        const auto checks = game::checkFiles(root, *manifest, {}, true, threads);
        const double ourTime = bench::seconds(clock);
        if (!checks || checks->size() != files ||
            !std::ranges::all_of(*checks, [](const game::FileCheck &check) { return check.matches; })) {
            std::fprintf(stderr, "the check found files that differ\n");
            return 1;
        }
        sumBest = std::min(sumBest, sumTime);
        ourBest = std::min(ourBest, ourTime);
        out << QStringLiteral("round %1: sha256sum %2 s (%3 MB/s), launcher %4 s (%5 MB/s)\n")
                   .arg(round)
                   .arg(sumTime, 0, 'f', 3)
                   .arg(bench::mebibytes(total) / sumTime, 0, 'f', 1)
                   .arg(ourTime, 0, 'f', 3)
                   .arg(bench::mebibytes(total) / ourTime, 0, 'f', 1);
        out.flush();
    }

    const double ours = bench::mebibytes(total) / ourBest;
    const double theirs = bench::mebibytes(total) / sumBest;
    out << QStringLiteral("%1 MB in %2 files: sha256sum %3 MB/s, launcher %4 MB/s (best of 3)\n")
               .arg(bench::mebibytes(total), 0, 'f', 1)
               .arg(files)
               .arg(theirs, 0, 'f', 1)
               .arg(ours, 0, 'f', 1);
    out << QStringLiteral("game-verify: ratio=%1 mb_s=%2 sha256sum_mb_s=%3 files=%4\n")
               .arg(sumBest / ourBest, 0, 'f', 2)
               .arg(ours, 0, 'f', 1)
               .arg(theirs, 0, 'f', 1)
               .arg(files);
    return 0;
}

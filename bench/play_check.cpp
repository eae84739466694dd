// What the check of the game's executable adds to Play: GameInstaller::checkExecutable hashes it against
// the signed manifest, where before only its size and time were looked at. Both on the same stand-in
// executable of MEGABYTES MiB, warm (read once before the rounds, so the page cache holds it), the best of
// five rounds each.
//
//   bench_play-check [MEGABYTES]      (default 64)
//
// Last line: "play-check: ratio=<hash time / stat time> hash_ms=<…> stat_us=<…> mb=<…> mb_s=<hashing>".
#include "game/game_files.h"
#include "game_bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const auto megabytes = bench::megabytesArgument(app.arguments(), "play-check", 64);
    if (!megabytes)
        return 2;
    QTemporaryDir dir;
    const QString client = dir.filePath(QStringLiteral("Kestrune.exe"));
    {
        QFile file(client);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 7));
        for (qint64 i = 0; i < *megabytes; ++i) {
            block[0] = char(i);
            if (file.write(block) != block.size())
                return 1;
        }
    }
    const auto warm = game::hashFile(client);
    if (!warm)
        return 1;

    QTextStream out(stdout);
    out << QStringLiteral("Kestrune.exe of %1 MB, warm\n").arg(*megabytes);
    constexpr int kStats = 1000;
    double hashBest = 1e9;
    double statBest = 1e9;
    for (int round = 1; round <= 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (game::hashFile(client) != *warm)
            return 1;
        const double hash = bench::seconds(clock);

        clock.restart();
        for (int i = 0; i < kStats; ++i)
            if (!game::statFile(client))
                return 1;
        const double stat = bench::seconds(clock) / kStats;
        hashBest = std::min(hashBest, hash);
        statBest = std::min(statBest, stat);
        out << QStringLiteral("round %1: hash %2 ms, size and time %3 us\n")
                   .arg(round)
                   .arg(hash * 1000, 0, 'f', 2)
                   .arg(stat * 1e6, 0, 'f', 2);
        out.flush();
    }
    out << QStringLiteral("play-check: ratio=%1 hash_ms=%2 stat_us=%3 mb=%4 mb_s=%5\n")
               .arg(hashBest / statBest, 0, 'f', 0)
               .arg(hashBest * 1000, 0, 'f', 2)
               .arg(statBest * 1e6, 0, 'f', 2)
               .arg(*megabytes)
               .arg(double(*megabytes) / hashBest, 0, 'f', 0);
    return 0;
}

// The chunker's sizes and zstd's level for the game's chunks, measured on a stand-in game
// (standin_game.sh with --text, so that some files compress) and on a second release of it with 1 % of
// the bytes changed, scattered over the three big archives in pieces of 4 KiB to 1 MiB (as many pieces
// of each size class, from one seed), plus one insertion of 10,000 bytes in the middle of the largest
// archive, which shifts the rest of it.
//
//   bench_chunking [--megabytes N] [--text PERCENT] [--levels 3,9,19]
//
// For each candidate set of sizes (min/average/max and the normalisation):
//   chunks      the first release's chunks, and their mean size
//   cut_mb_s    cutting and hashing (SHA-256 of every chunk) on one thread, as the launcher cuts a file
//   reuse       the share of the second release's bytes in chunks the first has
//   patch       the bytes of the second release's new chunks / the bytes changed, before and after
//               compression at each level (what a launcher would fetch), without the index and with
//               it (index_kb: about the release tool's index of the first release, compressed)
// and, for each level, the stored size of every distinct chunk of the first release (each compressed
// alone, stored plain when that saves less than 1/64, as the release tool does) against `zstd -3` of the
// whole game as one stream (its files one after another, as `tar | zstd -3` without tar's headers), and
// the release tool's throughput: cutting on one thread, hashing and compressing on every core, in
// batches as the tool does.
//
// Last line, for the release tool's sizes and level: "chunking: min=… avg=… max=… level=… chunks=…
// reuse=… patch_ratio=<new stored bytes / changed bytes> with_index=<the same with the index>
// size_ratio=<stored / zstd -3 of the game> mb_s=<release tool's MB/s> cut_mb_s=…".
#include "game/chunking.h"
#include "utils/sha256.h"

#include "../tools/chunk_release/chunk_compression.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent>

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

QTextStream out(stdout);

// The release tool's level (tools/chunk_release).
constexpr int kToolLevel = 19;
constexpr qint64 kBatchBytes = 32 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

struct Candidate {
    game::ChunkSizes sizes;
};

const Candidate kCandidates[] = {
    {{8 * 1024, 32 * 1024, 128 * 1024, 1}},    {{8 * 1024, 32 * 1024, 128 * 1024, 2}},
    {{16 * 1024, 64 * 1024, 256 * 1024, 0}},   {{16 * 1024, 64 * 1024, 256 * 1024, 1}},
    {{16 * 1024, 64 * 1024, 256 * 1024, 2}},   {{32 * 1024, 128 * 1024, 512 * 1024, 1}},
    {{64 * 1024, 256 * 1024, 1024 * 1024, 1}},
};

QString sizesText(const game::ChunkSizes &sizes) {
    return QStringLiteral("%1K/%2K/%3K nc%4")
        .arg(sizes.min / 1024)
        .arg(sizes.average / 1024)
        .arg(sizes.max / 1024)
        .arg(sizes.normalization);
}

// Every file of the game folder, by relative path in byte order, as the manifest lists them.
QStringList filesOf(const QString &root) {
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return files;
}

QByteArray sha256Of(QByteArrayView bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.result();
}

bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Calls `each` with every chunk of every file of `root`, cut with `sizes`; the bytes read.
template <typename Each>
qint64 cutGame(const QString &root, const QStringList &files, const game::ChunkSizes &sizes, Each each) {
    qint64 total = 0;
    for (const QString &name : files) {
        QFile file(QDir(root).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(file.fileName()));
        game::ChunkReader reader(file, sizes);
        for (;;) {
            const auto chunk = reader.next();
            if (!chunk)
                qFatal("cannot read %s", qPrintable(file.fileName()));
            if (chunk->isEmpty())
                break;
            total += chunk->size();
            each(*chunk);
        }
    }
    return total;
}

struct ZstdContext {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{ZSTD_createCCtx(), &ZSTD_freeCCtx};
};

// The stored size of `bytes` at `level`, as the release tool stores it.
qint64 storedSize(QByteArrayView bytes, int level) {
    thread_local ZstdContext zstd;
    const QByteArray compressed = chunkrelease::compressChunk(zstd.context.get(), bytes, level);
    return compressed.isEmpty() ? bytes.size() : compressed.size();
}

// The game's files one after another compressed as one zstd stream at `level`, on one thread.
qint64 wholeGameCompressed(const QString &root, const QStringList &files, int level, double &seconds) {
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    QByteArray input(1024 * 1024, Qt::Uninitialized);
    QByteArray output(qsizetype(ZSTD_CStreamOutSize()), Qt::Uninitialized);
    qint64 total = 0;
    const auto pump = [&](ZSTD_inBuffer &in, ZSTD_EndDirective mode) {
        for (;;) {
            ZSTD_outBuffer target{output.data(), std::size_t(output.size()), 0};
            const std::size_t left = ZSTD_compressStream2(context.get(), &target, &in, mode);
            if (ZSTD_isError(left))
                qFatal("zstd: %s", ZSTD_getErrorName(left));
            total += qint64(target.pos);
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                return;
        }
    };
    for (const QString &name : files) {
        QFile file(QDir(root).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(file.fileName()));
        for (qint64 got; (got = file.read(input.data(), input.size())) > 0;) {
            ZSTD_inBuffer in{input.constData(), std::size_t(got), 0};
            pump(in, ZSTD_e_continue);
        }
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    pump(none, ZSTD_e_end);
    seconds = clock.nsecsElapsed() / 1e9;
    return total;
}

// The release tool's work on the game at `level`: cut on this thread, each batch of chunks hashed on
// every core, the distinct ones compressed on every core. The stored bytes, and the seconds taken.
qint64 release(const QString &root, const QStringList &files, const game::ChunkSizes &sizes, int level,
               double &seconds) {
    QElapsedTimer clock;
    clock.start();
    QSet<QByteArray> seen;
    qint64 stored = 0;
    QList<QByteArray> batch;
    qint64 batchBytes = 0;
    const auto flush = [&] {
        QList<QByteArray> digests =
            QtConcurrent::blockingMapped(batch, [](const QByteArray &bytes) { return sha256Of(bytes); });
        QList<QByteArray> fresh;
        for (qsizetype i = 0; i < batch.size(); ++i)
            if (!seen.contains(digests[i])) {
                seen.insert(digests[i]);
                fresh.append(batch[i]);
            }
        const QList<qint64> sizesStored = QtConcurrent::blockingMapped(
            fresh, [level](const QByteArray &bytes) { return storedSize(bytes, level); });
        for (const qint64 size : sizesStored)
            stored += size;
        batch.clear();
        batchBytes = 0;
    };
    cutGame(root, files, sizes, [&](QByteArrayView chunk) {
        batch.append(chunk.toByteArray());
        batchBytes += chunk.size();
        if (batchBytes >= kBatchBytes)
            flush();
    });
    flush();
    seconds = clock.nsecsElapsed() / 1e9;
    return stored;
}

// About the size of the release tool's index for chunks in `order` used as `uses` says (one file, one
// pack a 64 MiB, each chunk stored plain): its JSON compressed at zstd's level 19.
qint64 indexSize(const QList<std::pair<QByteArray, qint32>> &order, const QList<qint32> &uses) {
    QByteArray text = "{\"format\":1,\"version\":\"1.0.0\",\"chunker\":{},\"packs\":[],\"chunks\":[";
    const qint64 pack = 64 * 1024 * 1024;
    qint64 offset = 0;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const qint64 size = order[i].second;
        text += (i ? ",[\"" : "[\"") + order[i].first.toHex() + "\"," + QByteArray::number(size) + ',' +
                QByteArray::number(offset / pack) + ',' + QByteArray::number(offset % pack) + ',' +
                QByteArray::number(size) + ",\"plain\"]";
        offset += size;
    }
    text += "],\"files\":[{\"path\":\"data/maps/world.pak\",\"size\":0,\"sha256\":\"\",\"chunks\":[";
    for (qsizetype i = 0; i < uses.size(); ++i)
        text += (i ? "," : "") + QByteArray::number(uses[i]);
    text += "]}]}";
    QByteArray compressed(qsizetype(ZSTD_compressBound(std::size_t(text.size()))), Qt::Uninitialized);
    return qint64(ZSTD_compress(compressed.data(), std::size_t(compressed.size()), text.constData(),
                                std::size_t(text.size()), 19));
}

// Changes 1 % of the bytes of the game at `root` in place, over its three big archives, and inserts
// 10,000 bytes into the largest. The bytes changed.
qint64 change(const QString &root, qint64 gameBytes) {
    const QStringList archives{QStringLiteral("data/maps/world.pak"),
                               QStringLiteral("data/textures/terrain.pak"),
                               QStringLiteral("data/sounds/music.pak")};
    QRandomGenerator random(20240611);
    QList<QByteArray> contents;
    qint64 archiveBytes = 0;
    for (const QString &name : archives) {
        QFile file(QDir(root).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(file.fileName()));
        contents.append(file.readAll());
        archiveBytes += contents.back().size();
    }
    const qint64 target = gameBytes / 100;
    qint64 changed = 0;
    int pieces = 0;
    while (changed < target) {
        // 4 KiB to 1 MiB, as many of each power of two.
        const qint64 size = std::min<qint64>(qint64(4096) << random.bounded(9), target - changed);
        // An archive by its share of the bytes, a place in it where the piece fits.
        qint64 pick = random.bounded(archiveBytes);
        qsizetype which = 0;
        while (pick >= contents[which].size()) {
            pick -= contents[which].size();
            ++which;
        }
        const qint64 length = std::min<qint64>(size, contents[which].size());
        const qint64 at = random.bounded(contents[which].size() - length + 1);
        QByteArray replacement(length, '\0');
        random.fillRange(reinterpret_cast<quint32 *>(replacement.data()), length / 4);
        contents[which].replace(at, length, replacement);
        changed += length;
        ++pieces;
    }
    QByteArray inserted(10000, '\0');
    random.fillRange(reinterpret_cast<quint32 *>(inserted.data()), inserted.size() / 4);
    contents[0].insert(contents[0].size() / 2, inserted);
    changed += inserted.size();
    for (qsizetype i = 0; i < archives.size(); ++i) {
        QFile file(QDir(root).filePath(archives[i]));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents[i]) != contents[i].size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    out << "release 2: " << pieces << " pieces changed over the archives and 10000 bytes inserted, "
        << changed << " bytes (" << QString::number(100.0 * changed / gameBytes, 'f', 2) << " %)\n";
    return changed;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 megabytes = 256;
    int text = 50;
    QList<int> levels{3, 9, 19};
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--megabytes"))
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--text"))
            text = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--levels")) {
            levels.clear();
            for (const QString &level : args[i + 1].split(u','))
                levels << level.toInt();
        } else
            qFatal("usage: bench_chunking [--megabytes N] [--text PERCENT] [--levels 3,9,19]");
    }
    if (!levels.contains(kToolLevel))
        levels << kToolLevel;

    QTemporaryDir work;
    const QString first = work.filePath(QStringLiteral("game-1"));
    const QString second = work.filePath(QStringLiteral("game-2"));
    if (!run(QStringLiteral("bash"), {QStringLiteral(VELTRANA_SOURCE_DIR "/tools/release/standin_game.sh"),
                                      first, QStringLiteral("--megabytes"), QString::number(megabytes),
                                      QStringLiteral("--text"), QString::number(text)}) ||
        !run(QStringLiteral("cp"), {QStringLiteral("-r"), first, second}))
        return 1;
    const QStringList files = filesOf(first);
    qint64 gameBytes = 0;
    for (const QString &name : files)
        gameBytes += QFileInfo(QDir(first).filePath(name)).size();
    const qint64 changed = change(second, gameBytes);
    const QStringList secondFiles = filesOf(second);

    double wholeSeconds = 0;
    const qint64 whole = wholeGameCompressed(first, files, 3, wholeSeconds);
    out << "game: " << files.size() << " files, " << gameBytes << " bytes; zstd -3 of the whole game "
        << whole << " bytes (" << QString::number(double(whole) / gameBytes, 'f', 3) << "), "
        << QString::number(gameBytes / kMiB / wholeSeconds, 'f', 0) << " MB/s on one thread; "
        << QThread::idealThreadCount() << " threads\n";
    out.flush();

    struct Figures {
        qint64 chunks = 0;
        double reuse = 0, patchRatio = 0, withIndex = 0, sizeRatio = 0, mbPerSecond = 0, cutMbPerSecond = 0;
    };
    Figures chosen;
    for (const Candidate &candidate : kCandidates) {
        const game::ChunkSizes &sizes = candidate.sizes;
        // The first release: every chunk's digest, timed on one thread.
        QHash<QByteArray, qint32> known;
        QList<std::pair<QByteArray, qint32>> order; // the distinct chunks in the order of first use
        QList<qint32> uses;                         // every chunk's place in `order`
        qint64 chunks = 0;
        QElapsedTimer clock;
        clock.start();
        cutGame(first, files, sizes, [&](QByteArrayView chunk) {
            const QByteArray digest = sha256Of(chunk);
            if (!known.contains(digest)) {
                known.insert(digest, qint32(order.size()));
                order.append({digest, qint32(chunk.size())});
            }
            uses.append(known.value(digest));
            ++chunks;
        });
        const double cutSeconds = clock.nsecsElapsed() / 1e9;
        const qint64 index = indexSize(order, uses);
        // The second: the bytes in chunks the first has, and the new chunks themselves.
        qint64 reused = 0, secondBytes = 0;
        QList<QByteArray> fresh;
        QSet<QByteArray> freshDigests;
        cutGame(second, secondFiles, sizes, [&](QByteArrayView chunk) {
            secondBytes += chunk.size();
            const QByteArray digest = sha256Of(chunk);
            if (known.contains(digest))
                reused += chunk.size();
            else if (!freshDigests.contains(digest)) {
                freshDigests.insert(digest);
                fresh.append(chunk.toByteArray());
            }
        });
        qint64 freshBytes = 0;
        for (const QByteArray &chunk : fresh)
            freshBytes += chunk.size();
        const double reuse = double(reused) / secondBytes;
        out << sizesText(sizes) << ": chunks=" << chunks << " index_kb=" << index / 1024
            << " mean=" << gameBytes / std::max<qint64>(chunks, 1) << " distinct=" << known.size()
            << " cut_mb_s=" << QString::number(gameBytes / kMiB / cutSeconds, 'f', 0)
            << " reuse=" << QString::number(reuse, 'f', 4) << " new_chunks=" << fresh.size()
            << " patch_raw=" << QString::number(double(freshBytes) / changed, 'f', 3) << '\n';
        for (const int level : levels) {
            double seconds = 0;
            const qint64 stored = release(first, files, sizes, level, seconds);
            qint64 patchStored = 0;
            for (const qint64 size : QtConcurrent::blockingMapped(
                     fresh, [level](const QByteArray &chunk) { return storedSize(chunk, level); }))
                patchStored += size;
            const double sizeRatio = double(stored) / whole;
            const double patchRatio = double(patchStored) / changed;
            const double withIndex = double(patchStored + index) / changed;
            const double mbPerSecond = gameBytes / kMiB / seconds;
            out << "    level " << level << ": stored=" << stored
                << " size_ratio=" << QString::number(sizeRatio, 'f', 3)
                << " patch_ratio=" << QString::number(patchRatio, 'f', 3)
                << " with_index=" << QString::number(withIndex, 'f', 3)
                << " mb_s=" << QString::number(mbPerSecond, 'f', 0) << '\n';
            out.flush();
            if (sizes == game::kDefaultChunkSizes && level == kToolLevel)
                chosen = {chunks,
                          reuse,
                          patchRatio,
                          withIndex,
                          sizeRatio,
                          mbPerSecond,
                          gameBytes / kMiB / cutSeconds};
        }
    }
    const game::ChunkSizes &sizes = game::kDefaultChunkSizes;
    out << "chunking: min=" << sizes.min << " avg=" << sizes.average << " max=" << sizes.max
        << " level=" << kToolLevel << " chunks=" << chosen.chunks
        << " reuse=" << QString::number(chosen.reuse, 'f', 4)
        << " patch_ratio=" << QString::number(chosen.patchRatio, 'f', 3)
        << " with_index=" << QString::number(chosen.withIndex, 'f', 3)
        << " size_ratio=" << QString::number(chosen.sizeRatio, 'f', 3)
        << " mb_s=" << QString::number(chosen.mbPerSecond, 'f', 0)
        << " cut_mb_s=" << QString::number(chosen.cutMbPerSecond, 'f', 0) << '\n';
    return 0;
}

#pragma once

// The chunked half of a game release (game/chunk_index.h has the format): the game's files cut into
// chunks, the chunks the release folder does not hold yet compressed and written into new packs, and
// the index of the release. tools/release/game_release.sh runs it beside the file-level release.

#include "game/chunk_index.h"

#include <QHash>
#include <QString>

namespace chunkrelease {

template <typename T> using Result = game::Result<T>;

struct Options {
    QString game;                       // the game folder
    QString out;                        // the release folder, with the packs and indexes of earlier releases
    QString staging;                    // where the new packs (packs/) and the index (index/) are written
    int level = 19;                     // zstd's
    qint64 packSize = 64 * 1024 * 1024; // a pack is closed once it would grow past this
    int threads = 0;                    // 0: one per core
    game::ChunkSizes sizes = game::kDefaultChunkSizes;
};

struct Written {
    game::ChunkIndexReference index;
    qsizetype chunks = 0;    // in the index
    qsizetype newChunks = 0; // of them stored by this release
    qint64 newBytes = 0;     // their stored bytes
    QStringList packs;       // the packs this release wrote
    QStringList notes;       // what was found amiss in the release folder and passed over
};

// Cuts every file of `manifest` (read from options.game, checked against its size and digest as it is
// read) and writes the packs and the index into options.staging.
Result<Written> writeRelease(const game::Manifest &manifest, const Options &options);

// Checks the release as the launcher reads it: `manifestBytes` by the launcher's own reader, its index
// (in staging/index or out/index) against it, every pack it names there with its size, and every chunk
// of the packs in staging decoded to its digest. The number of chunks checked so.
Result<qsizetype> verifyRelease(const QByteArray &manifestBytes, const QString &out, const QString &staging);

// The compressed form of `bytes` when zstd at `level` saves more than 1/64 of it; empty otherwise
// (chunk_compression.h), with a zstd context of the calling thread.
QByteArray compressChunk(QByteArrayView bytes, int level);

} // namespace chunkrelease

#pragma once

// How the release tool stores a chunk: compressed with zstd when that saves more than 1/64 of it, else
// plain. Shared with `scripts/bench chunking`, which measures the levels.

#include <QByteArray>
#include <QByteArrayView>

#include <zstd.h>

namespace chunkrelease {

// The compressed form of `bytes` at `level` with `context`; empty when the chunk is stored plain.
inline QByteArray compressChunk(ZSTD_CCtx *context, QByteArrayView bytes, int level) {
    if (!context)
        return {};
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(bytes.size()))), Qt::Uninitialized);
    const std::size_t length = ZSTD_compressCCtx(context, out.data(), std::size_t(out.size()), bytes.data(),
                                                 std::size_t(bytes.size()), level);
    if (ZSTD_isError(length) || qint64(length) + bytes.size() / 64 >= bytes.size())
        return {};
    out.truncate(qsizetype(length));
    return out;
}

} // namespace chunkrelease

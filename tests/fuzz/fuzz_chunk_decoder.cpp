// A stored chunk decoded as the launcher decodes it, against zstd's own reading of the same bytes: the
// decoder gives exactly the chunk (its size, its digest) or refuses, and it takes every chunk that zstd
// reads as one whole frame of the chunk's size, named in the frame, without a dictionary and with a
// window the largest chunk bounds. Plain chunks come back as they are stored. The stored index is
// read the same way.
//
// Input: one byte of flags (1: zstd, else plain; 2: the digest of what zstd makes of the rest, else of
// the rest itself), three bytes of the chunk's size (little-endian), then the stored bytes.
#define ZSTD_STATIC_LINKING_ONLY // zstd's own reading of the frame header, to compare with
#include "fuzz_support.h"

#include "game/chunk_index.h"

#include <QCryptographicHash>

#include <zstd.h>

namespace {

QByteArray sha256(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// What zstd itself makes of `stored` as one frame of exactly `size` bytes, when it is one.
std::optional<QByteArray> zstdReading(const QByteArray &stored, qint64 size) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, stored.constData(), std::size_t(stored.size())) != 0 ||
        header.frameType != ZSTD_frame || header.frameContentSize != (unsigned long long)size ||
        header.dictID != 0 || header.windowSize > (unsigned long long)game::kLargestChunk ||
        ZSTD_findFrameCompressedSize(stored.constData(), std::size_t(stored.size())) !=
            std::size_t(stored.size()))
        return std::nullopt;
    QByteArray out(size, Qt::Uninitialized);
    const std::size_t made =
        ZSTD_decompress(out.data(), std::size_t(out.size()), stored.constData(), std::size_t(stored.size()));
    if (ZSTD_isError(made) || made != std::size_t(size))
        return std::nullopt;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    const QByteArray input = fuzz::bytes(data, size);
    const auto flags = quint8(input[0]);
    const qint64 chunkSize = quint8(input[1]) | quint8(input[2]) << 8 | quint8(input[3]) << 16;
    const QByteArray stored = input.mid(4);
    const bool zstd = flags & 1;
    const std::optional<QByteArray> expected =
        zstd ? zstdReading(stored, chunkSize)
             : std::optional(stored.size() == chunkSize ? stored : QByteArray());

    game::Chunk chunk;
    chunk.size = qint32(chunkSize);
    chunk.stored = qint32(stored.size());
    chunk.compression = zstd ? game::ChunkCompression::Zstd : game::ChunkCompression::Plain;
    chunk.sha256 = sha256((flags & 2) && expected ? *expected : stored);
    const QString shown =
        QStringLiteral("flags %1, size %2, %3 stored").arg(flags).arg(chunkSize).arg(stored.size());

    game::ChunkDecoder decoder;
    const auto decoded = decoder.decode(stored, chunk);
    if (decoded) {
        FUZZ_CHECK(decoded->size() == chunkSize, shown);
        FUZZ_CHECK(sha256(*decoded) == chunk.sha256, shown);
    }
    const bool readable = chunkSize >= 1 && chunkSize <= game::kLargestChunk && expected &&
                          (zstd || !expected->isEmpty()) && sha256(*expected) == chunk.sha256;
    FUZZ_CHECK(decoded.has_value() == readable,
               shown + (decoded ? QString() : QStringLiteral(": ") + decoded.error()));
    if (decoded)
        FUZZ_CHECK(*decoded == *expected, shown);

    // The stored index: the same frame, bounded by the index's own limits.
    const game::ChunkIndexReference reference{sha256(stored), stored.size(), chunkSize};
    if (const auto json = game::unpackChunkIndex(stored, reference))
        FUZZ_CHECK(json->size() == chunkSize, shown);
    return 0;
}

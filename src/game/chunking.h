#pragma once

// Content-defined chunking of the game's files: FastCDC (Xia et al., USENIX ATC 2016) with normalised
// chunking over a 64-bit gear hash. A chunk ends where the hash's top bits are all zero, so the cuts
// follow the content: an insertion moves the cuts near it and leaves every later chunk as it was.
//
// The gear table is part of the release format: entry i is the i-th output of SplitMix64 seeded with
// kGearSeed. Changing it, or the rule below, cuts every file anew and needs a new index format.
//
// For a chunk starting at byte 0 of `data`, with b = log2(average) and n = normalization:
//   hash = 0; for i from min: hash = (hash << 1) + gear[data[i]];
//   below `average`, cut after byte i when the top b + n bits of hash are zero; from `average` on, when
//   the top b - n bits are; at `max` at the latest, and at the end of the file.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <array>
#include <cstdint>
#include <optional>

namespace game {

struct ChunkSizes {
    qint32 min = 0;           // no cut before this many bytes (a file's last chunk may be shorter)
    qint32 average = 0;       // a power of two: where the easier mask takes over
    qint32 max = 0;           // a cut here at the latest
    qint32 normalization = 0; // bits the mask gains below `average` and loses above it

    friend bool operator==(const ChunkSizes &, const ChunkSizes &) = default;
};

// What the release tool cuts with; chosen by `scripts/bench chunking` (the README has its figures).
inline constexpr ChunkSizes kDefaultChunkSizes{16 * 1024, 64 * 1024, 256 * 1024, 1};
// The largest `max` a release may name: the launcher holds a chunk whole in memory.
inline constexpr qint32 kLargestChunk = 1024 * 1024;
inline constexpr std::uint64_t kGearSeed = 0x76656c7472616e61; // "veltrana"

// Whether the chunker can cut with `sizes`: 64 <= min <= average <= max <= kLargestChunk, average a
// power of two from 256 on, 0 <= normalization <= 4, with log2(average) - normalization >= 4.
bool validChunkSizes(const ChunkSizes &sizes);

const std::array<std::uint64_t, 256> &gearTable();

// The length of the chunk at the start of `data`, when `data` holds the rest of the file or at least
// `sizes.max` bytes of it (`sizes` valid).
qsizetype cutPoint(QByteArrayView data, const ChunkSizes &sizes);

// A file (or another device that reads to its end without waiting) cut into chunks as it is read: at
// most `sizes.max` plus a MiB held at once, however big the file.
class ChunkReader {
public:
    ChunkReader(QIODevice &device, const ChunkSizes &sizes);

    // The next chunk's bytes, valid until the next call; empty at the end of the file; nothing when
    // the device failed to read.
    std::optional<QByteArrayView> next();
    // Bytes handed out so far.
    qint64 position() const { return m_position; }

private:
    bool fill();

    QIODevice &m_device;
    ChunkSizes m_sizes;
    QByteArray m_buffer;
    qsizetype m_start = 0; // of the bytes not handed out yet
    qsizetype m_end = 0;
    bool m_atEnd = false;
    qint64 m_position = 0;
};

} // namespace game

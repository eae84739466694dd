/*
 * Cuts a device's bytes into chunks in one forward pass over a single buffer. next() tops the
 * buffer up through fill() when too little is left, asks cutPoint() for the length of the chunk at
 * its start and moves m_start past it. Cuts depend on the bytes and the sizes alone, so the same
 * file cut with the same sizes gives the same chunks. cutPoint() does not check its sizes:
 * validChunkSizes() must have accepted them.
 */
#include "game/chunking.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace game {

namespace {

constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = kGearSeed;
    for (std::uint64_t &entry : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        entry = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// The top `bits` bits of a 64-bit hash.
constexpr std::uint64_t topBits(int bits) {
    // Shifting by all 64 bits would be undefined, so no bits gets its own answer. topBits(4) is
    // 0xF000000000000000.
    return bits <= 0 ? 0 : ~std::uint64_t(0) << (64 - bits);
}

// Read at once from the file: large pieces, as the rest of the game's file code reads.
constexpr qsizetype kReadPiece = 1024 * 1024;

} // namespace

bool validChunkSizes(const ChunkSizes &sizes) {
    if (sizes.min < 64 || sizes.min > sizes.average || sizes.average > sizes.max || sizes.max > kLargestChunk)
        return false;
    if (sizes.average < 256 || !std::has_single_bit(quint32(sizes.average)))
        return false;
    const int bits = std::countr_zero(quint32(sizes.average));
    return sizes.normalization >= 0 && sizes.normalization <= 4 && bits - sizes.normalization >= 4;
}

const std::array<std::uint64_t, 256> &gearTable() {
    return kGear;
}

qsizetype cutPoint(QByteArrayView data, const ChunkSizes &sizes) {
    const qsizetype size = data.size();
    if (size <= sizes.min)
        return size;
    const qsizetype end = std::min<qsizetype>(size, sizes.max);
    const qsizetype normal = std::min<qsizetype>(end, sizes.average);
    const int bits = std::countr_zero(quint32(sizes.average));
    // An average of 65536 gives 16 bits; with normalization 1 the hard mask has 17 and the easy
    // one 15.
    const std::uint64_t hard = topBits(bits + sizes.normalization);
    const std::uint64_t easy = topBits(bits - sizes.normalization);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    std::uint64_t hash = 0;
    // Bytes before min never enter the hash, so the scan costs nothing for them.
    qsizetype i = sizes.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[bytes[i]];
        if ((hash & hard) == 0)
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[bytes[i]];
        if ((hash & easy) == 0)
            return i + 1;
    }
    return end;
}

ChunkReader::ChunkReader(QIODevice &device, const ChunkSizes &sizes)
    : m_device(device), m_sizes(sizes),
      m_buffer(std::max<qsizetype>(2 * qsizetype(sizes.max), sizes.max + kReadPiece), Qt::Uninitialized) {}

bool ChunkReader::fill() {
    // Moving the unread tail to the front overwrites the bytes that the previous next() returned a
    // view of.
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_start, std::size_t(m_end - m_start));
        m_end -= m_start;
        m_start = 0;
    }
    while (!m_atEnd && m_end < m_buffer.size()) {
        const qint64 got = m_device.read(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got < 0)
            return false;
        if (got == 0)
            m_atEnd = true;
        m_end += got;
    }
    return true;
}

std::optional<QByteArrayView> ChunkReader::next() {
    // With less than max buffered, cutPoint() would take the buffer's end for the file's end and
    // cut there, so more is read first unless the device has ended.
    if (m_end - m_start < m_sizes.max && !m_atEnd && !fill())
        return std::nullopt;
    const QByteArrayView rest(m_buffer.constData() + m_start, m_end - m_start);
    const qsizetype length = cutPoint(rest, m_sizes);
    m_start += length;
    m_position += length;
    return rest.first(length);
}

} // namespace game

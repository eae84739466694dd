#pragma once

// The chunked form of a game release, beside the file-level one (game_manifest.h): every file cut into
// content-defined chunks (game/chunking.h), each named by the SHA-256 of its bytes, compressed with zstd
// where that makes it smaller, and stored in packs on the same static host.
//
//   manifest.json          gains {"chunk_index": {"sha256": "<64 hex>", "size": N, "content_size": M}}:
//                          the stored index's digest and length, and the length of its JSON; the
//                          manifest's signature and release statement cover it
//   GET /game/index/<sha256>  the index: its JSON compressed as one zstd frame
//   GET /game/packs/<sha256>  a pack: chunks' stored bytes one after another, named by the SHA-256 of the
//                          whole pack and never rewritten; "Range: bytes=N-M" reads a run of them
//
// The index's JSON:
//
//   {"format": 1, "version": "1.2.3",
//    "chunker": {"min": 16384, "average": 65536, "max": 262144, "normalization": 1},
//    "packs": [{"sha256": "<64 hex>", "size": N}, ...],
//    "chunks": [["<64 hex>", SIZE, PACK, OFFSET, STORED, "zstd" | "plain"], ...],
//    "files": [{"path": "Kestrune.exe", "size": N, "sha256": "<64 hex>", "chunks": [0, 1, ...]}, ...]}
//
// "chunks" lists every chunk of the release once: its digest and size, the pack that holds it (a
// position in "packs"), where it starts there and how many bytes it takes; "zstd" chunks are one zstd
// frame that names its content size, "plain" ones the chunk's bytes as they are. "files" lists the
// manifest's files in its order, each with its chunks in order (positions in "chunks").

#include "game/chunking.h"
#include "game/game_manifest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace game {

// The largest index JSON the launcher reads, and the most packs, chunks and chunk references in one.
inline constexpr qint64 kMaxChunkIndexSize = 32 * 1024 * 1024;
inline constexpr qsizetype kMaxPacks = 100000;
inline constexpr qsizetype kMaxChunks = 2000000;
inline constexpr qsizetype kMaxChunkReferences = 4000000;
inline constexpr int kChunkIndexFormat = 1;

// Where the manifest says its index is.
struct ChunkIndexReference {
    QByteArray sha256;      // 32 raw bytes, of the stored (compressed) index
    qint64 size = 0;        // stored bytes
    qint64 contentSize = 0; // bytes of its JSON
};

enum class ChunkCompression { Plain, Zstd };

struct Pack {
    QByteArray sha256; // 32 raw bytes, of the whole pack: its name
    qint64 size = 0;
};

struct Chunk {
    QByteArray sha256; // 32 raw bytes, of the chunk's own bytes
    qint32 size = 0;   // its bytes, 1 to the chunker's max
    qint32 pack = 0;   // a position in ChunkIndex::packs
    qint64 offset = 0; // where its stored bytes start in the pack
    qint32 stored = 0; // how many bytes it takes there
    ChunkCompression compression = ChunkCompression::Plain;
};

struct ChunkedFile {
    QString path; // checked as the manifest's paths are
    qint64 size = 0;
    QByteArray sha256;    // 32 raw bytes
    QList<qint32> chunks; // positions in ChunkIndex::chunks, in the file's order; their sizes add up to size
};

struct ChunkIndex {
    QString version;
    ChunkSizes sizes;
    QList<Pack> packs;
    QList<Chunk> chunks;
    QList<ChunkedFile> files;
};

// The addresses of the index and of a pack beside `manifest`.
QUrl chunkIndexUrl(const QUrl &manifest, const QByteArray &sha256);
QUrl packUrl(const QUrl &manifest, const QByteArray &sha256);

// The manifest's "chunk_index" member: nothing when it has none (a release without chunks), the reason
// in Russian when it is malformed (the release then has no chunks to go by; the file-level manifest may
// still hold up).
Result<std::optional<ChunkIndexReference>> parseChunkIndexReference(const QByteArray &manifestBytes);

// The index's JSON from its stored bytes, which must be exactly what `reference` names: its size and
// digest, one zstd frame of `contentSize` bytes.
Result<QByteArray> unpackChunkIndex(QByteArrayView stored, const ChunkIndexReference &reference);

// The index's JSON as an index: the chunker's sizes valid (validChunkSizes), every digest 64 hex digits,
// every chunk once, of 1 to sizes.max bytes, stored plain in exactly its size or as zstd in at most
// zstd's bound for it, inside its pack and overlapping no other chunk there; every path checked
// (checkedPath), none twice (foldedPath), no file where another needs a folder; every file's chunks
// adding up to its size. Counts within the limits above.
Result<ChunkIndex> parseChunkIndex(const QByteArray &json);

// Whether `index` is the chunked form of exactly `manifest`: the same version and the same files in
// the same order, with the same sizes and digests.
Result<void> matchesManifest(const ChunkIndex &index, const Manifest &manifest);

// Turns a chunk's stored bytes back into the chunk: a zstd frame is decompressed into exactly
// chunk.size bytes (a frame that names another size, a window past kLargestChunk, a dictionary or a
// second frame is refused), plain bytes are taken as they are; the result's SHA-256 must be the
// chunk's. One decoder per thread.
class ChunkDecoder {
public:
    ChunkDecoder();
    ~ChunkDecoder();
    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    Result<QByteArray> decode(QByteArrayView stored, const Chunk &chunk);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace game

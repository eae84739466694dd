// The chunk index as the launcher reads it, from any bytes: taken only when it holds together, that is
// when the chunker's sizes are valid, every chunk has 1 to max bytes inside its pack, stored plain in
// exactly its size, no two chunks share a byte of a pack or a digest, every path passes the manifest's
// check, and every file's chunks add up to its size; an index so taken matches the manifest of its own
// files. The same bytes read as a manifest give a reference to an index within the reader's bounds, or
// none, or a refusal.
//
// Input: the index's JSON (or a manifest's).
#include "fuzz_support.h"

#include "game/chunk_index.h"

#include <zstd.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const QString shown = fuzz::shown(QString::fromUtf8(input.left(200)));

    if (const auto index = game::parseChunkIndex(input)) {
        FUZZ_CHECK(game::validChunkSizes(index->sizes), shown);
        QList<const game::Chunk *> placed;
        QSet<QByteArray> digests;
        for (const game::Chunk &chunk : index->chunks) {
            FUZZ_CHECK(chunk.sha256.size() == 32 && !digests.contains(chunk.sha256), shown);
            digests.insert(chunk.sha256);
            FUZZ_CHECK(chunk.size >= 1 && chunk.size <= index->sizes.max, shown);
            FUZZ_CHECK(chunk.pack >= 0 && chunk.pack < index->packs.size(), shown);
            FUZZ_CHECK(chunk.offset >= 0 && chunk.stored >= 1, shown);
            FUZZ_CHECK(chunk.offset + chunk.stored <= index->packs[chunk.pack].size, shown);
            if (chunk.compression == game::ChunkCompression::Plain)
                FUZZ_CHECK(chunk.stored == chunk.size, shown);
            else
                FUZZ_CHECK(chunk.stored <= qint64(ZSTD_compressBound(std::size_t(chunk.size))), shown);
            placed.append(&chunk);
        }
        std::sort(placed.begin(), placed.end(), [](const game::Chunk *a, const game::Chunk *b) {
            return std::pair(a->pack, a->offset) < std::pair(b->pack, b->offset);
        });
        for (qsizetype i = 1; i < placed.size(); ++i)
            FUZZ_CHECK(placed[i - 1]->pack != placed[i]->pack ||
                           placed[i - 1]->offset + placed[i - 1]->stored <= placed[i]->offset,
                       shown);
        game::Manifest manifest;
        manifest.version = index->version;
        QSet<QString> folded;
        for (const game::ChunkedFile &file : index->files) {
            FUZZ_CHECK(game::checkedPath(file.path).has_value(), fuzz::shown(file.path));
            FUZZ_CHECK(!folded.contains(game::foldedPath(file.path)), fuzz::shown(file.path));
            folded.insert(game::foldedPath(file.path));
            qint64 total = 0;
            for (const qint32 at : file.chunks) {
                FUZZ_CHECK(at >= 0 && at < index->chunks.size(), shown);
                total += index->chunks[at].size;
            }
            FUZZ_CHECK(total == file.size, fuzz::shown(file.path));
            manifest.files.append({file.path, file.size, file.sha256, false});
        }
        FUZZ_CHECK(game::matchesManifest(*index, manifest).has_value(), shown);
    } else {
        FUZZ_CHECK(!index.error().isEmpty(), shown);
    }

    if (const auto reference = game::parseChunkIndexReference(input); reference && *reference) {
        const game::ChunkIndexReference &named = **reference;
        FUZZ_CHECK(named.sha256.size() == 32, shown);
        FUZZ_CHECK(named.contentSize >= 2 && named.contentSize <= game::kMaxChunkIndexSize, shown);
        FUZZ_CHECK(named.size >= 1 &&
                       named.size <= qint64(ZSTD_compressBound(std::size_t(named.contentSize))),
                   shown);
    }
    return 0;
}

/*
 * Writes a game release as deduplicated chunks in packs named by their SHA-256, with one
 * compressed index, and checks such a release afterwards. writeRelease gathers the chunks that
 * indexes already in the release folder name, then feeds the manifest's files one by one to a
 * ReleaseWriter, which cuts, hashes and compresses them and appends chunks it does not know to a
 * pack in the staging folder. finish must come last, since the index can name the open pack only
 * once it is closed. verifyRelease goes from manifest to index to packs and decodes the chunks of
 * the staged packs.
 */
#include "chunk_release.h"

#include "chunk_compression.h"

#include "game/chunking.h"
#include "utils/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent>

#include <zstd.h>

#include <memory>

namespace chunkrelease {

namespace {

using game::Chunk;
using game::ChunkCompression;
using game::ChunkIndex;

// Chunk bytes hashed and compressed together, on every core.
constexpr qint64 kBatchBytes = 32 * 1024 * 1024;
// The index is small beside the game: compressed as hard as zstd can.
constexpr int kIndexLevel = 19;

// The bare error converts to a Result of whatever value the caller returns, so one helper serves
// Result<void> and Result<QByteArray> alike.
std::unexpected<QString> failure(const QString &text) {
    return std::unexpected(text);
}

// toHex gives lower-case digits, two for each byte, so a 32-byte digest becomes the 64 characters
// that isDigestName accepts.
QString hex(const QByteArray &digest) {
    return QString::fromLatin1(digest.toHex());
}

QByteArray sha256Of(QByteArrayView bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.result();
}

// Upper-case digits do not match: fromHex would read them, but hex would then spell the name
// differently from the file.
bool isDigestName(const QString &name) {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return digest.match(name).hasMatch();
}

// A plain file (no link) of exactly `size` bytes at `path`.
bool isFileOfSize(const QString &path, qint64 size) {
    const QFileInfo info(path);
    // isFile is also true for a link that leads to a file, so links have to be ruled out
    // separately.
    return info.isFile() && !info.isSymLink() && info.size() == size;
}

// Whether the file at `path` is a plain file of `size` bytes whose SHA-256 is `digest`.
bool isPackOf(const QString &path, const QByteArray &digest, qint64 size) {
    // The size costs no reading, so it is compared before the whole file is hashed.
    if (!isFileOfSize(path, size))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Sha256 hash;
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    // Reads at most 1 MiB at a time, so a large pack never sits in memory whole. A read error (-1)
    // ends the loop just as the end of the file (0) does; the digest of the part read so far then
    // does not match.
    for (qint64 got; (got = file.read(piece.data(), piece.size())) > 0;)
        hash.add(piece.constData(), got);
    return hash.result() == digest;
}

Result<QByteArray> readWhole(const QString &path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Checked before readAll, so that an oversized file is refused without being loaded.
    if (file.size() > limit)
        return failure(QStringLiteral("%1 is larger than an index may be").arg(path));
    return file.readAll();
}

Result<void> writeWhole(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // write may only fill QFile's buffer, so flush is part of the test: an error such as a full
    // disk can show up there first.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return {};
}

// An index as stored: its JSON, read by the launcher's own reader.
Result<ChunkIndex> readStoredIndex(const QString &path, const QByteArray &digest) {
    // The limit is the largest size zstd can give an index of the permitted length, so no index
    // that finish accepts is too big to be read back.
    auto stored = readWhole(path, qint64(ZSTD_compressBound(std::size_t(game::kMaxChunkIndexSize))));
    if (!stored)
        return std::unexpected(stored.error());
    // The frame header states the unpacked size. It is held against the limit before anything is
    // unpacked, and a frame that does not state it is refused.
    const unsigned long long content =
        ZSTD_getFrameContentSize(stored->constData(), std::size_t(stored->size()));
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN ||
        content > (unsigned long long)game::kMaxChunkIndexSize)
        return failure(QStringLiteral("%1 is no index").arg(path));
    // No manifest is at hand for an index found in the folder, so its reference is put together
    // here: the digest from the file's name, the sizes from the file and its frame header.
    const game::ChunkIndexReference reference{digest, stored->size(), qint64(content)};
    const auto json = game::unpackChunkIndex(*stored, reference);
    if (!json)
        return failure(QStringLiteral("%1: %2").arg(path, json.error()));
    auto index = game::parseChunkIndex(*json);
    if (!index)
        return failure(QStringLiteral("%1: %2").arg(path, index.error()));
    return index;
}

// Where a chunk is stored already.
struct Stored {
    // The pack as its index named it, by digest and size; packPosition turns it into a place in
    // the new index.
    game::Pack pack;
    qint64 offset = 0;
    // Bytes the chunk takes up in the pack, while size counts its bytes once unpacked; both are
    // copied unchanged into the new index.
    qint32 stored = 0;
    qint32 size = 0;
    ChunkCompression compression = ChunkCompression::Plain;
};

// Every chunk the release folder holds: those of every index it ever published (indexes are never
// removed), in packs that are there with the size their index names.
QHash<QByteArray, Stored> storedChunks(const QString &out, QStringList &notes) {
    QHash<QByteArray, Stored> stored;
    const QDir indexes(out + QStringLiteral("/index"));
    // Without an index folder, as before a first release, the list is empty and so is the result.
    // Sorting by name makes the choice between several places of one chunk the same on each run.
    for (const QString &name : indexes.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!isDigestName(name)) {
            notes << QStringLiteral("%1 is not named by a digest; passed over").arg(indexes.filePath(name));
            continue;
        }
        const auto index = readStoredIndex(indexes.filePath(name), QByteArray::fromHex(name.toLatin1()));
        // An index that cannot be read costs only reuse: its chunks are stored again unless
        // another index names them, so this is a note and not a failure.
        if (!index) {
            notes << index.error() + QStringLiteral("; passed over");
            continue;
        }
        // Chunks are named by their bytes: one cut with other sizes is as good where it matches.
        QList<bool> present(index->packs.size());
        for (qsizetype i = 0; i < index->packs.size(); ++i) {
            const game::Pack &pack = index->packs[i];
            // One flag for each pack, at the same place as in index->packs, so each file is looked
            // up once and not for every chunk in it. Only the size is compared here; the contents
            // are not hashed.
            present[i] = isFileOfSize(out + QStringLiteral("/packs/") + hex(pack.sha256), pack.size);
            if (!present[i])
                notes << QStringLiteral("the pack %1 that %2 names is missing or of another size; its chunks "
                                        "are stored anew")
                             .arg(hex(pack.sha256), name);
        }
        for (const Chunk &chunk : index->chunks) {
            // The first place found for a digest is kept; later indexes that name the same chunk
            // change nothing.
            if (present[chunk.pack] && !stored.contains(chunk.sha256))
                stored.insert(chunk.sha256, {index->packs[chunk.pack], chunk.offset, chunk.stored, chunk.size,
                                             chunk.compression});
        }
    }
    return stored;
}

// One chunk on its way from a file into the index.
struct Piece {
    QByteArray bytes;
    QByteArray digest;
    QByteArray compressed; // empty: stored plain
    // Set in store for the first copy of an unknown chunk only; a repeat in the same batch stays
    // false and finds the position its first copy was given.
    bool fresh = false;    // stored by this release, here
};

// Ties a zstd context to the life of its owner. If the context cannot be made it stays null, and
// compressChunk then returns empty, which stores the chunk plain.
struct ZstdCompressor {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{ZSTD_createCCtx(), &ZSTD_freeCCtx};
};

// Builds one release: addFile for each file, then finish once. Files, chunks and packs refer to
// each other by place in a list, so entries are only appended and never moved. After a failure the
// writer is not to be used further, as a pack may be half written.
class ReleaseWriter {
public:
    ReleaseWriter(const Options &options, QHash<QByteArray, Stored> stored)
        : m_options(options), m_stored(std::move(stored)) {
        // Zero or less means one thread for each core.
        m_pool.setMaxThreadCount(options.threads > 0 ? options.threads : QThread::idealThreadCount());
    }

    Result<void> addFile(const game::File &file) {
        const QString path = QDir(m_options.game).filePath(file.path);
        // Tested before opening, because QFile would follow the link and read its target.
        if (QFileInfo(path).isSymLink())
            return failure(QStringLiteral("%1: a symbolic link").arg(path));
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("cannot read %1: %2").arg(path, input.errorString()));
        // next gives a false result on a read error, an empty chunk at the end of the file, and
        // otherwise the next chunk. An empty file therefore gets an empty chunk list.
        game::ChunkReader reader(input, m_options.sizes);
        Sha256 whole;
        QList<qint32> positions;
        QList<Piece> batch;
        qint64 batchBytes = 0;
        for (;;) {
            const auto chunk = reader.next();
            if (!chunk)
                return failure(QStringLiteral("cannot read %1: %2").arg(path, input.errorString()));
            if (!chunk->isEmpty()) {
                whole.add(*chunk);
                // The batch needs bytes of its own, since it is kept while the reader moves on.
                batch.append({chunk->toByteArray(), {}, {}, false});
                batchBytes += chunk->size();
            }
            // Stores when the batch is full or when the file ends with chunks still waiting. With
            // chunks of 1 MiB, a file of 40 MiB is stored as 32 chunks and then 8, which bounds
            // the memory in use.
            if (batchBytes >= kBatchBytes || (chunk->isEmpty() && !batch.isEmpty())) {
                if (auto done = store(batch, positions); !done)
                    return done;
                batch.clear();
                batchBytes = 0;
            }
            if (chunk->isEmpty())
                break;
        }
        // Compares what was really read with the manifest. This can be known only at the end, when
        // chunks may already be in a pack, so a mismatch has to end the release; the file is not
        // yet in m_files.
        if (reader.position() != file.size || whole.result() != file.sha256)
            return failure(QStringLiteral("%1 changed while it was being released").arg(path));
        QJsonArray list;
        for (const qint32 position : positions)
            list.append(position);
        m_files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                   {QStringLiteral("size"), file.size},
                                   {QStringLiteral("sha256"), hex(file.sha256)},
                                   {QStringLiteral("chunks"), list}});
        return {};
    }

    Result<Written> finish(const QString &version) {
        // Has to come before the packs are listed: until then the open pack's entry has neither
        // digest nor size.
        if (auto closed = closePack(); !closed)
            return std::unexpected(closed.error());
        QJsonArray packs;
        for (const game::Pack &pack : m_packs)
            packs.append(QJsonObject{{QStringLiteral("sha256"), hex(pack.sha256)},
                                     {QStringLiteral("size"), pack.size}});
        QJsonArray chunks;
        for (const Chunk &chunk : m_chunks)
            chunks.append(QJsonArray{hex(chunk.sha256), chunk.size, chunk.pack, chunk.offset, chunk.stored,
                                     chunk.compression == ChunkCompression::Zstd ? QStringLiteral("zstd")
                                                                                 : QStringLiteral("plain")});
        const QJsonObject sizes{{QStringLiteral("min"), m_options.sizes.min},
                                {QStringLiteral("average"), m_options.sizes.average},
                                {QStringLiteral("max"), m_options.sizes.max},
                                {QStringLiteral("normalization"), m_options.sizes.normalization}};
        const QJsonObject index{{QStringLiteral("format"), game::kChunkIndexFormat},
                                {QStringLiteral("version"), version},
                                {QStringLiteral("chunker"), sizes},
                                {QStringLiteral("packs"), packs},
                                {QStringLiteral("chunks"), chunks},
                                {QStringLiteral("files"), m_files}};
        const QByteArray json = QJsonDocument(index).toJson(QJsonDocument::Compact);
        // The limit applies to the unpacked JSON, the same length that readStoredIndex compares
        // with it.
        if (json.size() > game::kMaxChunkIndexSize)
            return failure(QStringLiteral("the index would be %1 bytes, more than the launcher reads (%2)")
                               .arg(json.size())
                               .arg(game::kMaxChunkIndexSize));
        QByteArray stored(qsizetype(ZSTD_compressBound(std::size_t(json.size()))), Qt::Uninitialized);
        const std::size_t length = ZSTD_compress(stored.data(), std::size_t(stored.size()), json.constData(),
                                                 std::size_t(json.size()), kIndexLevel);
        if (ZSTD_isError(length))
            return failure(QStringLiteral("zstd: %1").arg(QString::fromLatin1(ZSTD_getErrorName(length))));
        stored.truncate(qsizetype(length));

        // The index is named by the digest of its compressed bytes, so the file can be checked
        // before it is unpacked. Both lengths go along: stored first, then unpacked.
        m_written.index = {sha256Of(stored), stored.size(), json.size()};
        m_written.chunks = m_chunks.size();
        const QString folder = m_options.staging + QStringLiteral("/index");
        if (!QDir().mkpath(folder))
            return failure(QStringLiteral("cannot make %1").arg(folder));
        if (auto done = writeWhole(folder + u'/' + hex(m_written.index.sha256), stored); !done)
            return std::unexpected(done.error());
        return m_written;
    }

    QStringList &notes() { return m_written.notes; }

private:
    // Hashes and compresses a batch of one file's chunks on every core, then puts them into the index
    // and the packs in the file's order.
    Result<void> store(QList<Piece> &batch, QList<qint32> &positions) {
        // Each thread writes only to its own piece, so no lock is needed. blockingMap returns when
        // all are done, and the lookups below rely on every digest being there.
        QtConcurrent::blockingMap(&m_pool, batch, [](Piece &piece) { piece.digest = sha256Of(piece.bytes); });
        QSet<QByteArray> fresh;
        QList<Piece *> toCompress;
        for (Piece &piece : batch) {
            // Three places can know a chunk already: this release's index, an earlier release, and
            // this very batch. Only a chunk in none of them is worth compressing.
            if (m_positions.contains(piece.digest) || m_stored.contains(piece.digest) ||
                fresh.contains(piece.digest))
                continue;
            fresh.insert(piece.digest);
            piece.fresh = true;
            // The pointers lead into batch, which must not grow or shrink until the compression
            // below is done.
            toCompress.append(&piece);
        }
        const int level = m_options.level;
        QtConcurrent::blockingMap(&m_pool, toCompress, [level](Piece *piece) {
            piece->compressed = compressChunk(piece->bytes, level);
        });
        // One thread, in file order, so that offsets and positions do not depend on which thread
        // finished first. For new chunks A, B, A in a first batch, A and B become 0 and 1, and
        // positions receives 0, 1, 0.
        for (Piece &piece : batch) {
            if (piece.fresh) {
                if (auto added = append(piece); !added)
                    return added;
            } else if (!m_positions.contains(piece.digest)) {
                // A piece that is neither fresh nor in m_positions must be in m_stored, so the
                // lookup finds an entry. Nothing is written to a pack; the new index just points
                // into the old one.
                const Stored &where = m_stored[piece.digest];
                m_positions.insert(piece.digest, qint32(m_chunks.size()));
                m_chunks.append({piece.digest, where.size, packPosition(where.pack), where.offset,
                                 where.stored, where.compression});
            }
            positions.append(m_positions.value(piece.digest));
        }
        return {};
    }

    // Lists an earlier pack the first time one of its chunks is used, so the index names only
    // packs it needs.
    qint32 packPosition(const game::Pack &pack) {
        const auto known = m_packPositions.constFind(pack.sha256);
        if (known != m_packPositions.cend())
            return *known;
        m_packs.append(pack);
        m_packPositions.insert(pack.sha256, qint32(m_packs.size() - 1));
        return qint32(m_packs.size() - 1);
    }

    Result<void> append(const Piece &piece) {
        const QByteArray &bytes = piece.compressed.isEmpty() ? piece.bytes : piece.compressed;
        // A chunk is never split across packs. With a packSize of 100 and 90 bytes written, a
        // chunk of 10 still fits, while one of 11 closes the pack first. A chunk larger than
        // packSize gets a pack to itself, as an empty pack is not tested.
        if (m_pack && m_pack->pos() + bytes.size() > m_options.packSize)
            if (auto closed = closePack(); !closed)
                return closed;
        if (!m_pack) {
            const QString folder = m_options.staging + QStringLiteral("/packs");
            if (!QDir().mkpath(folder))
                return failure(QStringLiteral("cannot make %1").arg(folder));
            // The digest is unknown until the last byte, so the file is numbered by the packs
            // closed so far: .pack-0, then .pack-1.
            m_pack =
                std::make_unique<QFile>(folder + QStringLiteral("/.pack-%1").arg(m_written.packs.size()));
            if (!m_pack->open(QIODevice::WriteOnly | QIODevice::Truncate))
                return failure(
                    QStringLiteral("cannot write %1: %2").arg(m_pack->fileName(), m_pack->errorString()));
            // Its name comes once it is whole: until then its chunks name it by a place of its own.
            m_packs.append(game::Pack{});
            // Remembered because packPosition may append earlier packs while this one is open, so
            // it need not stay the last entry.
            m_openPack = qint32(m_packs.size() - 1);
        }
        const qint64 offset = m_pack->pos();
        if (m_pack->write(bytes) != bytes.size())
            return failure(
                QStringLiteral("cannot write %1: %2").arg(m_pack->fileName(), m_pack->errorString()));
        // Hashed in the order written, so closePack has the pack's digest without reading the file
        // again.
        m_packHash.add(bytes);
        m_positions.insert(piece.digest, qint32(m_chunks.size()));
        m_chunks.append({piece.digest, qint32(piece.bytes.size()), m_openPack, offset, qint32(bytes.size()),
                         piece.compressed.isEmpty() ? ChunkCompression::Plain : ChunkCompression::Zstd});
        m_written.newChunks += 1;
        m_written.newBytes += bytes.size();
        return {};
    }

    Result<void> closePack() {
        // Nothing is open when a release brought no new chunk, and finish then goes on without a
        // new pack.
        if (!m_pack)
            return {};
        // Taken before close, while the position still equals the bytes written.
        const qint64 size = m_pack->pos();
        if (!m_pack->flush())
            return failure(
                QStringLiteral("cannot write %1: %2").arg(m_pack->fileName(), m_pack->errorString()));
        m_pack->close();
        const QByteArray digest = m_packHash.result();
        // The same pack may be in the release folder already, when an earlier run stored it and then
        // failed, or when one of its chunks' indexes went: then it must be these very bytes, as its name
        // says, for it is not replaced.
        const QString existing = m_options.out + QStringLiteral("/packs/") + hex(digest);
        if (QFileInfo::exists(existing) && !isPackOf(existing, digest, size))
            return failure(QStringLiteral("%1 is damaged: it is not the pack its name says; remove it and "
                                          "release again, which stores its chunks anew")
                               .arg(existing));
        const QString name = QFileInfo(m_pack->fileName()).dir().filePath(hex(digest));
        // Renamed only after close, since Windows does not rename a file that QFile still holds
        // open. QFile::rename does not overwrite a file that already has the name.
        if (!QFile::rename(m_pack->fileName(), name))
            return failure(QStringLiteral("cannot name the pack %1").arg(name));
        QFile::setPermissions(name,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Fills in the empty entry made by append; chunks that already refer to m_openPack need no
        // change.
        m_packs[m_openPack] = {digest, size};
        m_packPositions.insert(digest, m_openPack);
        m_written.packs << hex(digest);
        // A null m_pack tells append to start a new pack with the next chunk.
        m_pack.reset();
        return {};
    }

    // Held by reference, so the caller's options must outlive the writer.
    const Options &m_options;
    QThreadPool m_pool;
    // Chunks of earlier releases by digest; looked up, never added to.
    QHash<QByteArray, Stored> m_stored;
    QList<game::Pack> m_packs;
    // Digest to place in m_packs, for closed and earlier packs; the open one joins when it is
    // closed.
    QHash<QByteArray, qint32> m_packPositions;
    QList<Chunk> m_chunks;
    QHash<QByteArray, qint32> m_positions; // digest -> place in m_chunks
    QJsonArray m_files;
    std::unique_ptr<QFile> m_pack; // the pack being written
    qint32 m_openPack = -1;
    Sha256 m_packHash;
    Written m_written;
};

} // namespace

// One context for each thread, because a zstd context cannot serve two threads at once and making
// one for every chunk would be wasteful. Empty means store plain: for 6400 bytes the saving must
// exceed 100, so 6299 compressed bytes are kept and 6300 are not.
QByteArray compressChunk(QByteArrayView bytes, int level) {
    thread_local ZstdCompressor compressor;
    return compressChunk(compressor.context.get(), bytes, level);
}

Result<Written> writeRelease(const game::Manifest &manifest, const Options &options) {
    if (!game::validChunkSizes(options.sizes))
        return failure(QStringLiteral("the chunk sizes cannot be cut with"));
    QStringList notes;
    // storedChunks fills notes before the writer exists, so they are handed over afterwards and
    // reach the caller through Written.
    ReleaseWriter writer(options, storedChunks(options.out, notes));
    writer.notes() = notes;
    for (const game::File &file : manifest.files)
        if (auto added = writer.addFile(file); !added)
            return std::unexpected(added.error());
    return writer.finish(manifest.version);
}

// Checks a release as the launcher would read it, before or after staging is moved to out, and
// returns how many chunks were decoded. That count is 0 when all packs are earlier ones.
Result<qsizetype> verifyRelease(const QByteArray &manifestBytes, const QString &out, const QString &staging) {
    const auto manifest = game::parseManifest(manifestBytes);
    if (!manifest)
        return failure(QStringLiteral("the launcher would refuse the manifest: %1").arg(manifest.error()));
    const auto reference = game::parseChunkIndexReference(manifestBytes);
    if (!reference)
        return failure(QStringLiteral("the launcher would refuse the manifest: %1").arg(reference.error()));
    // Two separate cases: above, the reference could not be read; here the manifest is readable
    // but has none.
    if (!*reference)
        return failure(QStringLiteral("the manifest names no chunk index"));
    // A stored object of the release: the staging folder's, else the release folder's.
    const auto where = [&](const QString &store, const QByteArray &digest) {
        const QString name = store + u'/' + hex(digest);
        const QString fresh = staging + u'/' + name;
        // Staging wins when both folders hold the object, so the new copy is the one checked.
        return QFileInfo::exists(fresh) ? fresh : out + u'/' + name;
    };
    const QString indexPath = where(QStringLiteral("index"), (*reference)->sha256);
    auto stored = readWhole(indexPath, (*reference)->size);
    if (!stored)
        return std::unexpected(stored.error());
    const auto json = game::unpackChunkIndex(*stored, **reference);
    if (!json)
        return failure(QStringLiteral("the launcher would refuse %1: %2").arg(indexPath, json.error()));
    const auto index = game::parseChunkIndex(*json);
    if (!index)
        return failure(QStringLiteral("the launcher would refuse %1: %2").arg(indexPath, index.error()));
    if (const auto matches = game::matchesManifest(*index, *manifest); !matches)
        return failure(QStringLiteral("the launcher would refuse %1: %2").arg(indexPath, matches.error()));

    QList<std::shared_ptr<QFile>> packs;
    for (const game::Pack &pack : index->packs) {
        const QString path = where(QStringLiteral("packs"), pack.sha256);
        if (!isFileOfSize(path, pack.size))
            return failure(QStringLiteral("the pack %1 is missing or of another size").arg(path));
        // Only the packs of this release are read again: the earlier ones were checked when they came.
        auto file = std::make_shared<QFile>(path);
        if (path.startsWith(staging + u'/') && !file->open(QIODevice::ReadOnly))
            return failure(QStringLiteral("cannot read %1").arg(path));
        // A null keeps the place of a pack that is not read, so that chunk.pack still indexes this
        // list correctly.
        packs.append(file->isOpen() ? file : nullptr);
    }
    game::ChunkDecoder decoder;
    qsizetype checked = 0;
    for (const Chunk &chunk : index->chunks) {
        QFile *pack = packs[chunk.pack].get();
        // The chunk lies in an earlier pack, of which only presence and size were checked.
        if (!pack)
            continue;
        if (!pack->seek(chunk.offset))
            return failure(QStringLiteral("cannot read %1").arg(pack->fileName()));
        const QByteArray bytes = pack->read(chunk.stored);
        if (const auto decoded = decoder.decode(bytes, chunk); !decoded)
            return failure(
                QStringLiteral("%1 at %2: %3").arg(pack->fileName()).arg(chunk.offset).arg(decoded.error()));
        ++checked;
    }
    return checked;
}

} // namespace chunkrelease

/*
 * Reads the index that tells how game files are put together from chunks lying in packs, and
 * decodes those chunks. parseChunkIndexReference() takes the digest and sizes of the compressed
 * index from the manifest, unpackChunkIndex() checks and decompresses the bytes, parseChunkIndex()
 * turns the JSON into lists, and matchesManifest() compares the result with the manifest. Packs
 * are read before chunks and chunks before files, because each list refers to the one before by
 * position. The index and the compressed chunks share decodeFrame(). Failures come back as texts
 * in the result.
 */
#include "game/chunk_index.h"

#include "utils/sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace game {

namespace {

const QString kDamagedIndex = QStringLiteral("список частей игры повреждён: %1");
const QString kDamagedChunk = QStringLiteral("часть файла игры повреждена: %1");

// Converts to a Result of whatever value type the caller returns, so the parsers below can all
// return it directly. decodeFrame() gives its bare reason instead, since its two callers wrap it
// in different texts.
std::unexpected<QString> damaged(const QString &why) {
    return std::unexpected(kDamagedIndex.arg(why));
}

// A whole number from `low` to `high` that a double holds exactly; nothing otherwise.
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 low, qint64 high) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The comparisons are negated so that a NaN fails them as well. The range is checked before
    // the cast, which would be undefined for a double outside qint64. An upper bound below the
    // lower one refuses every number; callers use this with size() - 1 of an empty list. The
    // largest bound passed here, 9000000000000000, is below 2^53, up to which a double holds every
    // whole number.
    if (!(number >= double(low)) || !(number <= double(high)) || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

// 32 bytes from exactly 64 lower-case hex digits; nothing otherwise.
std::optional<QByteArray> digestOf(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 64)
        return std::nullopt;
    // fromHex() skips characters that are not hex digits, so without this check a bad text would
    // give a shorter digest instead of a failure. Refusing upper case leaves one spelling for each
    // digest.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

// The largest a file's size may be, as in the manifest.
constexpr qint64 kMaxFileSize = 9000000000000000;
// The largest a pack may be: far beyond what the release tool writes.
constexpr qint64 kMaxPackSize = qint64(1) << 40;
// Every zstd frame the launcher decodes (chunks, the index) refers back no further than this.
constexpr int kMaxWindowLog = 25; // 32 MiB: the largest index; a chunk's frame is far smaller
// A single-segment frame has its whole content as its window, so an index of the largest size must
// still pass the window check in decodeFrame().
static_assert((qint64(1) << kMaxWindowLog) >= kMaxChunkIndexSize);

// The window a zstd frame asks for, from its header (RFC 8878, 3.1.1.1): the content size for a single
// segment, else what its window descriptor says. Nothing when the header is cut short.
std::optional<qint64> windowOf(QByteArrayView frame, qint64 contentSize) {
    // Four bytes of magic number, the frame header descriptor at 4 and at least one byte after it.
    if (frame.size() < 6)
        return std::nullopt;
    const auto descriptor = quint8(frame[4]);
    if (descriptor & 0x20) // single segment: the window is the content
        return contentSize;
    const auto window = quint8(frame[5]);
    // The upper five bits are an exponent and the lower three add eighths. A byte of 0x52 is 10
    // and 2: the base is 2^20, and two eighths more give 1310720 bytes. The largest exponent is 10
    // + 31, so the result fits qint64.
    const qint64 base = qint64(1) << (10 + (window >> 3));
    return base + base / 8 * (window & 7);
}

// One zstd frame of exactly `size` bytes, from exactly the bytes of `stored`, referring back at most
// 2^windowLog bytes; the reason when not.
Result<QByteArray> decodeFrame(ZSTD_DCtx *context, QByteArrayView stored, qint64 size, int windowLog) {
    const void *source = stored.data();
    const auto length = std::size_t(stored.size());
    // The header is checked before the output is allocated. A frame that does not name its content
    // size is refused like one that names another, because the output buffer gets exactly the size
    // the caller expects.
    const unsigned long long named = ZSTD_getFrameContentSize(source, length);
    if (named == ZSTD_CONTENTSIZE_ERROR)
        return std::unexpected(QStringLiteral("это не сжатие zstd"));
    if (named == ZSTD_CONTENTSIZE_UNKNOWN || named != (unsigned long long)size)
        return std::unexpected(QStringLiteral("размер после распаковки не тот"));
    // Finds the end of the first frame by walking its block headers, without decompressing. An
    // error here means the end was not found within the bytes; an end before `length` means that
    // something follows the frame, such as a second one.
    const std::size_t frame = ZSTD_findFrameCompressedSize(source, length);
    if (ZSTD_isError(frame))
        return std::unexpected(QStringLiteral("сжатые данные оборваны"));
    if (frame != length)
        return std::unexpected(QStringLiteral("лишние байты после сжатых данных"));
    if (ZSTD_getDictID_fromFrame(source, length) != 0)
        return std::unexpected(QStringLiteral("сжатие со словарём"));
    // Decoded in one piece into its exact size, a frame holds no window beside it; one asking for more
    // than a chunk may span is no frame the release tool writes.
    const auto window = windowOf(stored, size);
    if (!window || *window > (qint64(1) << windowLog))
        return std::unexpected(QStringLiteral("слишком большое окно сжатия"));

    // The context is reused from chunk to chunk, and an earlier frame may have been given up
    // halfway. The reset drops that session and the parameters too, so the window limit has to be
    // set after it.
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, windowLog)))
        return std::unexpected(QStringLiteral("не удалось подготовить распаковку"));
    QByteArray out(size, Qt::Uninitialized);
    ZSTD_inBuffer in{source, length, 0};
    ZSTD_outBuffer target{out.data(), std::size_t(size), 0};
    for (;;) {
        const std::size_t read = in.pos;
        const std::size_t written = target.pos;
        // Zero means that the frame is decoded and fully written out. Any other value that is not
        // an error only hints at how much input is wanted next, so it does not end the loop.
        const std::size_t left = ZSTD_decompressStream(context, &target, &in);
        if (ZSTD_isError(left))
            return std::unexpected(QStringLiteral("сжатые данные повреждены (%1)")
                                       .arg(QString::fromLatin1(ZSTD_getErrorName(left))));
        if (left == 0)
            break;
        // The frame wants more with nothing moving: it is cut short, or longer than it said.
        if (in.pos == read && target.pos == written)
            return std::unexpected(QStringLiteral("сжатые данные оборваны"));
    }
    // The end of the frame must coincide with the end of both buffers. Output left unfilled would
    // otherwise be returned uninitialized.
    if (target.pos != target.size || in.pos != in.size)
        return std::unexpected(QStringLiteral("размер после распаковки не тот"));
    return out;
}

// Gives the raw digest, not hex, in the form digestOf() returns, so the two can be compared
// directly.
QByteArray sha256Of(QByteArrayView bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.result();
}

// Every file's path as the manifest's reader takes it: checked, none twice as Windows compares names,
// none where another file needs a folder.
class PathSet {
public:
    // Clashes are found in whichever order the files come. Adding a/b/c records the folders a and
    // a/b. A later file a/b is then found in m_folders, while a file a/b added earlier is found in
    // m_paths when the loop reaches that folder. A failed call may leave some folders recorded, so
    // the set is not to be used after one.
    Result<void> add(const QString &path) {
        if (const auto checked = checkedPath(path); !checked)
            return checked;
        const QString key = foldedPath(path);
        if (m_paths.contains(key) || m_folders.contains(key))
            return damaged(QStringLiteral("файл %1 указан дважды").arg(path));
        for (qsizetype slash = key.indexOf(u'/'); slash >= 0; slash = key.indexOf(u'/', slash + 1)) {
            const QString folder = key.left(slash);
            if (m_paths.contains(folder))
                return damaged(QStringLiteral("файл %1 стоит на месте папки").arg(folder));
            m_folders.insert(folder);
        }
        m_paths.insert(key);
        return {};
    }

private:
    // Folded paths of the files added so far.
    QSet<QString> m_paths;
    // Folded paths of every folder above those files, without a closing slash.
    QSet<QString> m_folders;
};

Result<ChunkSizes> parseSizes(const QJsonValue &value) {
    const QJsonObject object = value.toObject();
    ChunkSizes sizes;
    const auto member = [&](const char *name, qint32 &into) {
        const auto number = wholeNumber(object.value(QLatin1String(name)), 0, kLargestChunk);
        into = number ? qint32(*number) : -1;
        return number.has_value();
    };
    // The order matters: each member() call fills one number and validChunkSizes() reads them all,
    // so it comes last. A value that is not an object is refused first.
    if (!value.isObject() || !member("min", sizes.min) || !member("average", sizes.average) ||
        !member("max", sizes.max) || !member("normalization", sizes.normalization) || !validChunkSizes(sizes))
        return damaged(QStringLiteral("неверные размеры частей"));
    return sizes;
}

Result<QList<Pack>> parsePacks(const QJsonValue &value) {
    if (!value.isArray())
        return damaged(QStringLiteral("нет списка пакетов"));
    const QJsonArray array = value.toArray();
    // The limit is checked before reserve(), so the list cannot make it allocate more than
    // kMaxPacks entries. parseChunks() does the same with its own limit.
    if (array.size() > kMaxPacks)
        return damaged(QStringLiteral("слишком много пакетов"));
    QList<Pack> packs;
    packs.reserve(array.size());
    QSet<QByteArray> names;
    for (const QJsonValue &entry : array) {
        const QJsonObject object = entry.toObject();
        const auto digest = digestOf(object.value(QLatin1String("sha256")));
        const auto size = wholeNumber(object.value(QLatin1String("size")), 1, kMaxPackSize);
        if (!entry.isObject() || !digest || !size)
            return damaged(QStringLiteral("неверный пакет %1").arg(packs.size()));
        // packUrl() builds the address from the digest alone, so two entries with one digest would
        // mean the same pack.
        if (names.contains(*digest))
            return damaged(QStringLiteral("пакет %1 указан дважды").arg(packs.size()));
        names.insert(*digest);
        // The order of the list is kept, because a chunk names its pack by position.
        packs.append({*digest, *size});
    }
    return packs;
}

Result<QList<Chunk>> parseChunks(const QJsonValue &value, const ChunkSizes &sizes, const QList<Pack> &packs) {
    if (!value.isArray())
        return damaged(QStringLiteral("нет списка частей"));
    const QJsonArray array = value.toArray();
    if (array.size() > kMaxChunks)
        return damaged(QStringLiteral("слишком много частей"));
    QList<Chunk> chunks;
    chunks.reserve(array.size());
    QSet<QByteArray> digests;
    digests.reserve(array.size());
    for (const QJsonValue &entry : array) {
        const QString where = QString::number(chunks.size());
        const QJsonArray fields = entry.toArray();
        if (!entry.isArray() || fields.size() != 6)
            return damaged(QStringLiteral("неверная часть %1").arg(where));
        Chunk chunk;
        const auto digest = digestOf(fields[0]);
        // parseSizes() accepts a maximum of at most kLargestChunk, so a size accepted here also
        // passes the range check in ChunkDecoder::decode().
        const auto size = wholeNumber(fields[1], 1, sizes.max);
        // With no packs the upper bound is -1 and every chunk is refused, so packs[chunk.pack]
        // below is always within the list.
        const auto pack = wholeNumber(fields[2], 0, packs.size() - 1);
        const auto offset = wholeNumber(fields[3], 0, kMaxPackSize);
        // Only a rough limit that holds for both kinds of storage; the branches below narrow it
        // once the compression is known.
        const auto stored = wholeNumber(fields[4], 1, kLargestChunk * 2);
        // A field that is not a string gives an empty text, which ends in the branch for unknown
        // compression.
        const QString compression = fields[5].toString();
        if (!digest || !size || !pack || !offset || !stored)
            return damaged(QStringLiteral("неверная часть %1").arg(where));
        chunk.sha256 = *digest;
        chunk.size = qint32(*size);
        chunk.pack = qint32(*pack);
        chunk.offset = *offset;
        chunk.stored = qint32(*stored);
        if (compression == QLatin1String("plain")) {
            chunk.compression = ChunkCompression::Plain;
            if (chunk.stored != chunk.size)
                return damaged(QStringLiteral("часть %1 хранится не своим размером").arg(where));
        } else if (compression == QLatin1String("zstd")) {
            chunk.compression = ChunkCompression::Zstd;
            // ZSTD_compressBound() is the largest size zstd needs for that much content in the
            // worst case, so incompressible data that grew a little is still accepted.
            if (qint64(chunk.stored) > qint64(ZSTD_compressBound(std::size_t(chunk.size))))
                return damaged(QStringLiteral("часть %1 хранится не своим размером").arg(where));
        } else {
            return damaged(QStringLiteral("неизвестное сжатие части %1").arg(where));
        }
        // The end may touch the end of the pack: in a pack of 100 bytes, offset 90 with 10 stored
        // bytes is accepted and with 11 refused. The offset is at most 2^40 here, so the sum stays
        // far from overflowing.
        if (chunk.offset + chunk.stored > packs[chunk.pack].size)
            return damaged(QStringLiteral("часть %1 выходит за пределы пакета").arg(where));
        // Each content is listed once; files that share it refer to the same position.
        if (digests.contains(chunk.sha256))
            return damaged(QStringLiteral("часть %1 указана дважды").arg(where));
        digests.insert(chunk.sha256);
        chunks.append(std::move(chunk));
    }

    // No two chunks share a byte of a pack.
    QList<qsizetype> order(chunks.size());
    // Positions are sorted rather than the chunks themselves, because files refer to chunks by
    // their place in the list, which must not change.
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&chunks](qsizetype a, qsizetype b) {
        return std::pair(chunks[a].pack, chunks[a].offset) < std::pair(chunks[b].pack, chunks[b].offset);
    });
    // Once sorted by pack and offset, comparing neighbours is enough: if each chunk ends before
    // the next begins, no two further apart can meet. A chunk at 0 with 50 bytes allows the next
    // at 50 but not at 49. Two chunks at the same offset always overlap, since at least one byte
    // is stored. Gaps are allowed.
    for (qsizetype i = 1; i < order.size(); ++i) {
        const Chunk &before = chunks[order[i - 1]];
        const Chunk &after = chunks[order[i]];
        if (before.pack == after.pack && before.offset + before.stored > after.offset)
            return damaged(QStringLiteral("части %1 и %2 перекрываются").arg(order[i - 1]).arg(order[i]));
    }
    return chunks;
}

Result<QList<ChunkedFile>> parseFiles(const QJsonValue &value, const QList<Chunk> &chunks) {
    if (!value.isArray())
        return damaged(QStringLiteral("нет списка файлов"));
    const QJsonArray array = value.toArray();
    QList<ChunkedFile> files;
    files.reserve(array.size());
    PathSet paths;
    qsizetype references = 0;
    for (const QJsonValue &entry : array) {
        const QJsonObject object = entry.toObject();
        ChunkedFile file;
        file.path = object.value(QLatin1String("path")).toString();
        // Passed on as it is, since the clashes PathSet reports already carry the text of
        // damaged().
        if (const auto added = paths.add(file.path); !added)
            return std::unexpected(added.error());
        const auto size = wholeNumber(object.value(QLatin1String("size")), 0, kMaxFileSize);
        const auto digest = digestOf(object.value(QLatin1String("sha256")));
        const QJsonValue list = object.value(QLatin1String("chunks"));
        if (!size || !digest || !list.isArray())
            return damaged(QStringLiteral("неверная запись файла %1").arg(file.path));
        file.size = *size;
        file.sha256 = *digest;
        const QJsonArray positions = list.toArray();
        // Counted over all files together, and checked before reserve(), so many files with long
        // lists cannot get past the limit one by one.
        references += positions.size();
        if (references > kMaxChunkReferences)
            return damaged(QStringLiteral("слишком много ссылок на части"));
        file.chunks.reserve(positions.size());
        qint64 total = 0;
        for (const QJsonValue &position : positions) {
            // As with packs, an empty chunk list gives an upper bound of -1 and refuses every
            // reference.
            const auto at = wholeNumber(position, 0, chunks.size() - 1);
            if (!at)
                return damaged(QStringLiteral("файл %1 ссылается на несуществующую часть").arg(file.path));
            // Stops at the first chunk that goes beyond the size, which keeps the sum small, and
            // leaves the refusal to the comparison after the loop. A file of 100 bytes with two
            // chunks of 60 stops at 120, and 120 is not 100. An empty file passes only with an
            // empty list, since a chunk has at least one byte.
            total += chunks[*at].size;
            if (total > file.size)
                break;
            file.chunks.append(qint32(*at));
        }
        if (total != file.size)
            return damaged(QStringLiteral("части файла %1 не складываются в его размер").arg(file.path));
        files.append(std::move(file));
    }
    return files;
}

} // namespace

QUrl chunkIndexUrl(const QUrl &manifest, const QByteArray &sha256) {
    return manifest.resolved(QUrl(QStringLiteral("index/") + QString::fromLatin1(sha256.toHex())));
}

QUrl packUrl(const QUrl &manifest, const QByteArray &sha256) {
    return manifest.resolved(QUrl(QStringLiteral("packs/") + QString::fromLatin1(sha256.toHex())));
}

// Has three outcomes: a failure, an empty optional for a manifest that names no index, and the
// reference.
Result<std::optional<ChunkIndexReference>> parseChunkIndexReference(const QByteArray &manifestBytes) {
    if (manifestBytes.size() > kMaxManifestSize)
        return std::unexpected(QStringLiteral("манифест игры слишком велик"));
    // The parse error is not asked for: bytes that are not JSON give an empty object and so count
    // as a manifest without an index. A member that is present but not an object, null included,
    // is a failure instead.
    const QJsonDocument document = QJsonDocument::fromJson(manifestBytes);
    const QJsonValue member = document.object().value(QLatin1String("chunk_index"));
    if (member.isUndefined())
        return std::optional<ChunkIndexReference>();
    const QJsonObject object = member.toObject();
    const auto digest = digestOf(object.value(QLatin1String("sha256")));
    const auto contentSize = wholeNumber(object.value(QLatin1String("content_size")), 2, kMaxChunkIndexSize);
    const auto size = wholeNumber(object.value(QLatin1String("size")), 1,
                                  qint64(ZSTD_compressBound(std::size_t(kMaxChunkIndexSize))));
    // The size was first held against the bound for the largest index, and is now held against the
    // bound for its own content size. The checks before it guarantee that both numbers exist when
    // they are read.
    if (!member.isObject() || !digest || !size || !contentSize ||
        *size > qint64(ZSTD_compressBound(std::size_t(*contentSize))))
        return damaged(QStringLiteral("неверная ссылка на список в манифесте"));
    return std::optional(ChunkIndexReference{*digest, *size, *contentSize});
}

Result<QByteArray> unpackChunkIndex(QByteArrayView stored, const ChunkIndexReference &reference) {
    // The digest covers the compressed bytes, so zstd sees nothing that the manifest does not
    // vouch for. The size is compared first, which saves hashing when it already differs.
    if (stored.size() != reference.size || sha256Of(stored) != reference.sha256)
        return damaged(QStringLiteral("его контрольная сумма не совпадает с манифестом"));
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return damaged(QStringLiteral("не хватило памяти для распаковки"));
    auto json = decodeFrame(context.get(), stored, reference.contentSize, kMaxWindowLog);
    if (!json)
        return damaged(json.error());
    return json;
}

Result<ChunkIndex> parseChunkIndex(const QByteArray &json) {
    if (json.size() > kMaxChunkIndexSize)
        return damaged(QStringLiteral("слишком велик"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return damaged(QStringLiteral("это не объект JSON"));
    const QJsonObject root = document.object();
    // A missing, fractional or out-of-range format gives an empty optional, which equals no number
    // and is refused here too.
    if (wholeNumber(root.value(QLatin1String("format")), 0, 1000) != kChunkIndexFormat)
        return damaged(QStringLiteral("неизвестный формат"));
    ChunkIndex index;
    index.version = root.value(QLatin1String("version")).toString();
    // Spaces around the version are refused rather than trimmed, because matchesManifest()
    // compares it with the manifest's version character by character.
    if (index.version.trimmed().isEmpty() || index.version != index.version.trimmed())
        return damaged(QStringLiteral("нет версии"));
    auto sizes = parseSizes(root.value(QLatin1String("chunker")));
    if (!sizes)
        return std::unexpected(sizes.error());
    index.sizes = *sizes;
    auto packs = parsePacks(root.value(QLatin1String("packs")));
    if (!packs)
        return std::unexpected(packs.error());
    index.packs = std::move(*packs);
    auto chunks = parseChunks(root.value(QLatin1String("chunks")), index.sizes, index.packs);
    if (!chunks)
        return std::unexpected(chunks.error());
    index.chunks = std::move(*chunks);
    auto files = parseFiles(root.value(QLatin1String("files")), index.chunks);
    if (!files)
        return std::unexpected(files.error());
    index.files = std::move(*files);
    return index;
}

Result<void> matchesManifest(const ChunkIndex &index, const Manifest &manifest) {
    if (index.version != manifest.version)
        return damaged(QStringLiteral("он другой версии игры"));
    if (index.files.size() != manifest.files.size())
        return damaged(QStringLiteral("в нём не те файлы, что в манифесте"));
    // Files are compared position by position, so the index must list them in the manifest's
    // order. The equal counts checked above keep manifest.files[i] within its list.
    for (qsizetype i = 0; i < index.files.size(); ++i) {
        const ChunkedFile &chunked = index.files[i];
        const File &file = manifest.files[i];
        if (chunked.path != file.path || chunked.size != file.size || chunked.sha256 != file.sha256)
            return damaged(QStringLiteral("файл %1 записан не так, как в манифесте").arg(file.path));
    }
    return {};
}

// One context serves all chunks of a decoder, which saves creating it for each. A zstd context
// holds the state of the running frame, so one decoder must not decode on two threads at once. If
// it cannot be created it stays null, and decode() reports that only for a compressed chunk.
struct ChunkDecoder::State {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context{ZSTD_createDCtx(), &ZSTD_freeDCtx};
};

ChunkDecoder::ChunkDecoder() : m_state(std::make_unique<State>()) {}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
ChunkDecoder::~ChunkDecoder() = default;

Result<QByteArray> ChunkDecoder::decode(QByteArrayView stored, const Chunk &chunk) {
    if (stored.size() != chunk.stored)
        return std::unexpected(kDamagedChunk.arg(QStringLiteral("пришло не столько байтов, сколько ждали")));
    // Checked here as well as in parseChunks(), because the size decides how much decodeFrame()
    // allocates and a Chunk can be built without the parser.
    if (chunk.size < 1 || chunk.size > kLargestChunk)
        return std::unexpected(kDamagedChunk.arg(QStringLiteral("неверный размер")));
    QByteArray bytes;
    if (chunk.compression == ChunkCompression::Plain) {
        if (stored.size() != chunk.size)
            return std::unexpected(kDamagedChunk.arg(QStringLiteral("неверный размер")));
        // Copies the bytes, so the result does not depend on how long the caller's buffer lives.
        bytes = stored.toByteArray();
    } else {
        if (!m_state->context)
            return std::unexpected(kDamagedChunk.arg(QStringLiteral("не хватило памяти для распаковки")));
        // For a power of two the count of trailing zero bits is its exponent: 1048576 would give
        // 20. The window limit then equals the largest chunk, far tighter than the one for the
        // index.
        constexpr int kChunkWindowLog = std::countr_zero(quint32(kLargestChunk));
        auto decoded = decodeFrame(m_state->context.get(), stored, chunk.size, kChunkWindowLog);
        if (!decoded)
            return std::unexpected(kDamagedChunk.arg(decoded.error()));
        bytes = std::move(*decoded);
    }
    // The digest is that of the content, not of the stored bytes, so this one check covers plain
    // and compressed chunks alike.
    if (sha256Of(bytes) != chunk.sha256)
        return std::unexpected(kDamagedChunk.arg(QStringLiteral("контрольная сумма не совпадает")));
    return bytes;
}

} // namespace game

// The chunked form of a release as the launcher reads it: the chunker's cuts (streamed as cut whole,
// moved by an insertion only near it, fixed as the release format), the index with every malformed case
// refused, its match with the manifest, the manifest's reference to it, and the decoding of stored
// chunks and of the stored index.
#include "test_files.h"

#include "game/chunk_index.h"
#include "game/chunking.h"
#include "game/game_manifest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <zstd.h>

#include <functional>

using veltrana::test::randomBytes;

namespace {

using Change = std::function<void(QJsonObject &)>;
using ManifestChange = std::function<void(game::Manifest &)>;

QByteArray sha256(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
QString hexOf(QByteArrayView bytes) {
    return QString::fromLatin1(sha256(bytes).toHex());
}

// The chunks `data` is cut into with `sizes`, as lengths.
QList<qsizetype> cuts(QByteArrayView data, const game::ChunkSizes &sizes) {
    QList<qsizetype> lengths;
    while (!data.isEmpty()) {
        const qsizetype length = game::cutPoint(data, sizes);
        lengths.append(length);
        data = data.sliced(length);
    }
    return lengths;
}

QByteArray zstdFrame(QByteArrayView bytes, int level = 3) {
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(bytes.size()))), Qt::Uninitialized);
    const std::size_t length =
        ZSTD_compress(out.data(), std::size_t(out.size()), bytes.data(), std::size_t(bytes.size()), level);
    out.truncate(qsizetype(length));
    return out;
}

// A zstd frame that holds `content` as one raw block, names its size and asks for a window of
// 2^windowLog bytes (not one segment, so the window is what it says).
QByteArray rawFrame(QByteArrayView content, int windowLog) {
    QByteArray frame("\x28\xb5\x2f\xfd", 4);
    frame += char(0x80);                  // the content size in 4 bytes; no checksum, no dictionary
    frame += char((windowLog - 10) << 3); // the window: 2^(10 + exponent), no mantissa
    for (int shift = 0; shift < 32; shift += 8)
        frame += char((content.size() >> shift) & 0xff);
    const quint32 block = 1 | (quint32(content.size()) << 3); // the last block, raw
    for (int shift = 0; shift < 24; shift += 8)
        frame += char((block >> shift) & 0xff);
    return frame + content.toByteArray();
}

// A frame without its content size, as a stream compressed without knowing its length is.
QByteArray frameWithoutSize(QByteArrayView bytes) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(bytes.size()))), Qt::Uninitialized);
    const std::size_t length = ZSTD_compress2(context.get(), out.data(), std::size_t(out.size()),
                                              bytes.data(), std::size_t(bytes.size()));
    out.truncate(qsizetype(length));
    return out;
}

// A valid index: two packs, three chunks (one shared by two files, one compressed), four files (one
// empty), a gap at the end of the second pack.
QJsonObject validIndex() {
    const QJsonArray chunk0{QString(64, u'a'), 300, 0, 0, 300, QStringLiteral("plain")};
    const QJsonArray chunk1{QString(64, u'b'), 400, 0, 300, 200, QStringLiteral("zstd")};
    const QJsonArray chunk2{QString(64, u'c'), 100, 1, 0, 100, QStringLiteral("plain")};
    const auto file = [](const QString &path, qint64 size, QChar digit, const QJsonArray &chunks) {
        return QJsonObject{{QStringLiteral("path"), path},
                           {QStringLiteral("size"), size},
                           {QStringLiteral("sha256"), QString(64, digit)},
                           {QStringLiteral("chunks"), chunks}};
    };
    return QJsonObject{
        {QStringLiteral("format"), 1},
        {QStringLiteral("version"), QStringLiteral("1.2.3")},
        {QStringLiteral("chunker"), QJsonObject{{QStringLiteral("min"), 16384},
                                                {QStringLiteral("average"), 65536},
                                                {QStringLiteral("max"), 262144},
                                                {QStringLiteral("normalization"), 1}}},
        {QStringLiteral("packs"),
         QJsonArray{
             QJsonObject{{QStringLiteral("sha256"), QString(64, u'1')}, {QStringLiteral("size"), 500}},
             QJsonObject{{QStringLiteral("sha256"), QString(64, u'2')}, {QStringLiteral("size"), 150}}}},
        {QStringLiteral("chunks"), QJsonArray{chunk0, chunk1, chunk2}},
        {QStringLiteral("files"), QJsonArray{file(QStringLiteral("Kestrune.exe"), 700, u'd', {0, 1}),
                                             file(QStringLiteral("data/a.bin"), 400, u'e', {1}),
                                             file(QStringLiteral("data/empty"), 0, u'f', {}),
                                             file(QStringLiteral("data/maps/b.bin"), 100, u'0', {2})}},
    };
}

QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Sets `value` at `keys` inside `root`: names for objects, positions (as text) for arrays.
void setAt(QJsonObject &root, const QStringList &keys, const QJsonValue &value);
QJsonValue setIn(QJsonValue node, QStringList keys, const QJsonValue &value) {
    if (keys.isEmpty())
        return value;
    const QString key = keys.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        array[key.toInt()] = setIn(array[key.toInt()], keys, value);
        return array;
    }
    QJsonObject object = node.toObject();
    if (value.isUndefined() && keys.isEmpty()) {
        object.remove(key);
        return object;
    }
    object[key] = setIn(object[key], keys, value);
    return object;
}
void setAt(QJsonObject &root, const QStringList &keys, const QJsonValue &value) {
    root = setIn(root, keys, value).toObject();
}
Change set(const QString &path, const QJsonValue &value) {
    return [keys = path.split(u'.'), value](QJsonObject &root) { setAt(root, keys, value); };
}

// The manifest the valid index is the chunked form of.
game::Manifest manifestOf(const game::ChunkIndex &index) {
    game::Manifest manifest;
    manifest.version = index.version;
    for (const game::ChunkedFile &file : index.files)
        manifest.files.append({file.path, file.size, file.sha256, false});
    return manifest;
}

game::Chunk chunkOf(const QByteArray &bytes, const QByteArray &stored, game::ChunkCompression compression) {
    game::Chunk chunk;
    chunk.sha256 = sha256(bytes);
    chunk.size = qint32(bytes.size());
    chunk.stored = qint32(stored.size());
    chunk.compression = compression;
    return chunk;
}

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(ManifestChange)

class TestChunkIndex : public QObject {
    Q_OBJECT

private slots:
    // Every chunk from min to max bytes (a file's last may be shorter), the chunks making up the input,
    // a file with no cut in it (zeros) cut at max, and too short a file left whole.
    void cutsStayWithinTheSizes() {
        const game::ChunkSizes sizes = game::kDefaultChunkSizes;
        QByteArray data = randomBytes(3 * 1024 * 1024, 1) + QByteArray(1024 * 1024, '\0');
        const QList<qsizetype> lengths = cuts(data, sizes);
        qsizetype total = 0;
        for (qsizetype i = 0; i < lengths.size(); ++i) {
            QVERIFY(lengths[i] <= sizes.max);
            QVERIFY(lengths[i] >= sizes.min || i == lengths.size() - 1);
            total += lengths[i];
        }
        QCOMPARE(total, data.size());
        // About the average on random bytes; zeros, which never cut, in pieces of max.
        const qsizetype randomChunks = lengths.size() - 4;
        QVERIFY2(randomChunks > 3 * 1024 * 1024 / (2 * sizes.average) &&
                     randomChunks < 3 * 1024 * 1024 / (sizes.average / 2),
                 qPrintable(QString::number(randomChunks)));
        QCOMPARE(cuts(QByteArray(4 * sizes.max, '\0'), sizes),
                 (QList<qsizetype>{sizes.max, sizes.max, sizes.max, sizes.max}));
        QCOMPARE(cuts(QByteArray(sizes.min, 'x'), sizes), QList<qsizetype>{sizes.min});
    }

    // The cuts follow the content: an insertion, a deletion or a change moves only the cuts near it, so
    // every chunk a little after it is one of the original's.
    void cutsFollowTheContent_data() {
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QByteArray>("inserted");
        QTest::newRow("insertion") << 1000000 << 0 << randomBytes(3333, 2);
        QTest::newRow("deletion") << 1000000 << 5000 << QByteArray();
        QTest::newRow("change") << 1000000 << 10 << QByteArray("0123456789");
        QTest::newRow("insertion at the start") << 0 << 0 << QByteArray("x");
    }
    void cutsFollowTheContent() {
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(QByteArray, inserted);
        const game::ChunkSizes sizes = game::kDefaultChunkSizes;
        const QByteArray original = randomBytes(4 * 1024 * 1024, 3);
        QByteArray changed = original;
        changed.replace(at, removed, inserted);
        const auto chunksOf = [&sizes](const QByteArray &data) {
            QList<QByteArray> chunks;
            qsizetype start = 0;
            for (const qsizetype length : cuts(data, sizes)) {
                chunks.append(sha256(QByteArrayView(data).sliced(start, length)));
                start += length;
            }
            return chunks;
        };
        const QList<QByteArray> before = chunksOf(original);
        const QList<QByteArray> after = chunksOf(changed);
        const QSet<QByteArray> known(before.cbegin(), before.cend());
        // The original's chunks up to the change, one or two new ones, then the original's to the end.
        qsizetype first = 0;
        while (first < after.size() && known.contains(after[first]))
            ++first;
        qsizetype fresh = 0;
        while (first + fresh < after.size() && !known.contains(after[first + fresh]))
            ++fresh;
        QVERIFY2(fresh >= 1 && fresh <= 2, qPrintable(QString::number(fresh)));
        QCOMPARE(after.first(first), before.first(first));
        const QList<QByteArray> rest = after.sliced(first + fresh);
        QVERIFY(rest.size() > after.size() / 2);
        QCOMPARE(before.last(rest.size()), rest);
    }

    // Cut as a file is read, in the reader's own pieces, the chunks are those of the file cut whole.
    void readingCutsAsTheWhole() {
        const game::ChunkSizes sizes{4096, 16384, 65536, 2};
        const QByteArray data = randomBytes(2 * 1024 * 1024 + 777, 4);
        QBuffer device;
        device.setData(data);
        QVERIFY(device.open(QIODevice::ReadOnly));
        game::ChunkReader reader(device, sizes);
        QList<qsizetype> read;
        QByteArray joined;
        for (;;) {
            const auto chunk = reader.next();
            QVERIFY(chunk);
            if (chunk->isEmpty())
                break;
            read.append(chunk->size());
            joined += *chunk;
        }
        QCOMPARE(read, cuts(data, sizes));
        QVERIFY(joined == data);
        QCOMPARE(reader.position(), data.size());
    }

    // The cuts are part of the release format: the launcher finds the chunks it has by cutting its
    // files as the release tool cut them. The gear table is SplitMix64's output from kGearSeed, and these
    // are the cuts of a fixed input by the rule of chunking.h (worked out apart from this code).
    void theCutsAreTheFormats() {
        QCOMPARE(game::gearTable()[0], std::uint64_t(0x64e76054eaf553b9));
        QCOMPARE(game::gearTable()[255], std::uint64_t(0x1714c39fd4cee04d));
        const QByteArray data = randomBytes(1024 * 1024, 5);
        QCOMPARE(cuts(data, game::kDefaultChunkSizes),
                 (QList<qsizetype>{128262, 17361, 64536, 91686, 71977, 30540, 125179, 203073, 24797, 72731,
                                   57103, 121507, 39824}));
    }

    void chunkSizes_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("average");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("normalization");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the release tool's") << 16384 << 65536 << 262144 << 2 << true;
        QTest::newRow("all the same") << 4096 << 4096 << 4096 << 0 << true;
        QTest::newRow("the largest") << 65536 << 262144 << game::kLargestChunk << 4 << true;
        QTest::newRow("min below 64") << 32 << 4096 << 8192 << 2 << false;
        QTest::newRow("average not a power of two") << 1024 << 3000 << 8192 << 2 << false;
        QTest::newRow("average below 256") << 64 << 128 << 1024 << 0 << false;
        QTest::newRow("min above average") << 8192 << 4096 << 16384 << 2 << false;
        QTest::newRow("max below average") << 1024 << 4096 << 2048 << 2 << false;
        QTest::newRow("max past the largest") << 16384 << 65536 << game::kLargestChunk * 2 << 2 << false;
        QTest::newRow("normalization too strong") << 16384 << 65536 << 262144 << 5 << false;
        QTest::newRow("negative normalization") << 16384 << 65536 << 262144 << -1 << false;
    }
    void chunkSizes() {
        QFETCH(int, min);
        QFETCH(int, average);
        QFETCH(int, max);
        QFETCH(int, normalization);
        QFETCH(bool, valid);
        QCOMPARE(game::validChunkSizes({min, average, max, normalization}), valid);
    }

    // What a valid index says, and what the reader takes as valid at the edges.
    void aValidIndex() {
        const auto index = game::parseChunkIndex(json(validIndex()));
        QVERIFY2(index, qPrintable(index ? QString() : index.error()));
        QCOMPARE(index->version, QStringLiteral("1.2.3"));
        QCOMPARE(index->sizes, game::kDefaultChunkSizes);
        QCOMPARE(index->packs.size(), 2);
        QCOMPARE(index->packs[1].size, qint64(150));
        QCOMPARE(index->chunks.size(), 3);
        const game::Chunk &chunk = index->chunks[1];
        QCOMPARE(chunk.sha256, QByteArray(32, char(0xbb)));
        QCOMPARE(chunk.size, 400);
        QCOMPARE(chunk.pack, 0);
        QCOMPARE(chunk.offset, qint64(300));
        QCOMPARE(chunk.stored, 200);
        QCOMPARE(chunk.compression, game::ChunkCompression::Zstd);
        QCOMPARE(index->files.size(), 4);
        QCOMPARE(index->files[0].chunks, (QList<qint32>{0, 1}));
        QCOMPARE(index->files[1].chunks, QList<qint32>{1});
        QVERIFY(index->files[2].chunks.isEmpty());
        QCOMPARE(index->files[3].path, QStringLiteral("data/maps/b.bin"));
        QCOMPARE(index->files[3].sha256, QByteArray(32, '\0'));
    }

    // Every way an index can be malformed is refused, with the reason in Russian.
    void malformedIndexes_data() {
        QTest::addColumn<Change>("change");
        const QString zero(64, u'0');
        QTest::newRow("other format") << set(QStringLiteral("format"), 2);
        QTest::newRow("no format") << set(QStringLiteral("format"), QJsonValue::Undefined);
        QTest::newRow("no version") << set(QStringLiteral("version"), QString());
        QTest::newRow("version with blanks") << set(QStringLiteral("version"), QStringLiteral(" 1.2.3"));
        QTest::newRow("average not a power of two") << set(QStringLiteral("chunker.average"), 65535);
        QTest::newRow("max past the largest chunk") << set(QStringLiteral("chunker.max"), 2 * 1024 * 1024);
        QTest::newRow("sizes as text") << set(QStringLiteral("chunker.min"), QStringLiteral("16384"));
        QTest::newRow("no normalization")
            << set(QStringLiteral("chunker.normalization"), QJsonValue::Undefined);
        QTest::newRow("no packs") << set(QStringLiteral("packs"), QJsonValue::Undefined);
        QTest::newRow("pack digest short") << set(QStringLiteral("packs.0.sha256"), QString(63, u'1'));
        QTest::newRow("pack digest in capitals") << set(QStringLiteral("packs.0.sha256"), QString(64, u'A'));
        QTest::newRow("empty pack") << set(QStringLiteral("packs.1.size"), 0);
        QTest::newRow("pack twice") << set(QStringLiteral("packs.1.sha256"), QString(64, u'1'));
        QTest::newRow("chunk of five fields")
            << set(QStringLiteral("chunks.0"), QJsonArray{zero, 300, 0, 0, 300});
        QTest::newRow("chunk digest not hex") << set(QStringLiteral("chunks.0.0"), QString(64, u'g'));
        QTest::newRow("chunk twice") << set(QStringLiteral("chunks.2.0"), QString(64, u'a'));
        QTest::newRow("empty chunk") << set(QStringLiteral("chunks.2.1"), 0);
        QTest::newRow("chunk past the chunker's max") << Change([](QJsonObject &root) {
            setAt(root, {QStringLiteral("chunker"), QStringLiteral("max")}, 65536);
            setAt(root, {QStringLiteral("chunks"), QStringLiteral("2"), QStringLiteral("1")}, 65537);
        });
        QTest::newRow("fractional size") << set(QStringLiteral("chunks.2.1"), 99.5);
        QTest::newRow("pack past the list") << set(QStringLiteral("chunks.2.2"), 2);
        QTest::newRow("negative pack") << set(QStringLiteral("chunks.2.2"), -1);
        QTest::newRow("negative offset") << set(QStringLiteral("chunks.2.3"), -1);
        QTest::newRow("past the pack's end") << set(QStringLiteral("chunks.2.3"), 51);
        QTest::newRow("offset past 2^53") << set(QStringLiteral("chunks.2.3"), 1e17);
        QTest::newRow("overlapping the chunk before") << set(QStringLiteral("chunks.1.3"), 299);
        QTest::newRow("on the same place") << set(QStringLiteral("chunks.1.3"), 0);
        QTest::newRow("plain in fewer bytes") << set(QStringLiteral("chunks.0.4"), 299);
        QTest::newRow("zstd past its bound") << Change([](QJsonObject &root) {
            setAt(root, {QStringLiteral("packs"), QStringLiteral("0"), QStringLiteral("size")}, 5000);
            setAt(root, {QStringLiteral("chunks"), QStringLiteral("1"), QStringLiteral("4")}, 1000);
        });
        QTest::newRow("unknown compression") << set(QStringLiteral("chunks.1.5"), QStringLiteral("lzma"));
        QTest::newRow("no files") << set(QStringLiteral("files"), QJsonValue::Undefined);
        QTest::newRow("path climbing out") << set(QStringLiteral("files.1.path"), QStringLiteral("../a.bin"));
        QTest::newRow("short name") << set(QStringLiteral("files.1.path"), QStringLiteral("KESTRU~1.EXE"));
        QTest::newRow("the launcher's folder")
            << set(QStringLiteral("files.1.path"), QStringLiteral(".veltrana/installed.json"));
        QTest::newRow("device name") << set(QStringLiteral("files.1.path"), QStringLiteral("data/NUL.txt"));
        QTest::newRow("twice, letter case aside")
            << set(QStringLiteral("files.1.path"), QStringLiteral("KESTRUNE.EXE"));
        QTest::newRow("file where a folder must be")
            << set(QStringLiteral("files.1.path"), QStringLiteral("data/maps"));
        QTest::newRow("chunks short of the size") << set(QStringLiteral("files.0.size"), 701);
        QTest::newRow("chunks past the size") << set(QStringLiteral("files.0.size"), 699);
        QTest::newRow("chunk past the list") << set(QStringLiteral("files.3.chunks"), QJsonArray{3});
        QTest::newRow("chunk as text")
            << set(QStringLiteral("files.3.chunks"), QJsonArray{QStringLiteral("2")});
        QTest::newRow("chunks not a list") << set(QStringLiteral("files.3.chunks"), 2);
        QTest::newRow("file digest short") << set(QStringLiteral("files.3.sha256"), QString(62, u'0'));
        QTest::newRow("too many packs") << Change([](QJsonObject &root) {
            QJsonArray packs = root.value(QStringLiteral("packs")).toArray();
            for (qsizetype i = packs.size(); i <= game::kMaxPacks; ++i)
                packs.append(QJsonObject{{QStringLiteral("sha256"), hexOf(QByteArray::number(i))},
                                         {QStringLiteral("size"), 1}});
            root.insert(QStringLiteral("packs"), packs);
        });
        QTest::newRow("larger than the launcher reads") << Change([](QJsonObject &root) {
            root.insert(QStringLiteral("padding"), QString(int(game::kMaxChunkIndexSize), u' '));
        });
    }
    void malformedIndexes() {
        QFETCH(Change, change);
        QJsonObject index = validIndex();
        change(index);
        const auto parsed = game::parseChunkIndex(json(index));
        QVERIFY(!parsed);
        QVERIFY2(parsed.error().contains(QStringLiteral("повреждён")) ||
                     parsed.error().contains(QStringLiteral("недопустим")),
                 qPrintable(parsed.error()));
        QVERIFY(!game::parseChunkIndex("[]"));
        QVERIFY(!game::parseChunkIndex("{\"format\": 1"));
    }

    // The index goes with its manifest only: the same version and files, in the same order.
    void matchesItsManifest_data() {
        QTest::addColumn<ManifestChange>("change");
        QTest::addColumn<bool>("matches");
        QTest::newRow("the same") << ManifestChange([](game::Manifest &) {}) << true;
        QTest::newRow("another version")
            << ManifestChange([](game::Manifest &manifest) { manifest.version = QStringLiteral("1.2.4"); })
            << false;
        QTest::newRow("another size")
            << ManifestChange([](game::Manifest &manifest) { manifest.files[3].size += 1; }) << false;
        QTest::newRow("another digest")
            << ManifestChange([](game::Manifest &manifest) { manifest.files[3].sha256[0] = 'x'; }) << false;
        QTest::newRow("another path") << ManifestChange([](game::Manifest &manifest) {
            manifest.files[3].path = QStringLiteral("data/maps/c.bin");
        }) << false;
        QTest::newRow("a file less") << ManifestChange([](game::Manifest &manifest) {
            manifest.files.removeLast();
        }) << false;
        QTest::newRow("another order")
            << ManifestChange([](game::Manifest &manifest) { manifest.files.swapItemsAt(1, 2); }) << false;
        QTest::newRow("executable") // not the index's matter
            << ManifestChange([](game::Manifest &manifest) { manifest.files[0].executable = true; }) << true;
    }
    void matchesItsManifest() {
        QFETCH(ManifestChange, change);
        QFETCH(bool, matches);
        const auto index = game::parseChunkIndex(json(validIndex()));
        QVERIFY(index);
        game::Manifest manifest = manifestOf(*index);
        change(manifest);
        QCOMPARE(bool(game::matchesManifest(*index, manifest)), matches);
    }

    // The manifest's member that names the stored index.
    void theManifestNamesTheIndex_data() {
        QTest::addColumn<QByteArray>("member"); // the text of "chunk_index"; empty: none
        QTest::addColumn<bool>("valid");
        const QByteArray digest = '"' + QByteArray(64, 'a') + '"';
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("valid") << "{\"sha256\": " + digest + ", \"size\": 100, \"content_size\": 300}"
                               << true;
        QTest::newRow("digest in capitals")
            << "{\"sha256\": \"" + QByteArray(64, 'A') + "\", \"size\": 100, \"content_size\": 300}" << false;
        QTest::newRow("no size") << "{\"sha256\": " + digest + ", \"content_size\": 300}" << false;
        QTest::newRow("empty") << "{\"sha256\": " + digest + ", \"size\": 0, \"content_size\": 300}" << false;
        QTest::newRow("past zstd's bound for the content")
            << "{\"sha256\": " + digest + ", \"size\": 5000, \"content_size\": 300}" << false;
        QTest::newRow("content past the largest index")
            << "{\"sha256\": " + digest + ", \"size\": 100, \"content_size\": 40000000}" << false;
        QTest::newRow("not an object") << digest << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void theManifestNamesTheIndex() {
        QFETCH(QByteArray, member);
        QFETCH(bool, valid);
        const QByteArray manifest = "{\"version\": \"1.0\", " +
                                    (member.isEmpty() ? QByteArray() : "\"chunk_index\": " + member + ", ") +
                                    "\"files\": []}";
        const auto reference = game::parseChunkIndexReference(manifest);
        QCOMPARE(bool(reference), valid);
        if (reference && !member.isEmpty()) {
            QVERIFY(*reference);
            QCOMPARE((*reference)->sha256, QByteArray(32, char(0xaa)));
            QCOMPARE((*reference)->size, qint64(100));
            QCOMPARE((*reference)->contentSize, qint64(300));
        } else if (reference) {
            QVERIFY(!*reference);
        }
        // The reader of the release so far takes the manifest whatever the member holds.
        QVERIFY(game::parseManifest(manifest));
    }

    // The stored index is exactly what the manifest names: its bytes by digest and length, one zstd
    // frame of the JSON's length.
    void theStoredIndex_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("contentSize"); // named by the manifest
        QTest::addColumn<bool>("valid");
        const QByteArray text = json(validIndex());
        QTest::newRow("as written") << zstdFrame(text, 19) << qint64(text.size()) << true;
        QTest::newRow("another length named") << zstdFrame(text) << qint64(text.size() + 1) << false;
        QTest::newRow("two frames") << zstdFrame(text) + zstdFrame("x") << qint64(text.size()) << false;
        QTest::newRow("no length in the frame") << frameWithoutSize(text) << qint64(text.size()) << false;
        QTest::newRow("cut short") << zstdFrame(text).chopped(3) << qint64(text.size()) << false;
        QTest::newRow("not zstd") << text << qint64(text.size()) << false;
    }
    void theStoredIndex() {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, contentSize);
        QFETCH(bool, valid);
        const game::ChunkIndexReference reference{sha256(stored), stored.size(), contentSize};
        const auto json = game::unpackChunkIndex(stored, reference);
        QCOMPARE(bool(json), valid);
        if (json)
            QVERIFY(game::parseChunkIndex(*json));
        // Any other bytes than those named are refused before they are unpacked.
        QVERIFY(!game::unpackChunkIndex(stored, {sha256(stored + 'x'), stored.size(), contentSize}));
        QVERIFY(!game::unpackChunkIndex(stored, {sha256(stored), stored.size() + 1, contentSize}));
    }

    // A chunk comes back from its stored bytes only as exactly its bytes, by size and digest.
    void decodedChunks_data() {
        QTest::addColumn<QByteArray>("bytes");  // the chunk
        QTest::addColumn<QByteArray>("stored"); // in the pack
        QTest::addColumn<bool>("zstd");
        QTest::addColumn<bool>("valid");
        const QByteArray text = QByteArray("unit;7;stone\n").repeated(4000);
        const QByteArray other = QByteArray("unit;8;stone\n").repeated(4000);
        const QByteArray random = randomBytes(65536, 6);
        QTest::newRow("zstd") << text << zstdFrame(text, 19) << true << true;
        QTest::newRow("plain") << random << random << false << true;
        QTest::newRow("a window the chunker allows") << text << rawFrame(text, 20) << true << true;
        QTest::newRow("a window past the largest chunk") << text << rawFrame(text, 21) << true << false;
        QTest::newRow("zstd of other bytes") << text << zstdFrame(other) << true << false;
        QTest::newRow("plain, other bytes") << random << randomBytes(65536, 7) << false << false;
        QTest::newRow("a frame of another size") << text << zstdFrame(text + 'x') << true << false;
        QTest::newRow("a frame without its size") << text << frameWithoutSize(text) << true << false;
        QTest::newRow("a second frame") << text << zstdFrame(text) + zstdFrame("") << true << false;
        QTest::newRow("cut short") << text << zstdFrame(text).chopped(1) << true << false;
        QTest::newRow("a flipped byte") << text << [&] {
            QByteArray frame = zstdFrame(text);
            frame[frame.size() / 2] = char(frame[frame.size() / 2] ^ 0x40);
            return frame;
        }() << true << false;
        QTest::newRow("not zstd") << text << text.left(300) << true << false;
    }
    void decodedChunks() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, stored);
        QFETCH(bool, zstd);
        QFETCH(bool, valid);
        const game::Chunk chunk =
            chunkOf(bytes, stored, zstd ? game::ChunkCompression::Zstd : game::ChunkCompression::Plain);
        game::ChunkDecoder decoder;
        const auto decoded = decoder.decode(stored, chunk);
        QCOMPARE(bool(decoded), valid);
        if (decoded)
            QVERIFY(*decoded == bytes);
        else
            QVERIFY2(decoded.error().startsWith(QStringLiteral("часть файла игры повреждена")),
                     qPrintable(decoded.error()));
        // The decoder goes on with the next chunk whatever the last one was.
        const QByteArray next = QByteArray("next chunk ").repeated(100);
        const auto after =
            decoder.decode(zstdFrame(next), chunkOf(next, zstdFrame(next), game::ChunkCompression::Zstd));
        QVERIFY(after && *after == next);
        // Stored bytes of another length than the index says are not looked at.
        QVERIFY(!decoder.decode(stored + 'x', chunk));
    }
};

QTEST_GUILESS_MAIN(TestChunkIndex)
#include "tst_chunk_index.moc"

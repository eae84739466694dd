// The game's release tool (tools/release/game_release.sh with veltrana-chunk-release) and the stand-in
// game (tools/release/standin_game.sh) run as a publisher runs them: the manifest against the files it
// names, its signature checked by openssl against the public half of a key pair made here, the files
// and the chunks stored once by their digest across releases, the chunked release read back with the
// launcher's own readers and installed by today's installer, and the game folders refused with the
// release folder left exactly as it was.
#include "release_tool_command.h"
#include "settings_guard.h"
#include "test_files.h"
#include "test_support.h"
#include "tls_test_server.h"

#include "game/chunk_index.h"
#include "game/game_installer.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using veltrana::test::describe;
using veltrana::test::Finished;
using veltrana::test::randomBytes;
using veltrana::test::readAll;
using veltrana::test::run;
using veltrana::test::TlsTestServer;
using veltrana::test::writeFile;

namespace {

const QString kChunkTool = QStringLiteral(VELTRANA_CHUNK_RELEASE_TOOL);

Finished gameRelease(const QString &game, const QString &version, const QString &out, const QString &key = {},
                     const QStringList &extra = {},
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QStringList arguments{QStringLiteral(VELTRANA_GAME_RELEASE_TOOL),
                          QStringLiteral("--game"),
                          game,
                          QStringLiteral("--version"),
                          version,
                          QStringLiteral("--out"),
                          out};
    if (!extra.contains(QStringLiteral("--chunk-tool")))
        arguments << QStringLiteral("--chunk-tool") << kChunkTool;
    if (!key.isEmpty())
        arguments << QStringLiteral("--sign-key") << key;
    return run(QStringLiteral("bash"), arguments + extra, environment);
}

// Lower-case hex, compared as text with the manifest's digests and the names of the stored files,
// so a digest in upper case would not match.
QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every file under `folder` by its relative path, with its bytes.
QMap<QString, QByteArray> filesIn(const QString &folder) {
    // A sorted map makes two snapshots comparable with one ==, covering names and bytes together.
    // Empty folders leave no trace in it.
    QMap<QString, QByteArray> files;
    // Hidden and system entries are included so that a leftover dot file in a release folder shows
    // up as a difference.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// The game of the first release: a launcher-started script, data in nested folders, two files with the
// same bytes (stored once) and an empty one.
const std::pair<QString, QByteArray> kGame[] = {
    {QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
    {QStringLiteral("data/maps/north.map"), QByteArray(70000, 'n')},
    {QStringLiteral("data/maps/copy of north.map"), QByteArray(70000, 'n')},
    {QStringLiteral("data/textures/ui/Ёлка.tex"), "texture"},
    {QStringLiteral("data/empty.txt"), QByteArray()},
    {QStringLiteral("readme.txt"), "Kestrune\n"},
};

// A table in text, `rows` lines of it: what zstd compresses well.
QByteArray table(int rows) {
    QByteArray text;
    for (int row = 0; row < rows; ++row)
        text += QByteArray::number(row) + ";unit;" + QByteArray::number(row * 7919 % 10007) + ";" +
                QByteArray::number(row % 13) + "\n";
    return text;
}

// The game of the chunked releases: the game above with a big archive that does not compress and a big
// table that does.
const QString kArchive = QStringLiteral("data/maps/world.pak");
const QString kTable = QStringLiteral("data/tables/units.csv");
QList<std::pair<QString, QByteArray>> chunkedGame() {
    QList<std::pair<QString, QByteArray>> game(std::begin(kGame), std::end(kGame));
    game.append({kArchive, randomBytes(1500 * 1000, 7)});
    game.append({kTable, table(40000)});
    return game;
}

// The release in OUT as the launcher reads it: the manifest by today's reader, and the index it names.
struct ReadRelease {
    game::Manifest manifest;
    game::ChunkIndex index;
    QByteArray indexDigest; // hex
};
game::Result<ReadRelease> readRelease(const QString &out) {
    const QByteArray bytes = readAll(out + QStringLiteral("/manifest.json"));
    auto manifest = game::parseManifest(bytes);
    if (!manifest)
        return std::unexpected(manifest.error());
    const auto reference = game::parseChunkIndexReference(bytes);
    if (!reference || !*reference)
        return std::unexpected(reference ? QStringLiteral("no chunk_index") : reference.error());
    const QByteArray digest = (*reference)->sha256.toHex();
    const auto json = game::unpackChunkIndex(
        readAll(out + QStringLiteral("/index/") + QString::fromLatin1(digest)), **reference);
    if (!json)
        return std::unexpected(json.error());
    auto index = game::parseChunkIndex(*json);
    if (!index)
        return std::unexpected(index.error());
    if (const auto matches = game::matchesManifest(*index, *manifest); !matches)
        return std::unexpected(matches.error());
    return ReadRelease{std::move(*manifest), std::move(*index), digest};
}

QString packPath(const QString &out, const game::Pack &pack) {
    return out + QStringLiteral("/packs/") + QString::fromLatin1(pack.sha256.toHex());
}

// The file at `position` in the index, put together from the packs in OUT as the launcher will.
game::Result<QByteArray> assemble(const QString &out, const game::ChunkIndex &index, qsizetype position) {
    game::ChunkDecoder decoder;
    QByteArray bytes;
    for (const qint32 at : index.files[position].chunks) {
        const game::Chunk &chunk = index.chunks[at];
        QFile pack(packPath(out, index.packs[chunk.pack]));
        if (!pack.open(QIODevice::ReadOnly) || !pack.seek(chunk.offset))
            return std::unexpected(QStringLiteral("cannot read ") + pack.fileName());
        auto decoded = decoder.decode(pack.read(chunk.stored), chunk);
        if (!decoded)
            return std::unexpected(decoded.error());
        bytes += *decoded;
    }
    return bytes;
}

// The reason of a failed result, for a message that is made whether the result failed or not.
template <typename T> QString why(const game::Result<T> &result) {
    return result ? QString() : result.error();
}

QSet<QByteArray> chunkDigests(const game::ChunkIndex &index) {
    QSet<QByteArray> digests;
    for (const game::Chunk &chunk : index.chunks)
        digests.insert(chunk.sha256);
    return digests;
}

// What a static host serves of the release folder `out` under /game/.
TlsTestServer::Reply serveFolder(const QString &out, const TlsTestServer::Request &request) {
    const QString path = QString::fromUtf8(request.target);
    const QString prefix = QStringLiteral("/game/");
    if (!path.startsWith(prefix) || path.contains(QStringLiteral("..")))
        return TlsTestServer::json(404, "{}");
    QFile file(out + u'/' + path.mid(prefix.size()));
    if (!file.open(QIODevice::ReadOnly))
        return TlsTestServer::json(404, "{}");
    TlsTestServer::Reply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = file.readAll();
    return reply;
}

} // namespace

class TestGameRelease : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir; // a new one for each test

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Stops at the first file that cannot be written. Only Kestrune.exe gets the last argument as
    // true, and it is the one entry the manifest is expected to mark as executable.
    bool writeGame(const QString &game) {
        for (const auto &[name, bytes] : kGame)
            if (!writeFile(game + u'/' + name, bytes, name == QLatin1String("Kestrune.exe")))
                return false;
        return true;
    }

    // The public key comes back through the parameter and the secret key as the result, which
    // callers check for being empty before they sign with it.
    QString makeKeyPair(QString &publicKey) { return veltrana::test::makeKeyPair(m_dir->path(), publicKey); }
    bool verifies(const QString &publicKey, const QByteArray &signature, const QByteArray &text) {
        return veltrana::test::signatureVerifies(m_dir->path(), publicKey, signature, text);
    }

private slots:
    void init() {
        // The previous folder is deleted with its contents when the new object takes its place, so
        // paths kept from an earlier test are dead.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Each entry names a file of the game by its size and digest, and files/ holds exactly those bytes.
    void signedRelease() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        QVERIFY(QDir().mkpath(game + QStringLiteral("/data/sounds"))); // empty: named, not released

        const Finished finished = gameRelease(game, QStringLiteral("2024.12.16.7"), out, secretKey);
        QVERIFY2(finished.ran && finished.exitCode == 0, qPrintable(describe(finished)));
        QVERIFY2(finished.output.contains(QStringLiteral("data/sounds")), qPrintable(finished.output));

        const QByteArray manifestBytes = readAll(out + QStringLiteral("/manifest.json"));
        QJsonParseError error;
        const QJsonObject manifest = QJsonDocument::fromJson(manifestBytes, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(manifest.value(QStringLiteral("version")).toString(), QStringLiteral("2024.12.16.7"));

        QStringList expectedPaths;
        QSet<QByteArray> digests;
        for (const auto &[name, bytes] : kGame) {
            expectedPaths << name;
            digests.insert(sha256(bytes));
        }
        std::sort(expectedPaths.begin(), expectedPaths.end(),
                  [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
        QStringList paths;
        for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString name = entry.value(QStringLiteral("path")).toString();
            paths << name;
            const QByteArray bytes = readAll(game + u'/' + name);
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString().toLatin1(), sha256(bytes));
            QVERIFY(entry.value(QStringLiteral("size")).isDouble());
            QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), bytes.size());
            const bool executable = name == QLatin1String("Kestrune.exe");
            QCOMPARE(entry.contains(QStringLiteral("executable")), executable);
            if (executable)
                QCOMPARE(entry.value(QStringLiteral("executable")), QJsonValue(true));
        }
        QCOMPARE(paths, expectedPaths);

        // Each distinct content once, under its own digest.
        const QMap<QString, QByteArray> stored = filesIn(out + QStringLiteral("/files"));
        QCOMPARE(stored.size(), digests.size());
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            QVERIFY2(digests.contains(it.key().toLatin1()), qPrintable(it.key()));
            QCOMPARE(sha256(it.value()), it.key().toLatin1());
        }
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("files"), QStringLiteral("index"),
                              QStringLiteral("manifest.json"), QStringLiteral("manifest.json.sig"),
                              QStringLiteral("packs"), QStringLiteral("release.json")}));
        QVERIFY(manifest.value(QStringLiteral("chunk_index")).isObject());

        // One line without a line feed, over the manifest's exact bytes and nothing else.
        const QByteArray signature = readAll(out + QStringLiteral("/manifest.json.sig"));
        QVERIFY(!signature.contains('\n'));
        QVERIFY(verifies(publicKey, signature, manifestBytes));
        QVERIFY(!verifies(publicKey, signature, manifestBytes + '\n'));
        QVERIFY(!verifies(publicKey, signature, manifestBytes.chopped(1)));

        // The statement over the manifest's digest and length, its serial, its expiry and its key.
        const QJsonObject statement =
            QJsonDocument::fromJson(readAll(out + QStringLiteral("/release.json"))).object();
        const qint64 serial = statement.value(QStringLiteral("serial")).toInteger();
        QVERIFY(qAbs(serial - QDateTime::currentSecsSinceEpoch()) < 120);
        const QString expires = statement.value(QStringLiteral("expires")).toString();
        const QDateTime expiry = QDateTime::fromString(expires, Qt::ISODate);
        QVERIFY2(expires.endsWith(u'Z') &&
                     qAbs(QDateTime::currentDateTimeUtc().addDays(30).secsTo(expiry)) < 120,
                 qPrintable(expires));
        const QByteArray keyId = veltrana::test::keyIdOf(m_dir->path(), publicKey);
        QCOMPARE(statement.value(QStringLiteral("key_id")).toString().toLatin1(), keyId);
        const QByteArray text = "veltrana-release\ngame\n2024.12.16.7\n" + sha256(manifestBytes) + '\n' +
                                QByteArray::number(manifestBytes.size()) + '\n' + QByteArray::number(serial) +
                                '\n' + expires.toLatin1() + '\n' + keyId;
        const QByteArray statementSignature =
            statement.value(QStringLiteral("signature")).toString().toLatin1();
        QVERIFY(verifies(publicKey, statementSignature, text));
        QVERIFY(
            !verifies(publicKey, statementSignature, QByteArray(text).replace("\ngame\n", "\nlauncher\n")));
    }

    // Every signed release gets a higher serial than the one the folder holds: one asked for that is not
    // higher is refused with the folder as it was. The expiry is as many days away as asked.
    void statementSerials() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const auto statement = [&out] {
            return QJsonDocument::fromJson(readAll(out + QStringLiteral("/release.json"))).object();
        };
        const qint64 ahead = QDateTime::currentSecsSinceEpoch() + 1000;
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out, secretKey,
                                           {QStringLiteral("--serial"), QString::number(ahead)});
        QVERIFY2(first.succeeded(), qPrintable(describe(first)));
        QCOMPARE(statement().value(QStringLiteral("serial")).toInteger(), ahead);

        // The time is behind the serial held: one more than that.
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out, secretKey,
                                            {QStringLiteral("--expires-in"), QStringLiteral("2")});
        QVERIFY2(second.succeeded(), qPrintable(describe(second)));
        QCOMPARE(statement().value(QStringLiteral("serial")).toInteger(), ahead + 1);
        const QDateTime expiry =
            QDateTime::fromString(statement().value(QStringLiteral("expires")).toString(), Qt::ISODate);
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().addDays(2).secsTo(expiry)) < 120);

        const QMap<QString, QByteArray> before = filesIn(out);
        for (const QString &serial :
             {QString::number(ahead + 1), QString::number(ahead), QStringLiteral("0"), QStringLiteral("x")}) {
            const Finished refused = gameRelease(game, QStringLiteral("1.2"), out, secretKey,
                                                 {QStringLiteral("--serial"), serial});
            QVERIFY2(refused.ran && refused.exitCode != 0, qPrintable(describe(refused)));
        }
        QCOMPARE(filesIn(out), before);
    }

    // A release over an earlier one stores only what changed, rewrites no stored file, and leaves no
    // signature of the earlier manifest behind when it is not signed.
    void nextRelease() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out, secretKey);
        QVERIFY2(first.ran && first.exitCode == 0, qPrintable(describe(first)));
        const QString files = out + QStringLiteral("/files");
        const QMap<QString, QByteArray> before = filesIn(files);
        // A stored file dated back: a rewrite would date it anew.
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
        for (const QString &name : before.keys()) {
            QFile blob(files + u'/' + name);
            QVERIFY(blob.open(QIODevice::ReadWrite));
            QVERIFY(blob.setFileTime(past, QFileDevice::FileModificationTime));
        }

        const QByteArray changed = "texture, second version";
        QVERIFY(writeFile(game + QStringLiteral("/data/textures/ui/Ёлка.tex"), changed));
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out);
        QVERIFY2(second.ran && second.exitCode == 0, qPrintable(describe(second)));

        QMap<QString, QByteArray> after = filesIn(files);
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(after.take(QString::fromLatin1(sha256(changed))), changed);
        QCOMPARE(after, before);
        for (const QString &name : before.keys())
            QCOMPARE(QFileInfo(files + u'/' + name).lastModified().toUTC(), past);
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/manifest.json.sig")));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/release.json")));
        const QJsonObject manifest =
            QJsonDocument::fromJson(readAll(out + QStringLiteral("/manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("version")).toString(), QStringLiteral("1.1"));
        QVERIFY(QJsonDocument(manifest).toJson().contains(sha256(changed)));
    }

    // The chunked release as the launcher reads it: today's manifest reader takes manifest.json, the
    // index it names holds up and matches it, and every file comes back from the packs byte for byte.
    // Chunks are cut within the chunker's sizes, the table is compressed and the archive stored plain,
    // files alike share their chunks, and each pack holds its chunks one after another in the order of
    // the files and of their bytes, so that a run of them is one range of one pack.
    void chunkedRelease() {
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        const auto files = chunkedGame();
        for (const auto &[name, bytes] : files)
            QVERIFY(writeFile(game + u'/' + name, bytes));
        const Finished finished = gameRelease(game, QStringLiteral("1.0"), out, {},
                                              {QStringLiteral("--pack-size"), QStringLiteral("1")});
        QVERIFY2(finished.succeeded(), qPrintable(describe(finished)));
        const auto release = readRelease(out);
        QVERIFY2(release, qPrintable(why(release)));
        const game::ChunkIndex &index = release->index;
        QCOMPARE(index.sizes, game::kDefaultChunkSizes);
        QCOMPARE(index.files.size(), files.size());

        QHash<QString, QSet<game::ChunkCompression>> compressions;
        QHash<QString, QList<qint32>> chunksOf;
        for (qsizetype i = 0; i < index.files.size(); ++i) {
            const game::ChunkedFile &file = index.files[i];
            const auto bytes = assemble(out, index, i);
            QVERIFY2(bytes, qPrintable(why(bytes)));
            QVERIFY2(*bytes == readAll(game + u'/' + file.path), qPrintable(file.path));
            for (qsizetype at = 0; at < file.chunks.size(); ++at) {
                const game::Chunk &chunk = index.chunks[file.chunks[at]];
                QVERIFY(chunk.size <= index.sizes.max);
                QVERIFY(chunk.size >= index.sizes.min || at == file.chunks.size() - 1);
                compressions[file.path].insert(chunk.compression);
            }
            chunksOf.insert(file.path, file.chunks);
        }
        QCOMPARE(compressions[kTable], QSet<game::ChunkCompression>{game::ChunkCompression::Zstd});
        QCOMPARE(compressions[kArchive], QSet<game::ChunkCompression>{game::ChunkCompression::Plain});
        QVERIFY(chunksOf[kTable].size() > 4 && chunksOf[kArchive].size() > 4);
        QCOMPARE(chunksOf[QStringLiteral("data/maps/copy of north.map")],
                 chunksOf[QStringLiteral("data/maps/north.map")]);
        QVERIFY(chunksOf[QStringLiteral("data/empty.txt")].isEmpty());

        // In the order of first use, each chunk starts where the one before it in its pack ended.
        QHash<qint32, qint64> ends;
        QSet<qint32> seen;
        qint32 lastPack = 0;
        for (const game::ChunkedFile &file : index.files) {
            for (const qint32 at : file.chunks) {
                if (seen.contains(at))
                    continue;
                seen.insert(at);
                const game::Chunk &chunk = index.chunks[at];
                QVERIFY(chunk.pack >= lastPack);
                lastPack = chunk.pack;
                QCOMPARE(chunk.offset, ends.value(chunk.pack));
                ends[chunk.pack] = chunk.offset + chunk.stored;
            }
        }
        QVERIFY(index.packs.size() >= 2);
        QStringList names;
        for (qint32 i = 0; i < index.packs.size(); ++i) {
            const game::Pack &pack = index.packs[i];
            QCOMPARE(ends.value(i), pack.size);
            QVERIFY(pack.size <= 1024 * 1024);
            QCOMPARE(sha256(readAll(packPath(out, pack))), pack.sha256.toHex());
            names << QString::fromLatin1(pack.sha256.toHex());
        }
        names.sort();
        QCOMPARE(QDir(out + QStringLiteral("/packs"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 names);
        QCOMPARE(QDir(out + QStringLiteral("/index"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QString::fromLatin1(release->indexDigest)});
    }

    // Today's launcher installs the new release as it installed the file-level ones: its reader takes
    // manifest.json with the member it does not know, its check of the signature and the statement
    // holds, and its installer fetches every file from files/.
    void todaysLauncherInstalls() {
        const veltrana::test::SettingsGuard guard;
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        // One file for each content: this installer fetches two files of the same bytes into one
        // download and places only the first of them.
        for (const auto &[name, bytes] : chunkedGame())
            if (name != QLatin1String("data/maps/copy of north.map"))
                QVERIFY(writeFile(game + u'/' + name, bytes, name == QLatin1String("Kestrune.exe")));
        const Finished finished = gameRelease(game, QStringLiteral("1.0"), out, secretKey);
        QVERIFY2(finished.succeeded(), qPrintable(describe(finished)));

        TlsTestServer server;
        server.setHandler(
            [&out](const TlsTestServer::Request &request) { return serveFolder(out, request); });
        QVERIFY(server.listen());
        auto &settings = GameInstaller::settings();
        settings.manifestUrl = server.url(QStringLiteral("/game/manifest.json"));
        settings.publicKey = veltrana::test::rawPublicKey(m_dir->path(), publicKey);
        QVERIFY(!settings.publicKey.isEmpty());
        settings.rootPublicKey.clear();
        settings.installFolder = path(QStringLiteral("installed"));
        settings.freeSpaceMargin = 0;
        TlsTestServer::trustOnly({server.origin()});
        GameInstaller installer;
        QCoro::waitFor(installer.install());
        QVERIFY2(installer.phase() == GameInstaller::Phase::Ready, qPrintable(installer.message()));
        QCOMPARE(installer.installedVersion(), QStringLiteral("1.0"));
        QVERIFY(!server.requestsTo("/game/release.json").isEmpty());
        QMap<QString, QByteArray> installed = filesIn(settings.installFolder);
        for (auto it = installed.begin(); it != installed.end();)
            it = it.key().startsWith(game::kStateFolder + u'/') ? installed.erase(it) : std::next(it);
        QCOMPARE(installed, filesIn(game));
    }

    // A second release into the same folder stores only the chunks the first did not: none for a file
    // moved or for no change, one or two around a change, an insertion or a cut, so that every other
    // chunk, also after the insertion, is the first release's. What is stored is never rewritten.
    void chunksStoredOnce_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("fewest"); // chunks the second release stores anew, at least and at most
        QTest::addColumn<int>("most");
        QTest::newRow("ten bytes changed inside the archive") << QStringLiteral("overwrite") << 1 << 2;
        QTest::newRow("a kilobyte inserted into the archive") << QStringLiteral("insert") << 1 << 2;
        QTest::newRow("a kilobyte cut out of the archive") << QStringLiteral("cut") << 1 << 2;
        QTest::newRow("the archive under another name") << QStringLiteral("rename") << 0 << 0;
        QTest::newRow("nothing changed") << QStringLiteral("none") << 0 << 0;
    }
    void chunksStoredOnce() {
        QFETCH(QString, change);
        QFETCH(int, fewest);
        QFETCH(int, most);
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        for (const auto &[name, bytes] : chunkedGame())
            QVERIFY(writeFile(game + u'/' + name, bytes));
        const QStringList smallPacks{QStringLiteral("--pack-size"), QStringLiteral("1")};
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out, {}, smallPacks);
        QVERIFY2(first.succeeded(), qPrintable(describe(first)));
        const auto before = readRelease(out);
        QVERIFY2(before, qPrintable(why(before)));
        // Everything stored dated back: a rewrite would date it anew.
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
        QMap<QString, QByteArray> stored;
        for (const QString &store : {QStringLiteral("packs"), QStringLiteral("index")}) {
            for (auto [name, bytes] : filesIn(out + u'/' + store).asKeyValueRange()) {
                QFile file(out + u'/' + store + u'/' + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
                stored.insert(store + u'/' + name, bytes);
            }
        }

        const QString archive = game + u'/' + kArchive;
        QByteArray bytes = readAll(archive);
        if (change == QLatin1String("overwrite"))
            bytes.replace(700000, 10, "0123456789");
        else if (change == QLatin1String("insert"))
            bytes.insert(600000, randomBytes(1000, 8));
        else if (change == QLatin1String("cut"))
            bytes.remove(600000, 1000);
        if (change == QLatin1String("rename"))
            QVERIFY(QFile::rename(archive, game + QStringLiteral("/data/maps/world-2.pak")));
        else
            QVERIFY(writeFile(archive, bytes));
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out, {}, smallPacks);
        QVERIFY2(second.succeeded(), qPrintable(describe(second)));
        const auto after = readRelease(out);
        QVERIFY2(after, qPrintable(why(after)));

        // The first release's packs and index as they were, the new index beside them.
        QMap<QString, QByteArray> now;
        for (const QString &store : {QStringLiteral("packs"), QStringLiteral("index")})
            for (auto [name, content] : filesIn(out + u'/' + store).asKeyValueRange())
                now.insert(store + u'/' + name, content);
        for (auto [name, content] : stored.asKeyValueRange()) {
            QVERIFY2(now.value(name) == content, qPrintable(name));
            QCOMPARE(QFileInfo(out + u'/' + name).lastModified().toUTC(), past);
            now.remove(name);
        }
        QVERIFY(now.remove(QStringLiteral("index/") + QString::fromLatin1(after->indexDigest)));

        // What is left are the new packs: exactly the chunks the first release did not have.
        const QSet<QByteArray> fresh = chunkDigests(after->index) - chunkDigests(before->index);
        QVERIFY2(fresh.size() >= fewest && fresh.size() <= most, qPrintable(QString::number(fresh.size())));
        qint64 freshBytes = 0;
        for (const game::Chunk &chunk : after->index.chunks) {
            const QString pack =
                QStringLiteral("packs/") + QString::fromLatin1(after->index.packs[chunk.pack].sha256.toHex());
            QCOMPARE(now.contains(pack), fresh.contains(chunk.sha256));
            if (fresh.contains(chunk.sha256))
                freshBytes += chunk.stored;
        }
        qint64 newPackBytes = 0;
        for (const QByteArray &content : now)
            newPackBytes += content.size();
        QCOMPARE(newPackBytes, freshBytes);
        for (qsizetype i = 0; i < after->index.files.size(); ++i) {
            const auto assembled = assemble(out, after->index, i);
            QVERIFY2(assembled, qPrintable(why(assembled)));
            QVERIFY(*assembled == readAll(game + u'/' + after->index.files[i].path));
        }
    }

    // A pack gone from the release folder holds nothing for the next release: its chunks are stored
    // anew, with a note, into the very pack that went. One cut short is not rewritten: the release is
    // refused, naming it, until it is removed.
    void aLostPackIsStoredAnew() {
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        for (const auto &[name, bytes] : chunkedGame())
            QVERIFY(writeFile(game + u'/' + name, bytes));
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out);
        QVERIFY2(first.succeeded(), qPrintable(describe(first)));
        const auto before = readRelease(out);
        QVERIFY2(before, qPrintable(why(before)));
        QCOMPARE(before->index.packs.size(), 1);
        const QString pack = packPath(out, before->index.packs.front());
        const QByteArray packBytes = readAll(pack);

        QFile damaged(pack);
        QVERIFY(damaged.resize(packBytes.size() - 1));
        const QMap<QString, QByteArray> kept = filesIn(out);
        const Finished refused = gameRelease(game, QStringLiteral("1.1"), out);
        QVERIFY2(refused.ran && refused.exitCode == 1, qPrintable(describe(refused)));
        QVERIFY2(refused.output.contains(pack + QStringLiteral(" is damaged")), qPrintable(refused.output));
        QCOMPARE(filesIn(out), kept);

        QVERIFY(QFile::remove(pack));
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out);
        QVERIFY2(second.succeeded(), qPrintable(describe(second)));
        QVERIFY2(second.output.contains(QStringLiteral("is missing or of another size")),
                 qPrintable(second.output));
        const auto after = readRelease(out);
        QVERIFY2(after, qPrintable(why(after)));
        QCOMPARE(after->index.packs.size(), 1);
        QCOMPARE(packPath(out, after->index.packs.front()), pack);
        QVERIFY(readAll(pack) == packBytes);
        for (qsizetype i = 0; i < after->index.files.size(); ++i) {
            const auto assembled = assemble(out, after->index, i);
            QVERIFY2(assembled, qPrintable(why(assembled)));
        }
    }

    // Without the chunk tool nothing is released, and the tool says where to get one.
    void needsTheChunkTool() {
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        const QStringList arguments{QStringLiteral(VELTRANA_GAME_RELEASE_TOOL),
                                    QStringLiteral("--game"),
                                    game,
                                    QStringLiteral("--version"),
                                    QStringLiteral("1.0"),
                                    QStringLiteral("--out"),
                                    out};
        for (const QStringList &tool : {QStringList{}, QStringList{QStringLiteral("--chunk-tool"), game}}) {
            const Finished refused = run(QStringLiteral("bash"), arguments + tool, environment);
            QVERIFY2(refused.ran && refused.exitCode == 1, qPrintable(describe(refused)));
            QVERIFY2(refused.output.contains(tool.isEmpty() ? QStringLiteral("--chunk-tool")
                                                            : QStringLiteral("is not a program")),
                     qPrintable(refused.output));
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // A game the launcher could not install as it is: nothing of the new release is written.
    void refused_data() {
        QTest::addColumn<QString>("name");   // made in the game folder beside the first release's files
        QTest::addColumn<bool>("link");      // as a symbolic link to Kestrune.exe instead of a file
        QTest::addColumn<QString>("reason"); // part of what the tool says
        QTest::addColumn<QString>("version");
        const QString ok = QStringLiteral("1.1");
        QTest::newRow("dots only") << QStringLiteral("data/...") << false << QStringLiteral("ending in a dot")
                                   << ok;
        QTest::newRow("device name with extension")
            << QStringLiteral("data/CON.txt") << false << QStringLiteral("device name CON") << ok;
        QTest::newRow("device name, lower case, blank before the extension")
            << QStringLiteral("lpt1 .log") << false << QStringLiteral("device name lpt1") << ok;
        QTest::newRow("device name as a folder")
            << QStringLiteral("data/aux/a.txt") << false << QStringLiteral("device name aux") << ok;
        QTest::newRow("trailing dot")
            << QStringLiteral("a.") << false << QStringLiteral("ending in a dot") << ok;
        QTest::newRow("trailing blank")
            << QStringLiteral("data/maps/b ") << false << QStringLiteral("ending in a blank") << ok;
        QTest::newRow("folder with trailing blank")
            << QStringLiteral("data /b.txt") << false << QStringLiteral("ending in a blank") << ok;
        QTest::newRow("colon") << QStringLiteral("a:b") << false << QStringLiteral("character of") << ok;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false << QStringLiteral("character of") << ok;
        QTest::newRow("control character")
            << QStringLiteral("a\x01.txt") << false << QStringLiteral("control character") << ok;
        QTest::newRow("letter case only")
            << QStringLiteral("DATA/maps/north.map") << false << QStringLiteral("letter case only") << ok;
        // What only the launcher's own reader finds: the chunk tool reads the manifest with it.
        const QString launcher = QStringLiteral("the launcher would refuse the manifest");
        QTest::newRow("Windows short name") << QStringLiteral("data/KESTRU~1.EXE") << false << launcher << ok;
        QTest::newRow("the launcher's folder")
            << QStringLiteral(".veltrana/installed.json") << false << launcher << ok;
        QTest::newRow("letter case beyond ASCII")
            << QStringLiteral("data/textures/ui/ЁЛКА.tex") << false << launcher << ok;
        QTest::newRow("Unicode normalisation")
            << QStringLiteral("data/textures/ui/Е\u0308лка.tex") << false << launcher << ok;
        QTest::newRow("symbolic link")
            << QStringLiteral("data/start.exe") << true << QStringLiteral("symbolic link") << ok;
        QTest::newRow("version with build metadata")
            << QStringLiteral("data/new.txt") << false << QStringLiteral("digits joined by single dots")
            << QStringLiteral("1.1+7");
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(QString, reason);
        QFETCH(QString, version);
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out);
        QVERIFY2(first.ran && first.exitCode == 0, qPrintable(describe(first)));
        const QMap<QString, QByteArray> before = filesIn(out);
        const QStringList entriesBefore =
            QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        if (link) {
            QVERIFY(QFile::link(QStringLiteral("../Kestrune.exe"), game + u'/' + name));
        } else {
            QVERIFY(writeFile(game + u'/' + name, "new file " + name.toUtf8()));
        }
        const Finished refused = gameRelease(game, version, out);
        QVERIFY2(refused.ran && refused.exitCode == 1, qPrintable(describe(refused)));
        QVERIFY2(refused.output.startsWith(QStringLiteral("game_release: ")), qPrintable(refused.output));
        QVERIFY2(refused.output.contains(reason), qPrintable(refused.output));
        QCOMPARE(filesIn(out), before);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
    }

    // The stand-in game: a script that notes its arguments, and data files of the size asked for that
    // the release tool takes as they are.
    void standinGame() {
        const QString game = path(QStringLiteral("standin"));
        const Finished made = run(QStringLiteral("bash"), {QStringLiteral(VELTRANA_STANDIN_GAME_TOOL), game,
                                                           QStringLiteral("--megabytes"), QStringLiteral("3"),
                                                           QStringLiteral("--files"), QStringLiteral("17")});
        QVERIFY2(made.ran && made.exitCode == 0, qPrintable(describe(made)));

        const QString exe = game + QStringLiteral("/Kestrune.exe");
        const QFile::Permissions mode = QFileInfo(exe).permissions();
        QCOMPARE(mode & (QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup |
                         QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                         QFile::ExeOther),
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup |
                     QFile::ReadOther | QFile::ExeOther);
        QMap<QString, QByteArray> files = filesIn(game);
        files.remove(QStringLiteral("Kestrune.exe"));
        QCOMPARE(files.size(), 17);
        qint64 total = 0;
        QSet<QString> folders;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY2(it.key().startsWith(QLatin1String("data/")), qPrintable(it.key()));
            total += it.value().size();
            folders.insert(QFileInfo(it.key()).path());
        }
        QCOMPARE(total, qint64(3) * 1024 * 1024);
        QVERIFY(folders.size() >= 4);

        // Started twice from elsewhere: every argument on a line of its own, appended.
        const QString record = path(QStringLiteral("arguments.txt"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANA_STANDIN_ARGS_FILE"), record);
        const Finished once =
            run(exe, {QStringLiteral("+connect"), QStringLiteral("192.0.2.1:7777 x")}, environment);
        const Finished twice = run(exe, {QStringLiteral("--name=Ёж")}, environment);
        QVERIFY2(once.ran && once.exitCode == 0 && twice.ran && twice.exitCode == 0,
                 qPrintable(describe(twice)));
        QCOMPARE(readAll(record), QByteArray("+connect\n192.0.2.1:7777 x\n--name=Ёж\n"));
        environment.remove(QStringLiteral("VELTRANA_STANDIN_ARGS_FILE"));
        const Finished beside = run(exe, {QStringLiteral("-windowed")}, environment);
        QVERIFY2(beside.ran && beside.exitCode == 0, qPrintable(describe(beside)));
        QCOMPARE(readAll(game + QStringLiteral("/last_arguments.txt")), QByteArray("-windowed\n"));

        const Finished released = gameRelease(game, QStringLiteral("1.0.0"), path(QStringLiteral("out")));
        QVERIFY2(released.ran && released.exitCode == 0, qPrintable(describe(released)));

        // With a share of text: whole files of table rows up to that share, each of its own, all the
        // rest random, and no two files alike.
        const QString texts = path(QStringLiteral("texts"));
        const Finished mixed =
            run(QStringLiteral("bash"),
                {QStringLiteral(VELTRANA_STANDIN_GAME_TOOL), texts, QStringLiteral("--megabytes"),
                 QStringLiteral("4"), QStringLiteral("--files"), QStringLiteral("20"),
                 QStringLiteral("--text"), QStringLiteral("50")});
        QVERIFY2(mixed.succeeded(), qPrintable(describe(mixed)));
        QMap<QString, QByteArray> data = filesIn(texts);
        data.remove(QStringLiteral("Kestrune.exe"));
        qint64 textBytes = 0;
        QSet<QByteArray> contents;
        static const QRegularExpression row(QStringLiteral("^\\d+;[a-z]+;[a-z]+;\\d+;\\d+\\.\\d{3};\\d+$"));
        for (auto [name, bytes] : data.asKeyValueRange()) {
            QVERIFY2(!contents.contains(bytes), qPrintable(name));
            contents.insert(bytes);
            QList<QByteArray> rows = bytes.split('\n');
            rows.removeLast(); // cut where the file ends
            if (std::all_of(
                    rows.cbegin(), rows.cend(),
                    [](const QByteArray &line) { return row.match(QString::fromLatin1(line)).hasMatch(); }) &&
                rows.size() > 10)
                textBytes += bytes.size();
        }
        const qint64 dataBytes = qint64(4) * 1024 * 1024;
        QVERIFY2(textBytes <= dataBytes / 2 && textBytes > dataBytes * 2 / 5,
                 qPrintable(QString::number(textBytes)));
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Where the installer keeps the serials it took.
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
    const veltrana::test::IsolatedPreferences preferences;
    TestGameRelease test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_game_release.moc"

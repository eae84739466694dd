// veltrana-chunk-release: the chunked half of a game release, run by tools/release/game_release.sh.
//
//   veltrana-chunk-release --game DIR --manifest FILE --out DIR --staging DIR [--level N]
//                          [--pack-size MIB] [--threads N]
//       Cuts every file that FILE (a manifest.json without "chunk_index") lists from DIR into chunks,
//       checking each file's size and digest as it reads it; writes the chunks that OUT's packs do not
//       hold yet into new packs in STAGING/packs and the index into STAGING/index, and prints the
//       manifest's member on standard output as one line, "chunk_index SHA256 SIZE CONTENT_SIZE", then
//       "chunks N stored N bytes N packs N": the chunks of the release, those stored anew, their
//       stored bytes and the new packs. Refuses a FILE that the launcher would refuse.
//
//   veltrana-chunk-release --verify --manifest FILE --out DIR --staging DIR
//       Reads FILE (the whole manifest.json) as the launcher does, its index and packs from STAGING or
//       OUT, and decodes every chunk of STAGING's packs; prints "verified N chunks".
//
// Failures go to standard error as one line, with exit status 1 (2 for wrong options).
#include "chunk_release.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void say(std::FILE *stream, const QString &text) {
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream);
}

[[noreturn]] void fail(const QString &text, int code = 1) {
    say(stderr, QStringLiteral("veltrana-chunk-release: ") + text);
    std::exit(code);
}

qint64 number(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high) {
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 takes a whole number from %2 to %3").arg(name).arg(low).arg(high), 2);
    return value;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The chunked half of a Veltrana game release."));
    parser.addHelpOption();
    const auto option = [&](const char *name, const char *text, const char *valueName = nullptr,
                            const QString &fallback = {}) {
        if (valueName)
            parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(text),
                                                QString::fromLatin1(valueName), fallback));
        else
            parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(text)));
    };
    option("game", "The game folder.", "DIR");
    option("manifest", "The manifest of the release.", "FILE");
    option("out", "The release folder, with the packs and indexes of earlier releases.", "DIR");
    option("staging", "Where the new packs and the index go.", "DIR");
    option("level", "zstd's level for the chunks (1 to 22).", "N", QStringLiteral("19"));
    option("pack-size", "A pack is closed before it grows past this many MiB.", "MIB", QStringLiteral("64"));
    option("threads", "Threads that hash and compress (0: one per core).", "N", QStringLiteral("0"));
    option("verify", "Check the release as the launcher reads it.");
    parser.process(app);

    for (const char *name : {"manifest", "out", "staging"})
        if (parser.value(QString::fromLatin1(name)).isEmpty())
            fail(QStringLiteral("--%1 is missing").arg(QString::fromLatin1(name)), 2);
    QFile manifestFile(parser.value(QStringLiteral("manifest")));
    if (!manifestFile.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(manifestFile.fileName()));
    if (manifestFile.size() > game::kMaxManifestSize)
        fail(QStringLiteral("%1 is larger than the launcher reads").arg(manifestFile.fileName()));
    const QByteArray manifestBytes = manifestFile.readAll();

    if (parser.isSet(QStringLiteral("verify"))) {
        const auto checked = chunkrelease::verifyRelease(manifestBytes, parser.value(QStringLiteral("out")),
                                                         parser.value(QStringLiteral("staging")));
        if (!checked)
            fail(checked.error());
        say(stdout, QStringLiteral("verified %1 chunks").arg(*checked));
        return 0;
    }

    chunkrelease::Options options;
    options.game = parser.value(QStringLiteral("game"));
    if (options.game.isEmpty())
        fail(QStringLiteral("--game is missing"), 2);
    options.out = parser.value(QStringLiteral("out"));
    options.staging = parser.value(QStringLiteral("staging"));
    options.level = int(number(parser, QStringLiteral("level"), 1, 22));
    options.packSize = number(parser, QStringLiteral("pack-size"), 1, 4096) * 1024 * 1024;
    options.threads = int(number(parser, QStringLiteral("threads"), 0, 1024));

    const auto manifest = game::parseManifest(manifestBytes);
    if (!manifest)
        fail(QStringLiteral("the launcher would refuse the manifest: %1").arg(manifest.error()));
    const auto written = chunkrelease::writeRelease(*manifest, options);
    if (!written)
        fail(written.error());
    for (const QString &note : written->notes)
        say(stderr, QStringLiteral("veltrana-chunk-release: note: ") + note);
    say(stdout, QStringLiteral("chunk_index %1 %2 %3")
                    .arg(QString::fromLatin1(written->index.sha256.toHex()))
                    .arg(written->index.size)
                    .arg(written->index.contentSize));
    say(stdout, QStringLiteral("chunks %1 stored %2 bytes %3 packs %4")
                    .arg(written->chunks)
                    .arg(written->newChunks)
                    .arg(written->newBytes)
                    .arg(written->packs.size()));
    return 0;
}

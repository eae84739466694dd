#pragma once

// What the game benchmarks share: a stand-in game made and released by the publisher's own tools, and
// programs run to their end with their wall time.

#include "services/game_manifest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace bench {

inline QString toolPath(const QString &name) {
    return QStringLiteral(VELTRANA_SOURCE_DIR "/tools/release/") + name;
}

// Runs `program` to its end, its standard error passed on; its standard output when it ended with 0.
inline std::optional<QByteArray> run(const QString &program, const QStringList &arguments,
                                     const QString &folder = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// A stand-in game of about `megabytes` MiB in `folder`, made by standin_game.sh.
inline bool makeStandInGame(const QString &folder, qint64 megabytes) {
    return run(QStringLiteral("bash"), {toolPath(QStringLiteral("standin_game.sh")), folder,
                                        QStringLiteral("--megabytes"), QString::number(megabytes)})
        .has_value();
}

// Publishes `game` into `release` with game_release.sh, signed with `signKey` (PEM) when given, and
// reads back the manifest it wrote.
inline std::optional<game::Manifest> releaseGame(const QString &game, const QString &release,
                                                 const QString &signKey = {}) {
    QStringList arguments{toolPath(QStringLiteral("game_release.sh")),
                          QStringLiteral("--game"),
                          game,
                          QStringLiteral("--version"),
                          QStringLiteral("1.0.0"),
                          QStringLiteral("--out"),
                          release};
    if (!signKey.isEmpty())
        arguments << QStringLiteral("--sign-key") << signKey;
    if (!run(QStringLiteral("bash"), arguments))
        return std::nullopt;
    QFile file(release + QStringLiteral("/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto manifest = game::parseManifest(file.readAll());
    if (!manifest) {
        std::fprintf(stderr, "the manifest does not hold up: %s\n", qPrintable(manifest.error()));
        return std::nullopt;
    }
    return *manifest;
}

inline double seconds(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

inline double mebibytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace bench

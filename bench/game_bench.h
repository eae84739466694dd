#pragma once

// What the game benchmarks share: a stand-in game made and released by the publisher's own tools,
// served by nginx over loopback HTTPS for the installer, and programs run to their end with their wall
// time.

#include "devserver_process.h"
#include "game/game_installer.h"
#include "game/game_manifest.h"
#include "net/https_client.h"
#include "test_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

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
                          release,
                          QStringLiteral("--chunk-tool"),
                          QStringLiteral(VELTRANA_CHUNK_RELEASE_TOOL)};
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

inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Starts nginx serving `release` under /game/ on a free loopback port, with its configuration, logs and
// temporary files in `prefix`; 0 when it fails.
inline quint16 startNginx(QProcess &server, const QString &prefix, const QString &release) {
    QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (nginx.isEmpty())
        nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (nginx.isEmpty()) {
        std::fprintf(stderr, "nginx is missing (Debian package nginx-light)\n");
        return 0;
    }
    const quint16 port = freePort();
    if (port == 0 || !QDir().mkpath(prefix))
        return 0;
    // Started by root, nginx would hand its worker to an unprivileged user that cannot read the
    // temporary folder; it stays with the user that started it.
    QString user;
    if (geteuid() == 0) {
        const passwd *account = getpwuid(geteuid());
        const group *team = getgrgid(getegid());
        if (account && team)
            user = QStringLiteral("user %1 %2;\n")
                       .arg(QString::fromLocal8Bit(account->pw_name), QString::fromLocal8Bit(team->gr_name));
    }
    const QString tls = veltrana::test::DevServerProcess::tlsDir();
    const QString config = QStringLiteral("daemon off;\n"
                                          "%1"
                                          "worker_processes 1;\n"
                                          "pid %2/nginx.pid;\n"
                                          "error_log %2/error.log warn;\n"
                                          "events { worker_connections 64; }\n"
                                          "http {\n"
                                          "    access_log off;\n"
                                          "    client_body_temp_path %2/client_body;\n"
                                          "    proxy_temp_path %2/proxy;\n"
                                          "    fastcgi_temp_path %2/fastcgi;\n"
                                          "    uwsgi_temp_path %2/uwsgi;\n"
                                          "    scgi_temp_path %2/scgi;\n"
                                          "    default_type application/octet-stream;\n"
                                          "    sendfile on;\n"
                                          "    tcp_nopush on;\n"
                                          "    server {\n"
                                          "        listen 127.0.0.1:%3 ssl;\n"
                                          "        ssl_certificate %4/server.pem;\n"
                                          "        ssl_certificate_key %4/server.key;\n"
                                          "        location /game/ { alias %5/; }\n"
                                          "    }\n"
                                          "}\n")
                               .arg(user, prefix)
                               .arg(port)
                               .arg(tls, release);
    QFile file(prefix + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.flush())
        return 0;
    file.close();
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(nginx, {QStringLiteral("-p"), prefix + u'/', QStringLiteral("-c"), file.fileName(),
                         QStringLiteral("-e"), prefix + QStringLiteral("/error.log")});
    if (!server.waitForStarted())
        return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (server.state() == QProcess::NotRunning)
            break;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return port;
        QThread::msleep(50);
    }
    std::fprintf(stderr, "nginx did not start; see its log:\n");
    QFile log(prefix + QStringLiteral("/error.log"));
    if (log.open(QIODevice::ReadOnly))
        std::fprintf(stderr, "%s\n", log.readAll().constData());
    return 0;
}

// A new Ed25519 key pair: the secret half in PEM at `pem`, the raw 32-byte public half returned.
inline std::optional<QByteArray> makeSigningKey(const QString &pem) {
    if (!run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                         QStringLiteral("ed25519"), QStringLiteral("-out"), pem}))
        return std::nullopt;
    // The public key's DER (SubjectPublicKeyInfo) ends with the 32 raw bytes.
    const auto der = run(QStringLiteral("openssl"),
                         {QStringLiteral("pkey"), QStringLiteral("-in"), pem, QStringLiteral("-pubout"),
                          QStringLiteral("-outform"), QStringLiteral("DER")});
    if (!der || der->size() != 44)
        return std::nullopt;
    return der->right(32);
}

// The size a game benchmark is asked for: its first argument in MiB, `fallback` without one; nothing
// (after a word on standard error) when it is no positive number.
inline std::optional<qint64> megabytesArgument(const QStringList &arguments, const char *name,
                                               qint64 fallback = 1024) {
    const qint64 megabytes = arguments.size() > 1 ? arguments[1].toLongLong() : fallback;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: bench_%s [MEGABYTES]\n", name);
        return std::nullopt;
    }
    return megabytes;
}

// A stand-in game of about `megabytes` MiB released into `folder`/release, signed with a key made for
// the run, served under /game/ on a loopback port (by nginx, or by the development backend), and the
// launcher's installer pointed at it (its manifest, its key and the trust in the test certificate), with
// a preference store of the run's own for what the installer keeps there (the serial of the release
// taken). The game itself is removed once released: only the release is read.
class ServedRelease {
public:
    ServedRelease() = default;
    ServedRelease(const ServedRelease &) = delete;
    ServedRelease &operator=(const ServedRelease &) = delete;
    ~ServedRelease() {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Released and served by nginx.
    bool start(const QString &folder, qint64 megabytes) {
        if (!release(folder, megabytes))
            return false;
        port = startNginx(m_server, folder + QStringLiteral("/nginx"), releaseFolder);
        if (port == 0)
            return false;
        pointAt(QUrl(QStringLiteral("https://127.0.0.1:%1/game/manifest.json").arg(port)));
        return true;
    }

    // Released and served by the development backend `backend`, started here with `--game`.
    bool startOn(veltrana::test::DevServerProcess &backend, const QString &folder, qint64 megabytes) {
        if (!release(folder, megabytes))
            return false;
        if (!backend.start({QStringLiteral("--game"), releaseFolder})) {
            std::fprintf(stderr, "the development backend did not start: %s\n",
                         qPrintable(backend.errorString()));
            return false;
        }
        port = quint16(backend.origin().port());
        pointAt(backend.url("/game/manifest.json"));
        return true;
    }

    game::Manifest manifest;
    QUrl manifestUrl;
    QString releaseFolder;
    quint16 port = 0;

private:
    bool release(const QString &folder, qint64 megabytes) {
        // Without these names the preference store can be neither read nor written.
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
        m_preferences = std::make_unique<veltrana::test::IsolatedPreferences>();
        const QString game = folder + QStringLiteral("/game");
        releaseFolder = folder + QStringLiteral("/release");
        const QString key = folder + QStringLiteral("/sign.pem");
        if (!makeStandInGame(game, megabytes))
            return false;
        m_publicKey = makeSigningKey(key).value_or(QByteArray());
        if (m_publicKey.isEmpty()) {
            std::fprintf(stderr, "cannot make a signing key\n");
            return false;
        }
        auto released = releaseGame(game, releaseFolder, key);
        if (!released)
            return false;
        manifest = std::move(*released);
        QDir(game).removeRecursively();
        return true;
    }

    void pointAt(const QUrl &url) {
        manifestUrl = url;
        https::trust().certificates = {veltrana::test::DevServerProcess::caCertificate()};
        https::trust().origins.append(manifestUrl.adjusted(QUrl::RemovePath));
        auto &settings = GameInstaller::settings();
        settings.manifestUrl = manifestUrl;
        settings.publicKey = m_publicKey;
        settings.rootPublicKey.clear(); // the run's key signs alone, whatever root the build trusts
    }

    QProcess m_server;
    QByteArray m_publicKey;
    std::unique_ptr<veltrana::test::IsolatedPreferences> m_preferences;
};

inline double seconds(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

inline double mebibytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace bench

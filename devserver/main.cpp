// veltrana-devserver: the account API, master list and update host of the launcher, over HTTPS on
// 127.0.0.1, for development runs and end-to-end tests. See README.md for the options.

#include "account_store.h"
#include "dev_server.h"
#include "server_list.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

using namespace veltrana::devserver;

namespace {

// The values that reach the server. parseOptions() always overwrites port and sessionLifetime from
// the parser, whose fallback texts repeat the numbers here (604800 is 7 * 24 * 3600), so change
// both places together.
struct Options {
    quint16 port = 8743;
    QString tlsDir;
    QString dataDir;
    // The leading ":" names a Qt resource built into the program. It stays in force unless
    // --servers is given.
    QString serversFile = QStringLiteral(":/devserver/servers.json");
    ServedFolders folders;
    std::chrono::seconds sessionLifetime{7 * 24 * 3600};
    ServerListFaults faults;
    bool driftPlayers = true;
};

// Exit code 2 marks a mistake on the command line, 1 any other failure. std::exit() does not
// unwind the stack, so locals of the callers are not destroyed.
[[noreturn]] void fail(const QString &text, int code = 1) {
    std::fputs(("veltrana-devserver: " + text + '\n').toLocal8Bit().constData(), stderr);
    std::exit(code);
}

// Both limits are allowed values. Text that is no number, or one too big for 64 bits, clears ok
// and ends the program, so a caller can narrow the result to any type that holds its limits.
qint64 number(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high) {
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 takes a whole number from %2 to %3").arg(name).arg(low).arg(high), 2);
    return value;
}

Options parseOptions(const QCoreApplication &app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local account API, master list and update host of the Veltrana launcher (HTTPS)."));
    parser.addHelpOption();
    // Giving a value name is what makes an option take a value. The two plain switches below are
    // therefore added without this helper.
    auto option = [&](const char *name, const char *text, const char *valueName,
                      const QString &fallback = {}) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(text),
                                            QString::fromLatin1(valueName), fallback));
    };
    option("port", "Port on 127.0.0.1; 0 picks a free one.", "N", QStringLiteral("8743"));
    option("tls",
           "Folder with ca.pem, server.pem and server.key; made with a new CA when it has none "
           "(default: DATA/tls).",
           "DIR");
    option("data", "Folder of the account database (default: the user's data folder).", "DIR");
    option("servers", "JSON file served as the master list (default: the built-in sample).", "FILE");
    option("updates", "Folder served under /launcher/ (version.json and the archives it names).", "DIR");
    option("game", "Game release folder served under /game/ (manifest.json, its .sig and files/SHA256).",
           "DIR");
    option("session-seconds", "Lifetime of a session.", "N", QStringLiteral("604800"));
    option("servers-delay-ms", "Answer /api/servers this much later.", "N", QStringLiteral("0"));
    option("servers-status", "Answer /api/servers with this HTTP status.", "N", QStringLiteral("200"));
    parser.addOption(
        QCommandLineOption(QStringLiteral("servers-body-not-array"),
                           QStringLiteral("Answer /api/servers with an object holding the list.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("servers-still"),
        QStringLiteral("Answer /api/servers with the list as it is, without moving the players of its servers.")));
    // Ends the program itself on --help, an unknown option or a missing value, so the code below
    // sees only a command line that parsed.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first(), 2);

    Options options;
    options.port = static_cast<quint16>(number(parser, QStringLiteral("port"), 0, 65535));
    // The default location contains the application name, which main() has to set before calling
    // this.
    options.dataDir = parser.isSet(QStringLiteral("data"))
                          ? parser.value(QStringLiteral("data"))
                          : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Derived from dataDir, which therefore has to be settled first: --data /tmp/d alone puts the
    // TLS files in /tmp/d/tls.
    options.tlsDir = parser.isSet(QStringLiteral("tls"))
                         ? parser.value(QStringLiteral("tls"))
                         : QDir(options.dataDir).filePath(QStringLiteral("tls"));
    if (parser.isSet(QStringLiteral("servers")))
        options.serversFile = parser.value(QStringLiteral("servers"));
    // An option that was not given reads as empty, which means the folder is not served.
    options.folders.updates = parser.value(QStringLiteral("updates"));
    options.folders.game = parser.value(QStringLiteral("game"));
    // The upper limit is 315360000 seconds, ten years of 365 days.
    options.sessionLifetime = std::chrono::seconds(
        number(parser, QStringLiteral("session-seconds"), 1, qint64{10} * 365 * 24 * 3600));
    options.faults.delay =
        std::chrono::milliseconds(number(parser, QStringLiteral("servers-delay-ms"), 0, 600000));
    options.faults.status = static_cast<int>(number(parser, QStringLiteral("servers-status"), 200, 599));
    // The range check still lets through numbers such as 299 that have no enumerator. They are
    // refused here because the answer is written with a StatusCode.
    if (!QMetaEnum::fromType<QHttpServerResponder::StatusCode>().valueToKey(options.faults.status))
        fail(QStringLiteral("--servers-status: %1 is not a status this server can send")
                 .arg(options.faults.status),
             2);
    options.faults.bodyNotArray = parser.isSet(QStringLiteral("servers-body-not-array"));
    // The switch turns the movement off, hence the negation.
    options.driftPlayers = !parser.isSet(QStringLiteral("servers-still"));
    return options;
}

// Makes a CA and a server certificate in `dir` when it holds none, with the project's script.
Tls loadTls(const QString &dir) {
    const QDir folder(dir);
    // One missing file of the two is enough to run the script. A missing ca.pem is not, as the
    // server itself does not need it.
    if (!QFileInfo::exists(folder.filePath(QStringLiteral("server.pem"))) ||
        !QFileInfo::exists(folder.filePath(QStringLiteral("server.key")))) {
        const QString script = QStringLiteral(VELTRANA_MAKE_CA_SCRIPT);
        if (!QFileInfo::exists(script))
            fail(dir + QStringLiteral(" has no server.pem/server.key, and ") + script +
                 QStringLiteral(" is missing"));
        std::fprintf(stderr, "making a development CA in %s\n", qPrintable(dir));
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("bash"), {script, dir, QStringLiteral("Veltrana Development CA")});
        // Waits at most one minute. waitForFinished() also returns false when the process could
        // not start, so a system without bash ends here too.
        if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0)
            fail(QStringLiteral("making the TLS material failed"));
    }
    Tls tls;
    const auto chain = QSslCertificate::fromPath(folder.filePath(QStringLiteral("server.pem")));
    QFile keyFile(folder.filePath(QStringLiteral("server.key")));
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read server.pem and server.key in ") + dir);
    // Only the first certificate is used, so the server's own has to come first in server.pem.
    tls.certificate = chain.first();
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey has to be told the algorithm and is null when the key does not fit it, so EC is
    // tried first and then RSA.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        tls.key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!tls.key.isNull())
            break;
    }
    if (tls.key.isNull())
        fail(QStringLiteral("server.key in ") + dir + QStringLiteral(" is not a PEM EC or RSA private key"));
    return tls;
}

} // namespace

// Prepares everything that can fail before it listens: folders, TLS files, database, server list.
// The origin line is printed only after that, so whoever reads it can connect.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // Has to precede parseOptions(), as the name is part of the default data folder.
    QCoreApplication::setApplicationName(QStringLiteral("veltrana-devserver"));
    const Options options = parseOptions(app);

    if (!QDir().mkpath(options.dataDir))
        fail(QStringLiteral("cannot create the data folder ") + options.dataDir);
    // A missing update folder is created, so files can be put there later. A missing game folder
    // is an error instead, since a release has to exist already.
    if (!options.folders.updates.isEmpty() && !QDir().mkpath(options.folders.updates))
        fail(QStringLiteral("cannot create the update folder ") + options.folders.updates);
    if (!options.folders.game.isEmpty() && !QFileInfo(options.folders.game).isDir())
        fail(QStringLiteral("no game release folder ") + options.folders.game);
    const Tls tls = loadTls(options.tlsDir);

    // accounts and servers are declared before server, which keeps references to them. Locals are
    // destroyed in reverse order, so both outlive it.
    AccountStore accounts(options.sessionLifetime);
    const QString database = QDir(options.dataDir).filePath(QStringLiteral("accounts.sqlite"));
    if (auto opened = accounts.open(database); !opened)
        fail(database + QStringLiteral(": ") + opened.error());

    ServerList servers(options.serversFile, options.driftPlayers);
    if (auto loaded = servers.load(); !loaded)
        fail(loaded.error());

    DevServer server(accounts, servers, options.folders, options.faults);
    const quint16 port = server.listen(tls, options.port);
    // Zero always means failure here, even with --port 0, because listen() returns the port
    // actually taken. That is also why port, not options.port, is printed below.
    if (port == 0)
        fail(QStringLiteral("cannot listen on 127.0.0.1:%1 (in use?)").arg(options.port));

    // The first line is what scripts and tests wait for.
    std::printf("origin https://127.0.0.1:%u\n", static_cast<unsigned>(port));
    const QString ca = QDir(options.tlsDir).absoluteFilePath(QStringLiteral("ca.pem"));
    // A folder given with --tls may hold a certificate without its CA; the line is then left out.
    if (QFileInfo::exists(ca))
        std::printf("ca %s\n", qPrintable(ca));
    std::printf("data %s\n", qPrintable(QDir(options.dataDir).absolutePath()));
    // Output to a pipe is buffered, and exec() does not return while the server runs, so without
    // the flush a waiting script would see nothing.
    std::fflush(stdout);
    return app.exec();
}

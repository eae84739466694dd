// The download speed limit against the development backend: the launcher's installer fetches a stand-in
// game (standin_game.sh, released signed by game_release.sh with a key made for the run) from
// veltrana-devserver on a loopback port, under the limit the settings set (DownloadPreferences::apply,
// as "Сохранить" applies it), four connections drawing from it together. One installation runs through
// every limit in turn: each is set while the download runs, and after a few seconds for the change to
// settle, the bytes received over the measured span give the rate against the limit.
//
//   bench_speed-limit [--limits 2,8] [--seconds 30] [--megabytes N]
//
// The rate is what the installer counts as received (its progress, read at every tick together with
// the time), so it is the rate at which the connections were read. That the server itself was held back
// shows on the backend's side: what it wrote to the connections by the end (its log: each file sent
// whole, and how far each one under way had got when the installer paused), against what the limits in
// force allowed over the whole run, the first fill of the connections' buffers included.
//
// Last line: "speed-limit: ratio=<the measured rate / its limit farthest from 1> ratio_L=… mb_s_L=… (for
// each limit L in МБ/с) server_ratio=<bytes the server wrote / what the limits allowed>
// in_flight_mb=<bytes the server wrote that had not been read when the download paused> seconds=…
// within_5_percent=yes|no".
#include "devserver_process.h"
#include "game/download_preferences.h"
#include "game/game_files.h"
#include "game/game_installer.h"
#include "game_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using veltrana::test::DevServerProcess;

namespace {

QTextStream out(stdout);

// How long after a change of the limit the measured span begins.
constexpr double kSettleSeconds = 3;

struct Options {
    QList<double> limits{2, 8}; // МБ/с
    int seconds = 30;
    qint64 megabytes = 0; // 0: enough for every span and then some
};

std::optional<Options> parse(const QStringList &arguments) {
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        bool ok = true;
        if (argument == QLatin1String("--limits")) {
            options.limits.clear();
            for (const QString &limit : value.split(u',')) {
                const double megabytes = limit.toDouble(&ok);
                if (!ok || megabytes <= 0)
                    break;
                options.limits.append(megabytes);
            }
        } else if (argument == QLatin1String("--seconds")) {
            options.seconds = value.toInt(&ok);
        } else if (argument == QLatin1String("--megabytes")) {
            options.megabytes = value.toLongLong(&ok);
        } else {
            ok = false;
        }
        if (!ok || options.limits.isEmpty() || options.seconds <= 0 || options.megabytes < 0) {
            std::fprintf(stderr, "usage: bench_speed-limit [--limits 2,8] [--seconds 30] [--megabytes N]\n");
            return std::nullopt;
        }
        ++i;
    }
    if (options.megabytes == 0) {
        double needed = 0;
        for (const double limit : options.limits)
            needed += limit * (options.seconds + kSettleSeconds);
        options.megabytes = qint64(std::ceil(needed * 1.25)) + 64;
    }
    return options;
}

// Runs the event loop for `seconds`.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::max(0, int(seconds * 1000)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Bytes of the game's files the backend wrote to its connections, by its log.
qint64 serverBytes(const QString &log, const game::Manifest &manifest) {
    QHash<QString, qint64> sizes;
    for (const game::File &file : manifest.files)
        sizes.insert(QString::fromLatin1(file.sha256.toHex()), file.size);
    static const QRegularExpression line(QStringLiteral(
        "GET /game/files/([0-9a-f]{64})(?: \\(client left after (\\d+) of \\d+ bytes\\))? (\\d{3})"));
    qint64 bytes = 0;
    for (auto match = line.globalMatch(log); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        bytes += one.capturedLength(2) > 0
                     ? one.captured(2).toLongLong()
                     : (one.captured(3) == QLatin1String("200") ? sizes.value(one.captured(1)) : 0);
    }
    return bytes;
}

// Bytes the backend's connections on `port` have had acknowledged by the launcher's side, as the
// kernel counts them (`ss`, TCP's bytes_acked): what went over the wire, TLS and HTTP heads included,
// whatever the backend itself has written into its sockets' buffers beyond that. Nothing when `ss`
// cannot say.
std::optional<qint64> wireBytes(quint16 port) {
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-tinH"), QStringLiteral("state"), QStringLiteral("established"),
              QStringLiteral("( sport = :%1 )").arg(port)});
    if (!ss.waitForFinished(5000) || ss.exitStatus() != QProcess::NormalExit || ss.exitCode() != 0)
        return std::nullopt;
    static const QRegularExpression acked(QStringLiteral("bytes_acked:(\\d+)"));
    qint64 bytes = 0;
    for (auto match = acked.globalMatch(QString::fromLatin1(ss.readAllStandardOutput())); match.hasNext();)
        bytes += match.next().captured(1).toLongLong();
    return bytes;
}

// Bytes of the game under `folder` once a download has paused: the files in place and the unfinished
// ones, which hold every byte read.
qint64 bytesOnDisk(const QString &folder) {
    qint64 bytes = 0;
    const QString records = QDir(folder).filePath(game::kStateFolder) + u'/';
    const QString downloads = game::downloadsFolder(folder) + u'/';
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(records) || path.startsWith(downloads))
            bytes += it.fileInfo().size();
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const auto options = parse(app.arguments());
    if (!options)
        return 2;
    QTemporaryDir dir;
    DevServerProcess backend;
    bench::ServedRelease served;
    if (!dir.isValid() || !served.startOn(backend, dir.path(), options->megabytes))
        return 1;
    out << QStringLiteral("%1 files, %2 MB, served by the development backend on port %3\n")
               .arg(served.manifest.files.size())
               .arg(bench::mebibytes(served.manifest.totalSize()), 0, 'f', 1)
               .arg(served.port);
    out.flush();

    GameInstaller::settings().installFolder = dir.filePath(QStringLiteral("installed"));
    GameInstaller installer;
    QElapsedTimer clock;
    // (seconds, bytes received) at every tick of the installer's progress.
    std::vector<std::pair<double, qint64>> samples;
    QObject::connect(&installer, &GameInstaller::progressChanged, &installer, [&] {
        if (installer.phase() == GameInstaller::Phase::Downloading)
            samples.emplace_back(bench::seconds(clock), installer.bytesDone());
    });
    const auto received = [&](double at) { // the first sample at or after `at`
        const auto found =
            std::ranges::find_if(samples, [at](const auto &sample) { return sample.first >= at; });
        return found == samples.end() ? std::optional<std::pair<double, qint64>>() : *found;
    };

    DownloadPreferences::apply({options->limits.first(), true});
    clock.start();
    installer.startInstall();
    double allowed = 0; // bytes the limits in force allowed so far
    double changedAt = 0;
    double worst = 1;
    QStringList figures;
    for (qsizetype i = 0; i < options->limits.size(); ++i) {
        const double limit = options->limits[i];
        if (i > 0) {
            allowed += double(DownloadPreferences::bytesPerSecond(options->limits[i - 1])) *
                       (bench::seconds(clock) - changedAt);
            changedAt = bench::seconds(clock);
            DownloadPreferences::apply({limit, true}); // while the download runs
        }
        const double from = changedAt + kSettleSeconds;
        runFor(from - bench::seconds(clock));
        const double wireFrom = bench::seconds(clock);
        const auto wireFirst = wireBytes(served.port);
        runFor(from + options->seconds - bench::seconds(clock));
        const auto wireLast = wireBytes(served.port);
        const double wireSeconds = bench::seconds(clock) - wireFrom;
        for (int wait = 0; wait < 50 && !received(from + options->seconds); ++wait)
            runFor(0.1); // the next tick
        backend.log();   // read as it comes, so that the backend never waits on its output
        const auto first = received(from);
        const auto last = received(from + options->seconds);
        if (installer.phase() != GameInstaller::Phase::Downloading || !first || !last) {
            std::fprintf(stderr, "the download did not run through the span of %g МБ/с: %s\n", limit,
                         qPrintable(installer.message()));
            return 1;
        }
        const double bytesPerSecond = double(DownloadPreferences::bytesPerSecond(limit));
        const double rate = double(last->second - first->second) / (last->first - first->first);
        const double ratio = rate / bytesPerSecond;
        const QString name = QString::number(limit);
        figures << QStringLiteral("ratio_%1=%2").arg(name).arg(ratio, 0, 'f', 3)
                << QStringLiteral("mb_s_%1=%2").arg(name).arg(bench::mebibytes(qint64(rate)), 0, 'f', 3);
        out << QStringLiteral("limit %1 МБ/с: read %2 MB in %3 s, %4 МБ/с (%5 of the limit)")
                   .arg(name)
                   .arg(bench::mebibytes(last->second - first->second), 0, 'f', 1)
                   .arg(last->first - first->first, 0, 'f', 2)
                   .arg(bench::mebibytes(qint64(rate)), 0, 'f', 3)
                   .arg(ratio, 0, 'f', 3);
        for (const double one :
             {ratio,
              wireFirst && wireLast ? double(*wireLast - *wireFirst) / wireSeconds / bytesPerSecond : 1.0})
            if (std::abs(one - 1) > std::abs(worst - 1))
                worst = one;
        if (wireFirst && wireLast) {
            const double wireRatio = double(*wireLast - *wireFirst) / wireSeconds / bytesPerSecond;
            figures << QStringLiteral("wire_ratio_%1=%2").arg(name).arg(wireRatio, 0, 'f', 3);
            out << QStringLiteral("; the backend sent %1 MB over the wire in %2 s, %3 of the limit")
                       .arg(bench::mebibytes(*wireLast - *wireFirst), 0, 'f', 1)
                       .arg(wireSeconds, 0, 'f', 2)
                       .arg(wireRatio, 0, 'f', 3);
        }
        out << '\n';
        out.flush();
    }
    allowed += double(DownloadPreferences::bytesPerSecond(options->limits.last())) *
               (bench::seconds(clock) - changedAt);
    installer.pause();
    for (int wait = 0; wait < 100 && installer.phase() != GameInstaller::Phase::Paused; ++wait)
        runFor(0.1);
    const qint64 read = bytesOnDisk(GameInstaller::settings().installFolder);
    // The backend logs a file under way once it sees its connection gone.
    QString log = backend.log();
    for (int wait = 0; wait < 50; ++wait) {
        runFor(0.1);
        const QString more = backend.log();
        if (more == log && log.contains(QLatin1String("client left")))
            break;
        log = more;
    }
    const qint64 sent = serverBytes(log, served.manifest);
    const double serverRatio = double(sent) / allowed;
    out << QStringLiteral("the backend wrote %1 MB in %2 s, %3 of what the limits allowed; %4 MB of it was "
                          "not read by the pause\n")
               .arg(bench::mebibytes(sent), 0, 'f', 1)
               .arg(bench::seconds(clock), 0, 'f', 1)
               .arg(serverRatio, 0, 'f', 3)
               .arg(bench::mebibytes(sent - read), 0, 'f', 1);
    DownloadPreferences::apply({});

    out << QStringLiteral(
               "speed-limit: ratio=%1 %2 server_ratio=%3 in_flight_mb=%4 seconds=%5 within_5_percent=%6\n")
               .arg(worst, 0, 'f', 3)
               .arg(figures.join(u' '))
               .arg(serverRatio, 0, 'f', 3)
               .arg(bench::mebibytes(sent - read), 0, 'f', 1)
               .arg(options->seconds)
               .arg(std::abs(worst - 1) <= 0.05 ? QStringLiteral("yes") : QStringLiteral("no"));
    return 0;
}

// The update download against curl: one 512 MB archive served over loopback HTTPS, fetched in turns by
// curl and by the launcher's download into a file, the best of three each.
//
//   bench_download [MEGABYTES]
//
// The server is OpenSSL's own (`openssl s_server -HTTP`, with the test certificate), which neither
// client is: it sends a file that holds the whole answer, head with its Content-Length and body, as
// fast as a plain TLS server can, so that the clients are what is measured. (The development backend
// serves its update files at 10 to 15 MB/s here, and a QSslServer at under 100 MB/s; either would
// measure only itself.)
//
// Each round also downloads the archive once more the way the update run does: hashed as it streams and
// bounded by the length a manifest would give; that download's digest is checked against the archive's.
//
// Last line: "download: ratio=<our throughput / curl's> mb_s=<ours> cpu_ratio=<curl's CPU time / ours>
// hashed_ratio=<the hashed download's throughput / curl's> hashed_mb_s=<its> peak_rss_mb=<the most this
// process held in memory during any of our downloads>".
#include "devserver_process.h"
#include "net/https_client.h"
#include "update_service_probe.h"
#include "utils/sha256.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using veltrana::test::DevServerProcess;

namespace {

QTextStream out(stdout);

// Starts `openssl s_server -HTTP` serving the files of `folder` on a free loopback port; 0 when it fails.
quint16 startServer(QProcess &server, const QString &folder) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    server.setWorkingDirectory(folder);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-HTTP"),
                  QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("-cert"), DevServerProcess::tlsDir() + QStringLiteral("/server.pem"),
                  QStringLiteral("-key"), DevServerProcess::tlsDir() + QStringLiteral("/server.key")});
    if (!server.waitForStarted())
        return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return port;
        QThread::msleep(50);
    }
    return 0;
}

// An answer with an archive-like body that does not compress: a fixed stream of pseudo-random bytes. The
// body's SHA-256 goes to `digest`.
bool writeAnswer(const QString &path, qint64 size, QByteArray &digest) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
               QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
    QRandomGenerator64 random(20240611);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    Sha256 hash;
    for (qint64 written = 0; written < size; written += block.size()) {
        random.fillRange(reinterpret_cast<quint64 *>(block.data()),
                         block.size() / qsizetype(sizeof(quint64)));
        const qint64 length = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), length) != length)
            return false;
        hash.add(block.constData(), length);
    }
    digest = hash.result();
    return file.flush();
}

double seconds(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// CPU time, user and system, of this process (all its threads) or of its children that have ended.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval &time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The peak resident memory of this process (VmHWM) from now on: the mark is set back to what it holds now.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// VmHWM in megabytes, 0 when the system does not tell.
double peakMemoryMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 512;
    const qint64 size = megabytes * 1024 * 1024;
    QTemporaryDir dir;
    QByteArray digest;
    if (!dir.isValid() || !writeAnswer(dir.filePath(QStringLiteral("bench.zip")), size, digest)) {
        std::fprintf(stderr, "cannot write the archive\n");
        return 1;
    }

    QProcess server;
    const quint16 port = startServer(server, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "openssl s_server did not start\n");
        return 1;
    }
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/bench.zip").arg(port));
    https::trust().certificates = {DevServerProcess::caCertificate()};
    https::trust().origins = {url};

    const QString curlTarget = dir.filePath(QStringLiteral("curl.zip"));
    const QString ourTarget = dir.filePath(QStringLiteral("launcher-update.zip"));
    double curlBest = 1e9;
    double ourBest = 1e9;
    double hashedBest = 1e9;
    double peakMb = 0;
    // The CPU time each client spends on the transfer, apart from the server's: what the two cores
    // shared with the server cost each.
    double curlCpuBest = 1e9;
    double ourCpuBest = 1e9;
    for (int round = 1; round <= 3; ++round) {
        QFile::remove(curlTarget);
        QElapsedTimer clock;
        const double curlCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        const int curl = QProcess::execute(QStringLiteral("curl"),
                                           {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                            QStringLiteral("--fail"), QStringLiteral("--http1.1"),
                                            QStringLiteral("--cacert"),
                                            DevServerProcess::tlsDir() + QStringLiteral("/ca.pem"),
                                            QStringLiteral("--output"), curlTarget, url.toString()});
        const double curlTime = seconds(clock);
        const double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - curlCpuBefore;
        if (curl != 0 || QFileInfo(curlTarget).size() != size) {
            std::fprintf(stderr, "curl failed (%d)\n", curl);
            return 1;
        }

        QFile::remove(ourTarget);
        qint64 records = 0;
        QString failure;
        resetPeakMemory();
        const double ourCpuBefore = cpuSeconds(RUSAGE_SELF);
        clock.restart();
        const bool done = QCoro::waitFor(UpdateServiceProbe::download(
            url, ourTarget, [&](const UpdateStage &stage) { failure = stage.text; },
            [&](const UpdateProgress &) { ++records; }));
        const double ourTime = seconds(clock);
        const double ourCpu = cpuSeconds(RUSAGE_SELF) - ourCpuBefore;
        if (!done || QFileInfo(ourTarget).size() != size) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(failure));
            return 1;
        }
        const double ourPeakMb = peakMemoryMb();

        // As the update run downloads.
        QFile::remove(ourTarget);
        Sha256 hash;
        resetPeakMemory();
        clock.restart();
        const bool hashedDone = QCoro::waitFor(UpdateServiceProbe::download(
            url, ourTarget, [&](const UpdateStage &stage) { failure = stage.text; },
            [](const UpdateProgress &) {}, &hash, size));
        const double hashedTime = seconds(clock);
        const double hashedPeakMb = peakMemoryMb();
        if (!hashedDone || hash.result() != digest) {
            std::fprintf(stderr, "hashed download failed: %s\n", qPrintable(failure));
            return 1;
        }
        curlBest = std::min(curlBest, curlTime);
        ourBest = std::min(ourBest, ourTime);
        curlCpuBest = std::min(curlCpuBest, curlCpu);
        ourCpuBest = std::min(ourCpuBest, ourCpu);
        hashedBest = std::min(hashedBest, hashedTime);
        peakMb = std::max({peakMb, ourPeakMb, hashedPeakMb});
        out << QStringLiteral("round %1: curl %2 s (CPU %3 s), launcher %4 s (CPU %5 s, %6 progress records, "
                              "peak %7 MB), hashed %8 s (peak %9 MB)\n")
                   .arg(round)
                   .arg(curlTime, 0, 'f', 3)
                   .arg(curlCpu, 0, 'f', 3)
                   .arg(ourTime, 0, 'f', 3)
                   .arg(ourCpu, 0, 'f', 3)
                   .arg(records)
                   .arg(ourPeakMb, 0, 'f', 1)
                   .arg(hashedTime, 0, 'f', 3)
                   .arg(hashedPeakMb, 0, 'f', 1);
        out.flush();
    }
    server.kill();
    server.waitForFinished();

    const double mb = double(size) / (1024.0 * 1024.0);
    out << QStringLiteral("%1 MB: curl %2 MB/s, launcher %3 MB/s, hashed as the update run does %4 MB/s "
                          "(best of 3)\n")
               .arg(megabytes)
               .arg(mb / curlBest, 0, 'f', 1)
               .arg(mb / ourBest, 0, 'f', 1)
               .arg(mb / hashedBest, 0, 'f', 1);
    out << QStringLiteral("CPU time of the transfer: curl %1 s, launcher %2 s (best of 3)\n")
               .arg(curlCpuBest, 0, 'f', 3)
               .arg(ourCpuBest, 0, 'f', 3);
    out << QStringLiteral("Peak memory of the launcher during its downloads: %1 MB (VmHWM)\n")
               .arg(peakMb, 0, 'f', 1);
    out << QStringLiteral(
               "download: ratio=%1 mb_s=%2 cpu_ratio=%3 hashed_ratio=%4 hashed_mb_s=%5 peak_rss_mb=%6\n")
               .arg(curlBest / ourBest, 0, 'f', 2)
               .arg(mb / ourBest, 0, 'f', 1)
               .arg(ourCpuBest > 0 ? curlCpuBest / ourCpuBest : 0.0, 0, 'f', 2)
               .arg(curlBest / hashedBest, 0, 'f', 2)
               .arg(mb / hashedBest, 0, 'f', 1)
               .arg(peakMb, 0, 'f', 1);
    return 0;
}

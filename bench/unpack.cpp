// The update unpacking against Info-ZIP's unzip: a generated 1 GB archive of many files (sizes from a
// few kilobytes to tens of megabytes, text that compresses and bytes that do not), unpacked in turns by
// `unzip -q` and by the launcher's unpacking in a process of its own, the best of three each, with the
// launcher's peak resident memory.
//
//   bench_unpack [MEGABYTES]
//
// Last line: "unpack: ratio=<unzip's time / ours> peak_rss_mb=<ours>".
#include "update_service_probe.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRandomGenerator64>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

QTextStream out(stdout);

// What measure() reports. The defaults stand for a program that could not be started or waited
// for: status -1 counts as a failure wherever main() tests for 0.
struct Run {
    int status = -1;
    double seconds = 0;
};

// Runs a program to its end, with its wall time.
Run measure(const QString &program, const QStringList &arguments) {
    // The strings must stay in place until the spawn, because argv holds raw pointers into them.
    // So words is filled completely before the first pointer is taken; a later push_back could
    // move the elements.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    ::sync(); // what earlier rounds wrote is not flushed during this one
    // The clock starts after the sync, so the time spent flushing is not part of the result.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    // A bare name such as "unzip" is looked up in PATH, while a path with a slash, such as this
    // program's own, is run directly. The child gets this process's environment.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An exit code is passed on as it is; a child ended by a signal gives -1, so a crash cannot
    // pass for success.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Files of the archive: mostly small, some of a few hundred kilobytes, a few large; two in three are
// text that deflates, one in three random bytes that Info-ZIP stores as they are.
bool writeSourceTree(const QString &root, qint64 total) {
    // The fixed seed makes the generator yield the same sequence each time, so an archive made
    // anew for the same size gets files of the same names, sizes and contents.
    QRandomGenerator64 random(1999);
    static const char *const words[] = {"launcher", "update", "server", "player", "version", "archive",
                                        "window",   "theme",  "token",  "folder", "install", "kestrune",
                                        "veltrana", "data",   "0.1.2",  "qml",    "import",  "property"};
    QByteArray text;
    // Random words separated by spaces, with a line break after about one word in twelve, until
    // there are 4 MB of text that deflate can shorten.
    while (text.size() < 4 * 1024 * 1024) {
        text += words[random.bounded(int(std::size(words)))];
        text += random.bounded(12) == 0 ? '\n' : ' ';
    }
    QByteArray noise(32 * 1024 * 1024, Qt::Uninitialized);
    // The generator fills whole 64-bit words. 32 MB divides evenly by 8, so no byte of the
    // uninitialized buffer is left unset.
    random.fillRange(reinterpret_cast<quint64 *>(noise.data()), noise.size() / qsizetype(sizeof(quint64)));

    qint64 written = 0;
    // Whole files are written until the sum reaches total, so the tree may exceed it by part of
    // the last file, which is less than 24 MB.
    for (int i = 0; written < total; ++i) {
        const int kind = i % 10;
        // Of every ten files seven have 1 KB to just under 32 KB, two have 128 KB to just under 1
        // MB, and one has 4 MB to just under 24 MB. File 19, for example, is of kind 9 and so a
        // large one.
        const qint64 size = kind < 7   ? 1024 + qint64(random.bounded(31 * 1024))
                            : kind < 9 ? 128 * 1024 + qint64(random.bounded(896 * 1024))
                                       : 4 * 1024 * 1024 + qint64(random.bounded(20 * 1024 * 1024));
        // The content goes by i % 3 and the size by i % 10. As 3 and 10 share no factor, each size
        // class gets both text and noise: file 9 is large noise, file 19 large text.
        const QByteArray &pool = i % 3 == 0 ? noise : text;
        // 16 and 5 share no factor either, so the files spread over 80 folders before a pair
        // repeats. The number in the file name keeps names distinct.
        const QString folder = root + QStringLiteral("/group%1/sub%2").arg(i % 16).arg(i % 5);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file%1.%2")
                                .arg(i)
                                .arg(i % 3 == 0 ? QStringLiteral("bin") : QStringLiteral("txt")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // A file is put together from slices of the pool. The offset lies in the first half, so a
        // slice can be at least half the pool long and the loop always advances: a 20 MB text file
        // needs at most about ten slices from the 4 MB pool.
        for (qint64 left = size; left > 0;) {
            const qint64 offset = qint64(random.bounded(quint64(pool.size() / 2)));
            const qint64 piece = std::min<qint64>(left, pool.size() - offset);
            if (file.write(pool.constData() + offset, piece) != piece)
                return false;
            left -= piece;
        }
        written += size;
    }
    return true;
}

// Files and bytes below `folder`, once every one of them has been found with the same bytes in `other`.
std::optional<std::pair<qint64, qint64>> compare(const QString &folder, const QString &other) {
    namespace fs = std::filesystem;
    // Names go through encodeName and decodeName between Qt and std::filesystem, so both sides
    // open a file by the same bytes.
    const fs::path root(QFile::encodeName(folder).toStdString());
    const fs::path otherRoot(QFile::encodeName(other).toStdString());
    qint64 files = 0;
    qint64 bytes = 0;
    QByteArray mine(1024 * 1024, Qt::Uninitialized);
    QByteArray theirs(1024 * 1024, Qt::Uninitialized);
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        QFile a(QFile::decodeName(QByteArray::fromStdString(entry.path().string())));
        QFile b(QFile::decodeName(
            QByteArray::fromStdString((otherRoot / entry.path().lexically_relative(root)).string())));
        // Equal sizes are required first; otherwise extra bytes at the end of b would go
        // unnoticed, as the loop below stops where a ends.
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
            return std::nullopt;
        // Both files are read in blocks of up to 1 MB, so memory use does not grow with the file
        // size. A short read of b counts as a difference.
        for (qint64 read; (read = a.read(mine.data(), mine.size())) > 0;)
            if (b.read(theirs.data(), read) != read ||
                std::memcmp(mine.constData(), theirs.constData(), size_t(read)) != 0)
                return std::nullopt;
        ++files;
        bytes += a.size();
    }
    return std::pair{files, bytes};
}

// Counts regular files without the folders, as compare() does. main() needs it because compare()
// walks one tree and cannot see files that exist just in the other.
qint64 countFiles(const QString &folder) {
    qint64 files = 0;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(QFile::encodeName(folder).toStdString()))
        files += entry.is_regular_file() ? 1 : 0;
    return files;
}

// A missing folder is no error here, which lets main() call this before the first round. Other
// errors are dropped.
void removeTree(const QString &folder) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Five arguments with the program name: --unpack, the archive, the target folder and the file
    // for the peak. This is how the parent branch below starts its own executable.
    if (args.size() == 5 && args[1] == QLatin1String("--unpack")) {
        // The measured side: the launcher's unpacking on its worker, as the update run starts it. Its
        // peak memory is this process image's own high-water mark (the rusage of a spawned child also
        // counts its parent's memory from before the exec).
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(args[2], args[3]));
        if (!done)
            std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(done.error().description));
        QFile status(QStringLiteral("/proc/self/status"));
        QFile peak(args[4]);
        // Read after the unpacking has ended, so the high-water mark covers all of it. From a line
        // such as "VmHWM: 51200 kB" the number 51200 is written, and the parent turns it into 50.0
        // MB.
        if (status.open(QIODevice::ReadOnly) && peak.open(QIODevice::WriteOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peak.write(line.mid(6).trimmed().split(' ').value(0));
        return done ? 0 : 1;
    }

    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 1024;
    const QString data = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
    // The size is part of the name, so runs with different sizes keep separate archives.
    const QString archive = data + QStringLiteral("/unpack-%1mb.zip").arg(megabytes);
    if (!QFileInfo::exists(archive)) {
        out << QStringLiteral("making %1 (once; kept for later runs)\n").arg(archive);
        out.flush();
        const QString tree = data + QStringLiteral("/tree");
        removeTree(tree);
        // zip adds to an archive that already exists, so a leftover of an interrupted run has to
        // go first.
        QFile::remove(archive + QStringLiteral(".tmp"));
        if (!writeSourceTree(tree, megabytes * 1024 * 1024)) {
            std::fprintf(stderr, "cannot write the files to pack\n");
            return 1;
        }
        const QString cwd = QDir::currentPath();
        // zip stores paths relative to the current folder, so it is run inside the tree with "."
        // as its input. The archive's own path is absolute and is not affected by the change.
        QDir::setCurrent(tree);
        const Run zip =
            measure(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                                            archive + QStringLiteral(".tmp"), QStringLiteral(".")});
        QDir::setCurrent(cwd);
        removeTree(tree);
        // The archive gets its final name after zip has succeeded. An interrupted run therefore
        // leaves a .tmp file, which the existence check above does not take for a finished
        // archive.
        if (zip.status != 0 || !QFile::rename(archive + QStringLiteral(".tmp"), archive)) {
            std::fprintf(stderr, "zip failed (is it installed?)\n");
            return 1;
        }
    }

    const QString unzipped = data + QStringLiteral("/by-unzip");
    const QString ours = data + QStringLiteral("/by-launcher");
    const QString peakFile = data + QStringLiteral("/peak-kb");
    // Larger than any real time, so the first round replaces it.
    double unzipBest = 1e9;
    double ourBest = 1e9;
    double ourPeak = 0;
    // Each round removes a target folder before its unpacking starts and outside measure(), so
    // deleting is not timed. The trees of the last round stay for the comparison below.
    for (int round = 1; round <= 3; ++round) {
        removeTree(unzipped);
        const Run unzip = measure(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"),
                                                            archive, QStringLiteral("-d"), unzipped});
        removeTree(ours);
        // Without this, a child that wrote no peak would be credited with the figure of the round
        // before.
        QFile::remove(peakFile);
        const Run launcher = measure(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--unpack"), archive, ours, peakFile});
        QFile peak(peakFile);
        const double peakMegabytes = peak.open(QIODevice::ReadOnly) ? peak.readAll().toDouble() / 1024.0 : 0;
        if (unzip.status != 0 || launcher.status != 0 || peakMegabytes <= 0) {
            std::fprintf(stderr, "unzip gave %d, the launcher %d\n", unzip.status, launcher.status);
            return 1;
        }
        out << QStringLiteral("round %1: unzip %2 s, launcher %3 s (peak %4 MB resident)\n")
                   .arg(round)
                   .arg(unzip.seconds, 0, 'f', 3)
                   .arg(launcher.seconds, 0, 'f', 3)
                   .arg(peakMegabytes, 0, 'f', 1);
        out.flush();
        // The best time is the least disturbed one, while for memory the highest peak of the
        // rounds is kept.
        unzipBest = std::min(unzipBest, unzip.seconds);
        ourBest = std::min(ourBest, launcher.seconds);
        ourPeak = std::max(ourPeak, peakMegabytes);
    }

    const auto same = compare(ours, unzipped);
    // Each file of ours has an equal in unzip's tree, and the counts agree, so neither tree has a
    // file the other lacks. This must run before the trees are removed.
    const bool complete = same && same->first == countFiles(unzipped);
    removeTree(unzipped);
    removeTree(ours);
    if (!complete) {
        std::fprintf(stderr, "the launcher unpacked other files or bytes than unzip\n");
        return 1;
    }
    const auto [ourFiles, ourBytes] = *same;
    out << QStringLiteral("%1 files, %2 MB unpacked from %3 MB: unzip %4 s, launcher %5 s (best of 3)\n")
               .arg(ourFiles)
               .arg(double(ourBytes) / 1048576.0, 0, 'f', 0)
               .arg(double(QFileInfo(archive).size()) / 1048576.0, 0, 'f', 0)
               .arg(unzipBest, 0, 'f', 3)
               .arg(ourBest, 0, 'f', 3);
    // Above 1 the launcher was faster: 6.0 s for unzip against 3.0 s gives 2.00.
    out << QStringLiteral("unpack: ratio=%1 peak_rss_mb=%2\n")
               .arg(unzipBest / ourBest, 0, 'f', 2)
               .arg(ourPeak, 0, 'f', 1);
    return 0;
}

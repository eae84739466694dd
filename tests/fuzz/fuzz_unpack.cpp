// Unpacking of the update archive: any bytes, written as the archive file and unpacked into a work
// folder under a limit of unpacked bytes, never put anything outside that folder (through "..", absolute
// names, drive letters or links), never leave a link there that leads out or into its own folder or one
// above it, never write more than the limit, and on failure leave the work folder empty.
#include "fuzz_support.h"
#include "update_service_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Small enough that an input which declares or inflates to more is refused quickly.
constexpr qint64 kUnpackLimit = 4 * 1024 * 1024;

bool isInside(const fs::path &root, const fs::path &path) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each input gets a fresh place: <top>/archive.zip and the work folder <top>/deep/work, so that
    // an entry climbing one or two levels would show next to them.
    QTemporaryDir top;
    FUZZ_CHECK(top.isValid(), top.errorString());
    const QString archive = top.filePath(QStringLiteral("archive.zip"));
    const QString work = top.filePath(QStringLiteral("deep/work"));
    {
        QFile file(archive);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), file.errorString());
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size),
                   file.errorString());
    }

    const auto outcome = UpdateServiceProbe::unpack(archive, work, kUnpackLimit);

    std::error_code error;
    const fs::path topPath = fs::canonical(top.path().toStdString(), error);
    FUZZ_CHECK(!error, top.path());
    const fs::path workPath = topPath / "deep" / "work";
    qint64 written = 0;
    for (auto it = fs::recursive_directory_iterator(topPath, error); !error && it != fs::end(it);
         it.increment(error)) {
        const fs::path &path = it->path();
        const QString shown = QString::fromStdString(path.string());
        if (path == topPath / "archive.zip" || path == topPath / "deep" || path == workPath)
            continue;
        FUZZ_CHECK(isInside(workPath, path), QStringLiteral("outside the work folder: ") + shown);
        FUZZ_CHECK(outcome.has_value(), QStringLiteral("left after a failure: ") + shown);
        if (it->is_symlink()) {
            std::error_code linkError;
            fs::path target = fs::weakly_canonical(path.parent_path() / fs::read_symlink(path), linkError);
            if (!target.has_filename()) // a trailing separator: the folder before it
                target = target.parent_path();
            FUZZ_CHECK(!linkError && isInside(workPath, target), QStringLiteral("link leads out: ") + shown);
            FUZZ_CHECK(!isInside(target, path.parent_path()), QStringLiteral("link loops: ") + shown);
        } else if (it->is_regular_file()) {
            written += qint64(it->file_size());
        }
    }
    FUZZ_CHECK(!error, QString::fromStdString(error.message()));
    FUZZ_CHECK(written <= kUnpackLimit, QStringLiteral("more than the limit written: %1").arg(written));
    return 0;
}

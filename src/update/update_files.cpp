/*
 * These helpers check free disk space, write files whole, build PowerShell's command line, and
 * read and append the small texts the update leaves on disk. The functions that can fail return a
 * Russian description for the caller to log or show, while readNote and appendLog keep a failure
 * to themselves. No state is shared between calls, so the order of calls is the caller's business.
 */
#include "update/update_files.h"

#include "utils/byte_size.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStorageInfo>

namespace updatefiles {

std::expected<void, QString> checkFreeSpace(const QString &folder, qint64 needed) {
    QStorageInfo storage(folder);
    storage.refresh();
    const qint64 available = storage.bytesAvailable();
    // QStorageInfo reports -1 bytes for a volume it cannot query. This test comes first so that an
    // unknown volume is not reported as a full one.
    if (!storage.isValid() || available < 0)
        return std::unexpected(QStringLiteral("не удалось узнать свободное место в %1").arg(folder));
    if (available < needed)
        return std::unexpected(QStringLiteral("недостаточно места на диске: нужно %1, свободно %2")
                                   .arg(bytesize::text(needed), bytesize::text(available)));
    return {};
}

std::expected<void, QString> saveFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit() puts it in the place of `path`. On a
    // failure before that the temporary file is dropped and the previous content stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(QStringLiteral("не удалось записать %1: %2").arg(path, file.errorString()));
    return {};
}

std::expected<void, QString> writeScript(const QString &path, const QString &text) {
    return saveFile(path, "\xEF\xBB\xBF" + text.toUtf8());
}

QStringList scriptArguments(const QString &path) {
    return {
        QStringLiteral("-NoLogo"),          QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
        QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),     QStringLiteral("-WindowStyle"),
        QStringLiteral("Hidden"),           QStringLiteral("-File"),      path};
}

QString readNote(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(512)).trimmed();
}

void appendLog(const QString &path, const QString &message) {
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
#ifdef Q_OS_WIN
    constexpr char kLineEnd[] = "\r\n";
#else
    constexpr char kLineEnd[] = "\n";
#endif
    const QString line = QStringLiteral("[%1] %2").arg(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), message);
    log.write(line.toUtf8() + kLineEnd);
}

} // namespace updatefiles

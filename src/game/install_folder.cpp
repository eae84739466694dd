/*
 * Reads and writes the install folder in QSettings and finds the game's executable from it.
 * Nothing is cached: each call that needs the store opens its own QSettings, which takes the
 * organization and application names from QCoreApplication, so these must be set first. A Result
 * carries a store failure, while an empty optional inside it means that nothing was found.
 */
#include "game/install_folder.h"

#include "utils/system_path.h"
#include "utils/windows_path.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

using localstore::failure;

// A missing key reads as an empty string, so it counts the same as a blank value.
bool isBlank(const QString &text) {
    return text.trimmed().isEmpty();
}

} // namespace

QString InstallFolder::normalizePath(const QString &path) {
    QString normal = winpath::normalize(path);
#ifndef Q_OS_WIN
    normal.replace(u'\\', u'/');
#endif
    return normal;
}

InstallFolder::Result<std::optional<QString>> InstallFolder::load() {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return std::unexpected(failure(settings.status()));
    const QString stored = settings.value(kInstallDirectoryKey).toString();
    if (!isBlank(stored))
        return stored;
    const QString legacy = settings.value(kLegacyExePathKey).toString();
    if (isBlank(legacy))
        return std::optional<QString>();
    // Take the folder of an older installation's executable over, as found.
    const QString folder = winpath::folderOf(legacy);
    // The old key stays in place, and resolveExecutable() still reads it.
    settings.setValue(kInstallDirectoryKey, folder);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return std::unexpected(failure(settings.status()));
    return folder;
}

InstallFolder::Result<void> InstallFolder::save(const QString &path) {
    QSettings settings;
    settings.setValue(kInstallDirectoryKey, normalizePath(path));
    settings.sync();
    // setValue() alone may not reach the disk; only after sync() does the status tell whether the
    // write succeeded.
    if (settings.status() != QSettings::NoError)
        return std::unexpected(failure(settings.status()));
    return {};
}

InstallFolder::Result<std::optional<QString>> InstallFolder::resolveExecutable() {
    {
        QSettings settings;
        if (settings.status() != QSettings::NoError)
            return std::unexpected(failure(settings.status()));
        const QVariant legacy = settings.value(kLegacyExePathKey);
        // The old path wins even over a stored folder, but only while it names an existing file.
        if (legacy.isValid() && QFileInfo(legacy.toString()).isFile())
            return legacy.toString();
    }
    const auto folder = load();
    if (!folder)
        return std::unexpected(folder.error());
    // The first test was for a failed read; this one is for a good read that found no folder.
    if (!*folder)
        return std::optional<QString>();
    return executableIn(**folder);
}

// The folder itself comes first, so with a copy in both places the "Windows" one is ignored. A
// directory of the executable's name does not count.
std::optional<QString> InstallFolder::executableIn(const QString &folder) {
    const QString direct = syspath::join(folder, kGameExecutable);
    if (QFileInfo(direct).isFile())
        return direct;
    const QString inWindows =
        syspath::join(syspath::join(folder, QStringLiteral("Windows")), kGameExecutable);
    if (QFileInfo(inWindows).isFile())
        return inWindows;
    return std::nullopt;
}

#pragma once

#include "utils/local_store.h"

#include <QString>

#include <optional>

// Where the player keeps the game: the folder chosen once, kept in the preference store, and the game's
// executable in it. An older installation's executable path is taken over when no folder is stored.
class InstallFolder {
public:
    InstallFolder() = delete;

    static inline const QString kInstallDirectoryKey = QStringLiteral("game.install_directory");
    static inline const QString kLegacyExePathKey = QStringLiteral("legacy.exe_path");
    static inline const QString kGameExecutable = QStringLiteral("Kestrune.exe");

    template <typename T> using Result = localstore::Result<T>;

    // The stored folder; nothing when none is stored. A folder of an older installation's executable
    // is stored as the folder from then on.
    static Result<std::optional<QString>> load();
    // Stores `path` in the form normalizePath() gives.
    static Result<void> save(const QString &path);
    // The game's executable: an older installation's when it exists, else Kestrune.exe in the folder
    // or in its "Windows" subfolder; nothing when there is none.
    static Result<std::optional<QString>> resolveExecutable();
    // Kestrune.exe in `folder` or in its "Windows" subfolder; nothing when neither is a file.
    static std::optional<QString> executableIn(const QString &folder);

    // A path as the launcher stores it on this system: Windows rules, with "\" on Windows and "/"
    // elsewhere. Paths are joined with syspath::join.
    static QString normalizePath(const QString &path);
};

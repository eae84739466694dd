#pragma once

#include <QString>
#include <QStringView>

#include <filesystem>

// Paths of the system the launcher runs on, as text: on Windows the Windows rules of windows_path.h,
// elsewhere "/" alone separates and "\" is an ordinary character of a name.
namespace syspath {

// `folder`, this system's separator and `name`, both kept as they are. No separator is added when `folder`
// already ends in one (on Windows "\" or "/"); an empty `folder` gives `name` and an empty `name` gives
// `folder`, as winpath::join does.
QString join(QStringView folder, QStringView name);

// `path` for the standard library's file operations, every character kept (UTF-16 on Windows, UTF-8
// elsewhere).
inline std::filesystem::path fsPath(const QString &path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace syspath

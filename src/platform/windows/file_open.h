#pragma once

// Files opened without following links: a symbolic link or a junction (a reparse point that names
// another place) is looked at as itself, never as what it points to. A reparse point of another kind (a
// OneDrive cloud file, a deduplicated file) is the file itself.

#include "platform/windows/system_error.h"

#include <windows.h>

#include <expected>
#include <string>

namespace veltrana::win32 {

// What is at a path, its last name not followed.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind entryKind(const std::wstring &path);

enum class OpenMode {
    Read,    // reading, the file must exist
    Update,  // reading and writing, made when missing
    Replace, // writing, made when missing and emptied when not
};

// The regular file at `path`, opened with FILE_FLAG_OPEN_REPARSE_POINT and refused (ERROR_CANT_ACCESS_FILE)
// when the opened handle is a link, a folder or no disk file. The caller closes the handle.
std::expected<HANDLE, SystemError> openRegularFile(const std::wstring &path, OpenMode mode);

// The path of the open file as the system resolved it, in its DOS form ("C:\…", "\\server\share\…").
std::expected<std::wstring, SystemError> finalPath(HANDLE file);

// The path of the file or folder at `path` as the system resolves it, every link followed.
std::expected<std::wstring, SystemError> realPath(const std::wstring &path);

// Removes the file, empty folder or link at `path` itself: a link to a folder (a junction too) goes as a
// folder does, without touching what it points to.
bool removeEntry(const std::wstring &path);

} // namespace veltrana::win32

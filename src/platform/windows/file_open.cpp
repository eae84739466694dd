#include "platform/windows/file_open.h"

#include <vector>

namespace veltrana::win32 {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

SystemError refused() {
    return {ERROR_CANT_ACCESS_FILE, systemErrorText(ERROR_CANT_ACCESS_FILE)};
}

} // namespace

EntryKind entryKind(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                              : EntryKind::Other;
    }
    const DWORD attributes = data.dwFileAttributes;
    if (attributes == kNoAttributes)
        return EntryKind::Other;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

std::expected<HANDLE, SystemError> openRegularFile(const std::wstring &path, OpenMode mode) {
    const DWORD access = mode == OpenMode::Read     ? GENERIC_READ
                         : mode == OpenMode::Update ? GENERIC_READ | GENERIC_WRITE
                                                    : GENERIC_WRITE;
    const DWORD disposition = mode == OpenMode::Read ? OPEN_EXISTING : OPEN_ALWAYS;
    HANDLE file =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(lastSystemError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes &
                           (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    if (!regular) {
        CloseHandle(file);
        return std::unexpected(refused());
    }
    if (mode == OpenMode::Replace && !SetEndOfFile(file)) {
        const SystemError error = lastSystemError();
        CloseHandle(file);
        return std::unexpected(error);
    }
    return file;
}

std::expected<std::wstring, SystemError> finalPath(HANDLE file) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::unexpected(lastSystemError());
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            if (path.starts_with(L"\\\\?\\UNC\\"))
                return L"\\\\" + path.substr(8);
            if (path.starts_with(L"\\\\?\\"))
                return path.substr(4);
            return path;
        }
        buffer.resize(length + 1);
    }
}

std::expected<std::wstring, SystemError> realPath(const std::wstring &path) {
    // Backup semantics open folders too; no access is asked for, only the handle's path.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(lastSystemError());
    auto resolved = finalPath(handle);
    CloseHandle(handle);
    return resolved;
}

bool removeEntry(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == kNoAttributes)
        return false;
    // A link to a folder carries the folder attribute and goes with RemoveDirectoryW, which removes the
    // link alone; DeleteFileW removes a link to a file, not its target.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(path.c_str()) != 0;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(path.c_str()) != 0;
}

} // namespace veltrana::win32

#include "platform/windows/file_open.h"

#include <vector>

namespace veltrana::win32 {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

SystemError refused() {
    return {ERROR_CANT_ACCESS_FILE, systemErrorText(ERROR_CANT_ACCESS_FILE)};
}

// A reparse point that names another place (a symbolic link, a junction): one of another kind (a
// OneDrive cloud file, a deduplicated file) is the file itself.
bool isLink(const FILE_ATTRIBUTE_TAG_INFO &info) {
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
}

HANDLE openEntry(const std::wstring &path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Whether the open handle is a regular disk file and no link; `otherReparsePoint` whether it is a
// reparse point of another kind, opened as itself.
bool isRegular(HANDLE file, bool &otherReparsePoint) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
        return false;
    otherReparsePoint = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !isLink(info);
    return !isLink(info) && !(info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

} // namespace

EntryKind entryKind(const std::wstring &path) {
    // The entry itself, opened for its attributes alone; a folder opens with backup semantics.
    HANDLE handle = openEntry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                              : EntryKind::Other;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool read = GetFileType(handle) == FILE_TYPE_DISK &&
                      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
    CloseHandle(handle);
    if (!read)
        return EntryKind::Other;
    if (isLink(info))
        return EntryKind::Link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    if (info.FileAttributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

std::expected<HANDLE, SystemError> openRegularFile(const std::wstring &path, OpenMode mode) {
    const DWORD access = mode == OpenMode::Read     ? GENERIC_READ
                         : mode == OpenMode::Update ? GENERIC_READ | GENERIC_WRITE
                                                    : GENERIC_WRITE;
    const DWORD disposition = mode == OpenMode::Read ? OPEN_EXISTING : OPEN_ALWAYS;
    HANDLE file = openEntry(path, access, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(lastSystemError());
    bool otherReparsePoint = false;
    bool regular = isRegular(file, otherReparsePoint);
    if (regular && otherReparsePoint) {
        // No link: opened again the usual way, so that its file system filter gives its content, and
        // looked at once more, in case a link took its place meanwhile.
        CloseHandle(file);
        file = openEntry(path, access, OPEN_EXISTING, 0);
        if (file == INVALID_HANDLE_VALUE)
            return std::unexpected(lastSystemError());
        regular = isRegular(file, otherReparsePoint);
    }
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

#include "OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Errors.h"

namespace scanlib {

namespace {

// The C library's number for a system error, so that OutputError words the
// failure as it does on every system.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Whether the file goes when its handle is closed.
bool SetDeleteOnClose(HANDLE file, bool deleteIt)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to `path` unless a file has that name already.
bool RenameTo(HANDLE file, const std::wstring& path)
{
    const std::size_t size = sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t);
    std::vector<unsigned char> storage(size, 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, path.c_str(), path.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

// A hidden name of the process's and the moment's own in `folder`.
std::filesystem::path TemporaryPath(const std::filesystem::path& folder, int attempt)
{
    return folder / (L".quilmet-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) +
                     L"-" + std::to_wstring(attempt) + L".part");
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path folder) : folder_(std::move(folder))
{
    const std::string where = "The PDF cannot be created in " + folder_.string();
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 1; file == INVALID_HANDLE_VALUE && attempt <= kMaxNameAttempts; ++attempt) {
        temporaryPath_ = TemporaryPath(folder_, attempt);
        file = CreateFileW(temporaryPath_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE)
        throw OutputError(where, "CreateFileW", ErrnoOf(GetLastError()));
    file_ = file;
    // From now on nothing stays behind, however the process ends.
    if (!SetDeleteOnClose(file, true)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        DeleteFileW(temporaryPath_.c_str());
        file_ = nullptr;
        throw OutputError(where, "SetFileInformationByHandle", ErrnoOf(error));
    }
    buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr)
        CloseHandle(file_);
}

void OutputFile::Flush()
{
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1U << 30));
        if (!WriteFile(file_, data, chunk, &written, nullptr) || written == 0)
            throw OutputError("The PDF cannot be written in " + folder_.string(), "WriteFile",
                              written == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : ErrnoOf(GetLastError()));
        data += written;
        left -= written;
    }
    buffer_.clear();
}

std::filesystem::path OutputFile::Commit(const std::string& stem)
{
    Flush();
    // Some file systems report a full disk only when the data reaches it.
    if (!FlushFileBuffers(file_))
        throw OutputError("The PDF cannot be written in " + folder_.string(), "FlushFileBuffers",
                          ErrnoOf(GetLastError()));
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string name = NameFor(stem, attempt);
        if (Rename(name)) {
            // Closed now, so that others may read it: the file takes no
            // other sharer while it is written.
            CloseHandle(file_);
            file_ = nullptr;
            return folder_ / name;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            throw OutputError("The PDF cannot be saved in " + folder_.string(), "SetFileInformationByHandle",
                              ErrnoOf(error));
    }
    throw OutputError("The PDF cannot be saved in " + folder_.string(), "SetFileInformationByHandle", EEXIST);
}

// Gives the file its name and keeps it, visible. The deletion is called off
// before the rename, which a system may refuse for a file about to be
// deleted, and asked for again when the rename fails.
bool OutputFile::Rename(const std::string& name)
{
    if (!SetDeleteOnClose(file_, false))
        return false;
    if (!RenameTo(file_, (folder_ / std::filesystem::u8path(name)).wstring())) {
        const DWORD error = GetLastError();
        SetDeleteOnClose(file_, true);
        SetLastError(error);
        return false;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic);
    return true;
}

}  // namespace scanlib

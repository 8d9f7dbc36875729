#pragma once
// A file that appears under its final name only once it is complete.
//
// The data goes to an unnamed file in the target folder (O_TMPFILE), which is
// linked under its name at the end; on a file system without O_TMPFILE, to a
// hidden temporary name that is linked and then removed (such a file is
// readable by its owner alone). Linking never replaces
// an existing file: the first free name of stem.pdf, stem-2.pdf, stem-3.pdf,
// ... is claimed. Whatever fails on the way, no partial file stays behind.
//
// Writes that exceed the process's file-size limit fail with EFBIG instead of
// ending the process with SIGXFSZ: the signal is blocked in the writing thread
// while it writes and discarded when it was raised there.
//
// On Windows the data goes to a hidden file of a temporary name in the target
// folder, marked to be deleted when it is closed, which at the end is renamed
// (never over an existing file) and kept (win32/OutputFile.cpp).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scanlib {

#ifndef _WIN32
// A file descriptor, closed when this goes away.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release();

private:
    int fd_ = -1;
};
#endif

class OutputFile {
public:
    // Creates the unnamed file in `folder`; throws OutputError.
    explicit OutputFile(std::filesystem::path folder);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Appends data; throws OutputError.
    void Write(const void* data, std::size_t size);

    // Writes out what is buffered, syncs it to the disk and names the file with
    // the first free name; returns the full path. Throws OutputError.
    std::filesystem::path Commit(const std::string& stem);

private:
    static constexpr std::size_t kBufferSize = 256 * 1024;
    // No folder holds this many scans stamped with the same second.
    static constexpr int kMaxNameAttempts = 1000;

    // stem.pdf for the first attempt, stem-2.pdf for the second, ...
    static std::string NameFor(const std::string& stem, int attempt);
    void Flush();

    std::filesystem::path folder_;
#ifdef _WIN32
    bool Rename(const std::string& name);

    void* file_ = nullptr;  // the file's HANDLE
    std::filesystem::path temporaryPath_;
#else
    bool Link(const std::string& name);

    FileDescriptor directory_;
    FileDescriptor file_;
    std::optional<std::string> temporaryName_;  // only without O_TMPFILE
#endif
    std::vector<char> buffer_;
};

}  // namespace scanlib

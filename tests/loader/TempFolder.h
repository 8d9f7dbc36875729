#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.

#include <filesystem>

class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    // The folder's canonical path, so it compares equal to paths the system reports.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

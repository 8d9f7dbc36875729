#include "TempFolder.h"

#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    // A random name, tried until one is free: create_directory tells whether
    // this call made the folder, on every system.
    std::random_device source;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("loader-test-" + std::to_string(source()));
        if (fs::create_directory(candidate)) {
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free folder name in " + base.string());
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

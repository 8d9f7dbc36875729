#pragma once
// Finds the fixture libraries that the build made.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FixtureLibraries.h"

// The built library of the named fixture; throws when the build made none.
inline std::filesystem::path FixturePath(std::string_view name)
{
    for (const FixtureLibrary& fixture : kFixtureLibraries) {
        if (fixture.name == name)
            return std::filesystem::path(fixture.path);
    }
    throw std::invalid_argument("no fixture library named " + std::string(name));
}

#pragma once
// The user's folders as Windows knows them (the known folders), rather than
// paths built from the profile's: a user may have moved Documents elsewhere,
// and its name is the system language's.

#include <windows.h>

#include <filesystem>
#include <optional>

namespace scanlib::win32 {

// The known folder with this id, when the system has it.
std::optional<std::filesystem::path> KnownFolder(const GUID& id);

}  // namespace scanlib::win32

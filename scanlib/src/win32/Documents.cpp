#include "Documents.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include "KnownFolder.h"
#include "Settings.h"

namespace scanlib {

// Windows keeps the user's documents folder as a known folder; the profile
// folder stands in when it has none.
std::filesystem::path DocumentsFolder()
{
    return win32::KnownFolder(FOLDERID_Documents).value_or(HomeFolder());
}

}  // namespace scanlib

// DS_Entry, the one export of the test source, which Wine's data source
// manager (or any TWAIN 1.x manager) calls for every operation an application
// sends to the source. TWAIN makes a source one instance per process: it lives
// here, from the first call until the module is unloaded.

#include <type_traits>

#include "Source.h"

extern "C" __declspec(dllexport) TW_UINT16 WINAPI
    DS_Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    static twain_source::Source source;
    return source.Entry(origin, group, dat, msg, data);
}

// The type the manager calls it through.
static_assert(std::is_same_v<decltype(&DS_Entry), DSENTRYPROC>);

#pragma once
// What stays in memory when a library is released, and why.
//
// The loader brackets each dlopen with an OpenWatch and each dlclose with a
// ReleaseWatch. Both read the dynamic linker's load and unload counters
// (dl_iterate_phdr's dlpi_adds and dlpi_subs), which costs one callback, and do
// more only when the counters show that something out of the ordinary happened:
//
// - Objects that the library pulled in and that register types in GObject's
//   process-wide type registry (they need libgobject-2.0, which itself never
//   unloads) are pinned for the life of the process before the release, so
//   that loading the library again does not register those types twice. The
//   library itself is never pinned.
// - A library that stays in memory after its last dlclose is reported once per
//   process, with the reasons that its dynamic section shows.
// - A library opened again while its earlier copy is still in memory, though
//   the file at its path has been replaced since that copy was loaded, is
//   reported too: the dynamic linker hands back the old copy by its name.
//
// The reports queue up for loader::TakeReleaseNotice.

#include <dlfcn.h>
#include <link.h>
#include <sys/types.h>

#include <string>

namespace loader::residency {

// The dynamic linker's counters: objects ever loaded and ever unloaded.
struct LoadCounts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
};

LoadCounts CurrentLoadCounts() noexcept;

// Which file a loaded copy came from, as it was when that copy was loaded.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool known = false;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const char* path) noexcept;

// Brackets one dlopen: construct it before, call Opened with the result after.
class OpenWatch {
public:
    OpenWatch() noexcept : before_(CurrentLoadCounts()) {}

    // Records a fresh load for the release, or checks a copy that was already
    // in memory against the file now at its path.
    void Opened(void* handle, const std::string& nameOrPath) const;

private:
    LoadCounts before_;
};

// Brackets one dlclose of a valid handle: constructed before it, it pins what
// must stay; destroyed after it, it queues the notice when the library stayed
// in memory.
class ReleaseWatch {
public:
    ReleaseWatch(void* handle, const link_map* map);
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;
    ~ReleaseWatch();

private:
    const link_map* map_;
    LoadCounts before_;
    FileIdentity identity_;
};

}  // namespace loader::residency

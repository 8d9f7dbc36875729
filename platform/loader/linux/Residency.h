#pragma once
// What stays in memory when a library is released, and why.
//
// The loader brackets each dlopen with an OpenWatch and each dlclose with a
// ReleaseWatch. On the common path (nothing new loaded, the library unloaded)
// they cost a stat, a glance at the link map and one _dl_find_object:
//
// - Objects that the library pulled in and that register types in GObject's
//   process-wide type registry (they need libgobject-2.0, which itself never
//   unloads) are pinned for the life of the process before the release, so
//   that loading the library again does not register those types twice. The
//   library itself is never pinned. Only when objects follow the library in
//   the link map (loaded with it or since) are they looked at.
// - A library that is still found at its address after its last dlclose is
//   reported once per process, with the reasons that its dynamic section shows.
// - Once a library has stayed, each dlopen reads the dynamic linker's load
//   counter (dl_iterate_phdr's dlpi_adds) before and after: a dlopen that
//   loaded nothing handed back a copy already in memory, and when the file at
//   its path is no longer the one that copy came from, that is reported too.
//
// The reports queue up for loader::TakeReleaseNotice.

#include <dlfcn.h>
#include <link.h>
#include <sys/types.h>

#include <string>

namespace loader::residency {

// The dynamic linker's counter of objects ever loaded.
struct LoadCounts {
    unsigned long long adds = 0;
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
    OpenWatch() noexcept;

    // Records the file's identity for the release, or checks a copy that was
    // already in memory against the file now at its path.
    void Opened(void* handle, const std::string& nameOrPath) const;

private:
    bool anyStayed_;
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
    void* probe_;  // an address inside the library: its dynamic section
    FileIdentity identity_;
};

}  // namespace loader::residency

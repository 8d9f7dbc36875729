#include "Residency.h"

#include "StayText.h"
#include "loader/Loader.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

using loader::residency::FileIdentity;

// The library that every GObject type registry lives in; it never unloads.
constexpr std::string_view kTypeRegistry = "libgobject-2.0.so.0";

// What the loader knows about one load on this thread, from the dlopen that
// loaded it to its release. A press loads and releases on one thread, so a
// record per thread needs no lock.
struct OpenRecord {
    void* handle = nullptr;
    FileIdentity identity;
};
thread_local OpenRecord t_lastOpen;

// A library that stayed in memory after its release, and the file it came from.
struct Lingering {
    std::string path;
    FileIdentity identity;
    FileIdentity reportedReplacement;
};

// The dynamic linker's set of loaded objects is process-wide, so what the
// loader learns about it is too. The mutex is taken only on the rare paths (a
// library stayed, or was opened again while it stayed) and while a notice is pending.
struct SharedState {
    std::mutex mutex;
    std::vector<Lingering> lingering;
    bool stayReported = false;
    std::deque<std::string> notices;
    std::atomic<bool> noticePending{false};
    std::atomic<bool> anyStayed{false};
};

SharedState& Shared()
{
    static SharedState state;
    return state;
}

void Queue(SharedState& state, std::string notice)
{
    state.notices.push_back(std::move(notice));
    state.noticePending.store(true, std::memory_order_release);
}

int ReadCounts(dl_phdr_info* info, std::size_t /*size*/, void* data)
{
    auto* counts = static_cast<loader::residency::LoadCounts*>(data);
    counts->adds = info->dlpi_adds;
    return 1;  // the counter is the same in every entry: one is enough
}

std::string FileNameOf(const char* path)
{
    const std::string_view whole = path != nullptr ? path : "";
    const std::size_t slash = whole.rfind('/');
    return std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
}

// The entries of an object's dynamic section that the checks here read.
struct DynamicSection {
    const char* strings = nullptr;
    const ElfW(Sym) * symbols = nullptr;
    const ElfW(Word) * hash = nullptr;
    const std::uint32_t* gnuHash = nullptr;
    ElfW(Xword) flags1 = 0;
    std::vector<ElfW(Xword)> needed;  // offsets into `strings`
};

// glibc relocates the pointers in a dynamic section in place, except where the
// section is read-only (the vDSO's): an unrelocated value lies below the base.
template <class T>
const T* At(ElfW(Addr) base, ElfW(Addr) value)
{
    return reinterpret_cast<const T*>(value >= base ? value : value + base);
}

DynamicSection ReadDynamic(ElfW(Addr) base, const ElfW(Dyn) * dynamic)
{
    DynamicSection section;
    for (const ElfW(Dyn)* entry = dynamic; entry != nullptr && entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_STRTAB:
            section.strings = At<char>(base, entry->d_un.d_ptr);
            break;
        case DT_SYMTAB:
            section.symbols = At<ElfW(Sym)>(base, entry->d_un.d_ptr);
            break;
        case DT_HASH:
            section.hash = At<ElfW(Word)>(base, entry->d_un.d_ptr);
            break;
        case DT_GNU_HASH:
            section.gnuHash = At<std::uint32_t>(base, entry->d_un.d_ptr);
            break;
        case DT_FLAGS_1:
            section.flags1 = entry->d_un.d_val;
            break;
        case DT_NEEDED:
            section.needed.push_back(entry->d_un.d_val);
            break;
        default:
            break;
        }
    }
    return section;
}

// The number of entries in the dynamic symbol table. A GNU hash table does not
// say it: the last chain that a bucket starts ends with the last symbol.
std::size_t SymbolCount(const DynamicSection& section)
{
    if (section.hash != nullptr)
        return section.hash[1];
    if (section.gnuHash == nullptr)
        return 0;
    const std::uint32_t buckets = section.gnuHash[0];
    const std::uint32_t firstHashed = section.gnuHash[1];
    const std::uint32_t bloomWords = section.gnuHash[2];
    const auto* bucket =
        reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const ElfW(Addr)*>(section.gnuHash + 4) + bloomWords);
    const std::uint32_t* chain = bucket + buckets;
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < buckets; ++i)
        last = std::max(last, bucket[i]);
    if (last < firstHashed)
        return firstHashed;
    while ((chain[last - firstHashed] & 1) == 0)
        ++last;
    return std::size_t(last) + 1;
}

bool NeedsTypeRegistry(const dl_phdr_info& info)
{
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        if (info.dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
        const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
        const DynamicSection section = ReadDynamic(info.dlpi_addr, dynamic);
        if (section.strings == nullptr)
            return false;
        return std::any_of(section.needed.begin(), section.needed.end(),
                           [&](ElfW(Xword) name) { return section.strings + name == kTypeRegistry; });
    }
    return false;
}

// The objects listed after the library (loaded with it or since) that need
// libgobject-2.0.
struct RegistrantSearch {
    const link_map* library;
    bool pastLibrary = false;
    std::vector<std::string> names;
};

int CollectRegistrants(dl_phdr_info* info, std::size_t /*size*/, void* data)
{
    auto& search = *static_cast<RegistrantSearch*>(data);
    if (!search.pastLibrary) {
        search.pastLibrary = info->dlpi_name == search.library->l_name;
        return 0;
    }
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' && NeedsTypeRegistry(*info))
        search.names.emplace_back(info->dlpi_name);
    return 0;
}

// Keeps every object that registers GObject types for the life of the process.
// dlopen must not run inside dl_iterate_phdr, which holds a lock that dlopen
// takes after its own: the names are collected first.
void PinTypeRegistrantsAfter(const link_map* library)
{
    RegistrantSearch search{library, false, {}};
    dl_iterate_phdr(CollectRegistrants, &search);
    for (const std::string& name : search.names) {
        // The handle is kept on purpose: the object stays for good anyway.
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

std::string Demangled(const char* name)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                            &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// Why a library that is still in memory after its last dlclose stayed, in
// words, as far as its dynamic section shows it.
std::vector<std::string> ReasonsToStay(const link_map& map)
{
    const DynamicSection section = ReadDynamic(map.l_addr, map.l_ld);
    std::vector<std::string> reasons;
    if ((section.flags1 & DF_1_NODELETE) != 0)
        reasons.emplace_back("it is marked NODELETE");

    const char* unique = nullptr;
    bool threadLocalDestructors = false;
    const std::size_t count = section.strings != nullptr && section.symbols != nullptr ? SymbolCount(section) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Sym)& symbol = section.symbols[i];
        const char* name = section.strings + symbol.st_name;
        if (symbol.st_shndx == SHN_UNDEF) {
            threadLocalDestructors = threadLocalDestructors || std::strcmp(name, "__cxa_thread_atexit") == 0 ||
                                     std::strcmp(name, "__cxa_thread_atexit_impl") == 0;
        } else if (ELF64_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE) {
            // A guard variable names the same static as the object it guards, less plainly.
            if (unique == nullptr || std::strncmp(unique, "_ZGV", 4) == 0)
                unique = name;
        }
    }
    if (unique != nullptr)
        reasons.push_back("it defines GNU unique symbols, such as " + Demangled(unique));
    if (threadLocalDestructors)
        reasons.emplace_back("it has thread-local objects with destructors");
    if (reasons.empty())
        reasons.emplace_back("something else in the process still holds it");
    return reasons;
}

std::string StayNotice(const link_map& map)
{
    return loader::residency::StayNotice(FileNameOf(map.l_name), ReasonsToStay(map));
}

std::string ReplacedNotice(const std::string& path)
{
    return loader::residency::ReplacedNotice(FileNameOf(path.c_str()));
}

// Rare path: the library stayed in memory after its release.
void NoteStayed(const link_map& map, FileIdentity identity)
{
    if (!identity.known)
        identity = loader::residency::IdentityOf(map.l_name);
    SharedState& state = Shared();
    const std::lock_guard lock(state.mutex);
    const auto known = std::find_if(state.lingering.begin(), state.lingering.end(),
                                    [&](const Lingering& l) { return l.path == map.l_name; });
    if (known == state.lingering.end())
        state.lingering.push_back({map.l_name, identity, {}});
    state.anyStayed.store(true, std::memory_order_relaxed);
    if (!state.stayReported) {
        state.stayReported = true;
        Queue(state, StayNotice(map));
    }
}

// Rare path: a library was opened while a copy of it was already in memory.
void CheckLingeringCopy(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return;
    SharedState& state = Shared();
    const std::lock_guard lock(state.mutex);
    const auto lingering = std::find_if(state.lingering.begin(), state.lingering.end(),
                                        [&](const Lingering& l) { return l.path == map->l_name; });
    if (lingering == state.lingering.end())
        return;
    const FileIdentity now = loader::residency::IdentityOf(map->l_name);
    if (now == lingering->identity || now == lingering->reportedReplacement)
        return;
    lingering->reportedReplacement = now;
    Queue(state, ReplacedNotice(lingering->path));
}

}  // namespace

namespace loader::residency {

LoadCounts CurrentLoadCounts() noexcept
{
    LoadCounts counts;
    dl_iterate_phdr(ReadCounts, &counts);
    return counts;
}

FileIdentity IdentityOf(const char* path) noexcept
{
    struct stat info;  // filled by stat; read only when it succeeds
    if (path == nullptr || stat(path, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_size,
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, true};
}

OpenWatch::OpenWatch() noexcept : anyStayed_(Shared().anyStayed.load(std::memory_order_relaxed))
{
    if (anyStayed_)
        before_ = CurrentLoadCounts();
}

void OpenWatch::Opened(void* handle, const std::string& nameOrPath) const
{
    if (anyStayed_ && CurrentLoadCounts().adds == before_.adds) {
        t_lastOpen.handle = nullptr;
        CheckLingeringCopy(handle);
        return;
    }
    // A bare name was found by the standard search, which stat cannot repeat;
    // the release then looks at the loaded path instead.
    const bool path = nameOrPath.find('/') != std::string::npos;
    t_lastOpen = {handle, path ? IdentityOf(nameOrPath.c_str()) : FileIdentity{}};
}

ReleaseWatch::ReleaseWatch(void* handle, const link_map* map)
    : map_(map), probe_(map != nullptr ? const_cast<ElfW(Dyn) *>(map->l_ld) : nullptr)
{
    if (t_lastOpen.handle == handle)
        identity_ = t_lastOpen.identity;
    t_lastOpen.handle = nullptr;
    if (map_ != nullptr && map_->l_next != nullptr)
        PinTypeRegistrantsAfter(map_);
}

ReleaseWatch::~ReleaseWatch()
{
    // The library stayed when its dynamic section still belongs to it. Were
    // another thread to load a library into the very same place in the instant
    // between, it would be taken for this one: the harness loads on one thread.
    dl_find_object found;  // filled by _dl_find_object; read only when it succeeds
    if (probe_ == nullptr || _dl_find_object(probe_, &found) != 0 || found.dlfo_link_map != map_)
        return;
    try {
        NoteStayed(*map_, identity_);
    } catch (const std::exception&) {
        // Out of memory for the notice: the release itself has happened.
    }
}

}  // namespace loader::residency

std::optional<std::string> loader::TakeReleaseNotice()
{
    SharedState& state = Shared();
    if (!state.noticePending.load(std::memory_order_acquire))
        return std::nullopt;
    const std::lock_guard lock(state.mutex);
    if (state.notices.empty())
        return std::nullopt;
    std::string notice = std::move(state.notices.front());
    state.notices.pop_front();
    state.noticePending.store(!state.notices.empty(), std::memory_order_release);
    return notice;
}

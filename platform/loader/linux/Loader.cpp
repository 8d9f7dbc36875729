#include "loader/Loader.h"

#include "LibraryCode.h"
#include "LibraryPhase.h"
#include "ModuleTable.h"
#include "Residency.h"
#include "loader/Guard.h"

#include <cerrno>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

// glibc probes hardware-capability subfolders of every search folder
// (glibc-hwcaps/x86-64-v3, tls/x86_64/x86_64 and the like) without listing
// them in RTLD_DI_SERINFO. Which ones it uses depends on the CPU and the glibc
// release; the deepest is three folders below the search folder.
constexpr int kDeepestCapabilityFolder = 3;

// The text of the last dynamic linker failure on this thread.
std::string LinkerText()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown dynamic linker failure";
}

// Opens the library at the given name or path, or throws with the linker's text.
HMODULE Open(const std::string& nameOrPath)
{
    void* handle = nullptr;
    const loader::residency::OpenWatch watch;
    {
        // The library's start-up code runs inside dlopen; a crash there ends
        // the process with a line that names the library.
        const loader::LibraryPhaseMark mark(loader::LibraryPhase::StartUp, nameOrPath.c_str());
        const loader::LibraryCodeScope libraryCode;
        handle = dlopen(nameOrPath.c_str(), kOpenFlags);
    }
    if (handle == nullptr)
        throw loader::LoadError(LinkerText());
    loader::RecordLoad(handle, nameOrPath.c_str());
    watch.Opened(handle, nameOrPath);
    return static_cast<HMODULE>(handle);
}

// True when anything at all lies at the path, even a broken symbolic link.
bool AnythingAt(const char* path)
{
    struct stat info;  // filled by stat; read only when it succeeds
    return lstat(path, &info) == 0;
}

bool AnythingAt(const fs::path& path)
{
    return AnythingAt(path.c_str());
}

// True when the path leads to something that opening would reach.
bool ReachableAt(const fs::path& path)
{
    struct stat info;  // filled by stat; read only when it succeeds
    return stat(path.c_str(), &info) == 0;
}

// True when glibc, searching this folder, might find a file of that name:
// directly in it or in a folder up to kDeepestCapabilityFolder levels below.
// Entries directly in the folder have depth 0; folders at the deepest level
// are looked at but not entered.
bool MayHold(const fs::path& folder, const std::string& name)
{
    if (AnythingAt(folder / name))
        return true;
    std::error_code error;
    const auto options =
        fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink;
    fs::recursive_directory_iterator it(folder, options, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name)
            return true;
        if (it.depth() >= kDeepestCapabilityFolder)
            it.disable_recursion_pending();
    }
    return false;
}

// Drops the reference that dlopen(nullptr) takes on the program.
struct CloseHandle {
    void operator()(void* handle) const { dlclose(handle); }
};
using ProgramHandle = std::unique_ptr<void, CloseHandle>;

// The folders glibc searches for a bare name opened by this program, in order:
// RPATH, LD_LIBRARY_PATH, RUNPATH and the system folders. The ld.so.cache is
// not among them, nor are the capability subfolders. Entries appear as
// written, so "lib" and "./lib" stay relative. Every empty element of a
// non-empty LD_LIBRARY_PATH (":", ":/x", "/x:", "/x::/y") appears as ".", while
// an LD_LIBRARY_PATH that is empty as a whole adds nothing.
std::vector<std::string> SearchFolders()
{
    const ProgramHandle program(dlopen(nullptr, RTLD_NOW));
    if (!program)
        throw loader::LoadError("dlopen(NULL): " + LinkerText());

    Dl_serinfo size{};
    if (dlinfo(program.get(), RTLD_DI_SERINFOSIZE, &size) != 0)
        throw loader::LoadError("dlinfo(RTLD_DI_SERINFOSIZE): " + LinkerText());

    // A vector of Dl_serinfo gives the buffer the alignment the list needs.
    std::vector<Dl_serinfo> buffer(size.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* info = buffer.data();
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(program.get(), RTLD_DI_SERINFO, info) != 0)
        throw loader::LoadError("dlinfo(RTLD_DI_SERINFO): " + LinkerText());

    std::vector<std::string> folders;
    for (unsigned int i = 0; i < info->dls_cnt; ++i)
        folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

// What to hand to dlopen for a bare name that is not beside the executable.
//
// glibc opens relative search folders against the working directory. When no
// relative folder can reach a file of that name, the bare name goes to dlopen,
// which then finds exactly what the standard search finds, including the
// ld.so.cache and the capability subfolders. Otherwise the absolute folders
// are walked in glibc's order and the first one holding the name is loaded by
// full path; that walk sees neither the cache nor the capability subfolders.
std::string StandardSearchTarget(const std::string& name)
{
    const std::vector<std::string> folders = SearchFolders();
    const auto isRelative = [](const std::string& folder) { return folder.empty() || folder[0] != '/'; };
    const bool workingDirectoryReachable = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return isRelative(folder) && MayHold(folder, name);
    });
    if (!workingDirectoryReachable)
        return name;

    for (const std::string& folder : folders) {
        const fs::path candidate = fs::path(folder) / name;
        if (!isRelative(folder) && ReachableAt(candidate))
            return candidate.string();
    }
    throw loader::LoadError(name + ": not found in the library search path outside the working directory");
}

// Loads a name without '/': beside the executable first, then the standard search.
HMODULE LoadBareName(std::string_view name)
{
    // The path is built in a buffer that the thread keeps, so that a press
    // allocates nothing for it, and is left as it is when the name is the
    // one it was last built for.
    thread_local std::string besideExecutable;
    try {
        // The folder the program was started from, read once.
        static const std::string folder = [] {
            std::string path = loader::ExecutableDirectory().string();
            if (path.back() != '/')
                path += '/';
            return path;
        }();
        if (besideExecutable.size() != folder.size() + name.size() ||
            std::string_view(besideExecutable).substr(folder.size()) != name)
            besideExecutable.assign(folder).append(name);
    } catch (const fs::filesystem_error& error) {
        throw loader::LoadError(error.what());
    }
    // Whatever lies beside the executable is what the caller meant, so a
    // failure to load it is final and the search goes no further.
    if (AnythingAt(besideExecutable.c_str()))
        return Open(besideExecutable);
    return Open(StandardSearchTarget(std::string(name)));
}

// True when the library itself defines what lies at the address: by the
// range the loader recorded, or, for a library loaded beyond what the record
// holds, by the dynamic linker's own map of the address.
bool DefinedBy(void* handle, void* address)
{
    const loader::Ownership owner = loader::RecordedOwnership(handle, address);
    if (owner != loader::Ownership::Unrecorded)
        return owner == loader::Ownership::Inside;
    const link_map* own = loader::LinkMapOf(handle);
    dl_find_object found{};
    return own != nullptr && _dl_find_object(address, &found) == 0 && found.dlfo_link_map == own;
}

}  // namespace

namespace loader {

fs::path ExecutablePath()
{
    // readlink(2) into a buffer that grows until the whole link fits.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            throw fs::filesystem_error("read_symlink", "/proc/self/exe",
                                       std::error_code(errno, std::generic_category()));
        if (std::size_t(length) < path.size()) {
            path.resize(std::size_t(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

HMODULE Load(std::string_view fileName)
{
    // dlopen("") hands back the program itself, and dlopen would cut a name at
    // an embedded NUL, so neither kind of name reaches it.
    if (fileName.empty() || fileName.find('\0') != std::string_view::npos)
        throw LoadError("invalid library name");

    if (fileName.find('/') != std::string_view::npos)
        return Open(std::string(fileName));
    return LoadBareName(fileName);
}

}  // namespace loader

HMODULE loader::api::LoadLibraryA(const char* lpLibFileName)
{
    if (lpLibFileName == nullptr)
        return nullptr;
    try {
        return loader::Load(lpLibFileName);
    } catch (const loader::LoadError&) {
        return nullptr;
    }
}

auto loader::api::GetProcAddress(HMODULE hModule, const char* lpProcName) -> void (*)()
{
    if (hModule == nullptr || lpProcName == nullptr)
        return nullptr;
    void* address = dlsym(hModule, lpProcName);
    if (address == nullptr)
        return nullptr;
    // dlsym also finds symbols of the libraries this one depends on. Only the
    // library's own definitions count as its exports.
    if (!DefinedBy(hModule, address))
        return nullptr;
    return std::bit_cast<void (*)()>(address);
}

bool loader::api::FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule == nullptr)
        return false;
    // The library's shutdown code runs inside dlclose; a crash there ends the
    // process with a line that names the library.
    const link_map* map = loader::LinkMapOf(hLibModule);
    const loader::residency::ReleaseWatch watch(hLibModule, map);
    loader::RecordRelease(hLibModule);
    const loader::LibraryPhaseMark mark(loader::LibraryPhase::Shutdown,
                                        map != nullptr && map->l_name != nullptr ? map->l_name : "library");
    const loader::LibraryCodeScope libraryCode;
    return dlclose(hLibModule) == 0;
}

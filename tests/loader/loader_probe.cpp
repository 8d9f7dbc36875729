// loader_probe NAME
//
// Loads NAME through loader::Load and prints one line: "loaded <path>" with the
// absolute path of the library the dynamic linker mapped, or "failed: <text>"
// with the loader's error text. Exits with 0 when loaded and 1 when not.

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "LibraryHandle.h"

namespace {

// The library's path as the linker recorded it, made absolute against the
// working directory so that a library opened by a relative path shows as such.
std::string MappedPath(HMODULE handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return std::string("<dlinfo(RTLD_DI_LINKMAP): ") + dlerror() + ">";
    const std::unique_ptr<char, decltype(&std::free)> absolute(realpath(map->l_name, nullptr), &std::free);
    return absolute ? absolute.get() : map->l_name;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: loader_probe NAME\n";
        return 2;
    }
    try {
        const testing_support::ScopedLibrary library(loader::Load(argv[1]));
        std::cout << "loaded " << MappedPath(library.get()) << '\n';
        return 0;
    } catch (const loader::LoadError& error) {
        std::cout << "failed: " << error.what() << '\n';
        return 1;
    }
}

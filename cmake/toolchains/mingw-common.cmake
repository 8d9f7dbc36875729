# Shared by the MinGW-w64 toolchain files: a native Win32 build cross-compiled on
# Debian. The including file sets HARNESS_MINGW_TRIPLET first.
#
# The -posix compilers are named explicitly: GCC 12's win32 thread model has no
# std::mutex, and the unsuffixed names point to that model once both are installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HARNESS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HARNESS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HARNESS_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HARNESS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable and DLL links the C++ and threading run-times statically, so
# that it imports system DLLs only and runs when copied alone into any folder.
# -static-libgcc -static-libstdc++ alone would still import libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Native 32-bit Windows build with MinGW-w64. These machines cannot run 32-bit
# code, so this build is compiled, linked and inspected, never run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HARNESS_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

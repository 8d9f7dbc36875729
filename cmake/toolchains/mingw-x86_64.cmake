# Native 64-bit Windows build with MinGW-w64; run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HARNESS_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

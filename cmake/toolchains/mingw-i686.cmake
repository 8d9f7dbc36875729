# Native 32-bit Windows build with MinGW-w64. Its programs run under 32-bit
# Wine where the machine executes 32-bit programs (scripts/wine runs32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HARNESS_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

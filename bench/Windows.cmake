# The benchmarks of a Windows build, run under Wine by bench/run, each against
# a baseline in the same kind of process:
#   press_cycle_loop       the press without its dialog, the harness's way and
#                          the bare LoadLibraryA / GetProcAddress / call /
#                          FreeLibrary way, with a plain timing loop;
#   baseline_window_win32  a bare Win32 window with the harness's captions,
#                          which the start-up benchmark times against
#                          Harness.exe with the Linux build's expose_watch;
#   baseline_window_win32_platform
#                          the same window with the harness's manifest and COM
#                          initialised, for information: what the forms layer
#                          asks of Windows at start-up, apart from the rest;
#   scan_press_win32       presses over the scanning library, each timed inside
#                          the process, with its memory after each, for the
#                          Windows rows of bench/scan/run against the Linux
#                          library; building it builds the library and the
#                          TWAIN test source it scans from.
# Google Benchmark and callgrind do not come into it: neither runs Windows code.

bench_program(press_cycle_loop press_cycle_loop.cpp)
target_link_libraries(press_cycle_loop PRIVATE bench_press_cycle)

bench_program(baseline_window_win32 baseline_window_win32.cpp)
set_target_properties(baseline_window_win32 PROPERTIES WIN32_EXECUTABLE ON)

set(bench_manifest_rc ${CMAKE_CURRENT_BINARY_DIR}/baseline_manifest.rc)
# RT_MANIFEST; written only when it changes, so that configuring again rebuilds nothing.
file(CONFIGURE OUTPUT ${bench_manifest_rc} CONTENT "1 24 \"${HARNESS_MANIFEST}\"\n" @ONLY)
set_source_files_properties(${bench_manifest_rc} PROPERTIES OBJECT_DEPENDS ${HARNESS_MANIFEST})
bench_program(baseline_window_win32_platform baseline_window_win32.cpp ${bench_manifest_rc})
set_target_properties(baseline_window_win32_platform PROPERTIES WIN32_EXECUTABLE ON)
target_compile_definitions(baseline_window_win32_platform PRIVATE BASELINE_PLATFORM)
target_link_libraries(baseline_window_win32_platform PRIVATE ole32)

bench_program(scan_press_win32 scan/scan_press_win32.cpp)
target_link_libraries(scan_press_win32 PRIVATE ole32 psapi)
add_dependencies(scan_press_win32 scanlib twain_source)

# Where bench/run finds the programs, the harness's own among them, and
# bench/scan/run the scan bench's host, the library and the source.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/programs.txt CONTENT
"harness=$<TARGET_FILE:harness>
scan_press=$<TARGET_FILE:scan_press_win32>
scan_library=$<TARGET_FILE:scanlib>
scan_source=$<TARGET_FILE:twain_source>
press_cycle_loop=$<TARGET_FILE:press_cycle_loop>
baseline_window=$<TARGET_FILE:baseline_window_win32>
baseline_window_platform=$<TARGET_FILE:baseline_window_win32_platform>
")

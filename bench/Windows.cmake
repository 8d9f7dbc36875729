# The benchmarks of a Windows build, run under Wine by bench/run, each against
# a baseline in the same kind of process:
#   press_cycle_loop       the press without its dialog, the harness's way and
#                          the bare LoadLibraryA / GetProcAddress / call /
#                          FreeLibrary way, with a plain timing loop;
#   baseline_window_win32  a bare Win32 window with the harness's captions,
#                          which the start-up benchmark times against
#                          Harness.exe with the Linux build's expose_watch.
# Google Benchmark and callgrind do not come into it: neither runs Windows code.

bench_program(press_cycle_loop press_cycle_loop.cpp)
target_link_libraries(press_cycle_loop PRIVATE bench_press_cycle)

bench_program(baseline_window_win32 baseline_window_win32.cpp)
set_target_properties(baseline_window_win32 PROPERTIES WIN32_EXECUTABLE ON)

# Where bench/run finds the programs; the harness's own once the build has it.
set(bench_harness_line "")
if(TARGET harness)
  set(bench_harness_line "harness=$<TARGET_FILE:harness>\n")
endif()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/programs.txt CONTENT
"${bench_harness_line}press_cycle_loop=$<TARGET_FILE:press_cycle_loop>
baseline_window=$<TARGET_FILE:baseline_window_win32>
")

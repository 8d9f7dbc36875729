# The end-to-end suite of a Windows build: the real Harness.exe under Wine on
# a private Xvfb display with openbox, driven by a probe of our own that runs
# in the same Wine prefix, and by the X tools from outside. Each test class
# gets a Wine prefix and server of its own (see xwine.py). It runs in both
# builds, each under the Wine loader of its bitness.

# The probe: finds windows, reads controls and the clipboard, types.
add_executable(e2e_probe win32/probe.cpp)
set_target_properties(e2e_probe PROPERTIES OUTPUT_NAME probe)
target_link_libraries(e2e_probe PRIVATE psapi gdi32 user32 shell32)

# Starts a program with the shared heap's address already taken.
add_executable(e2e_reserve_launcher win32/reserve_launcher.cpp)
set_target_properties(e2e_reserve_launcher PROPERTIES OUTPUT_NAME reserve_launcher)
target_link_libraries(e2e_reserve_launcher PRIVATE sharemem shell32)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# harness_add_wine_e2e(<script> <class>...)
# One test per class of the script: e2e.wine.<class>, running <class>Tests.
function(harness_add_wine_e2e script)
  foreach(suite ${ARGN})
    set(test e2e.wine.${suite})
    add_test(NAME ${test}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script} -v ${suite}Tests)
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "E2E_BUILD=${CMAKE_BINARY_DIR};E2E_PROGRAM=$<TARGET_FILE:harness>;E2E_FIXTURES=${HARNESS_FIXTURE_DIR};E2E_PROBE=$<TARGET_FILE:e2e_probe>;E2E_RESERVE_LAUNCHER=$<TARGET_FILE:e2e_reserve_launcher>;E2E_LOCALES=${HARNESS_LOCALE_DIR};E2E_WINE=${PROJECT_SOURCE_DIR}/scripts/wine;E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts;E2E_POINTER_BYTES=${CMAKE_SIZEOF_VOID_P}"
      TIMEOUT 300
      # A display, a window manager and the program: two cores' worth, so that a
      # run with as many jobs as cores does not starve the windows of time.
      PROCESSORS 2
      LABELS e2e)
  endforeach()
endfunction()

# The probe that the other suites drive.
harness_add_wine_e2e(test_windows_probe.py Probe)

# A press of 调用: the text in our dialog, where the library is looked for,
# the boxes' captions, the locale's code page and the thread of the call.
harness_add_wine_e2e(test_windows_call.py Call Load Title Locale Apartment)
set_tests_properties(e2e.wine.Locale PROPERTIES FIXTURES_REQUIRED test_locales)

# The message dialog's size: wide words and texts taller than the screen.
harness_add_wine_e2e(test_windows_dialog_size.py DialogSize)

# The main window: its geometry, keys, focus and closing.
harness_add_wine_e2e(test_windows_window.py Geometry Keyboard Focus Closing)

# Faults and exceptions in the library's call, as the error box.
harness_add_wine_e2e(test_windows_fault.py Fault)

# A press while it runs: no input to the main window, nothing typed ahead kept.
harness_add_wine_e2e(test_windows_press.py Press TypeAhead)

# The box that start-up shows when the shared heap cannot be set up.
harness_add_wine_e2e(test_windows_startup.py Startup)

# The harness's window and message loop stay its own: a quit request the
# library posts, a main window it hides or destroys.
harness_add_wine_e2e(test_windows_main_window.py LibraryQuit MainWindowKept)

# Libraries that end badly: a shutdown that does not return in time, and
# endings of the process that run no code of the harness.
harness_add_wine_e2e(test_windows_endings.py UnloadLimit UnseenEnding)

# The scanning library itself, with the project's TWAIN test source installed
# in the class's own prefix: each press scans a page into a new PDF.
harness_add_wine_e2e(test_windows_scan.py Scan)
set_property(TEST e2e.wine.Scan APPEND PROPERTY ENVIRONMENT
  "E2E_SCANLIB=$<TARGET_FILE:scanlib>;E2E_TWAIN_SOURCE=$<TARGET_FILE:twain_source>")

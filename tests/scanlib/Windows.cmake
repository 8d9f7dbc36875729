# The scanning library's Windows parts on their own (WindowsCoreTest.cpp).
add_executable(scanlib_windows_tests WindowsCoreTest.cpp)
target_link_libraries(scanlib_windows_tests PRIVATE scanlib_core GTest::gtest_main)
gtest_discover_tests(scanlib_windows_tests TEST_PREFIX "scanlib." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)

# The TWAIN acquisition with the project's test source, through Wine's manager
# in the build's prefix (WindowsAcquisitionTest.cpp); the pattern gives the
# pixels a page must have.
add_executable(scanlib_windows_acquisition_tests WindowsAcquisitionTest.cpp)
target_link_libraries(scanlib_windows_acquisition_tests PRIVATE scanlib_core twain_pattern GTest::gtest_main)
add_dependencies(scanlib_windows_acquisition_tests twain_source)
gtest_discover_tests(scanlib_windows_acquisition_tests TEST_PREFIX "scanlib.twain." NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED twain_source TIMEOUT 120)

# The acquisition with Wine's manager turned off, and with every source turned
# off though ours is installed (WindowsUnavailableTest.cpp).
add_executable(scanlib_windows_unavailable_tests WindowsUnavailableTest.cpp)
target_link_libraries(scanlib_windows_unavailable_tests PRIVATE scanlib_core GTest::gtest_main)
set(scanlib_wine_off "mscoree,mshtml,winemenubuilder.exe,gphoto2.ds")
foreach(unavailable manager sources)
  if(unavailable STREQUAL "manager")
    set(turned_off "${scanlib_wine_off},twain_32,twaindsm=d")
  else()
    set(turned_off "${scanlib_wine_off},sane.ds=d")
  endif()
  add_test(NAME scanlib.twain.Unavailable.${unavailable} COMMAND scanlib_windows_unavailable_tests)
  set_tests_properties(scanlib.twain.Unavailable.${unavailable} PROPERTIES
    FIXTURES_REQUIRED twain_source TIMEOUT 120
    ENVIRONMENT "QUILMET_TEST_UNAVAILABLE=${unavailable};WINEDLLOVERRIDES=${turned_off}")
endforeach()

# The whole library, Quilmet.Dll, loaded, called and released by a host of
# its own under Wine (WindowsScanHost.cpp), its PDFs checked on this machine
# with qpdf and pdfimages (test_windows_scan.py). Each class of the script is
# a test of its own, with a Wine prefix and server of its own made from the
# build's, where the test source is installed. The interpreter is named by
# its path: CTest would run a target through the build's emulator, Wine.
add_executable(scanlib_windows_scan_host WindowsScanHost.cpp)
target_link_libraries(scanlib_windows_scan_host PRIVATE twain_pattern sharemem psapi gdi32 user32 shell32 ole32)
add_dependencies(scanlib_windows_scan_host scanlib twain_source)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Class and time limit, a few times what each took here with the other
# classes beside it (Pages 17 s, Failures 15 s, Presses 35 s, Documents 7 s);
# the page wait alone takes the library's full minute.
set(scanlib_dll_classes Pages 240 Failures 180 PageWait 180 Presses 240 Documents 120)
while(scanlib_dll_classes)
  list(POP_FRONT scanlib_dll_classes class timeout)
  add_test(NAME scanlib.dll.${class}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_windows_scan.py -v ${class}Tests)
  set_tests_properties(scanlib.dll.${class} PROPERTIES
    ENVIRONMENT "SCAN_BUILD=${CMAKE_BINARY_DIR};SCAN_HOST=$<TARGET_FILE:scanlib_windows_scan_host>;SCAN_LIBRARY=$<TARGET_FILE:scanlib>;SCAN_WINE=${PROJECT_SOURCE_DIR}/scripts/wine;SCAN_LOCALES=${HARNESS_LOCALE_DIR};SCAN_WORK=${CMAKE_CURRENT_BINARY_DIR}/dll-work"
    FIXTURES_REQUIRED "twain_source;test_locales"
    TIMEOUT ${timeout}
    LABELS scanlib)
endwhile()

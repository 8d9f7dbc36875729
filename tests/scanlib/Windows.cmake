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

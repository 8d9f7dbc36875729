# The scanning library's Windows parts on their own (WindowsCoreTest.cpp).
add_executable(scanlib_windows_tests WindowsCoreTest.cpp)
target_link_libraries(scanlib_windows_tests PRIVATE scanlib_core GTest::gtest_main)
gtest_discover_tests(scanlib_windows_tests TEST_PREFIX "scanlib." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)

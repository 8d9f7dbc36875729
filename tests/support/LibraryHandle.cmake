# test_library: tests/support/LibraryHandle.h, for the test suites and the
# benchmarks, which are built without the test suites too.
include_guard(GLOBAL)
if(WIN32)
  add_library(test_library STATIC ${CMAKE_CURRENT_LIST_DIR}/LibraryHandleWin32.cpp)
else()
  add_library(test_library STATIC ${CMAKE_CURRENT_LIST_DIR}/LibraryHandlePosix.cpp)
  target_link_libraries(test_library PRIVATE ${CMAKE_DL_LIBS})
endif()
target_include_directories(test_library PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_library PUBLIC loader)

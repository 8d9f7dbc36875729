# Run by cpack once a Windows zip is made (CPACK_POST_BUILD_SCRIPTS): reads the
# archive back and checks its entries, the program's bytes and architecture and
# the README's line ends. A zip that fails is removed, so that none is left
# half-checked, and cpack fails.

function(fail archive why)
  file(REMOVE ${archive})
  message(FATAL_ERROR "CheckWindowsZip: ${archive}: ${why}")
endfunction()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive}
    OUTPUT_VARIABLE names RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    fail(${archive} "cannot be listed: ${error}")
  endif()
  string(REGEX REPLACE "\n$" "" names "${names}")
  string(REPLACE "\n" ";" names "${names}")
  if(NOT names STREQUAL "Harness.exe;README.txt")
    fail(${archive} "holds ${names}, expected Harness.exe and README.txt")
  endif()

  # Extracting checks every entry's CRC.
  set(unpacked ${CPACK_TOPLEVEL_DIRECTORY}/check)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive}
    WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT error STREQUAL "")
    fail(${archive} "has a damaged entry: ${error}")
  endif()

  file(SHA256 ${unpacked}/Harness.exe packed)
  file(SHA256 ${CPACK_HARNESS_STRIPPED} built)
  if(NOT packed STREQUAL built)
    fail(${archive} "Harness.exe differs from the build's, stripped (${CPACK_HARNESS_STRIPPED})")
  endif()

  # The machine field, two bytes after the "PE\0\0" that the word at 60 points to.
  file(READ ${unpacked}/Harness.exe pe OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" pe "${pe}")
  math(EXPR pe "${pe}")
  file(READ ${unpacked}/Harness.exe header OFFSET ${pe} LIMIT 6 HEX)
  string(REGEX REPLACE "^50450000(..)(..)$" "\\2\\1" machine "${header}")
  if(NOT machine STREQUAL CPACK_HARNESS_MACHINE)
    fail(${archive} "Harness.exe is no Windows program for machine ${CPACK_HARNESS_MACHINE} (header ${header})")
  endif()

  # file(READ) would drop the carriage returns: the bytes are compared in hex,
  # a space after each.
  file(READ ${unpacked}/README.txt text HEX)
  string(REGEX REPLACE "(..)" "\\1 " text "${text}")
  string(REPLACE "0d 0a " "" rest "${text}")
  if(rest MATCHES "(^| )(0a|0d) ")
    fail(${archive} "README.txt has line ends other than CR LF")
  endif()
  file(REMOVE_RECURSE ${unpacked})
endforeach()

# What `cmake --install` puts in place, and the packages CPack makes of it
# (`cpack --preset <build>`, or scripts/package for both Windows zips).
#
# Windows: Harness-windows-<arch>.zip for Windows users, holding Harness.exe
# without its debugging sections and README.txt (UTF-8 with a byte order mark,
# CR LF line ends), and nothing else. The harness is the product: a user puts
# it beside the Quilmet.Dll they are working on. The example scanning library
# would only stand in the way of theirs, and the TWAIN test source is of use
# only once installed into the system's twain_32 or twain_64 folder, which is
# what scripts/twain-source does for a Wine prefix, not what a user should do.
# Every entry carries SOURCE_DATE_EPOCH, else the last commit's time
# (cmake/CPackOptions.cmake), and the stripped program keeps its link time, so
# the same build gives the same archive; each archive is read back and checked
# before CPack reports it (cmake/CheckWindowsZip.cmake).
#
# Linux: quilmet-harness_<version>_<arch>.deb, with the harness and the example
# scanning library together in /usr/lib/quilmet-harness/, since the harness
# loads Quilmet.Dll from beside its own file (the path /proc/self/exe gives,
# which sees through links), and /usr/bin/harness, a link to the program. Its
# dependencies are what dpkg-shlibdeps finds the two files need.
set(HARNESS_VERSION 0.1.0)

set(CPACK_PACKAGE_NAME quilmet-harness)
set(CPACK_PACKAGE_VERSION ${HARNESS_VERSION})
set(CPACK_PACKAGE_VENDOR "Quilmet harness developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Harness for trying out Quilmet.Dll by hand")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
set(CPACK_HARNESS_SOURCE_DIR ${PROJECT_SOURCE_DIR})

if(WIN32)
  set(arch ${CMAKE_SYSTEM_PROCESSOR})
  set(package ${CMAKE_BINARY_DIR}/package)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(HARNESS_BITNESS 64-bit)
    set(CPACK_HARNESS_MACHINE 8664)
    set(HARNESS_README_DIFFERENCES "\
addresses in its boxes have 16 digits, and a C++ exception that a library
built with MinGW throws out of CreatePDFFromTwain reaches the harness itself.")
  else()
    set(HARNESS_BITNESS 32-bit)
    set(CPACK_HARNESS_MACHINE 014c)
    set(HARNESS_README_DIFFERENCES "\
addresses in its boxes have 8 digits, and a C++ exception that a library
built with MinGW throws out of CreatePDFFromTwain cannot reach the harness
(each 32-bit module carries an unwinder of its own): the library's runtime
ends it in std::terminate, and the box shows the text that the runtime
reports for it, the same text the 64-bit build shows.")
  endif()

  # The README that tells a Windows user where to put the library, how to use
  # the window and what each box means. With the byte order mark, every
  # Notepad reads the Chinese captions as UTF-8.
  set(HARNESS_README_TITLE "Harness for Quilmet.Dll, ${HARNESS_BITNESS} Windows (${arch})")
  string(LENGTH "${HARNESS_README_TITLE}" length)
  string(REPEAT "=" ${length} HARNESS_README_UNDERLINE)
  set(template ${PROJECT_SOURCE_DIR}/cmake/WindowsReadme.txt.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} readme)
  string(CONFIGURE "${readme}" readme @ONLY)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  string(ASCII 239 187 191 byte_order_mark)
  set(readme "${byte_order_mark}${readme}")
  # Replaced only when it changes. (file(READ) would drop the carriage
  # returns, so the old one is not read back to compare.)
  file(WRITE ${package}/README.txt.new "${readme}")
  file(COPY_FILE ${package}/README.txt.new ${package}/README.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${package}/README.txt.new)

  # The user's copy of the program needs no debugging sections; the build's
  # keeps them for the tests' backtraces.
  add_custom_command(OUTPUT ${package}/Harness.exe
    COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DPROGRAM=$<TARGET_FILE:harness> -DOUTPUT=${package}/Harness.exe
      -P ${PROJECT_SOURCE_DIR}/cmake/StripDebug.cmake
    DEPENDS harness ${PROJECT_SOURCE_DIR}/cmake/StripDebug.cmake
    COMMENT "Stripping the debugging sections from Harness.exe for the package")
  add_custom_target(harness_stripped ALL DEPENDS ${package}/Harness.exe)

  install(PROGRAMS ${package}/Harness.exe DESTINATION . COMPONENT harness)
  install(FILES ${package}/README.txt DESTINATION . COMPONENT readme)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # As components, the files go into the zip in the order of the components'
  # names, harness then readme; without, in the order the file system lists
  # the staging folder, which differs between machines.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_FILE_NAME Harness-windows-${arch})
  set(CPACK_HARNESS_STRIPPED ${package}/Harness.exe)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsZip.cmake)
else()
  set(private lib/${CPACK_PACKAGE_NAME})
  install(TARGETS harness RUNTIME DESTINATION ${private})
  install(TARGETS scanlib LIBRARY DESTINATION ${private})
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/harness\")
    message(STATUS \"Installing: \${link} -> ../${private}/$<TARGET_FILE_NAME:harness>\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${private}/$<TARGET_FILE_NAME:harness> \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")

  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quilmet harness developers <harness@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The first line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
A window with two buttons: one loads Quilmet.Dll from beside the program,
calls its export CreatePDFFromTwain, shows the text it returns and unloads
the library again; the other ends the program. It comes with the example
scanning library, which scans one page through SANE and writes it as a PDF
in the documents folder. Start it as harness.")
endif()

include(CPack)

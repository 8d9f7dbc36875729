# Read by cpack before each package is made (CPACK_PROJECT_CONFIG_FILE).
#
# CPack dates every entry with SOURCE_DATE_EPOCH when it is set; without it,
# the last commit's time stands in, so that the same build gives the same
# package. Zip entries cannot be dated before 1980-01-01, and they hold the
# date in local time: UTC makes it the same on every machine.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_HARNESS_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT stamp MATCHES "^[0-9]+$")
    set(stamp 0)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${stamp})
endif()
if(CPACK_GENERATOR STREQUAL "ZIP" AND "$ENV{SOURCE_DATE_EPOCH}" LESS 315532800)
  set(ENV{SOURCE_DATE_EPOCH} 315532800)
endif()
set(ENV{TZ} UTC)

# cmake -DSTRIP=<strip> -DPROGRAM=<exe> -DOUTPUT=<copy> -P StripDebug.cmake
#
# Writes a copy of a Windows program without its debugging sections. strip
# stamps a PE image with the time it runs unless SOURCE_DATE_EPOCH says
# otherwise; the copy keeps the program's own link time (the COFF header's
# TimeDateStamp), so the same build strips to the same bytes.

# The little-endian 32-bit word at a file offset, as a number.
function(read_word file offset out)
  file(READ ${file} bytes OFFSET ${offset} LIMIT 4 HEX)
  if(NOT bytes MATCHES "^(..)(..)(..)(..)$")
    message(FATAL_ERROR "StripDebug: ${file} ends before offset ${offset}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

read_word(${PROGRAM} 60 pe)  # e_lfanew, where "PE\0\0" is
file(READ ${PROGRAM} signature OFFSET ${pe} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "StripDebug: ${PROGRAM} is no Windows program")
endif()
math(EXPR stamp_offset "${pe} + 8")  # after the signature, Machine and NumberOfSections
read_word(${PROGRAM} ${stamp_offset} linked)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${linked} ${STRIP} --strip-debug -o ${OUTPUT}.part ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "StripDebug: ${STRIP} failed on ${PROGRAM}: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})

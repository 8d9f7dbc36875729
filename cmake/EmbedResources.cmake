# harness_embed_resources(<target> [ICON <xpm>] [LAYOUTS <file>...])
#
# Builds a small static library that defines forms::ProgramResources() with the
# given files' bytes, so that a program carries its icon and form layouts inside
# the binary. The library is rebuilt whenever one of the files changes.
set(HARNESS_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedResourcesScript.cmake)

function(harness_embed_resources target)
  cmake_parse_arguments(ARG "" "ICON" "LAYOUTS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(inputs)
  foreach(file IN LISTS ARG_ICON ARG_LAYOUTS)
    get_filename_component(abs ${file} ABSOLUTE)
    list(APPEND inputs ${abs})
  endforeach()
  set(icon "")
  if(ARG_ICON)
    get_filename_component(icon ${ARG_ICON} ABSOLUTE)
  endif()
  set(layouts)
  foreach(file IN LISTS ARG_LAYOUTS)
    get_filename_component(abs ${file} ABSOLUTE)
    list(APPEND layouts ${abs})
  endforeach()
  string(REPLACE ";" "|" layouts_arg "${layouts}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DICON=${icon} "-DLAYOUTS=${layouts_arg}"
            -P ${HARNESS_EMBED_SCRIPT}
    DEPENDS ${inputs} ${HARNESS_EMBED_SCRIPT}
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  # An object library: its definition must reach the link whatever the order.
  add_library(${target} OBJECT ${out})
  target_link_libraries(${target} PUBLIC forms_headers)
endfunction()

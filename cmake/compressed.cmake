# Installed files that Debian wants compressed (manual pages, the changelog)
# are made by the build with gzip -9n: the greatest compression, and no
# name or time stamp in the header, so the bytes depend on the file alone.
include_guard(GLOBAL)

# koldar_gzip(TARGET SOURCE...): NAME.gz of each source, in gz/ of the
# current binary directory (never beside the source, even in an in-source
# build), made by TARGET as part of the default build; their paths are left
# in TARGET_files.
function(koldar_gzip target)
  set(outputs)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/gz/${name})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${path} ${copy}
                       COMMAND gzip -9nf ${copy}
                       DEPENDS ${path}
                       VERBATIM)
    list(APPEND outputs ${copy}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set(${target}_files ${outputs} PARENT_SCOPE)
endfunction()

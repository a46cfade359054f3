# koldar_library(NAME DEPS...)
# Builds the library of the calling directory from every *.cc in it except
# the tests (*_test.cc) and program entry points (*_main.cc), and one test
# program NAME_tests from its *_test.cc files. Subdirectories are not
# looked into: each holds a library of its own (src/expand/zip/, say), so
# its test program links only what that library names.
function(koldar_library name)
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER lib_sources EXCLUDE REGEX "(_test|_main)\\.cc$")
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
  if(KOLDAR_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main)
    if(TARGET koldar_testing)
      target_link_libraries(${name}_tests PRIVATE koldar_testing)
    endif()
    target_compile_definitions(${name}_tests PRIVATE
      KOLDAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KOLDAR_BINARY_DIR="${CMAKE_BINARY_DIR}"
      KOLDAR_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "KOLDAR_BIN=${CMAKE_BINARY_DIR}/bin")
  endif()
endfunction()

# koldar_program(NAME SOURCE DEPS...)
function(koldar_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# Helpers shared by the CMakeLists of the libraries and programs.

# suite_sources(<var> <dir>): the library sources of <dir>, that is every .cc
# file there except tests (*_test.cc) and program entry points (*_main.cc).
function(suite_sources var dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_(test|main)\\.cc$")
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# suite_tests(<name> <dir> LIBS <libs...>): one test executable made of every
# *_test.cc in <dir>, linked with the test support library, registered with
# CTest case by case.
function(suite_tests name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT SUITE_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "SUITE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# suite_program(<name> <main source> LIBS <libs...>): one console program.
function(suite_program name main)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Linked statically, the C++ and C runtimes included: a run on a small
  # file then spends no time on loading and relocating shared libraries,
  # which takes longer than the work itself. The programs call nothing that
  # needs the shared C library (no name services, no dlopen). The sanitizers
  # bring runtimes of their own and keep the shared ones.
  if(NOT SUITE_SANITIZE AND NOT SUITE_FUZZ)
    target_link_options(${name} PRIVATE -static)
  endif()
endfunction()

# suite_test_program(<name> SOURCES <tests...> LIBS <libs...>): one test
# executable made of the named test sources, for folders that hold several
# programs, each with its own tests.
function(suite_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SUITE_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "SUITE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# batchmill: command templates, the batch walk, the command runner and the
# program. It links the console tool kit only.
add_library(batchmill_tool STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_template.cc
  ${CMAKE_CURRENT_LIST_DIR}/command_runner.cc
  ${CMAKE_CURRENT_LIST_DIR}/batch_job.cc
  ${CMAKE_CURRENT_LIST_DIR}/batchmill.cc)
target_include_directories(batchmill_tool PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(batchmill_tool PUBLIC kit)
suite_program(batchmill ${CMAKE_CURRENT_LIST_DIR}/batchmill_main.cc LIBS batchmill_tool)

suite_test_program(batchmill_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_template_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/command_runner_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/batchmill_test.cc
  LIBS batchmill_tool)

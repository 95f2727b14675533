# shelflist and shelfseek: folder walks over MIDI files, the file summary,
# the listing lines and the text search.
add_library(shelf_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/midi_file_load.cc
  ${CMAKE_CURRENT_LIST_DIR}/midi_file_summary.cc
  ${CMAKE_CURRENT_LIST_DIR}/walk_status.cc
  ${CMAKE_CURRENT_LIST_DIR}/folder_walk.cc
  ${CMAKE_CURRENT_LIST_DIR}/shelf_lister.cc
  ${CMAKE_CURRENT_LIST_DIR}/shelflist.cc
  ${CMAKE_CURRENT_LIST_DIR}/shelfseek_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/shelfseek.cc)
target_include_directories(shelf_tools PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shelf_tools PUBLIC midi kit)
suite_program(shelflist ${CMAKE_CURRENT_LIST_DIR}/shelflist_main.cc LIBS shelf_tools)
suite_program(shelfseek ${CMAKE_CURRENT_LIST_DIR}/shelfseek_main.cc LIBS shelf_tools)

suite_test_program(shelf_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/midi_file_summary_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/shelflist_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/shelfseek_test.cc
  LIBS shelf_tools)

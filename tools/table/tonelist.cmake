# tonelog and tonebake: the note list, MIDI file to text and back.

add_library(note_list STATIC note_list_format.cc note_list_printer.cc note_list_reader.cc)
target_include_directories(note_list PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(note_list PUBLIC midi midi_names kit)

add_library(tonelog_tool STATIC tonelog.cc)
target_link_libraries(tonelog_tool PUBLIC note_list)
suite_program(tonelog tonelog_main.cc LIBS tonelog_tool)

add_library(tonebake_tool STATIC tonebake.cc)
target_link_libraries(tonebake_tool PUBLIC note_list)
suite_program(tonebake tonebake_main.cc LIBS tonebake_tool)

suite_test_program(tonelist_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/note_list_format_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/note_list_reader_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tonelog_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tonebake_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/note_list_round_trip_test.cc
  LIBS tonelog_tool tonebake_tool)

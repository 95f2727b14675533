# gridout and gridin: the CSV event table, both directions.

# The table format, its writer and its reader, and the rows-to-events builder.
add_library(csv_table STATIC
  ${CMAKE_CURRENT_LIST_DIR}/csv_table_format.cc
  ${CMAKE_CURRENT_LIST_DIR}/csv_writer.cc
  ${CMAKE_CURRENT_LIST_DIR}/csv_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/csv_events.cc)
target_include_directories(csv_table PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(csv_table PUBLIC midi midi_names kit)

# gridout: MIDI file to CSV event table.
add_library(gridout_tool STATIC ${CMAKE_CURRENT_LIST_DIR}/gridout.cc)
target_link_libraries(gridout_tool PUBLIC csv_table)
suite_program(gridout ${CMAKE_CURRENT_LIST_DIR}/gridout_main.cc LIBS gridout_tool)

# gridin: CSV event table to MIDI file.
add_library(gridin_tool STATIC ${CMAKE_CURRENT_LIST_DIR}/gridin.cc)
target_link_libraries(gridin_tool PUBLIC csv_table)
suite_program(gridin ${CMAKE_CURRENT_LIST_DIR}/gridin_main.cc LIBS gridin_tool)

suite_test_program(csvtable_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/csv_table_format_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/csv_reader_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/csv_writer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/csv_events_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/gridout_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/gridin_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/csv_round_trip_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/csv_packed_tracks_test.cc
  LIBS gridout_tool gridin_tool)

# proseout: the score printer and the program.
add_library(score_printer STATIC ${CMAKE_CURRENT_LIST_DIR}/score_printer.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/proseout.cc)
target_include_directories(score_printer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(score_printer PUBLIC midi midi_names kit)
suite_program(proseout ${CMAKE_CURRENT_LIST_DIR}/proseout_main.cc LIBS score_printer)
suite_test_program(proseout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_printer_test.cc ${CMAKE_CURRENT_LIST_DIR}/proseout_test.cc
  LIBS score_printer)

# proseout and prosein together: what one prints, the other compiles back.
suite_test_program(score_round_trip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_round_trip_test.cc
  LIBS score_printer prosein_tool midi_names)

# prosein: score text to MIDI file. It links the General MIDI program names
# and nothing else of the library.

# The scanner of the score text, with the file calls of prosein.
add_library(score_scan STATIC ${CMAKE_CURRENT_LIST_DIR}/score_files.cc
            ${CMAKE_CURRENT_LIST_DIR}/score_messages.cc ${CMAKE_CURRENT_LIST_DIR}/score_scanner.cc)
target_include_directories(score_scan PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(score_scan PUBLIC midi_gm_names)

# The compiler and the program.
add_library(prosein_tool STATIC ${CMAKE_CURRENT_LIST_DIR}/score_output.cc
            ${CMAKE_CURRENT_LIST_DIR}/score_clocks.cc ${CMAKE_CURRENT_LIST_DIR}/score_compiler.cc
            ${CMAKE_CURRENT_LIST_DIR}/prosein.cc)
target_link_libraries(prosein_tool PUBLIC score_scan)
suite_program(prosein ${CMAKE_CURRENT_LIST_DIR}/prosein_main.cc LIBS prosein_tool)

suite_test_program(prosein_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_scanner_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/score_output_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/score_clocks_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/score_compiler_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/prosein_test.cc
  LIBS prosein_tool)

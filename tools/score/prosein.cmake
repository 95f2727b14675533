# prosein: score text to MIDI file. It links the General MIDI program names
# and nothing else of the library.

# The scanner of the score text, with the file calls of prosein.
add_library(score_scan STATIC ${CMAKE_CURRENT_LIST_DIR}/score_files.cc
            ${CMAKE_CURRENT_LIST_DIR}/score_scanner.cc)
target_include_directories(score_scan PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(score_scan PUBLIC midi_gm_names)

suite_test_program(prosein_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_scanner_test.cc
  LIBS score_scan)

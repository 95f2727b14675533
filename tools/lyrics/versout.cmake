# versout: the lyrics of a MIDI or karaoke file as LRC text.

# The LRC model, the LRC reader and writer and the companion lyrics lookup.
add_library(lrc_text STATIC lyric_element.cc lrc_text.cc companion_lyrics.cc)
target_include_directories(lrc_text PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lrc_text PUBLIC kit)

# The chord recogniser and the lyric sources of a MIDI file; the collection
# tools use them too.
add_library(lyric_sources STATIC chord_recogniser.cc lyric_sources.cc)
target_link_libraries(lyric_sources PUBLIC lrc_text midi kit)

suite_test_program(lyric_tests
  SOURCES lrc_text_test.cc companion_lyrics_test.cc
          chord_recogniser_test.cc lyric_sources_test.cc
  LIBS lyric_sources lrc_text)

# versout itself: a thin main over the program library.
add_library(versout_tool STATIC versout.cc)
target_link_libraries(versout_tool PUBLIC lyric_sources lrc_text midi kit)
suite_program(versout versout_main.cc LIBS versout_tool)
suite_test_program(versout_tests SOURCES versout_test.cc LIBS versout_tool)

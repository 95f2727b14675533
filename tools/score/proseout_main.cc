// proseout: MIDI file to score text.
#include <cstdio>
#include <new>

#include "tools/score/proseout.h"

int main(int argc, char** argv) {
  try {
    return proseoutEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

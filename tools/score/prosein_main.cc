// prosein: score text to MIDI file.
#include <cstdio>
#include <new>

#include "tools/score/prosein.h"

int main(int argc, char** argv) {
  try {
    return proseinEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

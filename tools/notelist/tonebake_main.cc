// tonebake: note list to MIDI file.
#include <cstdio>
#include <new>

#include "tools/notelist/tonebake.h"

int main(int argc, char** argv) {
  try {
    return tonebakeEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

// tonelog: MIDI file to note list.
#include <cstdio>
#include <new>

#include "tools/notelist/tonelog.h"

int main(int argc, char** argv) {
  try {
    return tonelogEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

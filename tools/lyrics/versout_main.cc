// versout: the lyrics of a MIDI or karaoke file as LRC text.
#include <cstdio>
#include <new>

#include "tools/lyrics/versout.h"

int main(int argc, char** argv) {
  try {
    return versoutEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

// gridout: MIDI file to CSV event table.
#include <cstdio>
#include <new>

#include "tools/csv/gridout.h"

int main(int argc, char** argv) {
  try {
    return gridoutEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

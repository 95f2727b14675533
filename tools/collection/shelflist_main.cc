// shelflist: listing of the MIDI files of folder trees.
#include <cstdio>
#include <new>

#include "tools/collection/shelflist.h"

int main(int argc, char** argv) {
  try {
    return shelflistEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

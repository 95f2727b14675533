// shelfseek: text search in the MIDI files of folder trees.
#include <cstdio>
#include <new>

#include "tools/collection/shelfseek.h"

int main(int argc, char** argv) {
  try {
    return shelfseekEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

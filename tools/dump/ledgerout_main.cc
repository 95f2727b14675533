// ledgerout: MIDI file to dump text.
#include <cstdio>
#include <new>

#include "tools/dump/ledgerout.h"

int main(int argc, char** argv) {
  try {
    return ledgeroutEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

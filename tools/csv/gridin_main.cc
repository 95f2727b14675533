// gridin: CSV event table to MIDI file.
#include <cstdio>
#include <new>

#include "tools/csv/gridin.h"

int main(int argc, char** argv) {
  try {
    return gridinEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

// batchmill: runs a command template for every matching file of a folder tree.
#include <cstdio>
#include <new>

#include "tools/collection/batchmill.h"

int main(int argc, char** argv) {
  try {
    return batchmillEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

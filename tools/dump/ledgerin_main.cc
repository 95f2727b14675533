/*
 * Program entry: runs ledgerin, and an allocation failure anywhere becomes an error line and
 * status 1.
 */
#include <cstdio>
#include <new>

#include "tools/dump/ledgerin.h"

int main(int argc, char** argv) {
  try {
    return ledgerinEntry(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("error: out of memory\n", stderr);
    return 1;
  }
}

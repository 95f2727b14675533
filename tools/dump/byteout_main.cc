/*
 * Forwards the process arguments to byteoutEntry and returns its exit status.
 */
#include "tools/dump/byteout.h"

int main(int argc, char** argv) { return byteoutEntry(argc, argv); }

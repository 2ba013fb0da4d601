// The freestanding image links no runtime, yet the compiler may emit calls to
// memcpy and memmove for block copies. These are the only definitions it
// finds, and both are MoveBytes. Built into the image only; the host build has
// its libc. No memset is defined: nothing in the image calls one, and a clear
// the compiler turned into a call would fail the link rather than run
// untested code (the module clears with ZeroBytes and ZeroWords).
#include "support/Memory.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  MoveBytes(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  MoveBytes(Destination, Source, Length);
  return Destination;
}

}  // extern "C"

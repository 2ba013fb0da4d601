// The freestanding image links no runtime, yet the compiler may emit calls to
// memcpy, memmove and memset for block copies and clears. These are the only
// definitions it finds. Built into the image only; the host build has its libc.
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

void *memset(void *Buffer, int Value, UINTN Length) {
  // A plain byte loop: written through volatile so that the compiler cannot
  // turn it back into a call of memset.
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN I = 0; I < Length; I++) {
    Bytes[I] = static_cast<UINT8>(Value);
  }
  return Buffer;
}

}  // extern "C"

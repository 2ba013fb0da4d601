// The memcpy, memmove and memset that the compiler may call in the board's
// freestanding code, on the board's own copies and fills. Boot code only: the
// host library of the board's Foundation takes them from the C library.
#include "board/BoardRuntime.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  BoardCopy(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  BoardCopy(Destination, Source, Length);
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  BoardFill(Buffer, Length, static_cast<UINT8>(Value));
  return Buffer;
}

}  // extern "C"

#include "board/StatusText.h"

#include "host/StatusNameTable.h"

namespace {

char Unnamed[11];

}  // namespace

const char *StatusText(EFI_STATUS Status) {
  if (const char *Name = status_names::Find(Status)) {
    return Name;
  }
  Unnamed[0] = '0';
  Unnamed[1] = 'x';
  for (int I = 0; I < 8; I++) {
    Unnamed[2 + I] = "0123456789ABCDEF"[(Status >> (28 - 4 * I)) & 0xF];
  }
  Unnamed[10] = '\0';
  return Unnamed;
}

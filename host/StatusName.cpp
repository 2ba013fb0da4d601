/*
 * Copies a status's table name into a string, or formats its value when the lookup gives null.
 */
#include "host/StatusName.h"

#include <cstdio>

#include "host/StatusNameTable.h"

namespace host {

std::string StatusName(EFI_STATUS Status) {
  if (const char *Name = status_names::Find(Status)) {
    return Name;
  }
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08X", Status);
  return Text;
}

}  // namespace host

// QEMU's fw_cfg device through its I/O interface (selector port 0x510, data
// port 0x511): the board's inputs arrive as named files (-fw_cfg
// name=opt/capsule/...,file=...), listed in the file directory.
#pragma once

#include "support/Base.h"

struct FW_CFG_FILE {
  UINT16 Select;  // the item's selector
  UINT32 Size;    // bytes
};

// True when the fw_cfg device answers with its "QEMU" signature.
bool FwCfgPresent();
// Finds the file Name in the directory; false when there is none.
bool FwCfgFind(const char *Name, FW_CFG_FILE *File);
// Reads the first Length bytes of the item Select into Buffer.
void FwCfgRead(UINT16 Select, VOID *Buffer, UINT32 Length);
// Reads the next Length bytes of the item FwCfgRead read last, from where it
// stopped (any other fw_cfg access in between starts another item).
void FwCfgReadNext(VOID *Buffer, UINT32 Length);
// The guest's RAM below 4 GiB, in bytes (the RAM-size item, capped where the
// pc machine's PCI hole begins).
UINT64 FwCfgRamSize();

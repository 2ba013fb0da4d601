// The board's inputs from outside the ROM, read from fw_cfg files under
// BOARD_FW_CFG_PREFIX (see BoardMemoryMap.h), so that one ROM serves every case.
#pragma once

#include "board/BoardPpis.h"
#include "support/Base.h"

struct BOARD_INPUTS {
  EFI_BOOT_MODE BootMode;
  bool HasVariable;
  UINT64 Variable;
  bool HasRange;
  UINT64 RangeBase;
  UINT64 RangeSize;
  UINT32 KeyCount;
  UINT8 Keys[BOARD_MAXIMUM_KEYS][BOARD_KEY_BYTES];
  UINT32 KeySizes[BOARD_MAXIMUM_KEYS];
  bool HasPolicy;
  UINT8 PrimaryKeyOnly;
  bool Hold;
  bool FailLocateCapsulePpi;
  // Only PI's load-file and read-only variable PPIs: fw_cfg's "platform"
  // byte (1) when given, else the boot block's platform record.
  bool PiPlatform;
};

// Fills *Inputs from fw_cfg. False, with the reason written to the serial
// port, for a file of the wrong size, a range outside 32-bit memory or too
// many keys.
bool ReadBoardInputs(BOARD_INPUTS *Inputs);

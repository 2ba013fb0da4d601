// The update cycle, one boot of it, as the board runs it from its flash:
//   before PEI: the flash driver started (in RAM), the store mounted, the
//     slots checked and the one to boot chosen (the active one, or the other
//     as a fallback); an interrupted slot write noted; the boot mode set: a
//     flash-update boot after a warm reset with "CapsuleUpdateData" present,
//     a stale variable deleted on a cold boot;
//   PEI: the module booted with the read-only variable PPI over the store,
//     the key provider and the key-policy HOB from the boot block's key
//     record, and its services called as a platform's capsule module calls
//     them, CapsuleCoalesce over the range below the Foundation's memory;
//   after PEI: on a flash-update boot the next phase's stand-in
//     (NextPhase.h), on any other the operating system's (CapsuleOffer.h);
//   then one JSON line, and a warm reset while anything is pending, else the
//     board's exit. The flash's slots and store are writable only while the
//     board's own flash code runs, never while the module does.
#pragma once

#include "support/Base.h"

// Runs one boot of the cycle on a machine of RamEnd bytes of RAM below 4 GiB.
// Never returns: the machine resets or the board exits.
[[noreturn]] void RunUpdateCycle(UINT64 RamEnd);

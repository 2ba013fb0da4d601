// The capsule module booted as the board's PEI phase boots it, and its
// services called through the CapsulePpi it publishes: shared by the board's
// two ways of running (its inputs from fw_cfg, or the update cycle on its
// flash). The Foundation must be started and the other modules' PPIs
// installed first.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "support/Base.h"

// A service's outcome; Ran is false for one that was not called.
struct SERVICE_CALL {
  bool Ran;
  EFI_STATUS Status;
  UINT64 Microseconds;
};

struct SERVICE_RESULTS {
  SERVICE_CALL Check, Coalesce, Authenticate, CreateState;
  UINT64 MemoryBase;  // CapsuleCoalesce's answer: the gathered image ("CapD" header) and its size
  UINT64 MemorySize;
  bool HasHob;  // CapsuleCreateState added a capsule-volume HOB
  UINT64 HobBase;
  UINT64 HobLength;
};

// How the services are called. AS_REPLAY: CapsuleCoalesce whatever
// CheckCapsuleUpdate answers, as pei-host's replay does, so the two can be
// compared; authentication only with keys. AS_PLATFORM: as a platform's
// capsule module calls them, each only once the one before succeeded.
enum class SERVICE_ORDER { AS_REPLAY, AS_PLATFORM };

// Finds the module's PEIM file in the ROM's volume (the volume checked whole
// first) and dispatches the volume's PEIMs by their dependency expressions:
// the module's image entered in place at once, CapsulePpi checked to be
// published from the ROM; then installs the file loader (Pi: PI's load-file
// PPI, after which the PI adapter must have been dispatched; otherwise it
// must not have been) and checks that the module shadowed itself (not on S3
// resume) and re-published CapsulePpi from RAM. Returns the published
// CapsulePpi; stops the board (BoardBootFailed) on any failure.
// FailLocateCapsulePpi: LocatePpi of CapsulePpi fails once the entry point has run.
const CAPSULE_PPI *BootModule(EFI_BOOT_MODE BootMode, bool FailLocateCapsulePpi, bool Pi);

// Calls the services through Ppi: CheckCapsuleUpdate, CapsuleCoalesce over
// [RangeBase, RangeBase + RangeSize), CapsuleAuthenticate (when Authenticate)
// and CapsuleCreateState, in Order; the outcomes and the capsule-volume HOB
// the last one added into *Results.
void RunServices(const CAPSULE_PPI *Ppi, SERVICE_ORDER Order, UINT64 RangeBase, UINT64 RangeSize, bool Authenticate,
                 SERVICE_RESULTS *Results);

// "board: microseconds CheckCapsuleUpdate=N ..." ('-' for a service not
// called): the timing line the driver reads.
void WriteServiceTimes(const SERVICE_RESULTS &Results);

// `, "NAME": "STATUS"` (or null when the service did not run; `{"NAME"` when First).
void WriteServiceField(const char *Name, const SERVICE_CALL &Call, bool First = false);

// What the QEMU runs of the pflash driver do, the same in the probe ROM on
// QEMU's pflash and on the host model, so that the two flashes can be
// compared byte for byte: the store formatted, the first slot state, a set
// across windows, a set, a delete, a reclaim, a slot switch to a small
// volume, and a program whose data lies in the flash itself. Freestanding.
#pragma once

#include "platform-core/flash/FlashDevice.h"

extern "C" {

// Runs the scenario on Flash (the board's map). Mapped is the flash's bytes
// as the processor reads them (the mapped flash on the board, the model's
// bytes on the host): the last program takes its data from there. The first
// error, or EFI_SUCCESS.
[[nodiscard]] EFI_STATUS FlashScenarioRun(const FLASH_DEVICE *Flash, const UINT8 *Mapped);

}  // extern "C"

// The board's flash image on the host: a FLASH_DEVICE over bytes in memory,
// and the image `capsule-board flash` makes (the boot block with its key
// record, slot A holding a volume and active, slot B erased, the store
// formatted holding the first slot state). The store's and the slot's bytes
// are written by the board's own freestanding code (platform-core/flash).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform-core/flash/FlashDevice.h"

namespace tools {

// A flash device over *Bytes (its size a multiple of the 4 KiB block, the
// flash map's window for programs). Erasing sets a block to 0xFF; programming
// ANDs, as NOR flash does, and reads back (EFI_DEVICE_ERROR when a byte did
// not take). Read-only: erase and program answer EFI_UNSUPPORTED.
class ImageFlash {
 public:
  ImageFlash(std::vector<uint8_t> *Bytes, bool Writable);
  ImageFlash(const ImageFlash &) = delete;
  ImageFlash &operator=(const ImageFlash &) = delete;
  const FLASH_DEVICE *Device() const { return &Device_; }

 private:
  std::vector<uint8_t> *Bytes_;
  bool Writable_;
  FLASH_DEVICE Device_;
};

struct FlashImageInputs {
  std::vector<uint8_t> Rom;                // the boot block: the ROM mkrom assembled, 256 KiB
  std::vector<std::vector<uint8_t>> Keys;  // 1 or 2 moduli, 256 bytes each, least significant first
  bool PrimaryOnly = false;                // the key policy: PrimaryKeyOnly 1
  std::vector<uint8_t> Volume;             // slot A's firmware volume, its FvLength bytes
  bool PiPlatform = false;                 // the boot block's platform record says PI-only
};

// The 4 MiB image of Inputs. False with a one-line reason when the ROM is
// not 256 KiB or has bytes where the key record goes, a key count or size is
// wrong, or the volume's header does not hold, it does not fit a slot or its
// FvLength is not its size.
bool BuildFlashImage(const FlashImageInputs &Inputs, std::vector<uint8_t> *Image, std::string *Error);

}  // namespace tools

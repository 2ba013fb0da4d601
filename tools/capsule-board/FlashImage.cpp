/*
 * Presents a byte vector as a flash device and uses it to assemble a complete board image. The
 * boot block, key record and platform record are copied straight into the bytes, while the slot
 * volume and variable store go through the device callbacks under NOR rules. Inputs are checked as
 * the image is built in a local buffer, and the caller's image is replaced only after the last
 * write succeeds.
 */
#include "tools/capsule-board/FlashImage.h"

#include <algorithm>
#include <cstring>

#include "platform-core/flash/BootKeyRecord.h"
#include "platform-core/flash/BootPlatformRecord.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"

namespace tools {

namespace {

std::vector<uint8_t> &BytesOf(VOID *Context) { return *static_cast<std::vector<uint8_t> *>(Context); }

}  // namespace

// The callbacks capture nothing and reach the bytes through Context, so the caller's vector must
// outlive this object. Size is taken once here; the vector must not be resized while the device is
// in use.
ImageFlash::ImageFlash(std::vector<uint8_t> *Bytes, bool Writable) : Bytes_(Bytes), Writable_(Writable) {
  Device_.Context = Bytes_;
  Device_.Size = static_cast<UINT32>(Bytes_->size());
  Device_.BlockSize = FLASH_ERASE_BLOCK_SIZE;
  Device_.ProgramWindow = FLASH_PROGRAM_WINDOW;
  Device_.Read = [](VOID *Context, UINT32 Offset, VOID *Buffer, UINT32 Length) -> EFI_STATUS {
    const std::vector<uint8_t> &B = BytesOf(Context);
    // Testing Offset first keeps the subtraction from wrapping, and comparing Length with the
    // remainder avoids overflow in Offset + Length.
    if (Offset > B.size() || Length > B.size() - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Buffer, B.data() + Offset, Length);
    return EFI_SUCCESS;
  };
  if (!Writable_) {
    Device_.EraseBlock = [](VOID *, UINT32) { return EFI_UNSUPPORTED; };
    Device_.Program = [](VOID *, UINT32, const VOID *, UINT32) { return EFI_UNSUPPORTED; };
    return;
  }
  Device_.EraseBlock = [](VOID *Context, UINT32 Offset) -> EFI_STATUS {
    std::vector<uint8_t> &B = BytesOf(Context);
    if (Offset >= B.size()) {
      return EFI_INVALID_PARAMETER;
    }
    // Any offset inside a block erases the whole block: with 4 KiB blocks, 0x101234 becomes
    // 0x101000. The fill stays in bounds because the image is a whole number of blocks.
    const UINT32 Block = Offset & ~(FLASH_ERASE_BLOCK_SIZE - 1);
    std::fill(B.begin() + Block, B.begin() + Block + FLASH_ERASE_BLOCK_SIZE, 0xFF);
    return EFI_SUCCESS;
  };
  Device_.Program = [](VOID *Context, UINT32 Offset, const VOID *Data, UINT32 Length) -> EFI_STATUS {
    std::vector<uint8_t> &B = BytesOf(Context);
    if (Offset > B.size() || Length > B.size() - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    const uint8_t *From = static_cast<const uint8_t *>(Data);
    bool Took = true;
    for (UINT32 I = 0; I < Length; I++) {
      // Programming can only clear bits: 0xF0 over an erased 0xFF takes, but 0xF0 over 0x0F leaves
      // 0x00 and the call ends in EFI_DEVICE_ERROR. The remaining bytes are still programmed after
      // such a mismatch.
      B[Offset + I] &= From[I];
      Took = Took && B[Offset + I] == From[I];
    }
    return Took ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  };
}

bool BuildFlashImage(const FlashImageInputs &Inputs, std::vector<uint8_t> *Image, std::string *Error) {
  if (Inputs.Rom.size() != FLASH_BOOT_BLOCK_SIZE) {
    *Error = "the ROM holds " + std::to_string(Inputs.Rom.size()) + " bytes; the boot block is " +
             std::to_string(FLASH_BOOT_BLOCK_SIZE);
    return false;
  }
  // The map's offsets count from the start of the flash, the ROM's from the start of the boot
  // block, hence the subtraction. The size check above must come first to keep this range inside
  // the ROM.
  const auto Record = Inputs.Rom.begin() + (FLASH_KEY_RECORD_OFFSET - FLASH_BOOT_BLOCK_OFFSET);
  if (!std::all_of(Record, Record + FLASH_KEY_RECORD_SIZE, [](uint8_t B) { return B == 0xFF; })) {
    *Error = "the ROM has bytes where the boot block's key record goes (it is not one mkrom assembled)";
    return false;
  }
  if (Inputs.Keys.empty() || Inputs.Keys.size() > BOOT_KEY_MAXIMUM) {
    *Error = "the boot block holds one or two keys, not " + std::to_string(Inputs.Keys.size());
    return false;
  }
  UINT64 FvLength = 0;
  const UINT8 Fault = VolumeHeaderFault(Inputs.Volume.data(), Inputs.Volume.size(), FLASH_SLOT_SIZE, &FvLength);
  if (Fault != VOLUME_FAULT_NONE) {
    *Error = std::string("the volume for slot A: ") + VolumeFaultText(Fault);
    return false;
  }
  // The header check allows for a volume that fits the slot; this also refuses a file with bytes
  // before or after what FvLength covers, such as padding at its end.
  if (FvLength != Inputs.Volume.size()) {
    *Error = "the volume for slot A holds " + std::to_string(Inputs.Volume.size()) + " bytes but its FvLength is " +
             std::to_string(FvLength);
    return false;
  }

  // Starts fully erased, so slot B and every gap read as 0xFF and later programs have bits to
  // clear.
  std::vector<uint8_t> Bytes(FLASH_SIZE, 0xFF);
  std::copy(Inputs.Rom.begin(), Inputs.Rom.end(), Bytes.begin() + FLASH_BOOT_BLOCK_OFFSET);
  BOOT_KEY_RECORD Keys = {};
  Keys.KeyCount = static_cast<UINT8>(Inputs.Keys.size());
  Keys.PrimaryKeyOnly = Inputs.PrimaryOnly ? 1 : 0;
  for (size_t I = 0; I < Inputs.Keys.size(); I++) {
    if (Inputs.Keys[I].size() != BOOT_KEY_BYTES) {
      *Error = "key " + std::to_string(I) + " is not an RSA-2048 modulus of 256 bytes";
      return false;
    }
    std::copy(Inputs.Keys[I].begin(), Inputs.Keys[I].end(), Keys.Keys[I]);
  }
  // Sealed last, once the count, policy and moduli are in place; a field changed afterwards would
  // not be covered. With one key, the second modulus stays zero.
  BootKeyRecordSeal(&Keys);
  std::memcpy(Bytes.data() + FLASH_KEY_RECORD_OFFSET, &Keys, sizeof(Keys));
  // The board reads which interfaces it offers from here when it boots from
  // this flash; a framework platform leaves the place erased.
  if (Inputs.PiPlatform) {
    const BOOT_PLATFORM_RECORD Platform = BootPlatformRecordFor(true);
    std::memcpy(Bytes.data() + BOOT_PLATFORM_RECORD_OFFSET, &Platform, sizeof(Platform));
  }

  ImageFlash Flash(&Bytes, true);
  VARIABLE_STORE Store;
  SLOT_STATE State;
  SlotStateInitial(&State);
  // The order matters: the state is written through Store, which StoreFormat has to set up first.
  // The || chain stops at the first failure.
  if (EFI_ERROR(SlotWrite(Flash.Device(), SLOT_A, Inputs.Volume.data(), static_cast<UINT32>(FvLength))) ||
      EFI_ERROR(StoreFormat(&Store, Flash.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE)) ||
      EFI_ERROR(SlotStateWrite(&Store, &State))) {
    *Error = "the image's slot or store could not be written";  // a fault of this tool, not of its input
    return false;
  }
  *Image = std::move(Bytes);
  return true;
}

}  // namespace tools

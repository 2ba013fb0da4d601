// The Foundation's HOB list, in a region of its own: the hand-off HOB first,
// the end HOB last, and the HOBs that CreateHob (or the host) appends between.
#pragma once

#include <cstdint>
#include <vector>

#include "support/PeiServices.h"

namespace host {

class HobList {
 public:
  // The list lives in [Base, Base + Size), which the caller maps before Begin.
  HobList(uint32_t Base, uint32_t Size) : Base_(Base), Size_(Size), End_(Base) {}
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  // Writes the hand-off HOB (StartingHandoffHob, with BootMode) and the end
  // HOB after it. The list must lie at FOUNDATION_HOB_LIST_BASE.
  void Begin(EFI_BOOT_MODE BootMode);
  // Keep the hand-off HOB's boot mode and the bottom of its free memory
  // current (SetBootMode, pages handed out).
  void SetBootMode(EFI_BOOT_MODE BootMode);
  void SetFreeMemoryBottom(uint64_t Bottom);

  // The first HOB, what GetHobList returns.
  void *Start() const { return reinterpret_cast<void *>(static_cast<uintptr_t>(Base_)); }

  // CreateHob: a zeroed HOB of Type with Length rounded up to 8 bytes,
  // header filled in, put before the end HOB; *Hob is its address.
  // EFI_INVALID_PARAMETER for a null Hob, a Length below the generic header or
  // the end HOB's type; EFI_OUT_OF_RESOURCES when the rounded length passes
  // HOB_MAXIMUM_LENGTH or the region cannot hold it and the end HOB.
  EFI_STATUS Create(UINT16 Type, UINT16 Length, VOID **Hob);
  // Appends a GUID-extension HOB named Name holding Data; returns its address
  // (0 when it does not fit).
  uint32_t AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data);
  // Every HOB of Type, in list order.
  std::vector<const EFI_HOB_GENERIC_HEADER *> OfType(uint16_t Type) const;

 private:
  void WriteEnd();
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff() const;

  uint32_t Base_;
  uint32_t Size_;
  uint32_t End_;  // address of the end HOB
};

}  // namespace host

/*
 * Drives a capsule update end to end on an emulated platform and reports whether the result
 * matches the input. The capsule is laid out in memory first, because the list address this yields
 * is what the variable hands to the module; the check, the mapping of the range, the gathering and
 * the byte comparison then follow in that order. A failing step ends the run with a reason in
 * *Error, and the log keeps what was reached.
 */
#include "host/CapsuleUpdate.h"

#include <cstdio>
#include <cstring>

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "host/Boot.h"
#include "host/CapsuleScatter.h"
#include "host/FirmwareVolume.h"
#include "host/VariablePpi.h"

namespace host {

namespace {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Reason is complete before *Error is assigned, so callers may build it from the old *Error to put
// context in front.
bool Fail(std::string *Error, const std::string &Reason) {
  *Error = Reason;
  return false;
}

// 8C2E7F5A-3D41-4B6E-9A0C-5F1D2E3B4A69: the default capsule's payload file.
const EFI_GUID kDefaultPayloadGuid = {0x8C2E7F5A, 0x3D41, 0x4B6E, {0x9A, 0x0C, 0x5F, 0x1D, 0x2E, 0x3B, 0x4A, 0x69}};

}  // namespace

std::vector<uint8_t> DefaultCapsule() {
  constexpr uint32_t kVolumeSize = 0x40000;  // 256 KiB: 65 pages of data
  const char Banner[] = "capsule update payload, gathered by the capsule module\n";
  // The 0x400 bytes held back cover the 72-byte volume header and the 24-byte file header; what is
  // left over stays erased.
  std::vector<uint8_t> Body(kVolumeSize - 0x400);
  for (size_t I = 0; I < Body.size(); I++) {
    // In a row of 64 bytes the first 55 are the banner and the last 9 a counting pattern; byte 55
    // is 55 * 7 + 3 = 388, stored as 0x84.
    Body[I] = (I % 64 < sizeof(Banner) - 1) ? static_cast<uint8_t>(Banner[I % 64]) : static_cast<uint8_t>(I * 7 + 3);
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!BuildVolume({{BuildFfsFile(kDefaultPayloadGuid, kFvFileTypeRaw, Body), 8}}, kVolumeSize, &Volume, &Error)) {
    std::fprintf(stderr, "pei-host: cannot build the default capsule: %s\n", Error.c_str());
    std::abort();
  }
  return Volume;
}

bool RunCapsuleUpdate(Platform &P, const CapsuleUpdateOptions &Options, std::ostream &Log, std::string *Error) {
  const auto *Ppi = static_cast<const CAPSULE_PPI *>(P.FindPpi(kCapsulePpiGuid));
  if (Ppi == nullptr) {
    return Fail(Error, "CapsulePpi is not published");
  }
  ScatteredCapsule Scattered;
  if (!ScatterCapsule(P.Memory(), Options.Capsule, Options.RegionBase, Options.RegionSize, Options.Seed, &Scattered,
                      Error)) {
    return Fail(Error, "cannot lay out the capsule: " + *Error);
  }
  Log << "capsule: " << Options.Capsule.size() << " bytes in " << Scattered.DataPages << " data pages and "
      << Scattered.ArrayPages << " descriptor pages scattered over " << Hex(Options.RegionBase) << "-"
      << Hex(static_cast<uint64_t>(Options.RegionBase) + Options.RegionSize - 1) << ", list at "
      << Hex(Scattered.ListAddress) << "\n";

  // Variables stays in scope until the return, so it outlives both calls into the module.
  VariablePpi Variables(P);
  Variables.SetCapsuleUpdateData(Scattered.ListAddress);
  const EFI_STATUS Check = Ppi->CheckCapsuleUpdate(P.Services());
  Log << "CheckCapsuleUpdate: " << StatusName(Check) << "\n";
  if (Check != EFI_SUCCESS) {
    return Fail(Error, "CheckCapsuleUpdate returned " + StatusName(Check));
  }

  if (!P.Memory().MapUser(Options.RangeBase, Options.RangeSize, Error)) {
    return Fail(Error, "cannot map the range: " + *Error);
  }
  // Both are in and out: the range offered goes in, the gathered image's address and length come
  // back.
  VOID *MemoryBase = PhysicalMemory::At(Options.RangeBase);
  UINTN MemorySize = Options.RangeSize;
  const EFI_STATUS Coalesce = Ppi->CapsuleCoalesce(P.Services(), &MemoryBase, &MemorySize);
  Log << "CapsuleCoalesce(" << Hex(Options.RangeBase) << ", " << Hex(Options.RangeSize) << "): " << StatusName(Coalesce)
      << "\n";
  if (Coalesce != EFI_SUCCESS) {
    return Fail(Error, "CapsuleCoalesce returned " + StatusName(Coalesce));
  }
  const uint32_t Image = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(MemoryBase));
  Log << "gathered: " << MemorySize << " bytes at " << Hex(Image) << "\n";
  const uint8_t *Bytes = PhysicalMemory::At(Image);
  uint32_t Signature = 0, Size = 0;
  std::memcpy(&Signature, Bytes, 4);
  std::memcpy(&Size, Bytes + 4, 4);
  // The image is two 4-byte words and the capsule, hence + 8. The length is compared first so that
  // memcmp does not run over a shorter image.
  if (MemorySize != Options.Capsule.size() + 8 || Signature != SignatureOf('C', 'a', 'p', 'D') ||
      Size != Options.Capsule.size() || std::memcmp(Bytes + 8, Options.Capsule.data(), Options.Capsule.size()) != 0) {
    return Fail(Error, "the gathered image is not \"CapD\", the capsule's size and the capsule's bytes");
  }
  Log << "gathered image: \"CapD\", " << Size << ", and the capsule byte for byte\n";
  return true;
}

}  // namespace host

#include "tools/footprint/ServiceUsage.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"
#include "host/platform/StackProbe.h"
#include "host/scenario/CapsuleScatter.h"
#include "host/scenario/CapsuleSigning.h"
#include "host/scenario/CapsuleUpdate.h"

namespace tools {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kLargestPages = 16384;  // the coalescing benchmark's largest capsule, 64 MiB

uint32_t Word(const void *Pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Pointer)); }

// One emulated platform with the module entered from flash, the variable
// PPI and the key provider installed; records every measured call.
class Session {
 public:
  Session(std::map<std::string, ServiceUsage> &Usage, std::string Input) : Usage_(Usage), Input_(std::move(Input)) {
    Platform_.SetBootMode(BOOT_ON_FLASH_UPDATE);
  }

  bool Enter(const std::vector<uint8_t> &FfsFile, std::string *Error) {
    Flash_ = host::FlashModule::Place(Platform_, FfsFile, Error);
    if (Flash_ == nullptr) {
      return false;
    }
    const uint32_t Entry = Flash_->Image().EntryPoint();
    return Expect("_ModuleEntryPoint",
                  Measure("_ModuleEntryPoint", reinterpret_cast<const void *>(static_cast<uintptr_t>(Entry)),
                          {Word(Flash_->FileHeader()), Word(Platform_.Services())}),
                  Error);
  }

  // Calls the export Name with Arguments on the probe's stack and records it.
  EFI_STATUS Call(const char *Name, std::initializer_list<uint32_t> Arguments) {
    const void *Routine = Flash_->Image().Symbol(Name);
    if (Routine == nullptr) {
      return EFI_NOT_FOUND;
    }
    return Measure(Name, Routine, Arguments);
  }

  bool Expect(const char *Name, EFI_STATUS Status, std::string *Error) {
    if (Status == EFI_SUCCESS) {
      return true;
    }
    *Error = std::string(Name) + " returned " + host::StatusName(Status) + " on " + Input_;
    return false;
  }

  host::Platform &Platform() { return Platform_; }
  host::EmulatedVariablePpi &Variables() { return Variables_; }
  EFI_PEI_SERVICES **Services() { return Platform_.Services(); }

 private:
  EFI_STATUS Measure(const std::string &Name, const void *Routine, std::initializer_list<uint32_t> Arguments) {
    const uint64_t PoolBefore = Platform_.MemoryServices().PoolBytesUsed();
    const EFI_STATUS Status = Probe_.Call(Routine, Arguments);
    const uint64_t Pool = Platform_.MemoryServices().PoolBytesUsed() - PoolBefore;
    auto [It, Fresh] = Usage_.try_emplace(Name, ServiceUsage{Name, 0, 0, ""});
    if (Probe_.DeepestBytes() > It->second.StackBytes || Fresh) {
      It->second.StackBytes = Probe_.DeepestBytes();
      It->second.WorstInput = Input_;
    }
    It->second.PoolBytes = std::max(It->second.PoolBytes, Pool);
    return Status;
  }

  std::map<std::string, ServiceUsage> &Usage_;
  std::string Input_;
  host::Platform Platform_;
  host::EmulatedVariablePpi Variables_{Platform_};
  host::StackProbe Probe_;
  std::unique_ptr<host::FlashModule> Flash_;
};

// Scatters Capsule over [RegionBase, RegionBase + RegionSize) and gathers it in
// [RangeBase, RangeBase + RangeSize): CheckCapsuleUpdate, then CapsuleCoalesce.
// The gathered "CapD" header's address and size go to *Gathered, *GatheredSize.
bool Gather(Session &S, const std::vector<uint8_t> &Capsule, uint32_t RegionBase, uint32_t RegionSize,
            uint32_t RangeBase, uint32_t RangeSize, uint32_t Seed, uint32_t *Gathered, uint32_t *GatheredSize,
            std::string *Error) {
  host::ScatteredCapsule Scattered;
  if (!host::ScatterCapsule(S.Platform().Memory(), Capsule, RegionBase, RegionSize, Seed, &Scattered, Error)) {
    return false;
  }
  S.Variables().SetCapsuleUpdateData(Scattered.ListAddress);
  if (!S.Expect("CheckCapsuleUpdate", S.Call("CheckCapsuleUpdate", {Word(S.Services())}), Error)) {
    return false;
  }
  VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(RangeBase));
  UINTN MemorySize = RangeSize;
  if (!S.Expect("CapsuleCoalesce",
                S.Call("CapsuleCoalesce", {Word(S.Services()), Word(&MemoryBase), Word(&MemorySize)}), Error)) {
    return false;
  }
  *Gathered = Word(MemoryBase);
  *GatheredSize = MemorySize;
  return true;
}

// A capsule of Pages pages whose bytes are each their offset's low byte mixed
// with the page number.
std::vector<uint8_t> PatternCapsule(uint32_t Pages) {
  std::vector<uint8_t> Bytes(static_cast<size_t>(Pages) * kPage);
  for (size_t I = 0; I < Bytes.size(); I++) {
    Bytes[I] = static_cast<uint8_t>(I * 7 + (I >> 12));
  }
  return Bytes;
}

// The boot's capsule, signed: entered, gathered, authenticated (with its
// "CapD" header, as the caller finds it) and handed on.
bool MeasureSignedCapsule(const std::vector<uint8_t> &FfsFile, std::map<std::string, ServiceUsage> &Usage,
                          std::string *Error) {
  Session S(Usage, "the signed boot capsule");
  host::EmulatedKeyProviderPpi Keys(S.Platform());
  const std::unique_ptr<host::SigningKey> Key = host::SigningKey::Generate();
  if (Key == nullptr) {
    *Error = "cannot make an RSA-2048 key";
    return false;
  }
  Keys.SetKey(0, Key->ModulusLittleEndian());
  const std::vector<uint8_t> Capsule = host::SignCapsule(host::DefaultCapsule(), *Key);
  uint32_t Gathered = 0, Size = 0;
  if (!S.Enter(FfsFile, Error) ||
      !Gather(S, Capsule, 0x01000000, 0x04000000, 0x01000000, 0x04000000, 1, &Gathered, &Size, Error)) {
    return false;
  }
  return S.Expect("CapsuleAuthenticate", S.Call("CapsuleAuthenticate", {Word(S.Services()), Gathered, Size}), Error) &&
         S.Expect("CapsuleCreateState", S.Call("CapsuleCreateState", {Word(S.Services()), Gathered}), Error);
}

// The largest layout: kLargestPages pages scattered over three times their
// size, the range that same span (dense), or over four times it with a range
// of twice it in the middle (sparse).
bool MeasureLargestLayout(const std::vector<uint8_t> &FfsFile, bool Dense, std::map<std::string, ServiceUsage> &Usage,
                          std::string *Error) {
  const uint32_t Bytes = kLargestPages * kPage;
  const uint32_t Region = 0x01000000;
  Session S(Usage, std::string(Dense ? "dense" : "sparse") + " pages, 16384 of them");
  uint32_t Gathered = 0, Size = 0;
  if (!S.Enter(FfsFile, Error)) {
    return false;
  }
  return Dense ? Gather(S, PatternCapsule(kLargestPages), Region, 3 * Bytes, Region, 3 * Bytes, 2016, &Gathered, &Size,
                        Error)
               : Gather(S, PatternCapsule(kLargestPages), Region, 4 * Bytes, Region + Bytes, 2 * Bytes, 1016, &Gathered,
                        &Size, Error);
}

}  // namespace

bool MeasureServices(const std::vector<uint8_t> &FfsFile, std::vector<ServiceUsage> *Usage, std::string *Error) {
  std::map<std::string, ServiceUsage> ByName;
  if (!MeasureSignedCapsule(FfsFile, ByName, Error) || !MeasureLargestLayout(FfsFile, true, ByName, Error) ||
      !MeasureLargestLayout(FfsFile, false, ByName, Error)) {
    return false;
  }
  Usage->clear();
  for (const char *Name :
       {"_ModuleEntryPoint", "CapsuleCoalesce", "CheckCapsuleUpdate", "CapsuleCreateState", "CapsuleAuthenticate"}) {
    Usage->push_back(ByName.at(Name));
  }
  return true;
}

}  // namespace tools

/*
 * Drives a signed capsule through the module's update services and judges what each one leaves
 * behind. RunCapsuleUpdate calls the steps in order, and the first failure ends the path;
 * UpdateReport is the shared state, where each step writes its outcome and later steps look for
 * the image address and the HOB. Calls into the module go through GuardedStep, so a memory fault
 * becomes a recorded failure. The gathered image is compared with the capsule before
 * AuthenticateAndHandOff relies on its header, and CheckHandOff then compares the copy that the
 * HOB describes.
 */
#include "host/scenario/CapsuleUpdate.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/scenario/CapsuleScatter.h"

namespace host {

namespace {

// 8C2E7F5A-3D41-4B6E-9A0C-5F1D2E3B4A69: the default capsule's payload file.
const EFI_GUID kDefaultPayloadGuid = {0x8C2E7F5A, 0x3D41, 0x4B6E, {0x9A, 0x0C, 0x5F, 0x1D, 0x2E, 0x3B, 0x4A, 0x69}};

// True when [Base, Base + Length) lies inside pages the module took through
// AllocatePages: the hand-off copy must be in memory it was given.
bool InModulePages(const Platform &P, uint64_t Base, uint64_t Length) {
  // The whole range must lie in one allocation; a range that spans two adjacent ones is refused.
  // Base <= End is tested before End - Base so that the subtraction cannot wrap, and Base + Length
  // is never computed. With one page at 0x1000, End is 0x2000: Base 0x1F00 passes with Length
  // 0x100 and fails with 0x101.
  for (const PageAllocation &A : P.MemoryServices().PageAllocations()) {
    const uint64_t End = static_cast<uint64_t>(A.Address) + static_cast<uint64_t>(A.Pages) * kPageSize;
    if (Base >= A.Address && Base <= End && Length <= End - Base) {
      return true;
    }
  }
  return false;
}

// The hand-off check: the HOB CapsuleCreateState added describes exactly the
// capsule, in the module's pages, byte for byte.
EFI_STATUS CheckHandOff(Platform &P, const std::vector<uint8_t> &Capsule, const UpdateReport &Report,
                        std::string *Why) {
  if (!Report.HasHob) {
    *Why = "CapsuleCreateState added no capsule-volume HOB";
    return EFI_NOT_FOUND;
  }
  // The length is settled before anything is read, so the page check below covers exactly the
  // bytes that the copy then takes.
  if (Report.HobLength != Capsule.size()) {
    *Why = "the capsule-volume HOB's Length is " + std::to_string(Report.HobLength) + ", the capsule has " +
           std::to_string(Capsule.size()) + " bytes";
    return EFI_VOLUME_CORRUPTED;
  }
  if (!InModulePages(P, Report.HobBase, Report.HobLength)) {
    *Why =
        "the capsule-volume HOB's BaseAddress " + HexAddress(Report.HobBase) + " is not in pages the module allocated";
    return EFI_VOLUME_CORRUPTED;
  }
  std::vector<uint8_t> Copy(Capsule.size());
  if (!P.Memory().Read(Report.HobBase, Copy.data(), Copy.size()) || Copy != Capsule) {
    *Why = "the pages at the capsule-volume HOB's BaseAddress do not hold the capsule byte for byte";
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

}  // namespace

const char *UpdateStepName(UpdateStep Step) {
  static const char *const kNames[] = {
      "sign",   "boot", "scatter", "CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate", "CapsuleCreateState",
      "handoff"};
  // Adding a step without a name stops the build here. The order is not checked: the names must
  // follow the enum's order by hand.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(UpdateStep::Count));
  // Count is the value Failed holds while nothing has failed, so it prints as "none".
  return Step < UpdateStep::Count ? kNames[static_cast<size_t>(Step)] : "none";
}

bool UpdateReport::Fail(UpdateStep Step, const std::string &Why) {
  // A later call replaces the step and reason of an earlier one, so a caller must not call this
  // again once a fault has been recorded.
  Failed = Step;
  Reason = Why;
  return false;
}

// GuardedStep calls this after TimeStep has filled in Ran, Status and the time. Status is then
// just the EFI_SUCCESS the call started with, which is why the Faulted flag has to be set on the
// step as well as on the report.
void RecordFault(UpdateReport *Report, UpdateStep Step, const MemoryFault &Fault) {
  (*Report)[Step].Faulted = true;
  Report->Faulted = true;
  Report->Fault = Fault;
  Report->Fail(Step, std::string(UpdateStepName(Step)) + " faulted on " + DescribeFault(Fault, Report->Mapper));
}

std::string StepLine(const std::string &Label, const StepOutcome &Outcome) {
  if (Outcome.Faulted) {
    return Label + ": faulted after " + std::to_string(Outcome.Microseconds) + " us";
  }
  return Label + ": " + StatusName(Outcome.Status) + " in " + std::to_string(Outcome.Microseconds) + " us";
}

bool IsGatheredImageOf(const uint8_t *Image, uint64_t ImageBytes, const std::vector<uint8_t> &Capsule) {
  uint32_t Signature = 0, Size = 0;
  // This comes first because it bounds the reads below: an equal size means the image has its 8
  // header bytes and a full capsule behind them. A capsule of 262688 bytes needs an image of
  // 262696.
  if (ImageBytes != Capsule.size() + kCapDHeaderBytes) {
    return false;
  }
  std::memcpy(&Signature, Image, 4);
  std::memcpy(&Size, Image + 4, 4);
  return Signature == SignatureOf('C', 'a', 'p', 'D') && Size == Capsule.size() &&
         std::memcmp(Image + kCapDHeaderBytes, Capsule.data(), Capsule.size()) == 0;
}

std::string HexAddress(uint64_t Address) {
  // The longest text is "0x", 16 digits and the terminator, 19 characters. The width of 8 only
  // pads: 0x1000000 prints as 0x01000000, and a larger address keeps all its digits.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Address));
  return Text;
}

void StepLog::Begin(const std::string &Name, const std::string &Detail) {
  Out_ << ++Steps_ << ". " << Name << (Detail.empty() ? "" : ": " + Detail) << "\n";
}

std::vector<uint8_t> DefaultCapsule() {
  constexpr uint32_t kVolumeSize = 0x40000;  // 256 KiB: 64 pages, 65 once signed
  const char Banner[] = "capsule update payload, gathered by the capsule module\n";
  // The body stays 1 KiB short of the volume to leave room for what surrounds it there.
  std::vector<uint8_t> Body(kVolumeSize - 0x400);
  for (size_t I = 0; I < Body.size(); I++) {
    // Each 64-byte row starts with the 55 characters of the banner, without its terminator, and
    // ends with 9 bytes computed from the offset, cut to 8 bits: offset 55 gives 388, stored as
    // 0x84, and offset 119 gives 836, stored as 0x44.
    Body[I] = (I % 64 < sizeof(Banner) - 1) ? static_cast<uint8_t>(Banner[I % 64]) : static_cast<uint8_t>(I * 7 + 3);
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!BuildVolume({{BuildFfsFile(kDefaultPayloadGuid, kFvFileTypeRaw, Body), 8}}, kVolumeSize, &Volume, &Error)) {
    // All inputs are constants, so a failure here is a mistake in the program and there is no
    // caller to report it to.
    std::fprintf(stderr, "pei-host: cannot build the default capsule: %s\n", Error.c_str());
    std::abort();
  }
  return Volume;
}

void AuthenticateAndHandOff(Platform &P, const CAPSULE_PPI &Ppi, uint32_t Image, UpdateReport *Report) {
  uint32_t CapsuleSize = 0;
  // CapsuleSize sits behind the 4-byte signature. This read is outside the guard, so the header at
  // Image must already be readable; RunCapsuleUpdate has compared it by then.
  std::memcpy(&CapsuleSize, PhysicalMemory::At(Image) + 4, sizeof(CapsuleSize));
  // The size a caller knows from the header; 32-bit like the service's Size.
  const UINT32 Size = CapsuleSize + kCapDHeaderBytes;
  GuardedStep(P, Report, UpdateStep::CapsuleAuthenticate,
              [&] { return Ppi.CapsuleAuthenticate(P.Services(), PhysicalMemory::At(Image), Size); });
  // Stricter than ReturnedNoError: a warning stops here too. CapsuleCreateState then keeps Ran
  // false, which is how RunCapsuleUpdate recognises this case.
  if (!(*Report)[UpdateStep::CapsuleAuthenticate].Succeeded()) {
    return;
  }
  // Counted before the call so that a capsule-volume HOB already in the list is not taken for the
  // new one. After the call, a larger count makes the last entry the new HOB.
  const size_t HobsBefore = P.Hobs().OfType(EFI_HOB_TYPE_CV).size();
  if (!GuardedStep(P, Report, UpdateStep::CapsuleCreateState,
                   [&] { return Ppi.CapsuleCreateState(P.Services(), PhysicalMemory::At(Image)); })) {
    return;
  }
  const std::vector<const EFI_HOB_GENERIC_HEADER *> Hobs = P.Hobs().OfType(EFI_HOB_TYPE_CV);
  // Success without a new HOB leaves HasHob false, and CheckHandOff turns that into EFI_NOT_FOUND.
  if (!(*Report)[UpdateStep::CapsuleCreateState].Succeeded() || Hobs.size() <= HobsBefore) {
    return;
  }
  const auto *Hob = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hobs.back());
  Report->HasHob = true;
  Report->HobAddress = reinterpret_cast<uintptr_t>(Hob);
  Report->HobBase = Hob->BaseAddress;
  Report->HobLength = Hob->Length;
}

bool RunCapsuleUpdate(Platform &P, const CapsuleUpdateOptions &Options, StepLog &Log, UpdateReport *Report) {
  const EFI_PEI_PPI_DESCRIPTOR *Published = nullptr;
  const auto *Ppi = static_cast<const CAPSULE_PPI *>(P.Ppis().Find(kCapsulePpiGuid, 0, &Published));
  if (Ppi == nullptr) {
    // Charged to the scatter step, the first one this function runs, although that step's Ran
    // stays false.
    return Report->Fail(UpdateStep::Scatter, "CapsulePpi is not published");
  }

  Log.Begin("scatter");
  ScatteredCapsule Scattered;
  std::string Why;
  const EFI_STATUS Laid = TimeStep(Report, UpdateStep::Scatter, [&] {
    return ScatterCapsule(P.Memory(), Options.Capsule, Options.RegionBase, Options.RegionSize, Options.Seed, &Scattered,
                          &Why)
               ? EFI_SUCCESS
               : EFI_BAD_BUFFER_SIZE;
  });
  if (Laid != EFI_SUCCESS) {
    Log.Line() << StepLine("scatter", (*Report)[UpdateStep::Scatter]) << "\n";
    Report->BadInput = true;
    return Report->Fail(UpdateStep::Scatter, "cannot lay out the capsule: " + Why);
  }
  // The end is printed inclusive and computed in 64 bits, so a region that reaches 4 GiB does not
  // wrap: base 0x01000000 with size 0x04000000 prints 0x04FFFFFF.
  Log.Line() << "capsule: " << (Options.CapsuleName.empty() ? "" : Options.CapsuleName + ", ") << Options.Capsule.size()
             << " bytes in " << Scattered.DataPages << " data pages and " << Scattered.ArrayPages
             << " descriptor pages scattered over " << HexAddress(Options.RegionBase) << "-"
             << HexAddress(static_cast<uint64_t>(Options.RegionBase) + Options.RegionSize - 1) << ", list at "
             << HexAddress(Scattered.ListAddress) << "\n";
  // Own lives until this function returns, so the variable PPI made here outlasts every service
  // call below.
  std::unique_ptr<EmulatedVariablePpi> Own;
  if (Options.Variables == nullptr) {
    Own = std::make_unique<EmulatedVariablePpi>(P);
  }
  EmulatedVariablePpi &Variables = Options.Variables != nullptr ? *Options.Variables : *Own;
  Variables.SetCapsuleUpdateData(Scattered.ListAddress);
  Log.Line() << "\"CapsuleUpdateData\": " << HexAddress(Scattered.ListAddress) << "\n";
  Log.Line() << StepLine("scatter", (*Report)[UpdateStep::Scatter]) << "\n";

  Log.Begin("services", std::string("through CapsulePpi as published ") +
                            (P.InFlash(Ppi) ? "from flash" : "from the shadowed copy") + " (descriptor " +
                            HexAddress(reinterpret_cast<uintptr_t>(Published)) + ", services " +
                            HexAddress(reinterpret_cast<uintptr_t>(Ppi)) + ")");
  // Gives false in both cases. After a fault it must not call Fail, which would replace the
  // fault's reason with a status that means nothing.
  auto ServiceFailed = [&](UpdateStep Step) {
    if ((*Report)[Step].Faulted) {
      return false;  // the fault's reason stands
    }
    return Report->Fail(Step, std::string(UpdateStepName(Step)) + " returned " + StatusName((*Report)[Step].Status));
  };
  GuardedStep(P, Report, UpdateStep::CheckCapsuleUpdate, [&] { return Ppi->CheckCapsuleUpdate(P.Services()); });
  Log.Line() << StepLine("CheckCapsuleUpdate", (*Report)[UpdateStep::CheckCapsuleUpdate]) << "\n";
  if (!(*Report)[UpdateStep::CheckCapsuleUpdate].ReturnedNoError()) {
    return ServiceFailed(UpdateStep::CheckCapsuleUpdate);
  }

  // Mapped before the call because the guard treats an access to memory that P does not map as a
  // fault of the module.
  if (!P.Memory().MapUser(Options.RangeBase, Options.RangeSize, &Why)) {
    Report->BadInput = true;
    return Report->Fail(UpdateStep::CapsuleCoalesce, "cannot map the range: " + Why);
  }
  // Both variables go in as the range on offer and come back as the gathered image's address and
  // length, so Options keeps the original range for the log.
  VOID *MemoryBase = PhysicalMemory::At(Options.RangeBase);
  UINTN MemorySize = Options.RangeSize;
  if (Options.BeforeCoalesce) {
    Options.BeforeCoalesce(Scattered.ListAddress);
  }
  GuardedStep(P, Report, UpdateStep::CapsuleCoalesce,
              [&] { return Ppi->CapsuleCoalesce(P.Services(), &MemoryBase, &MemorySize); });
  // Runs after errors and faults too. After a fault the status passed is the initial EFI_SUCCESS,
  // not a result.
  if (Options.AfterCoalesce) {
    Options.AfterCoalesce((*Report)[UpdateStep::CapsuleCoalesce].Status, reinterpret_cast<uintptr_t>(MemoryBase),
                          MemorySize);
  }
  Log.Line() << StepLine(
                    "CapsuleCoalesce(" + HexAddress(Options.RangeBase) + ", " + HexAddress(Options.RangeSize) + ")",
                    (*Report)[UpdateStep::CapsuleCoalesce])
             << "\n";
  if (!(*Report)[UpdateStep::CapsuleCoalesce].ReturnedNoError()) {
    return ServiceFailed(UpdateStep::CapsuleCoalesce);
  }
  Report->Image = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(MemoryBase));
  const uint8_t *Bytes = PhysicalMemory::At(Report->Image);
  const uint32_t Size = static_cast<uint32_t>(Options.Capsule.size());
  // Must precede AuthenticateAndHandOff, which takes the size it passes on from this header.
  if (!IsGatheredImageOf(Bytes, MemorySize, Options.Capsule)) {
    return Report->Fail(UpdateStep::CapsuleCoalesce,
                        "the gathered image is not \"CapD\", the capsule's size and the capsule's bytes");
  }
  Log.Line() << "gathered: " << MemorySize << " bytes at " << HexAddress(Report->Image) << ": \"CapD\", " << Size
             << ", and the capsule byte for byte\n";

  // Both services run inside this call, so the lines below are printed from the report after the
  // fact.
  AuthenticateAndHandOff(P, *Ppi, Report->Image, Report);
  Log.Line() << StepLine("CapsuleAuthenticate(" + HexAddress(Report->Image) + ", " +
                             std::to_string(Size + kCapDHeaderBytes) + ")",
                         (*Report)[UpdateStep::CapsuleAuthenticate])
             << "\n";
  if (!(*Report)[UpdateStep::CapsuleAuthenticate].ReturnedNoError()) {
    return ServiceFailed(UpdateStep::CapsuleAuthenticate);
  }
  if (!(*Report)[UpdateStep::CapsuleCreateState].Ran) {
    // A warning is no error, but only EFI_SUCCESS trusts the capsule.
    return Report->Fail(UpdateStep::CapsuleAuthenticate,
                        "CapsuleAuthenticate returned " +
                            StatusName((*Report)[UpdateStep::CapsuleAuthenticate].Status) +
                            ", not EFI_SUCCESS: the capsule is not handed off");
  }
  Log.Line() << StepLine("CapsuleCreateState(" + HexAddress(Report->Image) + ")",
                         (*Report)[UpdateStep::CapsuleCreateState])
             << "\n";
  // A warning passes this test, but AuthenticateAndHandOff records a HOB only on EFI_SUCCESS, so
  // the hand-off check then fails for want of one.
  if (!(*Report)[UpdateStep::CapsuleCreateState].ReturnedNoError()) {
    return ServiceFailed(UpdateStep::CapsuleCreateState);
  }

  Log.Begin("handoff");
  const EFI_STATUS Handed =
      TimeStep(Report, UpdateStep::HandOff, [&] { return CheckHandOff(P, Options.Capsule, *Report, &Why); });
  // Printed even when the check failed, so the log shows the base and length that were refused.
  if (Report->HasHob) {
    Log.Line() << "capsule-volume HOB at " << HexAddress(Report->HobAddress) << ": BaseAddress "
               << HexAddress(Report->HobBase) << ", Length " << Report->HobLength << "\n";
  }
  if (Handed == EFI_SUCCESS) {
    Log.Line() << "its pages hold the signed capsule byte for byte, and its Length is exact\n";
  }
  Log.Line() << StepLine("handoff", (*Report)[UpdateStep::HandOff]) << "\n";
  if (Handed != EFI_SUCCESS) {
    return Report->Fail(UpdateStep::HandOff, Why);
  }
  return true;
}

}  // namespace host

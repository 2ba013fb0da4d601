// The update path of a flash-update boot: a signed capsule scattered through
// memory, "CapsuleUpdateData" pointing at its descriptor list, the published
// CapsulePpi asked to check for the update, gather the capsule, authenticate
// it and hand it off, and the capsule-volume HOB read back from the HOB list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/platform/FaultGuard.h"
#include "host/platform/Platform.h"

struct CAPSULE_PPI;

namespace host {

class EmulatedVariablePpi;

// The firmware volume that pei-host signs into its capsule when given none: a
// volume of 256 KiB with one raw file of recognisable content, built the same
// way every time.
std::vector<uint8_t> DefaultCapsule();

// The steps of the update path in the order they run. Sign and Boot are the
// tool's to run (signing needs OpenSSL, which the emulator does without); the
// rest run in RunCapsuleUpdate.
enum class UpdateStep {
  Sign,
  Boot,
  Scatter,
  CheckCapsuleUpdate,
  CapsuleCoalesce,
  CapsuleAuthenticate,
  CapsuleCreateState,
  HandOff,
  Count
};
// "sign", "boot", "scatter", a service's own name, "handoff".
const char *UpdateStepName(UpdateStep Step);

// How a step ended. A service's status is its own; a step of the tool's
// reports EFI_SUCCESS when it did what it should, else the status that names
// what it found (EFI_BAD_BUFFER_SIZE: the capsule does not fit the region;
// EFI_NOT_FOUND: no new capsule-volume HOB; EFI_VOLUME_CORRUPTED: the
// hand-off copy is not the capsule).
struct StepOutcome {
  bool Ran = false;
  bool Faulted = false;  // a memory fault ended the call before it returned: Status means nothing
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Microseconds = 0;

  // It ran and returned EFI_SUCCESS.
  bool Succeeded() const { return Ran && !Faulted && Status == EFI_SUCCESS; }
  // It ran and returned no error: EFI_SUCCESS or a warning, judged by the
  // status's sign as the module judges the statuses it is given.
  bool ReturnedNoError() const { return Ran && !Faulted && !EFI_ERROR(Status); }
};

struct UpdateReport {
  StepOutcome Steps[static_cast<size_t>(UpdateStep::Count)];
  UpdateStep Failed = UpdateStep::Count;  // the step that ended the path; Count while none has
  bool BadInput = false;                  // the failure lies with the input, not the module
  std::string Reason;                     // one line, once a step failed
  uint32_t Image = 0;                     // the gathered image ("CapD" header first), once coalesced
  bool HasHob = false;                    // the capsule-volume HOB that CapsuleCreateState added
  uint64_t HobAddress = 0;
  uint64_t HobBase = 0;
  uint64_t HobLength = 0;
  bool Faulted = false;  // a memory fault of the module's ended the Failed step
  MemoryFault Fault;
  std::string Mapper = "the emulated memory";  // who maps physical memory, for the fault's reason

  StepOutcome &operator[](UpdateStep Step) { return Steps[static_cast<size_t>(Step)]; }
  const StepOutcome &operator[](UpdateStep Step) const { return Steps[static_cast<size_t>(Step)]; }
  // Records that Step ended the path for Why; returns false for the caller to pass on.
  bool Fail(UpdateStep Step, const std::string &Why);
};

// Runs Work, which returns an EFI_STATUS, and records its status and time as
// Step's outcome in Report.
template <typename Work>
EFI_STATUS TimeStep(UpdateReport *Report, UpdateStep Step, Work &&Run) {
  const auto Start = std::chrono::steady_clock::now();
  const EFI_STATUS Status = Run();
  const auto Spent = std::chrono::steady_clock::now() - Start;
  StepOutcome &Outcome = (*Report)[Step];
  Outcome.Ran = true;
  Outcome.Status = Status;
  Outcome.Microseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Spent).count());
  return Status;
}

// Records that a memory fault ended Step: the step faulted, the path failed
// at it with "STEP faulted on a read at 0x..., an address MAPPER does not map".
void RecordFault(UpdateReport *Report, UpdateStep Step, const MemoryFault &Fault);

// TimeStep for a call into the module, guarded by RunGuarded against faults
// on memory that P does not map. False, with the fault recorded, when one
// ended the call; true when it returned, its status in Report[Step].
template <typename Work>
bool GuardedStep(Platform &P, UpdateReport *Report, UpdateStep Step, Work &&Call) {
  MemoryFault Fault;
  bool Returned = true;
  TimeStep(Report, Step, [&] {
    EFI_STATUS Status = EFI_SUCCESS;
    Returned = RunGuarded(
        P.Memory(), [&] { Status = Call(); }, &Fault);
    return Status;
  });
  if (!Returned) {
    RecordFault(Report, Step, Fault);
  }
  return Returned;
}

// "Label: STATUS in N us", the line that closes a step in the log.
std::string StepLine(const std::string &Label, const StepOutcome &Outcome);

// "CapD" and CapsuleSize, in front of the gathered capsule.
constexpr uint32_t kCapDHeaderBytes = 8;

// True when the ImageBytes at Image are what CapsuleCoalesce gathers Capsule
// to: "CapD", the capsule's size and the capsule, byte for byte.
bool IsGatheredImageOf(const uint8_t *Image, uint64_t ImageBytes, const std::vector<uint8_t> &Capsule);

// "0x" and at least 8 hex digits: how the logs print an address.
std::string HexAddress(uint64_t Address);

// The log of a main job as both machines print it: each step that runs gets
// a heading numbered in the order the steps run ("2. scatter"), so a step a
// run leaves out leaves no gap, and the lines under it are indented; the
// steps a run leaves out are named on one unnumbered line, with why.
class StepLog {
 public:
  explicit StepLog(std::ostream &Out) : Out_(Out) {}
  // "N. Name", or "N. Name: Detail", on a line of its own.
  void Begin(const std::string &Name, const std::string &Detail = "");
  // The stream, its indent written, for one line under the current step.
  std::ostream &Line() { return Out_ << "   "; }
  // "Names: not run (Why)".
  void NotRun(const std::string &Names, const std::string &Why) { Out_ << Names << ": not run (" << Why << ")\n"; }
  // The stream for a line of the run's own, after or between the steps.
  std::ostream &Out() { return Out_; }

 private:
  std::ostream &Out_;
  int Steps_ = 0;
};

// Through Ppi, on the gathered image at Image: CapsuleAuthenticate on the
// whole image ("CapD" header included, Size = CapsuleSize + 8) and, only when
// that succeeds, CapsuleCreateState, each guarded (GuardedStep). Records both
// in Report and, when CapsuleCreateState added a capsule-volume HOB to P's
// list, that HOB.
void AuthenticateAndHandOff(Platform &P, const CAPSULE_PPI &Ppi, uint32_t Image, UpdateReport *Report);

struct CapsuleUpdateOptions {
  std::vector<uint8_t> Capsule;      // the signed capsule's bytes: volume and trailer
  std::string CapsuleName;           // where it came from, for the log ("capsule.bin"); may be empty
  uint32_t RegionBase = 0x01000000;  // where its pages are scattered
  uint32_t RegionSize = 0x04000000;
  uint32_t RangeBase = 0x01000000;  // the range offered to CapsuleCoalesce
  uint32_t RangeSize = 0x04000000;
  uint32_t Seed = 1;  // places of the pages
  // When set, called just before CapsuleCoalesce with the list's address and
  // just after it with its status and the caller's variables (a map of the
  // gather records the call between them).
  std::function<void(uint32_t ListAddress)> BeforeCoalesce;
  std::function<void(EFI_STATUS Status, uint64_t MemoryBase, uint64_t MemorySize)> AfterCoalesce;
  // The variable PPI already installed (a PI-only platform's, BootResult::Variables);
  // null: the update path installs the module's own kind.
  EmulatedVariablePpi *Variables = nullptr;
};

// Runs the update path on P, whose CapsulePpi is published and whose key
// provider and key-policy HOB are in place: scatters the capsule, installs the
// variable PPI (or takes Options.Variables) with "CapsuleUpdateData", calls CheckCapsuleUpdate,
// CapsuleCoalesce, CapsuleAuthenticate and CapsuleCreateState through
// CapsulePpi, checks the gathered image ("CapD", the size, the capsule byte for
// byte) and then that the capsule-volume HOB's pages hold the capsule byte
// for byte and its Length is the capsule's size. Logs its three steps
// (scatter, services, handoff) with their statuses and times to Log. False
// when a step did not do what it should, with that step, its reason and
// whether the input is at fault in *Report.
bool RunCapsuleUpdate(Platform &P, const CapsuleUpdateOptions &Options, StepLog &Log, UpdateReport *Report);

}  // namespace host

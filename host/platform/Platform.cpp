/*
 * Sets up the one emulated platform of the process and carries what its services share.
 * Construction maps the fixed regions, fills the services table, starts the HOB list and takes
 * over SIGTRAP; destruction gives the signal back. Service calls pass through Intercept before the
 * work and WarningOr after it, which share the per-service arrays of faults, counts and warnings.
 * Dispatch runs a volume's PEIMs against the installed PPIs, and PlaceFlash provides the read-only
 * region they can execute from.
 */
#include "host/platform/Platform.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

Platform *gActive = nullptr;
// Atomic because the signal handler changes it while ordinary code may be reading it.
std::atomic<uint32_t> gBreakpoints{0};
struct sigaction gPreviousTrap;

// INT 3 leaves EIP just past the instruction, so returning from the handler
// lets the module go on, as a debugger's "continue" would.
std::atomic<uint32_t> gLastBreakpoint{0};

// The saved EIP is the byte after the one-byte INT 3, which is recorded.
void OnTrap(int, siginfo_t *, void *Context) {
  const auto *Machine = static_cast<const ucontext_t *>(Context);
  gLastBreakpoint.store(static_cast<uint32_t>(Machine->uc_mcontext.gregs[REG_EIP]) - 1);
  gBreakpoints.fetch_add(1);
}

}  // namespace

const char *ServiceName(Service Which) {
  // Indexed by the enum's value, so the order must follow Service. The assertion below catches a
  // wrong number of names, not a wrong order.
  static const char *const Names[] = {"InstallPpi",   "ReInstallPpi", "LocatePpi",        "NotifyPpi",
                                      "GetBootMode",  "GetHobList",   "CreateHob",        "AllocatePages",
                                      "AllocatePool", "CopyMem",      "ReportStatusCode", "FvLoadFile"};
  static_assert(sizeof(Names) / sizeof(Names[0]) == static_cast<size_t>(Service::Count));
  return Names[static_cast<size_t>(Which)];
}

const char *PlatformKindName(PlatformKind Kind) { return Kind == PlatformKind::Pi ? "pi" : "framework"; }

// The match is exact and case-sensitive; *Kind is left alone when it fails.
bool ParsePlatformKind(const std::string &Text, PlatformKind *Kind) {
  if (Text == "framework" || Text == "pi") {
    *Kind = Text == "pi" ? PlatformKind::Pi : PlatformKind::Framework;
    return true;
  }
  return false;
}

namespace {

// Carries the platform and the caller's own Enter and Context through the single context pointer
// that DispatchPeims hands to its callbacks.
struct InPlace {
  Platform *P;
  PEIM_ENTER Enter;
  void *Context;
};

// Asks the database directly, so the dispatcher's checks are neither counted as LocatePpi calls
// nor subject to injected faults.
bool InstalledInPlace(const EFI_GUID *Guid, VOID *Context) {
  return static_cast<InPlace *>(Context)->P->Ppis().Find(*Guid) != nullptr;
}

// A caller's Enter replaces the default entry entirely and gets its own Context back, not the
// InPlace.
EFI_STATUS EnterInPlace(const UINT8 *File, UINT32 FileSize, VOID *Context) {
  auto *Run = static_cast<InPlace *>(Context);
  if (Run->Enter != nullptr) {
    return Run->Enter(File, FileSize, Run->Context);
  }
  const PEIM_ENTRY_POINT Entry = PeimEntryInPlace(File, FileSize, nullptr, nullptr);
  if (Entry == nullptr) {
    return EFI_LOAD_ERROR;
  }
  return Entry(const_cast<UINT8 *>(File), Run->P->Services());
}

}  // namespace

uint32_t Platform::Dispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter, void *Context) {
  InPlace Run{this, Enter, Context};
  return DispatchPeims(Volume, State, InstalledInPlace, EnterInPlace, &Run);
}

Platform::Platform() {
  if (gActive != nullptr) {
    std::fprintf(stderr, "emulator: only one platform can exist at a time\n");
    std::abort();
  }
  std::string Error;
  // The regions must be mapped before the HOB list is begun below, since it lies in the first of
  // them.
  if (!Memory_.Map(kHobListBase, kHobListSize, &Error) || !Memory_.Map(kPoolBase, kPoolSize, &Error) ||
      !Memory_.Map(kPagesBase, kPagesSize, &Error)) {
    std::fprintf(stderr, "emulator: %s\n", Error.c_str());
    std::abort();
  }
  gActive = this;

  std::memset(&Block_, 0, sizeof(Block_));
  FillServiceTable();
  Block_.TablePointer = &Block_.Table;
  Block_.Owner = this;

  Hobs_.Begin(BootMode_);

  struct sigaction Trap = {};
  Trap.sa_sigaction = OnTrap;
  Trap.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&Trap.sa_mask);
  sigaction(SIGTRAP, &Trap, &gPreviousTrap);
  gBreakpoints = 0;
  gLastBreakpoint = 0;
}

// Members are destroyed after this body in reverse order of declaration, so Memory_ unmaps the
// regions after the services using them are gone.
Platform::~Platform() {
  sigaction(SIGTRAP, &gPreviousTrap, nullptr);
  gActive = nullptr;
}

Platform *Platform::Current() { return gActive; }

// Steps back from the TablePointer member to the block around it. PeiServices must therefore be
// the pointer Services() returned; a copy of the table pointer kept elsewhere has no Owner beside
// it.
Platform *Platform::FromServices(EFI_PEI_SERVICES **PeiServices) {
  auto *Block = reinterpret_cast<ServicesBlock *>(reinterpret_cast<uint8_t *>(PeiServices) -
                                                  offsetof(ServicesBlock, TablePointer));
  return Block->Owner;
}

uint32_t Platform::AllocateHostPages(uint32_t Pages) {
  const uint32_t Address = MemoryServices_.AllocateHostPages(Pages);
  Hobs_.SetFreeMemoryBottom(MemoryServices_.FreePagesBottom());
  return Address;
}

bool Platform::PlaceFlash(const std::vector<uint8_t> &Volume, std::string *Error) {
  if (Volume.empty() || Volume.size() > kFlashSize) {
    *Error = "a volume of " + std::to_string(Volume.size()) + " bytes does not fit the flash of " +
             std::to_string(kFlashSize) + " bytes";
    return false;
  }
  const uint32_t Bytes = static_cast<uint32_t>((Volume.size() + kPageSize - 1) / kPageSize * kPageSize);
  // The region never shrinks: after 0x5000 bytes of flash, a volume needing 0x3000 still gets
  // 0x5000, and the fill below erases what the earlier volume left past the new one.
  const uint32_t Region = Bytes > FlashBytes_ ? Bytes : FlashBytes_;
  // An earlier placement left these pages read-only, and the fill would fault on them.
  if (FlashBytes_ != 0 && !Memory_.Protect(kFlashBase, FlashBytes_, PROT_READ | PROT_WRITE, Error)) {
    return false;
  }
  // Pages already held are kept, so this adds just the growth.
  if (!Memory_.Map(kFlashBase, Region, Error)) {
    return false;
  }
  std::memset(PhysicalMemory::At(kFlashBase), 0xFF, Region);
  std::memcpy(PhysicalMemory::At(kFlashBase), Volume.data(), Volume.size());
  if (!Memory_.Protect(kFlashBase, Region, PROT_READ | PROT_EXEC, Error)) {
    return false;
  }
  FlashBytes_ = Region;
  return true;
}

bool Platform::InFlash(const void *Address, uint32_t Length) const {
  const uint64_t At = reinterpret_cast<uintptr_t>(Address);
  return At >= kFlashBase && At + Length <= static_cast<uint64_t>(kFlashBase) + FlashBytes_;
}

// Each service has one fault, so a new one replaces the last, Skip included. Injecting EFI_SUCCESS
// changes no result.
void Platform::InjectStatus(Service Which, EFI_STATUS Status, uint32_t Skip) {
  Faults_[static_cast<size_t>(Which)] = Fault{true, Status, Skip};
}

// Call counts are kept.
void Platform::ClearFaults() {
  for (Fault &F : Faults_) {
    F = Fault{};
  }
}

uint32_t Platform::TotalCalls() const {
  uint32_t Total = 0;
  for (uint32_t Count : Calls_) {
    Total += Count;
  }
  return Total;
}

bool Platform::Intercept(Service Which, EFI_STATUS *Status) {
  // Counted before the observer runs, so the observer sees this call in CallCount. The fault is
  // read after it, so one injected by the observer already applies to this call.
  Calls_[static_cast<size_t>(Which)]++;
  if (Observer_) {
    Observer_(Which);
  }
  // Cleared on each call, or a warning from an earlier call would still replace this one's
  // success.
  Warnings_[static_cast<size_t>(Which)] = EFI_SUCCESS;
  Fault &F = Faults_[static_cast<size_t>(Which)];
  if (!F.Active) {
    return false;
  }
  // With Skip 2, the first two calls bring it to 0 and the third gets the status, as do later ones
  // until the fault is cleared or replaced.
  if (F.Skip > 0) {
    F.Skip--;
    return false;
  }
  if (EFI_ERROR(F.Status)) {
    *Status = F.Status;
    return true;
  }
  // A warning: the service does its work, and WarningOr replaces its success
  // by the warning.
  Warnings_[static_cast<size_t>(Which)] = F.Status;
  *Status = F.Status;
  return false;
}

// An error from the work itself wins over the injected warning, so a real failure is not hidden.
EFI_STATUS Platform::WarningOr(Service Which, EFI_STATUS Status) const {
  const EFI_STATUS Warning = Warnings_[static_cast<size_t>(Which)];
  return (Warning != EFI_SUCCESS && !EFI_ERROR(Status)) ? Warning : Status;
}

// The count outlives the Platform and is reset when the next one is constructed.
uint32_t Platform::BreakpointCount() { return gBreakpoints.load(); }

uint32_t Platform::LastBreakpointAddress() { return gLastBreakpoint.load(); }

}  // namespace host

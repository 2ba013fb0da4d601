/*
 * Runs firmware modules' PEI service calls inside a Linux process. The constructor maps fixed
 * memory regions, fills a services table and starts a HOB list; modules then call through the
 * table, whose entries find the owning Platform, and most let Intercept count the call and apply
 * injected faults before a Do method does the work. The Do methods keep PPIs, notifications,
 * allocations, copies and status codes in member lists that the host can inspect. Process-wide
 * state, namely the active platform and the trap handler with its counters, limits the process to
 * one Platform at a time.
 */
#include "host/Platform.h"

#include "host/FileLoader.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// Set by the constructor and cleared by the destructor. It enforces the single instance and gives
// CopyMemEntry, which gets no services pointer, a platform to work with.
Platform *gActive = nullptr;
// Atomic because OnTrap changes it from a signal handler that can interrupt ordinary code at any
// point. It outlives a Platform, so the constructor sets it back to zero.
std::atomic<uint32_t> gBreakpoints{0};
// The SIGTRAP disposition found by the constructor, which the destructor puts back.
struct sigaction gPreviousTrap;

// INT 3 leaves EIP just past the instruction, so returning from the handler
// lets the module go on, as a debugger's "continue" would.
std::atomic<uint32_t> gLastBreakpoint{0};

// The saved EIP is the byte after the one-byte INT 3, which is recorded.
void OnTrap(int, siginfo_t *, void *Context) {
  // The third argument is a ucontext_t because the handler is installed with SA_SIGINFO; its saved
  // registers are those of the interrupted code.
  const auto *Machine = static_cast<const ucontext_t *>(Context);
  gLastBreakpoint.store(static_cast<uint32_t>(Machine->uc_mcontext.gregs[REG_EIP]) - 1);
  gBreakpoints.fetch_add(1);
}

// Rounds up to a multiple of 8: 20 becomes 24, while 24 stays 24.
constexpr uint32_t Align8(uint32_t Value) { return (Value + 7u) & ~7u; }

// The data type of the assertion record, whose file name and description run
// past the extent that its Size field declares.
constexpr EFI_GUID kAssertDataType = {0xDA571595, 0x4D99, 0x487C, {0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07}};
// Counted from the start of the record: the 20-byte header and 32 more bytes come before the file
// name. This is why AssertRecordExtent insists on a HeaderSize of 20.
constexpr size_t kAssertFileOffset = 52;
constexpr size_t kAssertRecordLimit = 1600;  // the reporter's buffer

// Bytes of the data record a listener reads: HeaderSize + Size, or for an
// assertion record everything through the description's zero (never more
// than the reporter's buffer).
size_t AssertRecordExtent(const EFI_STATUS_CODE_DATA *Data) {
  // Added as size_t, so the sum is not cut to the width of the two header fields.
  const size_t Declared = static_cast<size_t>(Data->HeaderSize) + Data->Size;
  if (std::memcmp(&Data->Type, &kAssertDataType, sizeof(EFI_GUID)) != 0 || Data->HeaderSize != 20) {
    return Declared;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Data);
  size_t At = kAssertFileOffset;
  // The first pass skips the file name, the second the description. With "a.c" at 52 its zero is
  // at 55, so At becomes 56; a description "x" there has its zero at 57, and At ends as 58, one
  // past the last byte to read.
  for (int Strings = 0; Strings < 2; Strings++) {
    const void *Zero = std::memchr(Bytes + At, 0, kAssertRecordLimit - At);
    if (Zero == nullptr) {
      return Declared;
    }
    At = static_cast<size_t>(static_cast<const uint8_t *>(Zero) - Bytes) + 1;
    // Leaves before the next search would start at or beyond the limit, where kAssertRecordLimit -
    // At would no longer be a usable length.
    if (At >= kAssertRecordLimit) {
      return Declared;
    }
  }
  // The declared extent still wins when it is larger, so no declared bytes are dropped.
  return At > Declared ? At : Declared;
}

// Emulated addresses are also host addresses: the regions are mapped at fixed 32-bit places, so
// turning the number into a pointer is the whole translation.
EFI_HOB_GENERIC_HEADER *HobAt(uint32_t Address) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(Address));
}

// The services, as the table's entries. Each recovers its Platform from the
// services pointer and lets fault injection answer first.
EMULATOR_ENTRY EFI_STATUS EFIAPI InstallPpiEntry(EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *List) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  // Status is written only when a fault applies, so it may be read only after Intercept returns
  // true. The other entries follow the same pattern.
  if (P->Intercept(Service::InstallPpi, &Status)) {
    return Status;
  }
  return P->DoInstallPpi(List);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI ReInstallPpiEntry(EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *Old,
                                                   const EFI_PEI_PPI_DESCRIPTOR *New) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::ReInstallPpi, &Status)) {
    return Status;
  }
  return P->DoReInstallPpi(Old, New);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI LocatePpiEntry(EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                                EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::LocatePpi, &Status)) {
    return Status;
  }
  return P->DoLocatePpi(Guid, Instance, Descriptor, Ppi);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI NotifyPpiEntry(EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::NotifyPpi, &Status)) {
    return Status;
  }
  return P->DoNotifyPpi(List);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI GetBootModeEntry(EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::GetBootMode, &Status)) {
    return Status;
  }
  *BootMode = P->BootMode();
  // The entry does this service's work itself, so it must also apply an injected warning; for
  // services with a status-returning Do method, that method does it.
  return P->WarningOr(Service::GetBootMode, EFI_SUCCESS);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI SetBootModeEntry(EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  // Goes straight to the platform: this call is neither counted, shown to the observer nor open to
  // injected faults.
  Platform::FromServices(PeiServices)->SetBootMode(BootMode);
  return EFI_SUCCESS;
}

EMULATOR_ENTRY EFI_STATUS EFIAPI GetHobListEntry(EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::GetHobList, &Status)) {
    return Status;
  }
  *HobList = P->HobList();
  return P->WarningOr(Service::GetHobList, EFI_SUCCESS);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI CreateHobEntry(EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                                VOID **Hob) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::CreateHob, &Status)) {
    return Status;
  }
  return P->DoCreateHob(Type, Length, Hob);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI AllocatePagesEntry(EFI_PEI_SERVICES **PeiServices, UINT32 MemoryType, UINTN Pages,
                                                    EFI_PHYSICAL_ADDRESS *Memory) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::AllocatePages, &Status)) {
    return Status;
  }
  return P->DoAllocatePages(MemoryType, Pages, Memory);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI AllocatePoolEntry(EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  if (P->Intercept(Service::AllocatePool, &Status)) {
    return Status;
  }
  return P->DoAllocatePool(Size, Buffer);
}

EMULATOR_ENTRY VOID EFIAPI CopyMemEntry(VOID *Destination, const VOID *Source, UINTN Length) {
  // CopyMem carries no services pointer; it serves the one active platform.
  if (gActive != nullptr) {
    // CopyMem returns nothing, so an injected status cannot reach the caller. Intercept is called
    // for its count and its observer, and the copy takes place whatever it answers.
    EFI_STATUS Ignored;
    (void)gActive->Intercept(Service::CopyMem, &Ignored);
    gActive->DoCopyMem(Destination, Source, Length);
  } else {
    std::memmove(Destination, Source, Length);
  }
}

// The service takes the size before the value, the reverse of memset, so the two arguments are
// swapped here.
EMULATOR_ENTRY VOID EFIAPI SetMemEntry(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

EMULATOR_ENTRY EFI_STATUS EFIAPI ReportStatusCodeEntry(EFI_PEI_SERVICES **PeiServices, UINT32 Type, UINT32 Value,
                                                       UINT32 Instance, const EFI_GUID *CallerId,
                                                       const EFI_STATUS_CODE_DATA *Data) {
  Platform *P = Platform::FromServices(PeiServices);
  EFI_STATUS Status;
  // An injected error returns before the report is stored, so such a call leaves no entry in
  // StatusCodes_, though it is counted.
  if (P->Intercept(Service::ReportStatusCode, &Status)) {
    return Status;
  }
  P->DoReportStatusCode(Type, Value, Instance, CallerId, Data);
  return P->WarningOr(Service::ReportStatusCode, EFI_SUCCESS);
}

// Fills table slots that have no implementation here, so a module calling one gets EFI_UNSUPPORTED
// instead of jumping through a null pointer.
EMULATOR_ENTRY EFI_STATUS EFIAPI UnusedEntry(EFI_PEI_SERVICES **) { return EFI_UNSUPPORTED; }

}  // namespace

const char *ServiceName(Service Which) {
  static const char *const Names[] = {"InstallPpi",   "ReInstallPpi", "LocatePpi",        "NotifyPpi",
                                      "GetBootMode",  "GetHobList",   "CreateHob",        "AllocatePages",
                                      "AllocatePool", "CopyMem",      "ReportStatusCode", "FvLoadFile"};
  // This checks the number of names, not their order. The names must be kept in the order of the
  // Service enumerators, since the enumerator is the index.
  static_assert(sizeof(Names) / sizeof(Names[0]) == static_cast<size_t>(Service::Count));
  return Names[static_cast<size_t>(Which)];
}

Platform::Platform() {
  // A second platform would claim the same fixed addresses, the same trap handler and the same
  // gActive, so it stops the process.
  if (gActive != nullptr) {
    std::fprintf(stderr, "emulator: only one platform can exist at a time\n");
    std::abort();
  }
  std::string Error;
  // A constructor has no status to return, and nothing can run without these regions, so a failed
  // mapping ends the process. Flash is not mapped here but by PlaceFlash.
  if (!Memory_.Map(kHobListBase, kHobListSize, &Error) || !Memory_.Map(kPoolBase, kPoolSize, &Error) ||
      !Memory_.Map(kPagesBase, kPagesSize, &Error)) {
    std::fprintf(stderr, "emulator: %s\n", Error.c_str());
    std::abort();
  }
  gActive = this;

  std::memset(&Block_, 0, sizeof(Block_));
  EFI_PEI_SERVICES &T = Block_.Table;
  T.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  T.Hdr.Revision = (1u << 16) | 70u;
  T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  T.InstallPpi = InstallPpiEntry;
  T.ReInstallPpi = ReInstallPpiEntry;
  T.LocatePpi = LocatePpiEntry;
  T.NotifyPpi = NotifyPpiEntry;
  T.GetBootMode = GetBootModeEntry;
  T.SetBootMode = SetBootModeEntry;
  T.GetHobList = GetHobListEntry;
  T.CreateHob = CreateHobEntry;
  T.FfsFindNextVolume = UnusedEntry;
  T.FfsFindNextFile = UnusedEntry;
  T.FfsFindSectionData = UnusedEntry;
  T.InstallPeiMemory = UnusedEntry;
  T.AllocatePages = AllocatePagesEntry;
  T.AllocatePool = AllocatePoolEntry;
  T.CopyMem = CopyMemEntry;
  T.SetMem = SetMemEntry;
  T.ReportStatusCode = ReportStatusCodeEntry;
  T.ResetSystem = UnusedEntry;
  // Modules get the address of TablePointer, a pointer to the table pointer. Owner lies in the
  // same block, which is how FromServices gets from that address back to this object.
  Block_.TablePointer = &Block_.Table;
  Block_.Owner = this;

  // The HOB list: the hand-off HOB first, the end HOB last.
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobAt(kHobListBase));
  std::memset(Handoff, 0, sizeof(*Handoff));
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(*Handoff);
  Handoff->Version = 9;
  Handoff->EfiMemoryBottom = kPoolBase;
  // Widened before the addition, so that a region ending at the 4 GiB mark would not wrap to zero.
  Handoff->EfiMemoryTop = static_cast<uint64_t>(kPagesBase) + kPagesSize;
  Handoff->EfiFreeMemoryBottom = kPoolBase;
  Handoff->EfiFreeMemoryTop = static_cast<uint64_t>(kPagesBase) + kPagesSize;
  // HobEnd_ is the address of the end HOB, which is where the next HOB will go. The hand-off HOB
  // holds the same address in EfiEndOfHobList, and DoCreateHob must move both together.
  HobEnd_ = kHobListBase + sizeof(*Handoff);
  EFI_HOB_GENERIC_HEADER *End = HobAt(HobEnd_);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  Handoff->EfiEndOfHobList = HobEnd_;

  struct sigaction Trap = {};
  Trap.sa_sigaction = OnTrap;
  // SA_SIGINFO makes the kernel pass the machine context that OnTrap reads; SA_RESTART lets
  // interrupted system calls that support it resume.
  Trap.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&Trap.sa_mask);
  sigaction(SIGTRAP, &Trap, &gPreviousTrap);
  gBreakpoints = 0;
  gLastBreakpoint = 0;
}

Platform::~Platform() {
  // The loader goes first, while the trap handler, gActive and the platform's other members are
  // still in place.
  Loader_.reset();
  sigaction(SIGTRAP, &gPreviousTrap, nullptr);
  gActive = nullptr;
}

// Writes a volume at the flash base and leaves it readable and executable but not writable. It can
// be called again to replace the volume. On failure it returns false, and FlashBytes_ keeps its
// former value.
bool Platform::PlaceFlash(const std::vector<uint8_t> &Volume, std::string *Error) {
  if (Volume.empty() || Volume.size() > kFlashSize) {
    *Error = "a volume of " + std::to_string(Volume.size()) + " bytes does not fit the flash of " +
             std::to_string(kFlashSize) + " bytes";
    return false;
  }
  // Rounds up to whole pages, as protection works by page: with 4096-byte pages, a volume of 5000
  // bytes takes 8192.
  const uint32_t Bytes = static_cast<uint32_t>((Volume.size() + kPageSize - 1) / kPageSize * kPageSize);
  // The region never shrinks. A smaller volume is thus followed by 0xFF up to the old end, and
  // nothing of the former volume stays behind.
  const uint32_t Region = Bytes > FlashBytes_ ? Bytes : FlashBytes_;
  // An earlier placement left these pages without write access, so it must be given back before
  // the fill below, which would otherwise fault.
  if (FlashBytes_ != 0 && !Memory_.Protect(kFlashBase, FlashBytes_, PROT_READ | PROT_WRITE, Error)) {
    return false;
  }
  if (!Memory_.Map(kFlashBase, Region, Error)) {
    return false;
  }
  // Erased flash reads as 0xFF, so the fill comes first and the volume is laid over it.
  std::memset(PhysicalMemory::At(kFlashBase), 0xFF, Region);
  std::memcpy(PhysicalMemory::At(kFlashBase), Volume.data(), Volume.size());
  // Comes after the writes, since from here on a store into flash faults as it would on read-only
  // memory.
  if (!Memory_.Protect(kFlashBase, Region, PROT_READ | PROT_EXEC, Error)) {
    return false;
  }
  FlashBytes_ = Region;
  return true;
}

// True when the whole range lies within the placed region, including the 0xFF padding after the
// volume. The sums are 64-bit, so a range near the top of the address space cannot wrap and seem
// to fit.
bool Platform::InFlash(const void *Address, uint32_t Length) const {
  const uint64_t At = reinterpret_cast<uintptr_t>(Address);
  return At >= kFlashBase && At + Length <= static_cast<uint64_t>(kFlashBase) + FlashBytes_;
}

EFI_PEI_SERVICES **Platform::Services() { return &Block_.TablePointer; }

// Steps back from the TablePointer field to the start of its ServicesBlock. The argument must be
// the pointer that Services() returns; a copy of the table pointer held elsewhere has no Owner
// near it.
Platform *Platform::FromServices(EFI_PEI_SERVICES **PeiServices) {
  auto *Block = reinterpret_cast<ServicesBlock *>(reinterpret_cast<uint8_t *>(PeiServices) -
                                                  offsetof(ServicesBlock, TablePointer));
  return Block->Owner;
}

uint32_t Platform::BreakpointCount() { return gBreakpoints.load(); }

uint32_t Platform::LastBreakpointAddress() { return gLastBreakpoint.load(); }

// Skip is the number of calls that pass before the status applies: with 2, the first two calls
// work normally and the third gets it. The fault then stays in force for later calls until it is
// replaced or ClearFaults runs. A new injection replaces the service's previous one.
void Platform::InjectStatus(Service Which, EFI_STATUS Status, uint32_t Skip) {
  Faults_[static_cast<size_t>(Which)] = Fault{true, Status, Skip};
}

void Platform::ClearFaults() {
  for (Fault &F : Faults_) {
    F = Fault{};
  }
}

// Sums the calls that went through Intercept. Host-side calls such as InstallPpi and AddGuidHob
// bypass it and are not included.
uint32_t Platform::TotalCalls() const {
  uint32_t Total = 0;
  for (uint32_t Count : Calls_) {
    Total += Count;
  }
  return Total;
}

// Returns true only for an injected error, which means the service must not do its work. An
// injected warning is kept in Warnings_ for WarningOr, and the call goes on.
bool Platform::Intercept(Service Which, EFI_STATUS *Status) {
  Calls_[static_cast<size_t>(Which)]++;
  // Runs before the fault is looked up, so a fault that the observer injects can already apply to
  // this call.
  if (Observer_) {
    Observer_(Which);
  }
  // Drops the warning of the previous call, which would otherwise turn this call's success into a
  // warning too.
  Warnings_[static_cast<size_t>(Which)] = EFI_SUCCESS;
  Fault &F = Faults_[static_cast<size_t>(Which)];
  if (!F.Active) {
    return false;
  }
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

EFI_STATUS Platform::DoInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list before installing any of it.
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; D++) {
    // The terminating descriptor is a real entry as well, so it is checked before the loop ends. A
    // bad entry anywhere in the list means none is installed.
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; D++) {
    // The entry is added before its notifications run, so a callback can already locate this PPI,
    // though not those later in the list. Descriptors are kept by pointer and must stay valid
    // while installed. A repeated GUID is accepted and becomes a further instance.
    Ppis_.push_back(PpiEntry{D});
    RunNotifies(D);
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  return WarningOr(Service::InstallPpi, EFI_SUCCESS);
}

EFI_STATUS Platform::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  // This host-side path skips Intercept, so it has to clear the warning itself; one left from a
  // module's call would replace the success.
  Warnings_[static_cast<size_t>(Service::InstallPpi)] = EFI_SUCCESS;
  return DoInstallPpi(List);
}

EFI_STATUS Platform::DoReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
  if (Old == nullptr || New == nullptr || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (PpiEntry &Entry : Ppis_) {
    // The match is by descriptor address, not by GUID, so the caller must pass the very descriptor
    // that was installed. The new one takes over its slot, which keeps the instance order.
    if (Entry.Descriptor == Old) {
      Entry.Descriptor = New;
      RunNotifies(New);
      // Leaves the loop at once: a callback may have installed PPIs and made Ppis_ reallocate,
      // after which the loop's iterators would be invalid.
      return WarningOr(Service::ReInstallPpi, EFI_SUCCESS);
    }
  }
  return EFI_NOT_FOUND;
}

// Counts matches in installation order, so Instance 0 is the first and Instance 1 the second with
// that GUID. A null result can also mean a PPI whose interface is null; the descriptor output
// tells the two apart.
void *Platform::FindPpi(const EFI_GUID &Guid, uint32_t Instance, const EFI_PEI_PPI_DESCRIPTOR **Descriptor) const {
  for (const PpiEntry &Entry : Ppis_) {
    if (SameGuid(*Entry.Descriptor->Guid, Guid)) {
      if (Instance == 0) {
        if (Descriptor != nullptr) {
          *Descriptor = Entry.Descriptor;
        }
        return Entry.Descriptor->Ppi;
      }
      Instance--;
    }
  }
  return nullptr;
}

EFI_STATUS Platform::DoLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                 VOID **Ppi) {
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
  void *Interface = FindPpi(*Guid, Instance, &Found);
  // Tests the descriptor rather than the interface, so an installed PPI with a null interface
  // still counts as found.
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Descriptor != nullptr) {
    *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Found);
  }
  *Ppi = Interface;
  return WarningOr(Service::LocatePpi, EFI_SUCCESS);
}

EFI_STATUS Platform::DoNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr uint32_t NotifyKinds = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; D++) {
    if ((D->Flags & NotifyKinds) == 0 || D->Guid == nullptr || D->Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; D++) {
    // Registered before any callback runs, so a PPI that the callback installs is announced to D
    // by RunNotifies.
    Notifies_.push_back(NotifyEntry{D});
    // A callback registered for a PPI that is already installed runs at once.
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) {
      // The count is taken beforehand because PPIs added by a callback were already announced
      // through RunNotifies; reading the size afresh would notify D of them twice. Indexing stays
      // valid when Ppis_ reallocates.
      const size_t Installed = Ppis_.size();
      for (size_t I = 0; I < Installed; I++) {
        const EFI_PEI_PPI_DESCRIPTOR *Ppi = Ppis_[I].Descriptor;
        if (SameGuid(*Ppi->Guid, *D->Guid)) {
          RunNotify(D, Ppi->Ppi);
        }
      }
    }
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  return WarningOr(Service::NotifyPpi, EFI_SUCCESS);
}

// The callback's status is recorded but does not affect the service that triggered it. The record
// is added after the callback returns, so runs nested inside it come earlier in NotifyRuns_.
void Platform::RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, void *Ppi) {
  const EFI_STATUS Status = Descriptor->Notify(Services(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Descriptor), Ppi);
  NotifyRuns_.push_back(NotifyRun{Descriptor, Ppi, Status});
}

std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Platform::NotifyDescriptors() const {
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Descriptors;
  for (const NotifyEntry &Entry : Notifies_) {
    Descriptors.push_back(Entry.Descriptor);
  }
  return Descriptors;
}

void Platform::RunNotifies(const EFI_PEI_PPI_DESCRIPTOR *Installed) {
  // By index: a callback may register further notifications.
  for (size_t I = 0; I < Notifies_.size(); I++) {
    // Copies the descriptor pointer out of the vector, since a callback can make Notifies_
    // reallocate. Callback and dispatch descriptors both run here, in registration order.
    const EFI_PEI_NOTIFY_DESCRIPTOR *D = Notifies_[I].Descriptor;
    if (SameGuid(*D->Guid, *Installed->Guid)) {
      RunNotify(D, Installed->Ppi);
    }
  }
}

EFI_STATUS Platform::DoCreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER) || Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return EFI_INVALID_PARAMETER;
  }
  // Length includes the header. A length of 20 takes 24 bytes, which keeps the next HOB 8-byte
  // aligned.
  const uint32_t Size = Align8(Length);
  // HobLength has 16 bits, and 0xFFF8 is the largest multiple of 8 that fits: 0xFFF9 would round
  // to 0x10000 and be stored as 0. The second test also reserves room for the end HOB that must
  // follow.
  if (Size > 0xFFF8u || HobEnd_ + Size + sizeof(EFI_HOB_GENERIC_HEADER) > kHobListBase + kHobListSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t At = HobEnd_;
  // The new HOB starts where the end HOB was and overwrites it, so a new end HOB has to be written
  // behind it. Clearing gives the caller a zeroed body.
  std::memset(HobAt(At), 0, Size);
  EFI_HOB_GENERIC_HEADER *Header = HobAt(At);
  Header->HobType = Type;
  Header->HobLength = static_cast<UINT16>(Size);
  HobEnd_ = At + Size;
  EFI_HOB_GENERIC_HEADER *End = HobAt(HobEnd_);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobAt(kHobListBase))->EfiEndOfHobList = HobEnd_;
  *Hob = Header;
  return WarningOr(Service::CreateHob, EFI_SUCCESS);
}

// Returns the HOB's address, or 0 if the data does not fit. The HOB's length is rounded up to 8,
// so a reader sees zero padding after data of another size and cannot learn the exact size from
// the header.
uint32_t Platform::AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data) {
  VOID *Hob = nullptr;
  // The size is checked before the cast to UINT16, which would otherwise cut a large size down to
  // a small, valid-looking one.
  if (Data.size() > 0xFFF8u - sizeof(EFI_HOB_GUID_TYPE) ||
      EFI_ERROR(DoCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Data.size()),
                            &Hob))) {
    return 0;
  }
  auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  Guid->Name = Name;
  if (!Data.empty()) {
    std::memcpy(Guid + 1, Data.data(), Data.size());
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Hob));
}

std::vector<const EFI_HOB_GENERIC_HEADER *> Platform::HobsOfType(uint16_t Type) const {
  std::vector<const EFI_HOB_GENERIC_HEADER *> Found;
  for (uint32_t At = kHobListBase;;) {
    const EFI_HOB_GENERIC_HEADER *Header = HobAt(At);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Found;
    }
    if (Header->HobType == Type) {
      Found.push_back(Header);
    }
    // The walk depends on intact headers: a HobLength of 0 would keep it at the same place
    // forever, and it stops only at an end HOB.
    At += Header->HobLength;
  }
}

EFI_STATUS Platform::DoAllocatePages(UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Address = AllocateHostPages(Pages);
  if (Address == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // MemoryType is only recorded; it has no influence on where the pages come from.
  PageAllocations_.push_back(PageAllocation{Address, static_cast<uint32_t>(Pages), MemoryType});
  *Memory = Address;
  return WarningOr(Service::AllocatePages, EFI_SUCCESS);
}

// Hands out pages in ascending order and never takes any back. Zero means failure. Direct calls by
// the host leave no entry in PageAllocations_.
uint32_t Platform::AllocateHostPages(uint32_t Pages) {
  // Computed in 64 bits: 0x100000 pages of 4096 bytes make 4 GiB, which 32 bits would turn into 0
  // and let through.
  const uint64_t Bytes = static_cast<uint64_t>(Pages) * kPageSize;
  if (Pages == 0 || Bytes > static_cast<uint64_t>(kPagesBase) + kPagesSize - PagesNext_) {
    return 0;
  }
  const uint32_t Address = PagesNext_;
  PagesNext_ += static_cast<uint32_t>(Bytes);
  std::memset(PhysicalMemory::At(Address), 0, static_cast<size_t>(Bytes));
  return Address;
}

EFI_STATUS Platform::DoAllocatePool(UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Widened first, so a size of 0xFFFFFFFF rounds to 4 GiB and is refused instead of wrapping to
  // 0. A size of 0 succeeds without using any pool, and the next block gets the same address.
  const uint64_t Rounded = (static_cast<uint64_t>(Size) + 7u) & ~7ull;
  if (Rounded > PoolLimit_ || Rounded > static_cast<uint64_t>(kPoolBase) + kPoolSize - PoolNext_) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t Address = PoolNext_;
  PoolNext_ += static_cast<uint32_t>(Rounded);
  // UINT64_MAX stands for no limit and must stay unchanged; any other value is a budget that
  // shrinks by the rounded size of each block.
  if (PoolLimit_ != UINT64_MAX) {
    PoolLimit_ -= Rounded;
  }
  // Fresh pool memory holds a pattern, not zeros: code that reads what it did
  // not write shows up in the tests.
  std::memset(PhysicalMemory::At(Address), 0xA5, static_cast<size_t>(Rounded));
  // Records the size asked for, whereas PoolBytesUsed counts the rounded one: a request for 13
  // bytes is listed as 13 but uses 16.
  PoolBlocks_.push_back(PoolBlock{Address, static_cast<uint32_t>(Size)});
  *Buffer = PhysicalMemory::At(Address);
  return WarningOr(Service::AllocatePool, EFI_SUCCESS);
}

uint64_t Platform::PoolBytesUsed() const { return PoolNext_ - kPoolBase; }

void Platform::DoCopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  const uint64_t To = reinterpret_cast<uintptr_t>(Destination);
  const uint64_t From = reinterpret_cast<uintptr_t>(Source);
  // Two ranges overlap when each starts before the other ends. Copying 16 bytes from 0x1008 to
  // 0x1000 counts; copying 8 does not, as the ranges only touch. Overlaps are counted, and memmove
  // still copies them correctly.
  if (Length != 0 && To < From + Length && From < To + Length) {
    OverlappingCopies_++;
  }
  if (LogCopies_) {
    Copies_.push_back(
        CopyRecord{static_cast<uint32_t>(To), static_cast<uint32_t>(From), static_cast<uint32_t>(Length)});
  }
  std::memmove(Destination, Source, Length);
}

void Platform::DoReportStatusCode(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId,
                                  const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record{};
  Record.Type = Type;
  Record.Value = Value;
  Record.Instance = Instance;
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  Record.HasData = Data != nullptr;
  if (Data != nullptr) {
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Data);
    // The bytes are copied, so the record does not depend on the reporter's buffer once the call
    // returns.
    Record.Data.assign(Bytes, Bytes + AssertRecordExtent(Data));
  }
  StatusCodes_.push_back(std::move(Record));
}

// An injected warning replaces a success but never an error: a LocatePpi that finds nothing still
// reports EFI_NOT_FOUND.
EFI_STATUS Platform::WarningOr(Service Which, EFI_STATUS Status) const {
  const EFI_STATUS Warning = Warnings_[static_cast<size_t>(Which)];
  return (Warning != EFI_SUCCESS && !EFI_ERROR(Status)) ? Warning : Status;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

EFI_GUID GuidFromString(const std::string &Text) {
  EFI_GUID Guid{};
  unsigned D1, D2, D3, B[8];
  // The field widths split run-on digits into bytes: in "00112233-4455-6677-8899-AABBCCDDEEFF",
  // "8899" gives 0x88 and 0x99. All 11 fields must be read, or the process aborts; text after the
  // last one is ignored.
  if (std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3],
                  &B[4], &B[5], &B[6], &B[7]) != 11) {
    std::fprintf(stderr, "emulator: malformed GUID text \"%s\"\n", Text.c_str());
    std::abort();
  }
  Guid.Data1 = D1;
  Guid.Data2 = static_cast<UINT16>(D2);
  Guid.Data3 = static_cast<UINT16>(D3);
  for (int I = 0; I < 8; I++) {
    Guid.Data4[I] = static_cast<UINT8>(B[I]);
  }
  return Guid;
}

std::string GuidToString(const EFI_GUID &Guid) {
  // The text takes 36 characters and a zero. GuidFromString reads this form back.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string StatusName(EFI_STATUS Status) {
  struct Named {
    EFI_STATUS Status;
    const char *Name;
  };
  static const Named Names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
      {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
      {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
  };
  for (const Named &N : Names) {
    if (N.Status == Status) {
      return N.Name;
    }
  }
  char Text[24];
  // A status outside the table is shown as its number, padded to eight hex digits.
  std::snprintf(Text, sizeof(Text), "0x%08X", Status);
  return Text;
}

}  // namespace host

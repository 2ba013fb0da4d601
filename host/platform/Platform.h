// The emulated PEI platform: a PEI Foundation behind the PI services table,
// over the emulated physical memory map. It owns the services it provides,
// each in a file of its own (PpiDatabase, HobList, MemoryServices,
// StatusCodeLog; the table's entries in ServiceTable.cpp), and keeps here what
// spans them: construction of the memory map and the table, the boot mode, the
// flash, fault injection and breakpoint capture. PPIs that other modules would
// provide are objects of their own, installed like any other PPI
// (EmulatedVariablePpi, EmulatedFileLoaderPpi, EmulatedKeyProviderPpi). One
// Platform at a time per process (it maps fixed addresses and owns the
// breakpoint handler).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/firmware/Guid.h"
#include "host/platform/HobList.h"
#include "host/platform/MemoryServices.h"
#include "host/platform/PhysicalMemory.h"
#include "host/platform/PpiDatabase.h"
#include "host/platform/StatusCodeLog.h"
#include "host/platform/StatusName.h"
#include "platform-core/MemoryMap.h"
#include "platform-core/PeimDispatch.h"
#include "support/PeiServices.h"

namespace host {

// Marks host functions that the module calls: its code keeps only 4-byte stack
// alignment, so they realign the stack on entry.
#define EMULATOR_ENTRY __attribute__((force_align_arg_pointer))

// The emulator's own memory, at or above 1 GiB: the Foundation's where the
// board keeps its own, then the flash (platform-core/MemoryMap.h).
constexpr uint32_t kHobListBase = FOUNDATION_HOB_LIST_BASE;
constexpr uint32_t kHobListSize = FOUNDATION_HOB_LIST_SIZE;
constexpr uint32_t kPoolBase = FOUNDATION_POOL_BASE;
constexpr uint32_t kPoolSize = FOUNDATION_POOL_SIZE;
constexpr uint32_t kPagesBase = FOUNDATION_PAGES_BASE;
constexpr uint32_t kPagesSize = FOUNDATION_PAGES_SIZE;
constexpr uint32_t kFlashBase = EMULATOR_FLASH_BASE;
constexpr uint32_t kFlashSize = EMULATOR_FLASH_SIZE;

// The calls that fault injection can answer: the services of the table, then
// the members of the PPIs the emulator provides for other modules, which
// serve them through Platform::Serve.
enum class Service {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  GetHobList,
  CreateHob,
  AllocatePages,
  AllocatePool,
  CopyMem,
  ReportStatusCode,
  FvLoadFile,  // the file-loader PPI's one member (EmulatedFileLoaderPpi)
  Count
};
const char *ServiceName(Service Which);

// Which interfaces the platform's own PPIs offer the modules: the file-loader
// and read-only variable PPIs the capsule module asks for (Framework), or
// only PI's load-file and read-only variable PPIs (Pi), over which the PI
// adapter serves the module.
enum class PlatformKind { Framework, Pi };
// "framework" or "pi", as --platform takes them.
const char *PlatformKindName(PlatformKind Kind);
// The kind named Text; false for any other text.
bool ParsePlatformKind(const std::string &Text, PlatformKind *Kind);

class Platform {
 public:
  // Maps the emulator's memory and builds the HOB list (hand-off HOB, end HOB).
  // Aborts the process with a message when the fixed mappings cannot be made.
  Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;
  ~Platform();

  // The pointer to the pointer to the services table that the module receives.
  EFI_PEI_SERVICES **Services() { return &Block_.TablePointer; }
  static Platform *FromServices(EFI_PEI_SERVICES **PeiServices);

  PhysicalMemory &Memory() { return Memory_; }

  // Boot mode, which the hand-off HOB also holds.
  void SetBootMode(EFI_BOOT_MODE Mode) {
    BootMode_ = Mode;
    Hobs_.SetBootMode(Mode);
  }
  EFI_BOOT_MODE BootMode() const { return BootMode_; }

  // The Foundation's services, each an object of its own that the services
  // table's entries reach once fault injection has let a call through: the
  // PPI database (PpiDatabase.h), the HOB list (HobList.h), pages, pool and
  // CopyMem (MemoryServices.h) and the status codes reported, in order
  // (StatusCodeLog.h). Called directly, they serve the host with no fault
  // injection; a descriptor the host installs must outlive the Platform. What
  // spans two of them goes through the Platform: SetBootMode and
  // AllocateHostPages keep the hand-off HOB current.
  PpiDatabase &Ppis() { return Ppis_; }
  const PpiDatabase &Ppis() const { return Ppis_; }
  HobList &Hobs() { return Hobs_; }
  const HobList &Hobs() const { return Hobs_; }
  host::MemoryServices &MemoryServices() { return MemoryServices_; }
  const host::MemoryServices &MemoryServices() const { return MemoryServices_; }
  StatusCodeLog &StatusCodes() { return StatusCodes_; }
  const StatusCodeLog &StatusCodes() const { return StatusCodes_; }

  // Pages for the emulator's own use (MemoryServices::AllocateHostPages), the
  // hand-off HOB's free memory moved past them.
  uint32_t AllocateHostPages(uint32_t Pages);

  // Flash: places Volume at kFlashBase (the rest of its pages erased, 0xFF)
  // and maps it read-only and executable, so that a write to it faults. The
  // volume's images must already be rebased for their flash addresses
  // (RebaseVolumeForExecuteInPlace). False with a reason when it does not fit.
  bool PlaceFlash(const std::vector<uint8_t> &Volume, std::string *Error);
  uint32_t FlashBytes() const { return FlashBytes_; }  // mapped flash, 0 before PlaceFlash
  bool InFlash(const void *Address, uint32_t Length = 1) const;

  // Fault injection: after Skip calls that behave normally, every call of Which
  // returns Status. An error status makes the call do nothing (outputs are not
  // written); a warning status lets it do its work and return the warning.
  // CopyMem has no status and cannot be made to fail.
  void InjectStatus(Service Which, EFI_STATUS Status, uint32_t Skip = 0);
  void ClearFaults();
  uint32_t CallCount(Service Which) const { return Calls_[static_cast<size_t>(Which)]; }
  uint32_t TotalCalls() const;
  // Called with each call's Service as it is entered, before fault injection
  // answers; for tests that must see a call from outside the module.
  void SetCallObserver(std::function<void(Service)> Observer) { Observer_ = std::move(Observer); }

  // How every call of Which is served, the table's services and the members of
  // the PPIs the emulator provides: the call is counted and observed, an
  // injected error is returned without calling Run, and otherwise Run's
  // status is returned, an injected warning in place of its success.
  template <typename Work>
  EFI_STATUS Serve(Service Which, Work &&Run) {
    EFI_STATUS Status;
    if (Intercept(Which, &Status)) {
      return Status;
    }
    return WarningOr(Which, Run());
  }

  // Dispatches the PEIMs of Volume (platform-core/PeimDispatch.h) against
  // the PPIs installed: *State from DispatchStart, Enter null to enter each
  // image in place from the flash with these services. How many it entered.
  uint32_t Dispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter = nullptr,
                    void *Context = nullptr);

  // Breakpoint traps (INT 3) executed since the Platform was made.
  static uint32_t BreakpointCount();
  // The address of the last INT 3 executed (0 before the first).
  static uint32_t LastBreakpointAddress();

 private:
  // The services table's entries (ServiceTable.cpp) reach the services here.
  friend class ServiceEntries;
  void FillServiceTable();  // ServiceTable.cpp
  // The one Platform that exists, for CopyMem, which carries no services pointer.
  static Platform *Current();

  // Counts the call and tells whether an injected status applies (*Status
  // set, true) or the call proceeds (false).
  bool Intercept(Service Which, EFI_STATUS *Status);
  // Status (a success) replaced by the warning injected for this call, if any.
  EFI_STATUS WarningOr(Service Which, EFI_STATUS Status) const;

  struct Fault {
    bool Active = false;
    EFI_STATUS Status = EFI_SUCCESS;
    uint32_t Skip = 0;
  };
  struct ServicesBlock {
    EFI_PEI_SERVICES Table;
    EFI_PEI_SERVICES *TablePointer;
    Platform *Owner;
  };
  ServicesBlock Block_;
  PhysicalMemory Memory_;
  EFI_BOOT_MODE BootMode_ = BOOT_WITH_FULL_CONFIGURATION;
  PpiDatabase Ppis_{&Block_.TablePointer};
  HobList Hobs_{kHobListBase, kHobListSize};
  host::MemoryServices MemoryServices_{kPoolBase, kPoolSize, kPagesBase, kPagesSize};
  StatusCodeLog StatusCodes_;
  uint32_t FlashBytes_ = 0;
  std::function<void(Service)> Observer_;
  Fault Faults_[static_cast<size_t>(Service::Count)];
  uint32_t Calls_[static_cast<size_t>(Service::Count)] = {};
  EFI_STATUS Warnings_[static_cast<size_t>(Service::Count)] = {};
};

}  // namespace host

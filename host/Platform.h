// The emulated PEI platform: a PEI Foundation offering the PI services table,
// its PPI database, boot mode, HOB list, page and pool allocation, status-code
// recording, fault injection and breakpoint capture, over the emulated
// physical memory map. One Platform at a time per process (it maps fixed
// addresses and owns the breakpoint handler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/PhysicalMemory.h"
#include "support/PeiServices.h"

namespace host {

// Marks host functions that the module calls: its code keeps only 4-byte stack
// alignment, so they realign the stack on entry.
#define EMULATOR_ENTRY __attribute__((force_align_arg_pointer))

// The emulator's own memory, at or above 1 GiB.
constexpr uint32_t kHobListBase = 0x40000000;
constexpr uint32_t kHobListSize = 0x00100000;
constexpr uint32_t kPoolBase = 0x40100000;
constexpr uint32_t kPoolSize = 0x03F00000;
constexpr uint32_t kPagesBase = 0x44000000;
constexpr uint32_t kPagesSize = 0x0A000000;
constexpr uint32_t kFlashBase = 0x4F000000;
constexpr uint32_t kFlashSize = 0x01000000;

// The services of the table that can be made to fail.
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
  FvLoadFile,  // the file-loader PPI's one member, not a service of the table
  Count
};
const char *ServiceName(Service Which);

struct StatusCodeRecord {
  uint32_t Type;
  uint32_t Value;
  uint32_t Instance;
  EFI_GUID CallerId;
  bool HasData;
  // HeaderSize + Size bytes of the data record; for an assertion record (data
  // type DA571595-4D99-487C-827C-2622677D3307) the whole record through the
  // description's terminating zero, as a listener that knows its layout reads it.
  std::vector<uint8_t> Data;
};

// A notification callback the Foundation ran, and what it returned.
struct NotifyRun {
  const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  const void *Ppi;
  EFI_STATUS Status;
};

// An image the file-loader PPI loaded.
struct LoadedImage {
  uint32_t FileHeader;
  uint32_t Base;
  uint32_t Size;
  uint32_t EntryPoint;
};

class FileLoader;

struct PoolBlock {
  uint32_t Address;
  uint32_t Size;
};

struct PageAllocation {
  uint32_t Address;
  uint32_t Pages;
  uint32_t MemoryType;
};

struct CopyRecord {
  uint32_t Destination;
  uint32_t Source;
  uint32_t Length;
};

class Platform {
 public:
  // Maps the emulator's memory and builds the HOB list (hand-off HOB, end HOB).
  // Aborts the process with a message when the fixed mappings cannot be made.
  Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;
  ~Platform();

  // The pointer to the pointer to the services table that the module receives.
  EFI_PEI_SERVICES **Services();
  static Platform *FromServices(EFI_PEI_SERVICES **PeiServices);

  PhysicalMemory &Memory() { return Memory_; }

  // Boot mode.
  void SetBootMode(EFI_BOOT_MODE Mode) { BootMode_ = Mode; }
  EFI_BOOT_MODE BootMode() const { return BootMode_; }

  // PPI database. Installs a host-owned PPI (the descriptor must outlive the
  // Platform) and runs the notifications that match it.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
  // Looks a PPI up as LocatePpi does; null when not installed.
  void *FindPpi(const EFI_GUID &Guid, uint32_t Instance = 0, const EFI_PEI_PPI_DESCRIPTOR **Descriptor = nullptr) const;
  size_t InstalledPpiCount() const { return Ppis_.size(); }
  size_t NotifyCount() const { return Notifies_.size(); }
  // Registered notify descriptors, in registration order.
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> NotifyDescriptors() const;
  // Every notification callback run so far, with its result.
  const std::vector<NotifyRun> &NotifyRuns() const { return NotifyRuns_; }

  // Flash: places Volume at kFlashBase (the rest of its pages erased, 0xFF)
  // and maps it read-only and executable, so that a write to it faults. The
  // volume's images must already be rebased for their flash addresses
  // (RebaseVolumeForExecuteInPlace). False with a reason when it does not fit.
  bool PlaceFlash(const std::vector<uint8_t> &Volume, std::string *Error);
  uint32_t FlashBytes() const { return FlashBytes_; }  // mapped flash, 0 before PlaceFlash
  bool InFlash(const void *Address, uint32_t Length = 1) const;

  // The file-loader PPI (7E1F0D85-04FF-4BB2-866A-31A2996A48A8): installs it,
  // which runs the notifications registered for it. FvLoadFile loads a PEIM
  // file's PE32 image into fresh executable pages, relocated to run there;
  // Service::FvLoadFile injects its failures.
  EFI_STATUS InstallFileLoader();
  const void *FileLoaderPpi() const;
  const std::vector<LoadedImage> &LoadedImages() const;
  // Why the last FvLoadFile refused its file (empty after a success).
  const std::string &LastLoadError() const;

  // HOB list.
  void *HobList() const { return reinterpret_cast<void *>(static_cast<uintptr_t>(kHobListBase)); }
  // Appends a GUID-extension HOB with Data; returns its address (0 when full).
  uint32_t AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data);
  // Every HOB of Type, in list order.
  std::vector<const EFI_HOB_GENERIC_HEADER *> HobsOfType(uint16_t Type) const;

  // Pool: at most Limit further bytes are granted (rounded up to 8 per block).
  void SetPoolLimit(uint64_t Limit) { PoolLimit_ = Limit; }
  const std::vector<PoolBlock> &PoolBlocks() const { return PoolBlocks_; }
  uint64_t PoolBytesUsed() const;

  // Pages the module took through AllocatePages, in order.
  const std::vector<PageAllocation> &PageAllocations() const { return PageAllocations_; }
  // Takes zeroed pages for the emulator's own use (loaded images), from the
  // same region as AllocatePages but not listed in PageAllocations(); 0 when
  // exhausted.
  uint32_t AllocateHostPages(uint32_t Pages);

  // Status codes reported through ReportStatusCode, in order.
  const std::vector<StatusCodeRecord> &StatusCodes() const { return StatusCodes_; }

  // CopyMem calls, recorded while logging is on; overlapping copies are always counted.
  void SetCopyLogging(bool On) { LogCopies_ = On; }
  const std::vector<CopyRecord> &Copies() const { return Copies_; }
  uint64_t OverlappingCopies() const { return OverlappingCopies_; }

  // Fault injection: after Skip calls that behave normally, every call of Which
  // returns Status. An error status makes the call do nothing (outputs are not
  // written); a warning status lets it do its work and return the warning.
  // CopyMem has no status and cannot be made to fail.
  void InjectStatus(Service Which, EFI_STATUS Status, uint32_t Skip = 0);
  void ClearFaults();
  uint32_t CallCount(Service Which) const { return Calls_[static_cast<size_t>(Which)]; }
  uint32_t TotalCalls() const;
  // Called with each service (and FvLoadFile) as it is entered, before fault
  // injection answers; for tests that must see a call from outside the module.
  void SetCallObserver(std::function<void(Service)> Observer) { Observer_ = std::move(Observer); }

  // Breakpoint traps (INT 3) executed since the Platform was made.
  static uint32_t BreakpointCount();
  // The address of the last INT 3 executed (0 before the first).
  static uint32_t LastBreakpointAddress();

 private:
  struct Fault {
    bool Active = false;
    EFI_STATUS Status = EFI_SUCCESS;
    uint32_t Skip = 0;
  };
  struct PpiEntry {
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  };
  struct NotifyEntry {
    const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  };

 public:
  // Used by the service functions: counts the call and tells whether an
  // injected status applies (*Status set, true) or the call proceeds (false).
  bool Intercept(Service Which, EFI_STATUS *Status);
  EFI_STATUS DoInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
  EFI_STATUS DoReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New);
  EFI_STATUS DoLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
  EFI_STATUS DoNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List);
  EFI_STATUS DoCreateHob(UINT16 Type, UINT16 Length, VOID **Hob);
  EFI_STATUS DoAllocatePages(UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS DoAllocatePool(UINTN Size, VOID **Buffer);
  void DoCopyMem(VOID *Destination, const VOID *Source, UINTN Length);
  void DoReportStatusCode(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId,
                          const EFI_STATUS_CODE_DATA *Data);
  // Status (a success) replaced by the warning injected for this call, if any.
  EFI_STATUS WarningOr(Service Which, EFI_STATUS Status) const;

 private:
  void RunNotifies(const EFI_PEI_PPI_DESCRIPTOR *Installed);
  void RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, void *Ppi);

  struct ServicesBlock {
    EFI_PEI_SERVICES Table;
    EFI_PEI_SERVICES *TablePointer;
    Platform *Owner;
  };
  ServicesBlock Block_;
  PhysicalMemory Memory_;
  EFI_BOOT_MODE BootMode_ = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<PpiEntry> Ppis_;
  std::vector<NotifyEntry> Notifies_;
  uint32_t HobEnd_ = 0;  // address of the end HOB
  uint64_t PoolLimit_ = UINT64_MAX;
  uint32_t PoolNext_ = kPoolBase;
  std::vector<PoolBlock> PoolBlocks_;
  uint32_t PagesNext_ = kPagesBase;
  std::vector<PageAllocation> PageAllocations_;
  std::vector<StatusCodeRecord> StatusCodes_;
  bool LogCopies_ = false;
  std::vector<CopyRecord> Copies_;
  uint64_t OverlappingCopies_ = 0;
  std::vector<NotifyRun> NotifyRuns_;
  uint32_t FlashBytes_ = 0;
  std::unique_ptr<FileLoader> Loader_;
  std::function<void(Service)> Observer_;
  Fault Faults_[static_cast<size_t>(Service::Count)];
  uint32_t Calls_[static_cast<size_t>(Service::Count)] = {};
  EFI_STATUS Warnings_[static_cast<size_t>(Service::Count)] = {};
};

// The stored-form GUID of registry text such as "DD66725F-5EF0-44F6-913F-EB032DAC6859".
EFI_GUID GuidFromString(const std::string &Text);
std::string GuidToString(const EFI_GUID &Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
// The status's name (e.g. "EFI_NOT_FOUND"), or its hex value when it has none.
std::string StatusName(EFI_STATUS Status);

}  // namespace host

// The Foundation's memory services: AllocatePages and AllocatePool, each from
// a region of its own, and CopyMem with a log of the copies. The services
// table's entries come here once fault injection has let them through.
#pragma once

#include <cstdint>
#include <vector>

#include "support/PeiServices.h"

namespace host {

struct PoolBlock {
  uint32_t Address;
  uint32_t Size;  // as asked for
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

class MemoryServices {
 public:
  // Pool and pages are taken from [PoolBase, PoolBase + PoolSize) and
  // [PagesBase, PagesBase + PagesSize), which the caller maps.
  MemoryServices(uint32_t PoolBase, uint32_t PoolSize, uint32_t PagesBase, uint32_t PagesSize);
  MemoryServices(const MemoryServices &) = delete;
  MemoryServices &operator=(const MemoryServices &) = delete;

  // AllocatePages: Pages pages, listed in PageAllocations();
  // EFI_INVALID_PARAMETER for a null Memory or no pages, EFI_OUT_OF_RESOURCES
  // when the region is exhausted. Like a board's, it promises no content and
  // writes none (the time the module is charged is the module's own): pages
  // are handed out once, so they hold what the fresh mapping held, zeros.
  EFI_STATUS AllocatePages(UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  // Zeroed pages for the emulator's own use (loaded images), from the same
  // region but not listed in PageAllocations(); 0 when exhausted.
  uint32_t AllocateHostPages(uint32_t Pages);
  const std::vector<PageAllocation> &PageAllocations() const { return PageAllocations_; }
  // The first page not yet handed out.
  uint32_t FreePagesBottom() const { return PagesNext_; }

  // AllocatePool: Size bytes, rounded up to 8 and filled with POOL_FILL_BYTE,
  // so code that reads what it did not write shows up in the tests.
  // EFI_INVALID_PARAMETER for a null Buffer, EFI_OUT_OF_RESOURCES past the
  // limit or the region.
  EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer);
  // At most Limit further bytes are granted (counted rounded up to 8 per block).
  void SetPoolLimit(uint64_t Limit) { PoolLimit_ = Limit; }
  const std::vector<PoolBlock> &PoolBlocks() const { return PoolBlocks_; }
  uint64_t PoolBytesUsed() const { return PoolNext_ - PoolBase_; }

  // CopyMem: memmove, the copy recorded while logging is on; overlapping
  // copies are always counted.
  void CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
  void SetCopyLogging(bool On) { LogCopies_ = On; }
  const std::vector<CopyRecord> &Copies() const { return Copies_; }
  uint64_t OverlappingCopies() const { return OverlappingCopies_; }

 private:
  // The next Pages pages of the region, untouched; 0 when exhausted.
  uint32_t TakePages(uint32_t Pages);

  uint32_t PoolBase_;
  uint32_t PoolEnd_;
  uint32_t PoolNext_;
  uint64_t PoolLimit_ = UINT64_MAX;
  std::vector<PoolBlock> PoolBlocks_;
  uint32_t PagesEnd_;
  uint32_t PagesNext_;
  std::vector<PageAllocation> PageAllocations_;
  bool LogCopies_ = false;
  std::vector<CopyRecord> Copies_;
  uint64_t OverlappingCopies_ = 0;
};

}  // namespace host

/*
 * Hands out pages and pool by advancing a cursor through two separate regions; nothing is given
 * back. Successful module allocations are recorded, and CopyMem counts overlapping copies and can
 * log each copy.
 */
#include "host/platform/MemoryServices.h"

#include <cstring>

#include "host/platform/PhysicalMemory.h"
#include "platform-core/FoundationContract.h"

namespace host {

MemoryServices::MemoryServices(uint32_t PoolBase, uint32_t PoolSize, uint32_t PagesBase, uint32_t PagesSize)
    : PoolBase_(PoolBase),
      PoolEnd_(PoolBase + PoolSize),
      PoolNext_(PoolBase),
      PagesEnd_(PagesBase + PagesSize),
      PagesNext_(PagesBase) {}

EFI_STATUS MemoryServices::AllocatePages(UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Address = TakePages(Pages);
  if (Address == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  PageAllocations_.push_back(PageAllocation{Address, static_cast<uint32_t>(Pages), MemoryType});
  *Memory = Address;
  return EFI_SUCCESS;
}

uint32_t MemoryServices::TakePages(uint32_t Pages) {
  const uint64_t Bytes = static_cast<uint64_t>(Pages) * kPageSize;
  // The byte count is 64-bit, so 0x100000 pages of 4 KiB count as 4 GiB, not 0. Comparing with the
  // space left avoids adding to an address that could wrap. Zero means failure to callers.
  if (Pages == 0 || Bytes > PagesEnd_ - PagesNext_) {
    return 0;
  }
  const uint32_t Address = PagesNext_;
  PagesNext_ += static_cast<uint32_t>(Bytes);
  return Address;
}

uint32_t MemoryServices::AllocateHostPages(uint32_t Pages) {
  const uint32_t Address = TakePages(Pages);
  // Host pages are zeroed and left out of PageAllocations_, unlike those from AllocatePages.
  if (Address != 0) {
    std::memset(PhysicalMemory::At(Address), 0, static_cast<size_t>(Pages) * kPageSize);
  }
  return Address;
}

EFI_STATUS MemoryServices::AllocatePool(UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A 13-byte request takes 16 bytes, though its record keeps 13. A zero-size request succeeds
  // without advancing the cursor, so the next block gets the same address.
  const uint64_t Rounded = (static_cast<uint64_t>(Size) + 7u) & ~7ull;
  if (Rounded > PoolLimit_ || Rounded > PoolEnd_ - PoolNext_) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t Address = PoolNext_;
  PoolNext_ += static_cast<uint32_t>(Rounded);
  // UINT64_MAX means no limit; any other value is a budget reduced by the rounded size.
  if (PoolLimit_ != UINT64_MAX) {
    PoolLimit_ -= Rounded;
  }
  std::memset(PhysicalMemory::At(Address), POOL_FILL_BYTE, static_cast<size_t>(Rounded));
  PoolBlocks_.push_back(PoolBlock{Address, static_cast<uint32_t>(Size)});
  *Buffer = PhysicalMemory::At(Address);
  return EFI_SUCCESS;
}

void MemoryServices::CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  const uint64_t To = reinterpret_cast<uintptr_t>(Destination);
  const uint64_t From = reinterpret_cast<uintptr_t>(Source);
  // Ranges that merely touch do not count: copying 0x10 bytes from 0x1000 to 0x1010 is no overlap,
  // 0x11 bytes is. The memmove below copies correctly either way.
  if (Length != 0 && To < From + Length && From < To + Length) {
    OverlappingCopies_++;
  }
  if (LogCopies_) {
    Copies_.push_back(
        CopyRecord{static_cast<uint32_t>(To), static_cast<uint32_t>(From), static_cast<uint32_t>(Length)});
  }
  std::memmove(Destination, Source, Length);
}

}  // namespace host

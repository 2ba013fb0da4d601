/*
 * Reserves pages of the process at the very addresses the emulated machine uses, and keeps a
 * record of them in Runs_. Map adds to that record, and the other operations consult it first, so
 * none of them touches memory that belongs to the rest of the process. Ranges may start and end
 * anywhere; they are widened to whole pages where the kernel needs it.
 */
#include "host/platform/PhysicalMemory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "host/firmware/Diagnostics.h"

namespace host {

PhysicalMemory::~PhysicalMemory() {
  for (const auto &[Start, Length] : Runs_) {
    munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(Start)), Length);
  }
}

// The one run that can hold Page is the last that starts at or below it, just before upper_bound's
// result. With a run of 0x3000 bytes at 0x10000, page 0x12000 is held and 0x13000 is not. The sum
// is 64-bit because a run may end at 4 GiB.
bool PhysicalMemory::Holds(uint32_t Page) const {
  auto It = Runs_.upper_bound(Page);
  if (It == Runs_.begin()) {
    return false;
  }
  --It;
  return static_cast<uint64_t>(Page) < static_cast<uint64_t>(It->first) + It->second;
}

bool PhysicalMemory::Map(uint64_t Base, uint64_t Size, std::string *Error) {
  if (Size == 0) {
    return true;
  }
  // The second test catches a sum that wraps in 64 bits and would look small.
  if (Base + Size > 0x100000000ull || Base + Size < Base) {
    *Error = "range " + HexText(Base) + "+" + HexText(Size) + " leaves the 32-bit address space";
    return false;
  }
  // With 0x1000-byte pages, 0x200 bytes at 0x10F00 give First 0x10000 and End 0x12000: two pages.
  const uint64_t First = Base & ~static_cast<uint64_t>(kPageSize - 1);
  const uint64_t End = (Base + Size + kPageSize - 1) & ~static_cast<uint64_t>(kPageSize - 1);
  for (uint64_t Page = First; Page < End;) {
    if (Holds(static_cast<uint32_t>(Page))) {
      Page += kPageSize;
      continue;
    }
    // The longest run of pages not yet held, mapped in one call.
    uint64_t RunEnd = Page + kPageSize;
    while (RunEnd < End && !Holds(static_cast<uint32_t>(RunEnd))) {
      RunEnd += kPageSize;
    }
    void *Want = reinterpret_cast<void *>(static_cast<uintptr_t>(Page));
    // MAP_FIXED_NOREPLACE refuses a taken address where MAP_FIXED would silently replace what is
    // there. Older kernels ignore the flag and may place the mapping elsewhere, hence the
    // comparison with Want.
    void *Got = mmap(Want, RunEnd - Page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (Got == MAP_FAILED || Got != Want) {
      if (Got != MAP_FAILED) {
        munmap(Got, RunEnd - Page);
      }
      *Error = "cannot map physical memory at " + HexText(Page) + "+" + HexText(RunEnd - Page) + ": " +
               (Got == MAP_FAILED ? std::strerror(errno) : "the kernel placed it elsewhere");
      return false;
    }
    // Recorded once mapped, so the destructor also unmaps the runs made before a later one failed.
    Runs_[static_cast<uint32_t>(Page)] = static_cast<uint32_t>(RunEnd - Page);
    Page = RunEnd;
  }
  return true;
}

bool PhysicalMemory::MapUser(uint64_t Base, uint64_t Size, std::string *Error) {
  if (Base < kUserMemoryStart || Base + Size > kUserMemoryEnd || Base + Size < Base) {
    *Error = "range " + HexText(Base) + "+" + HexText(Size) + " lies outside 0x10000 to 0x40000000";
    return false;
  }
  return Map(Base, Size, Error);
}

bool PhysicalMemory::Protect(uint64_t Base, uint64_t Size, int Protection, std::string *Error) {
  if (!IsMapped(Base, Size)) {
    *Error = "range " + HexText(Base) + "+" + HexText(Size) + " is not mapped";
    return false;
  }
  // Protection applies to whole pages, so neighbours sharing the first or last page change with
  // the range.
  const uint64_t First = Base & ~static_cast<uint64_t>(kPageSize - 1);
  const uint64_t End = (Base + Size + kPageSize - 1) & ~static_cast<uint64_t>(kPageSize - 1);
  if (mprotect(reinterpret_cast<void *>(static_cast<uintptr_t>(First)), End - First, Protection) != 0) {
    *Error = std::string("mprotect failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool PhysicalMemory::IsMapped(uint64_t Base, uint64_t Size) const {
  if (Base + Size > 0x100000000ull || Base + Size < Base) {
    return false;
  }
  const uint64_t First = Base & ~static_cast<uint64_t>(kPageSize - 1);
  // Goes page by page because adjacent runs are not merged and a range may span several.
  // Protection is not considered: a read-only page counts as mapped.
  for (uint64_t Page = First; Page < Base + Size; Page += kPageSize) {
    if (!Holds(static_cast<uint32_t>(Page))) {
      return false;
    }
  }
  return true;
}

// The whole range is checked before the copy, so a refused write changes nothing. The pages must
// also be writable.
bool PhysicalMemory::Write(uint64_t Address, const void *Data, size_t Length) {
  if (!IsMapped(Address, Length)) {
    return false;
  }
  if (Length != 0) {
    std::memcpy(At(Address), Data, Length);
  }
  return true;
}

bool PhysicalMemory::Read(uint64_t Address, void *Data, size_t Length) const {
  if (!IsMapped(Address, Length)) {
    return false;
  }
  if (Length != 0) {
    std::memcpy(Data, At(Address), Length);
  }
  return true;
}

// An empty result means either a failed read or a Length of 0.
std::vector<uint8_t> PhysicalMemory::Read(uint64_t Address, size_t Length) const {
  std::vector<uint8_t> Bytes(Length);
  if (!Read(Address, Bytes.data(), Length)) {
    Bytes.clear();
  }
  return Bytes;
}

}  // namespace host

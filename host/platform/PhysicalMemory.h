// The emulated 32-bit physical memory map. A physical address is the same
// address in this 32-bit process: pages are mapped at fixed addresses, so the
// module's pointers and the platform's physical addresses coincide.
//
// Addresses from 64 KiB up to 1 GiB belong to tests and tools; the emulator
// keeps its own memory (HOBs, pool, pages, flash) at or above 1 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform-core/MemoryMap.h"

namespace host {

constexpr uint32_t kPageSize = MEMORY_PAGE_SIZE;
constexpr uint64_t kUserMemoryStart = 0x10000;          // 64 KiB: the kernel keeps the lowest pages
constexpr uint64_t kUserMemoryEnd = LAYOUT_MEMORY_END;  // 1 GiB: the emulator's own memory begins here

class PhysicalMemory {
 public:
  PhysicalMemory() = default;
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;
  ~PhysicalMemory();  // unmaps everything this map mapped

  // Maps, zero-filled and read-write, every page that [Base, Base + Size)
  // touches; pages this map already holds are kept as they are. Returns false
  // with a reason in *Error when a page is taken by something else in the
  // process or the range leaves 32-bit space.
  bool Map(uint64_t Base, uint64_t Size, std::string *Error);

  // Map() restricted to the tests' and tools' part of the address space
  // (64 KiB up to 1 GiB).
  bool MapUser(uint64_t Base, uint64_t Size, std::string *Error);

  // Changes the protection of pages this map holds (PROT_* flags of mprotect).
  bool Protect(uint64_t Base, uint64_t Size, int Protection, std::string *Error);

  // True when every byte of [Base, Base + Size) lies in pages this map holds.
  bool IsMapped(uint64_t Base, uint64_t Size) const;

  // Copies bytes into or out of mapped memory; false when not all of it is mapped.
  bool Write(uint64_t Address, const void *Data, size_t Length);
  bool Read(uint64_t Address, void *Data, size_t Length) const;
  std::vector<uint8_t> Read(uint64_t Address, size_t Length) const;

  // The process address of physical Address (the same number).
  static uint8_t *At(uint64_t Address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address)); }

 private:
  std::map<uint32_t, uint32_t> Runs_;  // first page address -> byte length, disjoint
  bool Holds(uint32_t Page) const;
};

}  // namespace host

// Pool blocks that end where an unreadable page begins (their size rounded up
// to the pool's 8-byte alignment), so that a routine
// which reads or writes past a block it was given faults at once instead of
// passing because the results stay right. The platform's own AllocatePool
// still serves every request first: it is counted, answers injected faults,
// lists the block in PoolBlocks() (at the platform's address) and keeps to the
// pool limit; a block it grants is handed to the module from the guarded
// arena instead, filled with 0xA5 as the platform fills its own.
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/platform/Platform.h"

namespace test_common {

class GuardedPool {
 public:
  // The arena: below 512 MiB (clear of the sanitizer's shadow), out of the
  // way of the tests' own layouts.
  static constexpr uint32_t kBase = 0x1C000000;
  static constexpr uint32_t kSize = 0x02000000;

  // Takes over Platform's AllocatePool until destroyed. One at a time.
  explicit GuardedPool(host::Platform &Platform) : Platform_(Platform), Next_(kBase) {
    std::string Error;
    if (Current_ != nullptr || !Platform.Memory().Map(kBase, kSize, &Error) ||
        !Platform.Memory().Protect(kBase, kSize, PROT_NONE, &Error)) {
      std::fprintf(stderr, "GuardedPool: %s\n", Current_ != nullptr ? "another one is in force" : Error.c_str());
      std::abort();
    }
    Table_ = *Platform.Services();
    Original_ = Table_->AllocatePool;
    Table_->AllocatePool = Allocate;
    Current_ = this;
  }
  ~GuardedPool() {
    Table_->AllocatePool = Original_;
    Current_ = nullptr;
  }
  GuardedPool(const GuardedPool &) = delete;
  GuardedPool &operator=(const GuardedPool &) = delete;

 private:
  // Blocks are taken upwards through the arena, each in pages of its own
  // with an unreadable page behind; at the arena's end the first pages are
  // taken again. Pool is never given back in PEI, but every routine that
  // takes a block is done with it when it returns, and the arena holds
  // thousands of blocks, more than any one call takes.
  static EMULATOR_ENTRY EFI_STATUS EFIAPI Allocate(EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
    GuardedPool &Pool = *Current_;
    const EFI_STATUS Status = Pool.Original_(PeiServices, Size, Buffer);
    if (EFI_ERROR(Status) || Buffer == nullptr || *Buffer == nullptr) {
      return Status;
    }
    const uint32_t Bytes = (static_cast<uint32_t>(Size) + 7u) & ~7u;  // the pool's 8-byte alignment
    const uint32_t DataPages = Bytes == 0 ? 1 : (Bytes + host::kPageSize - 1) / host::kPageSize;
    const uint32_t Span = (DataPages + 1) * host::kPageSize;
    if (Span > kSize / 2) {
      std::fprintf(stderr, "GuardedPool: a block of %u bytes is larger than the arena takes\n", Bytes);
      std::abort();
    }
    if (Pool.Next_ + Span > kBase + kSize) {
      Pool.Next_ = kBase;
    }
    const uint32_t Guard = Pool.Next_ + DataPages * host::kPageSize;
    std::string Error;
    if (!Pool.Platform_.Memory().Protect(Pool.Next_, DataPages * host::kPageSize, PROT_READ | PROT_WRITE, &Error) ||
        !Pool.Platform_.Memory().Protect(Guard, host::kPageSize, PROT_NONE, &Error)) {
      std::fprintf(stderr, "GuardedPool: %s\n", Error.c_str());
      std::abort();
    }
    Pool.Next_ += Span;
    uint8_t *Block = host::PhysicalMemory::At(Guard - Bytes);
    std::memset(Block, 0xA5, Bytes);
    *Buffer = Block;
    return Status;
  }

  host::Platform &Platform_;
  EFI_PEI_SERVICES *Table_ = nullptr;
  EFI_PEI_ALLOCATE_POOL Original_ = nullptr;
  uint32_t Next_;
  inline static GuardedPool *Current_ = nullptr;
};

}  // namespace test_common

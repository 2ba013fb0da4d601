// Guarded calls: a fault on memory the emulated map does not hold, or a
// refused access by code that runs from the map (as the module's does), ends
// the call with the address and the kind of access; the emulator's own faults
// elsewhere still crash, and the process's handling of SIGSEGV is as before
// once a guarded call is over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>

#include "host/platform/FaultGuard.h"

namespace host_test {
namespace {

using host::FaultAccess;
using host::MemoryFault;

constexpr uint32_t kUnmapped = 0x0F000000;  // below 512 MiB: clear of a sanitizer's regions too
constexpr uint32_t kCode = 0x0E000000;      // a page of code that runs from the map, as the module's
constexpr uint32_t kReadOnly = 0x0E001000;  // a mapped page that refuses writes, as the flash
constexpr uint32_t kWritable = 0x0E002000;

// i386 code of void Store(uint8_t *At): mov eax, [esp+4]; mov byte [eax], 1; ret.
const uint8_t kStoreOne[] = {0x8B, 0x44, 0x24, 0x04, 0xC6, 0x00, 0x01, 0xC3};
using StoreRoutine = void (*)(volatile uint8_t *);

// An address above 1 GiB that nothing in the process maps.
uint32_t UnmappedHighPage() {
  void *Page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(Page, MAP_FAILED);
  munmap(Page, 4096);
  const auto Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Page));
  EXPECT_GE(Address, host::kUserMemoryEnd);
  return Address;
}

class FaultGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(Memory.MapUser(kCode, 0x3000, &Error)) << Error;
    ASSERT_TRUE(Memory.Write(kCode, kStoreOne, sizeof(kStoreOne)));
    ASSERT_TRUE(Memory.Protect(kCode, 0x1000, PROT_READ | PROT_EXEC, &Error)) << Error;
    ASSERT_TRUE(Memory.Protect(kReadOnly, 0x1000, PROT_READ, &Error)) << Error;
  }
  static void StoreFromTheMap(uint32_t Address) {
    reinterpret_cast<StoreRoutine>(static_cast<uintptr_t>(kCode))(host::PhysicalMemory::At(Address));
  }
  host::PhysicalMemory Memory;
};

TEST_F(FaultGuard, CallThatReturnsRunsToItsEnd) {
  int Ran = 0;
  MemoryFault Fault;
  EXPECT_TRUE(host::RunGuarded(
      Memory, [&] { Ran++; }, &Fault));
  EXPECT_EQ(Ran, 1);
}

TEST_F(FaultGuard, UnmappedAddressesEndTheCallWithTheAccessAndAddress) {
  const uint32_t High = UnmappedHighPage();
  const struct {
    const char *Name;
    std::function<void()> Call;
    FaultAccess Access;
    uint32_t Address;
    bool Mapped;
  } Cases[] = {
      {"host read below 1 GiB", [] { (void)*reinterpret_cast<volatile uint8_t *>(kUnmapped + 3); }, FaultAccess::Read,
       kUnmapped + 3, false},
      {"host write below 1 GiB", [] { *reinterpret_cast<volatile uint8_t *>(kUnmapped + 8) = 1; }, FaultAccess::Write,
       kUnmapped + 8, false},
      {"write from the map below 1 GiB", [] { StoreFromTheMap(kUnmapped + 16); }, FaultAccess::Write, kUnmapped + 16,
       false},
      {"write from the map above 1 GiB", [=] { StoreFromTheMap(High + 4); }, FaultAccess::Write, High + 4, false},
      {"write from the map to a read-only page", [] { StoreFromTheMap(kReadOnly + 5); }, FaultAccess::Write,
       kReadOnly + 5, true},
      {"jump into nothing", [] { reinterpret_cast<void (*)()>(static_cast<uintptr_t>(kUnmapped))(); },
       FaultAccess::Execute, kUnmapped, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    MemoryFault Fault;
    ASSERT_FALSE(host::RunGuarded(Memory, C.Call, &Fault));
    EXPECT_EQ(Fault.Access, C.Access);
    EXPECT_EQ(Fault.Address, C.Address);
    EXPECT_EQ(Fault.Mapped, C.Mapped);
  }
  // Still usable after every jump back.
  MemoryFault Fault;
  EXPECT_TRUE(host::RunGuarded(
      Memory, [] { StoreFromTheMap(kWritable + 1); }, &Fault));
  EXPECT_EQ(*host::PhysicalMemory::At(kWritable + 1), 1);
}

TEST_F(FaultGuard, DescriptionNamesAccessAddressAndWhoDoesNotMapIt) {
  EXPECT_EQ(host::DescribeFault({FaultAccess::Read, 0x30000000, false}, "the layout"),
            "a read at 0x30000000, an address the layout does not map");
  EXPECT_EQ(host::DescribeFault({FaultAccess::Write, 0x4F000010, true}, "the layout"),
            "a write at 0x4F000010, in memory mapped read-only");
}

TEST_F(FaultGuard, SignalHandlingIsAsBeforeOnceTheCallIsOver) {
  struct sigaction Before = {}, After = {};
  sigaction(SIGSEGV, nullptr, &Before);
  MemoryFault Fault;
  ASSERT_FALSE(host::RunGuarded(
      Memory, [] { *reinterpret_cast<volatile uint8_t *>(kUnmapped) = 1; }, &Fault));
  sigaction(SIGSEGV, nullptr, &After);
  EXPECT_EQ(reinterpret_cast<void *>(After.sa_sigaction), reinterpret_cast<void *>(Before.sa_sigaction));
  sigset_t Blocked;
  sigprocmask(SIG_BLOCK, nullptr, &Blocked);
  EXPECT_FALSE(sigismember(&Blocked, SIGSEGV)) << "the jump back leaves SIGSEGV blocked";
}

// The emulator's own faults are not the module's to report: host code that
// writes to a read-only page of the map, or to memory above 1 GiB that nothing
// maps, crashes as it would unguarded.
TEST_F(FaultGuard, EmulatorFaultsStillCrash) {
  MemoryFault Fault;
  EXPECT_DEATH(host::RunGuarded(
                   Memory, [] { *host::PhysicalMemory::At(kReadOnly) = 1; }, &Fault),
               "");
  const uint32_t High = UnmappedHighPage();
  EXPECT_DEATH(host::RunGuarded(
                   Memory, [=] { *reinterpret_cast<volatile uint8_t *>(High) = 1; }, &Fault),
               "");
}

}  // namespace
}  // namespace host_test

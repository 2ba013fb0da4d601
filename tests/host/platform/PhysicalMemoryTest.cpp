// The emulated physical memory map: fixed mappings at the addresses asked for,
// the tests' part of the address space kept apart from the emulator's own.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "host/platform/Platform.h"

namespace {

TEST(PhysicalMemory, MapsAtTheAddressAskedForAndReadsBack) {
  host::PhysicalMemory Memory;
  std::string Error;
  ASSERT_TRUE(Memory.MapUser(0x00123456, 0x2000, &Error)) << Error;
  // Every page the range touches, and no more.
  EXPECT_TRUE(Memory.IsMapped(0x00123000, 0x3000));
  EXPECT_FALSE(Memory.IsMapped(0x00122FFF, 1));
  EXPECT_FALSE(Memory.IsMapped(0x00126000, 1));
  const std::vector<uint8_t> Bytes = {1, 2, 3, 4, 5};
  ASSERT_TRUE(Memory.Write(0x00124FFE, Bytes.data(), Bytes.size()));  // across a page boundary
  EXPECT_EQ(Memory.Read(0x00124FFE, Bytes.size()), Bytes);
  EXPECT_EQ(*host::PhysicalMemory::At(0x00125000), 3);  // the address is the pointer
  EXPECT_EQ(*host::PhysicalMemory::At(0x00123000), 0);  // fresh pages are zero
  // Mapping again keeps what is there.
  ASSERT_TRUE(Memory.MapUser(0x00124000, 0x1000, &Error)) << Error;
  EXPECT_EQ(Memory.Read(0x00124FFE, 2), std::vector<uint8_t>({1, 2}));
}

TEST(PhysicalMemory, RefusesAccessOutsideItsPages) {
  host::PhysicalMemory Memory;
  std::string Error;
  ASSERT_TRUE(Memory.MapUser(0x00200000, 0x1000, &Error)) << Error;
  uint8_t Byte = 0;
  EXPECT_FALSE(Memory.Write(0x00200FFF, "ab", 2));
  EXPECT_FALSE(Memory.Read(0x001FFFFF, &Byte, 1));
  EXPECT_FALSE(Memory.Read(0xFFFFFFFFull, &Byte, 2));  // wraps past 4 GiB
  EXPECT_TRUE(Memory.Read(0x00200FFF, &Byte, 1));
  EXPECT_FALSE(Memory.Protect(0x00201000, 0x1000, PROT_READ, &Error));
}

// AddressSanitizer keeps its shadow and allocator regions in the upper part of
// the range in an i386 process; a page lower down stands for the top there.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kTopUserPage = 0x0FFFF000;
#else
constexpr uint64_t kTopUserPage = 0x3FFFF000;
#endif

TEST(PhysicalMemory, UserMappingsStayBetween64KiBAnd1GiB) {
  struct Case {
    uint64_t Base, Size;
    bool Allowed;
  };
  const Case Cases[] = {
      {0x10000, 0x1000, true},
      {0xF000, 0x1000, false},
      {kTopUserPage, 0x1000, true},
      {0x3FFFF000, 0x1001, false},
      {0x40000000, 0x1000, false},
      {0xFFFFF000, 0x2000, false},
      {0x10000, 0xFFFFFFFFFFFFFFFFull, false},
  };
  host::PhysicalMemory Memory;
  for (const Case &C : Cases) {
    std::string Error;
    EXPECT_EQ(Memory.MapUser(C.Base, C.Size, &Error), C.Allowed) << std::hex << C.Base << "+" << C.Size;
    if (!C.Allowed) {
      EXPECT_FALSE(Error.empty());
    }
  }
}

TEST(PhysicalMemory, PlatformKeepsItsOwnMemoryAbove1GiB) {
  host::Platform Platform;
  EXPECT_TRUE(Platform.Memory().IsMapped(host::kHobListBase, host::kHobListSize));
  EXPECT_TRUE(Platform.Memory().IsMapped(host::kPoolBase, host::kPoolSize));
  EXPECT_TRUE(Platform.Memory().IsMapped(host::kPagesBase, host::kPagesSize));
  EXPECT_FALSE(Platform.Memory().IsMapped(host::kFlashBase, 1));  // until a volume is placed
  EXPECT_FALSE(Platform.Memory().IsMapped(0x10000, 1));
  // A page the emulator holds cannot be taken by a second map.
  host::PhysicalMemory Other;
  std::string Error;
  EXPECT_FALSE(Other.Map(host::kPoolBase, 0x1000, &Error));
  EXPECT_NE(Error.find("cannot map"), std::string::npos) << Error;
}

TEST(PhysicalMemory, UnmapsOnDestruction) {
  std::string Error;
  {
    host::PhysicalMemory Memory;
    ASSERT_TRUE(Memory.MapUser(0x00300000, 0x1000, &Error)) << Error;
  }
  host::PhysicalMemory Again;
  EXPECT_TRUE(Again.MapUser(0x00300000, 0x1000, &Error)) << Error;
  EXPECT_EQ(*host::PhysicalMemory::At(0x00300000), 0);
}

}  // namespace

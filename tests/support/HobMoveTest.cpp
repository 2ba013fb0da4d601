// The HOB walk on lists another module may have got wrong (a HOB too short
// to move the walk on, a GUID HOB too short for its name), and the overlap
// test of MoveBytes at the highest addresses the emulated map can give; on
// the host library and on the real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "common/ModuleBinding.h"
#include "host/Platform.h"
#include "support/Hob.h"
#include "support/Memory.h"

namespace support_test {
namespace {

constexpr uint32_t kList = 0x800000;
constexpr uint32_t kListArea = 0x10000;
const EFI_GUID kWanted = host::GuidFromString("3F1A6C52-9B0E-4D27-8C41-E5A07D93B216");
const EFI_GUID kOther = host::GuidFromString("A4D2E719-63C8-4B5F-9E10-2B7C58F4D0A3");

class HobMove : public test_common::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    std::string Error;
    ASSERT_TRUE(Platform.Memory().MapUser(kList, kListArea, &Error)) << Error;
  }

  // Lays HOBs out one after the other at kList: a header (type, length) and
  // then Bytes, the GUID name first for a GUID HOB. Offset says where each
  // one begins (lengths may lie about it).
  struct Hob {
    uint16_t Type;
    uint16_t Length;
    std::vector<uint8_t> Body;  // the bytes behind the 8-byte header
    uint32_t Offset;
  };
  static void Lay(const std::vector<Hob> &Hobs) {
    std::memset(host::PhysicalMemory::At(kList), 0, kListArea);
    for (const Hob &H : Hobs) {
      uint8_t *At = host::PhysicalMemory::At(kList + H.Offset);
      std::memcpy(At, &H.Type, 2);
      std::memcpy(At + 2, &H.Length, 2);
      std::copy(H.Body.begin(), H.Body.end(), At + 8);
    }
  }
  static std::vector<uint8_t> Named(const EFI_GUID &Name, std::vector<uint8_t> Data = {}) {
    std::vector<uint8_t> Body(sizeof(EFI_GUID));
    std::memcpy(Body.data(), &Name, sizeof(Name));
    Body.insert(Body.end(), Data.begin(), Data.end());
    return Body;
  }

  // Finds kWanted from kList. The walk runs on a thread of its own, so that
  // one that never ends fails the test instead of hanging it.
  EFI_STATUS Find(VOID **Data, UINTN *Size) {
    VOID *List = host::PhysicalMemory::At(kList);
    auto *const Find = MODULE_ROUTINE(FindGuidHob);
    auto Walk = std::async(std::launch::async, [&] { return Find(&List, &kWanted, Data, Size); });
    if (Walk.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "FindGuidHob has not ended after 10 s: the walk loops\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    const EFI_STATUS Status = Walk.get();
    EXPECT_EQ(List, host::PhysicalMemory::At(kList)) << "the list pointer was changed";
    return Status;
  }

  void ExpectNotFoundOutputsUntouched() {
    VOID *Data = kUntouched;
    UINTN Size = 0x5A5A5A5A;
    EXPECT_EQ(host::StatusName(Find(&Data, &Size)), "EFI_NOT_FOUND");
    EXPECT_EQ(Data, kUntouched);
    EXPECT_EQ(Size, 0x5A5A5A5Au);
  }

  static inline VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A5A5A);
};

constexpr uint16_t kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;
constexpr uint16_t kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr uint16_t kResource = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;

TEST_P(HobMove, HobShorterThanItsHeaderEndsTheWalk) {
  // Where a walk that went on would land (for length 0: one that stepped
  // over the bare header), a HOB named as wanted waits.
  for (uint16_t Length : {0, 4, 7}) {
    SCOPED_TRACE("length " + std::to_string(Length));
    const uint32_t Trap = 48u + (Length == 0 ? 8 : Length);
    Lay({{kResource, 48, std::vector<uint8_t>(40, 0xEE), 0},
         {kResource, Length, {}, 48},
         {kGuidHob, 32, Named(kWanted, {1, 2, 3, 4, 5, 6, 7, 8}), Trap},
         {kEnd, 8, {}, Trap + 32}});
    ExpectNotFoundOutputsUntouched();
  }
}

TEST_P(HobMove, GuidHobShorterThanItsNameIsNotFound) {
  // Length 16 would report a data size of 0xFFFFFFF8.
  for (uint16_t Length : {8, 16, 23}) {
    SCOPED_TRACE("length " + std::to_string(Length));
    Lay({{kGuidHob, Length, Named(kWanted), 0}, {kEnd, 8, {}, Length}});
    ExpectNotFoundOutputsUntouched();
  }
}

TEST_P(HobMove, WellFormedListsAreWalkedAsBefore) {
  struct Case {
    const char *Name;
    std::vector<Hob> Hobs;
    EFI_STATUS Expected;
    uint32_t DataOffset;
    UINTN Size;
  };
  const Case Cases[] = {
      {"end HOB first", {{kEnd, 8, {}, 0}}, EFI_NOT_FOUND, 0, 0},
      {"GUID HOB of 24 bytes", {{kGuidHob, 24, Named(kWanted), 0}, {kEnd, 8, {}, 24}}, EFI_SUCCESS, 24, 0},
      {"past an 8-byte HOB and another name",
       {{kResource, 8, {}, 0},
        {kGuidHob, 32, Named(kOther, {9}), 8},
        {kGuidHob, 40, Named(kWanted, {1, 2}), 40},
        {kEnd, 8, {}, 80}},
       EFI_SUCCESS,
       40 + 24,
       16},
      {"the first of two",
       {{kGuidHob, 32, Named(kWanted), 0}, {kGuidHob, 24, Named(kWanted), 32}, {kEnd, 8, {}, 56}},
       EFI_SUCCESS,
       24,
       8},
      {"another name only", {{kGuidHob, 32, Named(kOther), 0}, {kEnd, 8, {}, 32}}, EFI_NOT_FOUND, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Lay(C.Hobs);
    VOID *Data = kUntouched;
    UINTN Size = 0x5A5A5A5A;
    EXPECT_EQ(host::StatusName(Find(&Data, &Size)), host::StatusName(C.Expected));
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Data, host::PhysicalMemory::At(kList + C.DataOffset));
      EXPECT_EQ(Size, C.Size);
      // Without a size out, only the data out is written.
      Data = kUntouched;
      EXPECT_EQ(Find(&Data, nullptr), EFI_SUCCESS);
      EXPECT_EQ(Data, host::PhysicalMemory::At(kList + C.DataOffset));
    } else {
      EXPECT_EQ(Data, kUntouched);
      EXPECT_EQ(Size, 0x5A5A5A5Au);
    }
  }
}

// The highest two free pages of the 32-bit address space below the process's
// stack, mapped; 0 when none is found in the 256 MiB searched.
uint32_t MapHighestTwoPages(host::PhysicalMemory &Memory) {
  std::string Error;
  for (uint64_t Base = 0xFFFFE000ull - 2 * host::kPageSize; Base > 0xF0000000ull; Base -= host::kPageSize) {
    if (Memory.Map(Base, 2 * host::kPageSize, &Error)) {
      return static_cast<uint32_t>(Base);
    }
  }
  return 0;
}

TEST_P(HobMove, MoveBytesOverlapsAtTheTopOfTheMap) {
  // A source ending at 4 GiB cannot be mapped in a 32-bit process (the
  // kernel keeps the top pages), so the ranges end as high as the map
  // allows. There the distance test must still tell a destination inside the
  // source (copy downward) from one at or past its end (upward) for every
  // overlap; compared with memmove.
  const uint32_t Base = MapHighestTwoPages(Platform.Memory());
  if (Base == 0) {
    GTEST_SKIP() << "no two free pages near the top of the address space";
  }
  const uint32_t Top = Base + 2 * host::kPageSize;
  for (uint32_t Length : {7u, 64u, host::kPageSize + 3}) {
    for (int32_t Distance = -9; Distance <= 9; Distance++) {
      // The higher of the two ranges ends at Top.
      const uint32_t Higher = Top - Length;
      const uint32_t From = Distance > 0 ? Higher - Distance : Higher;
      const uint32_t To = From + Distance;
      std::vector<uint8_t> Initial(2 * host::kPageSize);
      for (size_t I = 0; I < Initial.size(); I++) {
        Initial[I] = static_cast<uint8_t>(I * 13 + 1);
      }
      std::memcpy(host::PhysicalMemory::At(Base), Initial.data(), Initial.size());
      std::vector<uint8_t> Expected = Initial;
      std::memmove(&Expected[To - Base], &Expected[From - Base], Length);
      MODULE_ROUTINE(MoveBytes)(host::PhysicalMemory::At(To), host::PhysicalMemory::At(From), Length);
      EXPECT_EQ(Platform.Memory().Read(Base, Initial.size()), Expected)
          << "length " << Length << ", destination " << Distance << " from the source";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HobMove, test_common::BothModules(), test_common::ModuleTestName);

}  // namespace
}  // namespace support_test

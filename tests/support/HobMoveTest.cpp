// The HOB walk on lists another module may have got wrong (a HOB too short
// or too oddly long to step over exactly, a GUID HOB too short for its name,
// an end HOB of any length, HOBs that would run the walk past 4 GiB), and the
// overlap test of MoveBytes at the highest addresses the emulated map can
// give; on the host library and on the real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "common/ModuleBinding.h"
#include "host/platform/Platform.h"
#include "support/Hob.h"
#include "support/Memory.h"

namespace support_test {
namespace {

constexpr uint32_t kList = 0x800000;
constexpr uint32_t kListArea = 0x10000;
const EFI_GUID kWanted = host::GuidFromString("3F1A6C52-9B0E-4D27-8C41-E5A07D93B216");
const EFI_GUID kOther = host::GuidFromString("A4D2E719-63C8-4B5F-9E10-2B7C58F4D0A3");
const EFI_GUID kPolicy = host::GuidFromString("E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8");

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
    std::vector<uint8_t> Body(sizeof(EFI_GUID) + Data.size());
    std::memcpy(Body.data(), &Name, sizeof(Name));
    std::copy(Data.begin(), Data.end(), Body.begin() + sizeof(EFI_GUID));
    return Body;
  }

  // Finds Name in the list at List (kList unless given). The walk runs on a
  // thread of its own, so that one that never ends fails the test instead of
  // hanging it.
  EFI_STATUS Find(VOID **Data, UINTN *Size, const EFI_GUID &Name = kWanted, uint32_t At = kList) {
    VOID *List = host::PhysicalMemory::At(At);
    auto *const Find = MODULE_ROUTINE(FindGuidHob);
    auto Walk = std::async(std::launch::async, [&] { return Find(&List, &Name, Data, Size); });
    if (Walk.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "FindGuidHob has not ended after 10 s: the walk loops\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    const EFI_STATUS Status = Walk.get();
    EXPECT_EQ(List, host::PhysicalMemory::At(At)) << "the list pointer was changed";
    return Status;
  }

  // Expects Status (EFI_NOT_FOUND or EFI_VOLUME_CORRUPTED) from the walk for
  // Name from At, with neither output written.
  void ExpectOutputsUntouched(const char *Status, const EFI_GUID &Name = kWanted, uint32_t At = kList) {
    VOID *Data = kUntouched;
    UINTN Size = 0x5A5A5A5A;
    EXPECT_EQ(host::StatusName(Find(&Data, &Size, Name, At)), Status);
    EXPECT_EQ(Data, kUntouched);
    EXPECT_EQ(Size, 0x5A5A5A5Au);
  }

  static inline VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A5A5A);
};

constexpr uint16_t kEnd = EFI_HOB_TYPE_END_OF_HOB_LIST;
constexpr uint16_t kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr uint16_t kResource = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;

TEST_P(HobMove, HobThatCannotBeSteppedOverExactlyMakesTheListMalformed) {
  // Below 8 bytes, or not a multiple of 8: where a walk that went on would
  // land (for length 0: one that stepped over the bare header), a HOB named
  // as wanted waits. A malformed list is no clean end: a caller must not
  // take it for "not there".
  struct Case {
    uint16_t Type, Length;
  };
  for (const Case &C : {Case{kResource, 0}, Case{kResource, 4}, Case{kResource, 7}, Case{kResource, 12},
                        Case{kGuidHob, 23}, Case{kGuidHob, 44}}) {
    SCOPED_TRACE("type " + std::to_string(C.Type) + ", length " + std::to_string(C.Length));
    const uint32_t Trap = 48u + (C.Length == 0 ? 8 : C.Length);
    Lay({{kResource, 48, std::vector<uint8_t>(40, 0xEE), 0},
         {C.Type, C.Length, Named(kOther), 48},
         {kGuidHob, 32, Named(kWanted, {1, 2, 3, 4, 5, 6, 7, 8}), Trap},
         {kEnd, 8, {}, Trap + 32}});
    ExpectOutputsUntouched("EFI_VOLUME_CORRUPTED");
  }
  // Named as wanted, but 28 bytes long: not found, malformed.
  Lay({{kGuidHob, 28, Named(kWanted, {1, 2, 3, 4}), 0}, {kEnd, 8, {}, 28}});
  ExpectOutputsUntouched("EFI_VOLUME_CORRUPTED");
}

TEST_P(HobMove, EndHobEndsTheWalkCleanlyWhateverItsLength) {
  // Its type is read first: a wanted HOB behind it is not part of the list.
  for (uint16_t Length : {0, 4, 12, 0xFFFF}) {
    SCOPED_TRACE("length " + std::to_string(Length));
    Lay({{kResource, 16, {}, 0}, {kEnd, Length, {}, 16}, {kGuidHob, 32, Named(kWanted, {1}), 24}, {kEnd, 8, {}, 56}});
    ExpectOutputsUntouched("EFI_NOT_FOUND");
  }
}

TEST_P(HobMove, GuidHobShorterThanItsNameIsSteppedOverByItsLength) {
  // Length 16 read as a name would report a data size of 0xFFFFFFF8.
  for (uint16_t Length : {8, 16}) {
    SCOPED_TRACE("length " + std::to_string(Length));
    Lay({{kGuidHob, Length, Named(kWanted), 0},
         {kGuidHob, 32, Named(kWanted, {7}), Length},
         {kEnd, 8, {}, Length + 32u}});
    VOID *Data = kUntouched;
    UINTN Size = 0x5A5A5A5A;
    EXPECT_EQ(host::StatusName(Find(&Data, &Size)), "EFI_SUCCESS");
    EXPECT_EQ(Data, host::PhysicalMemory::At(kList + Length + 24));
    EXPECT_EQ(Size, 8u);
  }
}

TEST_P(HobMove, ShortGuidHobIsNeverFoundThoughTheBytesBehindItCompleteTheName) {
  // A 16-byte GUID HOB holds the first half of the policy GUID; the header
  // behind it spells the second half (type 0xBCAC, length 0x65DB). Read as a
  // 24-byte GUID HOB it would match with a data size of 16 - 24 wrapped;
  // stepped over, it leaves a header that is no HOB.
  Lay({{kResource, 24, {}, 0}, {kGuidHob, 16, Named(kPolicy), 24}, {kEnd, 8, {}, 64}});
  ExpectOutputsUntouched("EFI_VOLUME_CORRUPTED", kPolicy);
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

TEST_P(HobMove, WalksThatWouldReachPastFourGiBAreMalformed) {
  // A header across 4 GiB is refused before a byte of it is read.
  for (const uint32_t Start : {0xFFFFFFF9u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
    SCOPED_TRACE("list at " + std::to_string(Start));
    ExpectOutputsUntouched("EFI_VOLUME_CORRUPTED", kWanted, Start);
  }
  // A HOB with a 16-bit length crosses 4 GiB only from the last 64 KiB, where
  // the kernel keeps the top pages and the stack may lie: the highest free
  // page there. A HOB whose length reaches 4 GiB exactly leaves the next
  // header at 4 GiB, which a 32-bit step would wrap to address 0; a GUID HOB
  // whose length runs past 4 GiB is no match, though its name is the one
  // asked for.
  std::string Error;
  uint32_t Page = 0;
  for (uint32_t Candidate = 0xFFFFD000; Candidate >= 0xFFFF1000 && Page == 0; Candidate -= host::kPageSize) {
    Page = Platform.Memory().Map(Candidate, host::kPageSize, &Error) ? Candidate : 0;
  }
  if (Page == 0) {
    GTEST_SKIP() << "no free page within 64 KiB of 4 GiB in this process (" << Error << ")";
  }
  const uint32_t Last = Page + host::kPageSize;
  const uint16_t ToFourGiB = static_cast<uint16_t>(0x100000000ull - (Last - 8));
  struct Case {
    const char *Name;
    uint32_t At;
    uint16_t Type, Length;
  };
  for (const Case &C :
       {Case{"length to 4 GiB exactly", Last - 8, kResource, ToFourGiB},
        Case{"GUID HOB running past 4 GiB", Last - 24, kGuidHob, static_cast<uint16_t>(ToFourGiB + 24)}}) {
    SCOPED_TRACE(C.Name);
    uint8_t *Hob = host::PhysicalMemory::At(C.At);
    std::memcpy(Hob, &C.Type, 2);
    std::memcpy(Hob + 2, &C.Length, 2);
    if (C.Type == kGuidHob) {
      std::memcpy(Hob + 8, &kWanted, sizeof(kWanted));
    }
    ExpectOutputsUntouched("EFI_VOLUME_CORRUPTED", kWanted, C.At);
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

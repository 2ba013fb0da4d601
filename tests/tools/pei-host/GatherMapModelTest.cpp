// The model behind the picture: the areas worked out by the coalescing
// rules, each copy explained by them, and the walk of a descriptor list in
// emulated memory. The records are written by hand from the rules' own
// worked examples, not taken from the module.
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/PhysicalMemory.h"
#include "tools/common/GatherCapture.h"
#include "tools/common/GatherMap.h"

namespace tools_test {
namespace {

using tools::CopyKind;
using tools::GatherMap;
using tools::GatherRecord;

constexpr uint64_t kBase = 0x200000;
constexpr uint32_t kWorkingStorage = 0x4FF00000;  // the header's place: the module's own stack

GatherRecord Record(uint64_t RangeSize, std::vector<tools::MemorySpan> Blocks, tools::MemorySpan Array) {
  GatherRecord R;
  R.RangeBase = kBase;
  R.RangeSize = RangeSize;
  R.HasList = true;
  R.ListAddress = Array.Address;
  R.Blocks = std::move(Blocks);
  R.Arrays = {Array};
  R.ListComplete = true;
  return R;
}

// The map of R once the call succeeded with the image at Image, Size bytes;
// its areas must be given.
GatherMap Gathered(GatherRecord R, uint64_t Image, uint64_t Size) {
  R.Status = EFI_SUCCESS;
  R.MemoryBase = Image;
  R.MemorySize = Size;
  GatherMap Map = tools::BuildGatherMap(R);
  EXPECT_TRUE(Map.HasAreas) << Map.AreasNote;
  return Map;
}

// A range of 0x1000 bytes holding a block of 0x200 bytes at Base + 0xD00
// (first) and one of 0x300 at Base + 0xA00: the image goes to Base + 0xAF8;
// the 0x300-byte block, under the image's first bytes, moves to Base + 5 * 24
// before the header is copied; the first block goes to Base + 0xB00 and the
// second, from its new place, to Base + 0xD00.
TEST(GatherMapModel, ExplainsEachCopyOfAGatherThatMovesABlockOutOfTheImagesWay) {
  GatherRecord R = Record(0x1000, {{kBase + 0xD00, 0x200}, {kBase + 0xA00, 0x300}}, {0x300000, 72});
  R.Copies = {{kBase + 0x78, kBase + 0xA00, 0x300},
              {kBase + 0xAF8, kWorkingStorage, 8},
              {kBase + 0xB00, kBase + 0xD00, 0x200},
              {kBase + 0xD00, kBase + 0x78, 0x300}};
  const GatherMap Map = Gathered(R, kBase + 0xAF8, 0x508);
  EXPECT_EQ(Map.Areas.Base, kBase);
  EXPECT_EQ(Map.Areas.ListEnd, kBase + 4 * 24);
  EXPECT_EQ(Map.Areas.Area2Start, kBase + 5 * 24);
  EXPECT_EQ(Map.Areas.ImageStart, kBase + 0xAF8);
  EXPECT_EQ(Map.Areas.ImageSize, 0x508u);
  EXPECT_EQ(Map.Areas.FlatEntries, 4u);
  ASSERT_EQ(Map.Copies.size(), 4u);
  EXPECT_EQ(Map.Copies[0].Kind, CopyKind::OutOfImageWay);
  EXPECT_EQ(Map.Copies[1].Kind, CopyKind::IntoImage);
  EXPECT_FALSE(Map.Copies[1].HasSource);
  EXPECT_EQ(Map.Copies[2].Kind, CopyKind::IntoImage);
  EXPECT_FALSE(Map.Copies[2].FromMovedCopy);
  EXPECT_EQ(Map.Copies[3].Kind, CopyKind::IntoImage);
  EXPECT_TRUE(Map.Copies[3].FromMovedCopy);
  EXPECT_TRUE(Map.FlatListWritten);
  EXPECT_EQ(Map.ImageFilled, 0x508u);
  EXPECT_TRUE(Map.Notes.empty()) << Map.Notes.front();
}

// A machine that logs no copies (the board): the same call gives the same
// areas and the whole image, from its report alone, and a note that says the
// copies are missing rather than one that finds them wrong.
TEST(GatherMapModel, ACallWhoseCopiesAreNotLoggedShowsTheImageAndSaysSo) {
  GatherRecord R = Record(0x1000, {{kBase + 0xD00, 0x200}, {kBase + 0xA00, 0x300}}, {0x300000, 72});
  R.CopiesKnown = false;
  R.Machine = "the board";
  const GatherMap Map = Gathered(R, kBase + 0xAF8, 0x508);
  EXPECT_EQ(Map.Areas.ImageStart, kBase + 0xAF8);
  EXPECT_TRUE(Map.Copies.empty());
  EXPECT_TRUE(Map.FlatListWritten);
  EXPECT_EQ(Map.ImageFilled, 0x508u);
  ASSERT_EQ(Map.Notes.size(), 1u);
  EXPECT_EQ(Map.Notes[0].rfind("the board keeps no log of its copies", 0), 0u) << Map.Notes[0];
  // A call that stopped: nothing of the image is claimed.
  R.Status = EFI_BUFFER_TOO_SMALL;
  const GatherMap Stopped = tools::BuildGatherMap(R);
  EXPECT_EQ(Stopped.ImageFilled, 0u);
  EXPECT_FALSE(Stopped.FlatListWritten);
  EXPECT_EQ(Stopped.Notes.back(), "a move found no free place");
}

// An array of two entries at Base (in the list area of one block, 3 * 24
// bytes) and its block of 0x100 bytes at Base + 0x30, reaching out of it: the
// block moves first, to the first free byte of move area 1 above itself, the
// array then to the start of move area 1; a list-area move of each kind.
TEST(GatherMapModel, TellsArraysFromBlocksAmongMovesOutOfTheListArea) {
  GatherRecord R = Record(0x10000, {{kBase + 0x30, 0x100}}, {kBase, 48});
  R.Copies = {{kBase + 0x130, kBase + 0x30, 0x100},
              {kBase + 0x48, kBase, 48},
              {kBase + 0xFEF8, kWorkingStorage, 8},
              {kBase + 0xFF00, kBase + 0x130, 0x100}};
  const GatherMap Map = Gathered(R, kBase + 0xFEF8, 0x108);
  EXPECT_EQ(Map.Copies[0].Kind, CopyKind::OutOfListArea);
  EXPECT_FALSE(Map.Copies[0].IsArray);
  EXPECT_EQ(Map.Copies[1].Kind, CopyKind::OutOfListArea);
  EXPECT_TRUE(Map.Copies[1].IsArray);
  EXPECT_EQ(Map.ArraysMoved, 1u);
  EXPECT_EQ(Map.Copies[3].Kind, CopyKind::IntoImage);
  EXPECT_TRUE(Map.Copies[3].FromMovedCopy);
  EXPECT_TRUE(Map.Notes.empty()) << Map.Notes.front();
}

// The areas are drawn only where the call worked with them, and the map says why not.
TEST(GatherMapModel, GivesNoAreasWhereTheCallDidNotReachThem) {
  struct Case {
    const char *Name;
    uint64_t RangeSize;
    EFI_STATUS Status;
    uint64_t MemoryBase;
    bool HasList;
  };
  // One block of 0x100 bytes outside the range: the smallest range that
  // holds it is 0x168 bytes (an image of 0x108 and four entries).
  const Case Cases[] = {
      {"list not accepted", 0x1000, EFI_NOT_FOUND, kBase, true},
      {"no variable", 0x1000, EFI_NOT_FOUND, kBase, false},
      {"range no larger than the image", 0x108, EFI_BUFFER_TOO_SMALL, kBase, true},
      {"flat list and image do not both fit", 0x167, EFI_BUFFER_TOO_SMALL, kBase, true},
      {"image not where the rules put it", 0x1000, EFI_SUCCESS, kBase + 0x10, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    GatherRecord R = Record(C.RangeSize, {{0x400000, 0x100}}, {0x300000, 48});
    R.HasList = C.HasList;
    R.Status = C.Status;
    R.MemoryBase = C.MemoryBase;
    R.MemorySize = 0x108;
    const GatherMap Map = tools::BuildGatherMap(R);
    EXPECT_FALSE(Map.HasAreas);
    EXPECT_FALSE(Map.AreasNote.empty());
  }
  GatherRecord Fits = Record(0x168, {{0x400000, 0x100}}, {0x300000, 48});
  Fits.Status = EFI_BUFFER_TOO_SMALL;
  const GatherMap Map = tools::BuildGatherMap(Fits);
  EXPECT_TRUE(Map.HasAreas) << Map.AreasNote;
  ASSERT_EQ(Map.Notes.size(), 1u) << "a call that stopped with room for its areas ran out of room for a move";
}

// A range that starts below 1 MiB is worked from 1 MiB up.
TEST(GatherMapModel, RaisesARangeBelowOneMebibyte) {
  GatherRecord R = Record(0x200000, {{0x400000, 0x100}}, {0x300000, 48});
  R.RangeBase = 0x80000;
  R.Status = EFI_BUFFER_TOO_SMALL;  // a move found no room: the areas were in place
  const GatherMap Map = tools::BuildGatherMap(R);
  ASSERT_TRUE(Map.HasAreas) << Map.AreasNote;
  EXPECT_EQ(Map.Areas.Base, 0x100000u);
  EXPECT_EQ(Map.Areas.End, 0x280000u);
  EXPECT_EQ(Map.Areas.ImageStart, (0x280000u - 0x108u) & ~3u);
}

class DescriptorWalk : public ::testing::Test {
 protected:
  static constexpr uint64_t kArea = 0x00800000;
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(Memory_.MapUser(kArea, 0x10000, &Error)) << Error;
  }
  void Entry(uint64_t At, uint64_t Length, uint64_t Address) {
    const uint64_t Fields[2] = {Length, Address};
    ASSERT_TRUE(Memory_.Write(At, Fields, sizeof(Fields)));
  }
  host::PhysicalMemory Memory_;
};

TEST_F(DescriptorWalk, FollowsLinksToTheEndEntry) {
  Entry(kArea, 0x100, 0x400000);
  Entry(kArea + 24, 0, kArea + 0x1000);  // link
  Entry(kArea + 0x1000, 0x80, 0x500000);
  Entry(kArea + 0x1000 + 24, 0x40, 0x600000);
  Entry(kArea + 0x1000 + 48, 0, 0);  // end
  GatherRecord R;
  tools::WalkDescriptorList(Memory_, kArea, &R);
  EXPECT_TRUE(R.ListComplete) << R.ListProblem;
  ASSERT_EQ(R.Blocks.size(), 3u);
  EXPECT_EQ(R.Blocks[2].Address, 0x600000u);
  EXPECT_EQ(R.Blocks[2].Length, 0x40u);
  ASSERT_EQ(R.Arrays.size(), 2u);
  EXPECT_EQ(R.Arrays[0].Address, kArea);
  EXPECT_EQ(R.Arrays[0].Length, 48u);
  EXPECT_EQ(R.Arrays[1].Length, 72u);
}

TEST_F(DescriptorWalk, StopsWithAReasonWhereItCannotFollow) {
  struct Case {
    const char *Name;
    uint64_t Length, Address;  // the entry after one data entry
  };
  const Case Cases[] = {
      {"a link back to the first array", 0, kArea},
      {"a link into memory that is not mapped", 0, 0x00F00000},
      {"a block above 4 GiB", 0x10, 0x100000000ull},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Entry(kArea, 0x100, 0x400000);
    Entry(kArea + 24, C.Length, C.Address);
    Entry(kArea + 48, 0, 0);
    GatherRecord R;
    tools::WalkDescriptorList(Memory_, kArea, &R);
    EXPECT_FALSE(R.ListComplete);
    EXPECT_FALSE(R.ListProblem.empty());
    ASSERT_FALSE(R.Blocks.empty());
    EXPECT_EQ(R.Blocks[0].Address, 0x400000u);
  }
}

}  // namespace
}  // namespace tools_test

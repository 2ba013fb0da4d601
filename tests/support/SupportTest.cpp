// The shared support routines: copies, clears, comparisons, shifts, the HOB
// lookup and the assertion record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/AssertRecord.h"
#include "common/ModuleBinding.h"
#include "host/platform/Platform.h"
#include "support/AsciiString.h"
#include "support/Assert.h"
#include "support/Hob.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/Shift64.h"

namespace support_test {
namespace {

using test_common::BothModules;
using test_common::ModuleTestName;

// Every test body of Support runs against the host library and against the
// real image loaded in the emulator.
class Support : public test_common::ModuleTest {};

// HobTest derives from Support, yet GoogleTest treats it as a suite of its own, so this line gives
// backends to the Support tests alone and HobTest has its own instantiation below.
INSTANTIATE_TEST_SUITE_P(Backends, Support, BothModules(), ModuleTestName);

TEST_P(Support, CompareBuffersSignedByteDifferences) {
  struct Case {
    std::vector<uint8_t> A, B;
    int32_t Expected;
  };
  // The 8-byte rows put the difference in the last byte of the second word. A routine that
  // compares whole words must go back to single bytes there to give 8 - 9 = -1 or 0x10 - 0x01 =
  // 0x0F.
  const Case Cases[] = {
      {{}, {}, 0},
      {{0x80}, {0x7F}, -255},  // bytes compare as signed: -128 - 127
      {{0x01}, {0xFF}, 2},     // 1 - (-1)
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9}, -1},
      {{1, 2, 3, 4, 5, 6, 7, 0x10}, {1, 2, 3, 4, 5, 6, 7, 0x01}, 0x0F},
      {{9, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 0}, 8},  // the first difference decides
  };
  for (const Case &C : Cases) {
    // Word-aligned copies, so that the word path runs where the length allows it.
    alignas(4) uint8_t A[16] = {}, B[16] = {};
    std::copy(C.A.begin(), C.A.end(), A);
    std::copy(C.B.begin(), C.B.end(), B);
    // The arrays give the empty row real addresses to pass with length 0, which the data pointer
    // of an empty vector need not be.
    EXPECT_EQ(MODULE_ROUTINE(CompareBuffers)(A, B, C.A.size()), C.Expected) << "length " << C.A.size();
    // Misaligned by one byte: the byte path must give the same answer.
    alignas(4) uint8_t A1[17] = {}, B1[17] = {};
    // Both buffers move by the same byte, so neither pointer is word-aligned; the 17th byte makes
    // room for the shift.
    std::copy(C.A.begin(), C.A.end(), A1 + 1);
    std::copy(C.B.begin(), C.B.end(), B1 + 1);
    EXPECT_EQ(MODULE_ROUTINE(CompareBuffers)(A1 + 1, B1 + 1, C.A.size()), C.Expected)
        << "misaligned, length " << C.A.size();
  }
}

// Called directly rather than through MODULE_ROUTINE, so this runs once and not per backend.
TEST(Shift64, CountsTakenModulo64) {
  struct Case {
    uint64_t Value;
    unsigned Count;
    uint64_t Left, Right;
  };
  // Counts from 32 up carry one half wholly into the other: left by 36, the low half 0x89ABCDEF
  // becomes the high half and moves 4 bits more, giving 0x9ABCDEF0. Count 68 must equal count 4,
  // and 64 must equal 0.
  const Case Cases[] = {
      {0x0123456789ABCDEFull, 0, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull},
      {0x0123456789ABCDEFull, 64, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull},
      {0x0123456789ABCDEFull, 4, 0x123456789ABCDEF0ull, 0x00123456789ABCDEull},
      {0x0123456789ABCDEFull, 32, 0x89ABCDEF00000000ull, 0x0000000001234567ull},
      {0x0123456789ABCDEFull, 36, 0x9ABCDEF000000000ull, 0x0000000000123456ull},
      {0xFFFFFFFFFFFFFFFFull, 63, 0x8000000000000000ull, 1},
      {0x0000000000000001ull, 63, 0x8000000000000000ull, 0},
      {0x8000000000000000ull, 63, 0, 1},
      {0x0123456789ABCDEFull, 68, 0x123456789ABCDEF0ull, 0x00123456789ABCDEull},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ShiftLeft64(C.Value, C.Count), C.Left) << "left by " << C.Count;
    EXPECT_EQ(ShiftRight64(C.Value, C.Count), C.Right) << "right by " << C.Count;
  }
  // A fixed seed, so a failing pair comes up again on the next run.
  std::mt19937_64 Random(7);
  for (int I = 0; I < 2000; I++) {
    const uint64_t V = Random();
    // Kept to 0..63, because the built-in shifts used as the reference are undefined for a count
    // of 64 or more.
    const unsigned N = static_cast<unsigned>(Random() % 64);
    ASSERT_EQ(ShiftLeft64(V, N), V << N);
    ASSERT_EQ(ShiftRight64(V, N), V >> N);
  }
}

TEST_P(Support, MoveBytesEqualsCopyThroughTemporaryForEveryOverlap) {
  // Every offset of destination against source within a small window, and
  // every length up to a few words, against memmove.
  std::mt19937 Random(11);
  for (int Offset = -9; Offset <= 9; Offset++) {
    for (size_t Length = 0; Length <= 19; Length++) {
      std::vector<uint8_t> Mine(48), Expected(48);
      // Varied bytes make a copy in the wrong direction visible: with offset 1, an upward byte
      // copy would smear the first source byte over the whole destination.
      for (auto &B : Mine) {
        B = static_cast<uint8_t>(Random());
      }
      Expected = Mine;
      const size_t Source = 16;
      // Added as int because Offset can be negative. The destination starts at 7 to 25 and ends at
      // 44 at most, inside the 48 bytes.
      const size_t Destination = static_cast<size_t>(static_cast<int>(Source) + Offset);
      MODULE_ROUTINE(MoveBytes)(Mine.data() + Destination, Mine.data() + Source, Length);
      std::memmove(Expected.data() + Destination, Expected.data() + Source, Length);
      // Compares the whole window, so a write before or behind the destination fails too.
      ASSERT_EQ(Mine, Expected) << "offset " << Offset << " length " << Length;
    }
  }
}

TEST(ZeroAndCopy, TouchOnlyTheirRange) {
  for (size_t Length = 0; Length <= 11; Length++) {
    std::vector<uint8_t> Bytes(16, 0xEE);
    // Starts at index 1, leaving a guard byte in front; the longest run ends at index 11, leaving
    // four behind.
    ZeroBytes(Bytes.data() + 1, Length);
    for (size_t I = 0; I < Bytes.size(); I++) {
      ASSERT_EQ(Bytes[I], (I >= 1 && I < 1 + Length) ? 0 : 0xEE) << "length " << Length << " byte " << I;
    }
  }
  uint32_t Words[6] = {1, 2, 3, 4, 5, 6};
  // The count is in words, not bytes: 3 clears indexes 1 to 3 and leaves 1, 5 and 6 standing.
  ZeroWords(Words + 1, 3);
  EXPECT_EQ(std::vector<uint32_t>(Words, Words + 6), (std::vector<uint32_t>{1, 0, 0, 0, 5, 6}));
  const uint32_t From[3] = {7, 8, 9};
  CopyWords(Words + 2, From, 3);
  EXPECT_EQ(std::vector<uint32_t>(Words, Words + 6), (std::vector<uint32_t>{1, 0, 7, 8, 9, 6}));
}

TEST_P(Support, AsciiStringLengthAndCopyEnd) {
  char Buffer[16];
  // The filler shows where writing stopped: byte 5 must still be 'x' after both copies.
  std::memset(Buffer, 'x', sizeof(Buffer));
  EXPECT_EQ(MODULE_ROUTINE(AsciiStrLength)(""), 0u);
  EXPECT_EQ(MODULE_ROUTINE(AsciiStrLength)("abc"), 3u);
  CHAR8 *End = MODULE_ROUTINE(AsciiStrCopyEnd)(Buffer, "abc");
  // The end returned lies behind the terminator, not on it: three characters and the null give 4.
  // A second copy started there therefore keeps the first string intact, and an empty one adds a
  // single null.
  EXPECT_EQ(End, Buffer + 4);
  CHAR8 *End2 = MODULE_ROUTINE(AsciiStrCopyEnd)(End, "");
  EXPECT_EQ(End2, Buffer + 5);
  EXPECT_EQ(std::memcmp(Buffer, "abc\0\0x", 6), 0);
}

// Entries are appended in call order from offset Used, so a test must add its end HOB last. The
// 64-bit elements align the headers, and a list has to fit in their 512 bytes. Pointers from Add
// point into Storage, which must not be resized while they are in use.
class HobTest : public Support {
 protected:
  // Builds a HOB list in a buffer: each entry (type, GUID tag, data length).
  std::vector<uint64_t> Storage = std::vector<uint64_t>(64);
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(Storage.data()); }
  size_t Used = 0;
  void *Add(uint16_t Type, uint8_t Tag, size_t DataLength) {
    auto *H = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Bytes() + Used);
    // A GUID HOB has 16 name bytes behind the 8-byte header, hence 24. The length is not rounded,
    // so DataLength should be a multiple of 8 to keep the next header aligned.
    const size_t Length = (Type == EFI_HOB_TYPE_GUID_EXTENSION) ? 24 + DataLength : 8 + DataLength;
    H->Header.HobType = Type;
    H->Header.HobLength = static_cast<uint16_t>(Length);
    H->Header.Reserved = 0;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      std::memset(&H->Name, Tag, sizeof(H->Name));
    }
    Used += Length;
    return H;
  }
  // Fills the name with one repeated byte just as Add does, so equal tags give equal GUIDs
  // whatever the field layout.
  static EFI_GUID Tagged(uint8_t Tag) {
    EFI_GUID G;
    std::memset(&G, Tag, sizeof(G));
    return G;
  }
};

TEST_P(HobTest, FindsFirstMatchingGuidHob) {
  Add(EFI_HOB_TYPE_HANDOFF, 0, 48);
  Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 0, 40);
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 0x11, 8);
  // Lies at 56 + 48 + 32 = 136, after three HOBs that must be stepped over. The next HOB has the
  // same name but no data, so taking it instead would show as size 0.
  uint8_t *First = static_cast<uint8_t *>(Add(EFI_HOB_TYPE_GUID_EXTENSION, 0x22, 16));
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 0x22, 0);
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 0, 0);
  void *List = Bytes();
  const EFI_GUID Wanted = Tagged(0x22);
  void *Data = nullptr;
  UINTN Size = 99;
  ASSERT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Wanted, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Data, First + 24);
  EXPECT_EQ(Size, 16u);
  EXPECT_EQ(List, Bytes()) << "the list pointer is not changed";
  // Size out may be null: only the data pointer is written.
  Data = nullptr;
  ASSERT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Wanted, &Data, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Data, First + 24);
}

TEST_P(HobTest, ZeroLengthDataAndMissingGuid) {
  uint8_t *Empty = static_cast<uint8_t *>(Add(EFI_HOB_TYPE_GUID_EXTENSION, 0x33, 0));
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 0, 0);
  void *List = Bytes();
  const EFI_GUID Present = Tagged(0x33);
  void *Data = nullptr;
  UINTN Size = 99;
  ASSERT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Present, &Data, &Size), EFI_SUCCESS);
  // With no data the pointer still goes 24 bytes past the header, which here is the address of the
  // end HOB.
  EXPECT_EQ(Data, Empty + 24);
  EXPECT_EQ(Size, 0u);
  // A non-GUID HOB whose bytes at offset 8 happen to spell the GUID is not a match.
  const EFI_GUID Absent = Tagged(0x44);
  // Recognisable values, so that a write to either output on the failing lookup shows.
  Data = &Size;
  Size = 77;
  EXPECT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Absent, &Data, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Data, &Size);
  EXPECT_EQ(Size, 77u);
}

TEST_P(HobTest, ListStartingWithEndHob) {
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 0, 0);
  void *List = Bytes();
  const EFI_GUID Any = Tagged(0x55);
  void *Data = nullptr;
  EXPECT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Any, &Data, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Data, nullptr);
}

TEST_P(HobTest, OnlyGuidExtensionHobsMatch) {
  auto *Other = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 0, 40));
  // Puts the wanted name at the offset where a GUID HOB keeps it, in a HOB long enough to hold it;
  // the type alone must rule out the match.
  std::memset(&Other->Name, 0x66, sizeof(Other->Name));
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 0, 0);
  void *List = Bytes();
  const EFI_GUID Wanted = Tagged(0x66);
  void *Data = nullptr;
  EXPECT_EQ(MODULE_ROUTINE(FindGuidHob)(&List, &Wanted, &Data, nullptr), EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Backends, HobTest, BothModules(), ModuleTestName);

TEST_P(Support, AssertRecordByteForByteAndUnwrittenBytesKept) {
  const std::string File = "./Platform/Generic/Pei/Capsule/Capsule";
  const std::string Expression = "!(((INTN) (Status)) < 0)";
  // The record takes 54 bytes besides the two strings: 54 + 38 + 24 = 116. The buffer has 8 more,
  // which must stay 0xC3 since only Exact is passed as the size.
  const size_t Exact = 54 + File.size() + Expression.size();
  std::vector<uint8_t> Buffer(Exact + 8, 0xC3);
  ASSERT_EQ(MODULE_ROUTINE(BuildAssertRecord)(File.c_str(), 434, Expression.c_str(), Exact, Buffer.data()),
            EFI_SUCCESS);
  std::vector<uint8_t> Expected = test_common::ExpectedAssertRecord(File, 434, Expression, 0xC3);
  Expected.resize(Buffer.size(), 0xC3);
  EXPECT_EQ(Buffer, Expected);
}

TEST_P(Support, AssertRecordOneByteTooSmallWritesNothing) {
  const char *File = "f";
  const char *Expression = "x == y";
  const size_t Exact = 54 + 1 + 6;
  std::vector<uint8_t> Buffer(Exact, 0x5A);
  EXPECT_EQ(MODULE_ROUTINE(BuildAssertRecord)(File, 1, Expression, Exact - 1, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, std::vector<uint8_t>(Exact, 0x5A));
  EXPECT_EQ(MODULE_ROUTINE(BuildAssertRecord)(File, 1, Expression, 0, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  // The same arguments succeed with 61 bytes after failing with 60, so the limit is exact.
  EXPECT_EQ(MODULE_ROUTINE(BuildAssertRecord)(File, 1, Expression, Exact, Buffer.data()), EFI_SUCCESS);
}

TEST_P(Support, ReportAssertSendsUnrecoveredErrorCodeThenTraps) {
  // The count is read through a static function and may already be above zero, so the test checks
  // the increase.
  const uint32_t TrapsBefore = host::Platform::BreakpointCount();
  MODULE_ROUTINE(ReportAssert)(Platform.Services(), "./a/b", 77, "x != 0");
  ASSERT_EQ(Platform.StatusCodes().Records().size(), 1u);
  const host::StatusCodeRecord &R = Platform.StatusCodes().Records()[0];
  test_common::ExpectAssertStatusCode(R);
  // The listener receives HeaderSize + Size bytes; the bytes the record does not
  // write are cleared rather than left as stack contents.
  std::vector<uint8_t> Expected = test_common::ExpectedAssertRecord("./a/b", 77, "x != 0", 0);
  // Pads with zeros up to the size the listener got, so a stray byte behind the strings fails the
  // comparison.
  Expected.resize(R.Data.size());
  EXPECT_EQ(R.Data, Expected);
  EXPECT_EQ(host::Platform::BreakpointCount(), TrapsBefore + 1);
}

TEST(Pool, AllocReturnsNullWhenThePoolRefuses) {
  host::Platform Platform;
  void *Block = PoolAlloc(Platform.Services(), 40);
  ASSERT_NE(Block, nullptr);
  ASSERT_EQ(Platform.MemoryServices().PoolBlocks().size(), 1u);
  EXPECT_EQ(Platform.MemoryServices().PoolBlocks()[0].Size, 40u);
  Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolAlloc(Platform.Services(), 8), nullptr);
  // The injected failure has to go first, or the next refusal would not show that the pool limit
  // works.
  Platform.ClearFaults();
  Platform.MemoryServices().SetPoolLimit(16);
  EXPECT_EQ(PoolAlloc(Platform.Services(), 24), nullptr);
  // A request equal to the limit is granted, even with the 40-byte block still allocated.
  EXPECT_NE(PoolAlloc(Platform.Services(), 16), nullptr);
  PoolFree(Block);
}

}  // namespace
}  // namespace support_test

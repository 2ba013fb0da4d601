/*
 * Works out where the areas of a coalescing call lie in the caller's range, and sorts its logged
 * copies into kinds of move. BuildGatherMap takes over the record and has WorkOutAreas fill in the
 * areas or give the reason there are none. It then goes through the copies in log order, because
 * the image's next byte and the destinations used so far carry over from one copy to the next.
 * Status and totals finally become notes for the picture.
 */
#include "tools/common/GatherMap.h"

#include <cstdio>
#include <unordered_map>

namespace tools {

namespace {

constexpr uint64_t kEntryBytes = 24;        // one descriptor entry
constexpr uint64_t kHeaderBytes = 8;        // "CapD" and CapsuleSize
constexpr uint64_t kLowestBase = 0x100000;  // coalescing never works below 1 MiB
constexpr uint64_t kAddressSpace = 1ull << 32;

// Both spans are half open, so spans that merely touch do not overlap: [0, 24) and [24, 48) give
// false.
bool Overlaps(uint64_t A, uint64_t ASize, uint64_t B, uint64_t BSize) { return A < B + BSize && B < A + ASize; }

// The areas by the rules coalescing keeps; false with the reason they do not exist.
bool WorkOutAreas(const GatherRecord &R, RangeAreas *Areas, std::string *Why) {
  if (!R.HasList) {
    *Why = "no areas: \"CapsuleUpdateData\" names no list";
    return false;
  }
  if (!R.ListComplete) {
    *Why = "no areas: the list could not be walked to its end entry";
    return false;
  }
  uint64_t Total = 0;
  for (const MemorySpan &B : R.Blocks) {
    Total += B.Length;
  }
  if (R.Blocks.empty() || Total == 0) {
    *Why = "no areas: the list holds no data";
    return false;
  }
  if (R.Status == EFI_NOT_FOUND) {
    *Why = "no areas: CapsuleCoalesce did not accept the list";
    return false;
  }
  uint64_t Base = R.RangeBase, Size = R.RangeSize;
  // Raising the start keeps the end where it was: 0x180000 bytes from 0x80000 become 0x100000
  // bytes from 0x100000. A range wholly below 1 MiB is left with size 0 and fails the size check
  // below.
  if (Base < kLowestBase) {
    const uint64_t Raise = kLowestBase - Base;
    Size = Size > Raise ? Size - Raise : 0;
    Base = kLowestBase;
  }
  const uint64_t ImageSize = Total + kHeaderBytes;
  const uint64_t End = Base + Size;
  if (Size <= ImageSize || End > kAddressSpace) {
    *Why = "no areas: the range (" + std::to_string(Size) + " bytes from " + HexAddress(Base) +
           ") cannot hold the image of " + std::to_string(ImageSize) + " bytes";
    return false;
  }
  Areas->Base = Base;
  Areas->End = End;
  Areas->ImageSize = ImageSize;
  // The image sits at the top of the range, its start rounded down to a multiple of 4. With End
  // 0x110000 and 1009 bytes, 0x10FC0F becomes 0x10FC0C, and the last 3 bytes of the range stay
  // unused.
  Areas->ImageStart = (End - ImageSize) & ~uint64_t{3};
  Areas->FlatEntries = R.Blocks.size() + 2;
  // One entry more than the flat list needs: with 3 blocks the list takes 5 entries (120 bytes)
  // and move area 2 starts at Base + 144.
  Areas->Area2Start = Base + (R.Blocks.size() + 3) * kEntryBytes;
  Areas->ListEnd = Areas->Area2Start - kEntryBytes;
  // Equality passes: move area 2 is then empty, but the list still fits. From here on Areas is
  // already filled in even when the result is false, so readers must go by HasAreas.
  if (Areas->Area2Start > Areas->ImageStart) {
    *Why = "no areas: the range cannot hold the flat list of " + std::to_string(Areas->FlatEntries) +
           " entries below the image";
    return false;
  }
  if (R.Status == EFI_SUCCESS && (R.MemoryBase != Areas->ImageStart || R.MemorySize != ImageSize)) {
    *Why = "no areas: the module's image (" + HexAddress(R.MemoryBase) + ", " + std::to_string(R.MemorySize) +
           " bytes) is not where the rules put it (" + HexAddress(Areas->ImageStart) + ", " +
           std::to_string(ImageSize) + " bytes)";
    return false;
  }
  return true;
}

}  // namespace

std::string HexAddress(uint64_t Address) {
  // Room for "0x", 16 digits and the terminator. Shorter addresses are padded, so 0x100000 reads
  // 0x00100000.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Address));
  return Text;
}

GatherMap BuildGatherMap(GatherRecord Record) {
  GatherMap Map;
  Map.Record = std::move(Record);
  const GatherRecord &R = Map.Record;
  Map.HasAreas = WorkOutAreas(R, &Map.Areas, &Map.AreasNote);
  const RangeAreas &A = Map.Areas;
  const uint64_t ListBytes = A.ListEnd - A.Base;

  uint64_t Write = A.ImageStart;                   // the image's next byte
  size_t Gathered = 0;                             // copies into the image so far: the header's, then a block's each
  std::unordered_map<uint64_t, uint64_t> MovedTo;  // destination -> length of every copy so far
  for (const host::CopyRecord &C : R.Copies) {
    MapCopy M;
    M.Copy = C;
    // Looked up before this copy's own destination is stored, so that a copy cannot match itself.
    // Address and length must both agree with the latest copy made to that place.
    const auto Earlier = MovedTo.find(C.Source);
    M.FromMovedCopy = Earlier != MovedTo.end() && Earlier->second == C.Length;
    MovedTo[C.Destination] = C.Length;
    if (!Map.HasAreas) {
      M.Kind = CopyKind::Unexplained;
    } else if (Overlaps(C.Source, C.Length, A.Base, ListBytes)) {
      M.Kind = CopyKind::OutOfListArea;
      for (const MemorySpan &Array : R.Arrays) {
        M.IsArray = M.IsArray || (Array.Address == C.Source && Array.Length == C.Length);
      }
      // This test comes after the list area's, so a source there decides the kind whatever the
      // destination. With 3 blocks, at most 4 copies count as image copies: the header's and one
      // for each block.
      Map.ArraysMoved += M.IsArray ? 1 : 0;
    } else if (C.Destination == Write && Gathered <= R.Blocks.size()) {
      M.Kind = CopyKind::IntoImage;
      M.HasSource = Gathered != 0;
      Write += C.Length;
      Gathered++;
    } else if (C.Destination >= A.Area2Start && C.Destination + uint64_t{C.Length} <= A.ImageStart) {
      M.Kind = CopyKind::OutOfImageWay;
    } else {
      M.Kind = CopyKind::Unexplained;
    }
    Map.Count[static_cast<int>(M.Kind)]++;
    Map.Copies.push_back(M);
  }
  if (!R.CopiesKnown) {
    // What the report says: the image whole on success, nothing known of the rest.
    Map.ImageFilled = Map.HasAreas && R.Status == EFI_SUCCESS ? A.ImageSize : 0;
    Map.FlatListWritten = Map.HasAreas && R.Status == EFI_SUCCESS;
    Map.Notes.push_back(R.Machine + " keeps no log of its copies: none is drawn, nor what a move left behind");
    if (Map.HasAreas && R.Status == EFI_BUFFER_TOO_SMALL) {
      Map.Notes.push_back("a move found no free place");
    }
    return Map;
  }
  if (Map.HasAreas) {
    Map.ImageFilled = Write - A.ImageStart;
    // Copies into the image or out of its way belong to the gather, so one of them shows that the
    // flat list was already there, even if the call failed later.
    Map.FlatListWritten = R.Status == EFI_SUCCESS || Map.Count[static_cast<int>(CopyKind::IntoImage)] != 0 ||
                          Map.Count[static_cast<int>(CopyKind::OutOfImageWay)] != 0;
    if (R.Status == EFI_SUCCESS && (Gathered != R.Blocks.size() + 1 || Map.ImageFilled != A.ImageSize)) {
      Map.Notes.push_back("the copies into the image (" + std::to_string(Gathered) + ", " +
                          std::to_string(Map.ImageFilled) + " bytes) are not the header and every block (" +
                          std::to_string(R.Blocks.size() + 1) + ", " + std::to_string(A.ImageSize) + " bytes)");
    }
  }
  if (Map.HasAreas && R.Status == EFI_BUFFER_TOO_SMALL) {
    // With the areas in place, a move that finds no free place is what ends a call so.
    // The area is known once the gather has begun; before, it may be either.
    Map.Notes.push_back("after " + std::to_string(R.Copies.size()) + " copies, a move found no free place" +
                        (Map.FlatListWritten ? " in move area 2 (out of the image's way)" : ""));
  }
  const uint64_t Unexplained = Map.Count[static_cast<int>(CopyKind::Unexplained)];
  if (Map.HasAreas && Unexplained != 0) {
    Map.Notes.push_back(std::to_string(Unexplained) + " copies fit none of the moves the areas explain");
  }
  return Map;
}

}  // namespace tools

// What a picture of one CapsuleCoalesce call is made of: the record of the
// call (the caller's range, the data blocks and descriptor arrays of the list
// as they lay before it, every copy the module made, the status and the
// caller's variables afterwards) and what follows from it by the rules that
// coalescing keeps: the areas of the range and what each copy was for.
//
// The areas are worked out from the list's count and total size and the
// range, as the module works them out; they are only given when the call
// reached them and, once it succeeded, when its image lies where they say.
// A machine that logs no copies (the board) gives the list before the call,
// the areas and the image its report names, and no copies.
// A copy is explained by the areas alone: a source in the list area is a move
// out of the list area; a destination at the image's next byte is a copy into
// the image; any other copy (while the areas hold) is a move out of the
// image's way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/MemoryServices.h"
#include "support/Base.h"

namespace tools {

// Length bytes at Address.
struct MemorySpan {
  uint64_t Address = 0;
  uint64_t Length = 0;
  uint64_t End() const { return Address + Length; }
};

// One CapsuleCoalesce call as it was seen from outside the module.
struct GatherRecord {
  uint64_t RangeBase = 0;  // the caller's range as given, before the call
  uint64_t RangeSize = 0;
  bool HasList = false;  // "CapsuleUpdateData" was set
  uint64_t ListAddress = 0;
  std::vector<MemorySpan> Blocks;        // data blocks in list order, before the call
  std::vector<MemorySpan> Arrays;        // descriptor arrays in chain order: first entry through closing entry
  bool ListComplete = false;             // the walk reached the end entry
  std::string ListProblem;               // why it did not, when it did not
  std::vector<host::CopyRecord> Copies;  // every CopyMem of the call, in order
  bool CopiesKnown = true;               // false: the machine keeps no log of them (the board), Copies is empty
  std::string Machine = "the emulator";  // whose call it was, for the picture's notes
  EFI_STATUS Status = 0;
  uint64_t MemoryBase = 0;  // the caller's variables after the call
  uint64_t MemorySize = 0;
};

// The places of the range that coalescing works with.
struct RangeAreas {
  uint64_t Base = 0;  // the range once its start is raised to 1 MiB; the list area starts here
  uint64_t End = 0;
  uint64_t ListEnd = 0;     // end of the list area; move area 1 is [ListEnd, End)
  uint64_t Area2Start = 0;  // move area 2 is [Area2Start, ImageStart)
  uint64_t ImageStart = 0;
  uint64_t ImageSize = 0;
  uint64_t FlatEntries = 0;  // entries of the flat list at Base: the header's, the blocks', the end entry
};

enum class CopyKind {
  OutOfListArea,  // a block or an array moved from the list area to move area 1
  OutOfImageWay,  // a block moved from where the image goes to move area 2
  IntoImage,      // the header or a block copied to its place in the image
  Unexplained,    // the areas are not known, or the copy fits none of the above
};

struct MapCopy {
  host::CopyRecord Copy;
  CopyKind Kind = CopyKind::Unexplained;
  bool IsArray = false;        // OutOfListArea: an array of the list, not a block
  bool HasSource = true;       // false for the header, which comes from the module's working storage
  bool FromMovedCopy = false;  // the source is what an earlier move of this call put there
};

struct GatherMap {
  GatherRecord Record;
  bool HasAreas = false;
  RangeAreas Areas;
  std::string AreasNote;         // why the areas are not given, when they are not
  bool FlatListWritten = false;  // known to be written: the gather began
  uint64_t ImageFilled = 0;      // bytes of the image copied, from ImageStart up
  std::vector<MapCopy> Copies;
  uint64_t Count[4] = {};  // copies of each CopyKind
  uint64_t ArraysMoved = 0;
  std::vector<std::string> Notes;  // what does not add up, one line each
};

// An address as the map writes it: "0x" and at least 8 hex digits.
std::string HexAddress(uint64_t Address);

// The map of Record: the areas, each copy's kind, how far the gather got.
GatherMap BuildGatherMap(GatherRecord Record);

}  // namespace tools

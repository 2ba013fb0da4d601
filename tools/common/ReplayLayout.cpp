/*
 * Streams a layout's JSON through a schema of callbacks, checks each field as it is read and hands
 * decoded region bytes to the sink at once. ReadLayoutFile opens the input and wraps it so that
 * progress is counted, then calls ReadLayout, which runs LayoutSchema::Document over a JsonStream.
 * Document dispatches on field names; Region, Emit and Store carry a region's bytes, while the
 * range is only recorded until the whole text is read and PlaceRange checks it. Refusals go
 * through Json_.Field, whose false result unwinds the callbacks, and the text is taken from
 * Json.Error() at the end.
 */
#include "tools/common/ReplayLayout.h"

#include <cstdio>

#include "tools/common/InputLimits.h"
#include "tools/common/JsonStream.h"
#include "tools/common/Progress.h"

namespace tools {

namespace {

// 24 characters are enough for any value: "0x", at most 16 digits and the terminator make 19. 18
// gives "0x12".
std::string HexText(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// A source that tells Shown how many of its bytes were read.
class CountedSource : public ByteSource {
 public:
  // Keeps references to both, so In and Shown must outlive it.
  CountedSource(ByteSource &In, Progress &Shown) : In_(In), Shown_(Shown) {}
  size_t Read(void *Buffer, size_t Length, std::string *Error) override {
    const size_t Got = In_.Read(Buffer, Length, Error);
    // Advance gets the running total, not the size of this read: two reads of 4096 bytes report
    // 4096, then 8192.
    Shown_.Advance(Done_ += Got);
    return Got;
  }
  const std::string &Name() const override { return In_.Name(); }

 private:
  ByteSource &In_;
  Progress &Shown_;
  uint64_t Done_ = 0;
};

// ", WHY" when there is a why.
std::string Because(const std::string &Why) { return Why.empty() ? std::string() : ", " + Why; }

// One region while its object is read: the hex may come before the base, and
// is then held until the base is known.
struct RegionState {
  std::string Where;  // "regions[3]"
  bool HasBase = false;
  bool HasHex = false;
  uint64_t Base = 0;
  uint64_t Size = 0;  // bytes decoded so far
  std::vector<uint8_t> Held;
};

// Reads one document into *Layout_ field by field, so after a failure *Layout_ may be partly
// filled. It holds references and a pointer that the caller keeps alive.
class LayoutSchema {
 public:
  LayoutSchema(JsonStream &Json, const LayoutLimits &Limits, LayoutSink &Sink, ReplayLayout *Layout)
      : Json_(Json), Limits_(Limits), Sink_(Sink), Layout_(Layout) {}

  bool Document() {
    bool HasBootMode = false, HasRange = false, HasVariable = false, HasRegions = false;
    const bool Read = Json_.Object("the layout", [&](const std::string &Name) {
      if (Name == "boot_mode") {
        uint64_t Mode = 0;
        if (!Once(&HasBootMode, Name) || !Json_.Unsigned(Name, &Mode)) {
          return false;
        }
        // The cast below would silently drop the high bits: 0x100000012 shifted by 32 leaves 1 and
        // is refused, where the cast would have made it 0x12.
        if (Mode >> 32 != 0) {
          return Json_.Field(Name, "is " + HexText(Mode) + ", more than a 32-bit boot mode holds");
        }
        Layout_->BootMode = static_cast<EFI_BOOT_MODE>(Mode);
        return true;
      }
      if (Name == "range") {
        return Once(&HasRange, Name) && Range();
      }
      if (Name == "variable") {
        if (!Once(&HasVariable, Name)) {
          return false;
        }
        // The value's first character tells null from a number. Null leaves HasVariable false, yet
        // the field counts as seen, so it satisfies the check for missing fields below.
        if (Json_.Next() == 'n') {
          return Json_.Null();
        }
        Layout_->HasVariable = true;
        return Json_.Unsigned(Name, &Layout_->Variable);
      }
      if (Name == "regions") {
        if (!Once(&HasRegions, Name)) {
          return false;
        }
        if (Json_.Next() != '[') {
          return Json_.Field(Name, "is " + Json_.KindOfNext() + ", not an array of regions");
        }
        return Json_.Array("regions", [&](size_t Index) { return Region(Index); });
      }
      return Json_.Skip(1);
    });
    // Text after the closing brace fails the read too, although the regions' bytes have reached
    // the sink by then.
    if (!Read || !Json_.AtEnd("the layout")) {
      return false;
    }
    // The flags are copied into the list here, after the read has set them. The first missing
    // field in this order is the one named.
    for (const auto &[Seen, Name] : {std::pair<bool, const char *>{HasBootMode, "boot_mode"},
                                     {HasRange, "range"},
                                     {HasVariable, "variable"},
                                     {HasRegions, "regions"}}) {
      if (!Seen) {
        return Json_.Field("the layout", std::string("has no field \"") + Name + "\"");
      }
    }
    // Placed last because "range" may stand before "regions" in the text, while the sink is
    // promised the range after the regions.
    return PlaceRange();
  }

 private:
  // Marks a field as seen before its value is read, and refuses it when the mark is already there.
  // Name is the full path for nested fields, so that the refusal says where.
  bool Once(bool *Seen, const std::string &Name) {
    if (*Seen) {
      return Json_.Field(Name, "appears twice");
    }
    *Seen = true;
    return true;
  }

  // An address field: below the limits' end.
  bool Address(const std::string &Where, uint64_t *Value) {
    if (!Json_.Unsigned(Where, Value)) {
      return false;
    }
    // The end itself is refused, even for a region or range without bytes: with End 0x40000000,
    // 0x3FFFFFFF is the last address accepted.
    if (*Value >= Limits_.End) {
      return Json_.Field(Where, "is " + HexText(*Value) + ", at or above " + Limits_.EndName + Because(Limits_.EndWhy));
    }
    return true;
  }

  // Reads and bounds the two fields one at a time; checks that need both wait for PlaceRange,
  // since either may come first.
  bool Range() {
    if (Json_.Next() != '{') {
      return Json_.Field("range", "is " + Json_.KindOfNext() + ", not an object with \"base\" and \"size\"");
    }
    bool HasBase = false, HasSize = false;
    const bool Read = Json_.Object("range", [&](const std::string &Name) {
      if (Name == "base") {
        return Once(&HasBase, "range.base") && Address("range.base", &Layout_->RangeBase);
      }
      if (Name == "size") {
        if (!Once(&HasSize, "range.size") || !Json_.Unsigned("range.size", &Layout_->RangeSize)) {
          return false;
        }
        if (Layout_->RangeSize >> 32 != 0) {
          return Json_.Field("range.size",
                             "is " + HexText(Layout_->RangeSize) + ", more than the module's 32-bit sizes hold");
        }
        return true;
      }
      return Json_.Skip(2);
    });
    if (!Read) {
      return false;
    }
    // When both are missing, "base" is the one named.
    if (!HasBase || !HasSize) {
      return Json_.Field("range", std::string("has no field \"") + (HasBase ? "size" : "base") + "\"");
    }
    return true;
  }

  bool PlaceRange() {
    // Base is below Limits_.End and Size below 2^32, so the sum does not wrap for ends such as 1
    // GiB. With that end, base 0x3FFFF000 and size 0x1000 reach exactly 0x40000000 and pass; size
    // 0x2000 is refused.
    const uint64_t Base = Layout_->RangeBase, Size = Layout_->RangeSize, End = Base + Size;
    if (End > Limits_.End) {
      return Json_.Field("range", "reaches " + HexText(End) + " (range.base + range.size), past " + Limits_.EndName +
                                      Because(Limits_.EndWhy));
    }
    if (Size != 0 && Limits_.RangeFromRegionStart && Base < Limits_.RegionStart) {
      return Json_.Field(
          "range.base", "is " + HexText(Base) + ", below " + Limits_.RegionStartName + Because(Limits_.RegionStartWhy));
    }
    // Both intervals are half-open, so a range that ends at ReservedBase does not overlap. The
    // size test is needed because an empty range inside the reserved area would otherwise satisfy
    // both comparisons. Limits left at zero reserve nothing, as no Base is below 0.
    if (Size != 0 && Base < Limits_.ReservedEnd && Limits_.ReservedBase < End) {
      return Json_.Field("range", HexText(Base) + "+" + HexText(Size) + " overlaps " + Limits_.ReservedName);
    }
    std::string Why;
    // The sink is told of an empty range too.
    return Sink_.Range(Base, Size, &Why) || Json_.Field("range", Why);
  }

  // Reads one array element. Its fields are read one after the other, so its bytes are either all
  // held (hex first) or all passed on as they are decoded (base first).
  bool Region(size_t Index) {
    RegionState R;
    R.Where = "regions[" + std::to_string(Index) + "]";
    // Index counts from 0, so 4194304 regions pass and the next is refused before any of it is
    // read.
    if (Index >= kMaxLayoutRegions) {
      return Json_.Field("regions", "holds more than " + std::to_string(kMaxLayoutRegions) +
                                        " regions, one per 256 bytes of the emulator's 1 GiB for layouts");
    }
    if (Json_.Next() != '{') {
      return Json_.Field(R.Where, "is " + Json_.KindOfNext() + ", not an object with \"base\" and \"hex\"");
    }
    const bool Read = Json_.Object("a region", [&](const std::string &Name) {
      if (Name == "base") {
        if (!Once(&R.HasBase, R.Where + ".base") || !Address(R.Where + ".base", &R.Base)) {
          return false;
        }
        // Hex read before the base is placed now.
        const std::vector<uint8_t> Held = std::move(R.Held);
        // Held bytes are the region's first, hence offset 0; Emit has already added them to
        // R.Size. With the base first, Held is empty and Store returns at once. Moving them into a
        // local frees them when this callback returns.
        return Store(R, Held.data(), Held.size(), 0);
      }
      if (Name == "hex") {
        return Once(&R.HasHex, R.Where + ".hex") &&
               Json_.HexString(R.Where + ".hex",
                               [&](const uint8_t *Bytes, size_t Length) { return Emit(R, Bytes, Length); });
      }
      return Json_.Skip(3);
    });
    if (!Read) {
      return false;
    }
    if (!R.HasBase || !R.HasHex) {
      return Json_.Field(R.Where, std::string("has no field \"") + (R.HasBase ? "hex" : "base") + "\"");
    }
    // Listed only once complete; a region with empty hex is listed with Size 0.
    Layout_->Regions.push_back({R.Base, R.Size});
    return true;
  }

  // Decoded bytes: placed at the region's next address once its base is
  // known, held until then.
  bool Emit(RegionState &R, const uint8_t *Bytes, size_t Length) {
    if (!R.HasBase) {
      // Checked before the insert, so Held never grows past the limit: exactly 268435456 bytes are
      // held, one more is refused.
      if (R.Size + Length > kMaxHeldRegionBytes) {
        return Json_.Field(R.Where + ".hex", "comes before " + R.Where + ".base and stands for more than " +
                                                 std::to_string(kMaxHeldRegionBytes) +
                                                 " bytes, the most held until the base is known");
      }
      R.Held.insert(R.Held.end(), Bytes, Bytes + Length);
      R.Size += Length;
      return true;
    }
    // The offset is the size before this piece. From base 0x10000, pieces of 4096 and 100 bytes go
    // to 0x10000 and 0x11000, and Size ends at 4196.
    const uint64_t Offset = R.Size;
    R.Size += Length;
    return Store(R, Bytes, Length, Offset);
  }

  // Checks Length bytes at R.Base + Offset against the limits and places them.
  bool Store(const RegionState &R, const uint8_t *Bytes, size_t Length, uint64_t Offset) {
    // Comes before the limit checks, so a region without bytes may have a base below RegionStart
    // or in the reserved area.
    if (Length == 0) {
      return true;
    }
    if (R.Base < Limits_.RegionStart) {
      return Json_.Field(R.Where + ".base", "is " + HexText(R.Base) + ", below " + Limits_.RegionStartName +
                                                Because(Limits_.RegionStartWhy));
    }
    const uint64_t Address = R.Base + Offset;
    // A piece may end exactly at End. Pieces are checked one by one, so those before a refused one
    // are already in the sink.
    if (Address + Length > Limits_.End) {
      return Json_.Field(R.Where + ".hex", "reaches past " + Limits_.EndName + " from " + R.Where + ".base " +
                                               HexText(R.Base) + Because(Limits_.EndWhy));
    }
    // Same half-open test as for the range; Length is not 0 here. Pieces follow each other without
    // gaps, so testing each one covers the whole region.
    if (Address < Limits_.ReservedEnd && Limits_.ReservedBase < Address + Length) {
      return Json_.Field(R.Where, "overlaps " + Limits_.ReservedName);
    }
    std::string Why;
    return Sink_.Write(Address, Bytes, Length, &Why) || Json_.Field(R.Where, Why);
  }

  JsonStream &Json_;
  const LayoutLimits &Limits_;
  LayoutSink &Sink_;
  ReplayLayout *Layout_;
};

}  // namespace

bool ReadLayout(ByteSource &In, const LayoutLimits &Limits, LayoutSink &Sink, ReplayLayout *Layout,
                std::string *Error) {
  JsonStream Json(In, "layout", kLayoutLimit);
  LayoutSchema Schema(Json, Limits, Sink, Layout);
  // *Error is set from the stream after success as well as failure.
  const bool Read = Schema.Document();
  *Error = Json.Error();
  return Read;
}

bool ReadLayoutFile(const std::string &Path, const LayoutLimits &Limits, LayoutSink &Sink, ReplayLayout *Layout,
                    std::string *Error, const char *Tool) {
  InputStream In;
  if (!OpenInput(&In, Path, kLayoutLimit, Error)) {
    return false;
  }
  // An input whose size cannot be told counts as 0 bytes for the progress.
  uint64_t Size = 0;
  if (!In.KnownSize(&Size)) {
    Size = 0;
  }
  // The threshold is one byte above the constant because only layouts of more than that many bytes
  // show progress. Without a Tool the last argument is false.
  Progress Shown(std::string(Tool != nullptr ? Tool : "") + ": reading the layout", Size, Progress::kBytes,
                 kLayoutProgressBytes + 1, Tool != nullptr);
  // Declared after In and Shown, so it is destroyed before the two objects it refers to.
  CountedSource Counted(In, Shown);
  return ReadLayout(Counted, Limits, Sink, Layout, Error);
}

}  // namespace tools

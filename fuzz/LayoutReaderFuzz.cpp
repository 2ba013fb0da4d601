// The replay-layout reader on hostile text, read a few bytes at a time so that
// every token meets a buffer's end, under the emulator's limits and under the
// board's. Held against nlohmann's JSON parser as an oracle: a layout the
// reader accepts is JSON that the oracle reads to the same boot mode, range,
// variable and regions, and the bytes written leave memory as the oracle's
// regions written in order do. Every write and the range lie inside the
// machine's limits, nothing is written once the reader stopped, and a
// refusal is one line.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/common/ReplayLayout.h"

namespace {

using nlohmann::json;

void Require(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "layout-reader-fuzz: %s\n", What);
    std::abort();
  }
}

// The input, handed out at most Step bytes a read.
class MemorySource : public tools::ByteSource {
 public:
  MemorySource(const uint8_t *Data, size_t Size, size_t Step) : Data_(Data), Size_(Size), Step_(Step) {}
  size_t Read(void *Buffer, size_t Length, std::string *) override {
    const size_t Count = std::min({Length, Step_, Size_ - At_});
    if (Count > 0) {
      std::memcpy(Buffer, Data_ + At_, Count);
    }
    At_ += Count;
    return Count;
  }
  const std::string &Name() const override { return Name_; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Step_;
  size_t At_ = 0;
  std::string Name_ = "'fuzz.json'";
};

// Memory as the writes leave it, each write checked against the limits.
class CheckingSink : public tools::LayoutSink {
 public:
  explicit CheckingSink(const tools::LayoutLimits &Limits) : Limits_(Limits) {}
  bool Write(uint64_t Address, const uint8_t *Bytes, size_t Length, std::string *) override {
    Require(!RangeSeen_, "a region written after the range");
    Require(Length > 0, "an empty write");
    Require(Address >= Limits_.RegionStart && Address + Length <= Limits_.End, "a write outside the limits");
    Require(Address + Length <= Limits_.ReservedBase || Address >= Limits_.ReservedEnd, "a write in reserved memory");
    for (size_t I = 0; I < Length; I++) {
      Memory[Address + I] = Bytes[I];
    }
    return true;
  }
  bool Range(uint64_t Base, uint64_t Size, std::string *) override {
    Require(!RangeSeen_, "the range placed twice");
    Require(Base + Size <= Limits_.End && Size >> 32 == 0, "a range outside the limits");
    RangeSeen_ = true;
    return true;
  }
  std::map<uint64_t, uint8_t> Memory;
  bool RangeSeen() const { return RangeSeen_; }

 private:
  const tools::LayoutLimits &Limits_;
  bool RangeSeen_ = false;
};

tools::LayoutLimits EmulatorLimits() {
  tools::LayoutLimits L;
  L.End = 0x40000000;
  L.EndName = "1 GiB (0x40000000)";
  L.RegionStart = 0x10000;
  L.RegionStartName = "64 KiB (0x10000)";
  return L;
}

tools::LayoutLimits BoardLimits() {
  tools::LayoutLimits L;
  L.End = 0x80000000;
  L.EndName = "the end of RAM at 0x80000000";
  L.RegionStart = 0x100000;
  L.RegionStartName = "1 MiB (0x100000)";
  L.RangeFromRegionStart = true;
  L.ReservedBase = 0x40000000;
  L.ReservedEnd = 0x4E000000;
  L.ReservedName = "the Foundation's memory";
  return L;
}

uint64_t Unsigned(const json &Value) {
  Require(Value.is_number_unsigned() || (Value.is_number_integer() && Value.get<int64_t>() == 0),
          "an accepted number the oracle reads as no non-negative integer");
  return Value.get<uint64_t>();
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The accepted layout against the oracle's reading of the same text.
void Compare(const uint8_t *Data, size_t Size, const tools::ReplayLayout &Layout, const CheckingSink &Sink) {
  json Tree;
  try {
    Tree = json::parse(Data, Data + Size);
  } catch (const json::out_of_range &) {
    return;  // a number too large for a double in a field the reader skips
  } catch (const json::exception &) {
    Require(false, "an accepted layout that is not JSON");
  }
  Require(Size < 3 || std::memcmp(Data, "\xEF\xBB\xBF", 3) != 0, "a byte-order mark accepted");
  Require(Tree.is_object(), "an accepted layout that is no object");
  Require(Unsigned(Tree.at("boot_mode")) == Layout.BootMode, "another boot mode");
  Require(Unsigned(Tree.at("range").at("base")) == Layout.RangeBase, "another range base");
  Require(Unsigned(Tree.at("range").at("size")) == Layout.RangeSize, "another range size");
  const json &Variable = Tree.at("variable");
  Require(Variable.is_null() != Layout.HasVariable, "the variable's presence differs");
  Require(!Layout.HasVariable || Unsigned(Variable) == Layout.Variable, "another variable");
  const json &Regions = Tree.at("regions");
  Require(Regions.is_array() && Regions.size() == Layout.Regions.size(), "another count of regions");
  std::map<uint64_t, uint8_t> Expected;
  for (size_t I = 0; I < Regions.size(); I++) {
    const uint64_t Base = Unsigned(Regions[I].at("base"));
    const std::string Hex = Regions[I].at("hex").get<std::string>();
    Require(Base == Layout.Regions[I].Base && Hex.size() == 2 * Layout.Regions[I].Size, "another region");
    for (size_t B = 0; B < Hex.size(); B += 2) {
      const int High = HexDigit(Hex[B]), Low = HexDigit(Hex[B + 1]);
      Require(High >= 0 && Low >= 0, "a region's hex accepted with a character that is no hex digit");
      Expected[Base + B / 2] = static_cast<uint8_t>(High * 16 + Low);
    }
  }
  Require(Expected == Sink.Memory, "memory differs from the regions written in order");
}

void ReadUnder(const tools::LayoutLimits &Limits, const uint8_t *Data, size_t Size, size_t Step) {
  MemorySource Source(Data, Size, Step);
  CheckingSink Sink(Limits);
  tools::ReplayLayout Layout;
  std::string Error;
  if (tools::ReadLayout(Source, Limits, Sink, &Layout, &Error)) {
    Require(Error.empty(), "an accepted layout with a reason");
    Require(Sink.RangeSeen(), "an accepted layout whose range was not placed");
    Compare(Data, Size, Layout, Sink);
  } else {
    Require(!Error.empty() && Error.find('\n') == std::string::npos, "a refusal that is not one line");
    Require(Error.rfind("layout 'fuzz.json'", 0) == 0, "a refusal that does not name the layout");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const tools::LayoutLimits Emulator = EmulatorLimits();
  static const tools::LayoutLimits Board = BoardLimits();
  // A read's size from the input's own length: 1 to 7 bytes, or all at once.
  const size_t Step = Size % 8 == 0 ? Size + 1 : Size % 8;
  ReadUnder(Emulator, Data, Size, Step);
  ReadUnder(Board, Data, Size, Step);
  return 0;
}

/*
 * Turns a JSON layout into mapped, filled emulator memory plus a small record of its fields, in
 * one forward pass that never holds the text. Bytes go from the input through a fixed buffer to a
 * recursive-descent JSON reader, whose callbacks check each field as it arrives; hex is decoded in
 * chunks and written as soon as its region's base is known. The range is mapped last, once the
 * object has closed and its required fields have been seen. The first error recorded ends the
 * input for later reads, and the functions above it pass false up to the caller.
 */
#include "tools/pei-host/ReplayLayout.h"

#include <cstdio>
#include <memory>

namespace tools {

const InputLimit kLayoutLimit = {"layout", 0, kMaxLayoutBytes,
                                 "a layout's regions fit the emulator's 1 GiB of memory for layouts, two hex digits "
                                 "a byte, with 1 MiB for the rest of its text"};

namespace {

// Values nest no deeper in a field the layout does not know.
constexpr int kMaxDepth = 64;
// A field name or number is short; a longer one is no layout's.
constexpr size_t kMaxToken = 256;

const char *const kAboveUserMemory = "at or above 1 GiB (0x40000000), where the emulator's own memory begins";

// Sixteen hex digits, "0x" and the terminator need 19 characters, so the buffer holds any 64-bit
// value.
std::string HexText(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The -1 for anything else covers the -1 that stands for the end of input, so a caller can pass
// Take()'s result unchecked.
int HexDigit(int C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A byte of the input as a message shows it.
std::string Shown(int C) {
  if (C >= 0x20 && C < 0x7F) {
    return std::string("'") + static_cast<char>(C) + "'";
  }
  char Text[16];
  std::snprintf(Text, sizeof(Text), "byte 0x%02X", C & 0xFF);
  return Text;
}

// Only gathers candidate characters; "1-2" passes here and is refused by IsJsonNumber. False for
// -1, so a scan stops at the end of input.
bool IsNumberChar(int C) { return (C >= '0' && C <= '9') || C == '-' || C == '+' || C == '.' || C == 'e' || C == 'E'; }

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string &T) {
  size_t I = 0;
  // Steps over a run of digits and is false when there is none, which is what refuses "-", "1."
  // and "1e".
  auto Digits = [&] {
    const size_t From = I;
    while (I < T.size() && T[I] >= '0' && T[I] <= '9') I++;
    return I > From;
  };
  if (I < T.size() && T[I] == '-') I++;
  if (I < T.size() && T[I] == '0') {
    I++;
  } else if (!Digits()) {
    return false;
  }
  if (I < T.size() && T[I] == '.') {
    I++;
    if (!Digits()) return false;
  }
  if (I < T.size() && (T[I] == 'e' || T[I] == 'E')) {
    I++;
    if (I < T.size() && (T[I] == '+' || T[I] == '-')) I++;
    if (!Digits()) return false;
  }
  return I == T.size();
}

// One region while its object is read: the hex may come before the base, and
// is then held until the base is known.
struct RegionState {
  std::string Where;  // "regions[3]"
  // Set only after the base has been read and found in bounds, so Base means nothing while this is
  // false.
  bool HasBase = false;
  bool HasHex = false;
  uint64_t Base = 0;
  // Counts held bytes as well as written ones, so it is also the offset of the next chunk from
  // Base.
  uint64_t Size = 0;  // bytes decoded so far
  // Filled only while the base is unknown; emptied when the base arrives.
  std::vector<uint8_t> Pending;
};

// A parser for one layout and one call of Parse. Methods that read a value expect its first byte
// to be next and leave the byte after it next. A false result means the reason is already in
// Error_. In, Memory and Layout are borrowed and must outlive the parser, and Layout should start
// out fresh, since regions are appended and absent values are not reset.
class LayoutParser {
 public:
  LayoutParser(InputStream &In, host::PhysicalMemory &Memory, ReplayLayout *Layout)
      : In_(In), Memory_(Memory), Layout_(Layout) {}

  bool Parse(std::string *Error) {
    // Error_ is still empty when this succeeds, so the caller's string is cleared on success.
    const bool Parsed = Document();
    *Error = Error_;
    return Parsed;
  }

 private:
  // Reading, a buffer at a time; line and column of the next byte kept.
  bool Fill() {
    // The end and any recorded error are sticky: from then on no more input is read, which lets
    // every loop above run out instead of retrying a failed stream.
    if (End_ || !Error_.empty()) {
      return false;
    }
    std::string Failure;
    const size_t Got = In_.Read(Buffer_, sizeof(Buffer_), &Failure);
    // Tested before the zero count, so that a failed read is not mistaken for the end of the
    // input.
    if (!Failure.empty()) {
      Error_ = Failure;
      return false;
    }
    if (Got == 0) {
      End_ = true;
      return false;
    }
    Read_ += Got;
    // The running total is checked before At_ and Have_ change, so the buffer that crosses the
    // limit is never parsed.
    if (Read_ > kLayoutLimit.MaxBytes) {
      Error_ = SizeRefusal(kLayoutLimit, In_.Name(), Read_, true);
      return false;
    }
    At_ = 0;
    Have_ = Got;
    return true;
  }
  // Gives 0 to 255, or -1 when nothing more can be read, whether through the end or an error. The
  // buffer is unsigned, so a byte such as 0xFF stays 255 and cannot look like -1.
  int Peek() { return At_ < Have_ || Fill() ? Buffer_[At_] : -1; }
  // Columns count bytes, not characters: a two-byte UTF-8 letter moves the column by two. At the
  // end of input nothing moves.
  int Take() {
    const int C = Peek();
    if (C >= 0) {
      At_++;
      if (C == '\n') {
        Line_++;
        Column_ = 1;
      } else {
        Column_++;
      }
    }
    return C;
  }
  void SkipSpace() {
    for (int C = Peek(); C == ' ' || C == '\t' || C == '\n' || C == '\r'; C = Peek()) {
      Take();
    }
  }

  // Failures; the first one stands (a read error outranks what follows it).
  bool Syntax(const std::string &Why) {
    // A failed read makes Peek give -1, and the caller then reports something like a missing
    // quote. Keeping the first message lets the read error show instead. The result is false so
    // that callers can return it directly.
    if (Error_.empty()) {
      Error_ = "layout " + In_.Name() + " line " + std::to_string(Line_) + ", column " + std::to_string(Column_) +
               ": " + Why;
    }
    return false;
  }
  bool Field(const std::string &Where, const std::string &Why) {
    if (Error_.empty()) {
      Error_ = "layout " + In_.Name() + ": " + Where + " " + Why;
    }
    return false;
  }
  // What stands at the next byte, for "expected ..." messages.
  std::string Found() {
    const int C = Peek();
    return C < 0 ? std::string("the end of the input") : Shown(C);
  }

  // An object: OnMember(Name) reads each member's value.
  template <typename OnMember>
  bool Object(const char *Of, OnMember &&On) {
    Take();  // '{'
    SkipSpace();
    if (Peek() == '}') {
      Take();
      return true;
    }
    for (;;) {
      SkipSpace();
      std::string Name;
      // This also refuses a trailing comma: after the ',' in {"a":1,} the next byte is '}', not a
      // quote.
      if (Peek() != '"') {
        return Syntax(std::string("expected a field name in quotes in ") + Of + ", found " + Found());
      }
      if (!String(&Name, "a field name")) {
        return false;
      }
      SkipSpace();
      if (Peek() != ':') {
        return Syntax("expected ':' after the field name \"" + Name + "\", found " + Found());
      }
      Take();
      SkipSpace();
      // The callback must consume exactly the value, or the check for ',' or '}' below fails.
      if (!On(Name)) {
        return false;
      }
      SkipSpace();
      const int C = Peek();
      if (C == ',') {
        Take();
      } else if (C == '}') {
        Take();
        return true;
      } else {
        return Syntax(std::string("expected ',' or '}' in ") + Of + ", found " + Found());
      }
    }
  }

  // A string; its text in *Text (at most kMaxToken bytes) unless Text is null.
  bool String(std::string *Text, const char *What) {
    Take();  // '"'
    for (;;) {
      const int C = Take();
      // Has to come before the control character test, which -1 would also meet.
      if (C < 0) {
        return Syntax(std::string("the input ends inside ") + What);
      }
      if (C == '"') {
        return true;
      }
      if (C < 0x20) {
        return Syntax(std::string("a control character (") + Shown(C) + ") inside " + What);
      }
      // Escapes are checked but not decoded: Text receives the backslash alone, so a field name
      // written with an escape matches none of the known names.
      if (C == '\\') {
        const int Escaped = Take();
        if (Escaped == 'u') {
          for (int I = 0; I < 4; I++) {
            if (HexDigit(Take()) < 0) {
              return Syntax(std::string("a \\u escape without four hex digits inside ") + What);
            }
          }
        } else if (Escaped < 0 || std::string("\"\\/bfnrt").find(static_cast<char>(Escaped)) == std::string::npos) {
          return Syntax(std::string("an escape that JSON does not know inside ") + What);
        }
      }
      if (Text != nullptr) {
        // The limit applies only to text that is kept. A skipped string may be of any length the
        // input limit allows.
        if (Text->size() == kMaxToken) {
          return Syntax(std::string(What) + " longer than " + std::to_string(kMaxToken) + " characters");
        }
        Text->push_back(static_cast<char>(C));
      }
    }
  }

  // Expected names the one word allowed; null allows true, false or null. Stopping at 8 letters
  // keeps Word short and loses nothing, as the longest valid word has 5.
  bool Literal(const char *Expected) {
    std::string Word;
    while (Peek() >= 'a' && Peek() <= 'z' && Word.size() < 8) {
      Word.push_back(static_cast<char>(Take()));
    }
    if (Expected != nullptr ? Word != Expected : (Word != "true" && Word != "false" && Word != "null")) {
      return Syntax("'" + Word + "' is not a JSON value");
    }
    return true;
  }

  // Appends to *Text, which the caller passes in empty.
  bool NumberText(std::string *Text) {
    while (IsNumberChar(Peek())) {
      if (Text->size() == kMaxToken) {
        return Syntax("a number longer than " + std::to_string(kMaxToken) + " characters");
      }
      Text->push_back(static_cast<char>(Take()));
    }
    if (!IsJsonNumber(*Text)) {
      return Syntax("'" + *Text + "' is not a JSON number");
    }
    return true;
  }

  // Any value, read and dropped: the fields the layout does not know.
  bool Skip(int Depth) {
    // Depth is the number of objects and arrays around the value, hence the callers' start values:
    // 1 in the layout, 2 in the range, 3 in a region (layout, array, region). The bound keeps
    // hostile or broken nesting from using up the stack, as each level recurses.
    if (Depth > kMaxDepth) {
      return Syntax("values nest deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    const int C = Peek();
    if (C == '"') {
      return String(nullptr, "a string");
    }
    if (C == '{') {
      return Object("an object", [&](const std::string &) { return Skip(Depth + 1); });
    }
    if (C == '[') {
      return Array("an array", [&](size_t) { return Skip(Depth + 1); });
    }
    if (C >= 'a' && C <= 'z') {
      return Literal(nullptr);
    }
    if (C == '-' || (C >= '0' && C <= '9')) {
      std::string Text;
      return NumberText(&Text);
    }
    return Syntax("expected a value, found " + Found());
  }

  // On(Index) reads one element, with Index counting from 0. A comma always leads to another call,
  // so On itself has to refuse the ']' that follows a trailing comma.
  template <typename OnElement>
  bool Array(const char *Of, OnElement &&On) {
    Take();  // '['
    SkipSpace();
    if (Peek() == ']') {
      Take();
      return true;
    }
    for (size_t Index = 0;; Index++) {
      SkipSpace();
      if (!On(Index)) {
        return false;
      }
      SkipSpace();
      const int C = Peek();
      if (C == ',') {
        Take();
      } else if (C == ']') {
        Take();
        return true;
      } else {
        return Syntax(std::string("expected ',' or ']' in ") + Of + ", found " + Found());
      }
    }
  }

  // What kind of value is next, for "is a string, not ..." messages.
  std::string KindOfNext() {
    // Judges by the first byte alone and consumes nothing. Empty for a number and for whatever
    // starts no value.
    switch (Peek()) {
      case '"':
        return "a string";
      case '{':
        return "an object";
      case '[':
        return "an array";
      case 't':
      case 'f':
        return "a boolean";
      case 'n':
        return "null";
      default:
        return "";
    }
  }

  // A non-negative integer below Below (no bound when 0); Why says what
  // lies at and above it.
  bool Unsigned(const std::string &Where, uint64_t Below, const char *Why, uint64_t *Value) {
    const std::string Kind = KindOfNext();
    if (!Kind.empty()) {
      return Field(Where, "is " + Kind + ", not a non-negative integer");
    }
    std::string Text;
    if (Peek() != '-' && (Peek() < '0' || Peek() > '9')) {
      return Syntax("expected a value for " + Where + ", found " + Found());
    }
    if (!NumberText(&Text)) {
      return false;
    }
    // JSON allows "-0", and it is taken as zero; the digit loop below steps over its sign.
    if (Text[0] == '-' && Text != "-0") {
      return Field(Where, "is " + Text + ", not a non-negative integer");
    }
    // Refused by spelling, not by value: 1e3 and 2.0 are whole numbers but are not accepted.
    if (Text.find_first_of(".eE") != std::string::npos) {
      return Field(Where, "is " + Text + ", not an integer");
    }
    uint64_t Number = 0;
    for (char C : Text) {
      if (C == '-') continue;
      const uint64_t Digit = static_cast<uint64_t>(C - '0');
      // Tests for overflow before multiplying. With Number at 1844674407370955161, a digit of 5
      // gives exactly UINT64_MAX and passes, while for 6 the quotient is one less and the value is
      // refused.
      if (Number > (UINT64_MAX - Digit) / 10) {
        return Field(Where, "is " + Text + ", more than 64 bits hold");
      }
      Number = Number * 10 + Digit;
    }
    // Below is exclusive: with 1ull << 32 the largest value accepted is 0xFFFFFFFF. *Value is
    // written only after this check, so a refused number leaves it alone.
    if (Below != 0 && Number >= Below) {
      return Field(Where, "is " + HexText(Number) + ", " + Why);
    }
    *Value = Number;
    return true;
  }

  bool Document() {
    SkipSpace();
    if (Peek() != '{') {
      return Syntax("expected '{', the start of the layout object, found " + Found());
    }
    // These record that a field was seen, not what it held: "variable": null sets the local
    // HasVariable but leaves the one in the layout false.
    bool HasBootMode = false, HasRange = false, HasVariable = false, HasRegions = false;
    // Marks the field before its value is read. Without it a second "regions" would add to the
    // first one's list and write over its bytes.
    auto Once = [&](bool *Seen, const std::string &Name) {
      if (*Seen) {
        return Field(Name, "appears twice");
      }
      *Seen = true;
      return true;
    };
    const bool Read = Object("the layout", [&](const std::string &Name) {
      if (Name == "boot_mode") {
        uint64_t Mode = 0;
        if (!Once(&HasBootMode, Name) || !Unsigned(Name, 1ull << 32, "more than a 32-bit boot mode holds", &Mode)) {
          return false;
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
        if (Peek() == 'n') {
          return Literal("null");
        }
        Layout_->HasVariable = true;
        return Unsigned(Name, 0, "", &Layout_->Variable);
      }
      if (Name == "regions") {
        if (!Once(&HasRegions, Name)) {
          return false;
        }
        if (Peek() != '[') {
          return Field(Name, "is " + (KindOfNext().empty() ? std::string("a number") : KindOfNext()) +
                                 ", not an array of regions");
        }
        return Array("regions", [&](size_t Index) { return Region(Index); });
      }
      return Skip(1);
    });
    if (!Read) {
      return false;
    }
    SkipSpace();
    // Peek gives -1 for a failed read as well as for the true end, which is why Error_ is looked
    // at next.
    if (Peek() >= 0) {
      return Syntax("text after the layout's closing '}': " + Found());
    }
    if (!Error_.empty()) {
      return false;  // the input failed after the closing brace
    }
    // All four fields are required, even a null variable. When several are missing, the first in
    // this order is named.
    for (const auto &[Seen, Name] : {std::pair<bool, const char *>{HasBootMode, "boot_mode"},
                                     {HasRange, "range"},
                                     {HasVariable, "variable"},
                                     {HasRegions, "regions"}}) {
      if (!Seen) {
        return Field("the layout", std::string("has no field \"") + Name + "\"");
      }
    }
    // Left until now because "range" may come before "regions", and mapping it last lets it fill
    // in only the pages that the regions did not map.
    return MapRange();
  }

  bool Range() {
    if (Peek() != '{') {
      return Field("range", "is " + (KindOfNext().empty() ? std::string("a number") : KindOfNext()) +
                                ", not an object with \"base\" and \"size\"");
    }
    bool HasBase = false, HasSize = false;
    const bool Read = Object("range", [&](const std::string &Name) {
      if (Name == "base") {
        if (HasBase) return Field("range.base", "appears twice");
        HasBase = true;
        return Unsigned("range.base", host::kUserMemoryEnd, kAboveUserMemory, &Layout_->RangeBase);
      }
      if (Name == "size") {
        if (HasSize) return Field("range.size", "appears twice");
        HasSize = true;
        return Unsigned("range.size", 1ull << 32, "more than the module's 32-bit sizes hold", &Layout_->RangeSize);
      }
      return Skip(2);
    });
    if (!Read) {
      return false;
    }
    // Base and size may come in either order, so their sum can be checked only after the object
    // closes, in MapRange.
    if (!HasBase || !HasSize) {
      return Field("range", std::string("has no field \"") + (HasBase ? "size" : "base") + "\"");
    }
    return true;
  }

  bool MapRange() {
    // The sum cannot wrap in 64 bits, as Range bounds both terms. The end is exclusive: base
    // 0x3FFFF000 with size 0x1000 ends at 0x40000000 and is allowed, one byte more is not.
    const uint64_t End = Layout_->RangeBase + Layout_->RangeSize;
    if (End > host::kUserMemoryEnd) {
      return Field("range", "reaches " + HexText(End) +
                                " (range.base + range.size), past 1 GiB (0x40000000), where "
                                "the emulator's own memory begins");
    }
    // The range's bytes below 64 KiB (never touched: coalescing works at
    // 1 MiB and above) stay unmapped.
    const uint64_t From = Layout_->RangeBase > host::kUserMemoryStart ? Layout_->RangeBase : host::kUserMemoryStart;
    std::string Why;
    // Base 0x8000 with size 0x10000 ends at 0x18000, so 0x8000 bytes are mapped from 0x10000. A
    // range that is empty or ends below 64 KiB has End <= From; the test skips it and keeps End -
    // From from wrapping.
    if (End > From && !Memory_.MapUser(From, End - From, &Why)) {
      return Field("range", "cannot be mapped: " + Why);
    }
    return true;
  }

  bool Region(size_t Index) {
    RegionState R;
    R.Where = "regions[" + std::to_string(Index) + "]";
    // Index counts from 0, so 4194304 is the first one too many. Checked before the element is
    // read, so nothing of it is written.
    if (Index >= kMaxLayoutRegions) {
      return Field("regions", "holds more than " + std::to_string(kMaxLayoutRegions) +
                                  " regions, one per 256 bytes of the emulator's 1 GiB for layouts");
    }
    if (Peek() != '{') {
      return Field(R.Where, "is " + (KindOfNext().empty() ? std::string("a number") : KindOfNext()) +
                                ", not an object with \"base\" and \"hex\"");
    }
    const bool Read = Object("a region", [&](const std::string &Name) {
      if (Name == "base") {
        if (R.HasBase) return Field(R.Where + ".base", "appears twice");
        if (!Unsigned(R.Where + ".base", host::kUserMemoryEnd, kAboveUserMemory, &R.Base)) return false;
        R.HasBase = true;
        // Hex read before the base is written now.
        const std::vector<uint8_t> Held = std::move(R.Pending);
        // Offset 0 is right because held bytes are the region's whole hex string: it was read to
        // its closing quote before this field. When "base" comes first, Held is empty and Store
        // does nothing.
        return Store(R, Held.data(), Held.size(), 0);
      }
      if (Name == "hex") {
        if (R.HasHex) return Field(R.Where + ".hex", "appears twice");
        // With the duplicate check above, this makes Hex run at most once per region, so R.Size
        // starts at 0 there.
        R.HasHex = true;
        if (Peek() != '"') {
          return Field(R.Where + ".hex", "is " + (KindOfNext().empty() ? std::string("a number") : KindOfNext()) +
                                             ", not a string of hex digits");
        }
        return Hex(R);
      }
      return Skip(3);
    });
    if (!Read) {
      return false;
    }
    if (!R.HasBase || !R.HasHex) {
      return Field(R.Where, std::string("has no field \"") + (R.HasBase ? "hex" : "base") + "\"");
    }
    // Reached in list order and only for complete regions. An empty hex string still gives an
    // entry, of size 0.
    Layout_->Regions.push_back({R.Base, R.Size});
    return true;
  }

  // Decodes the hex string at the next byte straight from the input buffer
  // into memory, a chunk at a time.
  bool Hex(RegionState &R) {
    const std::string Where = R.Where + ".hex";
    Take();  // '"'
    // Digits pair up as high half, then low half: for "4f", High becomes 4 and the byte is 4 * 16
    // + 15 = 0x4F. A pair may straddle two input buffers, since High outlives a Fill.
    uint8_t *Out = Decoded_;
    size_t Count = 0;
    int High = -1;
    uint64_t Digits = 0;
    for (;;) {
      // The buffer is read directly here rather than through Peek and Take, which spares the
      // per-digit newline test. At_ and Column_ must therefore be moved by hand below.
      if (At_ == Have_ && !Fill()) {
        return Syntax("the input ends inside " + Where);
      }
      const int C = Buffer_[At_];
      if (C == '"') {
        Take();
        break;
      }
      const int Digit = HexDigit(C);
      // A backslash ends up here too, so hex written with JSON escapes is refused.
      if (Digit < 0) {
        return Syntax(Where + " holds " + Shown(C) + ", not a hex digit");
      }
      At_++;
      Column_++;  // hex digits are never a newline
      Digits++;
      if (High < 0) {
        High = Digit;
        continue;
      }
      Out[Count++] = static_cast<uint8_t>(High * 16 + Digit);
      High = -1;
      // Flushing as soon as the chunk is full keeps Out[Count++] in bounds. Decoded_ is then
      // reused, so Emit has to copy or write the bytes before it returns.
      if (Count == sizeof(Decoded_)) {
        if (!Emit(R, Out, Count)) {
          return false;
        }
        Count = 0;
      }
    }
    // Known only at the closing quote, when earlier full chunks may already be in memory.
    if (High >= 0) {
      return Field(Where, "has an odd number of hex digits (" + std::to_string(Digits) + ")");
    }
    return Emit(R, Out, Count);
  }

  // Decoded bytes: written at the region's next address once its base is
  // known, held until then.
  bool Emit(RegionState &R, const uint8_t *Bytes, size_t Length) {
    if (!R.HasBase) {
      // Checked before the insert, so that hex ahead of its base cannot make Pending grow past
      // what user memory could hold.
      if (R.Size + Length > host::kUserMemoryEnd) {
        return Field(R.Where + ".hex", "stands for more than 1 GiB (0x40000000) of bytes, which no layout maps");
      }
      R.Pending.insert(R.Pending.end(), Bytes, Bytes + Length);
      R.Size += Length;
      return true;
    }
    // The offset is the size before this chunk: after one full chunk of 65536 bytes, the next goes
    // to Base + 0x10000.
    const uint64_t Offset = R.Size;
    R.Size += Length;
    return Store(R, Bytes, Length, Offset);
  }

  // Maps the pages that Length bytes at R.Base + Offset touch and writes them.
  bool Store(const RegionState &R, const uint8_t *Bytes, size_t Length, uint64_t Offset) {
    // Comes before the address checks, so a region without bytes may have a base below 64 KiB.
    if (Length == 0) {
      return true;
    }
    if (R.Base < host::kUserMemoryStart) {
      return Field(R.Where + ".base",
                   "is " + HexText(R.Base) + ", below 64 KiB (0x10000), where the emulator cannot map memory");
    }
    const uint64_t Address = R.Base + Offset;
    // The end is exclusive, so a region may finish exactly at the limit. Checked for each chunk,
    // so the chunks before the one that crosses it are already written.
    if (Address + Length > host::kUserMemoryEnd) {
      return Field(R.Where + ".hex", "reaches past 1 GiB (0x40000000) from " + R.Where + ".base " + HexText(R.Base) +
                                         ", into the emulator's own memory");
    }
    std::string Why;
    // Must come before the write. Chunks of a region with an unaligned base share a page, as
    // overlapping regions do, so this relies on a repeated mapping keeping the bytes already
    // there.
    if (!Memory_.MapUser(Address, Length, &Why)) {
      return Field(R.Where, "cannot be mapped: " + Why);
    }
    Memory_.Write(Address, Bytes, Length);
    return true;
  }

  InputStream &In_;
  host::PhysicalMemory &Memory_;
  ReplayLayout *Layout_;
  uint8_t Buffer_[1 << 16];
  uint8_t Decoded_[1 << 16];
  // Bytes from At_ up to Have_ are unread; when the two are equal, the next Peek refills the
  // buffer.
  size_t At_ = 0;
  size_t Have_ = 0;
  // Total bytes received, including those still unread in the buffer.
  uint64_t Read_ = 0;
  bool End_ = false;
  uint64_t Line_ = 1;
  uint64_t Column_ = 1;
  // Empty means no failure so far. Once set it is never replaced, and it stops Fill.
  std::string Error_;
};

}  // namespace

bool ReadLayout(const std::string &Path, host::PhysicalMemory &Memory, ReplayLayout *Layout, std::string *Error) {
  // Declared before the parser, which keeps a reference to it, so it is destroyed after the
  // parser.
  InputStream In;
  if (!OpenInput(&In, Path, kLayoutLimit, Error)) {
    return false;
  }
  // The parser's buffers are too large for the stack of every caller.
  auto Parser = std::make_unique<LayoutParser>(In, Memory, Layout);
  return Parser->Parse(Error);
}

}  // namespace tools

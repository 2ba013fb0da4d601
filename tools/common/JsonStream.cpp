/*
 * Reads JSON front to back from a ByteSource without ever holding the whole document. Bytes pass
 * from Fill into a fixed buffer, Peek and Take hand them out one at a time, and the value readers
 * are built on those two. Object and Array call back with the stream at the start of each value,
 * and the callback must consume exactly that value before it returns true. The first failure stays
 * in Error_, and the false returns carry it up to the caller.
 */
#include "tools/common/JsonStream.h"

#include <cstdio>
#include <cstring>

namespace tools {

namespace {

// The size of both the input buffer and the buffer of decoded hex bytes, so HexString hands out at
// most this many bytes a call.
constexpr size_t kBufferBytes = 1 << 16;

// -1 stands for anything that is no digit, the -1 of an ended input included, so callers need no
// separate test for the end.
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

// A field name as a message shows it: printable ASCII as it is, other bytes
// as \xNN, so that the message stays one line.
std::string Printable(const std::string &Name) {
  std::string Text;
  for (unsigned char C : Name) {
    if (C >= 0x20 && C < 0x7F) {
      Text.push_back(static_cast<char>(C));
    } else {
      char Byte[8];
      std::snprintf(Byte, sizeof(Byte), "\\x%02X", C);
      Text += Byte;
    }
  }
  return Text;
}

// Deliberately looser than the grammar: NumberText gathers the whole run, such as 1-2, and
// IsJsonNumber then refuses it as one piece that the message can quote.
bool IsNumberChar(int C) { return (C >= '0' && C <= '9') || C == '-' || C == '+' || C == '.' || C == 'e' || C == 'E'; }

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string &T) {
  size_t I = 0;
  auto Digits = [&] {
    const size_t From = I;
    while (I < T.size() && T[I] >= '0' && T[I] <= '9') I++;
    return I > From;
  };
  if (I < T.size() && T[I] == '-') I++;
  // A leading 0 stands alone. For 01 the index stops at 1 of 2 characters, no fraction or exponent
  // follows, and the final comparison fails.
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

}  // namespace

JsonStream::JsonStream(ByteSource &In, const char *What, const InputLimit &Limit)
    : In_(In), What_(What), Limit_(Limit), Buffer_(new uint8_t[kBufferBytes]), Decoded_(new uint8_t[kBufferBytes]) {}

JsonStream::~JsonStream() = default;

// Called once the buffer is used up, since it overwrites it from the start. On every false return
// At_ and Have_ keep their old values, so Peek goes on giving -1.
bool JsonStream::Fill() {
  if (End_ || !Error_.empty()) {
    return false;
  }
  std::string Failure;
  const size_t Got = In_.Read(Buffer_.get(), kBufferBytes, &Failure);
  if (!Failure.empty()) {
    Error_ = Failure;
    return false;
  }
  if (Got == 0) {
    End_ = true;
    return false;
  }
  Read_ += Got;
  // Judged before At_ and Have_ are reset: the chunk that crosses the limit is never parsed.
  if (Read_ > Limit_.MaxBytes) {
    Error_ = SizeRefusal(Limit_, In_.Name(), Read_, true);
    return false;
  }
  At_ = 0;
  Have_ = Got;
  return true;
}

// -1 means the end of the input or a failed read; Error_ tells the two apart.
int JsonStream::Peek() { return At_ < Have_ || Fill() ? Buffer_[At_] : -1; }

int JsonStream::Take() {
  const int C = Peek();
  if (C >= 0) {
    At_++;
    if (C == '\n') {
      Line_++;
      Column_ = 1;
    } else {
      // Columns count bytes, so a two-byte UTF-8 character moves the column by 2.
      Column_++;
    }
  }
  return C;
}

// Skips the four whitespace bytes JSON allows and leaves the byte it returns unread.
int JsonStream::Next() {
  for (int C = Peek(); C == ' ' || C == '\t' || C == '\n' || C == '\r'; C = Peek()) {
    Take();
  }
  return Peek();
}

bool JsonStream::Syntax(const std::string &Why) {
  // The first reason wins. When a read fails, the parser above sees -1 and reports a sudden end of
  // the input; that message is dropped here and the system's reason stays.
  if (Error_.empty()) {
    Error_ = What_ + " " + In_.Name() + " line " + std::to_string(Line_) + ", column " + std::to_string(Column_) +
             ": " + Why;
  }
  return false;
}

// For values that are well-formed JSON but wrong for their field, so it names the field and not a
// line and column.
bool JsonStream::Field(const std::string &Where, const std::string &Why) {
  if (Error_.empty()) {
    Error_ = What_ + " " + In_.Name() + ": " + Where + " " + Why;
  }
  return false;
}

std::string JsonStream::Found() {
  const int C = Peek();
  return C < 0 ? std::string("the end of the input") : Shown(C);
}

std::string JsonStream::KindOfNext() {
  switch (Next()) {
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
      return "a number";
  }
}

bool JsonStream::Object(const char *Of, const std::function<bool(const std::string &)> &OnMember) {
  if (Next() != '{') {
    return Syntax(std::string("expected '{', the start of ") + Of + ", found " + Found());
  }
  Take();
  if (Next() == '}') {
    Take();
    return true;
  }
  for (;;) {
    // A new string for each member, because String appends to what it is given.
    std::string Name;
    // Also reached after a comma, so {"a":1,} is refused: a quote must follow, not the brace.
    if (Next() != '"') {
      return Syntax(std::string("expected a field name in quotes in ") + Of + ", found " + Found());
    }
    if (!String(&Name, "a field name")) {
      return false;
    }
    if (Next() != ':') {
      return Syntax("expected ':' after the field name \"" + Printable(Name) + "\", found " + Found());
    }
    Take();
    Next();
    // Repeated names are passed on each time they occur; telling duplicates apart is the
    // callback's task. When it returns false, nothing is added to Error_ here.
    if (!OnMember(Name)) {
      return false;
    }
    const int C = Next();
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

bool JsonStream::Array(const char *Of, const std::function<bool(size_t)> &OnElement) {
  if (Next() != '[') {
    return Syntax(std::string("expected '[', the start of ") + Of + ", found " + Found());
  }
  Take();
  if (Next() == ']') {
    Take();
    return true;
  }
  for (size_t Index = 0;; Index++) {
    Next();
    // Nothing here looks for a ']' after a comma: for [1,] the callback runs with Index 1 at the
    // bracket and has to refuse it, as Skip does with "expected a value".
    if (!OnElement(Index)) {
      return false;
    }
    const int C = Next();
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

// A string, checked as JSON asks (escapes, surrogate pairs, UTF-8); its text,
// escapes decoded, in *Text (at most kMaxJsonToken bytes) unless Text is null.
bool JsonStream::String(std::string *Text, const char *What) {
  // Taken without a check: the caller must have seen the quote through Next.
  Take();  // '"'
  auto Keep = [&](const char *Bytes, size_t Length) {
    if (Text == nullptr) {
      return true;
    }
    // Checked before appending, so *Text never grows past the limit. A skipped string has no such
    // limit, since none of it is kept.
    if (Text->size() + Length > kMaxJsonToken) {
      return Syntax(std::string(What) + " longer than " + std::to_string(kMaxJsonToken) + " characters");
    }
    Text->append(Bytes, Length);
    return true;
  };
  auto Hex4 = [&](uint32_t *Code) {
    *Code = 0;
    for (int I = 0; I < 4; I++) {
      const int Digit = HexDigit(Take());
      if (Digit < 0) {
        return false;
      }
      *Code = *Code * 16 + static_cast<uint32_t>(Digit);
    }
    return true;
  };
  for (;;) {
    const int C = Take();
    if (C < 0) {
      return Syntax(std::string("the input ends inside ") + What);
    }
    if (C == '"') {
      return true;
    }
    if (C < 0x20) {
      return Syntax(std::string("a control character (") + Shown(C) + ") inside " + What);
    }
    if (C == '\\') {
      const int Escaped = Take();
      static const char kEscapes[] = "\"\\/bfnrt";
      static const char kDecoded[] = "\"\\/\b\f\n\r\t";
      // The test for > 0 keeps out the end of the input and also a zero byte, which strchr would
      // find as the terminator of kEscapes. Both tables share one order: 'n' is at index 5, and so
      // is the newline.
      const char *Simple = Escaped > 0 ? std::strchr(kEscapes, Escaped) : nullptr;
      if (Simple != nullptr) {
        if (!Keep(&kDecoded[Simple - kEscapes], 1)) {
          return false;
        }
        continue;
      }
      if (Escaped != 'u') {
        return Syntax(std::string("an escape that JSON does not know inside ") + What);
      }
      uint32_t Code = 0;
      if (!Hex4(&Code)) {
        return Syntax(std::string("a \\u escape without four hex digits inside ") + What);
      }
      if (Code >= 0xDC00 && Code <= 0xDFFF) {
        return Syntax(std::string("a \\u escape of a lone low surrogate inside ") + What);
      }
      if (Code >= 0xD800 && Code <= 0xDBFF) {
        uint32_t Low = 0;
        // The operands run left to right and each consumes input, so their order is the order of
        // the text: backslash, u, four digits, then the range of the low half.
        if (Take() != '\\' || Take() != 'u' || !Hex4(&Low) || Low < 0xDC00 || Low > 0xDFFF) {
          return Syntax(std::string("a \\u escape of a high surrogate without its low one inside ") + What);
        }
        // For D83D DE00: 0x3D shifted left by 10 is 0xF400, the low half adds 0x200, and with
        // 0x10000 that makes U+1F600.
        Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
      }
      // The code point in UTF-8.
      char Utf8[4];
      size_t Length = 0;
      if (Code < 0x80) {
        Utf8[Length++] = static_cast<char>(Code);
      } else if (Code < 0x800) {
        // For U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
        Utf8[Length++] = static_cast<char>(0xC0 | (Code >> 6));
        Utf8[Length++] = static_cast<char>(0x80 | (Code & 0x3F));
      } else if (Code < 0x10000) {
        Utf8[Length++] = static_cast<char>(0xE0 | (Code >> 12));
        Utf8[Length++] = static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Utf8[Length++] = static_cast<char>(0x80 | (Code & 0x3F));
      } else {
        Utf8[Length++] = static_cast<char>(0xF0 | (Code >> 18));
        Utf8[Length++] = static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Utf8[Length++] = static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Utf8[Length++] = static_cast<char>(0x80 | (Code & 0x3F));
      }
      if (!Keep(Utf8, Length)) {
        return false;
      }
      continue;
    }
    // A character of one to four bytes, each after the first within the
    // range UTF-8 allows after the one before (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    char Utf8[4] = {static_cast<char>(C)};
    size_t Length = 1, Need = 0;
    int Least = 0x80, Most = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the refusal below, as do
    // stray continuation bytes and F5 to FF.
    if (C >= 0xC2 && C <= 0xDF) {
      Need = 1;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Need = 2;
      // After E0 a second byte below A0 would encode something that fits two bytes; after ED one
      // above 9F would encode a surrogate.
      Least = C == 0xE0 ? 0xA0 : 0x80;
      Most = C == 0xED ? 0x9F : 0xBF;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Need = 3;
      Least = C == 0xF0 ? 0x90 : 0x80;
      Most = C == 0xF4 ? 0x8F : 0xBF;
    } else if (C >= 0x80) {
      return Syntax(Shown(C) + ", which is not UTF-8, inside " + What);
    }
    for (; Need > 0; Need--) {
      // Looked at before it is taken, so the reported position is that of the offending byte. An
      // ended input gives -1, which is below Least and fails too.
      const int Next = Peek();
      if (Next < Least || Next > Most) {
        return Syntax(Shown(C) + " not followed as UTF-8 asks inside " + What);
      }
      Utf8[Length++] = static_cast<char>(Take());
      // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
      Least = 0x80;
      Most = 0xBF;
    }
    if (!Keep(Utf8, Length)) {
      return false;
    }
  }
}

bool JsonStream::Literal(const char *Expected) {
  std::string Word;
  // Stopping at eight letters keeps the message short and lets no wrong word pass, as the accepted
  // words have at most five. All letters up to there are gathered, so truex is refused and not
  // read as true.
  while (Peek() >= 'a' && Peek() <= 'z' && Word.size() < 8) {
    Word.push_back(static_cast<char>(Take()));
  }
  if (Expected != nullptr ? Word != Expected : (Word != "true" && Word != "false" && Word != "null")) {
    return Syntax("'" + Word + "' is not a JSON value");
  }
  return true;
}

bool JsonStream::Null() {
  Next();
  return Literal("null");
}

bool JsonStream::NumberText(std::string *Text) {
  while (IsNumberChar(Peek())) {
    // Tested before each append, so a number of exactly kMaxJsonToken characters is still
    // accepted. Text has to arrive empty.
    if (Text->size() == kMaxJsonToken) {
      return Syntax("a number longer than " + std::to_string(kMaxJsonToken) + " characters");
    }
    Text->push_back(static_cast<char>(Take()));
  }
  if (!IsJsonNumber(*Text)) {
    return Syntax("'" + *Text + "' is not a JSON number");
  }
  return true;
}

bool JsonStream::Skip(int Depth) {
  // Each level of nesting adds calls to the stack, so this bound keeps a long run of '[' from
  // exhausting it.
  if (Depth > kMaxJsonDepth) {
    return Syntax("values nest deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  const int C = Next();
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

bool JsonStream::Unsigned(const std::string &Where, uint64_t *Value) {
  const int C = Next();
  // A value of the wrong type is reported against its field; a byte that starts no value at all is
  // a syntax error with its position.
  if (C == '"' || C == '{' || C == '[' || C == 't' || C == 'f' || C == 'n') {
    return Field(Where, "is " + KindOfNext() + ", not a non-negative integer");
  }
  if (C != '-' && (C < '0' || C > '9')) {
    return Syntax("expected a value for " + Where + ", found " + Found());
  }
  std::string Text;
  if (!NumberText(&Text)) {
    return false;
  }
  // -0 is accepted and yields 0, while -0.0 is refused here together with the negative numbers.
  if (Text[0] == '-' && Text != "-0") {
    return Field(Where, "is " + Text + ", not a non-negative integer");
  }
  // Judged by spelling, not by value: 1.0 and 1e3 are refused although both are whole numbers.
  if (Text.find_first_of(".eE") != std::string::npos) {
    return Field(Where, "is " + Text + ", not an integer");
  }
  uint64_t Number = 0;
  for (char Digit : Text) {
    if (Digit == '-') continue;
    const uint64_t D = static_cast<uint64_t>(Digit - '0');
    // Tested before multiplying, so nothing wraps. For 18446744073709551616 the number so far is
    // 1844674407370955161 and D is 6; (UINT64_MAX - 6) / 10 is 1844674407370955160, so it is
    // refused. A last digit of 5 would still fit.
    if (Number > (UINT64_MAX - D) / 10) {
      return Field(Where, "is " + Text + ", more than 64 bits hold");
    }
    Number = Number * 10 + D;
  }
  *Value = Number;
  return true;
}

// Decodes into one buffer that is reused, so OnBytes has to use or copy its bytes before it
// returns. If it returns false, reading stops and no reason is added here.
bool JsonStream::HexString(const std::string &Where, const std::function<bool(const uint8_t *, size_t)> &OnBytes) {
  if (Next() != '"') {
    return Field(Where, "is " + KindOfNext() + ", not a string of hex digits");
  }
  Take();  // '"'
  uint8_t *Out = Decoded_.get();
  size_t Count = 0;
  // The first digit of a pair still waiting for its second, or -1. It outlives a refill, so a pair
  // split between two reads is joined.
  int High = -1;
  uint64_t Digits = 0;
  for (;;) {
    if (At_ == Have_ && !Fill()) {
      return Syntax("the input ends inside " + Where);
    }
    // The hot loop: digits straight from the buffer, never a newline among them.
    const int C = Buffer_[At_];
    if (C == '"') {
      Take();
      break;
    }
    const int Digit = HexDigit(C);
    if (Digit < 0) {
      return Syntax(Where + " holds " + Shown(C) + ", not a hex digit");
    }
    // Steps past the digit without Take, so the column has to be advanced by hand.
    At_++;
    Column_++;
    Digits++;
    if (High < 0) {
      High = Digit;
      continue;
    }
    // For 3f, High is 3 and Digit is 15: 3 * 16 + 15 = 63.
    Out[Count++] = static_cast<uint8_t>(High * 16 + Digit);
    High = -1;
    if (Count == kBufferBytes) {
      if (!OnBytes(Out, Count)) {
        return false;
      }
      Count = 0;
    }
  }
  // Known only at the closing quote, when full buffers may already have gone to OnBytes; what it
  // received is final only once this method returns true.
  if (High >= 0) {
    return Field(Where, "has an odd number of hex digits (" + std::to_string(Digits) + ")");
  }
  // An empty string, or one that ends exactly on a full buffer, has nothing left over and makes no
  // further call.
  return Count == 0 || OnBytes(Out, Count);
}

bool JsonStream::AtEnd(const char *Of) {
  // Whitespace after the value is read through to the end of the input, so it counts toward the
  // size limit as well.
  if (Next() >= 0) {
    return Syntax(std::string("text after ") + Of + "'s closing '}': " + Found());
  }
  // The input may have failed after the value.
  return Error_.empty();
}

}  // namespace tools

// A JSON text read as a stream of tokens, a buffer at a time, for readers
// that must not hold the text or a tree of it (a layout's hex runs to 2 GiB).
// The reader above it walks the grammar it expects with these calls and is
// told where each value starts; every failure is one line that says where:
// the line and column of a syntax error, or the field a value belongs to.
// Values in fields the reader does not know are skipped, nesting no deeper
// than kMaxJsonDepth; field names have their escapes decoded, so that a name
// matches however it is spelled. A byte-order mark, text after the value,
// text that is not UTF-8, a lone surrogate and anything else JSON's grammar
// does not allow are syntax errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/common/InputFile.h"

namespace tools {

// Values nest no deeper than this in a field the reader skips.
constexpr int kMaxJsonDepth = 64;
// A field name or a number is at most this many characters.
constexpr size_t kMaxJsonToken = 256;

class JsonStream {
 public:
  // Reads In, naming it "WHAT NAME" in messages ("layout 'x.json'"); more than
  // Limit.MaxBytes bytes is refused as SizeRefusal says.
  JsonStream(ByteSource &In, const char *What, const InputLimit &Limit);
  JsonStream(const JsonStream &) = delete;
  JsonStream &operator=(const JsonStream &) = delete;
  ~JsonStream();

  // The first failure, or empty; every call below returns false once it is set.
  const std::string &Error() const { return Error_; }
  // Sets the failure (unless one is set) as a syntax error at the next byte,
  // or as a fault of the value at Where ("WHAT NAME: WHERE WHY"); false.
  bool Syntax(const std::string &Why);
  bool Field(const std::string &Where, const std::string &Why);

  // Skips white space; the next byte, or -1 at the end of the input.
  int Next();
  // What kind of value comes next ("a string", "an object", "an array", "a
  // boolean", "null"), or "a number" for anything else.
  std::string KindOfNext();
  // Next byte as a message shows it, "the end of the input" at the end.
  std::string Found();

  // The object at the next byte: OnMember(Name) reads each member's value.
  // Of names the object in syntax errors ("the layout").
  bool Object(const char *Of, const std::function<bool(const std::string &)> &OnMember);
  // The array at the next byte: OnElement(Index) reads each element.
  bool Array(const char *Of, const std::function<bool(size_t)> &OnElement);
  // Reads and drops the value at the next byte; Depth is its nesting level.
  bool Skip(int Depth);
  // The literal null at the next byte.
  bool Null();
  // The non-negative integer at the next byte, the value of Where; refused
  // as a field fault when it is another kind of value, negative, not whole,
  // or more than 64 bits hold.
  bool Unsigned(const std::string &Where, uint64_t *Value);
  // The string of hex digits at the next byte, the value of Where, decoded
  // straight from the input: OnBytes gets the bytes a chunk at a time (at
  // most 64 KiB), in order. Refused when a character is no hex digit or the
  // count of digits is odd.
  bool HexString(const std::string &Where, const std::function<bool(const uint8_t *, size_t)> &OnBytes);
  // After the value Of ("the layout"): true when only white space is left.
  bool AtEnd(const char *Of);

 private:
  bool Fill();
  int Peek();
  int Take();
  bool String(std::string *Text, const char *What);
  bool Literal(const char *Expected);
  bool NumberText(std::string *Text);

  ByteSource &In_;
  std::string What_;
  const InputLimit &Limit_;
  // Too large for the stack of every caller.
  std::unique_ptr<uint8_t[]> Buffer_;
  std::unique_ptr<uint8_t[]> Decoded_;
  size_t At_ = 0;
  size_t Have_ = 0;
  uint64_t Read_ = 0;
  bool End_ = false;
  uint64_t Line_ = 1;
  uint64_t Column_ = 1;
  std::string Error_;
};

}  // namespace tools

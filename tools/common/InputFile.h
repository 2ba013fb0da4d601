// The one input path of the tools: every file a tool reads, named on its
// command line or found by default, is read so that no input can hang the
// tool or make it grow without bound: a named path must be a regular file (a
// directory, FIFO, socket or device is refused before it is opened for
// reading), its size is checked before a byte is read, and "-" reads standard
// input, never more than the limit plus one byte. The bounds of every kind of
// input are in tools/common/InputLimits.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

// What an input is and how large it may be. What names it in messages
// ("key file", "capsule"); Bound says why MaxBytes is the limit ("a PEM key is
// a few KiB"), and Least, when given, why MinBytes is (else Bound says it).
// MinBytes == MaxBytes asks for exactly that many bytes.
struct InputLimit {
  const char *What;
  uint64_t MinBytes;
  uint64_t MaxBytes;
  const char *Bound;
  const char *Least = nullptr;
};

// Bytes read in order: a file or standard input (InputStream), or bytes in
// memory (a fuzzer's input).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to Length bytes into Buffer: the count read, 0 at the end or, with
  // *Error set, when the system fails.
  virtual size_t Read(void *Buffer, size_t Length, std::string *Error) = 0;
  // "'PATH'" or "standard input", for messages.
  virtual const std::string &Name() const = 0;
};

// An input opened for streaming. Open refuses what is not a regular file or
// standard input.
class InputStream : public ByteSource {
 public:
  InputStream() = default;
  InputStream(const InputStream &) = delete;
  InputStream &operator=(const InputStream &) = delete;
  ~InputStream() override;

  // Opens Path ("-": standard input). What names the input in the one-line
  // reason left in *Error on failure.
  bool Open(const std::string &Path, const char *What, std::string *Error);
  // The size of a regular file; false for standard input that is not one.
  bool KnownSize(uint64_t *Size) const;
  size_t Read(void *Buffer, size_t Length, std::string *Error) override;
  const std::string &Name() const override { return Name_; }

 private:
  std::FILE *File_ = nullptr;
  bool Owned_ = false;
  bool HasSize_ = false;
  uint64_t Size_ = 0;
  std::string What_;
  std::string Name_;
};

// An input's path as a log names it: "standard input" for "-".
inline std::string InputName(const std::string &Path) { return Path == "-" ? "standard input" : Path; }

// Why an input of Size bytes named Name is outside Limit ("capsule 'x' holds
// 9 bytes, more than 8: BOUND"), or empty when it is inside. Over says that
// Size is only known to exceed MaxBytes (a stream read up to the limit).
std::string SizeRefusal(const InputLimit &Limit, const std::string &Name, uint64_t Size, bool Over);

// Opens Path as InputStream::Open does and refuses, before a byte is read, a
// regular file whose size is outside Limit. A stream's size is the reader's
// to judge as it reads (SizeRefusal with Over).
bool OpenInput(InputStream *In, const std::string &Path, const InputLimit &Limit, std::string *Error);

// Reads all of Path ("-": standard input) within Limit. False with a one-line
// reason (naming the input, its size and the limit) when it cannot be opened,
// is not a regular file, or holds fewer than MinBytes or more than MaxBytes;
// a regular file's size is judged before it is read.
bool ReadInput(const std::string &Path, const InputLimit &Limit, std::vector<uint8_t> *Bytes, std::string *Error);

}  // namespace tools

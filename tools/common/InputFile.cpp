/*
 * Turns a path or "-" into bytes held within an InputLimit, or into a one-line reason for refusing
 * them. ReadInput goes through OpenInput and InputStream::Open, which settle what the input is
 * and, where a size is known, whether it fits. It then reads in chunks and puts the count it got
 * through SizeRefusal once more. A false return goes with a reason in *Error.
 */
#include "tools/common/InputFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tools {

namespace {

// What a file of Mode is, for a refusal; null for a regular file.
const char *NotRegular(mode_t Mode) {
  if (S_ISREG(Mode)) return nullptr;
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a regular file";
}

std::string Bytes(uint64_t Count) { return std::to_string(Count) + (Count == 1 ? " byte" : " bytes"); }

}  // namespace

std::string SizeRefusal(const InputLimit &Limit, const std::string &Name, uint64_t Size, bool Over) {
  std::string Holds = std::string(Limit.What) + " " + Name + " holds ";
  // Over comes first because Size is then no total: ReadInput stops at MaxBytes + 1, so the
  // message must not give that count as the input's size.
  if (Over) {
    return Holds + "more than " + Bytes(Limit.MaxBytes) + ": " + Limit.Bound;
  }
  // Equal bounds ask for an exact size, so both directions get one wording: with both at 256, an
  // input of 255 bytes "holds 255 bytes, not 256".
  if (Limit.MinBytes == Limit.MaxBytes && Size != Limit.MinBytes) {
    return Holds + Bytes(Size) + ", not " + std::to_string(Limit.MinBytes) + ": " + Limit.Bound;
  }
  if (Size < Limit.MinBytes) {
    return Holds + Bytes(Size) + ", fewer than " + std::to_string(Limit.MinBytes) + ": " +
           (Limit.Least != nullptr ? Limit.Least : Limit.Bound);
  }
  if (Size > Limit.MaxBytes) {
    return Holds + Bytes(Size) + ", more than " + std::to_string(Limit.MaxBytes) + ": " + Limit.Bound;
  }
  return "";
}

bool OpenInput(InputStream *In, const std::string &Path, const InputLimit &Limit, std::string *Error) {
  if (!In->Open(Path, Limit.What, Error)) {
    return false;
  }
  uint64_t Size = 0;
  if (In->KnownSize(&Size)) {
    *Error = SizeRefusal(Limit, In->Name(), Size, false);
    if (!Error->empty()) {
      return false;
    }
  }
  return true;
}

InputStream::~InputStream() {
  // Standard input is left open for the rest of the process; Owned_ is set once fopen has
  // succeeded.
  if (Owned_ && File_ != nullptr) {
    std::fclose(File_);
  }
}

bool InputStream::Open(const std::string &Path, const char *What, std::string *Error) {
  What_ = What;
  struct stat Info;
  if (Path == "-") {
    Name_ = "standard input";
    File_ = stdin;
    // Standard input redirected from a regular file has a size to judge early. If fstat fails or
    // it is a pipe, HasSize_ stays false and the reader must count.
    if (fstat(fileno(stdin), &Info) == 0 && S_ISREG(Info.st_mode)) {
      HasSize_ = true;
      Size_ = static_cast<uint64_t>(Info.st_size);
    }
    return true;
  }
  Name_ = "'" + Path + "'";
  if (Path.empty()) {
    *Error = std::string(What) + ": an empty path names no file";
    return false;
  }
  // Judged before opening: opening a FIFO waits for a writer, and a device
  // such as /dev/zero never ends.
  if (stat(Path.c_str(), &Info) != 0) {
    *Error = std::string("cannot open ") + What + " " + Name_ + ": " + std::strerror(errno);
    return false;
  }
  if (const char *Kind = NotRegular(Info.st_mode)) {
    *Error = std::string(What) + " " + Name_ + " is " + Kind + ", not a regular file (- reads standard input)";
    return false;
  }
  File_ = std::fopen(Path.c_str(), "rb");
  if (File_ == nullptr) {
    *Error = std::string("cannot open ") + What + " " + Name_ + ": " + std::strerror(errno);
    return false;
  }
  Owned_ = true;
  // The opened file, in case the path changed in between.
  if (fstat(fileno(File_), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    *Error = std::string(What) + " " + Name_ + " is not a regular file";
    return false;
  }
  // Taken from the open descriptor, so the size belongs to the file that will be read, whatever
  // the path names by now.
  HasSize_ = true;
  Size_ = static_cast<uint64_t>(Info.st_size);
  return true;
}

bool InputStream::KnownSize(uint64_t *Size) const {
  *Size = Size_;
  return HasSize_;
}

size_t InputStream::Read(void *Buffer, size_t Length, std::string *Error) {
  const size_t Got = std::fread(Buffer, 1, Length, File_);
  // A read that got some bytes before failing returns them without a reason; callers see *Error
  // set only beside a count of 0.
  if (Got == 0 && std::ferror(File_)) {
    *Error = "cannot read " + What_ + " " + Name_ + ": " + std::strerror(errno);
  }
  return Got;
}

bool ReadInput(const std::string &Path, const InputLimit &Limit, std::vector<uint8_t> *Bytes, std::string *Error) {
  InputStream In;
  if (!OpenInput(&In, Path, Limit, Error)) {
    return false;
  }
  uint64_t Size = 0;
  if (In.KnownSize(&Size)) {
    Bytes->reserve(static_cast<size_t>(Size));
  }
  // Never more than MaxBytes + 1: enough to tell that a stream, or a file
  // that grew since its size was taken, is too large.
  Bytes->clear();
  uint8_t Chunk[65536];
  Error->clear();
  while (Bytes->size() <= Limit.MaxBytes) {
    // Room is at least 1 inside the loop. With MaxBytes 256 the first request is for 257 bytes;
    // getting them all ends the loop and marks the input as too large. MaxBytes must be below
    // UINT64_MAX, or the sum wraps to 0.
    const uint64_t Room = Limit.MaxBytes + 1 - Bytes->size();
    const size_t Got = In.Read(Chunk, Room < sizeof(Chunk) ? static_cast<size_t>(Room) : sizeof(Chunk), Error);
    if (!Error->empty()) {
      return false;
    }
    if (Got == 0) {
      break;
    }
    Bytes->insert(Bytes->end(), Chunk, Chunk + Got);
  }
  // Judges what really arrived: this is where an empty pipe, or a file that shrank after it was
  // opened, meets MinBytes.
  const std::string Refusal = SizeRefusal(Limit, In.Name(), Bytes->size(), Bytes->size() > Limit.MaxBytes);
  if (!Refusal.empty()) {
    *Error = Refusal;
    return false;
  }
  return true;
}

}  // namespace tools

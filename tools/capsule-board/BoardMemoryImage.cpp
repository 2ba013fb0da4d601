/*
 * Keeps the guest's starting RAM in a file inside a temporary folder of its own. Create has to
 * succeed before Write and Read are of use, because both check their range against MemoryMiB_,
 * which stays 0 until then. The object owns the descriptor, the file and the folder, and gives up
 * all three when destroyed.
 */
#include "tools/capsule-board/BoardMemoryImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tools {

BoardMemoryImage::~BoardMemoryImage() {
  // Each member is tested because Create may have stopped part way. The file goes before the
  // folder, since rmdir removes only an empty one.
  if (Fd_ >= 0) {
    close(Fd_);
  }
  if (!Path_.empty()) {
    unlink(Path_.c_str());
  }
  if (!Folder_.empty()) {
    rmdir(Folder_.c_str());
  }
}

bool BoardMemoryImage::Create(uint32_t MemoryMiB, std::string *Error) {
  const char *Temporary = std::getenv("TMPDIR");
  std::string Template =
      std::string(Temporary != nullptr && *Temporary != '\0' ? Temporary : "/tmp") + "/capsule-board-ram-XXXXXX";
  // mkdtemp replaces the X characters inside Template, which then holds the folder's real name.
  if (mkdtemp(Template.data()) == nullptr) {
    *Error = "cannot make a temporary folder for the board's memory: " + std::string(std::strerror(errno));
    return false;
  }
  Folder_ = Template;
  Path_ = Folder_ + "/ram.bin";
  Fd_ = open(Path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Widened before the shift: 4096 MiB is 2 to the power 32 and would become 0 in 32 bits.
  const off_t Size = static_cast<off_t>(MemoryMiB) << 20;
  if (Fd_ < 0 || ftruncate(Fd_, Size) != 0) {
    *Error = "cannot make the board's memory image " + Path_ + ": " + std::strerror(errno);
    return false;
  }
  // Set last, so that a failed Create leaves the size at 0.
  MemoryMiB_ = MemoryMiB;
  return true;
}

bool BoardMemoryImage::Write(uint64_t Address, const uint8_t *Bytes, size_t Length, std::string *Why) {
  if (Address + Length > (static_cast<uint64_t>(MemoryMiB_) << 20)) {
    *Why = "lies past the board's memory";
    return false;
  }
  while (Length > 0) {
    const ssize_t Put = pwrite(Fd_, Bytes, Length, static_cast<off_t>(Address));
    // An interrupted call is repeated; a short write moves on by what was written and the loop
    // sends the rest.
    if (Put < 0 && errno == EINTR) {
      continue;
    }
    if (Put <= 0) {
      *Why = "cannot be written to the board's memory image " + Path_ + ": " + std::strerror(errno);
      return false;
    }
    Bytes += Put;
    Address += static_cast<uint64_t>(Put);
    Length -= static_cast<size_t>(Put);
  }
  return true;
}

bool BoardMemoryImage::Read(uint64_t Address, void *Into, size_t Length) const {
  if (Address + Length > (static_cast<uint64_t>(MemoryMiB_) << 20)) {
    return false;
  }
  auto *Out = static_cast<uint8_t *>(Into);
  while (Length > 0) {
    const ssize_t Got = pread(Fd_, Out, Length, static_cast<off_t>(Address));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file ended early, and retrying would never finish. Into may already hold some
    // bytes when this returns false.
    if (Got <= 0) {
      return false;
    }
    Out += Got;
    Address += static_cast<uint64_t>(Got);
    Length -= static_cast<size_t>(Got);
  }
  return true;
}

}  // namespace tools

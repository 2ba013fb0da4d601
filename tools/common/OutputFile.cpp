#include "tools/common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

// Writes are gathered into chunks of this size.
constexpr size_t kChunkBytes = 1 << 20;
// As the system's own limit on symlinks followed in one path.
constexpr int kMaxSymlinks = 40;

std::string Folder(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string(".") : Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

std::string LastName(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Follows the symlinks at the end of Path to the file they name (which may
// not exist yet). False with errno set when the chain is too long or unreadable.
bool ResolveLinks(const std::string &Path, std::string *Target) {
  std::string At = Path;
  for (int Hops = 0;; Hops++) {
    struct stat Info;
    if (lstat(At.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) {
      *Target = At;
      return true;
    }
    if (Hops == kMaxSymlinks) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> Link(static_cast<size_t>(Info.st_size > 0 ? Info.st_size : 255) + 2);
    const ssize_t Length = readlink(At.c_str(), Link.data(), Link.size() - 1);
    if (Length < 0) {
      return false;
    }
    const std::string Next(Link.data(), static_cast<size_t>(Length));
    At = !Next.empty() && Next[0] == '/' ? Next : Folder(At) + "/" + Next;
  }
}

mode_t NewFileMode() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

bool WriteAll(int Fd, const uint8_t *Data, size_t Length) {
  while (Length > 0) {
    const ssize_t Put = write(Fd, Data, Length);
    if (Put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Data += Put;
    Length -= static_cast<size_t>(Put);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(int Errno) {
  if (Errno_ == 0) {
    Errno_ = Errno;
  }
  return false;
}

bool OutputFile::Open(const std::string &Path, std::string *Error) {
  Path_ = Path;
  auto Refuse = [&](const std::string &Why) {
    *Error = "cannot write '" + Path + "': " + Why;
    return false;
  };
  if (Path.empty()) {
    *Error = "an empty output path names no file";
    return false;
  }
  if (Path == "-") {
    Stdout_ = true;
    Fd_ = STDOUT_FILENO;
    return true;
  }
  if (!ResolveLinks(Path, &Target_)) {
    return Refuse(std::strerror(errno));
  }
  struct stat Info;
  if (stat(Target_.c_str(), &Info) == 0) {
    if (S_ISDIR(Info.st_mode)) {
      return Refuse("it is a directory");
    }
    if (!S_ISREG(Info.st_mode)) {
      // A device or FIFO takes the bytes as they come; there is nothing to replace.
      Fd_ = open(Target_.c_str(), O_WRONLY | O_CLOEXEC);
      if (Fd_ < 0) {
        return Refuse(std::strerror(errno));
      }
      Direct_ = true;
      Staging_ = Target_;
      return true;
    }
    Mode_ = Info.st_mode & 07777;
  } else if (errno == ENOENT) {
    Mode_ = NewFileMode();
  } else {
    return Refuse(std::strerror(errno));
  }
  std::string Template = Folder(Target_) + "/." + LastName(Target_) + ".XXXXXX";
  Fd_ = mkostemp(Template.data(), O_CLOEXEC);
  if (Fd_ < 0) {
    return Refuse(std::strerror(errno));
  }
  Staging_ = Template;
  return true;
}

bool OutputFile::Flush() {
  if (!Pending_.empty() && Errno_ == 0 && !WriteAll(Fd_, Pending_.data(), Pending_.size())) {
    Fail(errno);
  }
  Pending_.clear();
  return Errno_ == 0;
}

void OutputFile::Write(const void *Data, size_t Length) {
  if (Fd_ < 0 || Errno_ != 0) {
    return;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  if (Pending_.size() + Length <= kChunkBytes) {
    Pending_.insert(Pending_.end(), Bytes, Bytes + Length);
    return;
  }
  if (Flush() && !WriteAll(Fd_, Bytes, Length)) {
    Fail(errno);
  }
}

bool OutputFile::Commit(std::string *Error) {
  if (Fd_ < 0) {
    *Error = "cannot write '" + Path_ + "': it is not open";
    return false;
  }
  Flush();
  // A full disk shows at write or at close (local file systems reserve the
  // blocks as they are written); the file is not synced, which would guard
  // against a crash of the system rather than of the write, at the cost of
  // waiting for the disk on every output.
  if (!Stdout_ && !Direct_ && Errno_ == 0 && fchmod(Fd_, Mode_) != 0) {
    Fail(errno);
  }
  if (!Stdout_ && close(Fd_) != 0) {
    Fail(errno);
  }
  Fd_ = -1;
  if (Errno_ == 0 && !Stdout_ && !Direct_ && rename(Staging_.c_str(), Target_.c_str()) != 0) {
    Fail(errno);
  }
  if (Errno_ != 0) {
    *Error = "cannot write '" + Path_ + "': " + std::strerror(Errno_);
    Discard();
    return false;
  }
  Staging_.clear();
  return true;
}

void OutputFile::Discard() {
  if (Fd_ >= 0 && !Stdout_) {
    close(Fd_);
  }
  Fd_ = -1;
  if (!Direct_ && !Staging_.empty()) {
    unlink(Staging_.c_str());
  }
  Staging_.clear();
  Pending_.clear();
}

bool WriteOutput(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string *Error) {
  OutputFile Out;
  if (!Out.Open(Path, Error)) {
    return false;
  }
  Out.Write(Bytes.data(), Bytes.size());
  return Out.Commit(Error);
}

}  // namespace tools

// A word vector far longer than any real operand, for routines that must
// refuse a length before touching more than its ends: the whole length is
// reserved as inaccessible address space, and only the pages of the first and
// the last word are backed, so a routine that reads or writes anywhere else
// faults instead of passing by accident.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace test_common {

class SparseWords {
 public:
  // Count words, every backed word zero but the first (First) and the last (Last).
  SparseWords(uint32_t Count, uint32_t First, uint32_t Last) : Count_(Count) {
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Bytes_ = (static_cast<size_t>(Count) * 4 + Page - 1) / Page * Page;
    void *Map = mmap(nullptr, Bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Map == MAP_FAILED) {
      return;
    }
    Words_ = static_cast<uint32_t *>(Map);
    auto *Base = static_cast<uint8_t *>(Map);
    if (mprotect(Base, Page, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(Base + Bytes_ - Page, Page, PROT_READ | PROT_WRITE) != 0) {
      munmap(Map, Bytes_);
      Words_ = nullptr;
      return;
    }
    Words_[0] = First;
    Words_[Count - 1] = Last;
  }
  ~SparseWords() {
    if (Words_ != nullptr) {
      munmap(Words_, Bytes_);
    }
  }
  SparseWords(const SparseWords &) = delete;
  SparseWords &operator=(const SparseWords &) = delete;

  // Null when the address space could not be reserved.
  uint32_t *Data() const { return Words_; }
  uint32_t Count() const { return Count_; }

 private:
  uint32_t Count_;
  size_t Bytes_ = 0;
  uint32_t *Words_ = nullptr;
};

}  // namespace test_common

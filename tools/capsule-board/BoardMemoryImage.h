// The board's RAM as the machine starts with it: a sparse file of the
// machine's memory size that QEMU maps as guest RAM, copy-on-write (the run
// never changes the file), holding at each guest address below 4 GiB what the
// driver wrote there and zeros elsewhere. A layout's regions are written
// straight into it as they are decoded, so that a layout of any number of
// regions costs QEMU one option and the driver no copy of the bytes.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/ReplayLayout.h"

namespace tools {

class BoardMemoryImage : public LayoutSink {
 public:
  BoardMemoryImage() = default;
  BoardMemoryImage(const BoardMemoryImage &) = delete;
  BoardMemoryImage &operator=(const BoardMemoryImage &) = delete;
  // Removes the file and its folder.
  ~BoardMemoryImage() override;

  // Makes the file, MemoryMiB MiB of zeros, in a fresh temporary folder. False
  // with the system's reason.
  bool Create(uint32_t MemoryMiB, std::string *Error);
  // Length bytes at guest address Address, below the low RAM's end; a later
  // write wins where two overlap.
  bool Write(uint64_t Address, const uint8_t *Bytes, size_t Length, std::string *Why) override;
  // The range needs nothing written: RAM the driver left alone reads as zeros.
  bool Range(uint64_t, uint64_t, std::string *) override { return true; }
  // Length bytes at Address into Into, zeros where nothing was written; false
  // past the file's end or when the system fails.
  bool Read(uint64_t Address, void *Into, size_t Length) const;

  // The file, for QEMU's memory-backend-file, and its size in MiB.
  const std::string &Path() const { return Path_; }
  uint32_t MemoryMiB() const { return MemoryMiB_; }

 private:
  std::string Folder_;
  std::string Path_;
  int Fd_ = -1;
  uint32_t MemoryMiB_ = 0;
};

}  // namespace tools

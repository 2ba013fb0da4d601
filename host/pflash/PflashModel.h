// A model of QEMU's pc-machine pflash as it behaves on this machine's QEMU
// (7.2), for running the freestanding flash driver and store on the host:
// the Intel command set 8 bits wide, 4 KiB erase blocks, a 256-byte write
// buffer. What the model does as QEMU does, found by running commands from
// RAM in a ROM of QEMU's pc machine:
//   - CFI query (0x98): "QRY", command set 0x0001, the size as a power of
//     two, a 256-byte write buffer, one region of 4 KiB blocks; in query
//     mode every read answers from the table by its low 8 address bits.
//   - reads in any mode other than read array answer the status register,
//     from every address of the device (0x80 ready, no error bits).
//   - block erase (0x20) erases the block at once, at the setup cycle; the
//     confirm (0xD0) only acknowledges it, 0xFF returns to read array.
//   - single-byte program (0x40 or 0x10) writes the next cycle's byte.
//   - write to buffer (0xE8): the count (bytes - 1), the data into a buffer
//     whose 256-byte window the first data cycle fixes; a cycle outside that
//     window drops the buffer and returns to read array; 0xD0 writes the
//     buffer, anything else drops it. Nothing reaches the flash before 0xD0.
//   - programming stores the byte written: it does not AND with what is
//     there, as real NOR flash does. The model counts every byte where a
//     program turned a 0 bit into a 1 (BitsRaised), which code meant for
//     real flash never does.
// Each erase and each completed program command counts as one operation.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform-core/flash/PflashDriver.h"

namespace host {

class PflashModel {
 public:
  static constexpr uint32_t kBlockSize = 0x1000;
  static constexpr uint32_t kWindow = 0x100;

  // A device holding Image, whose size is a power of two of at least 8 KiB.
  explicit PflashModel(std::vector<uint8_t> Image);

  // A cycle of the bus.
  void Write8(uint32_t Offset, uint8_t Value);
  uint8_t Read8(uint32_t Offset) const;

  // The bus for the driver (PflashStart), reaching this model.
  PFLASH_BUS Bus();

  const std::vector<uint8_t> &Bytes() const { return Bytes_; }
  std::vector<uint8_t> &Bytes() { return Bytes_; }
  uint32_t Erases() const { return Erases_; }
  uint32_t Programs() const { return Programs_; }
  uint32_t Operations() const { return Erases_ + Programs_; }
  uint64_t BitsRaised() const { return BitsRaised_; }
  bool InReadArray() const { return Mode_ == Mode::ReadArray; }

  // Faults for the driver's error paths: the next erase or program reports
  // an error in the status and changes nothing; a byte that keeps its value
  // whatever is programmed or erased.
  void FailNextOperation() { FailNext_ = true; }
  void StickByte(uint32_t Offset) { Stuck_.push_back(Offset); }

 private:
  enum class Mode {
    ReadArray,
    Status,
    Query,
    Identify,
    EraseConfirm,
    ProgramByte,
    BufferCount,
    BufferData,
    BufferConfirm
  };

  void Command(uint32_t Offset, uint8_t Value);
  void Store(uint32_t Offset, uint8_t Value);
  // Whether the operation about to be carried out fails (FailNextOperation).
  bool Fails();

  std::vector<uint8_t> Bytes_;
  std::vector<uint8_t> Query_;  // the CFI table, offsets 0 to 0x3F
  Mode Mode_ = Mode::ReadArray;
  uint8_t Status_ = 0x80;
  uint32_t Erases_ = 0;
  uint32_t Programs_ = 0;
  uint64_t BitsRaised_ = 0;
  bool FailNext_ = false;
  std::vector<uint32_t> Stuck_;
  // The write buffer: bytes still to come, its window (UINT32_MAX until the
  // first data cycle) and its contents.
  uint32_t BufferLeft_ = 0;
  uint32_t BufferWindow_ = UINT32_MAX;
  std::vector<uint8_t> Buffer_;
  std::vector<bool> BufferWritten_;
};

// How a torn operation leaves its bytes: a prefix new and the rest old; each
// byte new or old at random; each bit new or old at random.
enum class TearPattern { Prefix, Bytes, Bits };

// Leaves Operation half done in Image, as a power loss during it would: the
// bytes it covers (a block for an erase, its range for a program) partly as
// they were, partly as the operation makes them, by Pattern. A program's
// new bytes are Operation.Data. At least one byte changes where any would.
void TearOperation(std::vector<uint8_t> *Image, const FLASH_OPERATION &Operation, TearPattern Pattern,
                   std::mt19937 &Random);

}  // namespace host

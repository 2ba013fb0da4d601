/*
 * Models a NOR flash chip as a state machine driven by bus cycles. Write8 wraps the offset into
 * the device, then uses Mode_ to take the value as a command, a data byte, a count or a confirm,
 * and Read8 uses the same Mode_ to choose between array, query table and status. Error bits gather
 * in Status_ until command 0x50 resets it, and Stuck_ and FailNext_ bend the result of erases and
 * programs. TearOperation is separate: it works on a plain image and leaves a random mix of old
 * and new bits.
 */
#include "host/pflash/PflashModel.h"

#include <algorithm>
#include <cstdlib>

namespace host {

namespace {

constexpr uint8_t kReady = 0x80;
constexpr uint8_t kEraseError = 0x20;
constexpr uint8_t kProgramError = 0x10;

// The CFI query table QEMU's pc-machine pflash answers (x8, one region),
// offsets 0x10 to 0x3F; Size's power of two at 0x27, its block count at 0x2D.
std::vector<uint8_t> QueryTable(uint32_t Size) {
  std::vector<uint8_t> T(0x40, 0);
  const uint8_t Head[] = {'Q',  'R',  'Y',  0x01, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x45,
                          0x55, 0x00, 0x00, 0x07, 0x07, 0x0A, 0x00, 0x04, 0x04, 0x04, 0x00};
  // Head is 23 bytes long, so it fills 0x10 to 0x26 and ends just before Geometry, which starts at
  // 0x27.
  std::copy(std::begin(Head), std::end(Head), T.begin() + 0x10);
  uint8_t SizeLog2 = 0;
  // Size is a power of two by the constructor's check, so the loop ends on its exact exponent:
  // 0x2000 gives 13.
  while ((1u << SizeLog2) < Size) {
    SizeLog2++;
  }
  // The table holds the block count less one, low byte first: 4 MiB has 1024 blocks, so 0x3FF is
  // stored as 0xFF, 0x03.
  const uint32_t Blocks = Size / PflashModel::kBlockSize - 1;
  const uint8_t Geometry[] = {SizeLog2,
                              0x02,
                              0x00,
                              0x08,
                              0x00,
                              0x01,
                              static_cast<uint8_t>(Blocks),
                              static_cast<uint8_t>(Blocks >> 8),
                              PflashModel::kBlockSize / 256 & 0xFF,
                              PflashModel::kBlockSize / 256 >> 8,
                              'P',
                              'R',
                              'I',
                              '1',
                              '0'};
  std::copy(std::begin(Geometry), std::end(Geometry), T.begin() + 0x27);
  return T;
}

uint8_t Mix(uint8_t Old, uint8_t New, uint8_t NewBits) {
  // NewBits picks the source bit by bit: Old 0xFF, New 0x00 and NewBits 0xF0 give 0x0F.
  return static_cast<uint8_t>((New & NewBits) | (Old & ~NewBits));
}

}  // namespace

PflashModel::PflashModel(std::vector<uint8_t> Image) : Bytes_(std::move(Image)) {
  // Write8 and Read8 wrap offsets with size - 1 as a mask, which works only for a power of two.
  if (Bytes_.size() < 2 * kBlockSize || (Bytes_.size() & (Bytes_.size() - 1)) != 0) {
    std::abort();  // a fixture's mistake
  }
  Query_ = QueryTable(static_cast<uint32_t>(Bytes_.size()));
}

// Reading the fault also disarms it, so one FailNextOperation spoils one operation. Call it only
// where an erase or program is really carried out; a dropped buffer leaves the fault armed.
bool PflashModel::Fails() {
  const bool Failing = FailNext_;
  FailNext_ = false;
  return Failing;
}

void PflashModel::Store(uint32_t Offset, uint8_t Value) {
  // A stuck byte returns before the count below, so a program that cannot change it never adds to
  // BitsRaised_.
  if (std::find(Stuck_.begin(), Stuck_.end(), Offset) != Stuck_.end()) {
    return;
  }
  // Counts bytes, not bits: 0x0F to 0x3F raises two bits but adds one.
  if ((Value & ~Bytes_[Offset]) != 0) {
    BitsRaised_++;
  }
  Bytes_[Offset] = Value;
}

void PflashModel::Command(uint32_t Offset, uint8_t Value) {
  switch (Value) {
    case 0x10:
    case 0x40:
      Mode_ = Mode::ProgramByte;
      return;
    case 0x20: {
      const uint32_t Block = Offset & ~(kBlockSize - 1);
      // The erase writes Bytes_ directly instead of through Store, because turning 0 bits into 1
      // is its purpose and must not count in BitsRaised_. A failed erase still counts in Erases_.
      if (Fails()) {
        Status_ |= kEraseError;
      } else {
        for (uint32_t I = 0; I < kBlockSize; I++) {
          if (std::find(Stuck_.begin(), Stuck_.end(), Block + I) == Stuck_.end()) {
            Bytes_[Block + I] = 0xFF;
          }
        }
      }
      Erases_++;
      Status_ |= kReady;
      Mode_ = Mode::EraseConfirm;
      return;
    }
    case 0x50:
      // Drops the error bits but keeps Mode_, so a read after it answers from the same source as
      // before.
      Status_ = kReady;
      return;
    case 0x70:
      Mode_ = Mode::Status;
      return;
    case 0x90:
      Mode_ = Mode::Identify;
      return;
    case 0x98:
      Mode_ = Mode::Query;
      return;
    case 0xE8:
      Mode_ = Mode::BufferCount;
      return;
    default:  // 0xFF, 0x00 and what the device does not know
      Mode_ = Mode::ReadArray;
      return;
  }
}

void PflashModel::Write8(uint32_t Offset, uint8_t Value) {
  Offset &= static_cast<uint32_t>(Bytes_.size() - 1);
  switch (Mode_) {
    case Mode::ReadArray:
    case Mode::Status:
    case Mode::Query:
    case Mode::Identify:
      Command(Offset, Value);
      return;
    case Mode::EraseConfirm:
      // The block was already erased at the setup cycle, so a value other than 0xD0 cancels
      // nothing; it only decides what reads answer next.
      Mode_ = Value == 0xD0 ? Mode::Status : Mode::ReadArray;
      return;
    case Mode::ProgramByte:
      if (Fails()) {
        Status_ |= kProgramError;
      } else {
        Store(Offset, Value);
      }
      Programs_++;
      Mode_ = Mode::Status;
      return;
    case Mode::BufferCount:
      // The count arrives less one: 0 means one byte and 0xFF means 256, the whole window.
      BufferLeft_ = Value + 1u;
      BufferWindow_ = UINT32_MAX;
      Mode_ = Mode::BufferData;
      return;
    case Mode::BufferData:
      if (BufferWindow_ == UINT32_MAX) {
        // Offset 0x1234 fixes the window at 0x1200. A window start has its low eight bits clear,
        // so it can never equal the UINT32_MAX marker.
        BufferWindow_ = Offset & ~(kWindow - 1);
        Buffer_.assign(Bytes_.begin() + BufferWindow_, Bytes_.begin() + BufferWindow_ + kWindow);
        BufferWritten_.assign(kWindow, false);
      }
      // The subtraction is unsigned, so an offset below the window wraps to a huge value and this
      // one test catches both sides.
      if (Offset - BufferWindow_ >= kWindow) {
        Mode_ = Mode::ReadArray;  // out of the window: the buffer is dropped
        return;
      }
      Buffer_[Offset - BufferWindow_] = Value;
      BufferWritten_[Offset - BufferWindow_] = true;
      // Counts data cycles, not distinct offsets: writing the same byte twice uses up two.
      if (--BufferLeft_ == 0) {
        Mode_ = Mode::BufferConfirm;
      }
      return;
    case Mode::BufferConfirm:
      if (Value != 0xD0) {
        Mode_ = Mode::ReadArray;
        return;
      }
      if (Fails()) {
        Status_ |= kProgramError;
      } else {
        for (uint32_t I = 0; I < kWindow; I++) {
          // Only bytes that received a data cycle are stored; the rest of the window is left
          // alone.
          if (BufferWritten_[I]) {
            Store(BufferWindow_ + I, Buffer_[I]);
          }
        }
      }
      Programs_++;
      Mode_ = Mode::Status;
      return;
  }
}

uint8_t PflashModel::Read8(uint32_t Offset) const {
  Offset &= static_cast<uint32_t>(Bytes_.size() - 1);
  switch (Mode_) {
    case Mode::ReadArray:
      return Bytes_[Offset];
    case Mode::Query:
      // The table ends at 0x3F, so low address bytes 0x40 to 0xFF read as 0.
      return (Offset & 0xFF) < Query_.size() ? Query_[Offset & 0xFF] : 0;
    case Mode::Identify:
      return 0;
    default:
      return Status_;
  }
}

PFLASH_BUS PflashModel::Bus() {
  // The lambdas capture nothing, so they convert to plain function pointers and get the model back
  // through the first argument. The model must stay at its address while the bus is in use.
  return {this,
          [](VOID *Model, UINT32 Offset, UINT8 Value) { static_cast<PflashModel *>(Model)->Write8(Offset, Value); },
          [](VOID *Model, UINT32 Offset) { return static_cast<PflashModel *>(Model)->Read8(Offset); }};
}

void TearOperation(std::vector<uint8_t> *Image, const FLASH_OPERATION &Operation, TearPattern Pattern,
                   std::mt19937 &Random) {
  std::vector<uint8_t> &Bytes = *Image;
  // Offsets are not wrapped here as in Write8, so the whole range must lie inside Image.
  const uint32_t Start =
      Operation.Kind == FLASH_OPERATION_ERASE ? Operation.Offset & ~(PflashModel::kBlockSize - 1) : Operation.Offset;
  auto NewByte = [&](uint32_t I) {
    return Operation.Kind == FLASH_OPERATION_ERASE ? uint8_t{0xFF} : Operation.Data[I];
  };
  // The bits that change, byte by byte; the tear keeps a proper part of them.
  std::vector<uint32_t> Changing;
  for (uint32_t I = 0; I < Operation.Length; I++) {
    if (Bytes[Start + I] != NewByte(I)) {
      Changing.push_back(I);
    }
  }
  if (Changing.empty()) {
    return;
  }
  std::vector<uint8_t> Keep(Changing.size(), 0);  // per changing byte: the bits that become new
  // True when at least one changing bit becomes new and at least one stays old, which makes the
  // tear a real mixture.
  const auto Proper = [&] {
    bool AnyNew = false, AnyOld = false;
    for (size_t J = 0; J < Changing.size(); J++) {
      const uint8_t Diff = Bytes[Start + Changing[J]] ^ NewByte(Changing[J]);
      AnyNew = AnyNew || (Keep[J] & Diff) != 0;
      AnyOld = AnyOld || (~Keep[J] & Diff) != 0;
    }
    return AnyNew && AnyOld;
  };
  const bool OneBit =
      Changing.size() == 1 && __builtin_popcount(Bytes[Start + Changing[0]] ^ NewByte(Changing[0])) == 1;
  // A mixture is impossible when a single bit changes, or when a single byte changes and the
  // pattern moves whole bytes. The loop would then never end, so one draw is taken as it comes.
  const bool CanMix = Changing.size() > 1 || (Pattern == TearPattern::Bits && !OneBit);
  do {
    switch (Pattern) {
      case TearPattern::Prefix: {
        // With 5 changing bytes Cut is 1 to 4, so the first is always new and the last always old.
        const size_t Cut = Changing.size() > 1 ? 1 + Random() % (Changing.size() - 1) : Random() % 2;
        for (size_t J = 0; J < Changing.size(); J++) {
          Keep[J] = J < Cut ? 0xFF : 0x00;
        }
        break;
      }
      case TearPattern::Bytes:
        for (uint8_t &K : Keep) {
          K = Random() % 2 ? 0xFF : 0x00;
        }
        break;
      case TearPattern::Bits:
        for (uint8_t &K : Keep) {
          K = static_cast<uint8_t>(Random());
        }
        break;
    }
  } while (CanMix && !Proper());
  for (size_t J = 0; J < Changing.size(); J++) {
    const uint32_t I = Changing[J];
    Bytes[Start + I] = Mix(Bytes[Start + I], NewByte(I), Keep[J]);
  }
}

}  // namespace host

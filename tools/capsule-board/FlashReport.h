// What a board's flash image holds, read without trusting any of it: the
// boot block's keys, policy and platform record, the store's variables, each slot's volume,
// the active slot, and the damage the board could not recover from. The
// store, the slot state, the slots and the key record are judged by the
// board's own freestanding code, so `show` says what the board would find.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct FlashVariable {
  std::string Name;  // UTF-8 of the UCS-2 name
  std::string Guid;  // registry text
  uint32_t Size;     // bytes of data
};

struct FlashSlot {
  std::string Name;  // "A" or "B"
  uint32_t Offset;
  uint32_t Size;
  std::optional<uint64_t> FvLength;  // when the header's signature holds
  bool Valid;
  std::string Why;              // when not valid: the first check it fails
  std::vector<uint8_t> Sha256;  // of FvLength bytes, when valid
};

struct FlashReport {
  uint64_t Size = 0;
  std::vector<FlashVariable> Variables;    // empty when the store cannot be read
  std::vector<FlashSlot> Slots;            // A, then B
  std::optional<std::string> ActiveSlot;   // from the slot state, when it holds
  std::vector<std::vector<uint8_t>> Keys;  // SHA-256 of each modulus, most significant byte first
  std::optional<bool> PrimaryOnly;         // when the key record holds
  bool PiPlatform = false;                 // the boot block's platform record says PI-only
  std::vector<std::string> Damage;         // what the board could not recover; empty when none
  std::vector<std::string> Notes;          // what the board recovers by itself (a fallback, a torn record)
};

// Reads Image. False with a one-line reason for what is not a flash this
// board made at all: not 4 MiB, or a boot block with no key record.
bool ReadFlashImage(std::vector<uint8_t> Image, FlashReport *Report, std::string *Error);

}  // namespace tools

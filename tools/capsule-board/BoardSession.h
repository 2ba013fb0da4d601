// One run of the board in QEMU: the ROM, the inputs as fw_cfg files, guest
// RAM backed by the driver's memory image (the layout's bytes already in
// place), the serial port read back line by line, memory read back through
// QMP's pmemsave while the board holds after its report, and the exit value
// from the isa-debug-exit device.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/BoardMemoryImage.h"
#include "tools/common/ReplayLayout.h"

namespace tools {

struct MachineOptions {
  std::string Qemu;               // empty: CAPSULE_BOARD_QEMU, else qemu-system-i386 from PATH
  std::string Rom;                // empty: the built ROM (CAPSULE_BOARD_ROM overrides)
  std::string Cpu = "qemu32";     // a TCG processor model
  uint32_t MemoryMiB = 2048;      // kMinimumMemoryMiB to kMaximumMemoryMiB
  uint32_t TimeoutSeconds = 120;  // QEMU is stopped after this long
};

// What the board reads from fw_cfg (see board/BoardMemoryMap.h).
struct BoardInputs {
  EFI_BOOT_MODE BootMode = BOOT_ON_FLASH_UPDATE;
  std::optional<uint64_t> Variable;
  bool HasRange = false;
  uint64_t RangeBase = 0;
  uint64_t RangeSize = 0;
  std::vector<std::vector<uint8_t>> Keys;    // moduli, least significant byte first
  std::optional<uint8_t> PrimaryKeyOnly;     // the key-policy HOB, when present
  std::string Fault;                         // a fault the board injects, by name; empty for none
  const BoardMemoryImage *Memory = nullptr;  // guest RAM as it starts; null: all zeros
  bool PiPlatform = false;                   // only PI's load-file and read-only variable PPIs (--platform pi)
};

// Memory to read back after the report: Size bytes at Base, into the file
// Path (whole or not at all) or, when Into is given, into *Into.
struct MemoryDump {
  uint64_t Base = 0;
  uint64_t Size = 0;
  std::string Path;
  std::vector<uint8_t> *Into = nullptr;
};

struct BoardOutcome {
  std::vector<std::string> Log;          // every serial line
  std::optional<nlohmann::json> Report;  // the JSON line, once printed
  int ExitValue = -1;                    // the board's isa-debug-exit value; -1 when it wrote none
  std::string Exception;                 // the board's exception line, when one was caught
  std::string DumpError;                 // the first dump that could not be written, with the system's reason
};

// The board's memory: at least its Foundation's end, at most 4 GiB (the
// board uses RAM below 4 GiB only).
constexpr uint32_t kMinimumMemoryMiB = static_cast<uint32_t>(BOARD_MINIMUM_RAM >> 20);
constexpr uint32_t kMaximumMemoryMiB = 4096;

// The ROM Machine boots: its Rom, else CAPSULE_BOARD_ROM, else the built one.
std::string BoardRomPath(const MachineOptions &Machine);

// The RAM below 4 GiB that the pc machine gives MemoryMiB of memory.
uint64_t LowRamBytes(uint32_t MemoryMiB);

// Why Machine cannot run the board, found before QEMU starts, or empty: a
// memory size outside the board's bounds, or a processor model that QEMU's
// "-cpu help" does not list (not checked when QEMU cannot be asked).
std::string MachineRefusal(const MachineOptions &Machine);

// Where the board lets a layout place memory: above its low megabyte, below
// the end of RAM, outside the Foundation's memory.
LayoutLimits BoardLayoutLimits(const MachineOptions &Machine);

// Adds a serial line to *Outcome: kept in Log, and read for the JSON
// report, the exception line and the exit value.
void NoteBoardLine(const std::string &Line, BoardOutcome *Outcome);

// Boots the board. When Dumps is given, the board holds after its report,
// Dumps(report) names what to read back, each is saved (a dump that cannot be
// written is named in Outcome->DumpError and the rest still saved), and the
// board is let go. False with a one-line reason when QEMU is missing, cannot
// start, runs too long, or ends without the board's exit value; *Outcome
// holds what was seen.
bool RunBoard(const MachineOptions &Machine, const BoardInputs &Inputs,
              const std::function<std::vector<MemoryDump>(const nlohmann::json &)> &Dumps, BoardOutcome *Outcome,
              std::string *Error);

}  // namespace tools

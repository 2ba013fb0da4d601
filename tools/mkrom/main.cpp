// mkrom: assembles the board's boot ROM for QEMU's pc machine. The module's
// firmware file and the PI adapter's go into a firmware volume at the ROM's
// base, in that order and each 32-byte aligned, their images rebased to
// execute in place there; the boot code's loadable segments (an
// i386 ELF linked at its ROM addresses, reset vector last) go where they were
// linked; everything else reads as erased flash (0xFF), the boot block's key
// record (platform-core/flash/FlashMap.h) among it. The ROM appears whole or
// not at all. Exit 0 when it is written, 1 when the inputs do not fit the
// ROM, 2 for an input it cannot read or an output it cannot write.
#include <cstdio>
#include <cstring>

#include "board/BoardMemoryMap.h"
#include "host/firmware/FirmwareVolume.h"
#include "platform-core/flash/FlashMap.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputLimits.h"
#include "tools/common/OutputFile.h"

namespace {

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "mkrom 0.1.0";

constexpr uint64_t kRomEnd = 0x100000000ull;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kResetVector = 0xFFFFFFF0;  // the processor's first fetch

uint32_t Read32(const std::vector<uint8_t> &B, size_t At) {
  uint32_t V;
  std::memcpy(&V, B.data() + At, 4);
  return V;
}
uint16_t Read16(const std::vector<uint8_t> &B, size_t At) {
  uint16_t V;
  std::memcpy(&V, B.data() + At, 2);
  return V;
}

// Copies the ELF's loadable bytes into Rom; false with a reason when the
// file is no 32-bit little-endian ELF or a segment lies outside the boot
// code's part of the ROM.
bool PlaceBootCode(const std::vector<uint8_t> &Elf, std::vector<uint8_t> *Rom, std::string *Error) {
  if (Elf.size() < 52 ||
      std::memcmp(Elf.data(),
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      Elf[4] != 1 || Elf[5] != 1) {
    *Error = "the boot code is not a 32-bit little-endian ELF file";
    return false;
  }
  const uint32_t PhOffset = Read32(Elf, 28);
  const uint16_t PhSize = Read16(Elf, 42), PhCount = Read16(Elf, 44);
  if (PhSize < 32 || static_cast<uint64_t>(PhOffset) + static_cast<uint64_t>(PhSize) * PhCount > Elf.size()) {
    *Error = "the boot code's program headers run past the file";
    return false;
  }
  bool ResetVector = false;
  for (uint16_t I = 0; I < PhCount; I++) {
    const size_t Ph = PhOffset + static_cast<size_t>(I) * PhSize;
    const uint32_t Type = Read32(Elf, Ph), Offset = Read32(Elf, Ph + 4), Address = Read32(Elf, Ph + 12);
    const uint32_t FileSize = Read32(Elf, Ph + 16);
    if (Type != kPtLoad || FileSize == 0) {
      continue;  // data and stack live in RAM and have no bytes in the file
    }
    if (Address < BOARD_BOOT_CODE_BASE || Address + static_cast<uint64_t>(FileSize) > kRomEnd ||
        static_cast<uint64_t>(Offset) + FileSize > Elf.size()) {
      *Error = "a segment of the boot code lies outside the ROM's last 64 KiB or past the file";
      return false;
    }
    std::memcpy(Rom->data() + (Address - BOARD_ROM_BASE), Elf.data() + Offset, FileSize);
    ResetVector = ResetVector || (Address <= kResetVector && kResetVector - Address < FileSize);
  }
  if (!ResetVector) {
    *Error = "the boot code has no bytes at 0xFFFFFFF0, the reset vector";
    return false;
  }
  return true;
}

int Run(const std::string &BootPath, const std::vector<std::string> &FfsPaths, const std::string &OutPath) {
  std::vector<uint8_t> Elf, Volume;
  std::vector<host::VolumeFile> Files;
  std::string Error;
  if (!tools::ReadInput(BootPath, tools::kBootCodeLimit, &Elf, &Error)) {
    std::fprintf(stderr, "mkrom: %s\n", Error.c_str());
    return 2;
  }
  uint64_t Bytes = 0;
  for (const std::string &Path : FfsPaths) {
    std::vector<uint8_t> Ffs;
    if (!tools::ReadInput(Path, tools::kFirmwareFileLimit, &Ffs, &Error)) {
      std::fprintf(stderr, "mkrom: %s\n", Error.c_str());
      return 2;
    }
    if (!host::CheckWholeFfsFile(Ffs, &Error)) {
      std::fprintf(stderr, "mkrom: firmware file %s %s\n", Path == "-" ? "standard input" : ("'" + Path + "'").c_str(),
                   Error.c_str());
      return 2;
    }
    // Each file after the first may need a pad file and alignment before it.
    Bytes += Ffs.size() + (Files.empty() ? 0 : 2 * host::kPe32DataAlignment);
    Files.push_back({std::move(Ffs), host::kPe32DataAlignment});
  }
  const std::string FfsPath = FfsPaths.front();
  const uint64_t VolumeSize = host::VolumeSizeForModule(Bytes);
  // The volume ends below the key record, which the ROM leaves erased for
  // the tool that builds a flash image (capsule-board flash) to write.
  if (VolumeSize > FLASH_BOOT_VOLUME_MAX_SIZE) {
    std::fprintf(stderr, "mkrom: the module's volume takes %llu bytes; the ROM has room for %u\n",
                 static_cast<unsigned long long>(VolumeSize), FLASH_BOOT_VOLUME_MAX_SIZE);
    return 1;
  }
  if (!host::BuildVolume(Files, static_cast<uint32_t>(VolumeSize), &Volume, &Error) ||
      !host::RebaseVolumeForExecuteInPlace(&Volume, BOARD_VOLUME_BASE, &Error)) {
    std::fprintf(stderr, "mkrom: %s: %s\n", FfsPath.c_str(), Error.c_str());
    return 1;
  }
  std::vector<uint8_t> Rom(BOARD_ROM_SIZE, 0xFF);
  std::memcpy(Rom.data() + (BOARD_VOLUME_BASE - BOARD_ROM_BASE), Volume.data(), Volume.size());
  if (!PlaceBootCode(Elf, &Rom, &Error)) {
    std::fprintf(stderr, "mkrom: %s: %s\n", BootPath.c_str(), Error.c_str());
    return 1;
  }
  if (!tools::WriteOutput(OutPath, Rom, &Error)) {
    std::fprintf(stderr, "mkrom: %s\n", Error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{
      "mkrom: assembles the board's boot ROM for QEMU's pc machine from the boot code and the module's "
      "firmware file"};
  std::string Boot, Out;
  std::vector<std::string> Ffs;
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  App.add_option("--boot", Boot, "the boot code, an i386 ELF linked at its ROM addresses; - reads standard input")
      ->type_name("FILE")
      ->required();
  App.add_option("--ffs", Ffs,
                 "a firmware file for the volume, in order: the module's (CapsulePei.ffs) first, then others (the "
                 "PI adapter's, PiAdapter.ffs); - reads standard input")
      ->type_name("FILE")
      ->required();
  App.add_option("--out", Out, "the ROM image to write; - writes standard output")->type_name("FILE")->required();
  App.callback([&] {
    std::vector<std::string> Inputs = Ffs;
    Inputs.push_back(Boot);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(Run(Boot, Ffs, Out));
  });
  return tools::RunTool(App, argc, argv);
}

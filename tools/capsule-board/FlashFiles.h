// Every file capsule-board's flash commands read or write, in one place: a
// flash image (`show`), the ROM and a volume (`flash`), read through
// tools::ReadInput within the bounds of tools/common/InputLimits.h, and the
// flash image `flash` writes through tools::OutputFile, whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The image at Path ("-": standard input), exactly a board's 4 MiB; false
// with a one-line reason naming it otherwise.
bool ReadFlashFile(const std::string &Path, std::vector<uint8_t> *Image, std::string *Error);

// The board's ROM (the built one, or CAPSULE_BOARD_ROM), exactly 256 KiB.
bool ReadBoardRom(std::vector<uint8_t> *Rom, std::string *Error);

// A firmware volume for a slot at Path ("-": standard input): 1 byte to 1 MiB.
bool ReadSlotVolume(const std::string &Path, std::vector<uint8_t> *Volume, std::string *Error);

// Writes Image to Path whole or not at all (tools::OutputFile: into a new
// file beside it, then renamed over it; on failure Path is as it was and
// nothing is left beside it). "-" streams it to standard output.
bool WriteFlashFile(const std::string &Path, const std::vector<uint8_t> &Image, std::string *Error);

}  // namespace tools

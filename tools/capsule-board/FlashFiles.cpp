/*
 * Thin wrappers that pair each kind of file with its size limit and leave the reading, writing and
 * error text to the shared helpers.
 */
#include "tools/capsule-board/FlashFiles.h"

#include "tools/capsule-board/BoardSession.h"
#include "tools/common/InputFile.h"
#include "tools/common/InputLimits.h"
#include "tools/common/OutputFile.h"

namespace tools {

bool ReadFlashFile(const std::string &Path, std::vector<uint8_t> *Image, std::string *Error) {
  return ReadInput(Path, kFlashImageLimit, Image, Error);
}

bool ReadBoardRom(std::vector<uint8_t> *Rom, std::string *Error) {
  // Uses default MachineOptions, so the ROM path does not follow machine options given to a
  // command.
  return ReadInput(BoardRomPath(MachineOptions()), kRomLimit, Rom, Error);
}

bool ReadSlotVolume(const std::string &Path, std::vector<uint8_t> *Volume, std::string *Error) {
  return ReadInput(Path, kSlotVolumeLimit, Volume, Error);
}

bool WriteFlashFile(const std::string &Path, const std::vector<uint8_t> &Image, std::string *Error) {
  return WriteOutput(Path, Image, Error);
}

}  // namespace tools
